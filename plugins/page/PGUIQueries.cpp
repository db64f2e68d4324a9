// Window geometry, queries, content and page operations.
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "host/PGPluginParamHelper.hpp"
#include "host/PTDeviceOSInfo.hpp"
#include "host/SLVNView.hpp"
#include "host/SLVStrings.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/TextEncoding.hpp"
#include "platform/UIApplication.hpp"
#include "plugins/page/PGUI.hpp"

namespace P = PGPluginParamHelper;
using nlohmann::json;

namespace {
// Shared answer of the window lookups: the window's description, or null when the lookup found
// none.
SyncResult jsonOrNull(const std::shared_ptr<SLVCoreAppFrame>& f) {
    return f ? PGPlugin::resultWithJSON(PGUI::warp(*f)) : PGPlugin::resultWithNull();
}
// Calls arrive as a window id followed by a list, and this reads from the list. With ["w1", ["a",
// 5]], index 1 gives 5. The value is copied because the list is a local that ends with the call.
std::optional<json> param(const json& args, std::size_t index) {
    auto params = P::getArray(args, 1);
    if (!params) return std::nullopt;
    const json* v = P::at(*params, index);
    return v ? std::optional<json>(*v) : std::nullopt;
}
// Numbers and other types aren't converted to text; they count as missing.
std::optional<std::string> stringParam(const json& args, std::size_t index) {
    auto v = param(args, index);
    return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}
bool atLeast(const json& args, std::size_t n) { return args.is_array() && args.size() >= n; }
}  // namespace

// ---- geometry --------------------------------------------------------------------------

SLVCore::EdgeInsets PGUI::getDeviceInsets(const SLVCore::EdgeInsets& d, const platform::CGRect& p,
                                          const SLVCoreAppFrame* w) {
    // Measures how far the rectangle reaches into the margins d. p is relative to window w, so w's
    // origin is added first. Example: on a 375 by 812 screen with d.top 44 and d.bottom 34, a view
    // covering the screen has safeH 734 and y -44, so r.top is 44 and r.bottom is -44 + 812 - 734
    // = 34.
    const auto screen = platform::UIScreen::mainScreen().bounds().size;
    const double safeW = screen.width - d.left - d.right;
    const double safeH = screen.height - d.top - d.bottom;
    const double ox = w ? w->frame.origin.x : 0, oy = w ? w->frame.origin.y : 0;
    const double x = p.origin.x + ox - d.left, y = p.origin.y + oy - d.top;
    SLVCore::EdgeInsets r;
    // A negative start is the overlap itself. A view that begins inside the safe area gets 0
    // instead of a negative overhang, and the two max calls do the same for the far edges.
    r.top = y < 0 ? -y : 0;
    r.left = x < 0 ? -x : 0;
    r.bottom = std::max(0.0, y + p.size.height - safeH);
    r.right = std::max(0.0, x + p.size.width - safeW);
    return r;
}

// Answers with two sets: the device's margins for the current orientation, and the part of them
// that the window's web view actually reaches into, worked out by getDeviceInsets.
SyncResult PGUI::JSWindow_Sync_getSafeAreaInsets(const PGMethod& m) {
    auto ctx = appContext();
    if (!ctx) return SyncResult::none();
    auto frame = frameByID(m.arguments, 0);
    // Without a window there is no web view and so no overhang.
    platform::CGRect rect = frame ? frame->webEngine().qvWebFrame : platform::CGRect{};
    SLVCore::Instance().updateSafeArea();
    const auto insets = platform::Device::currentDevice().profile().safeAreaInsets;
    const SLVCore::EdgeInsets win{insets.top, insets.left, insets.bottom, insets.right};
    // The reported insets are used only on system 11 or later with a bottom inset above 0.
    // Otherwise fixed values apply: a top of 20 in portrait, and in landscape 20 or 0 depending on
    // padTitle.
    const bool notched = PTDeviceOSInfo::systemMajorVersion() >= 11 && win.bottom > 0;
    auto page = JSFrameContext();
    const bool pad = platform::UIScreen::mainScreen().userInterfaceIdiom() == platform::UIUserInterfaceIdiomPad;
    const bool padTitle = pad && page && page->isTitleNViewAppendStatusbarHeight;
    const long long orientation = platform::UIApplication::shared().statusBarOrientation();
    SLVCore::EdgeInsets d, r;
    // UIKit numbers the portrait orientations 1 and 2 and the landscape ones 3 and 4. With another
    // value no overhang is computed and both sets keep their defaults.
    if (orientation == 1 || orientation == 2) {
        d = notched ? win : SLVCore::EdgeInsets{20, 0, 0, 0};
        if (frame) r = getDeviceInsets(d, rect, frame.get());
    } else if (orientation == 3 || orientation == 4) {
        // In landscape the top margin counts only on an iPad whose page adds the status bar height
        // to its title view. Otherwise the top is 0, while the other three sides keep the reported
        // values.
        if (notched) d = {padTitle ? win.top : 0, win.left, win.bottom, win.right};
        else d = {padTitle ? 20.0 : 0.0, 0, 0, 0};
        if (frame) r = getDeviceInsets(d, rect, frame.get());
    }
    // Narrows to float and widens again, so the script sees single-precision values: 0.1 becomes
    // about 0.10000000149, while 44 stays 44.
    auto f = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    return resultWithJSON({{"top", f(r.top)},
                           {"left", f(r.left)},
                           {"bottom", f(r.bottom)},
                           {"right", f(r.right)},
                           {"deviceTop", f(d.top)},
                           {"deviceLeft", f(d.left)},
                           {"deviceBottom", f(d.bottom)},
                           {"deviceRight", f(d.right)}});
}

