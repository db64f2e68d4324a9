#include "plugins/page/PGProximity.hpp"

#include "host/PGPluginParamHelper.hpp"
#include "platform/Device.hpp"
#include "platform/NotificationCenter.hpp"

namespace {
// Watches running in every plugin instance: monitoring is the device's, so it
// stays on while any watch needs it.
int g_runningWatches = 0;
}  // namespace

void PGProximity::registerClass() {
    PGMethodTable<PGProximity> t;
    t.def("getCurrentProximity", &PGProximity::getCurrentProximity)
        .def("start", &PGProximity::start)
        .def("stop", &PGProximity::stop);
    host::registerPlugin<PGProximity>("PGProximity", std::move(t));
}

PGProximity::~PGProximity() {
    callBackID_.clear();
    stopWatch();
}

int PGProximity::currentValue() { return (platform::Device::currentDevice().proximityState() ? 1 : 0) - 1; }

void PGProximity::getCurrentProximity(const PGMethod& m) {
    auto cb = PGPluginParamHelper::getString(m.arguments, 0).value_or(std::string());
    auto& device = platform::Device::currentDevice();
    device.setProximityMonitoringEnabled(true);
    if (!device.isProximityMonitoringEnabled()) {
        toErrorCallback(cb, -3, errorMsgWithCode(-3));
        return;
    }
    toCallback(cb, SLVPluginResult::resultWithStatus(PGCommandStatusOK, currentValue()));
    // A running watch keeps monitoring on.
    if (g_runningWatches == 0) device.setProximityMonitoringEnabled(false);
}

void PGProximity::start(const PGMethod& m) {
    callBackID_ = PGPluginParamHelper::getString(m.arguments, 0).value_or(std::string());
    startWatch();
}

void PGProximity::stop(const PGMethod&) { stopWatch(); }

void PGProximity::onAppFrameWillClose(const std::shared_ptr<SLVCoreAppFrame>&) { stopWatch(); }

void PGProximity::startWatch() {
    if (started_) return;
    auto& device = platform::Device::currentDevice();
    device.setProximityMonitoringEnabled(true);
    if (!device.isProximityMonitoringEnabled()) {
        if (g_runningWatches == 0) device.setProximityMonitoringEnabled(false);
        toErrorCallback(callBackID_, -3, errorMsgWithCode(-3));
        callBackID_.clear();
        return;
    }
    std::weak_ptr<PGProximity> weak = std::static_pointer_cast<PGProximity>(shared_from_this());
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::UIDeviceProximityStateDidChangeNotification, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->proximityChanged();
        });
    started_ = true;
    ++g_runningWatches;
}

void PGProximity::stopWatch() {
    if (!started_) return;
    started_ = false;
    callBackID_.clear();
    platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    observer_ = 0;
    if (--g_runningWatches <= 0) {
        g_runningWatches = 0;
        platform::Device::currentDevice().setProximityMonitoringEnabled(false);
    }
}

void PGProximity::proximityChanged() {
    if (!started_) return;
    toSucessCallback(callBackID_, currentValue(), true);
}
