/*
 * Answers the device attributes from the platform's profile, bundle, clock and network path,
 * keeping no values between calls. Most getters take a fresh profile and return one field or a
 * formatted text; the system-control ones go through getIE45 and getIE46, which map a name or
 * number to a profile field. Carrier, reachability and integrity readings are delegated to their
 * helper classes. Missing values come back as none, 0 or a fixed text depending on the getter, and
 * exceptions are left to the caller.
 */
#include "APSecSecuritySDK/Sources/device/internal_DeviceInfoMXXTIY.hpp"

#include <cstdio>
#include <cstdlib>

#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"
#include "APSecSecuritySDK/Sources/device/VevUraDPhoneInfoHolderMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/device/VevUraDReachabilityMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/device/VevUraDSafeUtilsMXXTIY.hpp"
#include "platform/Bundle.hpp"
#include "platform/Device.hpp"
#include "platform/SystemClock.hpp"

namespace apsec {

namespace {

// System-control identifiers of the integer reads.
constexpr int kHardwareProcessorCount = 3;
constexpr int kHardwareProcessorFrequency = 15;

// Returns a copy, so two calls may see different device states. A getter that combines several
// fields should take them from one copy, as getIE5 does with the screen bounds.
platform::DeviceProfile profile() { return platform::Device::currentDevice().profile(); }

std::string format(const char* pattern, double value) {
    char text[64];
    // A result longer than 63 characters is cut, yet still terminated. "%.0f" rounds to a whole
    // number without a decimal point.
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Used where an empty field means there is no value. Getters that return a profile field directly,
// such as getIE2, pass an empty text on as it is.
DeviceInfoSource::Text nonEmpty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// The network information of the Wi-Fi interface; none when not associated.
std::optional<nlohmann::json> wifiInformation(const platform::DeviceProfile& p) {
    // The BSSID decides whether there is information at all; an empty SSID is still reported.
    if (p.network != platform::NetworkType::wifi || p.wifiBSSID.empty()) return std::nullopt;
    return nlohmann::json{{"SSID", p.wifiSSID}, {"BSSID", p.wifiBSSID}};
}

}  // namespace

const internal_DeviceInfoMXXTIY& internal_DeviceInfoMXXTIY::shared() {
    static const internal_DeviceInfoMXXTIY* source = new internal_DeviceInfoMXXTIY();  // process lifetime
    return *source;
}

int internal_DeviceInfoMXXTIY::getIE1(const std::string& hostName) const {
    // localWiFiRef keeps its default of false here, so the general classification applies.
    auto reachability = VevUraDReachabilityMXXTIY::reachabilityWithHostName(hostName);
    if (!reachability) return 0;
    const int status = reachability->currentReachabilityStatus();
    return status >= 1 && status <= 5 ? status : 0;
}

DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE2() const { return profile().systemVersion; }
DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE3() const { return profile().systemName; }
DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE4() const {
    return platform::Bundle::mainBundle().bundleIdentifier();
}

DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE5() const {
    const auto bounds = profile().screenBounds;
    // Bounds of 390 by 844 give "390*844".
    return format("%.0f", bounds.width) + "*" + format("%.0f", bounds.height);
}

int internal_DeviceInfoMXXTIY::getIE6() const {
    // The simulator test comes first, so the probe does not run there. A code of 3 does not by
    // itself mean a simulator: findings 1 and 8 together also give 3.
    if (getIE7()) return 3;
    return integrityCodeForFindings(VevUraDSafeUtilsMXXTIY::sharedUtils().probe());
}

int internal_DeviceInfoMXXTIY::integrityCodeForFindings(std::uint32_t v) {
    if (v == 0) return 0;
    // Findings 1, 2 and 4 share the lowest bit of the code, while 8 and 16 move down to 2 and 4.
    // The mask 6 drops finding 4, which the shift puts in the lowest place and the second term
    // already counts. So 4 gives 1, 9 gives 2 | 1 = 3, 16 gives 4 and 31 gives 6 | 1 = 7. Findings
    // above 16 leave the code unchanged.
    return static_cast<int>(((v >> 2) & 6u) | ((v & 7u) != 0 ? 1u : 0u));
}

bool internal_DeviceInfoMXXTIY::getIE7() const { return isSimulatorMachine(getIE45("hw.machine")); }

bool internal_DeviceInfoMXXTIY::isSimulatorMachine(const std::string& machine) {
    // "x86_64" needs its own comparison because it ends in "64", while "i386" matches by its
    // ending. The length test comes first because size() - 2 would wrap round on a shorter text
    // and make compare throw.
    return machine == "x86_64" || (machine.size() >= 2 && machine.compare(machine.size() - 2, 2, "86") == 0);
}

DeviceInfoSource::Text internal_DeviceInfoMXXTIY::carrierName() const {
    auto carrier = VevUraDPhoneInfoHolderMXXTIY::sharedInstance().subscriberCellularProvider();
    // Without a carrier the answer is this fixed text, whatever network is in use; a carrier with
    // an empty name gives none instead.
    if (!carrier) return std::string("WiFi");
    return nonEmpty(carrier->carrierName);
}

DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE9() const { return profile().name; }
DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE10() const { return nonEmpty(profile().identifierForVendor); }
DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE11() const { return std::string(); }
DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE12() const { return getIE45("hw.machine"); }
long internal_DeviceInfoMXXTIY::getIE13() const { return getIE46(kHardwareProcessorFrequency); }
long internal_DeviceInfoMXXTIY::getIE14() const { return getIE46(kHardwareProcessorCount); }

std::optional<std::uint64_t> internal_DeviceInfoMXXTIY::getIE15() const {
    // Total and free space come from separate reads in getIE15 and getIE16, so the pair may
    // describe slightly different moments.
    auto sizes = platform::Device::currentDevice().fileSystemSizes();
    if (!sizes) return std::nullopt;
    return sizes->total;
}

std::optional<std::uint64_t> internal_DeviceInfoMXXTIY::getIE16() const {
    auto sizes = platform::Device::currentDevice().fileSystemSizes();
    if (!sizes) return std::nullopt;
    return sizes->free;
}

float internal_DeviceInfoMXXTIY::getIE17() const { return static_cast<float>(profile().batteryLevel); }
int internal_DeviceInfoMXXTIY::getIE18() const { return profile().batteryState; }

DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE19() const {
    auto info = wifiInformation(profile());
    if (!info) return std::nullopt;
    // wifiInformation puts in the BSSID as a string whenever it returns an object, so the lookup
    // and conversion hold here.
    return (*info)["BSSID"].get<std::string>();
}

DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE20() const { return getIE45("kern.hostname"); }
DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE21() const { return getIE45("hw.machine"); }
DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE22() const { return format("%.0f", profile().screenBounds.width); }
DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE23() const {
    return format("%.0f", profile().screenBounds.height);
}
std::uint64_t internal_DeviceInfoMXXTIY::getIE24() const { return profile().physicalMemory; }
DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE25() const {
    return platform::Bundle::mainBundle().bundleIdentifier();
}

DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE26() const {
    return ASSCommonUtils::getValueFromDictionary(platform::Bundle::mainBundle().infoDictionary(), "CFBundleVersion",
                                                  std::nullopt);
}

std::optional<nlohmann::json> internal_DeviceInfoMXXTIY::getIE27() const { return wifiInformation(profile()); }

DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE29() const {
    const auto languages = profile().preferredLanguages;
    // front() on an empty list is undefined, so this test has to come first.
    if (languages.empty()) return std::nullopt;
    return languages.front();
}

DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE30() const { return getIE42(); }

DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE31() const {
    auto carrier = VevUraDPhoneInfoHolderMXXTIY::sharedInstance().subscriberCellularProvider();
    // No carrier gives none here, unlike carrierName, which answers a fixed text.
    if (!carrier) return std::nullopt;
    return nonEmpty(carrier->mobileNetworkCode);
}

DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE32() const {
    auto carrier = VevUraDPhoneInfoHolderMXXTIY::sharedInstance().subscriberCellularProvider();
    if (!carrier) return std::nullopt;
    return nonEmpty(carrier->mobileCountryCode);
}

DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE33() const { return getIE43(); }
DeviceInfoSource::Text internal_DeviceInfoMXXTIY::getIE34() const { return getIE44(); }

std::string internal_DeviceInfoMXXTIY::getIE42() {
    const std::string zone = profile().timeZone;
    // The zone's name comes from the profile but its offset from the system clock. Offset and
    // daylight flag are taken from one clock reading, so they agree with each other.
    const platform::LocalTime now = platform::SystemClock::localTime();
    const int offset = now.utcOffset;
    std::string gmt = "GMT";
    if (offset != 0) {
        // The sign is written separately, so hours and minutes are worked out on the magnitude.
        // 19800 gives 5 hours and a remainder of 1800, hence "GMT+5:30"; -12600 gives "GMT-3:30";
        // an offset of 0 stays plain "GMT".
        const int magnitude = std::abs(offset);
        gmt += offset < 0 ? "-" : "+";
        gmt += std::to_string(magnitude / 3600);
        if (magnitude % 3600 != 0) {
            char minutes[8];
            std::snprintf(minutes, sizeof minutes, ":%02d", (magnitude % 3600) / 60);
            gmt += minutes;
        }
    }
    // The trailing offset is in seconds and carries its own minus sign when negative; a positive
    // one has no plus.
    return zone + " (" + gmt + ") offset " + std::to_string(offset) + (now.daylightSaving ? " (Daylight)" : "");
}

std::string internal_DeviceInfoMXXTIY::getIE43() {
    const std::int64_t seconds = profile().bootTime;
    // The format parameter is a double, so the integer -1 is converted before it reaches "%f",
    // which requires a double.
    if (seconds == 0) return format("%f", -1);
    return format("%f", static_cast<double>(seconds));
}

std::string internal_DeviceInfoMXXTIY::getIE44() { return format("%f", profile().systemUptime); }

std::string internal_DeviceInfoMXXTIY::getIE45(const std::string& name) {
    if (name == "hw.machine") return profile().machine;
    if (name == "kern.hostname") return profile().hostName;
    // An empty machine text, like an unknown name, leads getIE7 to answer false.
    return {};
}

long internal_DeviceInfoMXXTIY::getIE46(int n) {
    const auto p = profile();
    switch (n) {
    case kHardwareProcessorCount:
        return p.processorCount;
    case kHardwareProcessorFrequency:
        return static_cast<long>(p.processorFrequency);
    default:
        return 0;
    }
}

}  // namespace apsec
