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
};

class WKWebView : public UIView, public WebEngine {
public:
    explicit WKWebView(CGRect frame, WKWebViewConfiguration configuration = {})
        : UIView(frame), configuration_(configuration) {}

    const WKWebViewConfiguration& configuration() const { return configuration_; }
    // Not retained, as on the device.
    std::weak_ptr<WKNavigationDelegate> navigationDelegate;

    // Loads the URL when the navigation delegate allows it (every navigation
    // is allowed without a delegate).
    void loadRequest(const std::string& url);
    // A navigation the page starts (tests): the delegate decides as for a load.
    void navigate(const std::string& url, WKNavigationType type = WKNavigationTypeLinkActivated);

    struct Navigation {
        WKNavigationAction action;
        enum class Decision { Pending, Allowed, Cancelled } decision = Decision::Pending;
    };
    // Every navigation asked about, the latest last (bounded).
    std::vector<Navigation> navigations() const;

private:
    void decide(WKNavigationAction action);
    WKWebViewConfiguration configuration_;
    BoundedRecord<std::shared_ptr<Navigation>> navigations_;
};

}  // namespace platform
