/*
 * Keeps the application's frames in creation order and, apart from that, the ids of frames that
 * have been shown in stacking order, topmost last. Showing, hiding and closing change a frame's
 * flags at once; the animated forms add a record and, where they take a delegate, a timer that
 * reports the end later. Closing goes through notifications and plugins before the frame leaves
 * the list, so listeners can still look it up. The menu's callbacks are cleared before a choice or
 * dismissal is reported.
 */
#include "host/SLVCoreAppWindow.hpp"

#include <algorithm>

#include "host/PGPlugin.hpp"
#include "host/QVFANavMenuStore.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"

// A requested id that is empty or taken, even by a frame still being closed, is replaced by a
// generated one, so callers must read the id from the returned frame. With nextID_ at 1 and W1 and
// W2 in use, the loop settles on W3 and leaves nextID_ at 4.
std::shared_ptr<SLVCoreAppFrame> SLVCoreAppWindow::createFrame(const std::string& url, const nlohmann::json& options,
                                                               const std::string& frameID, const std::string& name) {
    std::string id = frameID;
    if (id.empty() || getFrameByIDWithOutClosing(id)) {
        do {
            id = "W" + std::to_string(nextID_++);
        } while (getFrameByIDWithOutClosing(id));
    }
    auto frame = std::make_shared<SLVCoreAppFrame>(id, name);
    platform::ObjectRuntime::shared().adopt(*frame, "SLVCoreAppFrame");
    frame->appContext = std::dynamic_pointer_cast<SLVCoreAppContext>(owner_.weak_from_this().lock());
    frame->frame = platform::UIScreen::mainScreen().bounds();
    frame->webEngine().qvWebFrame = frame->frame;
    if (options.is_object()) frame->options = options;
    frames_.push_back(frame);
    if (!url.empty()) frame->navigate(url);
    return frame;
}

std::shared_ptr<SLVCoreAppFrame> SLVCoreAppWindow::getFrameByIDWithOutClosing(const std::string& id) const {
    for (const auto& f : frames_)
        if (f->frameID() == id) return f;
    return nullptr;
}

std::shared_ptr<SLVCoreAppFrame> SLVCoreAppWindow::getFrameByID(const std::string& id) const {
    auto f = getFrameByIDWithOutClosing(id);
    return f && !f->closed ? f : nullptr;
}

// An empty name must match nothing, or the first unnamed frame would be returned. Among duplicates
// the earliest created open frame wins.
std::shared_ptr<SLVCoreAppFrame> SLVCoreAppWindow::getFrameByName(const std::string& name) const {
    if (name.empty()) return nullptr;
    for (const auto& f : frames_)
        if (!f->closed && f->name() == name) return f;
    return nullptr;
}

std::vector<std::shared_ptr<SLVCoreAppFrame>> SLVCoreAppWindow::allFrames() const {
    std::vector<std::shared_ptr<SLVCoreAppFrame>> out;
    for (const auto& f : frames_)
        if (!f->closed) out.push_back(f);
    return out;
}

// Flags and stacking order are settled before the two notifications go out, so listeners see the
// finished state. Showing a visible frame again raises it and posts again.
void SLVCoreAppWindow::showFrame(const std::shared_ptr<SLVCoreAppFrame>& frame) {
    if (!frame || frame->closed) return;
    frame->inSuperview = true;
    frame->hidden = false;
    frame->visible = true;
    if (frame->belongTo == 0) frame->belongTo = 1;
    if (frame->webEngine().url().empty() && !frame->pendingURL.empty()) {
        // Taken out before navigate runs, so a nested showFrame does not pick it up again; clear
        // is needed because a moved-from string has an unspecified value.
        const std::string url = std::move(frame->pendingURL);
        frame->pendingURL.clear();
        frame->navigate(url);
    }
    showOrder_.erase(std::remove(showOrder_.begin(), showOrder_.end(), frame->frameID()), showOrder_.end());
    showOrder_.push_back(frame->frameID());
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(SLVCoreAppFrameDidShowNotificationKey, frame.get());
    center.post(SLVCoreAppFrameShowNotificationKey, frame.get());
}

