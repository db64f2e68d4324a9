#pragma once
// One screen of the web cashier: a web view under a navigation bar (back
// item, title, refresh item), a progress bar and, with the bar hidden, a
// bottom toolbar. Every navigation the page attempts passes the policy:
// result URLs end the cashier with their result, bridge URLs run natively,
// wallet and store URLs go to the system, the rest loads. Created and owned
// by MQPWebService; main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "connectors/alipay/webcashier/APayH5WapViewToolbar.hpp"
#include "connectors/alipay/webcashier/MQPWKJSBridge.hpp"
#include "connectors/alipay/webcashier/MQPWebProgress.hpp"
#include "connectors/alipay/webcashier/MQPWebView.hpp"
#include "platform/Controls.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/WebView.hpp"

namespace alipay {

class MQPWebService;

class MQPWebVC : public platform::UIViewController,
                 public platform::WKNavigationDelegate,
                 public platform::UIScrollViewDelegate,
                 public MQPJSBridgeURLHandler {
public:
    // Created through `initWithWebService` only (it must be owned by a shared pointer).
    static std::shared_ptr<MQPWebVC> initWithWebService(const std::shared_ptr<MQPWebService>& service);
    ~MQPWebVC() override;

    // Builds the screen and loads the first page; true when `url` is not empty.
    // `method` (when not empty) is the first request's HTTP method.
    bool openWithUrl(const std::string& url, const std::string& method, const std::string& title, long long h5mode);

    // Navigation delegate.
    void decidePolicyForNavigationAction(platform::WKWebView& webView, const platform::WKNavigationAction& action,
                                         std::function<void(platform::WKNavigationActionPolicy)> decisionHandler) override;
    void decidePolicyForNavigationResponse(platform::WKWebView& webView, const platform::WKNavigationResponse& response,
                                           std::function<void(platform::WKNavigationResponsePolicy)> decisionHandler) override;
    void didStartProvisionalNavigation(platform::WKWebView& webView) override;
    void didFinishNavigation(platform::WKWebView& webView) override;
    void didFailNavigation(platform::WKWebView& webView, const platform::WKNavigationError& error) override;

    // Scroll delegate: a back tap while the page glides waits for it to rest.
    void scrollViewWillBeginDecelerating(platform::UIScrollView& scrollView) override;
    void scrollViewDidEndDecelerating(platform::UIScrollView& scrollView) override;

    // The script bridge (its commands act on this screen).
    bool onJSBridgeURLHandler(const std::string& url) override;
    void loadJSBridge(std::function<void(bool)> completion);
    void onCallNativeFunc(const std::string& query);

    // Result URLs of the cashier: true when `url` ended it.
    bool onH5PayHandler(const std::string& url);
    void onH5PayWithError(const platform::WKNavigationError& error);

    void back();
    void refresh();
    void setTitle(const std::string& title);
    // Ends the cashier with the result (nullopt: none; the router reports its own).
    void onExitWithResult(std::optional<nlohmann::json> result);
    void showBackButton(bool show);
    void showRefreshButton(bool show);
    void showToolbar();
    void hideToolbar();
    // Opens {"url", "method", "title"} as a further cashier screen (http and https only).
    void pushWnd(const nlohmann::json& params);
    void onAction(const nlohmann::json& params);
    // Records a business error when both texts are non-empty.
    void onWebErr(const std::string& name, const std::string& log);
    void h5BackV1();
    void h5BackV2();
    void notifyPagefinish();
    void parseTitleFromDocument();
    void doClickNaviLeftAction();
    void doClickNaviRightAction();
    void setupWebView();
    void setupSDKUserAgent();
    void rotateAccordingToStatusBarOrientationAndSupportedOrientations();
    static double safeAreaHeight();

    // Parts of the screen (tests read them).
    bool isScrolling = false;
    bool isEnding = false;
    std::shared_ptr<MQPWebProgress> progress;
    std::optional<platform::WKURLRequest> urlReqest;
    std::shared_ptr<APayH5WapViewToolbar> toolbar;
    std::weak_ptr<MQPWebService> service;
    std::shared_ptr<MQPWebView> webView;
    std::shared_ptr<MQPWKJSBridge> jsBridge;
    std::shared_ptr<platform::UILabel> titleLabel() const { return titleLabel_; }

    static constexpr const char* kScriptMessageName = "MQPJSBridgeScheme";

private:
    MQPWebVC() = default;
    std::shared_ptr<MQPWebVC> self();
    std::weak_ptr<MQPWebVC> weakSelf();
    void setupNaviBar4VC(const std::string& left, const std::string& title, const std::string& right);
    std::shared_ptr<platform::UIBarButtonItem> leftItem(bool isLeft, const std::string& text,
                                                        std::function<void()> action);
    static std::shared_ptr<platform::UILabel> labelWithFrame(platform::CGRect frame, bool bold, double size,
                                                             const std::string& text);
    std::shared_ptr<platform::UIImageView> imageViewWithImageName(const std::string& name) const;
    void statusBarFrameOrOrientationChanged();
    std::shared_ptr<platform::UINavigationController> navigation() const { return navigationController.lock(); }
    bool navigationBarHidden() const;

    std::shared_ptr<platform::UILabel> titleLabel_;
    platform::NotificationCenter::Token orientationObserver_{};
    bool observing_ = false;
};

}  // namespace alipay
