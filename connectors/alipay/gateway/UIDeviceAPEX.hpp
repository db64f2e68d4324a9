#pragma once
// How the connector describes the device to its cashier gateway: the "Msp"
// user agent every cashier request carries, the stable pseudo identifiers
// kept in the keychain bindings (udid, virtual IMEI and IMSI), and the tid
// and client key the gateway hands out.
//
// The user agent is "Msp/15.8.30 (" then 27 fields joined by ";" then ")":
//   1 os and version, 2 kernel name, 3 locale, 4 "http", 5 screen points
//   "W*H", 6 "16.0", 7 network type, 8-9 "-1", 10 "1", 11-12 the udid's
//   first and last 15 characters, 13 client key, 14 "APPLE", 15 hardware
//   model, 16 package-manager files seen, 17 zero MAC, 18-19 "-1",
//   20 "sdk-ios-lite[_<payment type>]", 21-22 virtual IMSI and IMEI,
//   23-24 Wi-Fi SSID and BSSID, 25-26 empty, 27 the risk token.
// The form without Wi-Fi information leaves fields 7, 23 and 24 empty.
// Texts that come from outside (network names, the payment type, the token,
// the model) lose ";", "(" and ")" so they cannot break the field layout.
//
// Building a user agent also starts a risk token task and carries the token
// an earlier task stored. Any thread.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace alipay {

class UIDeviceAPEX {
public:
    static constexpr const char* kVersion = "15.8.30";
    // Keychain keys of the stored identifiers.
    static constexpr const char* kUdidKey = "udid";
    static constexpr const char* kVirtualImeiKey = "vimei";
    static constexpr const char* kVirtualImsiKey = "vimsi";
    // User defaults text naming the merchant's payment type.
    static constexpr const char* kPaymentTypeKey = "ali_paymenttype";
    static constexpr std::size_t kUdidLength = 30;

    static std::string userAgent();
    static std::string userAgentWithoutWifiInfo();

    // A non-empty text without ";", "(" and ")"; "" for anything else.
    static std::string getSafeString(const std::optional<std::string>& text);
    static std::string getSafeString(const nlohmann::json& value);

    // The udid's first / last 15 characters.
    static std::string imsi();
    static std::string imei();
    // The stored client key, or a fresh 10-character text (not stored).
    static std::string clientKey();
    static std::string osVersion();
    static std::string kernelName();
    // {"SSID", "BSSID"} of the current Wi-Fi network, or none.
    static std::optional<nlohmann::json> wifiInterface();
    static std::string networkType();
    // "wifi" when `onWifi`, else the cellular technology's text.
    static std::string networkType(bool onWifi);
    static std::string virtualImei();
    static std::string virtualImsi();
    // "true" when the device shows a jailbreak package manager's files.
    static std::string isCutieSugar();
    // 30 characters of "0-9a-z", made and stored on first use; a stored one
    // that is shorter or holds "-" is replaced.
    static std::string udid();
    // The hardware model, made safe.
    static std::string getPlatform();

    // The stored tid, none when absent; a stored client key under 10
    // characters drops the tid (and the key) first.
    static std::optional<std::string> tid();
    static void clearTid();
    static void saveTid(const std::string& tid, const std::string& clientKey);
    static std::string currentVersion() { return kVersion; }

private:
    static std::string build(bool withWifi);
};

}  // namespace alipay
