#include "platform/WebView.hpp"

#include "platform/TextEncoding.hpp"

namespace platform {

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

std::uint64_t WebEngine::beginLoad() {
    endLoad();
    loading = true;
    return loadID_;
}

void WebEngine::endLoad() {
    ++loadID_;
    loading = false;
    if (auto task = std::move(transfer_)) task->cancel();
    transfer_.reset();
}

void WebEngine::reload() {
    ++reloadCount_;
    if (!url_.empty()) loads_.push_back(url_);
}

namespace {
// One step through the history: the page on top of `from` becomes current and
// the current one goes onto `to`. False when `from` is empty.
bool stepHistory(std::vector<std::string>& from, std::vector<std::string>& to, std::string& url) {
    if (from.empty()) return false;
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
    const bool decoded = load.decoded;
    dataLoads_.push_back(std::move(load));
    return decoded;
}

// ---- WKWebView

void WKWebView::loadRequest(const std::string& url) { decide(WKNavigationAction{url, WKNavigationTypeOther}); }

void WKWebView::navigate(const std::string& url, WKNavigationType type) { decide(WKNavigationAction{url, type}); }

std::vector<WKWebView::Navigation> WKWebView::navigations() const {
    std::vector<Navigation> out;
    for (const auto& n : navigations_.entries()) out.push_back(*n);
    return out;
}

void WKWebView::decide(WKNavigationAction action) {
    auto navigation = std::make_shared<Navigation>();
    navigation->action = action;
    navigations_.push(navigation);
    std::weak_ptr<WKWebView> weakSelf = std::static_pointer_cast<WKWebView>(weak_from_this().lock());
    auto decided = [weakSelf, navigation, url = action.url](WKNavigationActionPolicy policy) {
        if (navigation->decision != Navigation::Decision::Pending) return;  // the first decision counts
        const bool allow = policy == WKNavigationActionPolicyAllow;
        navigation->decision = allow ? Navigation::Decision::Allowed : Navigation::Decision::Cancelled;
        if (!allow) return;
        if (auto self = weakSelf.lock()) self->loadURL(url);
    };
    auto delegate = navigationDelegate.lock();
    if (!delegate) {
        decided(WKNavigationActionPolicyAllow);
        return;
    }
    delegate->decidePolicyForNavigationAction(*this, action, decided);
}

}  // namespace platform
