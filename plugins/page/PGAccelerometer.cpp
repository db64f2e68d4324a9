#include "plugins/page/PGAccelerometer.hpp"

#include <chrono>

#include "host/PGPluginParamHelper.hpp"
#include "platform/Device.hpp"

void PGAccelerometer::registerClass() {
    PGMethodTable<PGAccelerometer> t;
    t.def("start", &PGAccelerometer::start).def("stop", &PGAccelerometer::stop);
    host::registerPlugin<PGAccelerometer>("PGAccelerometer", std::move(t));
}

PGAccelerometer::PGAccelerometer() : accelerometer_(std::make_unique<platform::Accelerometer>()) {}

PGAccelerometer::~PGAccelerometer() {
    callbackId_.clear();
    stopUpdates();
}

void PGAccelerometer::start(const PGMethod& m) {
    callbackId_ = PGPluginParamHelper::getString(m.arguments, 0).value_or(std::string());
    accelerometer_->setUpdateInterval(0.04);
    if (isRunning_) return;
    std::weak_ptr<PGAccelerometer> weak = std::static_pointer_cast<PGAccelerometer>(shared_from_this());
    accelerometer_->startUpdates([weak](const platform::AccelerometerData& data) {
        if (auto self = weak.lock()) self->didAccelerate(data);
    });
    isRunning_ = true;
}

void PGAccelerometer::stop(const PGMethod&) { stopUpdates(); }

void PGAccelerometer::onReset() { stopUpdates(); }

void PGAccelerometer::stopUpdates() {
    if (accelerometer_) accelerometer_->stopUpdates();
    isRunning_ = false;
}

void PGAccelerometer::didAccelerate(const platform::AccelerometerData& data) {
    if (!isRunning_) return;
    x_ = data.x;
    y_ = data.y;
    z_ = data.z;
    timestamp_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() * 1000.0;
    nlohmann::json reading = {{"x", x_ * -9.81}, {"y", y_ * -9.81}, {"z", z_ * -9.81}, {"timestamp", timestamp_}};
    toSucessCallback(callbackId_, reading, true);
}
