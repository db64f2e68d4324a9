/*
 * Builds the cashier and log requests, sends them and turns what comes back into one value for the
 * caller's callback. The cashier calls meet in sendBizRequest and processLog goes through sendLog;
 * both frame their data and hand it to postReq, which handles the loading view, decodes the reply
 * and runs their success lambda. That lambda first lets resendForNewKey decide whether the request
 * must go out again. processMdapLog uses neither the frame nor postReq and posts directly. What a
 * request needs later travels by value in its lambdas, so no processor object has to stay alive.
 */
#include "connectors/alipay/gateway/APayProcessor.hpp"

#include <cstdio>
#include <utility>

#include "APSecSecuritySDK/Sources/utdid/UTDevice.hpp"
#include "connectors/alipay/OrderText.hpp"
#include "connectors/alipay/WXApiNSStringURLArgumentsAdditions.hpp"
#include "connectors/alipay/gateway/APConfig.hpp"
#include "connectors/alipay/gateway/APayCommand.hpp"
#include "connectors/alipay/gateway/APayFrame.hpp"
#include "connectors/alipay/gateway/APayNetwork.hpp"
#include "connectors/alipay/gateway/UIDeviceAPEX.hpp"
#include "connectors/alipay/tracking/MQPTrackManager.hpp"
#include "connectors/alipay/webcashier/APayLoadView.hpp"
#include "platform/Bundle.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ServiceEndpoints.hpp"

