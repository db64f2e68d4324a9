#pragma once
// Asks the vendor's web host whether a merchant's page may render inside the
// application: an invisible web view posts a hidden form to the check
// endpoint, and the HTTP status of the answer decides (200 yes, anything
// else no), within the time limit of the pushed configuration
// ("configWebCheckTimeOut" seconds, 3 without one).
//
// One question at a time: a newer question replaces a pending one, which is
// then dropped unanswered together with its web view and its timer, so each
// answer and each time limit belongs to exactly one question. Main thread
// only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connectors/alipay/webcashier/MQPWebView.hpp"
#include "platform/MainLoop.hpp"
#include "platform/WebView.hpp"

namespace alipay {

class MQPWebViewCheck : public platform::WKNavigationDelegate,
                        public std::enable_shared_from_this<MQPWebViewCheck> {
public:
    static constexpr const char* kCheckPath = "/h5/checkStatus.json";
    static constexpr std::int64_t kDefaultTimeOutSeconds = 3;

    static std::shared_ptr<MQPWebViewCheck> shared();

    // `block` hears YES when the page at `url` may render in the web view.
    void checkUrlShouldRenderInWebview(const std::string& url, std::function<void(bool)> block);
    // Builds the check form for the page's host and submits it from the
    // invisible web view.
    void postCheckRequestByJS(const std::string& url);
    void removeWebView();

    // Navigation delegate: every navigation is allowed; the answer to the
    // form decides the pending question and is never loaded.
    void decidePolicyForNavigationAction(platform::WKWebView& webView, const platform::WKNavigationAction& action,
                                         std::function<void(platform::WKNavigationActionPolicy)> decisionHandler) override;
    void decidePolicyForNavigationResponse(platform::WKWebView& webView, const platform::WKNavigationResponse& response,
                                           std::function<void(platform::WKNavigationResponsePolicy)> decisionHandler) override;

    // The limit in seconds: the configuration's value read as an integer
    // (0 when it is not a number), 3 without one.
    static std::int64_t timeOutSeconds();
    // The page function that posts a form, and the script submitting `form`
    // (a JSON object text) to `checkURL`.
    static const std::string& postFunctionScript();
    static std::string postScript(const std::string& checkURL, const std::string& formObject);

    // The pending question's receiver; empty when nothing is pending.
    std::function<void(bool)> completionBlock;
    // The invisible web view of the pending question; nullptr between checks.
    std::shared_ptr<MQPWebView> webview;

    // The check URL of the latest submission (empty before one).
    const std::string& lastCheckURL() const { return lastCheckURL_; }
    // The web host answers the pending form with `status` (tests, the
    // executable's script lines); false when no form is waiting.
    bool answerPendingForm(long long status);
    // Forgets the pending question, its timer and web view (tests).
    void reset();

private:
    void timeLimitReached(std::uint64_t question);
    void cancelTimer();

    std::uint64_t question_ = 0;
    std::optional<platform::TimerId> timer_;
    std::string lastCheckURL_;
};

}  // namespace alipay
