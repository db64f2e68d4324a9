/*
 * Turns requests on a headless web view into recorded state and delegate calls. The engine half
 * keeps the current URL, two history stacks and a load number that tells a live transfer from an
 * abandoned one. In the view half, loadRequest and navigate both go through decide, and an allowed
 * action reaches startLoad, which sets the phase to 1. An allowed response moves the phase to 2,
 * and finishing, failing or a refused response brings it back to 0. Delegate decisions may arrive
 * late, so their callbacks hold the view weakly and check its state again before acting.
 */
#include "platform/WebView.hpp"

#include "platform/TextEncoding.hpp"

namespace platform {

// The first load leaves no history entry, because the URL is still empty. After loading A then B,
// the back list is [A]; going back makes A current and the forward list [B], and loading C then
// gives a back list of [A] and an empty forward list.
void WebEngine::loadURL(const std::string& url) {
    if (!url_.empty()) backList_.push_back(url_);
    forwardList_.clear();
    url_ = url;
    loads_.push_back(url);
}

bool WebEngine::isFileURL() const {
    if (url_.rfind("file:", 0) == 0) return true;
    // A bare path is a local file.
    return url_.find("://") == std::string::npos;
}

void WebEngine::stopLoading() {
    ++stopCount_;
    endLoad();
}

// Ending the previous load first cancels its transfer and takes the new number. From 0 this
// returns 1; a stop then moves the number to 2, so isCurrentLoad(1) is false even if another load
// has begun.
std::uint64_t WebEngine::beginLoad() {
    endLoad();
    loading = true;
    return loadID_;
}

void WebEngine::endLoad() {
    // The number and flag change before the cancel, so a callback run from inside it already finds
    // its load out of date.
    ++loadID_;
    loading = false;
    if (auto task = std::move(transfer_)) task->cancel();
    transfer_.reset();
}

// Records the current URL again without touching the history; with no URL yet, only the counter
// moves.
void WebEngine::reload() {
    ++reloadCount_;
    if (!url_.empty()) loads_.push_back(url_);
}

namespace {
// One step through the history: the page on top of `from` becomes current and
// the current one goes onto `to`. False when `from` is empty.
bool stepHistory(std::vector<std::string>& from, std::vector<std::string>& to, std::string& url) {
    if (from.empty()) return false;
    // The current URL must be saved before it is overwritten. goForward swaps the two lists, so
    // one step undoes the other.
    to.push_back(url);
    url = from.back();
    from.pop_back();
    return true;
}
}  // namespace

void WebEngine::goBack() {
    if (stepHistory(backList_, forwardList_, url_)) loads_.push_back(url_);
}

void WebEngine::goForward() {
    if (stepHistory(forwardList_, backList_, url_)) loads_.push_back(url_);
}

nlohmann::json WebEngine::evaluateJavaScript(const std::string& script) {
    scripts_.push_back(script);
    return responder_ ? responder_(script) : nlohmann::json(nullptr);
}

void WebEngine::evaluateJavaScript(const std::string& script, Completion completion) {
    // An asynchronous responder takes precedence over the plain one here. It gets a do-nothing
    // completion when the caller gave none, so it can call it without checking. This branch
    // records the script itself, while the fallback leaves that to the other overload.
    if (asyncResponder_) {
        scripts_.push_back(script);
        asyncResponder_(script, completion ? std::move(completion) : Completion([](const nlohmann::json&, bool) {}));
        return;
    }
    nlohmann::json value = evaluateJavaScript(script);
    if (completion) completion(value, false);
}

bool WebEngine::loadData(DataLoad load) {
    auto text = platform::convertText(load.data, load.encodingName, "UTF-8");
    load.decoded = text.ok();
    load.text = std::move(text.bytes);
    // Copied out because the load is moved into the record next. Loads that fail to decode are
    // recorded too.
    const bool decoded = load.decoded;
    dataLoads_.push_back(std::move(load));
    return decoded;
}

// ---- WKWebView

bool WKUserContentController::addScriptMessageHandler(std::shared_ptr<WKScriptMessageHandler> handler,
                                                      const std::string& name) {
    if (!handler || handlers_.count(name)) return false;
    handlers_[name] = std::move(handler);
    return true;
}

void WKUserContentController::removeScriptMessageHandlerForName(const std::string& name) { handlers_.erase(name); }

bool WKUserContentController::postMessage(const std::string& name, const nlohmann::json& body) {
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return false;
    auto handler = it->second;  // kept while it runs, even if it removes itself
    handler->didReceiveScriptMessage(*this, WKScriptMessage{name, body});
    return true;
}

void UIScrollView::beginDecelerating() {
    decelerating_ = true;
    if (auto d = delegate.lock()) d->scrollViewWillBeginDecelerating(*this);
}

void UIScrollView::endDecelerating() {
    // An end without a matching begin is ignored, so the delegate hears of a stop only after a
    // glide.
    if (!decelerating_) return;
    decelerating_ = false;
    if (auto d = delegate.lock()) d->scrollViewDidEndDecelerating(*this);
}

std::shared_ptr<UIScrollView> WKWebView::scrollView() {
    if (!scrollView_) {
        // The origin is zero because a subview's frame is in its parent's coordinates; the size is
        // the one the web view has at first use.
        scrollView_ = std::make_shared<UIScrollView>(CGRectMake(0, 0, frame.size.width, frame.size.height));
        addSubview(scrollView_);
    }
    return scrollView_;
}

void WKWebView::loadRequest(const std::string& url, const std::string& httpMethod) {
    WKNavigationAction action{url, WKNavigationTypeOther};
    action.httpMethod = httpMethod.empty() ? "GET" : httpMethod;
    decide(action);
}

void WKWebView::startLoad(const WKNavigationAction& action) {
    // All state is set before the delegate is told, so it may call respond or finishNavigation
    // from within the callback.
    loadURL(action.url);
    currentRequest_ = WKURLRequest{action.url, action.httpMethod};
    loading = true;
    loadPhase_ = 1;
    if (auto delegate = navigationDelegate.lock()) delegate->didStartProvisionalNavigation(*this);
}

// True means the delegate was asked, not that it allowed the response; its decision may still be
// outstanding.
bool WKWebView::respond(long long statusCode, const std::string& mimeType) {
    if (loadPhase_ != 1) return false;
    WKNavigationResponse response{currentRequest_.url, statusCode, mimeType};
    std::weak_ptr<WKWebView> weakSelf = std::static_pointer_cast<WKWebView>(weak_from_this().lock());
    const std::string url = currentRequest_.url;
    auto answered = std::make_shared<bool>(false);
    auto decided = [weakSelf, answered, url](WKNavigationResponsePolicy policy) {
        if (*answered) return;  // the first decision counts
        *answered = true;
        auto self = weakSelf.lock();
        // A late decision is dropped when the view is gone, the load has already ended, or a
        // different URL is now loading.
        if (!self || self->loadPhase_ != 1 || self->currentRequest_.url != url) return;
        if (policy == WKNavigationResponsePolicyAllow) {
            self->loadPhase_ = 2;
            return;
        }
        self->loadPhase_ = 0;
        self->loading = false;
        if (auto delegate = self->navigationDelegate.lock())
            delegate->didFailProvisionalNavigation(*self, WKNavigationError{102, "WebKitErrorDomain", url,
                                                                            "Frame load interrupted"});
    };
    auto delegate = navigationDelegate.lock();
    if (!delegate) {
        decided(WKNavigationResponsePolicyAllow);
    } else {
        delegate->decidePolicyForNavigationResponse(*this, response, decided);
    }
    return true;
}

// Accepted in phase 1 as well as 2, so a load can finish without respond having been called.
bool WKWebView::finishNavigation() {
    if (loadPhase_ == 0) return false;
    loadPhase_ = 0;
    loading = false;
    if (auto delegate = navigationDelegate.lock()) delegate->didFinishNavigation(*this);
    return true;
}

bool WKWebView::failNavigation(long long code, const std::string& failingURL) {
    if (loadPhase_ == 0) return false;
    // Read before the phase is cleared, since it picks the callback: a failure in phase 2 goes to
    // didFailNavigation, one in phase 1 to didFailProvisionalNavigation.
    const bool committed = loadPhase_ == 2;
    loadPhase_ = 0;
    loading = false;
    WKNavigationError error{code, "NSURLErrorDomain", failingURL.empty() ? currentRequest_.url : failingURL,
                            code == -999 ? "cancelled" : "The page could not be loaded."};
    if (auto delegate = navigationDelegate.lock()) {
        if (committed) {
            delegate->didFailNavigation(*this, error);
        } else {
            delegate->didFailProvisionalNavigation(*this, error);
        }
    }
    return true;
}

void WKWebView::navigate(const std::string& url, WKNavigationType type) { decide(WKNavigationAction{url, type}); }

// Returns copies, so a decision made later does not show in a list already handed out.
std::vector<WKWebView::Navigation> WKWebView::navigations() const {
    std::vector<Navigation> out;
    for (const auto& n : navigations_.entries()) out.push_back(*n);
    return out;
}

void WKWebView::decide(WKNavigationAction action) {
    // Shared by the record and the callback: a late decision updates the recorded entry, and the
    // callback can still use it after the bounded record has dropped it.
    auto navigation = std::make_shared<Navigation>();
    navigation->action = action;
    navigations_.push(navigation);
    // Needs the view to be owned by a shared pointer; otherwise this stays empty and an allowed
    // navigation is recorded but never starts.
    std::weak_ptr<WKWebView> weakSelf = std::static_pointer_cast<WKWebView>(weak_from_this().lock());
    auto decided = [weakSelf, navigation, action](WKNavigationActionPolicy policy) {
        if (navigation->decision != Navigation::Decision::Pending) return;  // the first decision counts
        const bool allow = policy == WKNavigationActionPolicyAllow;
        navigation->decision = allow ? Navigation::Decision::Allowed : Navigation::Decision::Cancelled;
        // A cancelled navigation leaves the URL, the history and any load in progress as they
        // were, as does a pending one.
        if (!allow) return;
        if (auto self = weakSelf.lock()) self->startLoad(action);
    };
    auto delegate = navigationDelegate.lock();
    if (!delegate) {
        decided(WKNavigationActionPolicyAllow);
        return;
    }
    delegate->decidePolicyForNavigationAction(*this, action, decided);
}

}  // namespace platform