// A hidden status bar is what counts as full screen; the size of the calling window plays no part.
SyncResult PGUI::JSWindow_Sync_isFullScreen(const PGMethod&) {
    return resultWithBool(platform::UIApplication::shared().isStatusBarHidden());
}

// The numbers come from the window's own rectangle, not from the web view's rectangle that the
// inset calculation uses. A missing window is reported as an error if there is a callback to carry
// it.
void PGUI::JSWindow_getMetrics(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    auto cb = stringParam(m.arguments, 0);
    if (!frame) {
        if (cb) toErrorCallback(*cb, static_cast<int>(Error::WindowNotFound));
        return;
    }
    const auto& r = frame->frame;
    json payload{{"left", r.origin.x}, {"top", r.origin.y}, {"width", r.size.width}, {"height", r.size.height}};
    toSucessCallback(cb.value_or(""), payload);
}

void PGUI::JSWindow_checkRenderedContent(const PGMethod& m) {
    if (!appContext()) return;
    // The window to check is the first item of the list here, not the outer argument that the
    // neighbouring methods read. The callback is the second item and the options are the third.
    auto params = P::getArray(m.arguments, 1);
    if (!params) return;
    auto cb = P::getString(*params, 1).value_or("");
    // Stays at this value when there are no options or the type is none of the three names below.
    long long position = 3;
    if (auto options = P::getObject(*params, 2)) {
        auto type = P::getStringFromDict(*options, g_slv_string_type).value_or("");
        if (type == g_slv_string_top) position = SLVWhiteCheckTop;
        else if (type == g_slv_string_bottom) position = SLVWhiteCheckBottom;
        else if (type == g_slv_string_center) position = SLVWhiteCheckCenter;
    }
    auto frame = frameByID(*params, 0);
    if (!frame) {
        toErrorCallback(cb, static_cast<int>(Error::WindowNotFound));
        return;
    }
    // The page image the web engine keeps for the frame (an empty one is white).
    const bool white = checkImageIsPureWhite(frame->webEngine().snapshot, position);
    // The check looks for pure white, so its result is inverted: a white sample means that nothing
    // has been rendered.
    toSucessCallback(cb, {{"rendered", !white}});
}

// ---- views inside windows ------------------------------------------------------------------

void PGUI::JSWindow_remove(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    auto id = stringParam(m.arguments, 0);
    // The layout is applied again only after a view was really removed; an unknown id leaves the
    // window as it is.
    if (frame && id && frame->removedNViewById(*id)) frame->layoutApplyOptions();
}

void PGUI::JSWindow_removeNativeView(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    // The view id is the second list item here, while JSWindow_remove reads the first.
    auto id = stringParam(m.arguments, 1);
    if (frame && id && frame->removedNViewById(*id)) frame->layoutApplyOptions();
}

void PGUI::JSWindow_removeFromParent(const PGMethod& m) {
    auto ctx = appContext();
    auto frame = frameByID(m.arguments, 0);
    // A window refers to its parent by id, and an empty id means that it has none. The parent has
    // to be looked up and may no longer exist, in which case nothing is removed.
    if (!ctx || !frame || frame->parent.empty()) return;
    if (auto parent = ctx->appWindow().getFrameByID(frame->parent)) parent->removedNView(frame);
}

void PGUI::JSWindow_setSoftinputTemporary(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    auto v = param(m.arguments, 0);
    // The object replaces the earlier settings whole; a value of another type leaves them as they
    // were.
    if (frame && v && v->is_object()) frame->softinputTemporary = *v;
}

void PGUI::JSWindow_updateSubNViews(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    auto v = param(m.arguments, 0);
    if (frame && v && v->is_array()) frame->log("updateSubNViews", *v);
}

