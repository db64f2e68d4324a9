#pragma once
// The web login screen: one web view filling the screen. Pages load in it;
// a navigation to anything but http(s) leaves it for the system, and only
// when the URL's scheme is the registered app id (the pages' way back to
// this application). Main thread only.
#include <functional>
#include <memory>
#include <string>

#include "connectors/wechat/WXWebViewControllerDelegate.hpp"
#include "platform/Views.hpp"
#include "platform/WebView.hpp"

namespace wechat {

class WXWebViewController : public platform::UIViewController {
public:
    // Keeps `delegate` (retained). `appId` is the scheme the screen may hand
    // to the system.
    static std::shared_ptr<WXWebViewController> initWithDelegate(std::shared_ptr<WXWebViewControllerDelegate> delegate,
                                                                 std::string appId);

    // Builds the web view: the main screen's bounds, resizing with the
    // controller's view, mobile content mode on a pad from iOS 13.
    void viewDidLoad() override;
    // Loads the URL in the web view (the view is built first when needed).
    void refresh(const std::string& url);

    std::shared_ptr<platform::WKWebView> webView() const { return webView_; }
    const std::shared_ptr<WXWebViewControllerDelegate>& delegate() const { return delegate_; }
    const std::string& appId() const { return appId_; }
    void setAppId(std::string appId) { appId_ = std::move(appId); }

    // The navigation policy: http and https stay; a URL whose scheme is the
    // app id is handed to the system (cancelled when it opens, allowed when
    // not); any other URL is not opened and is allowed, as a failed opening.
    void decidePolicyForNavigationAction(const platform::WKNavigationAction& action,
                                         const std::function<void(platform::WKNavigationActionPolicy)>& decisionHandler);

private:
    class Navigation;
    std::shared_ptr<WXWebViewControllerDelegate> delegate_;
    std::string appId_;
    std::shared_ptr<platform::WKWebView> webView_;
    std::shared_ptr<platform::WKNavigationDelegate> navigationDelegate_;
};

}  // namespace wechat
