#pragma once
// The device data map the token task reports to the risk gateway: a flat
// dictionary of short coded keys to texts, in groups (environment, device,
// application, custom, dynamic). Its hash decides whether a stored report
// result can be reused, so it is taken before the volatile items
// (`updateDynamicInfo`, `updateUserID`) go in. A missing reading is the
// empty text; the map never lacks a key.
//
// Collecting also logs a device-integrity finding (simulator or modified
// system) to the component's error log, once per distinct finding.
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace apsec {

class ASSStaticInfoCollector {
public:
    using Group = std::map<std::string, std::string>;

    // Starts every group afresh and fills the environment, device,
    // application and custom groups from the device and from the report
    // arguments ("utdid", "tid": texts, else "").
    void generateStaticInfo(const nlohmann::json& args);
    // The client id, "IC4".
    void updateIC4(const std::string& clientId);
    // SHA-1 (40 lower-case hexadecimal digits) of "key=value&" over the map,
    // keys in case-insensitive order.
    std::string getCurrentStaticInfoHash() const;
    // Wi-Fi BSSID, boot time, uptime and collection time.
    void updateDynamicInfo();
    // The user id, "IC5".
    void updateUserID(const std::string& userId);
    // Every group merged into one JSON object of texts.
    nlohmann::json collectAllStaticData() const;

    // The BSSID of the current Wi-Fi network; "" without one.
    static std::string getIE41();
    static std::string verifyStringNotNil(const std::optional<std::string>& value);

    // The device-integrity code (0...7), logging the finding (1...7) once.
    static int checkJB();
    // Logs the finding line unless its MD5 is the one kept from the last
    // logged line; then keeps the new MD5.
    static void reportJBError(const std::string& line);

    const Group& environmentInfo() const { return environmentInfo_; }
    const Group& deviceInfo() const { return deviceInfo_; }
    const Group& appInfo() const { return appInfo_; }
    const Group& customInfo() const { return customInfo_; }
    const Group& dynamicInfo() const { return dynamicInfo_; }

    static constexpr const char* kOS = "ios";
    static constexpr const char* kCollectorVersion = "deviceinfo-iossdk-v1001";
    static constexpr const char* kSdkName = "APSecSecuritySDK";
    static constexpr const char* kSdkVersion = "1.3.4.20230519";

private:
    void generateEnvironmentInfo();
    void generateDeviceInfo(const nlohmann::json& args);
    void generateApplicationInfo();
    void generateCustomInfo(const nlohmann::json& args);

    Group environmentInfo_;
    Group deviceInfo_;
    Group appInfo_;
    Group customInfo_;
    Group dynamicInfo_;  // stays empty
};

}  // namespace apsec
