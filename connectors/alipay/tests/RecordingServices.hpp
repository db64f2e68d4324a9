#pragma once
// A recording stand-in for what the connector's upper layers give its lower
// layers: fixed device texts and gates, a gateway client that records log
// uploads and answers them now or when the test says, and a target window.
// Install with `RecordingServices::install()`; `ConnectorServices::set(nullptr)`
// in TearDown.
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/alipay/ConnectorServices.hpp"

namespace alipaytest {

class RecordingServices : public alipay::ConnectorServices {
public:
    struct Upload {
        std::string kind;  // "processLog" or "processMdapLog"
        Bytes protoData;   // processLog only
        Bytes logData;
        LogReply reply;
    };

    static std::shared_ptr<RecordingServices> install() {
        auto s = std::make_shared<RecordingServices>();
        alipay::ConnectorServices::set(s);
        return s;
    }

    // Settings (set before use).
    std::string tidValue = "TID0001";
    std::string utdidValue = "UTDIDUTDIDUTDIDUTDIDUTDI";
    std::string platformValue = "iPhone15,2";
    std::set<std::string> gatesOn;
    bool processor = true;
    // When set, every upload is answered at once with this reply; otherwise
    // replies wait for `answer`.
    std::optional<nlohmann::json> immediateReply;
    std::shared_ptr<platform::UIWindow> window;

    std::string tid() override { return tidValue; }
    std::string utdid() override { return utdidValue; }
    std::string getPlatform() override { return platformValue; }
    bool isEnableForKey(const std::string& key) override { return gatesOn.count(key) > 0; }
    bool hasProcessor() override { return processor; }
    bool processLog(const Bytes& protoData, const Bytes& paramData, LogReply reply) override {
        return record(Upload{"processLog", protoData, paramData, std::move(reply)});
    }
    bool processMdapLog(const Bytes& logData, LogReply reply) override {
        return record(Upload{"processMdapLog", {}, logData, std::move(reply)});
    }
    std::shared_ptr<platform::UIWindow> targetWindow() override { return window; }

    std::vector<Upload> uploads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return uploads_;
    }
    // Answers the held upload number `index` (in order of arrival).
    void answer(std::size_t index, const nlohmann::json& reply) {
        LogReply callback;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            callback = std::move(uploads_.at(index).reply);
            uploads_.at(index).reply = nullptr;
        }
        if (callback) callback(reply);
    }

    static std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

private:
    bool record(Upload upload) {
        if (!processor) return false;
        std::optional<nlohmann::json> now;
        LogReply callback;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            now = immediateReply;
            if (now) callback = upload.reply;
            uploads_.push_back(std::move(upload));
        }
        if (now && callback) callback(*now);
        return true;
    }

    std::mutex mutex_;
    std::vector<Upload> uploads_;
};

}  // namespace alipaytest
