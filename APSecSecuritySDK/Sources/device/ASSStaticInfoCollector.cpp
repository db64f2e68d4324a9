/*
 * Builds the device report as groups of coded keys and derives a hash from their merged content.
 * generateStaticInfo must come first because it empties the groups; the update methods then add
 * single items. The hash is computed from whatever the groups hold at that moment, so an item
 * added earlier counts in it and one added later does not. Collecting the environment also runs
 * the integrity check, which may write to the error log and to storage.
 */
#include "APSecSecuritySDK/Sources/device/ASSStaticInfoCollector.hpp"

#include <cstdio>

#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"
#include "APSecSecuritySDK/Sources/device/VevUraDDeviceInfoMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/errorlog/ASSDemoHelper.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSStorageAccesser.hpp"
#include "platform/SystemClock.hpp"

namespace apsec {

namespace {

using Info = VevUraDDeviceInfoMXXTIY;

// The default is "", so a missing or non-text argument ends up as empty text.
std::string argumentText(const nlohmann::json& args, const char* key) {
    return ASSCommonUtils::getValueFromDictionary(args, key, std::string()).value_or(std::string());
}

}  // namespace

std::string ASSStaticInfoCollector::verifyStringNotNil(const std::optional<std::string>& value) {
    return value.value_or(std::string());
}

void ASSStaticInfoCollector::generateStaticInfo(const nlohmann::json& args) {
    // Items from earlier update calls, such as IC4 and IC5, are lost here and must be set again.
    environmentInfo_.clear();
    deviceInfo_.clear();
    appInfo_.clear();
    customInfo_.clear();
    dynamicInfo_.clear();
    generateEnvironmentInfo();
    generateDeviceInfo(args);
    generateApplicationInfo();
    generateCustomInfo(args);
}

void ASSStaticInfoCollector::generateEnvironmentInfo() {
    auto& e = environmentInfo_;
    e["IE1"] = kOS;
    // Has a side effect: a finding may be logged while the map is being filled.
    e["IE2"] = std::to_string(checkJB());
    e["IE3"] = Info::getIE7() ? "1" : "0";
    // Map keys and getter names are numbered independently: IE4 comes from getIE12, and IE7 from
    // getIE21.
    e["IE4"] = verifyStringNotNil(Info::getIE12());
    e["IE5"] = verifyStringNotNil(Info::getIE2());
    e["IE6"] = verifyStringNotNil(Info::getIE20());
    e["IE7"] = verifyStringNotNil(Info::getIE21());
    e["IE8"] = verifyStringNotNil(Info::carrierName());
    e["IE10"] = kCollectorVersion;
}

void ASSStaticInfoCollector::generateDeviceInfo(const nlohmann::json& args) {
    auto& d = deviceInfo_;
    d["ID1"] = "";
    d["ID2"] = "";
    d["ID3"] = verifyStringNotNil(Info::getIE11());
    d["ID4"] = argumentText(args, "utdid");
    d["ID5"] = "";  // no sensor hash is taken
    d["ID7"] = verifyStringNotNil(Info::getIE5());
    d["ID8"] = verifyStringNotNil(Info::getIE22());
    d["ID9"] = verifyStringNotNil(Info::getIE23());
    d["ID10"] = std::to_string(Info::getIE14());
    d["ID11"] = std::to_string(Info::getIE13());
    d["ID12"] = std::to_string(Info::getIE24());
    const auto fileSystemSize = Info::getIE15();
    // An unread size gives "", unlike the three plain numbers above, where an unknown reading
    // shows as "0".
    d["ID13"] = fileSystemSize ? std::to_string(*fileSystemSize) : std::string();
    d["ID15"] = "";
    d["ID16"] = "";
    d["ID17"] = verifyStringNotNil(Info::getIE10());
    d["ID18"] = verifyStringNotNil(Info::getIE30());
    d["ID19"] = verifyStringNotNil(Info::getIE29());
}

void ASSStaticInfoCollector::generateApplicationInfo() {
    auto& a = appInfo_;
    a["IA1"] = verifyStringNotNil(Info::getIE25());
    a["IA2"] = verifyStringNotNil(Info::getIE26());
    a["IA3"] = kSdkName;
    a["IA4"] = kSdkVersion;
}

void ASSStaticInfoCollector::generateCustomInfo(const nlohmann::json& args) {
    auto& c = customInfo_;
    c["IC1"] = argumentText(args, "tid");
    c["IC2"] = argumentText(args, "utdid");
    c["IC3"] = "";
}

void ASSStaticInfoCollector::updateIC4(const std::string& clientId) { customInfo_["IC4"] = clientId; }

// Stored in the device group, so customInfo() does not show it, though the merged map does.
void ASSStaticInfoCollector::updateUserID(const std::string& userId) { deviceInfo_["IC5"] = userId; }

void ASSStaticInfoCollector::updateDynamicInfo() {
    auto& e = environmentInfo_;
    // These go into the environment group, not the dynamic one, and change the hash from here on.
    e["IL3"] = getIE41();
    e["IE11"] = verifyStringNotNil(Info::getIE33());
    e["IE12"] = verifyStringNotNil(Info::getIE34());
    char now[64];
    // "%f" gives six decimals, so 1.5 becomes "1.500000".
    std::snprintf(now, sizeof now, "%f", platform::SystemClock::secondsSince1970());
    e["IE13"] = now;
}

nlohmann::json ASSStaticInfoCollector::collectAllStaticData() const {
    nlohmann::json all = nlohmann::json::object();
    // A later group would overwrite an earlier one on an equal key; the keys set in this class do
    // not overlap across groups.
    for (const Group* group : {&environmentInfo_, &deviceInfo_, &appInfo_, &customInfo_, &dynamicInfo_})
        for (const auto& [key, value] : *group) all[key] = value;
    return all;
}

std::string ASSStaticInfoCollector::getCurrentStaticInfoHash() const {
    return ASSCommonUtils::sha1FromString(ASSCommonUtils::stringFromSortedDictionary(collectAllStaticData()));
}

std::string ASSStaticInfoCollector::getIE41() {
    const auto info = Info::getIE27();
    if (!info) return {};
    // Dereferencing is sound because the "" default leaves the optional filled even when BSSID is
    // absent or not a text.
    return *ASSCommonUtils::getValueFromDictionary(*info, "BSSID", "");
}

int ASSStaticInfoCollector::checkJB() {
    const int code = Info::getIE6();
    // Other codes are returned without being logged. Code 3 logs "JEr3," followed by the machine
    // identifier and OS version, so a system update makes a new line.
    if (code >= 1 && code <= 7) {
        reportJBError("JEr" + std::to_string(code) + "," + verifyStringNotNil(Info::getIE12()) + "," +
                      verifyStringNotNil(Info::getIE2()));
    }
    return code;
}

void ASSStaticInfoCollector::reportJBError(const std::string& line) {
    const auto digest = ASSCommonUtils::md5FromString(line);
    // Only the last digest is kept: findings A, A, B, A log A, B and A again. With no history the
    // line is logged.
    if (!digest || ASSStorageAccesser::loadJBErrorHistory() == digest) return;
    ASSDemoHelper::presentErrorOnDemo(line);
    ASSStorageAccesser::saveJBErrorHistory(digest);
}

}  // namespace apsec
