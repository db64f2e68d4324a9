/*
 * Starts service calls in another app or its H5 page and matches the replies to their callers.
 * callService builds a task, tries to open it, and stores it under its session once opening
 * succeeds. The reply comes in through handleResponseURL, directly or unwrapped from a universal
 * link, and is routed by that session. The task map and the time of the last accepted call are
 * shared state under mutex_, which is released before callbacks run, because a task's block locks
 * it again. Tracking brackets a call: it starts on entry and finishes with the final answer.
 */
#include "connectors/alipay/services/AFServiceCenter.hpp"

#include "connectors/alipay/OrderText.hpp"
#include "connectors/alipay/services/AFServiceHelper.hpp"
#include "connectors/alipay/tracking/APTrackManager.hpp"
#include "connectors/alipay/tracking/MQPTrackUtil.hpp"
#include "platform/Applications.hpp"
#include "platform/AsciiText.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UserDefaults.hpp"

namespace alipay {

using nlohmann::json;

namespace {

struct ServiceInfo {
    std::optional<std::string> appId;  // none for an unknown type
    std::string apiName;
};

ServiceInfo serviceInfo(std::uint64_t type) {
    switch (type) {
    case AFServiceEInvoice: return {"20000920", "ServiceEInvoice"};
    case AFServiceAccountAuth: return {"20000067", "ServiceAuth"};
    case AFServiceDeduct: return {"60000157", "ServiceDeduct"};
    default: return {std::nullopt, ""};
    }
}

// Must equal the id serviceInfo gives for AFServiceDeduct, since callService compares the two to
// add the extra parameters.
constexpr const char* kDeductAppId = "60000157";

using alipay::ordertext::textMember;

// A bool value as the platform reads one: booleans, and numbers other than 0.
bool boolEntry(const json& dict, const char* key) {
    // Text never counts as true, so "YES" or "true" reads as false, just like null or a missing
    // key.
    auto it = dict.find(key);
    if (it == dict.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return false;
}

}  // namespace

AFServiceCenter& AFServiceCenter::shared() {
    // The object is never deleted, so the this pointer held by task blocks stays valid, even while
    // the process shuts down.
    static AFServiceCenter* center = new AFServiceCenter();
    return *center;
}

std::string AFServiceCenter::bizNameByService(std::uint64_t type) {
    switch (type) {
    case AFServiceEInvoice: return "oa-Invoice";
    case AFServiceAccountAuth: return "oa-AccountAuth";
    case AFServiceDeduct: return "oa-Deduct";
    default: return "unknow";
    }
}

// Tests and records in one locked step, so of two simultaneous calls only one can pass. A negative
// elapsed time, from a clock that moved back, counts as a new call.
bool AFServiceCenter::checkIfRepeat() {
    const std::int64_t now = platform::MainLoop::shared().now();
    std::lock_guard lock(mutex_);
    if (lastCallDate_) {
        const std::int64_t elapsed = now - *lastCallDate_;
        // A refused call does not move lastCallDate_, so the window runs from the last accepted
        // call: steady tapping cannot extend it. A call exactly kRepeatWindowMs later is accepted.
        if (elapsed >= 0 && elapsed < kRepeatWindowMs) return true;
    }
    lastCallDate_ = now;
    return false;
}

// Only looks: the task stays stored. Use takeTask when the answer is final.
std::shared_ptr<AFServiceTask> AFServiceCenter::findTaskWithSession(const std::optional<std::string>& session) const {
    if (!session) return nullptr;
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(*session);
    return it == tasks_.end() ? nullptr : it->second;
}

void AFServiceCenter::storeTask(const std::shared_ptr<AFServiceTask>& task) {
    std::lock_guard lock(mutex_);
    tasks_[task->session()] = task;
}

// Lookup and removal happen under one lock, so two callers with the same session cannot both get
// the task.
std::shared_ptr<AFServiceTask> AFServiceCenter::takeTask(const std::string& session) {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(session);
    if (it == tasks_.end()) return nullptr;
    auto task = std::move(it->second);
    tasks_.erase(it);
    return task;
}

std::size_t AFServiceCenter::pendingTaskCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

void AFServiceCenter::resetForTesting() {
    // Declared before the lock and therefore destroyed after it: the dropped tasks are released
    // with mutex_ free.
    std::map<std::string, std::shared_ptr<AFServiceTask>> dropped;
    std::lock_guard lock(mutex_);
    lastCallDate_.reset();
    dropped.swap(tasks_);
}

// The completion gets one of three early errors (unknown type, repeat, failed opening) or the
// reply that arrives later. Params that are not an object are treated as empty.
void AFServiceCenter::callService(std::uint64_t type, const json& params, Completion completion) {
    const ServiceInfo info = serviceInfo(type);
    const json given = params.is_object() ? params : json::object();
    auto& tracker = APTrackManager::shared();
    tracker.transactionWillStart(given, info.apiName, true);

    const std::string apiName = info.apiName;
    // Wraps the caller's completion so that success and failure alike end the transaction begun
    // above. It holds copies, since it may run long after this function returns. A successful
    // AFServiceAccountAuth call tracks "ServiceAuth-succ".
    auto finish = [completion, apiName](const AFServiceResponse& response) {
        if (completion) completion(response);
        auto& tracker = APTrackManager::shared();
        if (response.responseCode() != AFResCode::success)
            tracker.onTrackBizError(apiName + "-Err-" + std::to_string(response.responseCodeValue()), "");
        else
            tracker.onTrackAction(apiName + "-succ", "");
        tracker.transactionDidFinish();
    };

    // Comes before the repeat check, so an unknown type does not start the repeat window and block
    // a valid call after it.
    if (!info.appId) {
        finish(AFServiceResponse::serviceErrResponse());
        return;
    }
    if (checkIfRepeat()) {
        finish(AFServiceResponse::repeatCallResponse());
        return;
    }

    auto bizIt = given.find(kAFServiceBizParams);
    json biz = bizIt != given.end() && bizIt->is_object() ? *bizIt : json::object();
    if (*info.appId == kDeductAppId) {
        // Set on the local copy, replacing values the caller gave under these names.
        biz["appClearTop"] = "false";
        biz["startMultApp"] = "YES";
    }
    // The block is passed as null because it needs the session, which is known only once the task
    // exists.
    auto task = AFServiceTask::buildTaskWithAppId(*info.appId, biz, textMember(given, kAFServiceCBScheme),
                                                  textMember(given, kAFServiceCBUlink), nullptr);
    // Every final answer also ends the task's entry, so a later reply for
    // the same session finds nothing to answer twice.
    const std::string session = task->session();
    // Captures the session text and not the task; holding the task here would make it own itself
    // through its block and never be freed.
    task->setBlock([this, session, finish](const AFServiceResponse& response) {
        takeTask(session);
        finish(response);
    });
    task->extraInfo = json{{"ts_api_invoke", MQPTrackUtil::timestamp()}, {"call_type", bizNameByService(type)}};
    task->forceH5 = boolEntry(given, kAFServiceForceH5);
    task->useLanding = !boolEntry(given, kAFServiceUseLanding);

    if (task->forceH5) {
        // Stored only after the page has opened, so a failed call leaves no entry behind. This
        // path never tries the app.
        if (task->useLanding && task->performInH5()) storeTask(task);
        else task->callbackWithResult(AFServiceResponse::openURLErrResponse());
        return;
    }
    // The lambda's own reference keeps the task alive until the result of opening is known; until
    // then the map does not hold it.
    task->performWithBlock([this, task](bool opened) {
        // H5 is the fallback when the app did not open and the task allows landing.
        if (!opened && task->useLanding) opened = task->performInH5();
        if (opened) storeTask(task);
        else task->callbackWithResult(AFServiceResponse::openURLErrResponse());
    });
}

void AFServiceCenter::handleResponseURL(const std::string& url, Completion completion) {
    auto& tracker = APTrackManager::shared();
    tracker.onTrackAction("handleURL", AFServiceHelper::redactedURLText(url));
    auto parts = platform::parseURLParts(url);
    // Addresses for other hosts are dropped without calling the completion.
    if (!parts || parts->host != "apmqpdispatch") return;

    AFServiceResponse response = AFServiceResponse::initWithURL(url);
    if (!response.session()) {
        if (completion) completion(AFServiceResponse::URLErrResponse());
        return;
    }
    const std::string session = *response.session();
    auto task = findTaskWithSession(session);

    json result = response.result();
    auto token = result.find("appToken");
    if (token != result.end() && token->is_string()) {
        // Only a reply to one of our calls may set the token the next calls carry.
        if (task) {
            platform::UserDefaults::standardUserDefaults().setObject(json{{"mqp_app_token_key", *token}},
                                                                     "ap_app_token_info");
            tracker.onTrackAction("setAppToken", "");
        }
        // The token is removed even when no task matches, so neither the task's callback nor the
        // completion receives it.
        result.erase("appToken");
        response.setResult(result);
    }

    auto type = result.find("type");
    // A reply of type "appToken" is an intermediate step: the first one replays the call and keeps
    // the task stored for the real answer. With no matching task it is ignored.
    if (type != result.end() && type->is_string() && type->get<std::string>() == "appToken") {
        if (!task) return;
        bool second = false;
        {
            std::lock_guard lock(mutex_);
            // exchange returns the old value, so the first reply gets false and replays, and a
            // second gets true and ends in an error. That limits a session to one replay.
            second = task->hasReplay.exchange(true);
            if (second) {
                auto it = tasks_.find(session);
                // The identity check spares a different task that may since have been stored under
                // the same session.
                if (it != tasks_.end() && it->second == task) tasks_.erase(it);
            }
        }
        if (second) task->callbackWithResult(AFServiceResponse::URLErrResponse());
        else task->replay();
        return;
    }

    // Taken afresh instead of using the task found above, since another thread may have answered
    // meanwhile. The completion runs only when no task is waiting.
    if (auto taken = takeTask(session)) taken->callbackWithResult(response);
    else if (completion) completion(response);
}

// True means the wrapped address was handed to handleResponseURL, not that it was accepted there.
// On false the completion has not been called.
bool AFServiceCenter::handleOpenUniversalLink(const json& activity, Completion completion) {
    if (!activity.is_object()) return false;
    auto type = textMember(activity, "activityType");
    auto page = textMember(activity, "webpageURL");
    if (!type || *type != platform::NSUserActivityTypeBrowsingWeb || !page) return false;
    auto parts = platform::parseURLParts(*page);
    if (!parts) return false;
    std::string path = parts->path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    // Compares the last path component: "/a/apmqpdispatch/" loses its trailing slash and matches.
    // With no slash left the whole path is compared.
    if (path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1) != "apmqpdispatch")
        return false;

    for (const auto& field : platform::queryFields(platform::rawQueryOf(*page))) {
        auto name = platform::percentDecode(field.name);
        if (name && *name == "scheme") {
            // A "scheme" field without a value is passed on as "", while one that cannot be
            // decoded ends the search with false. The first "scheme" field decides; later ones are
            // not looked at.
            auto value = field.value ? platform::percentDecode(*field.value) : std::optional<std::string>("");
            if (!value) return false;
            shared().handleResponseURL(*value, std::move(completion));
            return true;
        }
    }
    return false;
}

}  // namespace alipay
