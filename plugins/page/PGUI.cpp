/*
 * Carries out the window commands of page script: creating, showing, hiding, closing, styling and
 * nesting windows and native views. Calls come in through a dispatcher that unwraps kind, name and
 * inner arguments; window methods are found in the table registerClass fills, while other kinds go
 * to a view held in m_pWindowAppendView. The inner arguments are usually a window id followed by a
 * parameter array. Windows are looked up through the application's appWindow(), so methods return
 * early when the context or the window is gone. Apart from evalJSSync, dispatched calls belong on
 * the main thread.
 */
#include "plugins/page/PGUI.hpp"

#include <cmath>

#include "host/PGPluginParamHelper.hpp"
#include "host/SLVNView.hpp"
#include "host/SLVStrings.hpp"
#include "platform/MainLoop.hpp"

namespace P = PGPluginParamHelper;
using nlohmann::json;

std::chrono::milliseconds PGUI::evalJSSyncTimeout{20000};

PGNWindow::~PGNWindow() {
    options = json::object();
    callbakcId.clear();
    pageInStyle.clear();
}

PGUI::~PGUI() {
    // Observers are removed first, so that no notification reaches the object while its views and
    // streams are being released.
    auto& center = platform::NotificationCenter::defaultCenter();
    for (auto t : tokens_) center.removeObserver(t);
    m_pWindowAppendView.clear();
    m_pRefeshCBTrack.reset();
}

const char* PGUI::errorText(Error error) {
    switch (error) {
    case Error::WindowNotFound: return "no window with this id";
    }
    return "";
}

// Takes the inner arguments, a window id and a parameter array, and the table index counts within
// that array. For checkRenderedContent with ["w1", [{}, "cb7"]] the result is "cb7". An empty text
// means there is no callback to open. JSWindow_show uses the same lookup to answer for a missing
// window, so the id that was opened and the id that is answered agree.
std::string PGUI::answerCallbackId(const std::string& method, const json& args) {
    // Parameter index of the callback id, for the methods that answer once.
    static const std::map<std::string, std::size_t> positions = {
        {"canBack", 0}, {"canForward", 0}, {"getMetrics", 0}, {"checkRenderedContent", 1}, {"show", 3},
    };
    auto it = positions.find(method);
    if (it == positions.end()) return "";
    auto params = P::getArray(args, 1);
    if (!params) return "";
    // show reads its callback only from a parameter array of four or more.
    if (method == "show" && params->size() < 4) return "";
    return P::getString(*params, it->second).value_or("");
}

// Null covers three cases alike: no application context, no text at the index, and no window with
// that id.
std::shared_ptr<SLVCoreAppFrame> PGUI::frameByID(const json& args, std::size_t index) const {
    auto ctx = appContext();
    auto id = P::getString(args, index);
    if (!ctx || !id) return nullptr;
    return ctx->appWindow().getFrameByID(*id);
}

// Gives script a fixed shape. "uuid" carries the window's real id and "id" its name, with an empty
// name sent as null; user data that is not an object is sent as {}.
json PGUI::warp(const std::string& frameID, const std::string& name, const json& userData) {
    return {{"uuid", frameID},
            {"id", name.empty() ? json(nullptr) : json(name)},
            {g_slv_string_extras, userData.is_object() ? userData : json::object()}};
}

json PGUI::warp(const SLVCoreAppFrame& frame) { return warp(frame.frameID(), frame.name(), frame.userData); }

// ---- dispatch ---------------------------------------------------------------

namespace {
bool isWindowKind(const std::string& kind) { return kind == "UI" || kind == "NWindow" || kind == "WebviewGroup"; }
// Has to list the same dispatchers as registerClass, because NViewsyncExecMethod relies on it to
// refuse a call back into one of them.
bool isDispatchName(const std::string& name) {
    return name == "execMethod" || name == "syncExecMethod" || name == "NViewsyncExecMethod";
}
// Unwraps the nested argument list into a call of its own. The page id, feature and method name
// are those of the outer call, so the inner one still carries the dispatcher's name. A missing
// list becomes an empty array, and the target then simply finds no arguments.
PGMethod innerCall(const json& args, std::size_t index, const PGMethod& outer) {
    const json* a = P::at(args, index);
    PGMethod m(a ? *a : json::array(), outer.htmlID);
    m.featureName = outer.featureName;
    m.methodName = outer.methodName;
    return m;
}

// The callback ids of a window method's call: the methods that answer once
// (`answerCallbackId`), and an animation's end, answered with keep-callback.
std::vector<PGCallbackSlot> windowMethodCallbacks(const std::string& name, const json& args) {
    // Handled apart from the table in answerCallbackId, because its callback at parameter 3 may be
    // answered repeatedly and must be opened as a stream.
    if (name == "startAnimation") {
        auto params = P::getArray(args, 1);
        auto cb = params ? P::getString(*params, 3) : std::nullopt;
        if (!cb) return {};
        return {PGCallbackSlot{*cb, PGAnswer::Stream}};
    }
    const std::string cb = PGUI::answerCallbackId(name, args);
    if (cb.empty()) return {};
    return {PGCallbackSlot{cb, PGAnswer::Callback}};
}

// The same, for a call through the dispatcher.
std::vector<PGCallbackSlot> windowCallbacks(const PGMethod& m) {
    auto kind = P::getString(m.arguments, 0);
    auto name = P::getString(m.arguments, 1);
    // Calls to a native view open no callback here, nor do calls without a kind or a name.
    if (!kind || !name || !isWindowKind(*kind)) return {};
    return windowMethodCallbacks(*name, P::getArray(m.arguments, 2).value_or(json::array()));
}

// The same, for a window method reached by its own name.
PGPlugin::CallbackLocator windowMethodLocator(std::string name) {
    // The lambda owns its copy of the name, since it is kept with the table entry after this
    // function has returned. Its call already has the inner arguments, so there is nothing to
    // unwrap as in windowCallbacks.
    return [name = std::move(name)](const PGMethod& m) { return windowMethodCallbacks(name, m.arguments); };
}
}  // namespace