// The id stays in showOrder_ and inSuperview is left as it was; getTopWebview passes over the
// frame because of hidden alone.
void SLVCoreAppWindow::hideFrame(const std::shared_ptr<SLVCoreAppFrame>& frame) {
    if (!frame || frame->closed) return;
    frame->hidden = true;
    frame->visible = false;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(SLVCoreAppFrameDidHideNotificationKey, frame.get());
    center.post(SLVCoreAppFrameHideNotificationKey, frame.get());
}

// Calls the delegate once after the delay, unless it has died or removeShowDelegate has cancelled
// the timer. The delegate is held weakly; the raw pointer in pendingAnimations_ serves only for
// comparison.
void SLVCoreAppWindow::scheduleAnimationEnd(double seconds, const std::weak_ptr<SLVCoreAnimationDelegate>& delegate,
                                            std::function<void(SLVCoreAnimationDelegate&)> call) {
    if (delegate.expired()) return;
    const SLVCoreAnimationDelegate* key = delegate.lock().get();
    // An empty result from toInt64 counts as 0, and the wait is kept within one hour: 0.5 gives
    // 500 ms, -1 gives 0, 7200 gives 3600000.
    auto ms = PGPluginParamHelper::toInt64(seconds * 1000.0).value_or(0);
    ms = std::clamp<std::int64_t>(ms, 0, 60 * 60 * 1000);
    // The timer id is known only after the callback has been built, so the callback reads it
    // through this shared cell to find its own entry.
    auto timer = std::make_shared<platform::TimerId>(0);
    std::weak_ptr<platform::Object> owner = owner_.weak_from_this();
    *timer = platform::MainLoop::shared().after(ms, [this, owner, delegate, call, timer] {
        auto keep = owner.lock();
        if (!keep) return;  // the application is gone
        // The entry goes before the delegate is called, so a removeShowDelegate made from inside
        // the call no longer meets the fired timer.
        pendingAnimations_.erase(std::remove_if(pendingAnimations_.begin(), pendingAnimations_.end(),
                                                [&](const auto& p) { return p.first == *timer; }),
                                 pendingAnimations_.end());
        if (auto d = delegate.lock()) call(*d);
    });
    pendingAnimations_.emplace_back(*timer, key);
}

// Matches by address without dereferencing, so it also works from a delegate's destructor, when
// weak pointers to it have expired. One delegate may have several timers waiting; all are
// cancelled.
void SLVCoreAppWindow::removeShowDelegate(const SLVCoreAnimationDelegate* delegate) {
    for (auto it = pendingAnimations_.begin(); it != pendingAnimations_.end();) {
        if (it->second == delegate) {
            platform::MainLoop::shared().cancel(it->first);
            it = pendingAnimations_.erase(it);
        } else {
            ++it;
        }
    }
}

void SLVCoreAppWindow::showFrame(const std::shared_ptr<SLVCoreAppFrame>& frame, const std::string& aniType,
                                 double duration, const std::shared_ptr<SLVCoreAppFrame>& assignFrame,
                                 const std::shared_ptr<SLVCoreAppFrame>& behindFrame,
                                 const std::weak_ptr<SLVCoreAnimationDelegate>& delegate, const std::string& context) {
    if (!frame || frame->closed) return;
    animations_.push_back({{"op", "show"},
                           {"frame", frame->frameID()},
                           {"type", aniType},
                           {"duration", duration},
                           {"assign", assignFrame ? assignFrame->frameID() : ""},
                           {"behind", behindFrame ? behindFrame->frameID() : ""}});
    showFrame(frame);
    // showFrame has just put the id on top, so it is moved right below behindFrame: [A, B, C] with
    // C behind B becomes [A, C, B]. If behindFrame is not in the order, find gives the end and the
    // frame stays on top.
    if (behindFrame) {
        auto& order = showOrder_;
        order.erase(std::remove(order.begin(), order.end(), frame->frameID()), order.end());
        auto pos = std::find(order.begin(), order.end(), behindFrame->frameID());
        order.insert(pos, frame->frameID());
    }
    scheduleAnimationEnd(duration, delegate,
                         [context](SLVCoreAnimationDelegate& d) { d.animationDidEnd(true, context); });
}

