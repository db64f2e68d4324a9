/*
 * Checks the simulated device: its profile of settings, its sensors and the notifications they
 * raise. The device is one shared object, so the fixture resets it and the accelerometer's
 * availability around each test. Settings go in through modify() and are read back from profile(),
 * while sensor readings are fed in by hand. Accelerometer and proximity events travel through the
 * main loop, so a test must run the loop before it looks for them; an orientation change reaches
 * its observer at once.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace device_tests {

using namespace platform;

namespace {

class DeviceTest : public qvtest::PlatformTest {
protected:
    // The base fixture is set up first and torn down last, so the resets run inside the
    // environment it provides. Resetting on both sides keeps a test from seeing earlier state and
    // from leaving its own behind.
    void SetUp() override {
        PlatformTest::SetUp();
        Device::currentDevice().reset();
        Accelerometer::setAvailable(true);
    }
    void TearDown() override {
        Device::currentDevice().reset();
        Accelerometer::setAvailable(true);
        PlatformTest::TearDown();
    }
};

}  // namespace

TEST_F(DeviceTest, SettingsChangeAndReset) {
    auto& device = Device::currentDevice();
    device.modify([](DeviceProfile& p) {
        p.idiom = UserInterfaceIdiom::pad;
        p.network = NetworkType::cellular;
        p.radioAccessTechnology = CTRadioAccessTechnologyLTE;
        p.carrier = Carrier{"China Mobile", "460", "00", "cn"};
    });
    auto p = device.profile();
    EXPECT_EQ(static_cast<int>(p.idiom), 1);
    EXPECT_EQ(p.carrier->mobileCountryCode, "460");
    EXPECT_EQ(p.systemVersion, "17.0");  // untouched settings stay

    int changes = 0;
    NotificationCenter::defaultCenter().addObserver(UIDeviceOrientationDidChangeNotification, &device,
                                                    [&](const Notification&) { ++changes; });
    // Only the first call changes the orientation, so the observer runs once. The loop isn't run
    // here, so the count also shows that the notification is posted synchronously.
    device.setOrientation(DeviceOrientation::landscapeLeft);
    device.setOrientation(DeviceOrientation::landscapeLeft);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(device.profile().orientation, DeviceOrientation::landscapeLeft);

    device.reset();
    EXPECT_EQ(device.profile().idiom, UserInterfaceIdiom::phone);
    EXPECT_FALSE(device.profile().carrier.has_value());
}

TEST_F(DeviceTest, SystemFilesComeFromTheProfileOnly) {
    auto& device = Device::currentDevice();
    // A path every Linux machine has is still absent on the simulated device.
    EXPECT_FALSE(device.fileExistsAtPath("/bin/sh"));
    EXPECT_FALSE(device.fileExistsAtPath(""));
    device.modify([](DeviceProfile& p) { p.systemFiles = {"/Applications/Tool.app"}; });
    EXPECT_TRUE(device.fileExistsAtPath("/Applications/Tool.app"));
    // The lookup needs the whole path: a mere prefix of a listed path doesn't count as present.
    EXPECT_FALSE(device.fileExistsAtPath("/Applications/Tool"));
    device.reset();
    EXPECT_FALSE(device.fileExistsAtPath("/Applications/Tool.app"));
}

TEST_F(DeviceTest, AccelerometerListenersAreIndependent) {
    Accelerometer first, second;
    std::vector<AccelerometerData> a, b;
    first.setUpdateInterval(0.04);
    first.startUpdates([&](const AccelerometerData& d) {
        EXPECT_TRUE(isMainThread());
        a.push_back(d);
    });
    second.startUpdates([&](const AccelerometerData& d) { b.push_back(d); });
    EXPECT_EQ(Accelerometer::activeCount(), 2u);
    EXPECT_DOUBLE_EQ(first.updateInterval(), 0.04);

    // Readings are stamped with the loop's clock in seconds, so advancing 1500 ms gives the
    // timestamp 1.5 checked below.
    MainLoop::shared().advance(1500);
    Accelerometer::feed(0.1, -0.2, 0.98);
    EXPECT_TRUE(a.empty());  // delivered through the main queue
    MainLoop::shared().runUntilIdle();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_DOUBLE_EQ(a[0].y, -0.2);
    EXPECT_DOUBLE_EQ(a[0].z, 0.98);
    EXPECT_DOUBLE_EQ(a[0].timestamp, 1.5);
    ASSERT_EQ(b.size(), 1u);

    // A reading already queued when a listener stops is not delivered to it;
    // the other listener goes on.
    Accelerometer::feed(1, 2, 3);
    first.stopUpdates();
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(b.size(), 2u);
    EXPECT_FALSE(first.isActive());
    EXPECT_TRUE(second.isActive());

    {
        // This listener is destroyed with a reading still queued for it. Its destruction must
        // cancel that delivery, while second still gets the reading and b grows to 3.
        Accelerometer gone;
        gone.startUpdates([&](const AccelerometerData&) { ADD_FAILURE() << "destroyed listener called"; });
        Accelerometer::feed(0, 0, 1);
    }
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(b.size(), 3u);

    Accelerometer::setAvailable(false);
    Accelerometer third;
    // Without the hardware startUpdates() leaves the new listener inactive, and feed() reaches
    // nobody, not even second, which started earlier: b stays at 3.
    third.startUpdates([](const AccelerometerData&) {});
    EXPECT_FALSE(third.isActive());
    Accelerometer::feed(0, 0, 1);
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(b.size(), 3u);
}

TEST_F(DeviceTest, ProximityNotifiesOnlyWhileMonitoring) {
    auto& device = Device::currentDevice();
    std::vector<bool> seen;
    NotificationCenter::defaultCenter().addObserver(UIDeviceProximityStateDidChangeNotification, &device,
                                                    [&](const Notification&) { seen.push_back(device.proximityState()); });
    device.feedProximity(true);  // monitoring off: ignored
    MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(device.proximityState());

    device.setProximityMonitoringEnabled(true);
    device.feedProximity(true);
    device.feedProximity(true);  // no change, no notification
    // The observer reads the state when it runs, not from the notification, so the loop is run
    // before the next feed to record true and false separately.
    MainLoop::shared().runUntilIdle();
    device.feedProximity(false);
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));

    // Disabling monitoring silences a change already queued.
    device.feedProximity(true);
    device.setProximityMonitoringEnabled(false);
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(seen.size(), 2u);

    // Without a sensor monitoring reports as disabled.
    device.setProximitySensorAvailable(false);
    device.setProximityMonitoringEnabled(true);
    EXPECT_FALSE(device.isProximityMonitoringEnabled());
}

}  // namespace device_tests