// The result says whether the call found a target, not whether that target achieved anything. The
// arguments are kind, name and inner list: ["NWindow", "hide", ["w1", ["none", 300]]] runs
// JSWindow_hide with ["w1", ["none", 300]].
bool PGUI::execMethod(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto kind = P::getString(m.arguments, 0);
    auto name = P::getString(m.arguments, 1);
    if (!kind || !name) return false;
    if (isWindowKind(*kind)) {
        const std::string sel = "JSWindow_" + *name;
        // Checked before the call, so that a misspelt name is reported and not silently lost.
        if (!respondsToPageMethod(sel)) {
            reportUnknownMethod("execMethod", *name);
            return false;
        }
        callPageMethod(sel, innerCall(m.arguments, 2, m));
        return true;
    }
    // For other kinds the inner list is a view id followed by one value. The id must be a key of
    // the map that JSWindow_createView fills, otherwise the call is refused.
    auto viewArgs = P::getArray(m.arguments, 2);
    if (!viewArgs) return false;
    auto uuid = P::getString(*viewArgs, 0);
    if (!uuid) return false;
    auto it = m_pWindowAppendView.find(*uuid);
    if (it == m_pWindowAppendView.end()) return false;
    if (!it->second->respondsToViewMethod(*name)) {
        reportUnknownMethod("execMethod", *name);
        return false;
    }
    // A missing value reaches the view as JSON null.
    const json* value = P::at(*viewArgs, 1);
    it->second->callViewMethod(*name, value ? *value : json(nullptr));
    return true;
}

SyncResult PGUI::syncExecMethod(const PGMethod& m) {
    auto kind = P::getString(m.arguments, 0);
    auto name = P::getString(m.arguments, 1);
    if (!kind || !name || !isWindowKind(*kind)) return SyncResult::none();
    // Synchronous evaluation is the one method called off the main thread: it
    // goes straight to its method, which touches plugin state only on the
    // main queue.
    if (*name == "evalJSSync") return JSWindow_Sync_evalJSSync(innerCall(m.arguments, 2, m));
    QV_ASSERT_MAIN_THREAD();
    // The longer prefix limits this path to the synchronous methods: "getUrl" becomes
    // JSWindow_Sync_getUrl, and "hide" cannot reach JSWindow_hide from here.
    const std::string sel = "JSWindow_Sync_" + *name;
    if (!respondsToPageMethod(sel)) {
        reportUnknownMethod("syncExecMethod", *name);
        return SyncResult::none();
    }
    return callPageMethod(sel, innerCall(m.arguments, 2, m));
}

SyncResult PGUI::NViewsyncExecMethod(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    // Here the third argument is the full method name, to which no prefix is added, and the inner
    // arguments follow at index 3.
    auto sel = P::getString(m.arguments, 2);
    if (!sel) return SyncResult::none();
    std::string name = *sel;
    // A trailing colon, as in an Objective-C selector, is cut off before the lookup, so
    // "JSWindow_reload:" finds JSWindow_reload.
    if (!name.empty() && name.back() == ':') name.pop_back();
    // The dispatchers themselves are not reachable from here (no nesting).
    if (isDispatchName(name) || !respondsToPageMethod(name)) {
        reportUnknownMethod("NViewsyncExecMethod", name);
        return SyncResult::none();
    }
    return callPageMethod(name, innerCall(m.arguments, 3, m));
}

// ---- native views -------------------------------------------------------------

std::optional<std::string> PGUI::getViewInstance(const std::string& type) {
    // The class name comes from the extension classes that the application's feature list holds
    // under "UI". A type not listed there gives nullopt, and JSWindow_createView then creates
    // nothing.
    auto ctx = appContext();
    if (!ctx || type.empty()) return std::nullopt;
    const auto* info = ctx->featureList().getPuginInfo("UI");
    if (!info) return std::nullopt;
    auto it = info->extendClasses.find(type);
    if (it == info->extendClasses.end()) return std::nullopt;
    return it->second;
}

std::shared_ptr<platform::UIView> PGUI::__getNativeView(const std::string& viewID) {
    auto ctx = appContext();
    if (!ctx) return nullptr;
    auto plugin = ctx->getPluginObjFromName("NativeObj", frameID());
    auto provider = std::dynamic_pointer_cast<SLVNativeViewProvider>(plugin);
    if (!provider) return nullptr;
    std::shared_ptr<platform::UIView> view;
    // The native id is tried first and the script id only when that found nothing. Each lookup
    // runs only if the plugin says it responds to it, so a provider may support just one.
    if (plugin->respondsToSelector("__getNativeViewById:")) view = provider->__getNativeViewById(viewID);
    if (!view && plugin->respondsToSelector("__getNativeViewByJSId:")) view = provider->__getNativeViewByJSId(viewID);
    return view;
}

