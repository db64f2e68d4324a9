/*
 * Reports the device's proximity state to a page, either once or as a running watch. start opens a
 * callback stream, then startWatch turns monitoring on and subscribes to the change notification;
 * each notification sends the current value into the stream until stopWatch undoes all of it.
 * Monitoring is one switch for the whole device, so a count shared by the instances decides when
 * it may go off.
 */
#include "plugins/page/PGProximity.hpp"

#include "host/PGPluginParamHelper.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"

namespace {
// Watches running in every plugin instance: monitoring is the device's, so it
// stays on while any watch needs it.
int g_runningWatches = 0;

std::string callbackIdArg(const PGMethod& m) { return PGPluginParamHelper::getString(m.arguments, 0).value_or(""); }
}  // namespace

void PGProximity::registerClass() {
    PGMethodTable<PGProximity> t;
    t.def("getCurrentProximity", &PGProximity::getCurrentProximity)
        .def("start", &PGProximity::start, PGAnswer::Stream)  // every change until stop
        .def("stop", &PGProximity::stop, PGAnswer::Nothing);  // no callback: it releases start's
    host::registerPlugin<PGProximity>("PGProximity", std::move(t));
}

PGProximity::~PGProximity() {
    // Dropped here as well, because stopWatch returns early when no watch is running.
    watch_.drop();
    stopWatch();
}

// A near object gives 1 - 1 = 0, and nothing near gives 0 - 1 = -1.
int PGProximity::currentValue() { return (platform::Device::currentDevice().proximityState() ? 1 : 0) - 1; }

void PGProximity::getCurrentProximity(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const std::string cb = callbackIdArg(m);
    auto& device = platform::Device::currentDevice();
    device.setProximityMonitoringEnabled(true);
    // Switching on and reading back is the test for a sensor: on a device without one the flag
    // stays false.
    if (!device.isProximityMonitoringEnabled()) {
        const int code = static_cast<int>(ProximityCode::NoSensor);
        toErrorCallback(cb, code, errorMsgWithCode(code));
        return;
    }
    toCallback(cb, SLVPluginResult::resultWithStatus(PGCommandStatusOK, currentValue()));
    // A running watch keeps monitoring on.
    if (g_runningWatches == 0) device.setProximityMonitoringEnabled(false);
}

void PGProximity::start(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    // The stream opens first, because startWatch reports a missing sensor through it.
    watch_.open(frameID(), callbackIdArg(m));
    startWatch();
}

void PGProximity::stop(const PGMethod&) {
    QV_ASSERT_MAIN_THREAD();
    stopWatch();
}

void PGProximity::onOwnFrameWillClose() {
    stopWatch();
}

void PGProximity::startWatch() {
    if (started_) return;
    auto& device = platform::Device::currentDevice();
    device.setProximityMonitoringEnabled(true);
    if (!device.isProximityMonitoringEnabled()) {
        if (g_runningWatches == 0) device.setProximityMonitoringEnabled(false);
        const int code = static_cast<int>(ProximityCode::NoSensor);
        watch_.closeWithError(code, errorMsgWithCode(code));
        return;
    }
    // The observer holds a weak reference, so the subscription does not keep the plugin alive.
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::UIDeviceProximityStateDidChangeNotification, nullptr,
        [weak = weakSelf<PGProximity>()](const platform::Notification&) {
            if (auto self = weak.lock()) self->proximityChanged();
        });
    started_ = true;
    ++g_runningWatches;
}

void PGProximity::stopWatch() {
    if (!started_) return;
    // Cleared first, so a second call, for example from the destructor after stop, cannot lower
    // the shared count twice.
    started_ = false;
    watch_.drop();
    platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    observer_ = 0;
    // With two watches the count goes from 2 to 1 and monitoring stays on; the last one to stop
    // turns it off.
    if (--g_runningWatches <= 0) {
        g_runningWatches = 0;
        platform::Device::currentDevice().setProximityMonitoringEnabled(false);
    }
}

void PGProximity::proximityChanged() {
    if (!started_) return;
    watch_.send(currentValue());
}
