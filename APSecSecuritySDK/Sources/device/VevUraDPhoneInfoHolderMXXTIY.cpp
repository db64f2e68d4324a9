/*
 * The shared object has no fields: both readings take the device profile anew, so callers share no
 * state through it.
 */
#include "APSecSecuritySDK/Sources/device/VevUraDPhoneInfoHolderMXXTIY.hpp"

namespace apsec {

const VevUraDPhoneInfoHolderMXXTIY& VevUraDPhoneInfoHolderMXXTIY::sharedInstance() {
    static const VevUraDPhoneInfoHolderMXXTIY* holder = new VevUraDPhoneInfoHolderMXXTIY();  // process lifetime
    return *holder;
}

std::optional<platform::Carrier> VevUraDPhoneInfoHolderMXXTIY::subscriberCellularProvider() const {
    return platform::Device::currentDevice().profile().carrier;
}

std::optional<std::string> VevUraDPhoneInfoHolderMXXTIY::currentRadioAccessTechnology() const {
    std::string radio = platform::Device::currentDevice().profile().radioAccessTechnology;
    // An empty text becomes none, which makes networkStatusForFlags decide by the flags instead.
    if (radio.empty()) return std::nullopt;
    return radio;
}

}  // namespace apsec