// ---- queries -------------------------------------------------------------------------------

SyncResult PGUI::JSWindow_Sync_enumWindow(const PGMethod&) {
    auto ctx = appContext();
    if (!ctx) return resultWithNull();
    json out = json::array();
    // rfind with position 0 can match at the start only, which makes it a prefix test: a window
    // with the viewUUID HideControl1 is left out, while myHideControl1 is listed.
    for (const auto& f : ctx->appWindow().allFrames())
        if (f->viewUUID().rfind("HideControl", 0) != 0) out.push_back(warp(*f));
    return resultWithJSON(out);
}

SyncResult PGUI::JSWindow_Sync_getTopWebview(const PGMethod&) {
    auto ctx = appContext();
    return ctx ? jsonOrNull(ctx->appWindow().getTopWebview()) : resultWithNull();
}

SyncResult PGUI::JSWindow_Sync_getSubNViews(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    if (!frame) return resultWithNull();
    json out = json::array();
    // The cast gives access to the uuid and name, and the class test narrows the list to native
    // views. A window without such views gives an empty array; null is kept for a missing window.
    for (const auto& v : frame->allSubNViews()) {
        auto nv = std::dynamic_pointer_cast<SLVNView>(v);
        if (nv && v->isKindOfClass("PGNativeView")) out.push_back(warp(nv->viewUUID, nv->viewName, json::object()));
    }
    return resultWithJSON(out);
}

SyncResult PGUI::JSWindow_Sync_getLaunchWebview(const PGMethod&) {
    auto ctx = appContext();
    if (!ctx) return resultWithNull();
    // The first window of kind 0 in the order of allFrames is taken, and null is the answer if
    // there is none.
    for (const auto& f : ctx->appWindow().allFrames())
        if (f->kind == 0) return resultWithJSON(warp(*f));
    return resultWithNull();
}

SyncResult PGUI::JSWindow_Sync_getSecondWebview(const PGMethod&) {
    auto ctx = appContext();
    return ctx ? jsonOrNull(ctx->secondWebview()) : resultWithNull();
}

// The window is the one named by the first argument, which need not be the one on top;
// JSWindow_Sync_getTopWebview answers that question.
SyncResult PGUI::JSWindow_Sync_currentWebview(const PGMethod& m) { return jsonOrNull(frameByID(m.arguments, 0)); }

