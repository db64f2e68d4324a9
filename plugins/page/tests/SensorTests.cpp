/*
 * Feeds made-up readings to the platform's accelerometer and proximity sensor and checks which
 * page callbacks answer, with what values, and when they stop. An accelerometer reading is queued
 * on the main loop, so it reaches a callback only once the loop has run. The sensors belong to the
 * whole process and are shared by plugins on different pages, so stopping one watch must leave the
 * others working. The device is reset around each test for the same reason.
 */
#include "platform/Device.hpp"
#include "platform/SystemClock.hpp"
#include "plugins/page/PGAccelerometer.hpp"
#include "plugins/page/PGProximity.hpp"
#include "plugins/page/tests/PageServicesFixture.hpp"

namespace sensor_tests {

using nlohmann::json;

namespace {

class SensorTest : public qvtest::PageServicesTest {
protected:
    void SetUp() override {
        PageServicesTest::SetUp();
        // The reset comes before the sensors are made available, so it cannot undo that.
        platform::Device::currentDevice().reset();
        platform::Accelerometer::setAvailable(true);
        platform::Device::currentDevice().setProximitySensorAvailable(true);
    }
    void TearDown() override {
        platform::Device::currentDevice().reset();
        PageServicesTest::TearDown();
    }
    // Runs the loop until it is idle, so callbacks() is complete on return. A test that needs a
    // reading still in the queue calls the platform's feed directly.
    static void feed(double x, double y, double z) {
        platform::Accelerometer::feed(x, y, z);
        platform::MainLoop::shared().runUntilIdle();
    }
    static void near(bool n) {
        platform::Device::currentDevice().feedProximity(n);
        platform::MainLoop::shared().runUntilIdle();
    }
};

TEST_F(SensorTest, ReadingIsReportedInMetresPerSecondSquaredReversed) {
    auto a = make<PGAccelerometer>("PGAccelerometer");
    call(*a, "start", {"acc"});
    platform::SystemClock::setSecondsSince1970(1765500000.25);
    feed(0.5, -0.5, -1);
    // Real time returns before the assertions, because a failing ASSERT leaves the test at once
    // and would keep the clock fixed for later tests.
    platform::SystemClock::useRealTime();
    ASSERT_EQ(callbacks().size(), 1u);
    const auto& r = callbacks()[0];
    EXPECT_EQ(r.callbackId, "acc");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.keepCallback);
    // Readings arrive in units of g and are multiplied by -9.81: 0.5 gives -4.905 and -1 gives
    // 9.81.
    EXPECT_DOUBLE_EQ(r.payload["x"].get<double>(), -4.905);
    EXPECT_DOUBLE_EQ(r.payload["y"].get<double>(), 4.905);
    EXPECT_DOUBLE_EQ(r.payload["z"].get<double>(), 9.81);
    // Milliseconds since 1970 on the device's clock.
    EXPECT_DOUBLE_EQ(r.payload["timestamp"].get<double>(), 1765500000250.0);
}

TEST_F(SensorTest, SecondStartSwapsOnlyTheCallbackAndStopSilences) {
    auto a = make<PGAccelerometer>("PGAccelerometer");
    call(*a, "start", {"first"});
    call(*a, "start", {"second"});
    feed(0, 0, 1);
    ASSERT_EQ(callbacks().size(), 1u);  // one watch, not two
    EXPECT_EQ(callbacks()[0].callbackId, "second");

    // A reading queued before the stop is not delivered.
    clearCallbacks();
    // Fed without running the loop, so the reading is still waiting when stop is called. Delivery
    // has to respect the stop, not just the arrival of new readings.
    platform::Accelerometer::feed(1, 1, 1);
    call(*a, "stop");
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(callbacks().empty());
    EXPECT_FALSE(a->isRunning());
}

TEST_F(SensorTest, StoppingOnePluginLeavesAnothersWatch) {
    auto a = make<PGAccelerometer>("PGAccelerometer");
    // The second plugin lives on another page but listens to the same accelerometer.
    auto other = ctx->appWindow().createFrame("b.html", json::object(), "page2");
    auto b = make<PGAccelerometer>("PGAccelerometer", other);
    call(*a, "start", {"a"});
    call(*b, "start", {"b"});
    call(*a, "stop");
    feed(0, 0, 1);
    ASSERT_EQ(callbacks().size(), 1u);
    EXPECT_EQ(callbacks()[0].callbackId, "b");
    b.reset();  // a released plugin stops its watch
    clearCallbacks();
    feed(0, 0, 1);
    EXPECT_TRUE(callbacks().empty());
}

// A near object is reported as 0 and a far one as -1. The watch keeps its callback for further
// readings, while a one-shot reading uses its callback up.
TEST_F(SensorTest, ProximityWatchAndOneShotReadings) {
    auto p = make<PGProximity>("PGProximity");
    call(*p, "start", {"watch"});
    near(true);
    near(false);
    ASSERT_EQ(callbacks().size(), 2u);
    EXPECT_EQ(callbacks()[0].payload, 0);
    EXPECT_EQ(callbacks()[1].payload, -1);
    EXPECT_TRUE(callbacks()[0].keepCallback);

    // A one-shot read while the watch runs answers once and leaves the watch working.
    clearCallbacks();
    call(*p, "getCurrentProximity", {"once"});
    ASSERT_EQ(callbacks().size(), 1u);
    EXPECT_EQ(callbacks()[0].callbackId, "once");
    // The last reading fed was far, so the one-shot answers -1 at once without a new reading.
    EXPECT_EQ(callbacks()[0].payload, -1);
    EXPECT_FALSE(callbacks()[0].keepCallback);
    near(true);
    ASSERT_EQ(callbacks().size(), 2u);
    EXPECT_EQ(callbacks()[1].callbackId, "watch");

    clearCallbacks();
    call(*p, "stop");
    EXPECT_FALSE(platform::Device::currentDevice().isProximityMonitoringEnabled());
    near(false);
    EXPECT_TRUE(callbacks().empty());
}

// Without a sensor both the watch and the one-shot fail straight away with code -3. The later near
// reading adds no third callback, and the refused start leaves neither a running watch nor a
// callback id.
TEST_F(SensorTest, NoProximitySensorAnswersMinusThreeOnce) {
    platform::Device::currentDevice().setProximitySensorAvailable(false);
    auto p = make<PGProximity>("PGProximity");
    call(*p, "start", {"watch"});
    call(*p, "getCurrentProximity", {"once"});
    near(true);
    ASSERT_EQ(callbacks().size(), 2u);
    for (const auto& r : callbacks()) {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.payload["code"], -3);
    }
    EXPECT_EQ(callbacks()[0].callbackId, "watch");
    EXPECT_FALSE(p->started());
    EXPECT_EQ(p->callBackID(), "");
}

TEST_F(SensorTest, ClosingAnotherWindowLeavesThisPagesProximityWatch) {
    auto [pageA, windowB, pageB] = hostedOnTwoPages<PGProximity>("Proximity", "PGProximity");
    ASSERT_TRUE(pageA && pageB);
    call(*pageA, "start", {"watchA"});
    call(*pageB, "start", {"watchB"});

    ctx->appWindow().closeFrame(windowB);
    near(true);
    ASSERT_EQ(callbacks().size(), 1u);
    EXPECT_EQ(callbacks()[0].callbackId, "watchA");
    // Monitoring is one switch for the whole device, so closing the other page must leave it on
    // while this page still watches. It goes off below, when the last watching page closes.
    EXPECT_TRUE(platform::Device::currentDevice().isProximityMonitoringEnabled());

    clearCallbacks();
    ctx->appWindow().closeFrame(frame);
    near(false);
    EXPECT_TRUE(callbacks().empty());
    EXPECT_FALSE(pageA->started());
    EXPECT_FALSE(platform::Device::currentDevice().isProximityMonitoringEnabled());
}

}  // namespace

}  // namespace sensor_tests