// Expects extras shaped like {"capture": {"__uuid__": "v1"}} and resolves the id through
// __getNativeView. Null comes back when any level is missing.
std::shared_ptr<platform::UIView> PGUI::getNativeViewInExtras(const json& extras, const std::string& key) {
    auto entry = P::getObjectFromDict(extras, key);
    if (!entry) return nullptr;
    auto uuid = P::getStringFromDict(*entry, "__uuid__");
    if (!uuid) return nullptr;
    return __getNativeView(*uuid);
}

void PGUI::captureView(const json& extras, const std::shared_ptr<SLVCoreAppFrame>& frame) {
    if (!extras.is_object()) return;
    auto view = getNativeViewInExtras(extras, "capture");
    if (!view) return;
    if (auto nv = std::dynamic_pointer_cast<SLVNView>(view)) nv->removeFormUIStrack();
    // A view that already sits somewhere is left there. Only a loose one is added to the frame,
    // and it is unhidden because it may have been created or left hidden.
    if (!view->superview()) {
        frame->appendFllowNView(view);
        view->hidden = false;
    }
}

// ---- creation -------------------------------------------------------------------

void PGUI::JSWindow_NWindow(const PGMethod& m) {
    // The run mode test sits here and not in the helper below, so it does not apply to the windows
    // of JSWindow_createGroup.
    if (SLVCore::Instance().runMode() == 1) return;
    __JSWindow_NWindow(m.arguments, true);
}

// The arguments are the new id and an array of url, styles, callback id, base page and extras.
// Null comes back when the id, the array, the context or the calling page is missing, or when
// creation fails. JSWindow_createGroup passes false for immediatelyLoad, so its members are
// created without asking for an immediate load.
std::shared_ptr<SLVCoreAppFrame> PGUI::__JSWindow_NWindow(const json& args, bool immediatelyLoad) {
    auto ctx = appContext();
    auto page = JSFrameContext();
    if (!ctx || !page || !args.is_array() || args.size() < 2) return nullptr;
    auto newID = P::getString(args, 0);
    auto params = P::getArray(args, 1);
    if (!newID || !params) return nullptr;
    std::string url = P::getString(*params, 0).value_or("");
    json styles = P::getObject(*params, 1).value_or(json::object());
    auto callbackId = P::getString(*params, 2);
    H5CoreWebviewCreateOptins opts;
    if (auto base = P::getString(*params, 3)) {
        // The directory above the given page.
        std::string b = *base;
        // The query and fragment go first because they may contain slashes themselves:
        // "www/a/b.html?x=/c" gives "www/a/". A base without a slash gives an empty directory.
        auto cut = b.find_first_of("?#");
        if (cut != std::string::npos) b.erase(cut);
        auto slash = b.rfind('/');
        opts.baseURL = slash == std::string::npos ? std::string() : b.substr(0, slash + 1);
    }
    json extras = json::object();
    if (params->size() >= 5)
        if (auto e = P::getObject(*params, 4)) {
            extras = *e;
            extras.erase(g_slv_string_id);
        }
    opts.UUID = *newID;
    opts.styels = styles;
    opts.openedWebviewId = page->frameID();
    opts.immediatelyLoad = immediatelyLoad;
    auto frame = ctx->createWebview(url, opts);
    if (!frame) return nullptr;
    frame->userData = extras;
    if (callbackId) {
        // The new window keeps the callback under the opening page's id, so that its events can
        // find the way back. The stream opened beside it belongs to that page and lets the one id
        // be answered repeatedly.
        frame->callBackHash[page->frameID()] = *callbackId;
        SLVCore::Instance().openStream(page->frameID(), *callbackId, featureName(), "NWindow");
    }
    return frame;
}

void PGUI::JSWindow_createGroup(const PGMethod& m) {
    auto ctx = appContext();
    auto page = JSFrameContext();
    auto groupID = P::getString(m.arguments, 0);
    auto params = P::getArray(m.arguments, 1);
    if (!ctx || !page || !groupID || !params) return;
    // A window that cannot be created is left out, so the group can be shorter than the page's
    // list and later windows then move down one index.
    std::vector<std::shared_ptr<SLVCoreAppFrame>> windows;
    if (auto list = P::getArray(*params, 0))
        for (const auto& w : *list)
            if (auto f = __JSWindow_NWindow(w, false)) windows.push_back(f);
    json options = P::getObject(*params, 1).value_or(json::object());
    if (auto cb = P::getString(*params, 2)) {
        // Here the callback is kept on the calling page under the group's id, the reverse of
        // __JSWindow_NWindow, where the new window keeps it under the page's id.
        page->callBackHash[*groupID] = *cb;
        SLVCore::Instance().openStream(page->frameID(), *cb, featureName(), "createGroup");
    }
    ctx->appWindow().createWebviewGroup(options, *groupID, windows);
}

void PGUI::JSWindow_setSelectIndex(const PGMethod& m) {
    auto ctx = appContext();
    auto groupID = P::getString(m.arguments, 0);
    if (!ctx || !groupID) return;
    long long index = 0;
    const json* v = P::at(m.arguments, 1);
    // Both ["g1", 2] and ["g1", [2]] select index 2. A missing or unreadable index selects 0.
    if (v && v->is_array()) v = P::at(*v, 0);
    if (v) index = P::toInt64(*v).value_or(0);
    if (auto g = ctx->appWindow().getWebviewGroupByID(*groupID)) g->setSelectIndex(index);
}

// ---- show, hide, close -----------------------------------------------------------

