#pragma once
// The telephony network information: the subscriber's cellular provider and
// the current radio access technology, read from the device profile on each
// call. One shared object for the process.
#include <optional>
#include <string>

#include "platform/Device.hpp"

namespace apsec {

class VevUraDPhoneInfoHolderMXXTIY {
public:
    static const VevUraDPhoneInfoHolderMXXTIY& sharedInstance();

    // None without a SIM.
    std::optional<platform::Carrier> subscriberCellularProvider() const;
    // A CTRadioAccessTechnology name; none when not reported.
    std::optional<std::string> currentRadioAccessTechnology() const;

private:
    VevUraDPhoneInfoHolderMXXTIY() = default;
};

}  // namespace apsec
