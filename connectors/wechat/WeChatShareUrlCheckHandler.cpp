/*
 * A share task is either released at once or held while the rules cached for its app id are
 * refreshed, and the cached state picks between the two. A held task can be settled by a wait
 * timer or by the end of the fetch; both call the same decision function, and the task's handled
 * flag makes the later call do nothing. A usable reply replaces the task's record before that
 * decision and goes into the user defaults, where the next check for the same app id begins.
 */
#include "connectors/wechat/WeChatShareUrlCheckHandler.hpp"

#include <chrono>
#include <cmath>

#include "connectors/wechat/WXURLText.hpp"
#include "connectors/wechat/WeChatApiUtil.hpp"
#include "connectors/wechat/WeChatEndpoints.hpp"
#include "platform/HttpClient.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UserDefaults.hpp"

namespace wechat {

namespace {

using json = nlohmann::json;
using TaskPtr = std::shared_ptr<WeChatShareUrlCheckTask>;

// A reply this large or larger is unusable: the transfer stops before it.
constexpr std::size_t kMaxConfigReplyBytes = 2049;
// The check's request lasts this long at most, well inside the time a
// headless run waits for transfers after its script. The share never waits
// for it longer than the configured time; a later answer still updates the
// stored rules.
constexpr double kCheckTimeoutSeconds = 8;

std::function<double()>& clockOverride() {
    static std::function<double()> clock;
    return clock;
}

}  // namespace

void WeChatShareUrlCheckHandler::setClock(std::function<double()> now) { clockOverride() = std::move(now); }

double WeChatShareUrlCheckHandler::currentTime() {
    if (clockOverride()) return clockOverride()();
    using namespace std::chrono;
    return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

void WeChatShareUrlCheckHandler::startCheckWithShareUrlCheckTask(const TaskPtr& task) {
    QV_ASSERT_MAIN_THREAD();
    if (!task) return;
    if (!task->isTaskParamsValid()) {
        wxLogError("share not valid, appID=" + task->appID() + ", url=" + task->shareUrl());
        // Returning without this call would leave the task unsettled, with neither of its blocks
        // run.
        task->blockShareTask();
        return;
    }
    json saved = getSavedDictWithAppid(task->appID());
    if (saved.is_object()) task->record = WechatShareUrlCheckConfigRecord::initWithParamDictionary(saved);
    // No saved record, a record without a config and any other state all count as unrestricted, so
    // isAsync becomes true and the share does not wait.
    const bool restricted =
        task->record && task->record->config && task->record->config->state == WechatShareUrlCheckStateRules;
    requestURLRuleWithTask(task, !restricted);
}

void WeChatShareUrlCheckHandler::requestURLRuleWithTask(const TaskPtr& task, bool isAsync) {
    QV_ASSERT_MAIN_THREAD();
    if (!task) return;
    const double clock = currentTime();
    // Converting an infinite, NaN or large negative double to an unsigned integer is undefined, so
    // such a clock becomes 0. Any stored time above 0 then looks like a clock that went back,
    // which makes the fetch due.
    const std::uint64_t now = clock > 0 && std::isfinite(clock) ? static_cast<std::uint64_t>(clock) : 0;
    const auto& record = task->record;
    // This copy keeps the config alive for the whole function even if a resume block replaces
    // task->record; `record` is a reference and would follow the change.
    const std::shared_ptr<WechatShareUrlCheckConfig> config = record ? record->config : nullptr;
    // Without a record both values are 0, so a clock of 1 second or more makes the fetch due. With
    // last 1000 and interval 600 it is not due at 1600 but is at 1601, since the comparison is
    // strict.
    const std::uint64_t last = record ? record->lastReqTimeStamp : 0;
    const std::uint64_t interval = config ? config->nextRequestInterval() : 0;
    // Due when the clock went back, or when the interval has passed.
    const bool due = last > now || last + interval < now;

    if (isAsync || !config) {
        task->continueShareTask();
        if (!due) return;
    } else {
        if (!due) {
            checkShouldTaskContinueAndMakeDecision(task);
            return;
        }
        // Nothing cancels this timer. Its capture keeps the task alive until it fires, and if the
        // fetch ended first, the handled check in the decision ends the call.
        platform::MainLoop::shared().after(static_cast<std::int64_t>(config->userWaitTime()),
                                           [task] { checkShouldTaskContinueAndMakeDecision(task); });
    }

    const std::string buffer = config ? config->buffer() : std::string();
    const std::string bufferPart = buffer.empty() ? "" : "&buffer=" + wxApi_stringByEscapingForURLArgument(buffer);
    const std::string url = WeChatEndpointSettings::current().publicPlatform +
                            "/publicpoc/opensdkconf?action=GetShareConf&appid=" +
                            wxApi_stringByEscapingForURLArgument(task->appID()) +
                            "&sdkVersion=" + WeChatApiUtil::getSDKVersion() + bufferPart + "&device_type=1";
    // For a task already released this decision does nothing; a held one is decided from its
    // cached rules now instead of when the timer fires.
    if (!wxParseURL(url)) {
        checkShouldTaskContinueAndMakeDecision(task);
        return;
    }
    platform::HttpRequest request;
    request.url = url;
    request.timeoutSeconds = kCheckTimeoutSeconds;
    request.maxResponseBytes = kMaxConfigReplyBytes - 1;
    platform::HttpCallbacks callbacks;
    callbacks.onComplete = [task](const platform::HttpResponse& response) {
        const bool usable = response.error.empty() && response.statusCode == 200 &&
                            response.body.size() < kMaxConfigReplyBytes;
        if (usable) {
            json reply = json::parse(response.body.begin(), response.body.end(), nullptr, false);
            auto fresh = WechatShareUrlCheckConfigRecord::initWithParamDictionary(genRecordDictWithRespConfigDict(reply));
            // The assignment comes before the decision below, so a task still held is judged by
            // the new rules. Saving does not depend on the task being undecided: a reply that
            // arrives after the timer still refreshes the cache.
            if (task->isRecordValid(fresh)) {
                task->record = fresh;
                saveRecordDic(fresh->genDictionaryToSave(), task->appID());
            }
        }
        // Failed and unusable replies end here too, with the record as loaded from the cache.
        checkShouldTaskContinueAndMakeDecision(task);
    };
    platform::HttpClient::shared().start(std::move(request), std::move(callbacks));
}

void WeChatShareUrlCheckHandler::checkShouldTaskContinueAndMakeDecision(const TaskPtr& task) {
    QV_ASSERT_MAIN_THREAD();
    if (!task || task->hasBeenHandled()) return;
    if (checkShouldTaskContinueWithRule(*task)) task->continueShareTask();
    else task->blockShareTask();
}

// Whatever gives no rule to apply lets the share go on: an unparsable URL, no config, another
// state, no host or an empty list. Otherwise the rules act as a list of permitted hosts, and the
// first one whose host equals the URL's decides by its required query keys.
bool WeChatShareUrlCheckHandler::checkShouldTaskContinueWithRule(const WeChatShareUrlCheckTask& task) {
    auto url = wxParseURL(task.shareUrl());
    if (!url || !task.record || !task.record->config) return true;
    const auto& config = *task.record->config;
    if (config.state != WechatShareUrlCheckStateRules || url->host.empty() || config.urlRuleList.empty()) return true;

    std::shared_ptr<WechatShareUrlCheckRule> matching;
    bool someHostRule = false;
    for (const auto& rule : config.urlRuleList) {
        if (!rule || isEmpty(rule->host)) continue;
        if (*rule->host == url->host) {
            matching = rule;
            break;
        }
        someHostRule = true;
    }
    // With a single rule for a.example, a share from b.example is refused, because a host rule
    // exists and none matches. If every rule lacks a host, the share goes on.
    if (!matching) return !someHostRule;

    const auto items = url->query ? wxQueryItems(*url->query) : std::vector<std::pair<std::string, std::string>>{};
    // Every non-empty key needs at least one item with a value. For the key "id", "?id=7" passes,
    // while "?id=" and a URL without a query are refused.
    for (const auto& key : matching->mustQueryKeys) {
        if (key.empty()) continue;
        bool present = false;
        for (const auto& [name, value] : items)
            if (name == key && !value.empty()) {
                present = true;
                break;
            }
        if (!present) return false;
    }
    return true;
}

json WeChatShareUrlCheckHandler::genRecordDictWithRespConfigDict(const json& resp) {
    json d = json::object();
    d["lastReqTimeStamp"] = currentTime();
    if (resp.is_object()) d["config"] = resp;
    return d;
}

void WeChatShareUrlCheckHandler::saveRecordDic(const json& dict, const std::string& appid) {
    if (!dict.is_object()) return;
    platform::UserDefaults::standardUserDefaults().setObject(dict, genUserDefaultsKeyWithAppid(appid));
}

json WeChatShareUrlCheckHandler::getSavedDictWithAppid(const std::string& appid) {
    json saved = platform::UserDefaults::standardUserDefaults().objectForKey(genUserDefaultsKeyWithAppid(appid));
    return saved.is_object() ? saved : json(nullptr);
}

// The app id "wx1" gives "__wx_sdk_config_wx1__"; saving and loading must share this key or the
// cache is never found.
std::string WeChatShareUrlCheckHandler::genUserDefaultsKeyWithAppid(const std::string& appid) {
    return "__wx_sdk_config_" + appid + "__";
}

}  // namespace wechat