namespace {
// Milliseconds from a page to seconds; nullopt for anything not a finite, sane number.
std::optional<double> secondsFrom(const json* v, bool acceptString) {
    if (!v) return std::nullopt;
    std::optional<double> ms;
    if (v->is_number()) ms = v->get<double>();
    else if (acceptString && v->is_string()) ms = P::numberOrNumericString(*v);
    // Values from 0 to 3,600,000, which is one hour, are accepted. Anything outside is not clamped
    // but treated as missing, so the caller's default applies.
    if (!ms || !std::isfinite(*ms) || *ms < 0 || *ms > 3'600'000.0) return std::nullopt;
    // The division is done in float, so 300 gives the float nearest to 0.3, widened to double.
    return static_cast<double>(static_cast<float>(*ms) / 1000.0f);
}
}  // namespace

namespace {

// show(id, [aniType, duration, assignName, callbackId, extras]); without the
// list the animation lasts 0.3 s, with it a missing duration keeps the window's own.
struct ShowArgs {
    std::string id;
    // Tells a call without the parameter list from one whose list lacks a duration, as the two
    // have different defaults.
    bool hasParams = false;
    std::string aniType;
    std::optional<double> duration;
    std::optional<std::string> assignName;
    std::string callbackId;
    std::optional<json> extras;
};

std::optional<ShowArgs> readShowArgs(const PGMethod& m) {
    auto id = P::getString(m.arguments, 0);
    if (!id) return std::nullopt;
    ShowArgs a;
    a.id = *id;
    if (auto params = P::getArray(m.arguments, 1)) {
        a.hasParams = true;
        a.aniType = P::getString(*params, 0).value_or("");
        a.duration = secondsFrom(P::at(*params, 1), true);
        a.assignName = P::getString(*params, 2);
        // The same size condition as in answerCallbackId; the two must agree, or the callback
        // opened on entry would differ from the one answered at the end.
        if (params->size() >= 4) a.callbackId = P::getString(*params, 3).value_or("");
        if (params->size() >= 5)
            if (auto extras = P::getObject(*params, 4)) a.extras = *extras;
    }
    return a;
}

}  // namespace

void PGUI::JSWindow_show(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto ctx = appContext();
    const auto args = readShowArgs(m);
    if (!ctx) return;
    auto& wm = ctx->appWindow();
    // args is empty when the call names no window. frame is then null and the branch below returns
    // before args is used again.
    auto frame = args ? wm.getFrameByID(args->id) : nullptr;
    // A window whose belongTo is 4 is treated as if it did not exist, here as well as in
    // hideOrClose.
    if (!frame || frame->belongTo == 4) {
        // A page waiting on the show's end hears that there is nothing to show.
        const std::string cb = answerCallbackId("show", m.arguments);
        if (!cb.empty()) toErrorCallback(cb, static_cast<int>(Error::WindowNotFound));
        return;
    }
    // Once detached, such a window has no superview, so it takes the animated branch below even if
    // it was already showing.
    if (frame->hasSuperview() && frame->belongTo == 0) wm.removeFrameFromParent(frame);

    // The page's duration wins, then the window's own, then 0.3 s. show("w1") lasts 0.3,
    // show("w1", ["x"]) lasts frame->duration, and show("w1", ["x", 500]) lasts 0.5.
    const double duration = args->duration.value_or(args->hasParams ? frame->duration : 0.3);
    std::shared_ptr<SLVCoreAppFrame> assign;
    if (args->assignName) assign = wm.getFrameByName(*args->assignName);
    if (args->extras) captureView(*args->extras, frame);
    // Weak, so that a pending animation does not keep the plugin of a closed page alive.
    std::weak_ptr<SLVCoreAnimationDelegate> self = weakSelf<PGUI>();
    if (frame->hasSuperview() && !frame->hidden) {
        wm.removeFrameFromParent(frame);
        wm.showFrame(frame);
        // The window was visible already and is put back without an animation type or duration. If
        // delayShowFrame does not take over the callback, no later event would answer it, so the
        // end is reported at once and the page does not wait forever.
        if (!wm.delayShowFrame(frame, self, args->callbackId)) animationDidEnd(true, args->callbackId);
    } else {
        if (frame->hasSuperview()) wm.removeFrameFromParent(frame);
        // Unhidden before showFrame, because a hidden window would have nothing to show while it
        // animates.
        frame->hidden = false;
        wm.showFrame(frame, args->aniType, duration, assign, nullptr, self, args->callbackId);
    }
    frame->setNeedsDisplay();
}

namespace {

// hide(id, [aniType, duration, extras]) and close(...): exactly two arguments;
// a missing duration keeps the window's own.
struct HideArgs {
    std::string aniType;
    std::optional<double> duration;
    std::optional<json> extras;
};

std::optional<HideArgs> readHideArgs(const PGMethod& m) {
    // ["w1"] alone is refused and the window stays as it is. With a second argument that is not an
    // array, the call goes ahead with an empty animation type and the window's own duration.
    if (!m.arguments.is_array() || m.arguments.size() != 2) return std::nullopt;
    HideArgs a;
    if (auto params = P::getArray(m.arguments, 1)) {
        a.aniType = P::getString(*params, 0).value_or("");
        // Only real numbers count here: the text "300", which show accepts, is treated as missing.
        a.duration = secondsFrom(P::at(*params, 1), false);
        if (auto extras = P::getObject(*params, 2)) a.extras = *extras;
    }
    return a;
}

}  // namespace

