/*
 * Turns sensor readings into messages for the page. A start opens the callback stream and
 * subscribes to the sensor once, didAccelerate forwards each reading, and a stop, a page reset or
 * destruction ends both. The isRunning_ flag links these paths: it keeps a second start from
 * subscribing again and discards readings that arrive after a stop.
 */
#include "plugins/page/PGAccelerometer.hpp"

#include "host/PGPluginParamHelper.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/SystemClock.hpp"

namespace {
constexpr double kUpdateInterval = 0.04;  // seconds
constexpr double kStandardGravity = 9.81;
}  // namespace

void PGAccelerometer::registerClass() {
    PGMethodTable<PGAccelerometer> t;
    t.def("start", &PGAccelerometer::start, PGAnswer::Stream)           // every reading until stop
        .def("stop", &PGAccelerometer::stop, PGAnswer::Nothing);  // no callback: it releases start's
    host::registerPlugin<PGAccelerometer>("PGAccelerometer", std::move(t));
}

PGAccelerometer::PGAccelerometer() : accelerometer_(std::make_unique<platform::Accelerometer>()) {}

PGAccelerometer::~PGAccelerometer() {
    readings_.drop();
    stopUpdates();
}

void PGAccelerometer::start(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const std::string callbackId = PGPluginParamHelper::getString(m.arguments, 0).value_or("");
    // Opened before the running check, so that a repeated start still switches the callback id.
    readings_.open(frameID(), callbackId);
    accelerometer_->setUpdateInterval(kUpdateInterval);
    if (isRunning_) return;
    // A weak reference, so the subscription does not keep the plugin alive; a reading that comes
    // after its destruction is ignored.
    accelerometer_->startUpdates([weak = weakSelf<PGAccelerometer>()](const platform::AccelerometerData& data) {
        if (auto self = weak.lock()) self->didAccelerate(data);
    });
    isRunning_ = true;
}

void PGAccelerometer::stop(const PGMethod&) {
    QV_ASSERT_MAIN_THREAD();
    stopUpdates();
}

void PGAccelerometer::onReset() { stopUpdates(); }

void PGAccelerometer::stopUpdates() {
    if (accelerometer_) accelerometer_->stopUpdates();
    isRunning_ = false;
    readings_.drop();
}

void PGAccelerometer::didAccelerate(const platform::AccelerometerData& data) {
    QV_ASSERT_MAIN_THREAD();
    if (!isRunning_) return;
    x_ = data.x;
    y_ = data.y;
    z_ = data.z;
    // The device's wall clock: a script that sets it reads the same times on every run.
    timestamp_ = platform::SystemClock::secondsSince1970() * 1000.0;
    // A reading of -1 g on z is sent as -1 * -9.81 = 9.81.
    readings_.send(nlohmann::json{{"x", x_ * -kStandardGravity},
                                  {"y", y_ * -kStandardGravity},
                                  {"z", z_ * -kStandardGravity},
                                  {"timestamp", timestamp_}});
}
