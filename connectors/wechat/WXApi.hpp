#pragma once
// The connector's facade: class methods only, no state of its own (what must
// be remembered lives in WeChatIdentityHandler).
//
// - Registration and capability checks.
// - Sending: a request becomes a message dictionary and a launch URL; the
//   dictionary rides in the URL when WeChat takes it there and fits,
//   otherwise on the general pasteboard; WeChat is opened by universal link
//   first and by its URL scheme when that fails. Every send completes exactly
//   once on the main queue.
// - Answers: `handleOpenURL` decides whether a URL is WeChat's answer for this
//   application, rebuilds the response and hands it to the delegate. Input
//   from WeChat is untrusted: wrong types count as absent.
// - The universal-link self-check.
// - The launch-URL builders: each turns one request into its "extra URL" (an
//   API path with the request's own query), refusing a bad request with one
//   error log line and nullopt.
//
// Main thread only. Log lines go through WXLogUtil; URLs are quoted with the
// token redacted and cut to 200 characters.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connectors/wechat/AppCommunicateData.hpp"
#include "connectors/wechat/WXApiDelegate.hpp"
#include "connectors/wechat/WXApiObject.hpp"
#include "connectors/wechat/WXCheckULStepResult.hpp"

namespace platform {
class UIViewController;
}

namespace wechat {

class WXApi {
public:
    using Completion = std::function<void(bool success)>;
    using LaunchCompletion = std::function<void(bool opened, bool openedByUniversalLink)>;

    // ---- Registration and capabilities ----

    // Checks the app id, the universal link (https, no query) and the
    // Info.plist schemes, then stores both (the link ending in one "/").
    static bool registerApp(const WXString& appid, const WXString& universalLink);
    static bool isWXAppInstalled();
    static bool isWXAppSupportApi();
    static bool isWXAppSupportStateAPI();
    static bool isWXAppSupportQRCodePayAPI();
    static std::string getWXAppInstallUrl();
    static std::string getApiVersion();
    static std::string getSDKScheme();
    // The WeChat version last seen in a message; 0 when unknown.
    static std::uint32_t tryGetWechatVersion();
    static bool openWXApp();
    static bool isDefaultLaunchByScheme();
    static bool isAppRegisterQueryScheme(const std::string& scheme);
    static bool isAppRegisterWechatSecheme(const std::string& scheme);
    static void startLogByLevel(std::int64_t level, WXLogBlock logBlock);
    static void startLogByLevel(std::int64_t level, const std::shared_ptr<WXApiLogDelegate>& logDelegate);
    static void stopLog();

    // ---- Sending ----

    static void sendReq(const std::shared_ptr<BaseReq>& req, Completion completion);
    // Cancels a pending resend first. An auto-resend has no context id and
    // never becomes the context request.
    static void sendReq(const std::shared_ptr<BaseReq>& req, bool isAutoResend, bool forceScheme,
                        Completion completion);
    // Without WeChat installed the web login takes over (completion YES).
    static void sendAuthReq(const std::shared_ptr<SendAuthReq>& req,
                            const std::shared_ptr<platform::UIViewController>& viewController,
                            const std::shared_ptr<WXApiDelegate>& delegate, Completion completion);
    static void sendResp(const std::shared_ptr<BaseResp>& resp, Completion completion);
    static void launchWechatWithExtralUrl(const WXString& extraUrl, bool forceScheme, const WXString& contextId,
                                          const WXString& paramsDataStr, bool unnecessaryDataErased,
                                          LaunchCompletion completion);
    // "https" URLs open only as universal links; others with no options.
    static void launchApplicationWithUrl(const WXString& url, Completion completion);
    // 64 lower-case hex digits: SHA-256 of "<seconds>_<address>_<counter>".
    static std::string genContextId(const std::shared_ptr<BaseReq>& req);
    // The process-wide send counter: 1, 2, 3, … under a lock.
    static std::uint32_t genAutoIncreaceID();
    static bool fillAppData(AppCommunicateData* appData, const std::shared_ptr<BaseReq>& req);
    static bool fillAppData(AppCommunicateData* appData, const std::shared_ptr<BaseResp>& resp);

    // ---- Answers ----

    static bool handleOpenURL(const WXString& url, const std::shared_ptr<WXApiDelegate>& delegate);
    // A web-browsing user activity (a universal link) goes to handleOpenURL.
    static bool handleOpenUniversalLink(const std::string& activityType, const WXString& webpageURL,
                                        const std::shared_ptr<WXApiDelegate>& delegate);
    static bool internalHandleOpenUrlWithAppData(const std::shared_ptr<AppCommunicateData>& appData,
                                                 const std::shared_ptr<WXApiDelegate>& delegate);
    static void handleRequestGrantReadPasteBoardWithURL(const std::string& url, const WXString& appId,
                                                        const std::shared_ptr<WXApiDelegate>& delegate);
    static void checkAndRecordTokenFromOpenUrlParams(const WXDict& params);
    static bool isURLContainApi(const std::string& api, const std::string& url);
    // Pending delayed runs (a resend or the token-failure launch), tests.
    static std::size_t pendingDelayedRuns();