void PGUI::hideOrClose(const PGMethod& m, bool close) {
    QV_ASSERT_MAIN_THREAD();
    auto ctx = appContext();
    const auto args = readHideArgs(m);
    if (!ctx || !args) return;
    auto frame = frameByID(m.arguments, 0);
    if (!frame || frame->belongTo == 4) return;
    const double duration = args->duration.value_or(frame->duration);
    // Done before the animation starts, so the captured view is in place when the window begins to
    // move.
    if (args->extras) captureView(*args->extras, frame);
    auto& wm = ctx->appWindow();
    if (close) {
        // Layout is blocked on the window and on its web engine before the closing animation
        // begins. A hidden window can be shown again, so the other branch leaves layout alone.
        frame->preventLayout = true;
        frame->webEngine().preventLayout = true;
        wm.closeFrame(frame, args->aniType, duration);
    } else {
        wm.hideFrame(frame, args->aniType, duration);
    }
}

void PGUI::JSWindow_hide(const PGMethod& m) { hideOrClose(m, false); }
void PGUI::JSWindow_close(const PGMethod& m) { hideOrClose(m, true); }

// ---- style ------------------------------------------------------------------------

void PGUI::JSWindow_setOption(const PGMethod& m) {
    auto ctx = appContext();
    auto frame = frameByID(m.arguments, 0);
    if (!ctx || !frame) return;
    json styles = json::object();
    // Becomes true when a layout key in the new styles differs from the window's current options
    // or is not in them yet. With an old width of "50%", a new "50%" leaves it false and "60%"
    // sets it. Keys left out of the new styles do not count.
    bool hasLayoutChange = false;
    if (auto params = P::getArray(m.arguments, 1))
        if (auto s = P::getObject(*params, 0)) {
            styles = *s;
            static const char* layoutKeys[] = {g_slv_string_background, g_slv_string_bottom, g_slv_string_height,
                                               g_slv_string_left,       g_slv_string_margin, g_slv_string_opacity,
                                               g_slv_string_right,      g_slv_string_top,    g_slv_string_width};
            // A reference into the window's own options, so the comparisons have to be finished
            // before setOptions changes them.
            const json& old = frame->options;
            for (const char* k : layoutKeys) {
                const json* nv = P::member(styles, k);
                const json* ov = P::member(old, k);
                if (nv && (!ov || *ov != *nv)) hasLayoutChange = true;
            }
            for (const char* k : {g_slv_string_position, g_slv_string_dock}) {
                const json* nv = P::member(styles, k);
                const json* ov = P::member(old, k);
                if (nv && (!ov || *ov != *nv)) hasLayoutChange = true;
            }
            frame->setOptions(styles);
        }
    // A nested window is placed by its parent, which gets it again and lays out its children only
    // after a real change. If the parent's id no longer leads to a window, the code carries on
    // below as for a window without a parent.
    if (!frame->parent.empty())
        if (auto parent = ctx->appWindow().getFrameByID(frame->parent)) {
            bool replace = styles.contains(g_slv_string_position) || styles.contains(g_slv_string_dock);
            parent->setNViewSuperView(frame, replace);
            if (hasLayoutChange) parent->layoutChildren();
            return;
        }
    static const char* relayoutKeys[] = {g_slv_string_background, g_slv_string_bottom, g_slv_string_height,
                                         g_slv_string_left,       g_slv_string_margin, g_slv_string_opacity,
                                         g_slv_string_right,      g_slv_string_top,    g_slv_string_width};
    // Here the mere presence of a layout key is enough, even with an unchanged value. One pass
    // covers the whole rectangle, so the loop stops at the first match.
    for (const char* k : relayoutKeys)
        if (styles.contains(k)) {
            frame->NWindowShowSetOptionAnimationDestLayoutRect(platform::UIScreen::mainScreen().bounds());
            break;
        }
}

// ---- native views of the feature's own classes ---------------------------------------

void PGUI::JSWindow_createView(const PGMethod& m) {
    if (!m.arguments.is_array() || m.arguments.size() < 2) return;
    auto params = P::getArray(m.arguments, 1);
    if (!params) return;
    auto type = P::getString(*params, 0);
    auto uuid = P::getString(*params, 1);
    auto options = P::getObject(*params, 2);
    // Type, id and options are all required; the callback id at index 3 may be missing and is then
    // stored as an empty text.
    if (!type || !options || !uuid) return;
    auto className = getViewInstance(*type);
    if (!className) return;
    platform::ClassInfo* cls = platform::classFromString(*className);
    if (!cls) return;
    auto obj = cls->createInstance();
    auto view = std::dynamic_pointer_cast<SLVNView>(obj);
    // The class was found by a name from the feature list, so the new object has to prove itself
    // twice, as the C++ type and as a runtime subclass. Otherwise it is dropped before anything
    // refers to it.
    if (!view || !obj->isKindOfClass("SLVNView")) return;
    view->initWithOptions(*options);
    // The map below owns the view, so the view points back weakly. Strong references both ways
    // would keep the plugin and the view alive for good.
    view->JSContext = weakSelf<PGUI>();
    // An id already in use is replaced, and the map lets go of the earlier view. From here on
    // execMethod, JSWindow_findViewById and JSWindow_append can find the new one.
    m_pWindowAppendView[*uuid] = view;
    view->viewName = P::getStringFromDict(*options, "id").value_or("");
    view->viewUUID = *uuid;
    view->jsCallbackId = P::getString(*params, 3).value_or("");
    view->identity = *type;
}

