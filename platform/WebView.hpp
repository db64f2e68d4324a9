#pragma once
// Web views, headless. `WebEngine` is what a web view has been asked to do
// and the state of its current load: the URLs loaded (with back and forward
// history), scripts evaluated (answered by a responder the owner or a test
// sets), data loads, and the transfer of the load in progress. The engine
// draws nothing and fetches nothing by itself; its owner performs the loads.
//
// `WKWebView` is the view that carries an engine and asks its navigation
// delegate about every navigation: a load the application asks for and one
// the page starts (a link or a redirect, played by tests through
// `navigate`). Each navigation and its decision is recorded. Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/BoundedRecord.hpp"
#include "platform/HttpClient.hpp"
#include "platform/Views.hpp"

namespace platform {

class WebEngine {
public:
    using Responder = std::function<nlohmann::json(const std::string& script)>;
    // Completion of an evaluation: the value and whether it failed.
    using Completion = std::function<void(const nlohmann::json& value, bool failed)>;
    // An asynchronous responder keeps the completion and calls it when it likes.
    using AsyncResponder = std::function<void(const std::string& script, Completion completion)>;

    virtual ~WebEngine() = default;

    // Loads a URL: the back list grows, the forward list empties.
    void loadURL(const std::string& url);
    const std::string& url() const { return url_; }
    const std::vector<std::string>& loads() const { return loads_; }
    // Loads ever started (the record keeps only the latest).
    std::size_t loadCount() const { return loads_.pushed(); }
    std::string currenLocationHref() const { return url_; }
    bool isFileURL() const;

    // Abandons the load in progress: its transfer is cancelled and it ends
    // with neither "loaded" nor "failed".
    void stopLoading();
    void reload();
    bool canGoBack() const { return !backList_.empty(); }
    bool canGoForward() const { return !forwardList_.empty(); }
    void goBack();
    void goForward();
    int stopCount() const { return stopCount_; }
    int reloadCount() const { return reloadCount_; }

    // Evaluates script: records it and returns the responder's answer (null without one).
    nlohmann::json evaluateJavaScript(const std::string& script);
    // Evaluates script and hands the answer to `completion` (may be empty).
    void evaluateJavaScript(const std::string& script, Completion completion);
    const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
    void setResponder(Responder responder) { responder_ = std::move(responder); }
    void setAsyncResponder(AsyncResponder responder) { asyncResponder_ = std::move(responder); }

    // Text loads: `data` holds the bytes as given, in the charset that
    // `encodingName` names; `text` the characters the engine read from them
    // (UTF-8), empty when they could not be read.
    struct DataLoad {
        std::string data;
        std::string mimeType;
        std::string encodingName;
        std::string baseURL;
        std::string text;
        bool decoded = false;
    };
    const std::vector<DataLoad>& dataLoads() const { return dataLoads_; }
    // Records the load and reads the bytes in their charset; false when they
    // are not text in it.
    bool loadData(DataLoad load);

    // The current load: each new load and each stop takes a new number, so a
    // transfer that finishes for an abandoned load is recognised and dropped.
    std::uint64_t beginLoad();
    bool isCurrentLoad(std::uint64_t id) const { return loading && id == loadID_; }
    void setTransfer(std::shared_ptr<HttpTask> task) { transfer_ = std::move(task); }
    void endLoad();