    // ---- Universal-link self-check ----

    static void checkUniversalLinkReady(WXCheckULCompletion completion);
    static void checkUniversalLinkCallback(const WXCheckULCompletion& completion, int step, bool success,
                                           const std::string& errorInfo, const std::string& suggestion);
    static bool handleOpenUniversalLinkCheck(const std::string& url);

    // Tests: back to a fresh process (counter, delayed runs, registration).
    static void resetForTests();

    // ---- Launch-URL builders ----

    static WXString genExtraUrlByReq(const std::shared_ptr<BaseReq>& req, const AppCommunicateData* appData);

    static WXString genAuthReqExtraUrl(const std::shared_ptr<SendAuthReq>& req, const AppCommunicateData* appData);
    static WXString genLaunchWxaRedirectingPageReq(const std::shared_ptr<WXLaunchWxaRedirectingPageReq>& req);
    static WXString genPayReqExtraUrl(const std::shared_ptr<PayReq>& req);
    static WXString genJointPayReqExtraUrl(const std::shared_ptr<WXJointPayReq>& req);
    static WXString genOffileOfflinePayReqExtraUrl(const std::shared_ptr<WXOfflinePayReq>& req);
    static WXString genNontaxPayReqExtraUrl(const std::shared_ptr<WXNontaxPayReq>& req);
    static WXString genPayInsuranceReqExtraUrl(const std::shared_ptr<WXPayInsuranceReq>& req);
    static WXString genQRCodePayExtraUrl(const std::shared_ptr<WXQRCodePayReq>& req);
    static WXString genAddCardToWXCardPackageReqExtraUrl(const std::shared_ptr<AddCardToWXCardPackageReq>& req);
    static WXString genChooseCardReqExtraUrl(const std::shared_ptr<WXChooseCardReq>& req);
    static WXString genChooseInvoiceReqExtraUrl(const std::shared_ptr<WXChooseInvoiceReq>& req);
    static WXString genOpenWebviewExtralUrl(const std::shared_ptr<OpenWebviewReq>& req);
    static WXString genOpenBusinessWebviewExtraUrl(const std::shared_ptr<WXOpenBusinessWebViewReq>& req);
    static WXString genOpenRankListExtraUrl(const std::shared_ptr<OpenRankListReq>& req);
    static WXString genCreateChatRoomExtraUrl(const std::shared_ptr<CreateChatRoomReq>& req);
    static WXString genJoinChatRoomExtraUrl(const std::shared_ptr<JoinChatRoomReq>& req);
    static WXString genHandleScanResultExtraUrl(const std::shared_ptr<WXHandleScanResultReq>& req);
    static WXString gensubscribeMsg(const std::shared_ptr<WXSubscribeMsgReq>& req);
    static WXString genLaunchMiniProgramExtraUrl(const std::shared_ptr<WXLaunchMiniProgramReq>& req,
                                                 const AppCommunicateData* appData);
    static WXString genInvoiceAuthInsertReqExtraUrl(const std::shared_ptr<WXInvoiceAuthInsertReq>& req);
    static WXString genHandleSubscribeMiniProgramMsgReqExtraUrl(const std::shared_ptr<WXSubscribeMiniProgramMsgReq>& req);
    static WXString genOpenBusinessViewExtraUrl(const std::shared_ptr<WXOpenBusinessViewReq>& req);
    static WXString genSendMessageToWXReqExtraUrl(const std::shared_ptr<SendMessageToWXReq>& req,
                                                  const AppCommunicateData* appData);
    static WXString genFinderShareVideoExtraUrl(const std::shared_ptr<WXChannelShareVideoReq>& req);
    static WXString genFinderOpenProfileExtraUrl(const std::shared_ptr<WXChannelOpenProfileReq>& req);
    static WXString genFinderOpenLiveExtraUrl(const std::shared_ptr<WXChannelOpenLiveReq>& req);
    static WXString genFinderOpenFeedExtraUrl(const std::shared_ptr<WXChannelOpenFeedReq>& req);
    static WXString genOpenCustomerServiceExtraUrl(const std::shared_ptr<WXOpenCustomerServiceReq>& req);
    static WXString genFinderOpenEventExtraUrl(const std::shared_ptr<WXChannelOpenEventReq>& req);
    static WXString genChannelStartLiveExtraUrl(const std::shared_ptr<WXChannelStartLiveReq>& req);
    static WXString genChannelBindExtraUrl(const std::shared_ptr<WXChannelBindReq>& req);
    static WXString genGetA8KeyExtraUrl(const std::shared_ptr<WXGetA8KeyReq>& req);
    static WXString genOpenTypeWebViewExtraUrl(const std::shared_ptr<WXOpenTypeWebViewReq>& req);
};

}  // namespace wechat