SyncResult PGUI::JSWindow_findViewById(const PGMethod& m) {
    auto params = P::getArray(m.arguments, 1);
    if (!params) return SyncResult::none();
    auto id = P::getString(*params, 0);
    if (!id) return SyncResult::none();
    // This plugin's views are searched before the windows, so a view wins if both share an id. The
    // two answers have the same three fields, which lets script handle them alike.
    if (auto it = m_pWindowAppendView.find(*id); it != m_pWindowAppendView.end()) {
        const auto& v = it->second;
        return resultWithJSON({{"identity", v->identity}, {"uuid", v->viewUUID}, {"option", v->options}});
    }
    if (auto ctx = appContext())
        if (auto f = ctx->appWindow().getFrameByID(*id))
            return resultWithJSON({{"identity", "NWindow"}, {"uuid", f->frameID()}, {"option", f->options}});
    return SyncResult::none();
}

void PGUI::JSWindow_append(const PGMethod& m) {
    auto ctx = appContext();
    if (!ctx || !m.arguments.is_array() || m.arguments.size() < 2) return;
    auto parent = frameByID(m.arguments, 0);
    auto params = P::getArray(m.arguments, 1);
    if (!parent || !params) return;
    auto childID = P::getString(*params, 0);
    if (!childID) return;
    auto& wm = ctx->appWindow();
    // Only this kind is told apart by the parameter. Without it the id is looked up first among
    // the views and then among the windows.
    if (P::getString(*params, 1).value_or("") == "WebviewGroup") {
        wm.appendWebviewGroup(*childID, parent);
        return;
    }
    if (auto it = m_pWindowAppendView.find(*childID); it != m_pWindowAppendView.end()) {
        auto view = it->second;
        // A view that is already placed is not moved by this method.
        if (view->superview()) return;
        parent->appendNView(view, *childID);
        // Layout is requested only when the view really ended up in a hierarchy, as the append may
        // not have taken effect.
        if (view->superview()) parent->setNeedsLayout();
        return;
    }
    auto child = wm.getFrameByID(*childID);
    if (!child || child == parent) return;
    if (child->hasSuperview()) {
        // A child that already has a parent window stays with it. One that is merely on screen by
        // itself is detached first, so that it never sits in two places.
        if (!child->parent.empty()) return;
        wm.removeFrameFromParent(child);
    }
    parent->appendChildFrame(child, *childID);
    if (child->hasSuperview()) parent->setNeedsLayout();
}

void PGUI::JSWindow_appendNativeView(const PGMethod& m) {
    auto ctx = appContext();
    auto frame = frameByID(m.arguments, 0);
    auto params = P::getArray(m.arguments, 1);
    if (!ctx || !frame || !params) return;
    auto feature = P::getString(*params, 0);
    auto viewID = P::getString(*params, 1);
    if (!viewID) return;
    // The window manager is asked first. Only if it does not know the id is the named feature's
    // plugin for this page tried, which is why a missing feature name is no error.
    auto view = ctx->appWindow().getNativeViewById(*viewID);
    if (!view && feature) {
        auto plugin = ctx->getPluginObjFromName(*feature, frameID());
        auto provider = std::dynamic_pointer_cast<SLVNativeViewProvider>(plugin);
        if (provider && plugin->respondsToSelector("__getNativeViewById:")) view = provider->__getNativeViewById(*viewID);
    }
    if (!view) return;
    // Unlike JSWindow_append, this moves a view that is already placed: it is taken out of its old
    // position and then added to the frame.
    view->removeFromSuperview();
    frame->appendNView(view, *viewID);
    if (view->superview()) frame->setNeedsLayout();
}

// ---- life cycle ------------------------------------------------------------------

void PGUI::onOwnFrameWillClose() {
    // Both delegates are removed while the context and the page can still be reached. The call at
    // the end clears the plugin's ties, so it has to stay last.
    if (auto ctx = appContext()) ctx->appWindow().removeShowDelegate(this);
    if (auto page = JSFrameContext()) page->removeKeyEventDelegate(this);
    // The page's streams go with it, unanswered.
    for (auto* table : {&m_pRefeshCBTrack, &overrideUrlListeners_})
        if (*table)
            for (auto& [window, stream] : **table) stream.drop();
    initWithWebView(nullptr, nullptr);
}

// ---- registration -----------------------------------------------------------------

