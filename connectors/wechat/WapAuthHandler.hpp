#pragma once
// The web login fallback: when WeChat is not installed, an authorisation
// request shows WeChat's mobile web login in a screen of its own. The pages
// send the application back to itself ("<app id>://wapoauth?..."), which the
// answer path hands to `handleWapOAuthOpenUrl`; the login ends with WeChat's
// oauth answer (the answer path calls `endWapAuth`, then the delegate's
// `onResp`), with the user leaving ("退出登录": a SendAuthResp with errCode
// -2), or with a new web login. One process-wide instance; main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "connectors/wechat/WXApiDelegate.hpp"
#include "connectors/wechat/WXApiObject.hpp"
#include "connectors/wechat/WXWebViewControllerDelegate.hpp"
#include "platform/Views.hpp"

namespace wechat {

class WXWebViewController;

class WapAuthHandler : public WXWebViewControllerDelegate,
                       public platform::UIPresentationOwner,
                       public std::enable_shared_from_this<WapAuthHandler> {
public:
    static std::shared_ptr<WapAuthHandler> shareWapAuthHandlerInstance();

    // Starts a web login from `currentVC` (ending a running one first,
    // without an answer to its delegate); always YES.
    bool beginWapAuth(const std::shared_ptr<SendAuthReq>& req, const std::shared_ptr<platform::UIViewController>& currentVC,
                      const std::string& appId, const std::shared_ptr<WXApiDelegate>& delegate);
    // YES when `url` continues the running web login: it begins with
    // "<app id>://wapoauth?" and is followed by a well-formed query (not
    // empty, no "#", no white space), which goes on to the SMS page.
    bool handleWapOAuthOpenUrl(const std::string& url);
    // Whether an oauth answer carrying `state` is the running web login's own:
    // it carries the state the login's request was sent with (as sent, or
    // still escaped); a login sent without a state takes an answer without
    // one (or with an empty one).
    bool answersOwnRequest(const WXString& state) const;
    // NO when no web login runs; else ends it (screen dismissed) and YES.
    bool endWapAuth();
    // The navigation button's action: asks the user whether to leave.
    void cancelWapOAuth();
    // Ends the web login without an answer to the delegate.
    void onCancelOAuthWebView();
    // The current screen, made first when there is none.
    std::shared_ptr<WXWebViewController> getWebViewController();
    std::string getMobileCheckUrl() const;
    std::string getSmsAuthorizeUrl(const std::string& query) const;

    void onShowLeftBar() override;
    void onHiddenLeftBar() override;
    // The web login's screen was taken off screen with a controller below
    // it: the login ends as if the user had left it (errCode -2).
    void presentationTakenAway(platform::UIViewController& controller) override;

    std::shared_ptr<WXWebViewController> webViewController() const { return webViewController_; }
    const std::string& appId() const { return appId_; }
    std::uint64_t timeStamp() const { return timeStamp_; }
    const std::shared_ptr<SendAuthReq>& sendAuthReq() const { return sendAuthReq_; }
    bool running() const { return running_; }
    std::shared_ptr<WXApiDelegate> delegate() const { return delegate_.lock(); }

private:
    // The user leaves: the delegate hears a SendAuthResp with errCode -2, as
    // the answer of the login's own request, then the login ends.
    void leave();
    void dismissWebViewController();
    std::shared_ptr<WXWebViewController> webViewController_;
    std::shared_ptr<platform::UINavigationController> navigationController_;
    std::string appId_;
    std::uint64_t timeStamp_ = 0;
    std::shared_ptr<SendAuthReq> sendAuthReq_;
    bool running_ = false;
    std::weak_ptr<WXApiDelegate> delegate_;
};

}  // namespace wechat
