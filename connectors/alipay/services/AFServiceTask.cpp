/*
 * Builds the nested URLs of one wallet call, opens them and delivers the answer.
 * `buildTaskWithAppId` fixes session, parameters and return addresses; the URL builders then work
 * from the inside out, from location object to query, service URL and dispatch URL. Opening goes
 * through `performWithBlock` or `performInH5`, and `replay` combines the two. `extraInfo`,
 * `forceH5` and `useLanding` must be set before the step that reads them. The task must be owned
 * by a shared pointer, since pending opens hold a reference to it.
 */
#include "connectors/alipay/services/AFServiceTask.hpp"

#include <cstdlib>

#include "connectors/alipay/services/AFServiceHelper.hpp"
#include "connectors/alipay/tracking/APTrackManager.hpp"
#include "connectors/alipay/tracking/MQPTrackUtil.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "platform/Applications.hpp"
#include "platform/Crypto.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/UserDefaults.hpp"

namespace alipay {

using nlohmann::json;

namespace {

// Compact JSON that never throws: text that is not UTF-8 is replaced.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Texts go in bare, without JSON quotes; other values go in as JSON, so true becomes "true".
std::string queryValueText(const json& value) { return value.is_string() ? value.get<std::string>() : compact(value); }

// Adds "&" only after an earlier item, so it can start a query or extend a finished one, as
// `performInH5` does.
void appendItem(std::string& query, const std::string& name, const std::string& value) {
    if (!query.empty()) query += '&';
    query += AFServiceHelper::queryComponentEncode(name);
    query += '=';
    query += AFServiceHelper::queryComponentEncode(value);
}

// The JSON text of the call's parameters a link token is made of.
std::string linkTokenOrder(const json& params) { return MMPTools::strFromDict(params).value_or(compact(params)); }

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

std::optional<std::string> landingBase() {
    return platform::serviceBaseURL(platform::ServiceEndpointSettings::current().walletLanding);
}

}  // namespace

std::shared_ptr<AFServiceTask> AFServiceTask::buildTaskWithAppId(const std::string& appId, const json& params,
                                                                 const std::optional<std::string>& scheme,
                                                                 const std::optional<std::string>& ulink,
                                                                 Completion completion) {
    std::shared_ptr<AFServiceTask> task(new AFServiceTask());
    task->session_ = platform::crypto::uuidString();
    task->appId_ = appId;
    task->params_ = params.is_object() ? params : json::object();
    std::optional<std::string> kept = scheme;
    if (kept && kept->size() >= 3 && kept->compare(kept->size() - 3, 3, "://") == 0) kept->resize(kept->size() - 3);
    task->scheme_ = nonEmpty(kept);
    task->ulink_ = nonEmpty(ulink);
    // No lock is needed yet, as no other thread can know the task.
    task->block_ = std::move(completion);
    return task;
}

void AFServiceTask::setBlock(Completion completion) {
    std::lock_guard lock(blockMutex_);
    block_ = std::move(completion);
}

json AFServiceTask::locationObject() const {
    // `extraInfo` is the starting point, so the entries set below replace any of the same name.
    json loc = extraInfo.is_object() ? extraInfo : json::object();
    loc["ts_callsp"] = MQPTrackUtil::timestamp();
    loc["ts_callsp_type"] = isUlink ? "ulink" : "scheme";
    if (ulink_) loc["ulink"] = *ulink_;
    auto token = APTrackManager::shared().aplinktoken();
    // The tracker's link token wins; without one, a token is made from the call's parameters.
    loc["token"] = token && !token->empty()
                       ? *token
                       : MQPTrackUtil::aplinktokenFromOrder(linkTokenOrder(params_));
    loc["sdk_type"] = "alipay";
    loc["sdk_ver"] = kSdkVersion;
    loc["app_name"] = MMPTools::appName();
    // Read on every build, so a token stored after the first attempt is included when `replay`
    // builds its URLs.
    const json info = platform::UserDefaults::standardUserDefaults().objectForKey("ap_app_token_info");
    if (info.is_object() && !info.empty()) {
        // Entries that are absent, or not texts, stay out.
        auto tokenEntry = info.find("mqp_app_token_key");
        if (tokenEntry != info.end() && tokenEntry->is_string()) loc["externAppToken"] = *tokenEntry;
        auto typeEntry = info.find("mqp_app_token_type_key");
        if (typeEntry != info.end() && typeEntry->is_string()) loc["externAppTokenType"] = *typeEntry;
    }
    return loc;
}

std::string AFServiceTask::buildQuery() const {
    std::string query;
    appendItem(query, "appId", appId_);
    // JSON objects iterate in key order, so {"b": true, "a": "x"} gives "a=x&b=true" between
    // "appId" and the fixed items.
    for (auto it = params_.begin(); it != params_.end(); ++it) appendItem(query, it.key(), queryValueText(*it));
    appendItem(query, "mqpPkgName", MMPTools::appName());
    appendItem(query, "mqpScene", "sdk");
    appendItem(query, "mqpLoc", compact(locationObject()));
    return query;
}

std::string AFServiceTask::urlByQueryParams() const { return std::string(kServiceURL) + "?" + buildQuery(); }

json AFServiceTask::dictionaryValue() const {
    json dict = json::object();
    if (scheme_) dict["scheme"] = *scheme_;
    if (ulink_) dict["ulink"] = *ulink_;
    dict["session"] = session_;
    dict["mqpURL"] = urlByQueryParams();
    return dict;
}

std::string AFServiceTask::buildUrlScheme() const {
    const std::string text = compact(dictionaryValue());
    // The Base64 text is the entire query, not a named item, and is therefore appended without
    // escaping.
    return kDispatchURLPrefix + platform::crypto::base64Encode(text.data(), text.size());
}

std::optional<std::string> AFServiceTask::universalLinkFor(const std::string& dispatchURL) {
    auto base = landingBase();
    if (!base) return std::nullopt;
    // Escaping keeps the dispatch URL, with its own "?" and any Base64 "=" or "+", inside the
    // single "scheme" item.
    return *base + "/p/s/ulink/?scheme=" + MMPTools::urlEncode(dispatchURL);
}

bool AFServiceTask::systemAtLeast10() {
    const std::string version = platform::Device::currentDevice().profile().systemVersion;
    // `strtod` reads the leading number: "9.3.5" gives 9.3 and "10.3.1" gives 10.3. Comparing as
    // text would put "9" after "10". A version without a leading number gives 0 and counts as
    // older.
    return std::strtod(version.c_str(), nullptr) >= 10.0;
}

void AFServiceTask::performWithBlock(OpenCallback callback) {
    auto finish = [callback](bool opened) {
        if (callback) platform::runOnMain([callback, opened] { callback(opened); });
    };
    // `locationObject` writes this flag into the URL as "ts_callsp_type", so it must be set before
    // each build. That is why the URL is built twice, once marked "scheme" and once "ulink", with
    // the same session in both.
    isUlink = false;
    const std::string schemeURL = buildUrlScheme();
    if (!systemAtLeast10()) {
        callAlipayByScheme(schemeURL, finish);
        return;
    }
    isUlink = true;
    const std::string linkURL = buildUrlScheme();
    // Keeps the task alive until the open reports its outcome, when the scheme fall-back may still
    // need it.
    auto self = shared_from_this();
    callAlipayByULink(linkURL, [self, schemeURL, finish](bool opened) {
        if (opened) finish(true);
        else self->callAlipayByScheme(schemeURL, finish);
    });
}

void AFServiceTask::callAlipayByScheme(const std::string& url, OpenCallback callback) {
    APTrackManager::shared().onTrackAction("AFCallScheme", AFServiceHelper::redactedURLText(url));
    platform::Applications::shared().openURL(url, json::object(), [callback](bool opened) {
        if (callback) callback(opened);
        APTrackManager::shared().transactionStoreToLocal();
    });
}

void AFServiceTask::callAlipayByULink(const std::string& url, OpenCallback callback) {
    auto link = universalLinkFor(url);
    // Reports failure at once and records no action, which sends `performWithBlock` straight on to
    // the URL scheme.
    if (!systemAtLeast10() || !link) {
        if (callback) callback(false);
        return;
    }
    APTrackManager::shared().onTrackAction("AFCallULink", AFServiceHelper::redactedURLText(url));
    // With the universal-links-only option the system opens the link only in an installed app that
    // handles it; otherwise the open fails instead of showing the page in the browser, and the
    // fall-back can run.
    platform::Applications::shared().openURL(
        *link, json{{platform::UIApplicationOpenURLOptionUniversalLinksOnly, true}}, [callback](bool opened) {
            if (callback) callback(opened);
            APTrackManager::shared().transactionStoreToLocal();
        });
}

bool AFServiceTask::performInH5() {
    auto base = landingBase();
    // Without a landing host nothing is opened, and the caller must report the failure itself.
    if (!base) return false;
    std::string query = buildQuery();
    if (scheme_) appendItem(query, "mqpScheme", *scheme_);
    // The landing page gets the session under this name, since no dispatch URL carries it on this
    // path.
    appendItem(query, "mqpNotifyName", session_);
    appendItem(query, "mqpPkgName", MMPTools::appName());
    appendItem(query, "mqpScene", "landing");
    appendItem(query, "ap_link_token", MQPTrackUtil::aplinktokenFromOrder(linkTokenOrder(params_)));
    const std::string inner = std::string(kServiceURL) + "?" + query;
    const std::string landing = *base + "/p/s/i?scheme=" + MMPTools::urlEncode(inner);
    platform::Applications::shared().openURL(landing, json::object(), nullptr);
    return true;
}

void AFServiceTask::replay() {
    APTrackManager::shared().onTrackAction("AFReplay", "");
    hasReplay = true;
    auto self = shared_from_this();
    if (forceH5) {
        // Error 103 results when landing is not enabled or has no host. When the page was asked to
        // open, the completion stays in place for the reply.
        if (!(useLanding && performInH5())) callbackWithResult(AFServiceResponse::openURLErrResponse());
        return;
    }
    performWithBlock([self](bool opened) {
        // A successful open is not an answer yet, so the completion is kept.
        if (opened) return;
        if (self->useLanding && self->performInH5()) return;
        self->callbackWithResult(AFServiceResponse::openURLErrResponse());
    });
}

void AFServiceTask::callbackWithResult(const AFServiceResponse& response) {
    Completion block;
    {
        std::lock_guard lock(blockMutex_);
        // Taking the completion out under the lock lets only one of two racing calls get it. It
        // runs after the lock is released, so it may call `setBlock` or this method again without
        // deadlock.
        block.swap(block_);
    }
    if (block) block(response);
}

}  // namespace alipay
