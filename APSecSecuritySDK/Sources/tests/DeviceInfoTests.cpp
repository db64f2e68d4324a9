/*
 * Drives the device readings against a simulated platform: a test edits the device profile, the
 * host answers, the probe or the clock, then compares what the static calls return. Those objects,
 * like the SDK's own state, are shared by the whole process, so the fixture clears them around
 * each test. Status and integrity codes are checked by tables that fix how flags or findings
 * combine. The last test replaces the source behind the readings with one that throws, to fix what
 * callers get when a read fails.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/device/ASSStaticInfoCollector.hpp"
#include "APSecSecuritySDK/Sources/device/VevUraDDeviceInfoMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/device/VevUraDReachabilityMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/device/VevUraDSafeUtilsMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/device/internal_DeviceInfoMXXTIY.hpp"
#include "platform/Bundle.hpp"
#include "platform/Device.hpp"
#include "platform/Reachability.hpp"
#include "platform/SystemClock.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace device_info_tests {

using apsec::VevUraDDeviceInfoMXXTIY;
using apsec::VevUraDReachabilityMXXTIY;
using apsec::VevUraDSafeUtilsMXXTIY;
using platform::DeviceProfile;
namespace F = platform::ReachabilityFlags;

namespace {

// Tests derived from this start with no remembered SDK state and leave the simulated platform as
// they found it. A test that changes something not reset here must restore it itself, as the
// bundle test does.
class DeviceInfo : public qvtest::PlatformTest {
protected:
    // The base class sets up the platform first; SDK state left by an earlier test in the same
    // process is dropped after that.
    void SetUp() override {
        PlatformTest::SetUp();
        apsec::testing::forgetProcessState();
    }
    // Runs in the reverse order of SetUp. SDK state goes first, so a probe or source installed by
    // the test is dropped before the platform objects are reset, and the base class closes down
    // last.
    void TearDown() override {
        apsec::testing::forgetProcessState();
        platform::Reachability::shared().reset();
        platform::SystemClock::useRealTime();
        platform::Device::currentDevice().reset();
        PlatformTest::TearDown();
    }

    // Edits the current profile in place. Fields the change does not touch keep their values, so
    // successive calls within one test build on each other until TearDown resets the device.
    static void modify(const std::function<void(DeviceProfile&)>& change) {
        platform::Device::currentDevice().modify(change);
    }
};

// A name under a reserved top-level domain, so it cannot belong to a real host. The answers come
// from the simulated reachability.
constexpr const char* kHost = "gateway.example";

}  // namespace

TEST_F(DeviceInfo, NetworkStatusOfAHostFollowsItsFlagsAndTheRadio) {
    struct Row {
        const char* what;
        // None stands for flags that cannot be read, which is a different case from flags that
        // read as 0.
        std::optional<std::uint32_t> flags;
        const char* radio;  // "" none
        const char* osVersion;
        int status;
    };
    // Without Reachable the status is 0. Off cellular it is 1 if no connection is required, or if
    // one comes up on traffic or on demand without the user acting. On cellular the radio decides
    // from OS 7 on: LTE 3, WCDMA and NR 4, Edge, GPRS and CDMA 1x 5. With no radio named the flags
    // decide: 2, or 4 when transient, or 5 when transient and connection required.
    const Row rows[] = {
        {"not reachable", 0, "", "17.0", 0},
        {"not reachable though direct", F::IsDirect | F::ConnectionRequired, "", "17.0", 0},
        {"Wi-Fi", F::Reachable, "", "17.0", 1},
        {"Wi-Fi, connection required", F::Reachable | F::ConnectionRequired, "", "17.0", 0},
        {"Wi-Fi, connects on traffic", F::Reachable | F::ConnectionRequired | F::ConnectionOnTraffic, "", "17.0", 1},
        {"Wi-Fi, connects on demand", F::Reachable | F::ConnectionRequired | F::ConnectionOnDemand, "", "17.0", 1},
        {"Wi-Fi, on demand but the user must act",
         F::Reachable | F::ConnectionRequired | F::ConnectionOnDemand | F::InterventionRequired, "", "17.0", 0},
        {"Wi-Fi, the user must act, nothing required", F::Reachable | F::InterventionRequired, "", "17.0", 1},
        {"LTE", F::Reachable | F::IsWWAN, platform::CTRadioAccessTechnologyLTE, "17.0", 3},
        {"Edge", F::Reachable | F::IsWWAN, platform::CTRadioAccessTechnologyEdge, "17.0", 5},
        {"GPRS", F::Reachable | F::IsWWAN, platform::CTRadioAccessTechnologyGPRS, "17.0", 5},
        {"CDMA 1x", F::Reachable | F::IsWWAN, platform::CTRadioAccessTechnologyCDMA1x, "17.0", 5},
        {"WCDMA", F::Reachable | F::IsWWAN, platform::CTRadioAccessTechnologyWCDMA, "17.0", 4},
        {"NR", F::Reachable | F::IsWWAN, platform::CTRadioAccessTechnologyNR, "17.0", 4},
        {"cellular, no radio", F::Reachable | F::IsWWAN, "", "17.0", 2},
        {"cellular, no radio, transient", F::Reachable | F::IsWWAN | F::TransientConnection, "", "17.0", 4},
        {"cellular, no radio, transient, required",
         F::Reachable | F::IsWWAN | F::TransientConnection | F::ConnectionRequired, "", "17.0", 5},
        {"LTE on an OS before 7", F::Reachable | F::IsWWAN, platform::CTRadioAccessTechnologyLTE, "6.1.3", 2},
        {"LTE on 7.0", F::Reachable | F::IsWWAN, platform::CTRadioAccessTechnologyLTE, "7.0", 3},
        {"flags unreadable", std::nullopt, "", "17.0", 0},
    };
    for (const Row& row : rows) {
        // Each row sets radio and OS version together, so nothing carries over from the row
        // before.
        modify([&](DeviceProfile& p) {
            p.radioAccessTechnology = row.radio;
            p.systemVersion = row.osVersion;
        });
        platform::Reachability::shared().setHostAnswer(kHost, {true, row.flags});
        EXPECT_EQ(VevUraDDeviceInfoMXXTIY::getIE1(kHost), row.status) << row.what;
    }

    // The flags say reachable but no reference can be made for the host. The factory then returns
    // null, and the reading has to turn that into 0 without looking at the flags.
    platform::Reachability::shared().setHostAnswer(kHost, {false, F::Reachable});
    EXPECT_EQ(VevUraDReachabilityMXXTIY::reachabilityWithHostName(kHost), nullptr);
    EXPECT_EQ(VevUraDDeviceInfoMXXTIY::getIE1(kHost), 0) << "no reference";
    EXPECT_EQ(VevUraDDeviceInfoMXXTIY::getIE1(""), 0);
}

TEST_F(DeviceInfo, NetworkStatusWithoutSetHostsComesFromTheNetworkType) {
    // No host answer is set in this test, so the status follows the profile's network type.
    modify([](DeviceProfile& p) { p.network = platform::NetworkType::wifi; });
    EXPECT_EQ(VevUraDDeviceInfoMXXTIY::getIE1(kHost), 1);
    // Cellular with LTE gives 3, the same code as in the flag table: the radio rule applies on
    // this path too.
    modify([](DeviceProfile& p) {
        p.network = platform::NetworkType::cellular;
        p.radioAccessTechnology = platform::CTRadioAccessTechnologyLTE;
    });
    EXPECT_EQ(VevUraDDeviceInfoMXXTIY::getIE1(kHost), 3);
    // The profile still names LTE from the step before; having no network outweighs it.
    modify([](DeviceProfile& p) { p.network = platform::NetworkType::none; });
    EXPECT_EQ(VevUraDDeviceInfoMXXTIY::getIE1(kHost), 0);
}

TEST_F(DeviceInfo, LocalWiFiStatusNeedsReachableAndDirect) {
    auto reachability = VevUraDReachabilityMXXTIY::reachabilityWithHostName(kHost);
    ASSERT_NE(reachability, nullptr);
    EXPECT_EQ(reachability->localWiFiStatusForFlags(F::Reachable | F::IsDirect), 1);
    EXPECT_EQ(reachability->localWiFiStatusForFlags(F::Reachable), 0);
    EXPECT_EQ(reachability->localWiFiStatusForFlags(F::IsDirect), 0);
    // Switches the object from the host rule to the local one. Reachable with IsWWAN would be a
    // cellular status under the host rule; here it is 0 because IsDirect is missing.
    reachability->localWiFiRef = true;
    platform::Reachability::shared().setHostAnswer(kHost, {true, F::Reachable | F::IsWWAN});
    EXPECT_EQ(reachability->currentReachabilityStatus(), 0);
}

TEST_F(DeviceInfo, IntegrityCodeCombinesTheProbeFindingsAndNamesSimulators) {
    struct Row {
        std::uint32_t findings;
        int code;
    };
    // Findings 1, 2 and 4 share code 1, finding 8 gives 2 and finding 16 gives 4. The codes
    // combine as bits: 24 is 8 + 16 and gives 2 + 4 = 6, 9 is 1 + 8 and gives 3. Higher bits are
    // ignored, so 32 gives 0 and a value with all bits set gives 7.
    for (const Row& row : {Row{0, 0}, Row{1, 1}, Row{2, 1}, Row{4, 1}, Row{8, 2}, Row{16, 4}, Row{24, 6},
                           Row{31, 7}, Row{9, 3}, Row{32, 0}, Row{0xFFFFFFFFu, 7}}) {
        VevUraDSafeUtilsMXXTIY::sharedUtils().setProbe([&] { return row.findings; });
        EXPECT_EQ(VevUraDDeviceInfoMXXTIY::getIE6(), row.code) << row.findings;
    }

    // The answer 3 for a simulator is also what findings 1 and 8 give together, so the code alone
    // does not tell the two apart.
    modify([](DeviceProfile& p) { p.machine = "x86_64"; });
    EXPECT_EQ(VevUraDDeviceInfoMXXTIY::getIE6(), 3) << "a simulator answers 3 whatever the probe finds";

    // A failing probe finds nothing; a relaunch puts the default probe back.
    modify([](DeviceProfile& p) { p.machine = "iPhone15,2"; });
    // The machine is set back to a phone first; otherwise the simulator answer would hide the
    // probe's failure.
    VevUraDSafeUtilsMXXTIY::sharedUtils().setProbe([]() -> std::uint32_t { throw std::bad_alloc(); });
    EXPECT_EQ(VevUraDDeviceInfoMXXTIY::getIE6(), 0);
    // This probe would lead to code 2, so the 0 after forgetting shows that it is gone and that
    // the default probe finds nothing on the default device.
    VevUraDSafeUtilsMXXTIY::sharedUtils().setProbe([] { return 8u; });
    apsec::testing::forgetProcessState();
    EXPECT_EQ(VevUraDDeviceInfoMXXTIY::getIE6(), 0);
}

TEST_F(DeviceInfo, TheDefaultProbeLooksForTheListedFilesAmongTheDevicesSystemFiles) {
    struct Row {
        std::vector<std::string> files;
        int code;
    };
    // Paths are compared whole: a file inside a listed folder, or the parent of a listed file,
    // does not match. Two files of the same group still give 1, since findings are combined and
    // not counted. The last row's files together give 1 + 2 + 4 = 7.
    const Row rows[] = {
        {{}, 0},
        {{"/etc/passwd", "/Applications/Cydia.app/Info.plist", "/bin"}, 0},  // not listed, or not the whole path
        {{"/Applications/Sileo.app"}, 1},
        {{"/usr/sbin/sshd", "/etc/apt"}, 1},
        {{"/usr/lib/libsubstrate.dylib"}, 2},
        {{"/private/var/jb"}, 4},
        {{"/bin/bash", "/usr/lib/TweakInject", "/.installed_unc0ver"}, 7},
    };
    for (const Row& row : rows) {
        // Replaces the whole file list, and the next reading already reflects it, so the probe's
        // result is not kept between calls.
        modify([&](DeviceProfile& p) { p.systemFiles = row.files; });
        EXPECT_EQ(VevUraDDeviceInfoMXXTIY::getIE6(), row.code) << ::testing::PrintToString(row.files);
    }
}

TEST_F(DeviceInfo, SimulatorTestReadsTheMachineIdentifier) {
    struct Row {
        const char* machine;
        bool simulator;
    };
    // "x86_64h" is refused, so containing "x86_64" is not enough, while a bare "86" passes. "8"
    // and the empty name are shorter than what is looked for and must simply answer false.
    for (const Row& row : {Row{"x86_64", true}, Row{"i386", true}, Row{"86", true}, Row{"iPhone15,2", false},
                           Row{"arm64", false}, Row{"x86_64h", false}, Row{"8", false}, Row{"", false}}) {
        modify([&](DeviceProfile& p) { p.machine = row.machine; });
        EXPECT_EQ(VevUraDDeviceInfoMXXTIY::getIE7(), row.simulator) << row.machine;
    }
}

TEST_F(DeviceInfo, ReadingsComeFromTheProfileAndTheBundle) {
    modify([](DeviceProfile& p) {
        p.machine = "iPhone14,5";
        p.hostName = "Ada-iPhone";
        // Larger than a 32-bit signed integer can hold (2147483647), so the reading would show any
        // narrowing.
        p.processorFrequency = 2400000000;
        p.processorCount = 4;
        p.screenBounds = {0, 0, 390.5, 844};
        p.bootTime = 1690000000;
        p.systemUptime = 12.25;
        p.timeZone = "Asia/Shanghai";
        p.preferredLanguages = {"zh-Hans-CN", "en-US"};
        p.fileSystemSize = 64ull << 30;
        p.fileSystemFreeSize = 1ull << 30;
    });
    auto& bundle = platform::Bundle::mainBundle();
    // The main bundle is shared by the process and this fixture's TearDown does not restore it, so
    // the test saves the dictionary and puts it back at the end. The checks between are EXPECT and
    // not ASSERT, so a mismatch does not skip that step.
    const auto savedInfo = bundle.infoDictionary();
    bundle.setInfoDictionary({{"CFBundleIdentifier", "com.example.shop"}, {"CFBundleVersion", "417"}});

    using I = VevUraDDeviceInfoMXXTIY;
    EXPECT_EQ(I::getIE12(), "iPhone14,5");
    EXPECT_EQ(I::getIE21(), "iPhone14,5");
    EXPECT_EQ(I::getIE20(), "Ada-iPhone");
    EXPECT_EQ(I::getIE13(), 2400000000L);
    EXPECT_EQ(I::getIE14(), 4);
    EXPECT_EQ(I::getIE5(), "390*844");  // "%.0f" rounds half to even
    EXPECT_EQ(I::getIE22(), "390");
    EXPECT_EQ(I::getIE23(), "844");
    // Seconds are given as text with six decimals, even when the value is whole.
    EXPECT_EQ(I::getIE33(), "1690000000.000000");
    EXPECT_EQ(I::getIE34(), "12.250000");
    // Eight hours are 28800 seconds. The zone has no daylight time at present, so this holds
    // without setting the clock.
    EXPECT_EQ(I::getIE30(), "Asia/Shanghai (GMT+8) offset 28800");
    EXPECT_EQ(I::getIE29(), "zh-Hans-CN");
    EXPECT_EQ(I::getIE15(), 64ull << 30);
    EXPECT_EQ(I::getIE16(), 1ull << 30);
    // This test does not set the value; 6 GiB is what the default profile holds.
    EXPECT_EQ(I::getIE24(), 6ull << 30);
    EXPECT_EQ(I::getIE4(), "com.example.shop");
    EXPECT_EQ(I::getIE25(), "com.example.shop");
    EXPECT_EQ(I::getIE26(), "417");
    EXPECT_EQ(I::getIE11(), "");
    EXPECT_EQ(I::getIE39(), 0);
    EXPECT_EQ(I::getIE40(), 0);
    bundle.setInfoDictionary(savedInfo);
}

TEST_F(DeviceInfo, MissingReadingsAnswerTheirFallbacks) {
    // Empties the optional readings one by one. The network is cellular so that no Wi-Fi name is
    // available either.
    modify([](DeviceProfile& p) {
        p.bootTime = 0;
        p.carrier.reset();
        p.network = platform::NetworkType::cellular;
        p.identifierForVendor.clear();
        p.preferredLanguages.clear();
        p.timeZone = "America/St_Johns";
    });
    // The zone's offset depends on the date, so the clock is fixed. 3 h 30 min west of GMT is
    // -(10800 + 1800) = -12600 seconds.
    platform::SystemClock::setSecondsSince1970(1672574400);  // January: standard time, -3:30
    using I = VevUraDDeviceInfoMXXTIY;
    // A boot time of 0 counts as unknown and is reported as -1, still in the six-decimal form.
    EXPECT_EQ(I::getIE33(), "-1.000000");
    // "WiFi" is the fallback for a missing carrier and says nothing about the network, which is
    // cellular here.
    EXPECT_EQ(I::carrierName(), "WiFi");
    EXPECT_EQ(I::getIE31(), std::nullopt);
    EXPECT_EQ(I::getIE32(), std::nullopt);
    EXPECT_EQ(I::getIE27(), std::nullopt);
    EXPECT_EQ(I::getIE19(), std::nullopt);
    // This collector call answers with empty text where the readings around it answer none.
    EXPECT_EQ(apsec::ASSStaticInfoCollector::getIE41(), "");
    EXPECT_EQ(I::getIE10(), std::nullopt);
    EXPECT_EQ(I::getIE29(), std::nullopt);
    EXPECT_EQ(I::getIE30(), "America/St_Johns (GMT-3:30) offset -12600");
    platform::SystemClock::setSecondsSince1970(1688212800);  // July: daylight time, -2:30
    // One hour less: -(7200 + 1800) = -9000 seconds, with the daylight suffix added.
    EXPECT_EQ(I::getIE30(), "America/St_Johns (GMT-2:30) offset -9000 (Daylight)");

    // Fills in what was missing before. The same calls now give values, so the earlier fallbacks
    // were not kept from the first read.
    modify([](DeviceProfile& p) {
        p.carrier = platform::Carrier{"China Mobile", "460", "00", "cn"};
        p.network = platform::NetworkType::wifi;
        p.wifiSSID = "Office";
        p.wifiBSSID = "0a:1b:2c:3d:4e:5f";
    });
    EXPECT_EQ(I::carrierName(), "China Mobile");
    EXPECT_EQ(I::getIE31(), "00");
    EXPECT_EQ(I::getIE32(), "460");
    // The extra parentheses keep the commas inside the braces from being taken as macro argument
    // separators.
    EXPECT_EQ(I::getIE27(), (nlohmann::json{{"SSID", "Office"}, {"BSSID", "0a:1b:2c:3d:4e:5f"}}));
    EXPECT_EQ(I::getIE19(), "0a:1b:2c:3d:4e:5f");
}

TEST_F(DeviceInfo, AFailingReadAnswersEmptyTextOrZero) {
    // Overrides some readings to throw and inherits the rest, so one source shows both a failed
    // read and a plain missing one.
    struct Failing : apsec::DeviceInfoSource {
        Text getIE2() const override { throw std::bad_alloc(); }
        Text carrierName() const override { throw std::runtime_error("telephony"); }
        long getIE14() const override { throw std::bad_alloc(); }
        std::optional<std::uint64_t> getIE15() const override { throw std::bad_alloc(); }
        // Throws an int, so a guard that caught std::exception alone would let it through.
        std::uint64_t getIE24() const override { throw 1; }
        int getIE1(const std::string&) const override { throw std::bad_alloc(); }
        std::optional<nlohmann::json> getIE27() const override { throw std::bad_alloc(); }
    };
    VevUraDDeviceInfoMXXTIY::setSourceForTesting(std::make_shared<Failing>());
    using I = VevUraDDeviceInfoMXXTIY;
    // A failed text read gives empty text, whereas a text that is merely missing gives none, as
    // getIE12 shows below.
    EXPECT_EQ(I::getIE2(), "");
    EXPECT_EQ(I::carrierName(), "");
    EXPECT_EQ(I::getIE14(), 0);
    // An optional number also turns into 0 on failure, while the dictionary reading at the end of
    // this group turns into none.
    EXPECT_EQ(I::getIE15(), 0u);
    EXPECT_EQ(I::getIE24(), 0u);
    EXPECT_EQ(I::getIE1(kHost), 0);
    EXPECT_EQ(I::getIE27(), std::nullopt);
    // Readings the source does not fail keep their own answer (none here).
    EXPECT_EQ(I::getIE12(), std::nullopt);

    // Drops the installed source, so the failing one does not outlive this test.
    apsec::testing::forgetProcessState();
    EXPECT_EQ(I::getIE12(), "iPhone15,2") << "a relaunch goes back to the platform's readings";
}

}  // namespace device_info_tests