namespace alipay {

namespace {

using nlohmann::json;
using Bytes = APayProcessor::Bytes;

// Answers whether the request carries on (a re-send), so the loading view stays.
using PostSuccess = std::function<bool(const std::optional<json>& result)>;
using PostFailure = std::function<void(const APError& error)>;

// Attempts count from 0: the first reply with a new key finds 0 < 1 and resends, the reply to
// attempt 1 finds 1 < 1 false and ends in the busy error.
constexpr int kMaxPublicKeyResends = 1;

Bytes processorBytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string bundleText(const char* key) {
    return ordertext::textMember(platform::Bundle::mainBundle().infoDictionary(), key).value_or("");
}

std::string logUploadGateway() {
    const auto endpoints = platform::ServiceEndpointSettings::current();
    // Without an upload gateway of its own, the compressed log upload goes to the same gateway as
    // the framed one.
    return endpoints.logUploadGateway.empty() ? endpoints.logGateway : endpoints.logUploadGateway;
}

// The error a request gets when its body cannot be framed.
APError unsendableError(const std::string& url) {
    return makeURLError(URLErrorCode::DataLengthExceedsMaximum, "the request does not fit the gateway frame", url);
}

void deliverLater(APayProcessor::Callback callback, json result) {
    if (!callback) return;
    // Posted rather than called directly, so a failure found before sending reaches the callback
    // on the main thread, as a reply does, whichever thread started the request.
    platform::postToMain([callback = std::move(callback), result = std::move(result)] { callback(result); });
}

void reportNetError(const APError& error) {
    char type[64];
    // Code -1001 gives "net(http err(-1001))". The fixed text is 15 characters and a 64-bit long
    // adds at most 20, so the buffer has room for every code.
    std::snprintf(type, sizeof type, "net(http err(%ld))", error.code);
    std::string detail = error.localizedDescription;
    // For URL errors the tracked detail becomes "(description|url)", with nothing after the bar
    // when the error names no URL.
    if (error.domain == kNSURLErrorDomain) {
        auto url = error.userInfo.find(kNSURLErrorFailingURLErrorKey);
        detail = "(" + error.localizedDescription + "|" + (url != error.userInfo.end() ? url->second : "") + ")";
    }
    MQPTrackManager::shared().onTrackNetError(type, detail);
}

// Takes down the loading view a request showed: through its caller's
// release when it has one, else directly.
void releaseLoading(const APayProcessor::LoadingRelease& release) {
    if (release) release();
    else APayLoadView::dismissLoading();
}

void postReq(const std::optional<std::string>& url, bool showLoading, bool isLogReq, const APTaskInfoData& info,
             const json& headers, const Bytes& body, PostSuccess success, PostFailure fail,
             APayProcessor::LoadingRelease release = nullptr) {
    // Shown before the post is made, so a quick reply can't try to take the view down before it is
    // up.
    if (showLoading) APayLoadView::showLoading();
    APayNetwork::defaultClient().postWithUrl(
        url, headers, body,
        [showLoading, isLogReq, info, success = std::move(success), release](const Bytes& reply,
                                                                             const json& replyHeaders) {
            const auto zipType = APayFrame::getZipTypeFromHeader(replyHeaders);
            APayFrame::BizErrorReport report = [](const std::string& error, const std::string& detail) {
                MQPTrackManager::shared().onTrackBizError(error, detail);
            };
            // Decoding gets the same info the request was framed with, because the request key
            // belongs to it and each attempt makes a new one.
            const auto result = APayFrame::processRepData(reply, zipType, info, isLogReq, report);
            // The caller's callback runs before the view is touched. When success answers true a
            // resend has been started and owns the loading view now, so taking it down here would
            // hide it from the request still running.
            const bool carriesOn = success(result);
            if (showLoading && !carriesOn && APayProcessor::shouldDismissLoading(result)) releaseLoading(release);
        },
        [showLoading, isLogReq, fail = std::move(fail), release](const APError& error) {
            // Only cashier requests report a network error to the tracker; a failed log upload is
            // told to its own callback alone.
            if (!isLogReq) reportNetError(error);
            fail(error);
            // A failure is never followed by a resend, so there is no answer to wait for and the
            // view goes down whenever this request showed one.
            if (showLoading) releaseLoading(release);
        });
}

// A body that is neither gzip nor plain gets no Msp-Gzip entry, so the result may be an empty
// object. It must stay an object, as the callers add to it or pass it on as headers.
json gzipHeader(std::int64_t zipType) {
    json headers = json::object();
    if (zipType == APayFrame::kZipGzip) headers["Msp-Gzip"] = "true";
    else if (zipType == APayFrame::kZipPlain) headers["Msp-Gzip"] = "false";
    return headers;
}

}  // namespace

json APayProcessor::errorResult(const APError& error) {
    json e = {{"domain", error.domain}, {"code", error.code}, {"description", error.localizedDescription}};
    // The failingURL entry exists only when the error carries a URL, so readers have to test for
    // it.
    if (auto url = error.userInfo.find(kNSURLErrorFailingURLErrorKey); url != error.userInfo.end())
        e["failingURL"] = url->second;
    return json{{"error", e}};
}

APError APayProcessor::systemBusyError() {
    APError e;
    // The readable text travels in the domain; no description is set here.
    e.domain = kSystemBusyDomain;
    e.code = kSystemBusyCode;
    return e;
}

std::optional<bool> APayProcessor::resendForNewKey(const std::optional<json>& result, int attempt,
                                                   const Callback& callback, const std::function<void()>& resend) {
    // An empty result tells the caller to go on and decode the reply. The other two both mean the
    // reply has been dealt with, and the value says whether a request is still under way.
    if (!APayFrame::needUpdatePublicKeyWithJson(result)) return std::nullopt;
    if (attempt < kMaxPublicKeyResends) {
        // Runs the whole send again with a new task info, so the body is framed afresh instead of
        // repeating bytes made with the earlier key.
        resend();
        return true;
    }
    if (callback) callback(errorResult(systemBusyError()));
    return false;
}

bool APayProcessor::isActionNotNeedWifiInfo(const json& action) {
    // Whole objects are compared, so an action with an additional entry, or a null one, counts as
    // needing the Wi-Fi details.
    return action == gentidActionDic() || action == infoActionDic();
}

json APayProcessor::netUtilDic(bool config) {
    // The JSON library reads a list of pairs that each start with a string as an object, so these
    // braces give nested objects, not arrays.
    return {{"data",
             {{"namespace", "com.alipay.mobilecashier"},
              {"api_name", "com.alipay.mcpay"},
              {"api_version", config ? "5.0.0" : "4.9.0"}}}};
}

std::string APayProcessor::appInfo() {
    return "(" + bundleText("CFBundleIdentifier") + ";" + bundleText("CFBundleVersion") + ")";
}

std::string APayProcessor::appId() {
    const std::string identifier = bundleText("CFBundleIdentifier");
    const auto dot = identifier.rfind('.');
    // "com.example.shop" gives "shop", upper-cased below to "SHOP". A missing identifier, or one
    // ending in a dot, leaves nothing and takes the fixed name.
    std::string last = dot == std::string::npos ? identifier : identifier.substr(dot + 1);
    if (last.empty()) return "ALIPAYSDK";
    // Changes ASCII letters alone, so the result doesn't depend on the locale; digits and hyphens
    // pass through.
    for (char& c : last)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return last;
}

std::string APayProcessor::utdid() { return APConfig::utdid(); }

void APayProcessor::setDeviceInfo(json& params) {
    // params must be an object, as value() throws on anything else. With no action in it, the user
    // agent with Wi-Fi details is chosen.
    const bool withoutWifi = isActionNotNeedWifiInfo(params.value("action", json()));
    const std::string agent = withoutWifi ? UIDeviceAPEX::userAgentWithoutWifiInfo() : UIDeviceAPEX::userAgent();
    if (!agent.empty()) params["user_agent"] = agent;
    if (auto tid = UIDeviceAPEX::tid(); tid && !tid->empty()) params["tid"] = *tid;
    params["app_key"] = kAppKey;
    // Drawn anew on each call, so a resend carries a different value. The entry is left out when
    // no random text could be made.
    if (auto key = WXApiNSStringURLArgumentsAdditions::randomNumWithCount(10); !key.empty())
        params["new_client_key"] = key;
    params["utdid"] = utdid();
    params["pa"] = appInfo();
}

bool APayProcessor::shouldDismissLoading(const std::optional<json>& result) {
    // The reply's end code was stored as it was taken in; by now the router
    // may have dropped the reply, and its code with it.
    auto command = APayCommand::commandOf(result);
    // Only an object whose "command" is exactly "wappay" keeps the view up. No command, or one
    // that isn't an object, lets it go.
    return !(command && command->is_object() && command->value("command", json()) == "wappay");
}

void APayProcessor::processOrder(const std::optional<std::string>& order, Callback callback, LoadingRelease release) {
    procBizReqInfo(order, "pay", std::move(callback), std::move(release));
}

void APayProcessor::processAuthInfo(const std::string& wapDescription, Callback callback, LoadingRelease release) {
    // The suffix follows the description as further query arguments: "a=1" becomes
    // "a=1&view=wap&scope=kuaijie" and so on.
    procBizReqInfo(wapDescription + "&" + kAuthSuffix, "auth", std::move(callback), std::move(release));
}

void APayProcessor::processGenTid(Callback callback) { procBizReqInfo(std::string(), "tid", std::move(callback)); }

void APayProcessor::processGetConfigInfo(Callback callback) {
    procBizReqInfo(std::string(), "info", std::move(callback));
}

void APayProcessor::procBizReqInfo(const std::optional<std::string>& externalInfo, const std::string& reqType,
                                   Callback callback, LoadingRelease release) {
    sendBizRequest(externalInfo, reqType, std::move(callback), std::move(release), 0);
}

void APayProcessor::sendBizRequest(std::optional<std::string> externalInfo, std::string reqType, Callback callback,
                                   LoadingRelease release, int attempt) {
    // "pay" and "auth" take the same path from here: the main action, with loading shown. Only the
    // external info tells them apart.
    const bool isTid = reqType == "tid";
    const bool isInfo = reqType == "info";
    const json action = isTid ? gentidActionDic() : isInfo ? infoActionDic() : mainActionDic();
    const APTaskInfoData info = APTaskInfoData::make();

    json params = json::object();
    params["action"] = action;
    // The entry is always present; a request without an order sends an empty text.
    params["external_info"] = externalInfo.value_or("");
    // Must come after the action is set, because the choice of user agent reads it from params.
    setDeviceInfo(params);
    // dump() throws on text that is not valid UTF-8, so the external info has to be UTF-8.
    const Bytes paramData = processorBytesOf(params.dump());
    const Bytes protoData = processorBytesOf(netUtilDic(isInfo).dump());

    // The framing call reports through this how it packed the body, and gzipHeader turns that into
    // a header. The headers therefore have to be built after the body.
    std::int64_t zipType = APayFrame::kZipNone;
    auto body = APayFrame::reqDataWithProto(protoData, paramData, zipType, info);
    if (!body) {
        deliverLater(std::move(callback), errorResult(unsendableError(APayNetwork::defaultURL())));
        return;
    }

    json headers = gzipHeader(zipType);
    headers["Msp-Param"] = "";
    headers["Operation-Type"] = kOperationType;
    headers["AppId"] = appId();
    headers["Version"] = "2.0";

    const bool showLoading = !isTid && !isInfo;
    // Copies callback and release, since a resend needs both again, the fail lambda holds the
    // callback too, and release is moved into postReq below.
    auto success = [externalInfo, reqType, callback, release, attempt, isInfo](const std::optional<json>& result) {
        // The test is whether the optional holds something, not what it holds: a held false also
        // leaves here, as the busy error has already been delivered. The resend lambda may capture
        // by reference because it is run before resendForNewKey returns.
        if (auto resent = resendForNewKey(result, attempt, callback,
                                          [&] { sendBizRequest(externalInfo, reqType, callback, release, attempt + 1); }))
            return *resent;
        std::optional<json> answer;
        // A config request takes its setting straight from the reply and bypasses the command
        // routing. A missing or null "st_sdk_config" leaves answer empty, which becomes the busy
        // error below.
        if (isInfo) {
            if (result && result->is_object())
                if (auto it = result->find("st_sdk_config"); it != result->end() && !it->is_null()) answer = *it;
        } else {
            answer = APayCommand::processDataWithJson(result);
        }
        if (callback) callback(answer ? *answer : errorResult(systemBusyError()));
        // Nothing more is sent, so postReq may take the loading view down.
        return false;
    };
    auto fail = [callback](const APError& error) {
        if (callback) callback(errorResult(error));
    };
    postReq(std::nullopt, showLoading, false, info, headers, *body, std::move(success), std::move(fail),
            std::move(release));
}

void APayProcessor::processLog(const Bytes& protoData, const Bytes& paramData, Callback callback) {
    sendLog(protoData, paramData, std::move(callback), 0);
}

void APayProcessor::sendLog(Bytes protoData, Bytes paramData, Callback callback, int attempt) {
    const std::string url = platform::ServiceEndpointSettings::current().logGateway + kLogPath;
    const APTaskInfoData info = APTaskInfoData::make();
    std::int64_t zipType = APayFrame::kZipNone;
    auto body = APayFrame::reqDataWithProto(protoData, paramData, zipType, info);
    if (!body) {
        deliverLater(std::move(callback), errorResult(unsendableError(url)));
        return;
    }
    // Keeps its own copies of both pieces, because a resend frames them again from the start.
    auto success = [protoData, paramData, callback, attempt](const std::optional<json>& result) {
        if (auto resent = resendForNewKey(result, attempt, callback,
                                          [&] { sendLog(protoData, paramData, callback, attempt + 1); }))
            return *resent;
        // Unlike a cashier request, a log reply that decodes to nothing answers JSON null, not the
        // busy error.
        if (callback) callback(result.value_or(json()));
        return false;
    };
    auto fail = [callback](const APError& error) {
        if (callback) callback(errorResult(error));
    };
    // No loading view is shown for a log, so no release is passed.
    postReq(url, false, true, info, gzipHeader(zipType), *body, std::move(success), std::move(fail));
}

void APayProcessor::processMdapLog(const Bytes& logData, Callback callback) {
    const std::string url = logUploadGateway() + kLogUploadPath;
    // Only gzip is applied, with no task info or key, so this upload has no new-key resend. If
    // compression fails, nothing is sent.
    auto body = APayFrame::gzipCompressWithData(logData);
    if (!body) {
        deliverLater(std::move(callback), errorResult(unsendableError(url)));
        return;
    }
    // The values must be texts, because the network client drops header values of other types.
    const json headers = {{"utdId", apsec::UTDevice::utdid()},   {"logHeader", "RAW"},
                          {"bizCode", "alipaysdk"},              {"productId", "alipaysdk_ios"},
                          {"productVersion", UIDeviceAPEX::kVersion}, {"Content-Encoding", "Gzip"}};
    APayNetwork::defaultClient().postWithUrl(
        url, headers, *body,
        [callback](const Bytes& reply, const json& replyHeaders) {
            // The view refers to the reply bytes without copying them, so it is valid only during
            // this callback.
            auto parsed = WXApiNSStringURLArgumentsAdditions::objectWithString(
                std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
            json answer;  // nothing unless the reply is a JSON object
            if (parsed && parsed->is_object()) {
                answer = std::move(*parsed);
                // The header documents this spelling, so changing the key changes the result that
                // callers receive. It is added last and replaces an entry of that name in the
                // reply.
                answer["responseHrader"] = replyHeaders;
            }
            if (callback) callback(answer);
        },
        [callback](const APError& error) {
            if (callback) callback(errorResult(error));
        });
}

}  // namespace alipay
