#pragma once
// The tracker's second face for callers that hold their order as a
// dictionary; everything goes to MQPTrackManager.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace alipay {

class APTrackManager {
public:
    static APTrackManager& shared();

    std::optional<std::string> aplinktoken() const;
    // The order dictionary (null: an empty one) becomes compact JSON text;
    // when a new record was opened, one more normal event follows with no
    // view, type "biz" and the record's link token as name.
    void transactionWillStart(const nlohmann::json& order, const std::string& api, bool newLog);
    void transactionDidFinish();
    void transactionStoreToLocal();
    void onTrackAction(const std::string& action, const std::optional<std::string>& name);
    void onTrackBizError(const std::string& code, const std::optional<std::string>& detail);
    void onTrackCraError(const std::string& name, const std::string& detail);
    void onTrackNetError(const std::string& code, const std::optional<std::string>& detail);
    void onTrackWarn(const std::string& code, const std::optional<std::string>& detail);

private:
    APTrackManager() = default;
};

}  // namespace alipay
