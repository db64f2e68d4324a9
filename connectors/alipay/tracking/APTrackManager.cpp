/*
 * Passes tracking calls on to the process-wide MQPTrackManager and holds no state of its own. Only
 * the start of a transaction does more: it turns the order dictionary into text first, then
 * compares the open record before and after the call to see whether a new one was made.
 */
#include "connectors/alipay/tracking/APTrackManager.hpp"

#include "connectors/alipay/tracking/MQPTrackManager.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"

namespace alipay {

APTrackManager& APTrackManager::shared() {
    static auto* manager = new APTrackManager();
    return *manager;
}

std::optional<std::string> APTrackManager::aplinktoken() const { return MQPTrackManager::shared().aplinktoken(); }

void APTrackManager::transactionWillStart(const nlohmann::json& order, const std::string& api, bool newLog) {
    auto& tracker = MQPTrackManager::shared();
    // Holding the earlier record keeps it alive, so a new one cannot get its address and the
    // comparison below is reliable. With newLog false and a record already open, both pointers
    // match and no event is added.
    const auto before = tracker.currentLog();
    const auto text = MMPTools::strFromDict(order.is_object() ? order : nlohmann::json::object());
    // An order that yields no text still starts the transaction, with an empty string.
    tracker.transactionWillStart(text.value_or(""), api, newLog);
    const auto record = tracker.currentLog();
    // Only a record this call opened gets the extra event.
    if (record && record != before)
        tracker.appendNormalTrack(MQPNormalTrack::initTrackWithCurrView("", "biz", record->aplinktoken));
}

void APTrackManager::transactionDidFinish() { MQPTrackManager::shared().transactionDidFinish(); }
void APTrackManager::transactionStoreToLocal() { MQPTrackManager::shared().transactionStoreToLocal(); }

void APTrackManager::onTrackAction(const std::string& action, const std::optional<std::string>& name) {
    MQPTrackManager::shared().onTrackAction(action, name);
}
void APTrackManager::onTrackBizError(const std::string& code, const std::optional<std::string>& detail) {
    MQPTrackManager::shared().onTrackBizError(code, detail);
}
void APTrackManager::onTrackCraError(const std::string& name, const std::string& detail) {
    MQPTrackManager::shared().onTrackCraError(name, detail);
}
void APTrackManager::onTrackNetError(const std::string& code, const std::optional<std::string>& detail) {
    MQPTrackManager::shared().onTrackNetError(code, detail);
}
void APTrackManager::onTrackWarn(const std::string& code, const std::optional<std::string>& detail) {
    MQPTrackManager::shared().onTrackWarn(code, detail);
}

}  // namespace alipay