// The frame is hidden without waiting for duration, which only goes into the record.
void SLVCoreAppWindow::hideFrame(const std::shared_ptr<SLVCoreAppFrame>& frame, const std::string& aniType,
                                 double duration) {
    if (!frame || frame->closed) return;
    animations_.push_back({{"op", "hide"}, {"frame", frame->frameID()}, {"type", aniType}, {"duration", duration}});
    hideFrame(frame);
}

void SLVCoreAppWindow::closeFrame(const std::shared_ptr<SLVCoreAppFrame>& frame, const std::string& aniType,
                                  double duration) {
    if (!frame || frame->closed) return;
    animations_.push_back({{"op", "close"}, {"frame", frame->frameID()}, {"type", aniType}, {"duration", duration}});
    closeFrame(frame);
}

// Only arranges the answer: neither the frame's flags nor showOrder_ change. The wait is the
// frame's own duration in seconds. On a false result the delegate gets no call.
bool SLVCoreAppWindow::delayShowFrame(const std::shared_ptr<SLVCoreAppFrame>& frame,
                                      const std::weak_ptr<SLVCoreAnimationDelegate>& delegate,
                                      const std::string& context) {
    if (!frame || !delaysReshow) return false;
    scheduleAnimationEnd(frame->duration, delegate,
                         [context](SLVCoreAnimationDelegate& d) { d.animationDidEnd(true, context); });
    return true;
}

void SLVCoreAppWindow::setFrame(const std::shared_ptr<SLVCoreAppFrame>& frame, bool visiable) {
    if (!frame) return;
    if (visiable) showFrame(frame);
    else hideFrame(frame);
}

// A frame whose parent is still listed is handed to that parent's removedNView, and the window's
// bookkeeping is not touched here. Otherwise it leaves the show order but stays in frames_, so it
// remains open and showFrame can bring it back.
void SLVCoreAppWindow::removeFrameFromParent(const std::shared_ptr<SLVCoreAppFrame>& frame) {
    if (!frame) return;
    if (!frame->parent.empty())
        if (auto p = getFrameByIDWithOutClosing(frame->parent)) {
            p->removedNView(frame);
            return;
        }
    frame->inSuperview = false;
    frame->visible = false;
    showOrder_.erase(std::remove(showOrder_.begin(), showOrder_.end(), frame->frameID()), showOrder_.end());
}

// Walks from the end, where the latest shown sits: with [W1, W2, W3] and W3 hidden the result is
// W2. Ids without an open frame are skipped.
std::shared_ptr<SLVCoreAppFrame> SLVCoreAppWindow::getTopWebview() const {
    for (auto it = showOrder_.rbegin(); it != showOrder_.rend(); ++it)
        if (auto f = getFrameByID(*it); f && f->inSuperview && !f->hidden) return f;
    return nullptr;
}

std::vector<std::shared_ptr<SLVCoreAppFrame>> SLVCoreAppWindow::getDisplayFrames() const {
    std::vector<std::shared_ptr<SLVCoreAppFrame>> out;
    for (const auto& f : frames_)
        if (!f->closed && f->inSuperview && !f->hidden) out.push_back(f);
    return out;
}

