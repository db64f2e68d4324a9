/*
 * Pins what the static info collector gathers from a simulated device: the exact map, its hash,
 * and the log line for an integrity finding. generateStaticInfo fills the static values and
 * updateIC4 adds the client id, which together feed the hash, while updateDynamicInfo and
 * updateUserID add values that stay out of it. The fixture fixes clock, bundle, time zone and disk
 * size, because the expected texts contain them. The logger works in the background, so the log is
 * read only after it is idle.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"
#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/device/ASSStaticInfoCollector.hpp"
#include "APSecSecuritySDK/Sources/device/VevUraDDeviceInfoMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/device/VevUraDSafeUtilsMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/errorlog/ASSLogger.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSStorageAccesser.hpp"
#include "APSecSecuritySDK/Sources/storage/VevUraDLocalStorage.hpp"
#include "platform/Bundle.hpp"
#include "platform/Device.hpp"
#include "platform/Keychain.hpp"
#include "platform/SystemClock.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace static_info_tests {

using apsec::ASSCommonUtils;
using apsec::ASSStaticInfoCollector;
using nlohmann::json;
using platform::DeviceProfile;

namespace {

constexpr double kNow = 1683612187;  // 9 May 2023 06:03:07 UTC
constexpr const char* kUtdid = "UTDIDUTDIDUTDIDUTDIDUTDI";

class StaticInfo : public qvtest::PlatformTest {
protected:
    // Process-wide state is forgotten before the device is set up, so no collector, logger or
    // probe state carries over from an earlier test. The bundle dictionary is saved before it is
    // replaced, for TearDown to put back.
    void SetUp() override {
        PlatformTest::SetUp();
        apsec::testing::forgetProcessState();
        platform::SystemClock::setSecondsSince1970(kNow);
        savedInfo_ = platform::Bundle::mainBundle().infoDictionary();
        platform::Bundle::mainBundle().setInfoDictionary(
            {{"CFBundleIdentifier", "com.example.shop"}, {"CFBundleVersion", "417"}});
        // These two readings appear word for word in the expected map, as ID18 and ID13. The time
        // zone also decides the hour in the log's timestamps.
        platform::Device::currentDevice().modify([](DeviceProfile& p) {
            p.timeZone = "Asia/Shanghai";
            p.fileSystemSize = 128000000000ull;
        });
    }
    void TearDown() override {
        // Comes first so that a log line still being written is finished before the state and the
        // environment under it are taken away.
        apsec::ASSLogger::sharedInstance().waitUntilIdle();
        apsec::testing::forgetProcessState();
        platform::Bundle::mainBundle().setInfoDictionary(savedInfo_);
        platform::SystemClock::useRealTime();
        platform::Device::currentDevice().reset();
        PlatformTest::TearDown();
    }

    // Builds a collector in the order the hash needs: static values first, then the client id. No
    // volatile values are added, so tests that want them call the update methods themselves.
    static ASSStaticInfoCollector collect(const json& args = {{"tid", "T-1"}, {"utdid", kUtdid}}) {
        ASSStaticInfoCollector collector;
        collector.generateStaticInfo(args);
        collector.updateIC4("client-1");
        return collector;
    }

    // The error log lines of today, as the logger wrote them.
    static std::string todaysLog() {
        // Log lines are written in the background; reading without this wait could miss the newest
        // one. A day without a log file gives an empty text.
        apsec::ASSLogger::sharedInstance().waitUntilIdle();
        auto data = apsec::VevUraDLocalStorage::loadDataFromFile(apsec::ASSLogger::todayFileName(),
                                                                 apsec::VevUraDLocalStorage::kFolderLibrary,
                                                                 apsec::ASSLogger::kSubPath);
        return data ? std::string(data->begin(), data->end()) : std::string();
    }

    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        // The search resumes one character after each hit, so overlapping hits count too: "aa"
        // occurs twice in "aaa".
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    static std::set<std::string> keysOf(const json& map) {
        std::set<std::string> keys;
        for (const auto& item : map.items()) keys.insert(item.key());
        return keys;
    }

private:
    json savedInfo_;
};

// The 34 keys that are present once the client id is set, whatever the device answers. Numbers are
// missing from the series on purpose of the comparison: ID6, ID14 and IE9 are checked to be
// absent.
const std::set<std::string> kHashedKeys = {
    "IE1", "IE2", "IE3", "IE4", "IE5", "IE6", "IE7", "IE8", "IE10", "ID1", "ID2", "ID3",
    "ID4", "ID5", "ID7", "ID8", "ID9", "ID10", "ID11", "ID12", "ID13", "ID15", "ID16", "ID17",
    "ID18", "ID19", "IA1", "IA2", "IA3", "IA4", "IC1", "IC2", "IC3", "IC4"};

}  // namespace

TEST_F(StaticInfo, FixedDeviceGivesTheKnownMapAndHash) {
    const auto collector = collect();
    // Keys are sorted as text, so ID10 comes before ID2, and each pair ends with "&", the last one
    // included. Some values follow from others: ID7 is 393*852 from ID8 and ID9, and the offset
    // 28800 is 8 hours of 3600 seconds.
    const std::string expected =
        "IA1=com.example.shop&IA2=417&IA3=APSecSecuritySDK&IA4=1.3.4.20230519&IC1=T-1&"
        "IC2=UTDIDUTDIDUTDIDUTDIDUTDI&IC3=&IC4=client-1&ID1=&ID10=6&ID11=0&ID12=6442450944&ID13=128000000000&"
        "ID15=&ID16=&ID17=6F1C2B8E-3D4A-4E5F-9A7B-1C2D3E4F5A6B&ID18=Asia/Shanghai (GMT+8) offset 28800&"
        "ID19=en-US&ID2=&ID3=&ID4=UTDIDUTDIDUTDIDUTDIDUTDI&ID5=&ID7=393*852&ID8=393&ID9=852&IE1=ios&"
        "IE10=deviceinfo-iossdk-v1001&IE2=0&IE3=0&IE4=iPhone15,2&IE5=17.0&IE6=iPhone&IE7=iPhone15,2&IE8=WiFi&";
    EXPECT_EQ(ASSCommonUtils::stringFromSortedDictionary(collector.collectAllStaticData()), expected);
    // A changed value, an added key or another way of hashing shows up here, even when the map
    // looks plausible.
    EXPECT_EQ(collector.getCurrentStaticInfoHash(), "4ecbbb9377ebb95836e8f7ae9d0554b67d6caaf1");
    // Empty because updateDynamicInfo was not called on this collector.
    EXPECT_TRUE(collector.dynamicInfo().empty());
    EXPECT_EQ(todaysLog(), "") << "nothing to log on an unmodified phone";
}

TEST_F(StaticInfo, NumbersKeepTheirFullWidth) {
    platform::Device::currentDevice().modify([](DeviceProfile& p) {
        // Above 2147483647, so it would turn negative in a signed 32-bit number.
        p.processorFrequency = 3220000000;
        // The largest unsigned 64-bit value: it would print as -1 if signed and be rounded if it
        // passed through a double.
        p.physicalMemory = 0xFFFFFFFFFFFFFFFFull;
        // With a carrier present its name takes the place of "WiFi" in IE8. The three escaped
        // bytes are one UTF-8 character and have to come through unchanged.
        p.carrier = platform::Carrier{"Carrier \xE4\xB8\xAD", "460", "01", "cn"};
    });
    const json map = collect().collectAllStaticData();
    EXPECT_EQ(map["ID11"], "3220000000");
    EXPECT_EQ(map["ID12"], "18446744073709551615");
    EXPECT_EQ(map["IE8"], "Carrier \xE4\xB8\xAD");
}

TEST_F(StaticInfo, NilReadingsStillGiveEveryKey) {
    // The replacement source has no readings. It must be set before generateStaticInfo, which is
    // where the values are gathered.
    apsec::VevUraDDeviceInfoMXXTIY::setSourceForTesting(std::make_shared<apsec::DeviceInfoSource>());
    // Arguments that are not texts count as missing.
    ASSStaticInfoCollector collector;
    collector.generateStaticInfo({{"tid", 5}, {"utdid", nullptr}});
    collector.updateIC4("client-1");

    json map = collector.collectAllStaticData();
    EXPECT_EQ(keysOf(map), kHashedKeys);
    for (const char* absent : {"ID6", "ID14", "IE9"}) EXPECT_FALSE(map.contains(absent)) << absent;
    // What remains without readings: fixed texts, the client id, and numbers, which become "0" and
    // not an empty text. IA1 and IA2 are not listed although SetUp filled the bundle, so they are
    // read through the replaced source too.
    const std::map<std::string, std::string> notEmpty = {
        {"IE1", "ios"}, {"IE2", "0"}, {"IE3", "0"}, {"IE10", "deviceinfo-iossdk-v1001"}, {"ID10", "0"},
        {"ID11", "0"}, {"ID12", "0"}, {"IA3", "APSecSecuritySDK"}, {"IA4", "1.3.4.20230519"}, {"IC4", "client-1"}};
    for (const auto& [key, value] : map.items()) {
        auto it = notEmpty.find(key);
        EXPECT_EQ(value, it == notEmpty.end() ? "" : it->second) << key;
    }

    // Adds IL3, IE11, IE12 and IE13, and the next call adds IC5: the five keys beyond the 34,
    // giving 39. IE13 still has a value because it comes from the clock, not from the device
    // source.
    collector.updateDynamicInfo();
    collector.updateUserID("");
    map = collector.collectAllStaticData();
    for (const char* key : {"IL3", "IE11", "IE12", "IC5"}) EXPECT_EQ(map[key], "") << key;
    EXPECT_EQ(map["IE13"], "1683612187.000000");
    EXPECT_EQ(map.size(), kHashedKeys.size() + 5);
}

TEST_F(StaticInfo, VolatileItemsStayOutOfTheHashAndTheClientIdIsIn) {
    auto first = collect();
    // Taken before the volatile values are added. The second collector is made a minute later, on
    // another access point, and still has to give this hash.
    const std::string hash = first.getCurrentStaticInfoHash();
    first.updateDynamicInfo();
    first.updateUserID("user-1");

    platform::SystemClock::advance(60);
    platform::Device::currentDevice().modify([](DeviceProfile& p) {
        p.systemUptime += 60;
        p.wifiBSSID = "0a:1b:2c:3d:4e:5f";
    });
    auto second = collect();
    EXPECT_EQ(second.getCurrentStaticInfoHash(), hash);
    second.updateDynamicInfo();
    second.updateUserID("user-2");

    const json a = first.collectAllStaticData();
    const json b = second.collectAllStaticData();
    EXPECT_EQ(a["IE13"], "1683612187.000000");
    EXPECT_EQ(b["IE13"], "1683612247.000000");
    EXPECT_EQ(a["IL3"], "a0:b1:c2:d3:e4:f5");
    EXPECT_EQ(b["IL3"], "0a:1b:2c:3d:4e:5f");
    EXPECT_EQ(a["IE11"], "1700000000.000000");
    // The uptime moved with the 60 seconds added above: 86400 + 60. IE13 moved likewise, from
    // 1683612187 to 1683612247.
    EXPECT_EQ(b["IE12"], "86460.000000");
    EXPECT_EQ(b["IC5"], "user-2");
    EXPECT_EQ(keysOf(b).size(), kHashedKeys.size() + 5);

    auto third = collect();
    // Replaces the "client-1" that collect() had set. Nothing else in the hashed values differs,
    // so the new hash comes from the client id alone.
    third.updateIC4("client-2");
    EXPECT_NE(third.getCurrentStaticInfoHash(), hash);
}

TEST_F(StaticInfo, IntegrityFindingIsLoggedOncePerDistinctLine) {
    // This machine name is enough to make a finding; IE2 then holds its number, which is also the
    // number in the "JEr3" log line.
    platform::Device::currentDevice().modify([](DeviceProfile& p) { p.machine = "x86_64"; });
    const json map = collect().collectAllStaticData();
    EXPECT_EQ(map["IE2"], "3");
    EXPECT_EQ(map["IE3"], "1");
    // The MD5 of the line, kept in plain text under its own account.
    EXPECT_EQ(apsec::VevUraDLocalStorage::loadStringFromKeychain("com.alipay.asssecuresdk.jber"),
              "02dc568612315788cd074437d85ffded");

    // Again, and again after a relaunch: the same line is not logged twice.
    collect();
    // The pending log work has to end before the process state is forgotten. After that and the
    // keychain reload, only the stored MD5 can tell the next collector that the line is already
    // known.
    apsec::ASSLogger::sharedInstance().waitUntilIdle();
    apsec::testing::forgetProcessState();
    platform::Keychain::shared().reload();
    collect();
    std::string log = todaysLog();
    EXPECT_EQ(count(log, ",JEr3,x86_64,17.0,"), 1u) << log;
    // rfind with position 0 tests for a prefix. The timestamp is local time with an unpadded day:
    // 06:03:07 UTC is 14:03:07 in Shanghai, giving 2023, 05, 9, 140307.
    EXPECT_EQ(log.rfind("2023059140307,JEr3,x86_64,17.0,", 0), 0u) << log;

    // A changed finding is a new line.
    platform::Device::currentDevice().modify([](DeviceProfile& p) {
        p.machine = "iPhone15,2";
        p.systemVersion = "17.1";
    });
    // The machine is an ordinary phone again, so the finding now comes from the probe's answer,
    // and IE2 changes from 3 to 2.
    apsec::VevUraDSafeUtilsMXXTIY::sharedUtils().setProbe([] { return 8u; });
    EXPECT_EQ(collect().collectAllStaticData()["IE2"], "2");
    // Has to be read again; the text above is a copy made before this finding.
    log = todaysLog();
    EXPECT_EQ(count(log, ",JEr2,iPhone15,2,17.1,"), 1u) << log;
    // The history now holds the digest of the newest line. The digested text has no timestamp, so
    // the same finding at a later time has the same digest and is not logged again.
    EXPECT_EQ(apsec::ASSStorageAccesser::loadJBErrorHistory(), ASSCommonUtils::md5FromString("JEr2,iPhone15,2,17.1"));
}

}  // namespace static_info_tests
