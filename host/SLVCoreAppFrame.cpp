#include "host/SLVCoreAppFrame.hpp"

#include <algorithm>
#include <cstring>

#include "platform/NotificationCenter.hpp"

SLVSnapshot SLVSnapshot::filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                std::uint8_t a) {
    SLVSnapshot s;
    if (width <= 0 || height <= 0) return s;
    s.width = width;
    s.height = height;
    s.rgba.resize(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < s.rgba.size(); i += 4) {
        s.rgba[i] = r;
        s.rgba[i + 1] = g;
        s.rgba[i + 2] = b;
        s.rgba[i + 3] = a;
    }
    return s;
}

void SLVSnapshot::setPixel(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    if (x < 0 || y < 0 || x >= width || y >= height || empty()) return;
    std::uint8_t* p = rgba.data() + (std::size_t(y) * width + x) * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

bool checkImageIsPureWhite(const SLVSnapshot& image, long long region) {
    if (image.empty()) return true;
    const int h = image.height;
    const int third = h / 3;
    int first = 0, last = h;  // rows [first, last)
    switch (region) {
    case SLVWhiteCheckTop: last = std::max(third, 1); break;
    case SLVWhiteCheckBottom: first = h - std::max(third, 1); break;
    case SLVWhiteCheckCenter:
        first = third;
        last = std::max(h - third, first + 1);
        break;
    default: break;
    }
    const std::size_t rowBytes = std::size_t(image.width) * 4;
    // One white row compared against each row of the region.
    static thread_local std::vector<std::uint8_t> white;
    if (white.size() < rowBytes) white.assign(rowBytes, 0xFF);
    const std::uint8_t* base = image.rgba.data();
    for (int y = first; y < last; ++y)
        if (std::memcmp(base + std::size_t(y) * rowBytes, white.data(), rowBytes) != 0) return false;
    return true;
}

void SLVCoreWebEngine::loadURL(const std::string& url) {
    if (!url_.empty()) backList_.push_back(url_);
    forwardList_.clear();
    url_ = url;
    loads_.push_back(url);
}

bool SLVCoreWebEngine::isFileURL() const {
    if (url_.rfind("file:", 0) == 0) return true;
    // A bare path is a local file.
    return url_.find("://") == std::string::npos;
}

void SLVCoreWebEngine::stopLoading() {
    ++stopCount_;
    loading = false;
}

void SLVCoreWebEngine::reload() {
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

void SLVCoreWebEngine::goBack() {
    if (stepHistory(backList_, forwardList_, url_)) loads_.push_back(url_);
}

void SLVCoreWebEngine::goForward() {
    if (stepHistory(forwardList_, backList_, url_)) loads_.push_back(url_);
}

nlohmann::json SLVCoreWebEngine::evaluateJavaScript(const std::string& script) {
    scripts_.push_back(script);
    return responder_ ? responder_(script) : nlohmann::json(nullptr);
}

void SLVCoreWebEngine::evaluateJavaScript(const std::string& script, Completion completion) {
    if (asyncResponder_) {
        scripts_.push_back(script);
        asyncResponder_(script, completion ? std::move(completion) : Completion([](const nlohmann::json&, bool) {}));
        return;
    }
    nlohmann::json value = evaluateJavaScript(script);
    if (completion) completion(value, false);
}

void SLVCoreWebEngine::loadData(DataLoad load) { dataLoads_.push_back(std::move(load)); }

SLVCoreAppFrame::SLVCoreAppFrame(std::string frameID, std::string name)
    : frameID_(std::move(frameID)), name_(std::move(name)), view_(std::make_shared<platform::UIView>()) {
    engine_.qvWebFrame = platform::CGRectMake(0, 0, frame.size.width, frame.size.height);
}

void SLVCoreAppFrame::setOptions(const nlohmann::json& styles) {
    if (!styles.is_object()) return;
    if (!options.is_object()) options = nlohmann::json::object();
    for (auto it = styles.begin(); it != styles.end(); ++it) options[it.key()] = it.value();
}

nlohmann::json SLVCoreAppFrame::bulidJSOption() const {
    nlohmann::json o = options.is_object() ? options : nlohmann::json::object();
    o["uuid"] = frameID_;
    if (!name_.empty()) o["id"] = name_;
    return o;
}

void SLVCoreAppFrame::NWindowShowSetOptionAnimationDestLayoutRect(const platform::CGRect& bounds) {
    log("NWindowShowSetOptionAnimationDestLayoutRect",
        {bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height});
}

void SLVCoreAppFrame::setNViewSuperView(const std::shared_ptr<SLVCoreAppFrame>& child, bool replace) {
    log("setNViewSuperView", {{"child", child ? child->frameID() : ""}, {"replace", replace}});
}

void SLVCoreAppFrame::appendNView(const std::shared_ptr<platform::UIView>& view, const std::string& key) {
    if (!view) return;
    view_->addSubview(view);
    nviews_[key] = view;
}

void SLVCoreAppFrame::appendChildFrame(const std::shared_ptr<SLVCoreAppFrame>& child, const std::string& key) {
    if (!child || child.get() == this) return;
    child->parent = frameID_;
    child->belongTo = 2;
    child->inSuperview = true;
    child->visible = !child->hidden;
    if (std::find(children.begin(), children.end(), child->frameID()) == children.end())
        children.push_back(child->frameID());
}

void SLVCoreAppFrame::appendFllowNView(const std::shared_ptr<platform::UIView>& view) {
    if (!view) return;
    view_->addSubview(view);
}

bool SLVCoreAppFrame::removedNViewById(const std::string& viewId) {
    auto it = nviews_.find(viewId);
    if (it == nviews_.end()) return false;
    it->second->removeFromSuperview();
    nviews_.erase(it);
    return true;
}

bool SLVCoreAppFrame::removedNView(const std::shared_ptr<SLVCoreAppFrame>& child) {
    if (!child) return false;
    auto it = std::find(children.begin(), children.end(), child->frameID());
    if (it == children.end()) return false;
    children.erase(it);
    child->parent.clear();
    child->inSuperview = false;
    child->visible = false;
    child->belongTo = 0;
    return true;
}

std::vector<std::shared_ptr<platform::UIView>> SLVCoreAppFrame::allSubNViews() const {
    std::vector<std::shared_ptr<platform::UIView>> out;
    for (const auto& [k, v] : nviews_)
        if (v->superview().get() == view_.get()) out.push_back(v);
    return out;
}

void SLVCoreAppFrame::loadPage(const std::string& url, const std::string& baseURL, const nlohmann::json& headers) {
    isLoaded = false;
    engine_.loading = true;
    engine_.loadURL(url);
    log("loadPage", {{"url", url}, {"base", baseURL}, {"headers", headers}});
    platform::NotificationCenter::defaultCenter().post(SLVCoreAppFrameWillLoadNotificationKey, this);
}

void SLVCoreAppFrame::loadData(const std::string& data, const std::string& mimeType, const std::string& encodingName,
                               const std::string& baseURL) {
    isLoaded = false;
    engine_.loadData({data, mimeType, encodingName, baseURL});
}

void SLVCoreAppFrame::didFinishLoad() {
    isLoaded = true;
    engine_.loading = false;
    auto delegates = keyDelegates_;
    for (const auto& w : delegates)
        if (auto d = w.lock()) d->handleWebviewLoaded();
    platform::NotificationCenter::defaultCenter().post(SLVCoreAppFrameDidLoadNotificationKey, this);
}

void SLVCoreAppFrame::setDocTitle(const std::string& title) {
    engine_.title = title;
    platform::NotificationCenter::defaultCenter().post(SLVCoreAppFrameTitleUpdaedNotificationKey, this);
}

void SLVCoreAppFrame::addKeyEventDelegate(const std::shared_ptr<SLVCoreKeyEventDelegate>& delegate) {
    if (!delegate) return;
    for (const auto& w : keyDelegates_)
        if (w.lock() == delegate) return;
    keyDelegates_.push_back(delegate);
}

void SLVCoreAppFrame::removeKeyEventDelegate(const SLVCoreKeyEventDelegate* delegate) {
    keyDelegates_.erase(std::remove_if(keyDelegates_.begin(), keyDelegates_.end(),
                                       [delegate](const auto& w) {
                                           auto d = w.lock();
                                           return !d || d.get() == delegate;
                                       }),
                        keyDelegates_.end());
}

bool SLVCoreAppFrame::dispatchKeyEvent(int keyCode, const nlohmann::json& args) {
    auto delegates = keyDelegates_;
    for (const auto& w : delegates)
        if (auto d = w.lock(); d && d->handleKeyEvent(keyCode, args)) return true;
    return false;
}

bool SLVCoreAppFrame::didOp(const std::string& op) const {
    return std::any_of(ops_.begin(), ops_.end(), [&](const nlohmann::json& o) { return o.value("op", "") == op; });
}