nlohmann::json SLVCoreAppWindow::getOpendFrameAllInfo(const std::string& frameID) const {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& f : frames_) {
        if (f->closed || f->openerID != frameID) continue;
        out.push_back({{"uuid", f->frameID()},
                       {"id", f->name().empty() ? nlohmann::json(nullptr) : nlohmann::json(f->name())},
                       {"extras", f->userData.is_object() ? f->userData : nlohmann::json::object()}});
    }
    return out;
}

// Compares addresses and does not dereference object, so a pointer from another sender just gives
// null. It still works during the did-close notification because closeFrame erases the frame after
// posting it.
std::shared_ptr<SLVCoreAppFrame> SLVCoreAppWindow::frameForObject(const void* object) const {
    if (!object) return nullptr;
    for (const auto& f : frames_)
        if (f.get() == object) return f;
    return nullptr;
}

// Held weakly: registering does not keep the view alive, and getNativeViewById gives null once its
// last owner is gone. A null view removes the entry.
void SLVCoreAppWindow::registerNativeView(const std::string& viewID, const std::shared_ptr<platform::UIView>& view) {
    if (view) nativeViews_[viewID] = view;
    else nativeViews_.erase(viewID);
}

std::shared_ptr<platform::UIView> SLVCoreAppWindow::getNativeViewById(const std::string& viewID) const {
    auto it = nativeViews_.find(viewID);
    return it == nativeViews_.end() ? nullptr : it->second.lock();
}

// The group stores ids, not frames, so it does not keep a closed member alive. A group already
// known under the id is replaced in the map.
std::shared_ptr<H5CoreWebviewGroup> SLVCoreAppWindow::createWebviewGroup(
    const nlohmann::json& options, const std::string& groupID,
    const std::vector<std::shared_ptr<SLVCoreAppFrame>>& webviews) {
    auto g = std::make_shared<H5CoreWebviewGroup>();
    g->groupID = groupID;
    if (options.is_object()) g->options = options;
    for (const auto& w : webviews)
        if (w) {
            g->webviews.push_back(w->frameID());
            w->belongTo = 3;
        }
    groups_[groupID] = g;
    return g;
}

std::shared_ptr<H5CoreWebviewGroup> SLVCoreAppWindow::getWebviewGroupByID(const std::string& groupID) const {
    auto it = groups_.find(groupID);
    return it == groups_.end() ? nullptr : it->second;
}

void SLVCoreAppWindow::appendWebviewGroup(const std::string& groupID, const std::shared_ptr<SLVCoreAppFrame>& webview) {
    auto g = getWebviewGroupByID(groupID);
    if (!g || !webview) return;
    animations_.push_back({{"op", "appendGroup"}, {"group", groupID}, {"frame", webview->frameID()}});
    for (const auto& id : g->webviews)
        if (auto f = getFrameByID(id)) webview->appendChildFrame(f, id);
}

void SLVCoreAppWindow::dragWebview(const std::shared_ptr<SLVCoreAppFrame>& frame, const nlohmann::json& options,
                                   const std::string& bindWebview, const std::string& triggerWebview,
                                   const std::string& callbackId) {
    if (!frame) return;
    animations_.push_back({{"op", "drag"},
                           {"frame", frame->frameID()},
                           {"options", options},
                           {"bind", bindWebview},
                           {"trigger", triggerWebview},
                           {"callbackId", callbackId}});
}

void SLVCoreAppWindow::animationWithWebview(const nlohmann::json& animation, const nlohmann::json& followAnimation,
                                            const std::weak_ptr<SLVCoreAnimationDelegate>& delegate,
                                            const std::string& context, const std::string& webviewID) {
    double seconds = 0.3;
    if (auto d = PGPluginParamHelper::getNumberFromDict(animation, "duration")) seconds = *d / 1000.0;
    // Written as a negated comparison so that NaN falls back too. The input is in milliseconds:
    // 500 becomes 0.5, while -100 and 4000000 (4000 seconds) both end as 0.3.
    if (!(seconds >= 0) || seconds > 3600) seconds = 0.3;
    animations_.push_back({{"op", "animation"}, {"frame", webviewID}, {"animation", animation},
                           {"follow", followAnimation}, {"duration", seconds}});
    std::string viewUUID = PGPluginParamHelper::getStringFromDict(animation, "uuid").value_or("");
    scheduleAnimationEnd(seconds, delegate, [webviewID, viewUUID, context](SLVCoreAnimationDelegate& d) {
        d.webViewAnimationDidEnd(webviewID, viewUUID, true, context);
    });
}

