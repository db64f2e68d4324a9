/*
 * Turns the reachability flags of one host into a status code. Each status call fetches the flags
 * anew and sends them to the direct-link rule or the general rule, as localWiFiRef says. The
 * general rule settles Wi-Fi from the flags alone; for cellular it asks the OS version and the
 * radio technology first and goes back to the flags when these do not decide.
 */
#include "APSecSecuritySDK/Sources/device/VevUraDReachabilityMXXTIY.hpp"

#include <charconv>

#include "APSecSecuritySDK/Sources/device/VevUraDPhoneInfoHolderMXXTIY.hpp"
#include "platform/Device.hpp"
#include "platform/Reachability.hpp"

namespace apsec {

namespace flags = platform::ReachabilityFlags;

std::unique_ptr<VevUraDReachabilityMXXTIY> VevUraDReachabilityMXXTIY::reachabilityWithHostName(
    const std::string& hostName) {
    if (!platform::Reachability::shared().canCreateReference(hostName)) return nullptr;
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<VevUraDReachabilityMXXTIY>(new VevUraDReachabilityMXXTIY(hostName));
}

VevUraDReachabilityMXXTIY::~VevUraDReachabilityMXXTIY() { stopNotifier(); }

int VevUraDReachabilityMXXTIY::currentReachabilityStatus() const {
    auto current = platform::Reachability::shared().flagsForHostName(hostName_);
    if (!current) return NotReachable;
    return localWiFiRef ? localWiFiStatusForFlags(*current) : networkStatusForFlags(*current);
}

int VevUraDReachabilityMXXTIY::localWiFiStatusForFlags(std::uint32_t f) const {
    return (f & flags::Reachable) && (f & flags::IsDirect) ? WiFi : NotReachable;
}

int VevUraDReachabilityMXXTIY::networkStatusForFlags(std::uint32_t f) const {
    if (!(f & flags::Reachable)) return NotReachable;
    if (!(f & flags::IsWWAN)) {
        const bool needsUser = (f & flags::InterventionRequired) != 0;
        const bool connectsByItself = (f & (flags::ConnectionOnTraffic | flags::ConnectionOnDemand)) != 0;
        // ConnectionRequired counts only when the link needs the user or cannot come up by itself.
        // Reachable with ConnectionRequired gives 0; adding ConnectionOnDemand gives 1; adding
        // InterventionRequired as well gives 0 again.
        if (needsUser || !connectsByItself) return (f & flags::ConnectionRequired) ? NotReachable : WiFi;
        return WiFi;
    }
    // The OS version read as a number, as the leading digits and point allow.
    const std::string version = platform::Device::currentDevice().profile().systemVersion;
    // Stays 0 when the text does not start with a number, which skips the radio technology below.
    // "9.3.5" reads as 9.3.
    double osVersion = 0;
    std::from_chars(version.data(), version.data() + version.size(), osVersion);
    auto radio = VevUraDPhoneInfoHolderMXXTIY::sharedInstance().currentRadioAccessTechnology();
    if (osVersion >= 7.0 && radio) {
        if (*radio == platform::CTRadioAccessTechnologyLTE) return CellularLTE;
        if (*radio == platform::CTRadioAccessTechnologyEdge || *radio == platform::CTRadioAccessTechnologyGPRS ||
            *radio == platform::CTRadioAccessTechnologyCDMA1x)
            return Cellular2G;
        // Any reported name not matched above counts as 3G.
        return Cellular3G;
    }
    // Transient with ConnectionRequired gives 5, transient alone 4, and a link that is not
    // transient 2.
    if (f & flags::TransientConnection) return (f & flags::ConnectionRequired) ? Cellular2G : Cellular3G;
    return Cellular;
}

bool VevUraDReachabilityMXXTIY::startNotifier() {
    if (notifying_) return false;
    notifying_ = true;
    return true;
}

void VevUraDReachabilityMXXTIY::stopNotifier() { notifying_ = false; }

}  // namespace apsec
