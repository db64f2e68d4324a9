#pragma once
// The connector's client of its cashier gateway: four cashier requests (pay,
// auth, tid, config) and the tracker's two log uploads. Each request builds
// its body in the cashier frame under a fresh request key, posts through
// APayNetwork and hands the decoded reply to its own callback, on the main
// thread:
//
//   pay, auth  the routed command of the reply (APayCommand), loading shown
//   tid        the routed command of the reply, no loading
//   info       the reply's "st_sdk_config", no loading
//
// Every callback receives one value: the result, or an object whose "error"
// entry describes the failure ({"domain", "code", "description"}). A reply
// that decodes to nothing gives the code-1000 error. A reply carrying a new
// gateway public key stores it and sends the request once more with a fresh
// key; a second such reply gives the code-1000 error.
//
// The loading view a pay or auth request shows is one per application: a
// caller that knows whose it is passes a `LoadingRelease`, and the request
// takes the view down through it (after a reply that is not "wappay", or a
// failure) instead of directly, so a reply its caller drops leaves a view a
// newer request has shown since.
//
// A request whose piece would not fit the frame is never sent: its callback
// receives an error (log files then stay for a later upload). Requests may
// be started from any thread; two requests of one kind each get their own
// reply.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/alipay/gateway/APTaskInfoData.hpp"
#include "connectors/alipay/http/APURLTypes.hpp"

namespace alipay {

class APayProcessor {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Callback = std::function<void(const nlohmann::json& result)>;
    using LoadingRelease = std::function<void()>;

    // Domain and code of the error for a reply that decodes to nothing.
    static constexpr const char* kSystemBusyDomain = "系统繁忙，请稍后再试";
    static constexpr long kSystemBusyCode = 1000;
    static constexpr const char* kAppKey = "8634463962127510";
    static constexpr const char* kOperationType = "alipay.msp.cashier.dispatch.bytes";
    static constexpr const char* kLogPath = "/sdklog.do";
    static constexpr const char* kLogUploadPath = "/loggw/logUpload.do";
    static constexpr const char* kAuthSuffix = "view=wap&scope=kuaijie&login_goal=auth&prod_code=WAP_FAST_LOGIN";

    // Cashier requests.
    void processOrder(const std::optional<std::string>& order, Callback callback, LoadingRelease release = nullptr);
    // `wapDescription` is the auth info's description text.
    void processAuthInfo(const std::string& wapDescription, Callback callback, LoadingRelease release = nullptr);
    void processGenTid(Callback callback);
    void processGetConfigInfo(Callback callback);
    // The common path: "tid", "info", anything else is a pay request.
    void procBizReqInfo(const std::optional<std::string>& externalInfo, const std::string& reqType, Callback callback,
                        LoadingRelease release = nullptr);

    // Log uploads. `processLog` frames the protocol piece and the log data
    // to the log gateway's "/sdklog.do"; `processMdapLog` posts the log data
    // gzip-compressed to "/loggw/logUpload.do" and answers the reply's JSON
    // object with the reply headers added under "responseHrader" (null when
    // the reply is not a JSON object).
    void processLog(const Bytes& protoData, const Bytes& paramData, Callback callback);
    void processMdapLog(const Bytes& logData, Callback callback);

    // Builders.
    static bool isActionNotNeedWifiInfo(const nlohmann::json& action);
    static nlohmann::json mainActionDic() { return {{"type", "cashier"}, {"method", "main"}}; }
    static nlohmann::json gentidActionDic() { return {{"type", "cashier"}, {"method", "gentid"}}; }
    static nlohmann::json infoActionDic() { return {{"type", "sdkConfig"}, {"method", "obtain"}}; }
    // The protocol piece: api version "5.0.0" when `config`, else "4.9.0".
    static nlohmann::json netUtilDic(bool config);
    // Adds the device entries to the parameter object.
    static void setDeviceInfo(nlohmann::json& params);
    // "(<bundle identifier>;<bundle version>)".
    static std::string appInfo();
    // The upper-cased last component of the bundle identifier, or "ALIPAYSDK".
    static std::string appId();
    static std::string utdid();
    // True unless the reply's command is "wappay".
    static bool shouldDismissLoading(const std::optional<nlohmann::json>& result);

    // {"error": {"domain", "code", "description"[, "failingURL"]}}.
    static nlohmann::json errorResult(const APError& error);
    static APError systemBusyError();

private:
    // Requests keep nothing of the processor: a reply may outlive it.
    static void sendBizRequest(std::optional<std::string> externalInfo, std::string reqType, Callback callback,
                               LoadingRelease release, int attempt);
    static void sendLog(Bytes protoData, Bytes paramData, Callback callback, int attempt);
    // A reply asking for the gateway's new public key: `resend` runs while
    // attempts are left (true), else the callback hears the busy error
    // (false). Nothing for any other reply.
    static std::optional<bool> resendForNewKey(const std::optional<nlohmann::json>& result, int attempt,
                                               const Callback& callback, const std::function<void()>& resend);
};

}  // namespace alipay