void PGUI::registerClass() {
    SLVNView::registerClass();
    auto& rt = platform::ObjectRuntime::shared();
    // SLVCoreAppFrame has to exist before PGNWindow, which names it as its parent class. The
    // checks skip a class that is already registered.
    if (!rt.classFromString("SLVCoreAppFrame")) rt.registerClass("SLVCoreAppFrame", "PGObject");
    if (!rt.classFromString("PGNWindow")) rt.registerClass("PGNWindow", "SLVCoreAppFrame");
    // Window methods are reached through the dispatchers with the window id
    // where other plugins have their callback id; the few that answer once
    // have their callback opened on entry to execMethod (windowCallbacks),
    // the others answer through kept streams (event callbacks, pull to
    // refresh, URL overrides: registered where they are set) or not at all.
    PGMethodTable<PGUI> t;
    // The answer kind describes callbacks only: the JSWindow_Sync_ methods are marked Nothing and
    // still return their value to syncExecMethod. Each opens call belongs to the def directly
    // above it, so a new entry must not come between the two.
    t.def("execMethod", &PGUI::execMethod, PGAnswer::Callback)
        .opens(windowCallbacks)
        .def("syncExecMethod", &PGUI::syncExecMethod)
        .def("NViewsyncExecMethod", &PGUI::NViewsyncExecMethod)
        .def("JSWindow_NWindow", &PGUI::JSWindow_NWindow, PGAnswer::Nothing)
        .def("JSWindow_createGroup", &PGUI::JSWindow_createGroup, PGAnswer::Nothing)
        .def("JSWindow_setSelectIndex", &PGUI::JSWindow_setSelectIndex, PGAnswer::Nothing)
        .def("JSWindow_show", &PGUI::JSWindow_show, PGAnswer::Callback)
        .opens(windowMethodLocator("show"))
        .def("JSWindow_hide", &PGUI::JSWindow_hide, PGAnswer::Nothing)
        .def("JSWindow_close", &PGUI::JSWindow_close, PGAnswer::Nothing)
        .def("JSWindow_setOption", &PGUI::JSWindow_setOption, PGAnswer::Nothing)
        .def("JSWindow_createView", &PGUI::JSWindow_createView, PGAnswer::Nothing)
        .def("JSWindow_findViewById", &PGUI::JSWindow_findViewById, PGAnswer::Nothing)
        .def("JSWindow_append", &PGUI::JSWindow_append, PGAnswer::Nothing)
        .def("JSWindow_appendNativeView", &PGUI::JSWindow_appendNativeView, PGAnswer::Nothing)
        .def("JSWindow_addEventListener", &PGUI::JSWindow_addEventListener, PGAnswer::Nothing)
        .def("JSWindow_removeEventLisenter", &PGUI::JSWindow_removeEventLisenter, PGAnswer::Nothing)
        .def("JSWindow_setcallbackid", &PGUI::JSWindow_setcallbackid, PGAnswer::Nothing)
        .def("JSWindow_setPullToRefresh", &PGUI::JSWindow_setPullToRefresh, PGAnswer::Nothing)
        .def("JSWindow_overrideUrlLoading", &PGUI::JSWindow_overrideUrlLoading, PGAnswer::Nothing)
        .def("JSWindow_Sync_getSafeAreaInsets", &PGUI::JSWindow_Sync_getSafeAreaInsets, PGAnswer::Nothing)
        .def("JSWindow_Sync_isFullScreen", &PGUI::JSWindow_Sync_isFullScreen, PGAnswer::Nothing)
        .def("JSWindow_getMetrics", &PGUI::JSWindow_getMetrics, PGAnswer::Callback)
        .opens(windowMethodLocator("getMetrics"))
        .def("JSWindow_checkRenderedContent", &PGUI::JSWindow_checkRenderedContent, PGAnswer::Callback)
        .opens(windowMethodLocator("checkRenderedContent"))
        .def("JSWindow_remove", &PGUI::JSWindow_remove, PGAnswer::Nothing)
        .def("JSWindow_removeNativeView", &PGUI::JSWindow_removeNativeView, PGAnswer::Nothing)
        .def("JSWindow_removeFromParent", &PGUI::JSWindow_removeFromParent, PGAnswer::Nothing)
        .def("JSWindow_setSoftinputTemporary", &PGUI::JSWindow_setSoftinputTemporary, PGAnswer::Nothing)
        .def("JSWindow_updateSubNViews", &PGUI::JSWindow_updateSubNViews, PGAnswer::Nothing)
        .def("JSWindow_Sync_enumWindow", &PGUI::JSWindow_Sync_enumWindow, PGAnswer::Nothing)
        .def("JSWindow_Sync_getTopWebview", &PGUI::JSWindow_Sync_getTopWebview, PGAnswer::Nothing)
        .def("JSWindow_Sync_getSubNViews", &PGUI::JSWindow_Sync_getSubNViews, PGAnswer::Nothing)
        .def("JSWindow_Sync_getLaunchWebview", &PGUI::JSWindow_Sync_getLaunchWebview, PGAnswer::Nothing)
        .def("JSWindow_Sync_getSecondWebview", &PGUI::JSWindow_Sync_getSecondWebview, PGAnswer::Nothing)
        .def("JSWindow_Sync_currentWebview", &PGUI::JSWindow_Sync_currentWebview, PGAnswer::Nothing)
        .def("JSWindow_Sync_getSelfWindow", &PGUI::JSWindow_Sync_getSelfWindow, PGAnswer::Nothing)
        .def("JSWindow_Sync_getOption", &PGUI::JSWindow_Sync_getOption, PGAnswer::Nothing)
        .def("JSWindow_Sync_getUrl", &PGUI::JSWindow_Sync_getUrl, PGAnswer::Nothing)
        .def("JSWindow_Sync_getTitle", &PGUI::JSWindow_Sync_getTitle, PGAnswer::Nothing)
        .def("JSWindow_setFavoriteOptions", &PGUI::JSWindow_setFavoriteOptions, PGAnswer::Nothing)
        .def("JSWindow_setShareOptions", &PGUI::JSWindow_setShareOptions, PGAnswer::Nothing)
        .def("JSWindow_getFavoriteOptions", &PGUI::JSWindow_getFavoriteOptions, PGAnswer::Nothing)
        .def("JSWindow_getShareOptions", &PGUI::JSWindow_getShareOptions, PGAnswer::Nothing)
        .def("JSWindow_Sync_evalJSSync", &PGUI::JSWindow_Sync_evalJSSync, PGAnswer::Nothing)
        .def("JSWindow_setBounce", &PGUI::JSWindow_setBounce, PGAnswer::Nothing)
        .def("JSWindow_resetBounce", &PGUI::JSWindow_resetBounce, PGAnswer::Nothing)
        .def("JSWindow_setTitleNViewSearchInputFocus", &PGUI::JSWindow_setTitleNViewSearchInputFocus, PGAnswer::Nothing)
        .def("JSWindow_setTitleNViewSearchInputText", &PGUI::JSWindow_setTitleNViewSearchInputText, PGAnswer::Nothing)
        .def("JSWindow_Sync_getTitleNViewSearchInputText", &PGUI::JSWindow_Sync_getTitleNViewSearchInputText, PGAnswer::Nothing)
        .def("JSWindow_setTitleNViewButtonStyle", &PGUI::JSWindow_setTitleNViewButtonStyle, PGAnswer::Nothing)
        .def("JSWindow_setTitleNViewButtonBadge", &PGUI::JSWindow_setTitleNViewButtonBadge, PGAnswer::Nothing)
        .def("JSWindow_removeTitleNViewButtonBadge", &PGUI::JSWindow_removeTitleNViewButtonBadge, PGAnswer::Nothing)
        .def("JSWindow_showTitleNViewButtonRedDot", &PGUI::JSWindow_showTitleNViewButtonRedDot, PGAnswer::Nothing)
        .def("JSWindow_hideTitleNViewButtonRedDot", &PGUI::JSWindow_hideTitleNViewButtonRedDot, PGAnswer::Nothing)
        .def("JSWindow_beginPullToRefresh", &PGUI::JSWindow_beginPullToRefresh, PGAnswer::Nothing)
        .def("JSWindow_endPullToRefresh", &PGUI::JSWindow_endPullToRefresh, PGAnswer::Nothing)
        .def("JSWindow_setContentVisible", &PGUI::JSWindow_setContentVisible, PGAnswer::Nothing)
        .def("JSWindow_showBehind", &PGUI::JSWindow_showBehind, PGAnswer::Nothing)
        .def("JSWindow_setVisible", &PGUI::JSWindow_setVisible, PGAnswer::Nothing)
        .def("JSWindow_Sync_isVisible", &PGUI::JSWindow_Sync_isVisible, PGAnswer::Nothing)
        .def("JSWindow_setCssText", &PGUI::JSWindow_setCssText, PGAnswer::Nothing)
        .def("JSWindow_setCssFile", &PGUI::JSWindow_setCssFile, PGAnswer::Nothing)
        .def("JSWindow_clear", &PGUI::JSWindow_clear, PGAnswer::Nothing)
        .def("JSWindow_Sync_getDisplayWebview", &PGUI::JSWindow_Sync_getDisplayWebview, PGAnswer::Nothing)
        .def("JSWindow_appendPreloadJsFile", &PGUI::JSWindow_appendPreloadJsFile, PGAnswer::Nothing)
        .def("JSWindow_setPreloadJsFile", &PGUI::JSWindow_setPreloadJsFile, PGAnswer::Nothing)
        .def("JSWindow_postMessageToKivNView", &PGUI::JSWindow_postMessageToKivNView, PGAnswer::Nothing)
        .def("JSWindow_Sync___callNativeModuleSync", &PGUI::JSWindow_Sync___callNativeModuleSync, PGAnswer::Nothing)
        .def("JSWindow_reload", &PGUI::JSWindow_reload, PGAnswer::Nothing)
        .def("JSWindow_stop", &PGUI::JSWindow_stop, PGAnswer::Nothing)
        .def("JSWindow_load", &PGUI::JSWindow_load, PGAnswer::Nothing)
        .def("JSWindow_loadData", &PGUI::JSWindow_loadData, PGAnswer::Nothing)
        .def("JSWindow_back", &PGUI::JSWindow_back, PGAnswer::Nothing)
        .def("JSWindow_forward", &PGUI::JSWindow_forward, PGAnswer::Nothing)
        .def("JSWindow_canBack", &PGUI::JSWindow_canBack, PGAnswer::Callback)
        .opens(windowMethodLocator("canBack"))
        .def("JSWindow_canForward", &PGUI::JSWindow_canForward, PGAnswer::Callback)
        .opens(windowMethodLocator("canForward"))
        .def("JSWindow_Sync_findWindowByName", &PGUI::JSWindow_Sync_findWindowByName, PGAnswer::Nothing)
        .def("JSWindow_Sync_opener", &PGUI::JSWindow_Sync_opener, PGAnswer::Nothing)
        .def("JSWindow_Sync_opened", &PGUI::JSWindow_Sync_opened, PGAnswer::Nothing)
        .def("JSWindow_Sync_parent", &PGUI::JSWindow_Sync_parent, PGAnswer::Nothing)
        .def("JSWindow_Sync_children", &PGUI::JSWindow_Sync_children, PGAnswer::Nothing)
        .def("JSWindow_test", &PGUI::JSWindow_test, PGAnswer::Nothing)
        .def("JSWindow_overrideResourceRequest", &PGUI::JSWindow_overrideResourceRequest, PGAnswer::Nothing)
        .def("JSWindow_evalJS", &PGUI::JSWindow_evalJS, PGAnswer::Nothing)
        .def("JSWindow_Sync_needTouchEvent", &PGUI::JSWindow_Sync_needTouchEvent, PGAnswer::Nothing)
        .def("JSWindow_drag", &PGUI::JSWindow_drag, PGAnswer::Nothing)
        .def("JSWindow_startAnimation", &PGUI::JSWindow_startAnimation, PGAnswer::Stream)
        .opens(windowMethodLocator("startAnimation"));
    // A window method can be reached by the dispatchers only through an entry above, under its
    // prefixed name. One that answers once also needs its callback position in answerCallbackId,
    // or no callback is opened for it. The table is moved away here, so entries have to be added
    // before this line.
    host::registerPlugin<PGUI>("PGUI", std::move(t));
}