namespace {
// Escapes text for a single- or double-quoted script string.
std::string escapeForScript(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    // The unsigned type matters. As signed values, the bytes of non-ASCII UTF-8 text would be
    // negative, pass the test for being below 0x20 and turn into escapes. Here bytes from 0x80 up
    // are copied unchanged.
    for (unsigned char c : s) {
        switch (c) {
        // Each source byte is handled once, so the backslashes added here are not escaped again.
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // An escape takes six characters and a terminator, so eight bytes are enough. Byte
                // 0x01 gives a backslash followed by u0001.
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}
}  // namespace

// Builds a script object literal with single-quoted strings, which is not valid JSON. Both values
// have to go through escapeForScript, or a name such as it's would end its string early.
SyncResult PGUI::JSWindow_Sync_getSelfWindow(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    if (!frame) return resultWithNull();
    return resultWithText("{'uuid':'" + escapeForScript(frame->frameID()) + "', 'id':'" +
                          escapeForScript(frame->name()) + "'}");
}

// The options are wrapped in a function call that returns them, so the answer is script text that
// yields the object when it is run.
SyncResult PGUI::JSWindow_Sync_getOption(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    if (!frame) return resultWithNull();
    // The replace handler puts U+FFFD in place of invalid UTF-8, for example in a title cut in the
    // middle of a character. The default handler would throw on such bytes.
    return resultWithText("(function(){return " + frame->bulidJSOption().dump(-1, ' ', false, json::error_handler_t::replace) + ";})();");
}

SyncResult PGUI::JSWindow_Sync_getUrl(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    return frame ? resultWithString(frame->webEngine().currenLocationHref()) : resultWithNull();
}

SyncResult PGUI::JSWindow_Sync_getTitle(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    return frame ? resultWithString(frame->docTitle()) : resultWithNull();
}

// Shared by the favorite and share setters; the member pointer selects which field of the frame is
// written. The new object replaces the old one without merging, and the call has no effect unless
// isFerryApp is set.
void PGUI::setFerryOptions(const PGMethod& m, FrameOptions options) {
    auto ctx = appContext();
    auto frame = frameByID(m.arguments, 0);
    auto v = param(m.arguments, 0);
    if (!ctx || !ctx->isFerryApp || !frame || !v || !v->is_object()) return;
    (*frame).*options = *v;
}

// Null stands for several cases alike: no ferry application, no such window, or no object stored
// yet.
SyncResult PGUI::ferryOptions(const PGMethod& m, FrameOptions options) {
    auto ctx = appContext();
    auto frame = frameByID(m.arguments, 0);
    if (!ctx || !ctx->isFerryApp || !frame || !((*frame).*options).is_object()) return resultWithNull();
    return resultWithJSON((*frame).*options);
}

void PGUI::JSWindow_setFavoriteOptions(const PGMethod& m) { setFerryOptions(m, &SLVCoreAppFrame::mFavoriteOptions); }
void PGUI::JSWindow_setShareOptions(const PGMethod& m) { setFerryOptions(m, &SLVCoreAppFrame::mShareOptions); }
SyncResult PGUI::JSWindow_getFavoriteOptions(const PGMethod& m) {
    return ferryOptions(m, &SLVCoreAppFrame::mFavoriteOptions);
}
SyncResult PGUI::JSWindow_getShareOptions(const PGMethod& m) { return ferryOptions(m, &SLVCoreAppFrame::mShareOptions); }

// Runs a script on the main thread while the calling thread waits. Null means that it was not run,
// for want of usable arguments, a suitable window or the right thread. Undefined means that it
// failed, took too long or gave a value with no matching result type.
SyncResult PGUI::JSWindow_Sync_evalJSSync(const PGMethod& m) {
    auto id = P::getString(m.arguments, 0);
    auto script = stringParam(m.arguments, 0);
    // On the main thread the wait would block the very thread that has to run the posted block, so
    // the call is turned down at once.
    if (!id || !script || platform::isMainThread()) return resultWithNull();
    // Shared with the main-thread block: a completion that comes after the
    // wait gave up writes here harmlessly and is dropped.
    struct Wait {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool noFrame = false;
        bool hasValue = false;
        json value;
    };
    auto wait = std::make_shared<Wait>();
    // A weak reference keeps the queued block from prolonging the plugin's life. If the plugin is
    // gone when the block runs, the caller gets the same answer as for a missing window.
    std::weak_ptr<PGUI> self = weakSelf<PGUI>();
    platform::postToMain([self, wait, id = *id, script = *script] {
        // The first completion wins and later ones are ignored. All fields are written under the
        // lock before the waiter is woken, so it can't see a half-filled result.
        auto finish = [wait](bool noFrame, bool hasValue, const json& value) {
            std::lock_guard lock(wait->mutex);
            if (wait->done) return;
            wait->done = true;
            wait->noFrame = noFrame;
            wait->hasValue = hasValue;
            wait->value = value;
            wait->cv.notify_all();
        };
        auto plugin = self.lock();
        auto ctx = plugin ? plugin->appContext() : nullptr;
        auto frame = ctx ? ctx->appWindow().getFrameByID(id) : nullptr;
        // A window of kind 4 is treated like a missing one and answered with null.
        if (!frame || frame->kind == 4) {
            finish(true, false, nullptr);
            return;
        }
        frame->webEngine().evaluateJavaScript(script, [finish](const json& value, bool failed) {
            finish(false, !failed, value);
        });
    });
    std::unique_lock lock(wait->mutex);
    // The predicate covers a block that finished before the wait began, as well as spurious
    // wake-ups. The lock is held again from here to the return, so the value can't change while it
    // is being read.
    if (!wait->cv.wait_for(lock, evalJSSyncTimeout, [&] { return wait->done; })) return resultWithUndefined();
    if (wait->noFrame) return resultWithNull();
    if (!wait->hasValue) return resultWithUndefined();
    const json& v = wait->value;
    if (v.is_string()) return resultWithString(v.get<std::string>());
    // Integers come first because is_number is true for them too: 3 goes out as an integer and 3.5
    // as a double.
    if (v.is_number_integer()) return resultWithInt(P::toInt64(v).value_or(0));
    if (v.is_number()) return resultWithDouble(v.get<double>());
    // Script booleans are numbers to the web engine; they stay booleans here.
    if (v.is_boolean()) return resultWithBool(v.get<bool>());
    if (v.is_array() || v.is_object()) return resultWithJSON(v);
    // A script result of null ends here and becomes undefined, since null already means that the
    // script was not run.
    return resultWithUndefined();
}

void PGUI::JSWindow_setBounce(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    auto v = param(m.arguments, 0);
    // As with the other stored options, a value that isn't an object leaves the earlier one in
    // place.
    if (frame && v && v->is_object()) frame->bounceOptions = *v;
}

void PGUI::JSWindow_resetBounce(const PGMethod& m) {
    if (auto frame = frameByID(m.arguments, 0)) frame->log("resetBounce");
}

void PGUI::JSWindow_setTitleNViewSearchInputFocus(const PGMethod& m) {
    if (auto frame = frameByID(m.arguments, 0)) frame->log("setTitleNViewSearchInputFocus", m.arguments);
}

void PGUI::JSWindow_setTitleNViewSearchInputText(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    if (!frame) return;
    // The text is kept on the frame, where JSWindow_Sync_getTitleNViewSearchInputText reads it
    // back. A value that isn't text changes nothing.
    if (auto text = stringParam(m.arguments, 0)) frame->titleNViewSearchInputText = *text;
}

SyncResult PGUI::JSWindow_Sync_getTitleNViewSearchInputText(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    return frame ? resultWithString(frame->titleNViewSearchInputText) : resultWithNull();
}

// The code indexes ops directly. Slot 0 is a null filler, so the range check has to keep out 0 as
// well as codes above 5. A new operation needs a name in the table and a higher upper bound.
void PGUI::titleNViewButtonCom(const json& args, int code) {
    static const char* ops[] = {nullptr,
                                "setTitleNViewButtonBadge",
                                "removeTitleNViewButtonBadge",
                                "showTitleNViewButtonRedDot",
                                "hideTitleNViewButtonRedDot",
                                "setTitleNViewButtonStyle"};
    if (code < 1 || code > 5) return;
    if (auto frame = frameByID(args, 0)) frame->log(ops[code], args);
}

void PGUI::JSWindow_setTitleNViewButtonBadge(const PGMethod& m) { titleNViewButtonCom(m.arguments, 1); }
void PGUI::JSWindow_removeTitleNViewButtonBadge(const PGMethod& m) { titleNViewButtonCom(m.arguments, 2); }
void PGUI::JSWindow_showTitleNViewButtonRedDot(const PGMethod& m) { titleNViewButtonCom(m.arguments, 3); }
void PGUI::JSWindow_hideTitleNViewButtonRedDot(const PGMethod& m) { titleNViewButtonCom(m.arguments, 4); }
void PGUI::JSWindow_setTitleNViewButtonStyle(const PGMethod& m) { titleNViewButtonCom(m.arguments, 5); }

void PGUI::JSWindow_beginPullToRefresh(const PGMethod& m) {
    if (auto frame = frameByID(m.arguments, 0)) frame->log("beginPullToRefresh");
}

void PGUI::JSWindow_endPullToRefresh(const PGMethod& m) {
    if (auto frame = frameByID(m.arguments, 0)) frame->log("endPullToRefresh");
}

void PGUI::JSWindow_setContentVisible(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    auto v = param(m.arguments, 0);
    // The script says visible and the field says hidden, hence the negation. This touches only the
    // web view inside the window; JSWindow_setVisible acts on the window as a whole.
    if (frame && v && v->is_boolean()) frame->webEngine().webviewHidden = !v->get<bool>();
}

void PGUI::JSWindow_showBehind(const PGMethod& m) {
    auto ctx = appContext();
    auto frame = frameByID(m.arguments, 0);
    if (!ctx || !frame) return;
    auto& wm = ctx->appWindow();
    auto behindID = stringParam(m.arguments, 1);
    // The other window is named by the second list item. Without a usable id, showFrame gets null
    // here and still shows the window.
    auto behind = behindID ? wm.getFrameByID(*behindID) : nullptr;
    // An attached window is taken out first, so that showFrame can insert it afresh at its new
    // place in the order.
    if (frame->hasSuperview()) wm.removeFrameFromParent(frame);
    wm.showFrame(frame, g_slv_string_none, 0, nullptr, behind, {}, "");
}

void PGUI::JSWindow_setVisible(const PGMethod& m) {
    auto ctx = appContext();
    auto frame = frameByID(m.arguments, 0);
    auto v = param(m.arguments, 0);
    if (ctx && frame && v && v->is_boolean()) ctx->appWindow().setFrame(frame, v->get<bool>());
}

SyncResult PGUI::JSWindow_Sync_isVisible(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    if (!frame) return resultWithNull();
    // All three conditions must hold, so a window that exists but was not yet attached reports
    // false. Null is kept for an id that finds no window.
    return resultWithBool(frame->hasSuperview() && frame->belongTo != 0 && !frame->hidden);
}

void PGUI::JSWindow_setCssText(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    if (auto s = stringParam(m.arguments, 0); frame && s) frame->cssText = *s;
}

void PGUI::JSWindow_setCssFile(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    if (auto s = stringParam(m.arguments, 0); frame && s) frame->cssFile = *s;
}

void PGUI::JSWindow_clear(const PGMethod& m) {
    if (!atLeast(m.arguments, 2)) return;
    if (auto frame = frameByID(m.arguments, 0)) frame->log("rebulidWebViewWithOptions");
}

SyncResult PGUI::JSWindow_Sync_getDisplayWebview(const PGMethod&) {
    auto ctx = appContext();
    if (!ctx) return resultWithNull();
    json out = json::array();
    for (const auto& f : ctx->appWindow().getDisplayFrames()) out.push_back(warp(*f));
    return resultWithJSON(out);
}

// Repeated calls build up a list in call order, while JSWindow_setPreloadJsFile throws the list
// away and leaves just the new file.
void PGUI::JSWindow_appendPreloadJsFile(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    if (auto s = stringParam(m.arguments, 0); frame && s) frame->preloadJsFiles.push_back(*s);
}

void PGUI::JSWindow_setPreloadJsFile(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    if (auto s = stringParam(m.arguments, 0); frame && s) frame->preloadJsFiles = {*s};
}

namespace {
// The receiver is named by the second list item. No name means the main frame, but a name that
// matches no window is not redirected there: the empty result goes back and the callers give up.
std::shared_ptr<SLVCoreAppFrame> messageTarget(SLVCoreAppContext& ctx, const json& args) {
    auto params = P::getArray(args, 1);
    auto name = params ? P::getString(*params, 1) : std::nullopt;
    if (name && !name->empty()) return ctx.appWindow().getFrameByName(*name);
    return ctx.mainFrame();
}
}  // namespace

void PGUI::JSWindow_postMessageToKivNView(const PGMethod& m) {
    auto ctx = appContext();
    if (!ctx || !atLeast(m.arguments, 2)) return;
    auto target = messageTarget(*ctx, m.arguments);
    if (!target) return;
    auto message = param(m.arguments, 0);
    // The message is queued on the receiving window together with the sender's frame id. A call
    // without a message still queues one, with null as its content.
    target->receivedMessages.push_back({{"message", message.value_or(nullptr)}, {"from", frameID()}});
}

SyncResult PGUI::JSWindow_Sync___callNativeModuleSync(const PGMethod& m) {
    auto ctx = appContext();
    if (!ctx || !atLeast(m.arguments, 2)) return resultWithNull();
    auto target = messageTarget(*ctx, m.arguments);
    // The instance id addresses the call, so a window without one can't be reached and the answer
    // is null.
    if (!target || target->nvxInstanceId.empty()) return resultWithNull();
    auto page = JSFrameContext();
    json payload{{"targetId", target->nvxInstanceId},
                 {"data", param(m.arguments, 0).value_or(nullptr)},
                 {"originId", page ? page->name() : std::string()}};
    json answer = ctx->callNativeModuleSyncWithPayload(payload, target->nvxInstanceId);
    // The JSON type of the answer picks the matching result type. A null answer stays null here,
    // whereas JSWindow_Sync_evalJSSync would turn it into undefined.
    if (answer.is_string()) return resultWithString(answer.get<std::string>());
    if (answer.is_array() || answer.is_object()) return resultWithJSON(answer);
    if (answer.is_number_integer()) return resultWithInt(P::toInt64(answer).value_or(0));
    if (answer.is_number_float()) return resultWithDouble(answer.get<double>());
    if (answer.is_boolean()) return resultWithBool(answer.get<bool>());
    return resultWithNull();
}

void PGUI::JSWindow_reload(const PGMethod& m) {
    if (!atLeast(m.arguments, 2)) return;
    auto frame = frameByID(m.arguments, 0);
    if (!frame) return;
    // The running load is ended before either outcome below, the reload or the failure
    // notification.
    frame->webEngine().stopLoading();
    // With netType 1, a page that isn't a file is not reloaded; the load-failed notification is
    // posted in its place. It carries the frame as its object, so handleNotification can match it
    // to the windows listening for the failed event.
    if (!frame->webEngine().isFileURL() && SLVCore::Instance().netInfo().netType == 1) {
        platform::NotificationCenter::defaultCenter().post(SLVCoreAppFrameLoadFailedNotificationKey, frame.get());
        return;
    }
    frame->reload();
}

void PGUI::JSWindow_stop(const PGMethod& m) {
    if (!atLeast(m.arguments, 2)) return;
    if (auto frame = frameByID(m.arguments, 0)) frame->webEngine().stopLoading();
}

void PGUI::JSWindow_load(const PGMethod& m) {
    if (!atLeast(m.arguments, 2)) return;
    auto frame = frameByID(m.arguments, 0);
    auto url = stringParam(m.arguments, 0);
    if (!frame || !url) return;
    // Reached only once the window and URL are known, so a malformed call leaves the running load
    // alone.
    frame->webEngine().stopLoading();
    std::string base;
    if (auto b = stringParam(m.arguments, 1)) {
        base = *b;
        // The query and fragment go first, because a slash inside them would pass for the last
        // path separator. From a/b/page.html?x=1/2 the cut leaves a/b/page.html and the base
        // becomes a/b/. A text without a slash gives an empty base.
        auto cut = base.find_first_of("?#");
        if (cut != std::string::npos) base.erase(cut);
        auto slash = base.rfind('/');
        base = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
    }
    auto headers = param(m.arguments, 2);
    // Headers that are missing or not an object are passed on as null.
    frame->loadPage(*url, base, headers && headers->is_object() ? *headers : json(nullptr));
}

void PGUI::JSWindow_loadData(const PGMethod& m) {
    if (!atLeast(m.arguments, 2)) return;
    auto frame = frameByID(m.arguments, 0);
    auto text = stringParam(m.arguments, 0);
    if (!frame || !text) return;
    // Missing options count as an empty object, so the defaults below apply one by one: HTML as
    // the type and UTF-8 as the charset.
    json options = param(m.arguments, 1).value_or(json::object());
    std::string baseURL = P::getStringFromDict(options, "baseURL").value_or("");
    std::string mime = P::getStringFromDict(options, "mimeType").value_or("text/html");
    std::string encoding = P::getStringFromDict(options, "encoding").value_or("utf-8");
    frame->webEngine().stopLoading();
    // The page's text goes to the web view as bytes in the charset it names.
    auto encoded = platform::convertText(*text, "UTF-8", encoding);
    // If the text can't be converted to the requested charset, nothing is loaded and the log
    // records the charset and the reason.
    if (!encoded.ok()) {
        frame->log("loadDataRefused",
                   {{"encoding", encoding}, {"reason", platform::textConversionStatusText(encoded.status)}});
        return;
    }
    // The charset name travels with the bytes because the web view needs it to decode them;
    // another name would garble text outside ASCII.
    frame->loadData(encoded.bytes, mime, encoding, baseURL);
}

void PGUI::JSWindow_back(const PGMethod& m) {
    if (!atLeast(m.arguments, 2)) return;
    if (auto frame = frameByID(m.arguments, 0)) frame->goBack();
}

void PGUI::JSWindow_forward(const PGMethod& m) {
    if (!atLeast(m.arguments, 2)) return;
    if (auto frame = frameByID(m.arguments, 0)) frame->goForward();
}

void PGUI::JSWindow_canBack(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    auto cb = stringParam(m.arguments, 0);
    if (!cb) return;
    // The answer is the number 1 or 0, not a boolean. A missing window is an error answer, which
    // the script can tell apart from 0.
    if (frame) toSucessCallback(*cb, frame->webEngine().canGoBack() ? 1 : 0);
    else toErrorCallback(*cb, static_cast<int>(Error::WindowNotFound));
}

void PGUI::JSWindow_canForward(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    auto cb = stringParam(m.arguments, 0);
    if (!cb) return;
    if (frame) toSucessCallback(*cb, frame->webEngine().canGoForward() ? 1 : 0);
    else toErrorCallback(*cb, static_cast<int>(Error::WindowNotFound));
}

SyncResult PGUI::JSWindow_Sync_findWindowByName(const PGMethod& m) {
    auto ctx = appContext();
    auto name = stringParam(m.arguments, 0);
    if (!ctx || !atLeast(m.arguments, 2) || !name) return resultWithNull();
    return jsonOrNull(ctx->appWindow().getFrameByName(*name));
}

SyncResult PGUI::JSWindow_Sync_opener(const PGMethod& m) {
    auto ctx = appContext();
    auto frame = frameByID(m.arguments, 0);
    // For a window with belongTo 4 the answer is null, whatever its openerID holds.
    if (!ctx || !frame || frame->belongTo == 4) return resultWithNull();
    return jsonOrNull(ctx->appWindow().getFrameByID(frame->openerID));
}

SyncResult PGUI::JSWindow_Sync_opened(const PGMethod& m) {
    auto ctx = appContext();
    auto frame = frameByID(m.arguments, 0);
    if (!ctx || !frame) return resultWithNull();
    return resultWithJSON(ctx->appWindow().getOpendFrameAllInfo(frame->frameID()));
}

SyncResult PGUI::JSWindow_Sync_parent(const PGMethod& m) {
    auto ctx = appContext();
    auto frame = frameByID(m.arguments, 0);
    if (!ctx || !frame) return resultWithNull();
    return jsonOrNull(ctx->appWindow().getFrameByID(frame->parent));
}

SyncResult PGUI::JSWindow_Sync_children(const PGMethod& m) {
    auto ctx = appContext();
    auto frame = frameByID(m.arguments, 0);
    if (!ctx || !frame) return resultWithNull();
    json out = json::array();
    // Children are kept as ids, and those that no longer lead to a window are skipped. The entries
    // are built here instead of with warp so that they can carry the child's userData as extras.
    for (const auto& id : frame->childrenIDs())
        if (auto c = ctx->appWindow().getFrameByID(id))
            out.push_back({{g_slv_string_id, c->name()},
                           {g_slv_string_uuid, c->frameID()},
                           {g_slv_string_extras, c->userData}});
    return resultWithJSON(out);
}

void PGUI::JSWindow_test(const PGMethod& m) {
    if (!atLeast(m.arguments, 2)) return;
    if (auto frame = frameByID(m.arguments, 0)) frame->log("test", param(m.arguments, 0).value_or(nullptr));
}

void PGUI::JSWindow_overrideResourceRequest(const PGMethod& m) {
    // Each accepted call appends one rule to those already on the window; a call without a rule
    // appends null.
    if (!atLeast(m.arguments, 2)) return;
    if (auto frame = frameByID(m.arguments, 0))
        frame->overrideResourceRules.push_back(param(m.arguments, 0).value_or(nullptr));
}

// The script is started without a completion handler, so neither its value nor a failure gets back
// to the caller. JSWindow_Sync_evalJSSync is the variant that waits for a result.
void PGUI::JSWindow_evalJS(const PGMethod& m) {
    if (!atLeast(m.arguments, 2)) return;
    auto frame = frameByID(m.arguments, 0);
    auto script = stringParam(m.arguments, 0);
    if (frame && script) frame->webEngine().evaluateJavaScript(*script, nullptr);
}

SyncResult PGUI::JSWindow_Sync_needTouchEvent(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    return frame ? resultWithBool(frame->needTouchEvent) : resultWithNull();
}

void PGUI::JSWindow_drag(const PGMethod& m) {
    auto ctx = appContext();
    auto frame = frameByID(m.arguments, 0);
    auto params = P::getArray(m.arguments, 1);
    // Only the window and the list itself are required. Missing items become an empty object or
    // empty text, so a shorter list still starts the drag.
    if (!ctx || !frame || !params) return;
    ctx->appWindow().dragWebview(frame, P::getObject(*params, 0).value_or(json::object()),
                                 P::getString(*params, 1).value_or(""), P::getString(*params, 2).value_or(""),
                                 P::getString(*params, 3).value_or(""));
}

void PGUI::JSWindow_startAnimation(const PGMethod& m) {
    auto ctx = appContext();
    auto params = P::getArray(m.arguments, 1);
    if (!ctx || !params) return;
    json animation = P::getObject(*params, 0).value_or(json::object());
    json follow = P::getObject(*params, 1).value_or(json::object());
    // The callback id is the fourth list item. It is handed over along with this plugin as the
    // delegate, whose animationDidEnd and webViewAnimationDidEnd take their context as a callback
    // id and stay silent when it is empty.
    std::string cb = P::getString(*params, 3).value_or("");
    // The outer argument takes precedence; the id inside the animation object is used only when
    // the outer one can't be read.
    std::string webviewID = P::getString(m.arguments, 0).value_or(P::getStringFromDict(animation, "id").value_or(""));
    std::shared_ptr<SLVCoreAnimationDelegate> self = weakSelf<PGUI>().lock();
    ctx->appWindow().animationWithWebview(animation, follow, self, cb, webviewID);
}

void PGUI::drag_view(const std::shared_ptr<platform::UIView>& view, const std::shared_ptr<SLVCoreAppFrame>& frame,
                     long long action) {
    auto ctx = appContext();
    if (!ctx) return;
    if (!frame) {
        // A native view being dragged handles the action itself when it can.
        auto nv = std::dynamic_pointer_cast<SLVNView>(view);
        if (nv && nv->respondsToViewMethod("drag_view")) nv->callViewMethod("drag_view", action);
        return;
    }
    auto& wm = ctx->appWindow();
    // Action 2 shows the window, 3 hides it and 4 closes it. Other values leave it alone.
    switch (action) {
    case 2:
        // The flag is cleared here because JSWindow_Sync_isVisible reports false while it is set.
        // The window is then detached before showFrame inserts it again.
        frame->hidden = false;
        wm.removeFrameFromParent(frame);
        wm.showFrame(frame);
        break;
    case 3: wm.hideFrame(frame, "", 0); break;
    case 4: wm.closeFrame(frame, "", 0); break;
    default: break;
    }
}
