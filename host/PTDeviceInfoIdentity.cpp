/*
 * Gives the device profile's vendor identifier, with an empty one reported as nullopt.
 */
#include "host/SLVAppEnvironment.hpp"
#include "platform/Device.hpp"

std::optional<std::string> PTDeviceInfo::uniqueAppInstanceIdentifier() {
    auto id = platform::Device::currentDevice().profile().identifierForVendor;
    if (id.empty()) return std::nullopt;
    return id;
}
