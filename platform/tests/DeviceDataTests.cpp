/*
 * Checks device storage sizes, host reachability, the settable clock and local time fields. These
 * live in objects shared by the whole process: a test changes the device profile, a host answer or
 * the clock and reads the effect back. Values that nobody set are derived, from the file system,
 * the network type or real time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/Device.hpp"
#include "platform/Reachability.hpp"
#include "platform/SystemClock.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace device_data_tests {

using namespace platform;

namespace {

class DeviceDataTest : public qvtest::PlatformTest {
protected:
    // The overrides would outlive the test, so they are dropped here, before the base class tears
    // down.
    void TearDown() override {
        SystemClock::useRealTime();
        Reachability::shared().reset();
        Device::currentDevice().reset();
        PlatformTest::TearDown();
    }
};

}  // namespace

TEST_F(DeviceDataTest, FileSystemSizesComeFromTheSandboxUnlessTheProfileSetsThem) {
    auto& device = Device::currentDevice();
    auto measured = device.fileSystemSizes();
    ASSERT_TRUE(measured);
    EXPECT_GT(measured->total, 0u);
    EXPECT_LE(measured->free, measured->total);

    // Only the total is set, to 128 GiB, so the free size must still come from the file system.
    device.modify([](DeviceProfile& p) { p.fileSystemSize = 128ull << 30; });
    auto partly = device.fileSystemSizes();
    ASSERT_TRUE(partly);
    EXPECT_EQ(partly->total, 128ull << 30);
    // Still measured: other processes may write in between, so only close.
    EXPECT_NEAR(static_cast<double>(partly->free), static_cast<double>(measured->free), double(1ull << 30));

    // The earlier total stays in the profile, so both numbers are now fixed and can be compared
    // exactly.
    device.modify([](DeviceProfile& p) { p.fileSystemFreeSize = 5; });
    auto fixed = device.fileSystemSizes();
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->total, 128ull << 30);
    EXPECT_EQ(fixed->free, 5u);
}

TEST_F(DeviceDataTest, HostFlagsFollowTheNetworkTypeUntilAHostIsSet) {
    namespace F = ReachabilityFlags;
    struct Row {
        NetworkType network;
        std::uint32_t flags;
    };
    // The row for no network comes last on purpose for the rest of the test: the profile keeps it,
    // which is why the unset host further down reads 0.
    for (const Row& row : {Row{NetworkType::wifi, F::Reachable}, Row{NetworkType::cellular, F::Reachable | F::IsWWAN},
                           Row{NetworkType::none, 0u}}) {
        Device::currentDevice().modify([&](DeviceProfile& p) { p.network = row.network; });
        EXPECT_EQ(Reachability::shared().flagsForHostName("gateway.example"), row.flags);
    }

    auto& reachability = Reachability::shared();
    // The first field says whether a reference can be created, the second which flags it gives, if
    // they can be read. bad.example has flags, but without a reference they must not come through.
    reachability.setHostAnswer("slow.example", {true, F::Reachable | F::ConnectionRequired});
    reachability.setHostAnswer("unread.example", {true, std::nullopt});
    reachability.setHostAnswer("bad.example", {false, F::Reachable});
    EXPECT_EQ(reachability.flagsForHostName("slow.example"), F::Reachable | F::ConnectionRequired);
    EXPECT_TRUE(reachability.canCreateReference("unread.example"));
    EXPECT_EQ(reachability.flagsForHostName("unread.example"), std::nullopt);
    EXPECT_FALSE(reachability.canCreateReference("bad.example"));
    EXPECT_EQ(reachability.flagsForHostName("bad.example"), std::nullopt);
    EXPECT_FALSE(reachability.canCreateReference(""));
    // Other hosts still follow the network type.
    EXPECT_EQ(reachability.flagsForHostName("gateway.example"), 0u);

    // Forgets the host answers, so bad.example is treated like an unknown host again.
    reachability.reset();
    EXPECT_TRUE(reachability.canCreateReference("bad.example"));
}

TEST_F(DeviceDataTest, ClockIsSetMovedOnAndGivenBackToRealTime) {
    SystemClock::setSecondsSince1970(1683612187.5);
    EXPECT_DOUBLE_EQ(SystemClock::secondsSince1970(), 1683612187.5);
    SystemClock::advance(60);
    // 1683612187.5 + 60 = 1683612247.5. The clock stands still while set, so an exact comparison
    // works.
    EXPECT_DOUBLE_EQ(SystemClock::now().secondsSince1970, 1683612247.5);

    SystemClock::useRealTime();
    EXPECT_FALSE(SystemClock::isSet());
    // Two separate readings of real time, so a few seconds of difference are allowed.
    EXPECT_NEAR(SystemClock::secondsSince1970(), Date::now().secondsSince1970, 5);
}

TEST_F(DeviceDataTest, LocalFieldsFollowTheDeviceTimeZoneWithoutTouchingTheProcessZone) {
    const char* tzBefore = std::getenv("TZ");
    // Copied at once, because the text behind getenv's pointer may change later. The marker keeps
    // an unset variable apart from an empty one.
    const std::string tzText = tzBefore ? tzBefore : "<unset>";
    struct Row {
        const char* zone;
        double seconds;
        LocalTime expected;
    };
    // Expected fields are year, month, day, hour, minute, second, weekday with Sunday as 1, offset
    // from UTC in seconds and daylight time. In the second row 20:00 UTC on 9 May plus 28800
    // seconds is 04:00 on 10 May, so the weekday moves on to 4.
    const Row rows[] = {
        // 9 May 2023 06:03:07 UTC, a Tuesday.
        {"Asia/Shanghai", 1683612187, {2023, 5, 9, 14, 3, 7, 3, 28800}},
        // The next local day starts before the UTC one.
        {"Asia/Shanghai", 1683662400, {2023, 5, 10, 4, 0, 0, 4, 28800}},
        // Summer and winter time.
        {"America/New_York", 1688212800, {2023, 7, 1, 8, 0, 0, 7, -14400, true}},
        {"America/New_York", 1672574400, {2023, 1, 1, 7, 0, 0, 1, -18000, false}},
        // Southern summer is daylight time in January.
        {"Australia/Sydney", 1672574400, {2023, 1, 1, 23, 0, 0, 1, 39600, true}},
        {"Australia/Sydney", 1688212800, {2023, 7, 1, 22, 0, 0, 7, 36000, false}},
        // Before 1970.
        {"UTC", -3600, {1969, 12, 31, 23, 0, 0, 4, 0}},
        {"GMT+5:30", 0, {1970, 1, 1, 5, 30, 0, 5, 19800}},
        // Not a time: read as 1970.
        {"UTC", std::nan(""), {1970, 1, 1, 0, 0, 0, 5, 0}},
    };
    for (const Row& row : rows) {
        Device::currentDevice().modify([&](DeviceProfile& p) { p.timeZone = row.zone; });
        SystemClock::setSecondsSince1970(row.seconds);
        // Takes time and zone from the clock and the device profile; the next check passes both in
        // directly and must agree.
        EXPECT_EQ(SystemClock::localTime(), row.expected) << row.zone << " " << row.seconds;
        EXPECT_EQ(SystemClock::localTimeAt(row.seconds, row.zone), row.expected) << row.zone;
    }
    const char* tzAfter = std::getenv("TZ");
    // Catches a conversion that switches zones through TZ and leaves it changed, which would
    // affect the whole process.
    EXPECT_EQ(tzAfter ? tzAfter : "<unset>", tzText);
}

}  // namespace device_data_tests
