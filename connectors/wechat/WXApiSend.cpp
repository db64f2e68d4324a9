// Sending requests and responses, and opening WeChat.
#include "connectors/wechat/AppCommunicate.hpp"
#include "connectors/wechat/WXApiInternal.hpp"
#include "connectors/wechat/WapAuthHandler.hpp"
#include "connectors/wechat/WeChatIdentityHandler.hpp"
#include "connectors/wechat/WeChatShareUrlCheckHandler.hpp"
#include "platform/Applications.hpp"

namespace wechat {

namespace {

using detail::classOrNull;
using detail::orNull;
using detail::yesNo;

// The completion of one send: runs at most once, with the pasteboard entry of
// a launch that never happened dropped first.
struct SendOutcome {
    // May be null; finish() then still does its cleanup.
    WXApi::Completion completion;
    // Tells dropPasteboardEntry whose entry to remove.
    WXString appID;
    // Set only after setAppCommunicateData has succeeded. It stays false when the URL carries the
    // whole message, and a failed launch then leaves the pasteboard alone.
    bool wrotePasteboard = false;
    bool finished = false;

    // Later calls are ignored, so the first result stands: finish(false) followed by finish(true)
    // reports only the failure.
    void finish(bool opened) {
        if (finished) return;
        // Set before the completion runs, so a completion that leads back here cannot be called a
        // second time.
        finished = true;
        if (!opened && wrotePasteboard) detail::dropPasteboardEntry(appID);
        if (completion) completion(opened);
    }
    // For failures before a launch. The callers reach it before wrotePasteboard is set, so no
    // pasteboard entry is dropped on this path.
    void fail(const std::string& message) {
        wxLogError(message);
        finish(false);
    }
};

// Shared because several callbacks hold the same outcome: for a web page share, both the launch
// and the refusal do, and they must see one finished flag.
std::shared_ptr<SendOutcome> newOutcome(WXApi::Completion completion, const WXString& appID) {
    auto outcome = std::make_shared<SendOutcome>();
    outcome->completion = std::move(completion);
    outcome->appID = appID;
    return outcome;
}

// The checks a request and a response both pass before their message is
// built, `data` filled from `object` by the last; `what` is "req" or "resp".
// False once the outcome failed.
template <class Object>
bool passesSendChecks(SendOutcome& outcome, const std::string& what, const std::shared_ptr<Object>& object,
                      const WXString& universalLink, AppCommunicateData* data) {
    // The order matters: the object is known to exist before fillAppData reads it, and nothing is
    // filled without an app id and a link. A null request gives "send req fail, req is nil!". The
    // registered universal link is required even when the launch will go by scheme.
    std::string problem;
    if (!object) problem = what + " is nil!";
    else if (isEmpty(outcome.appID)) problem = "no register appID!";
    else if (isEmpty(universalLink)) problem = "no register universal link!";
    else if (!WXApi::fillAppData(data, object)) problem = "fill appdata fail!";
    else return true;
    outcome.fail("send " + what + " fail, " + problem);
    return false;
}

// The message data string, when WeChat takes the message in the URL. `full`
// says it carries the whole message, so the pasteboard is not needed.
struct URLData {
    // Null when WeChat cannot read parameters from the URL.
    WXString text;
    // Set by the conversion when it left data out of the text, which then cannot replace the
    // pasteboard.
    bool erased = false;
    bool full = false;
};

// Has three outcomes. Without support in WeChat, text stays null and full false. With a non-empty
// text and nothing erased, full is true. Otherwise full is false but the text is kept: the caller
// writes the message to the pasteboard and still passes the shortened text, with its erased flag,
// to the launch.
URLData urlDataFor(const AppCommunicateData& data, const std::string& what, const char* fullLine) {
    URLData out;
    if (!WeChatApiUtil::isWXSupportParseParamsFromURL()) return out;
    out.text = data.transferToStringWithDataErasedPtr(&out.erased);
    wxLogInfo(what + " transformToUrl data len:" + std::to_string(utf16Length(out.text)) +
              ", erased:" + yesNo(out.erased));
    if (!isEmpty(out.text) && !out.erased) {
        wxLogInfo(fullLine);
        out.full = true;
    } else {
        wxLogInfo("can not gen url params, degrade");
    }
    return out;
}

// Gives the web page inside a message share, or null for another kind of request, a share without
// a message, or other media. Only a non-null result sends the request through the share URL check.
std::shared_ptr<WXWebpageObject> sharedWebpage(const std::shared_ptr<BaseReq>& req) {
    auto share = detail::as<SendMessageToWXReq>(req);
    if (!share || !share->message()) return nullptr;
    return detail::as<WXWebpageObject>(share->message()->mediaObject());
}

}  // namespace

// The ordinary send: not an automatic resend, and with the launch route left to the default
// setting.
void WXApi::sendReq(const std::shared_ptr<BaseReq>& req, Completion completion) {
    sendReq(req, false, false, std::move(completion));
}

// Checks the request, chooses how the message travels (URL, pasteboard or both), then launches
// WeChat, for a web page share only after the URL check. The completion is owned by the outcome
// from newOutcome on, so each exit after that point must go through it.
void WXApi::sendReq(const std::shared_ptr<BaseReq>& req, bool isAutoResend, bool forceScheme,
                    Completion completion) {
    // Comes first, so delayed runs are cancelled even when this request then fails its checks.
    detail::cancelDelayedRuns();
    auto appID = WeChatIdentityHandler::registerAppID();
    auto universalLink = WeChatIdentityHandler::registerUniversalLink();
    auto data = std::make_shared<AppCommunicateData>();
    data->setSdkVer(getApiVersion());
    data->setIsAutoResend(isAutoResend);
    // The link is left out of the message when the launch goes by scheme. The checks below still
    // receive the registered one.
    if (!isDefaultLaunchByScheme() && !forceScheme) data->setUniversalLink(universalLink);
    wxLogInfo("send req[" + classOrNull(req.get()) + "], appID:" +
              orNull(appID) + ", universalLink:" + orNull(universalLink) + ", sdkVersion:" + getApiVersion());

    auto outcome = newOutcome(std::move(completion), appID);
    if (!passesSendChecks(*outcome, "req", req, universalLink, data.get())) return;
    auto extraUrl = genExtraUrlByReq(req, data.get());
    // Tested before the pasteboard is written, so this failure leaves nothing to clean up.
    if (isEmpty(extraUrl)) return outcome->fail("send req fail, extra url is nil!");

    bool universalLinks = WeChatApiUtil::isWXSupportUniversalLinkAPI();
    auto urlData = urlDataFor(*data, "send req", "gen url with full params ok");
    if (!urlData.full) {
        // For command 0 and a WeChat without universal links the pasteboard is skipped and the
        // launch goes ahead. wrotePasteboard stays false, so a failed launch drops nothing.
        if (!universalLinks && data->command() == 0) {
            wxLogInfo(std::string("no need to setComm, isWXSupportULAPI:") + yesNo(universalLinks) +
                      ", command:" + std::to_string(data->command()));
        } else if (!AppCommunicate::setAppCommunicateData(data.get(), appID, detail::canReadUserPasteboard())) {
            return outcome->fail("send req fail, setComm ret=nil");
        } else {
            outcome->wrotePasteboard = true;
        }
    }
    // An automatic resend carries no context id, and accordingly the callback below does not
    // record its request either.
    WXString contextId = isAutoResend ? WXString() : WXString(genContextId(req));

    // Everything is captured by value, because the share check may run this long after sendReq has
    // returned.
    auto launch = [req, isAutoResend, forceScheme, extraUrl, contextId, urlData, outcome] {
        launchWechatWithExtralUrl(extraUrl, forceScheme, contextId, urlData.text, urlData.erased,
                                  [req, isAutoResend, contextId, outcome](bool opened, bool byUniversalLink) {
                                      // The request is remembered only when a universal link
                                      // carried its context id out; a launch by scheme, including
                                      // the fallback, reports byUniversalLink as false. It is
                                      // stored before finish(), so the caller's completion already
                                      // finds it in place.
                                      if (opened && !isAutoResend && byUniversalLink) {
                                          WeChatIdentityHandler::shareInstance().setContextReq(req, contextId);
                                      }
                                      outcome->finish(opened);
                                  });
    };
    // appID can be dereferenced here because passesSendChecks has refused an empty one. A page
    // without a URL is checked as an empty string.
    if (auto page = sharedWebpage(req)) {
        // A share the check blocks (or refuses) completes NO, once.
        auto task = WeChatShareUrlCheckTask::initWithAppID(*appID, page->webpageUrl().value_or(""), launch,
                                                           [outcome] { outcome->finish(false); });
        // The task now holds both endings, launch and refusal, so this function must return
        // without launching itself.
        WeChatShareUrlCheckHandler::startCheckWithShareUrlCheckTask(task);
        return;
    }
    launch();
}

// Logs in through WeChat when it is installed, otherwise through the web login. The view
// controller and delegate matter only to the web login; the other route is a plain sendReq.
void WXApi::sendAuthReq(const std::shared_ptr<SendAuthReq>& req,
                        const std::shared_ptr<platform::UIViewController>& viewController,
                        const std::shared_ptr<WXApiDelegate>& delegate, Completion completion) {
    // Needed here for the web login, which does not pass through sendReq; on the other route the
    // cancelling simply happens twice.
    detail::cancelDelayedRuns();
    if (!req) {
        wxLogError("req is nil");
        if (completion) completion(false);
        return;
    }
    if (!isWXAppInstalled()) {
        // The web login needs the app id as much as WeChat does.
        const auto appID = WeChatIdentityHandler::registerAppID();
        if (isEmpty(appID)) {
            wxLogError("send req fail, no register appID!");
            if (completion) completion(false);
            return;
        }
        // The completion says whether the web login started, not how it ended. The delegate is
        // handed on to the handler.
        bool started = WapAuthHandler::shareWapAuthHandlerInstance()->beginWapAuth(req, viewController, *appID, delegate);
        if (completion) completion(started);
        return;
    }
    sendReq(req, std::move(completion));
}

// Answers a request from WeChat. Unlike sendReq it marks the data as returning from the
// application, adds the response's error code, has no context id and no share check, and writes
// the pasteboard whenever the URL does not hold the full message.
void WXApi::sendResp(const std::shared_ptr<BaseResp>& resp, Completion completion) {
    auto appID = WeChatIdentityHandler::registerAppID();
    auto universalLink = WeChatIdentityHandler::registerUniversalLink();
    auto data = std::make_shared<AppCommunicateData>();
    data->setSdkVer(getApiVersion());
    data->setReturnFromApp(true);
    // The null test only protects this read; passesSendChecks then refuses a null response and
    // completes with false.
    if (resp) data->setResult(resp->errCode());
    if (!isDefaultLaunchByScheme()) data->setUniversalLink(universalLink);
    wxLogInfo("send resp[" + classOrNull(resp.get()) + "], appid:" +
              orNull(appID) + ", universalLink:" + orNull(universalLink) + ", sdkVer:" + getApiVersion());

    auto outcome = newOutcome(std::move(completion), appID);
    if (!passesSendChecks(*outcome, "resp", resp, universalLink, data.get())) return;

    auto urlData = urlDataFor(*data, "send resp", "gen resp url with full params ok");
    if (!urlData.full) {
        if (!AppCommunicate::setAppCommunicateData(data.get(), appID, detail::canReadUserPasteboard())) {
            return outcome->fail("send resp fail, setComm ret=nil");
        }
        outcome->wrotePasteboard = true;
    }
    // Responses use this fixed path in place of one generated from the request.
    launchWechatWithExtralUrl(std::string("sendresp/?"), false, std::nullopt, urlData.text, urlData.erased,
                              [outcome](bool opened, bool) { outcome->finish(opened); });
}

// Opens WeChat by scheme if that is forced or the default, otherwise by universal link with the
// scheme as fallback. The completion gets (true, true) only when the universal link itself opened;
// a direct scheme launch or a fallback gives its own result with false as the second value.
void WXApi::launchWechatWithExtralUrl(const WXString& extraUrl, bool forceScheme, const WXString& contextId,
                                      const WXString& paramsDataStr, bool unnecessaryDataErased,
                                      LaunchCompletion completion) {
    // Lets the callbacks below report without testing for a null completion each time.
    auto done = [completion](bool opened, bool byUniversalLink) {
        if (completion) completion(opened, byUniversalLink);
    };
    // Worked out once, so the direct scheme URL and the fallback one agree on it.
    bool appendBundleID = WeChatApiUtil::isiOS13plus() && WeChatApiUtil::isWXSupportUniversalLinkAPI();
    // The context id is not part of a scheme URL, and the false passed below tells the URL builder
    // that this is no fallback; the fallback further down passes true.
    if (forceScheme || isDefaultLaunchByScheme()) {
        auto url = WeChatIdentityHandler::genWeChatUrlSchemeUrl(extraUrl, appendBundleID, false, paramsDataStr,
                                                               unnecessaryDataErased);
        launchApplicationWithUrl(url, [done](bool opened) {
            wxLogInfo(std::string("launch app with scheme url ret:") + yesNo(opened));
            done(opened, false);
        });
        return;
    }
    auto token = WeChatIdentityHandler::loadTokenFromKeychain();
    auto url = WeChatIdentityHandler::genWeChatUniversalLinkWithExtraUrl(extraUrl, token, contextId, paramsDataStr,
                                                                        unnecessaryDataErased);
    // Copies keep the arguments alive for the fallback, whose URL is built only after the
    // universal link has failed. If the link is refused and the scheme then opens, the caller sees
    // one call, (true, false).
    launchApplicationWithUrl(url, [=](bool opened) {
        if (opened) {
            wxLogInfo("launch app with universal link, ret:1");
            done(true, true);
            return;
        }
        auto schemeUrl = WeChatIdentityHandler::genWeChatUrlSchemeUrl(extraUrl, appendBundleID, true, paramsDataStr,
                                                                     unnecessaryDataErased);
        wxLogError("lauch app fail and need degrade, url:" + wxLoggedURL(orNull(url)) +
                   ", schemeURL:" + wxLoggedURL(orNull(schemeUrl)) + " ");
        launchApplicationWithUrl(schemeUrl, [done, schemeUrl](bool degraded) {
            wxLogInfo(std::string("degrade launch app ret:") + yesNo(degraded) +
                      ", with url:" + wxLoggedURL(orNull(schemeUrl)));
            done(degraded, false);
        });
    });
}

// The single point where a URL is opened, and one result comes back for each call. A null URL, as
// a failed URL builder may hand over, is logged and completed with false at once.
void WXApi::launchApplicationWithUrl(const WXString& url, Completion completion) {
    if (!url) {
        wxLogError("launch app fail, url is nil!");
        if (completion) completion(false);
        return;
    }
    std::string text = *url;
    // With this option iOS opens an https link only if an installed application claims it as a
    // universal link, and otherwise reports failure. Without it the link could open in the browser
    // and count as success, and the scheme fallback would not be tried.
    bool universalLinkOnly = text.starts_with("https") && WeChatApiUtil::isiOS10plus();
    nlohmann::json options = nlohmann::json::object();
    if (universalLinkOnly) options[platform::UIApplicationOpenURLOptionUniversalLinksOnly] = true;
    platform::Applications::shared().openURL(text, options, [text, universalLinkOnly, completion](bool opened) {
        if (universalLinkOnly) {
            if (opened) wxLogInfo("launch app with ul only success");
            else wxLogError("launch app with ul only fail, url:" + wxLoggedURL(text));
        } else {
            if (opened) wxLogInfo("launch app with url success");
            else wxLogError("launch app fail, isUlLaunch:0, url:" + wxLoggedURL(text));
        }
        if (completion) completion(opened);
    });
}

}  // namespace wechat
