#pragma once
// The share-URL check: before a web page is shared to WeChat, asks WeChat's
// configuration endpoint (cached per app id in the user defaults) whether
// shares of this application are restricted and decides the task. Without a
// cached restriction the share goes on at once and the configuration is
// fetched for next time; with one, the share waits at most the configured
// time for a fresh answer and otherwise decides from the cache. Main thread
// only; the fetch runs on the HTTP client and answers on the main queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "connectors/wechat/WeChatShareUrlCheckTask.hpp"

namespace wechat {

class WeChatShareUrlCheckHandler {
public:
    // Entry point: decides `task`, now or when the fetch or its time-out ends.
    static void startCheckWithShareUrlCheckTask(const std::shared_ptr<WeChatShareUrlCheckTask>& task);

    static void requestURLRuleWithTask(const std::shared_ptr<WeChatShareUrlCheckTask>& task, bool isAsync);
    static void checkShouldTaskContinueAndMakeDecision(const std::shared_ptr<WeChatShareUrlCheckTask>& task);
    // YES when the share may go on.
    static bool checkShouldTaskContinueWithRule(const WeChatShareUrlCheckTask& task);

    // {"lastReqTimeStamp": now in seconds (with fraction), "config": the reply when it is an object}.
    static nlohmann::json genRecordDictWithRespConfigDict(const nlohmann::json& resp);
    static void saveRecordDic(const nlohmann::json& dict, const std::string& appid);
    // The cache entry when it is a dictionary, else null.
    static nlohmann::json getSavedDictWithAppid(const std::string& appid);
    static std::string genUserDefaultsKeyWithAppid(const std::string& appid);

    // The wall clock in seconds since 1970 (tests set one that follows the
    // main loop's virtual clock); an empty function puts the system clock back.
    static void setClock(std::function<double()> now);
    static double currentTime();
};

}  // namespace wechat
