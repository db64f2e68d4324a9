#pragma once
// One call of a service of the Alipay wallet app (electronic invoice,
// account authorisation, deduction).
//
// The call travels in three nested layers:
//  1. the service URL "alipays://platformapi/startapp?appId=…&<params>&
//     mqpPkgName=…&mqpScene=sdk&mqpLoc=<location JSON>";
//  2. the dispatch URL "apmqpdispatch://dispatch/payload?<Base64 of
//     {"scheme", "ulink", "session", "mqpURL": layer 1}>", which the wallet
//     answers;
//  3. the universal link "<landing>/p/s/ulink/?scheme=<layer 2, escaped>"
//     on the wallet's landing host (platform::ServiceEndpoints).
// The task opens layer 2 by universal link (system 10.0 and later) with a
// fall-back to the URL scheme, or opens the landing page "<landing>/p/s/i",
// and carries the session that ties the wallet's reply to the call.
//
// Every open is reported to the tracker with its URL text, token values
// redacted. Open outcomes reach the callbacks on the main queue.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "connectors/alipay/services/AFServiceResponse.hpp"

namespace alipay {

class AFServiceTask : public std::enable_shared_from_this<AFServiceTask> {
public:
    using Completion = std::function<void(const AFServiceResponse&)>;
    using OpenCallback = std::function<void(bool opened)>;

    static constexpr const char* kServiceURL = "alipays://platformapi/startapp";
    static constexpr const char* kDispatchURLPrefix = "apmqpdispatch://dispatch/payload?";
    static constexpr const char* kSdkVersion = "15.8.30";

    // A new task with a new session. A scheme ending in "://" is kept
    // without those three characters; an empty scheme or link counts as
    // absent. `params` that is not an object counts as empty.
    static std::shared_ptr<AFServiceTask> buildTaskWithAppId(const std::string& appId, const nlohmann::json& params,
                                                             const std::optional<std::string>& scheme,
                                                             const std::optional<std::string>& ulink,
                                                             Completion completion);
    static std::shared_ptr<AFServiceTask> buildTaskWithAppId(const std::string& appId, const nlohmann::json& params,
                                                             const std::optional<std::string>& scheme,
                                                             Completion completion) {
        return buildTaskWithAppId(appId, params, scheme, std::nullopt, std::move(completion));
    }

    // URL builders. `dictionaryValue` is the layer-2 JSON object,
    // `urlByQueryParams` the layer-1 URL text, `buildQuery` its query (items
    // in order, encoded), `buildUrlScheme` the layer-2 URL text. Each reads
    // the clock, so two builds differ in "ts_callsp".
    nlohmann::json dictionaryValue() const;
    std::string urlByQueryParams() const;
    std::string buildQuery() const;
    nlohmann::json locationObject() const;
    std::string buildUrlScheme() const;
    // The layer-3 link for a layer-2 URL text; none when no landing host is set.
    static std::optional<std::string> universalLinkFor(const std::string& dispatchURL);

    // The app switch: universal link first (system 10.0 and later), then
    // the URL scheme. `callback` runs once, on the main queue.
    void performWithBlock(OpenCallback callback);
    void callAlipayByScheme(const std::string& url, OpenCallback callback);
    void callAlipayByULink(const std::string& url, OpenCallback callback);
    // Opens the wallet's web landing page; YES when its URL could be formed
    // and the open was asked (the outcome is not awaited).
    bool performInH5();
    // The second attempt after the wallet asked for an app token.
    void replay();
    // Hands `response` to the completion. The completion runs at most once;
    // later calls do nothing.
    void callbackWithResult(const AFServiceResponse& response);

    // Fields.
    bool forceH5 = false;
    bool useLanding = false;
    std::atomic<bool> hasReplay{false};
    bool isUlink = false;
    const std::string& session() const { return session_; }
    nlohmann::json extraInfo = nlohmann::json::object();
    const std::string& appId() const { return appId_; }
    const nlohmann::json& params() const { return params_; }
    const std::optional<std::string>& scheme() const { return scheme_; }
    const std::optional<std::string>& ulink() const { return ulink_; }
    void setBlock(Completion completion);

private:
    AFServiceTask() = default;
    static bool systemAtLeast10();

    std::string session_;
    std::string appId_;
    nlohmann::json params_ = nlohmann::json::object();
    std::optional<std::string> scheme_;
    std::optional<std::string> ulink_;
    std::mutex blockMutex_;
    Completion block_;
};

}  // namespace alipay
