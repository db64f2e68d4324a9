/*
 * Shows the login pages in a web view and decides for each navigation whether it stays there or
 * goes to the system. The screen is made with initWithDelegate, its web view is built when the
 * view loads, and refresh brings in a page. Navigations reach the controller through a small
 * delegate object, which the controller owns and which points back only weakly, so the two do not
 * keep each other alive.
 */
#include "connectors/wechat/WXWebViewController.hpp"

#include "connectors/wechat/WXURLText.hpp"
#include "platform/Applications.hpp"
#include "platform/AsciiText.hpp"
#include "platform/MainLoop.hpp"

namespace wechat {

// The web view's navigation delegate; holds the controller weakly, as the
// web view holds its delegate.
class WXWebViewController::Navigation : public platform::WKNavigationDelegate {
public:
    explicit Navigation(std::weak_ptr<WXWebViewController> owner) : owner_(std::move(owner)) {}
    void decidePolicyForNavigationAction(platform::WKWebView&, const platform::WKNavigationAction& action,
                                         std::function<void(platform::WKNavigationActionPolicy)> decisionHandler) override {
        if (auto owner = owner_.lock()) owner->decidePolicyForNavigationAction(action, decisionHandler);
        else decisionHandler(platform::WKNavigationActionPolicyAllow);
    }

private:
    std::weak_ptr<WXWebViewController> owner_;
};

std::shared_ptr<WXWebViewController> WXWebViewController::initWithDelegate(
    std::shared_ptr<WXWebViewControllerDelegate> delegate, std::string appId) {
    // The controller has to live in a shared_ptr from the start: viewDidLoad takes a weak pointer
    // to itself for the navigation delegate.
    auto controller = std::make_shared<WXWebViewController>();
    controller->delegate_ = std::move(delegate);
    controller->appId_ = std::move(appId);
    return controller;
}

void WXWebViewController::viewDidLoad() {
    platform::WKWebViewConfiguration configuration;
    const auto& screen = platform::UIScreen::mainScreen();
    if (screen.systemMajorVersion() >= 13 && screen.userInterfaceIdiom() == platform::UIUserInterfaceIdiomPad)
        configuration.defaultWebpagePreferences.preferredContentMode = platform::WKContentModeMobile;
    webView_ = std::make_shared<platform::WKWebView>(screen.bounds(), configuration);
    webView_->autoresizingMask = platform::UIViewAutoresizingFlexibleWidth | platform::UIViewAutoresizingFlexibleHeight;
    webView_->userInteractionEnabled = true;
    navigationDelegate_ =
        std::make_shared<Navigation>(std::static_pointer_cast<WXWebViewController>(weak_from_this().lock()));
    // The web view does not keep its delegate alive; the member navigationDelegate_ does.
    webView_->navigationDelegate = navigationDelegate_;
    view()->addSubview(webView_);
}

void WXWebViewController::refresh(const std::string& url) {
    QV_ASSERT_MAIN_THREAD();
    // Asking for the view makes it load, and viewDidLoad then creates webView_. Without this call
    // a first refresh would find no web view and load nothing.
    view();
    if (webView_) webView_->loadRequest(url);
}

void WXWebViewController::decidePolicyForNavigationAction(
    const platform::WKNavigationAction& action,
    const std::function<void(platform::WKNavigationActionPolicy)>& decisionHandler) {
    auto url = wxParseURL(action.url);
    // A URL that does not parse gets an empty scheme, so it fails the http test and is caught by
    // the check for a missing URL below.
    const std::string scheme = url ? platform::asciiLower(url->scheme) : std::string();
    if (scheme == "http" || scheme == "https") {
        decisionHandler(platform::WKNavigationActionPolicyAllow);
        return;
    }
    // Only the pages' way back to this application leaves the web view; any
    // other URL is not opened, which counts as a failed opening.
    if (!url || appId_.empty() || scheme != platform::asciiLower(appId_)) {
        decisionHandler(platform::WKNavigationActionPolicyAllow);
        return;
    }
    // The policy answer waits until the system reports whether the URL opened. The handler is
    // captured by copy, since the reference may be gone by then.
    platform::Applications::shared().openURL(action.url, nlohmann::json::object(), [decisionHandler](bool opened) {
        decisionHandler(opened ? platform::WKNavigationActionPolicyCancel : platform::WKNavigationActionPolicyAllow);
    });
}

}  // namespace wechat