// The order matters. Listeners and plugins are told while getFrameByID still finds the frame; what
// it waits for is released before its load is ended and its plugins are dropped; it leaves frames_
// last. Once closed is set, another close returns at the top.
void SLVCoreAppWindow::closeFrame(const std::shared_ptr<SLVCoreAppFrame>& frame) {
    if (!frame || frame->closed) return;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(SLVCoreAppFrameWillCloseNotificationKey, frame.get());
    for (const auto& plugin : owner_.allPlugins()) plugin->onAppFrameWillClose(frame);
    // What the closing page still waits for is let go here, for every
    // plugin; answers arriving later are dropped.
    SLVCore::Instance().releaseFrame(frame->frameID());
    frame->closed = true;
    frame->visible = false;
    frame->webEngine().endLoad();  // a load in flight ends unanswered
    owner_.dropPluginsOfFrame(frame->frameID());
    center.post(SLVCoreAppFrameDidCloseNotificationKey, frame.get());
    frames_.erase(std::remove(frames_.begin(), frames_.end(), frame), frames_.end());
}

// ---- the window's own view and title bar

std::shared_ptr<platform::UIView> SLVCoreAppWindow::view() {
    if (!view_) view_ = std::make_shared<platform::UIView>(platform::UIScreen::mainScreen().bounds());
    return view_;
}

platform::CGRect SLVCoreAppWindow::getBarRect() const {
    const double width = platform::UIScreen::mainScreen().bounds().size.width;
    return platform::CGRectMake(0, 0, width, barHidden_ ? 0 : kBarHeight);
}

// ---- the window's menu

void SLVCoreAppWindow::showMenu(std::shared_ptr<QVFANavMenuStore> store, MenuAction click, MenuChoice done,
                                MenuAction dismiss) {
    // With a null store the callbacks are kept but the menu does not count as shown, so the user
    // actions below return false. The replaced menu's dismiss is not called.
    menuStore_ = std::move(store);
    menuShown_ = menuStore_ != nullptr;
    menuClick_ = std::move(click);
    menuDone_ = std::move(done);
    menuDismiss_ = std::move(dismiss);
}

// menuStore_ is kept, so showMenuStore still returns it; the callbacks go, along with what they
// captured.
void SLVCoreAppWindow::dismissMenu() {
    menuShown_ = false;
    menuClick_ = nullptr;
    menuDone_ = nullptr;
    menuDismiss_ = nullptr;
}

bool SLVCoreAppWindow::pressMenuButton() {
    if (!menuShown_) return false;
    if (auto click = menuClick_) click();  // a copy: the action may replace the menu
    return true;
}

// With three items, index 2 is accepted and 3 is refused, leaving the menu open. The store is
// checked apart from menuShown_ because setShowMenuStore can make it null while the menu is shown.
bool SLVCoreAppWindow::chooseMenuItem(long long index) {
    if (!menuShown_ || !menuStore_ || index < 0 || index >= static_cast<long long>(menuStore_->items.size()))
        return false;
    // Saved first because dismissMenu clears menuDone_, and called last so that a new menu opened
    // by the callback is not closed again.
    auto done = menuDone_;
    dismissMenu();
    if (done) done(index);
    return true;
}

bool SLVCoreAppWindow::userDismissMenu() {
    if (!menuShown_) return false;
    auto dismiss = menuDismiss_;
    dismissMenu();
    if (dismiss) dismiss();
    return true;
}
