/*
 * Gathers device, network and identifier details and joins them into the user agent text sent with
 * cashier requests. Identifiers are read from the keychain and made at random when absent, so
 * later calls find the same ones. The tid is tied to a client key in the user defaults and is
 * dropped when that key is missing or too short. Both public user agent methods share one builder,
 * which takes a single flag for the Wi-Fi details.
 */
#include "connectors/alipay/gateway/UIDeviceAPEX.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "APSecSecuritySDK/Sources/token/ASSSecureSdk.hpp"
#include "connectors/alipay/WXApiNSStringURLArgumentsAdditions.hpp"
#include "connectors/alipay/gateway/APDeviceTidStore.hpp"
#include "connectors/alipay/gateway/APKKeychainBindings.hpp"
#include "platform/Device.hpp"
#include "platform/UserDefaults.hpp"

namespace alipay {

namespace {

// Files a jailbreak package manager leaves on a device.
constexpr const char* kPackageManagerFiles[] = {
    "/Applications/Cydia.app",
    "/Applications/Sileo.app",
    "/var/lib/cydia",
    "/private/var/lib/apt/",
    "/Library/MobileSubstrate/MobileSubstrate.dylib",
};

constexpr std::size_t kClientKeyLength = 10;
constexpr std::size_t kVirtualIdLength = 15;

double systemVersionNumber(const platform::DeviceProfile& profile) {
    // Parsing stops at the second dot, so "12.4.1" reads as 12.4, which is enough for the
    // comparisons made here. Text that doesn't start with a number reads as 0.
    return std::strtod(profile.systemVersion.c_str(), nullptr);
}

// The keychain text under `key`, made (and stored) when `usable` refuses it.
template <class Usable>
std::string storedIdentifier(const char* key, std::size_t length, Usable usable) {
    auto& keychain = APKKeychainBindings::sharedKeychainBindings();
    auto stored = keychain.stringForKey(key);
    if (stored && usable(*stored)) return *stored;
    std::string fresh = WXApiNSStringURLArgumentsAdditions::randomNumWithCount(length);
    // An empty text is not stored, so a failed draw is tried again on the next call instead of
    // being kept as the identifier.
    if (!fresh.empty()) keychain.setString(fresh, key);
    return fresh;
}

}  // namespace

// Strips the characters that delimit the user agent, so a value can't add a field or close the
// list early: "Cafe (5G);x" becomes "Cafe 5Gx".
std::string UIDeviceAPEX::getSafeString(const std::optional<std::string>& text) {
    if (!text || text->empty()) return {};
    std::string out;
    out.reserve(text->size());
    for (char c : *text)
        if (c != ';' && c != '(' && c != ')') out.push_back(c);
    return out;
}

std::string UIDeviceAPEX::getSafeString(const nlohmann::json& value) {
    // A missing entry arrives as JSON null and ends up as an empty field instead of an exception.
    if (!value.is_string()) return {};
    return getSafeString(std::optional<std::string>(value.get<std::string>()));
}

std::string UIDeviceAPEX::udid() {
    return storedIdentifier(kUdidKey, kUdidLength, [](const std::string& s) {
        // A stored text that is too short or contains a hyphen is refused, and a new one then
        // overwrites it.
        return s.size() >= kUdidLength && s.find('-') == std::string::npos;
    });
}

std::string UIDeviceAPEX::imsi() {
    const std::string id = udid();
    // Takes the first 15 characters while imei takes the last 15 of the same id, so the two
    // overlap when the id has fewer than 30.
    return id.substr(0, std::min(kVirtualIdLength, id.size()));
}

std::string UIDeviceAPEX::imei() {
    const std::string id = udid();
    return id.size() <= kVirtualIdLength ? id : id.substr(id.size() - kVirtualIdLength);
}

std::string UIDeviceAPEX::virtualImei() {
    return storedIdentifier(kVirtualImeiKey, kVirtualIdLength, [](const std::string& s) { return !s.empty(); });
}

std::string UIDeviceAPEX::virtualImsi() {
    return storedIdentifier(kVirtualImsiKey, kVirtualIdLength, [](const std::string& s) { return !s.empty(); });
}

std::string UIDeviceAPEX::clientKey() {
    auto stored = platform::UserDefaults::standardUserDefaults().stringForKey(APDeviceTidStore::kClientKeyKey);
    if (stored && !stored->empty()) return *stored;
    // The new key is not stored here, so until one has been saved each call returns a different
    // text.
    return WXApiNSStringURLArgumentsAdditions::randomNumWithCount(kClientKeyLength);
}

std::string UIDeviceAPEX::osVersion() {
    const auto profile = platform::Device::currentDevice().profile();
    const char* name = profile.idiom == platform::UserInterfaceIdiom::pad ? "iPad" : "iOS";
    return std::string(name) + " " + profile.systemVersion;
}

std::string UIDeviceAPEX::kernelName() {
    const double version = systemVersionNumber(platform::Device::currentDevice().profile());
    // A version that can't be parsed reads as 0 and lands in this lowest group; 12.4 passes both
    // tests and gets the last name.
    if (version < 6.0) return "Darwin 11.0.0";
    if (version < 7.0) return "Darwin 13.0.0";
    return "Darwin 14.0.0";
}

std::optional<nlohmann::json> UIDeviceAPEX::wifiInterface() {
    const auto profile = platform::Device::currentDevice().profile();
    if (profile.network != platform::NetworkType::wifi) return std::nullopt;
    nlohmann::json info = nlohmann::json::object();
    if (!profile.wifiSSID.empty()) info["SSID"] = profile.wifiSSID;
    if (!profile.wifiBSSID.empty()) info["BSSID"] = profile.wifiBSSID;
    // On Wi-Fi with neither name known the answer is the same as off Wi-Fi, so callers never see
    // an empty object.
    if (info.empty()) return std::nullopt;
    return info;
}

std::string UIDeviceAPEX::networkType() {
    const auto wifi = wifiInterface();
    // Wi-Fi counts only when its SSID is known. With just a BSSID the answer comes from the radio
    // technology instead.
    const bool onWifi = wifi && wifi->contains("SSID") && !(*wifi)["SSID"].get<std::string>().empty();
    return networkType(onWifi);
}

std::string UIDeviceAPEX::networkType(bool onWifi) {
    if (onWifi) return "wifi";
    const auto profile = platform::Device::currentDevice().profile();
    // Below 7.0 the radio technology isn't consulted and a fixed answer is given.
    if (systemVersionNumber(profile) < 7.0) return "3g";
    static const std::pair<const char*, const char*> kTechnologies[] = {
        {platform::CTRadioAccessTechnologyGPRS, "gprs"},
        {platform::CTRadioAccessTechnologyEdge, "edge"},
        {platform::CTRadioAccessTechnologyWCDMA, "wcdma"},
        {platform::CTRadioAccessTechnologyHSDPA, "hsdpa"},
        {platform::CTRadioAccessTechnologyHSUPA, "hsupa"},
        {platform::CTRadioAccessTechnologyCDMA1x, "cdma1x"},
        {platform::CTRadioAccessTechnologyCDMAEVDORev0, "cdmaev0"},
        {platform::CTRadioAccessTechnologyCDMAEVDORevA, "cdmaeva"},
        {platform::CTRadioAccessTechnologyCDMAEVDORevB, "cdmaevb"},
        {platform::CTRadioAccessTechnologyeHRPD, "hrpd"},
        {platform::CTRadioAccessTechnologyLTE, "lte"},
    };
    const std::string& technology = profile.radioAccessTechnology;
    if (technology.empty()) return "unknown";
    for (const auto& [name, text] : kTechnologies)
        if (technology == name) return text;
    // A technology missing from the table is passed on under its own name, so a newer one is still
    // reported.
    return technology;
}

std::string UIDeviceAPEX::isCutieSugar() {
    const auto& device = platform::Device::currentDevice();
    for (const char* path : kPackageManagerFiles)
        if (device.fileExistsAtPath(path)) return "true";
    return "false";
}

std::string UIDeviceAPEX::getPlatform() {
    return getSafeString(std::optional<std::string>(platform::Device::currentDevice().profile().machine));
}

std::optional<std::string> UIDeviceAPEX::tid() {
    auto key = platform::UserDefaults::standardUserDefaults().stringForKey(APDeviceTidStore::kClientKeyKey);
    // A tid is worth keeping only with its client key: when that is absent or under 10 characters
    // both are removed, and the read below then finds no tid. This getter can therefore change
    // stored state.
    if (!key || key->size() < kClientKeyLength) clearTid();
    auto stored = APKKeychainBindings::sharedKeychainBindings().stringForKey(APDeviceTidStore::kTidKey);
    if (stored && stored->empty()) return std::nullopt;
    return stored;
}

void UIDeviceAPEX::clearTid() {
    // The tid lives in the keychain and its client key in the user defaults. Both go together, so
    // neither is left without its partner.
    APKKeychainBindings::sharedKeychainBindings().removeObjectForKey(APDeviceTidStore::kTidKey);
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(APDeviceTidStore::kClientKeyKey);
    defaults.synchronize();
}

void UIDeviceAPEX::saveTid(const std::string& tid, const std::string& clientKey) {
    APDeviceTidStore::saveTid(tid, clientKey);
}

std::string UIDeviceAPEX::userAgent() { return build(true); }

std::string UIDeviceAPEX::userAgentWithoutWifiInfo() { return build(false); }

std::string UIDeviceAPEX::build(bool withWifi) {
    const auto profile = platform::Device::currentDevice().profile();

    // Without Wi-Fi details these stay empty, but their fields are still written, so later fields
    // keep their positions.
    std::string network, ssid, bssid;
    if (withWifi) {
        network = networkType();
        if (auto wifi = wifiInterface()) {
            ssid = getSafeString(wifi->value("SSID", nlohmann::json()));
            bssid = getSafeString(wifi->value("BSSID", nlohmann::json()));
        }
    }

    char screen[64];
    // Rounded to whole numbers, as in "375*667".
    std::snprintf(screen, sizeof screen, "%.0f*%.0f", profile.screenBounds.width, profile.screenBounds.height);

    std::string paymentKind = "sdk-ios-lite";
    const std::string paymentType =
        getSafeString(platform::UserDefaults::standardUserDefaults().objectForKey(kPaymentTypeKey));
    if (!paymentType.empty()) paymentKind += "_" + paymentType;

    // The token task stores its answer for a later user agent; this one
    // carries what an earlier task stored.
    apsec::ASSSecureSdk::initToken(0, nlohmann::json{{"tid", tid().value_or("")}, {"userid", ""}});
    const std::string token = getSafeString(apsec::ASSSecureSdk::getTokenResult().vkeyidToken);

    // Read once and cut twice. If a new id could not be stored, separate imsi and imei calls might
    // cut two different ones.
    const std::string id = udid();
    const std::string first = id.substr(0, std::min(kVirtualIdLength, id.size()));
    const std::string last = id.size() <= kVirtualIdLength ? id : id.substr(id.size() - kVirtualIdLength);

    // Fields are told apart by position alone, so an unknown value needs a placeholder or an empty
    // text, never omission. The tid call above has already removed a client key that is too short,
    // so clientKey() makes a new one in that case.
    const std::string fields[27] = {
        osVersion(),
        kernelName(),
        profile.localeIdentifier,
        "http",
        screen,
        "16.0",
        network,
        "-1",
        "-1",
        "1",
        first,
        last,
        clientKey(),
        "APPLE",
        getPlatform(),
        isCutieSugar(),
        "00:00:00:00:00:00",
        "-1",
        "-1",
        paymentKind,
        virtualImsi(),
        virtualImei(),
        ssid,
        bssid,
        "",
        "",
        token,
    };
    std::string out = std::string("Msp/") + kVersion + " (";
    for (std::size_t i = 0; i < 27; ++i) {
        // Separators go between fields, 26 for 27 fields, and empty fields leave them side by
        // side: without Wi-Fi details, five semicolons stand between the virtual IMEI and the
        // token.
        if (i) out += ';';
        out += fields[i];
    }
    out += ')';
    return out;
}

}  // namespace alipay