    std::string title;
    bool loading = false;

private:
    std::string url_;
    BoundedRecord<std::string> loads_;
    std::vector<std::string> backList_;
    std::vector<std::string> forwardList_;
    BoundedRecord<std::string> scripts_;
    BoundedRecord<DataLoad> dataLoads_{
        BoundedRecord<DataLoad>::kDefaultCount, BoundedRecord<DataLoad>::kDefaultBytes,
        [](const DataLoad& d) { return sizeof(d) + d.data.size() + d.text.size() + d.baseURL.size(); }};
    Responder responder_;
    AsyncResponder asyncResponder_;
    int stopCount_ = 0;
    int reloadCount_ = 0;
    std::uint64_t loadID_ = 0;
    std::shared_ptr<HttpTask> transfer_;
};

// ---- The web view and its navigation delegate

enum WKNavigationActionPolicy : long long { WKNavigationActionPolicyCancel = 0, WKNavigationActionPolicyAllow = 1 };
enum WKNavigationType : long long {
    WKNavigationTypeLinkActivated = 0,
    WKNavigationTypeFormSubmitted = 1,
    WKNavigationTypeBackForward = 2,
    WKNavigationTypeReload = 3,
    WKNavigationTypeFormResubmitted = 4,
    WKNavigationTypeOther = -1,
};
enum WKContentMode : long long { WKContentModeRecommended = 0, WKContentModeMobile = 1, WKContentModeDesktop = 2 };

struct WKNavigationAction {
    std::string url;
    WKNavigationType navigationType = WKNavigationTypeOther;
    std::string httpMethod = "GET";
};

enum WKNavigationResponsePolicy : long long {
    WKNavigationResponsePolicyCancel = 0,
    WKNavigationResponsePolicyAllow = 1,
};

// The server's answer to an allowed navigation, before the page commits.
struct WKNavigationResponse {
    std::string url;
    long long statusCode = 200;
    std::string mimeType = "text/html";
};

// Why a navigation failed: a URL error code (-999 cancelled, -1001 timed
// out, -1004 could not connect...), the URL that failed and a description.
struct WKNavigationError {
    long long code = 0;
    std::string domain = "NSURLErrorDomain";
    std::string failingURL;
    std::string localizedDescription;
};

// The request the web view is showing or loading.
struct WKURLRequest {
    std::string url;
    std::string httpMethod = "GET";
};

// A message a page posts with window.webkit.messageHandlers.<name>.postMessage(body).
struct WKScriptMessage {
    std::string name;
    nlohmann::json body;
};

class WKUserContentController;

class WKScriptMessageHandler {
public:
    virtual ~WKScriptMessageHandler() = default;
    virtual void didReceiveScriptMessage(WKUserContentController& controller, const WKScriptMessage& message) = 0;
};

// The page's message handlers by name. Handlers are retained, as on the
// device, until they are removed.
class WKUserContentController {
public:
    // False (and nothing changes) when a handler already has the name.
    bool addScriptMessageHandler(std::shared_ptr<WKScriptMessageHandler> handler, const std::string& name);
    void removeScriptMessageHandlerForName(const std::string& name);
    bool hasScriptMessageHandler(const std::string& name) const { return handlers_.count(name) != 0; }
    // The page posts a message (tests): delivered to the handler of that
    // name; false when there is none (the page's call fails).
    bool postMessage(const std::string& name, const nlohmann::json& body);

private:
    std::map<std::string, std::shared_ptr<WKScriptMessageHandler>> handlers_;
};

class UIScrollView;

class UIScrollViewDelegate {
public:
    virtual ~UIScrollViewDelegate() = default;
    virtual void scrollViewWillBeginDecelerating(UIScrollView& scrollView) {}
    virtual void scrollViewDidEndDecelerating(UIScrollView& scrollView) {}
};

// A scrolling view; tests play the user's flicks through the deceleration
// handles.
class UIScrollView : public UIView {
public:
    using UIView::UIView;
    // Not retained, as on the device.
    std::weak_ptr<UIScrollViewDelegate> delegate;
    bool isDecelerating() const { return decelerating_; }
    // A flick ends and the content starts gliding / comes to rest.
    void beginDecelerating();
    void endDecelerating();

private:
    bool decelerating_ = false;
};

struct WKWebpagePreferences {
    WKContentMode preferredContentMode = WKContentModeRecommended;
};
struct WKWebViewConfiguration {
    WKWebpagePreferences defaultWebpagePreferences;
};

class WKWebView;

class WKNavigationDelegate {
public:
    virtual ~WKNavigationDelegate() = default;
    // Asked once per navigation; the decision handler may be called later
    // (the navigation waits) and counts only the first time. A delegate
    // that never calls it leaves the navigation pending.
    virtual void decidePolicyForNavigationAction(WKWebView& webView, const WKNavigationAction& action,
                                                 std::function<void(WKNavigationActionPolicy)> decisionHandler) {
        decisionHandler(WKNavigationActionPolicyAllow);
    }
    // Asked once per response of an allowed navigation, like the action.
    virtual void decidePolicyForNavigationResponse(WKWebView& webView, const WKNavigationResponse& response,
                                                   std::function<void(WKNavigationResponsePolicy)> decisionHandler) {
        decisionHandler(WKNavigationResponsePolicyAllow);
    }
    // An allowed navigation starts loading.
    virtual void didStartProvisionalNavigation(WKWebView& webView) {}
    // The page has loaded.
    virtual void didFinishNavigation(WKWebView& webView) {}
    // A navigation failed before its response was taken / after it committed.
    virtual void didFailProvisionalNavigation(WKWebView& webView, const WKNavigationError& error) {}
    virtual void didFailNavigation(WKWebView& webView, const WKNavigationError& error) {}
};

class WKWebView : public UIView, public WebEngine {
public:
    explicit WKWebView(CGRect frame, WKWebViewConfiguration configuration = {})
        : UIView(frame), configuration_(configuration) {}

    const WKWebViewConfiguration& configuration() const { return configuration_; }
    WKUserContentController& userContentController() { return userContentController_; }
    // Not retained, as on the device.
    std::weak_ptr<WKNavigationDelegate> navigationDelegate;
    // Replaces the engine's own user agent when not empty.
    std::string customUserAgent;
    bool allowsLinkPreview = true;
    bool opaque = true;
    // The page's scroll view (made on first use).
    std::shared_ptr<UIScrollView> scrollView();

    // Loads the URL when the navigation delegate allows it (every navigation
    // is allowed without a delegate); the delegate then hears that it started.
    void loadRequest(const std::string& url, const std::string& httpMethod = "GET");
    // A navigation the page starts (tests): the delegate decides as for a load.
    void navigate(const std::string& url, WKNavigationType type = WKNavigationTypeLinkActivated);
    // The request of the page shown or loading (an empty URL before the first).
    WKURLRequest currentRequest() const { return currentRequest_; }

    // The load in progress, played by tests. `respond` asks the delegate
    // about the server's answer: allowed, the load goes on; cancelled, it
    // fails before committing with code 102 ("Frame load interrupted").
    // False when no allowed navigation is loading.
    bool respond(long long statusCode, const std::string& mimeType = "text/html");
    // The page loaded / the load failed (the failing URL is the request's
    // when `failingURL` is empty); false when nothing is loading.
    bool finishNavigation();
    bool failNavigation(long long code, const std::string& failingURL = "");

    struct Navigation {
        WKNavigationAction action;
        enum class Decision { Pending, Allowed, Cancelled } decision = Decision::Pending;
    };
    // Every navigation asked about, the latest last (bounded).
    std::vector<Navigation> navigations() const;

private:
    void decide(WKNavigationAction action);
    void startLoad(const WKNavigationAction& action);
    WKWebViewConfiguration configuration_;
    WKUserContentController userContentController_;
    std::shared_ptr<UIScrollView> scrollView_;
    BoundedRecord<std::shared_ptr<Navigation>> navigations_;
    WKURLRequest currentRequest_;
    // The allowed navigation being loaded: 0 none, 1 waiting for its
    // response, 2 committed.
    int loadPhase_ = 0;
};

}  // namespace platform
