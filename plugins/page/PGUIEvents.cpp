// Window events, listeners, the back key and the other answer streams.
#include <algorithm>

#include "host/PGPluginParamHelper.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVStrings.hpp"
#include "plugins/page/PGUI.hpp"

namespace P = PGPluginParamHelper;
using nlohmann::json;

namespace {
// The entry a per-window table keeps for the frame behind a notification;
// null when the table was never made, the frame belongs to another
// application, or the window has no entry.
template <class V>
V* entryForFrame(const std::shared_ptr<SLVCoreAppContext>& ctx, std::optional<std::map<std::string, V>>& table,
                 const void* object) {
    if (!ctx || !table) return nullptr;
    auto frame = ctx->appWindow().frameForObject(object);
    if (!frame) return nullptr;
    auto it = table->find(frame->frameID());
    // The pointer leads straight into the map node. Adding other windows leaves it valid, but it
    // must not be kept past an erase of its entry or a reset of the table.
    return it == table->end() ? nullptr : &it->second;
}
}  // namespace

// Maps a script event name to the host notifications behind it. popGesture is the one entry with
// three, so a single listener for it hears start, move and end under the same event name. The
// static table is built on first use and shared by all instances.
const std::vector<std::pair<std::string, std::vector<std::string>>>& PGUI::eventTable() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        {g_slv_string_close, {SLVCoreAppFrameDidCloseNotificationKey}},
        {g_slv_string_loaded, {SLVCoreAppFrameDidLoadNotificationKey}},
        {g_slv_string_titleUpdate, {SLVCoreAppFrameTitleUpdaedNotificationKey}},
        {g_slv_string_loading, {SLVCoreAppFrameWillLoadNotificationKey}},
        {g_slv_string_failed, {SLVCoreAppFrameLoadFailedNotificationKey}},
        {g_slv_string_show, {SLVCoreAppFrameShowNotificationKey}},
        {g_slv_string_hide, {SLVCoreAppFrameHideNotificationKey}},
        {g_slv_string_popGesture,
         {SLVCoreAppFramePopGestureStartNotificationKey, SLVCoreAppFramePopGestureMoveNotificationKey,
          SLVCoreAppFramePopGestureEndNotificationKey}},
        {g_slv_string_maskClick, {SLVCoreAppFrameMaskClickNotificationKey}},
        {g_slv_string_recovery, {SLVCoreAppFrameRecoveryEventName}},
        {g_slv_string_slideBounce, {SLVCoreAppFrameSlideBounceNotificationKey}},
        {g_slv_string_selectchanged, {H5CoreWebviewGroupSelectchanged}},
        {g_slv_string_rendered, {SLVCoreAppFrameRenderedNotificationKey}},
        {g_slv_string_resize, {SLVCoreAppFrameResizeNotificationKey}},
        {g_slv_string_rendering, {SLVCoreAppFrameRenderingNotificationKey}},
        {g_slv_string_progresschange, {SLVCoreAppFrameProgressChangeNotificationKey}},
        {g_slv_string_pullToRefresh, {SLVCoreAppFrameRefreshTableHeaderEndNotificationKey}},
        {g_slv_string_searchInputChanged, {SLVCoreAppFrameTitleNViewSearchInputChangedNotificationKey}},
        {g_slv_string_searchInputConfirmed, {SLVCoreAppFrameTitleNViewSearchInputConfirmedNotificationKey}},
        {g_slv_string_searchInputClicked, {SLVCoreAppFrameTitleNViewSearchInputClickedNotificationKey}},
        {g_slv_string_searchInputFocusChanged, {SLVCoreAppFrameTitleNViewSearchInputFocusChangedNotificationKey}},
    };
    return table;
}

// Names that go through the page's key events instead of notifications. JSWindow_addEventListener
// consults eventTable first, so a name present in both would not reach the key path.
const std::vector<std::string>& PGUI::keyEventList() {
    static const std::vector<std::string> list = {g_slv_string_back};
    return list;
}

void PGUI::subscribe(const std::string& name, std::function<void(const platform::Notification&)> handler) {
    // The plugin stays alive for the whole delivery, even when an answer
    // makes the host close its page and release it.
    auto observer = [weak = weakSelf<PGUI>(), handler = std::move(handler)](const platform::Notification& n) {
        // The handlers passed in capture a raw this, so they may run only under this lock. Once
        // the plugin is destroyed the lock yields null and the notification is dropped.
        auto keepAlive = weak.lock();
        if (keepAlive) handler(n);
    };
    // The null object ties the observer to no particular sender, so the handlers must find out for
    // themselves whether a notification concerns a window of this application.
    tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(name, nullptr, std::move(observer)));
}

// Sends the event name and its arguments on a callback that has to stay open, because one listener
// may be answered many times. The arguments key is left out altogether when args is null or holds
// a JSON null.
void PGUI::sendEvent(const std::string& callbackId, const std::string& eventName, const json* args) {
    json payload{{g_slv_string_evt, eventName}};
    if (args && !args->is_null()) payload[g_slv_string_args] = *args;
    auto r = SLVPluginResult::resultWithStatus(PGCommandStatusOK, payload);
    r->setKeepCallback(true);
    toCallback(callbackId, r);
}

// ---- listeners ---------------------------------------------------------------------

std::optional<std::pair<std::string, std::string>> PGUI::listenerArguments(const PGMethod& m) {
    // Expects the window id followed by a list that starts with the event name: ["w1", ["close"]]
    // gives the pair w1 and close. If either part can't be read, the callers ignore the request.
    if (!m.arguments.is_array() || m.arguments.size() < 2) return std::nullopt;
    auto windowID = P::getString(m.arguments, 0);
    auto params = P::getArray(m.arguments, 1);
    auto name = params ? P::getString(*params, 0) : std::nullopt;
    if (!windowID || !name) return std::nullopt;
    return std::make_pair(*windowID, *name);
}

// A name in eventTable joins the per-window listeners, a name in keyEventList goes to the key
// counters, and other names are ignored. The key path doesn't use the window id, since it works on
// the calling page.
void PGUI::JSWindow_addEventListener(const PGMethod& m) {
    auto listener = listenerArguments(m);
    if (!listener) return;
    const auto& [windowID, name] = *listener;
    const auto& table = eventTable();
    // C++17 doesn't allow a structured binding to be captured directly, so the name enters the
    // lambda through an init capture.
    auto entry = std::find_if(table.begin(), table.end(), [&wanted = name](const auto& e) { return e.first == wanted; });
    if (entry != table.end()) {
        // The map entry doubles as the mark that this event is already subscribed. A second window
        // extends the list without a new subscription; subscribing again would deliver each
        // notification twice.
        auto [it, created] = eventListeners_.try_emplace(name);
        it->second.push_back(windowID);
        if (created) {
            for (const auto& n : entry->second)
                subscribe(n, [this, eventName = name](const platform::Notification& note) {
                    handleWebviewEvent(eventName, note);
                });
        }
        return;
    }
    const auto& keys = keyEventList();
    if (std::find(keys.begin(), keys.end(), name) == keys.end()) return;
    auto page = JSFrameContext();
    if (!page) return;
    if (auto self = weakSelf<PGUI>().lock()) page->addKeyEventDelegate(self);
    // Before the load is finished the listener is just noted in a flag, because
    // handleWebviewLoaded zeroes the counters and would wipe a count made now. Several adds before
    // the load collapse into one listener.
    if (page->isLoaded) addKeyJsListenerCount(name);
    else addJsBackKeyHandleAfterLoad_ = true;
}

void PGUI::JSWindow_removeEventLisenter(const PGMethod& m) {
    auto listener = listenerArguments(m);
    if (!listener) return;
    const auto& [windowID, name] = *listener;
    const auto& keys = keyEventList();
    if (std::find(keys.begin(), keys.end(), name) != keys.end()) {
        // Each removal takes back one listener; the page stops capturing the
        // key once none is left (also one still waiting for the page load).
        if (keyEventCallback_ && keyEventCallback_->count(name)) removeKeyJsListenerCount(name);
        else addJsBackKeyHandleAfterLoad_ = false;
        return;
    }
    auto it = eventListeners_.find(name);
    if (it == eventListeners_.end()) return;
    auto& ids = it->second;
    // Drops all registrations of this window at once, unlike the key path, which takes back one.
    // The emptied list stays in the map, so a later add finds the entry and doesn't subscribe a
    // second time.
    ids.erase(std::remove(ids.begin(), ids.end(), windowID), ids.end());
}

// Stores on the target window the callback through which the calling page wants to hear about it.
// The hash is keyed by the caller's frame id, which handleNotification looks up later. A second
// call from the same page replaces the earlier callback.
void PGUI::JSWindow_setcallbackid(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    auto params = P::getArray(m.arguments, 1);
    auto cb = params ? P::getString(*params, 0) : std::nullopt;
    if (!frame || !cb || frameID().empty()) return;
    frame->callBackHash[frameID()] = *cb;
    SLVCore::Instance().openStream(frameID(), *cb, featureName(), "setcallbackid");
}

// ---- delivery ------------------------------------------------------------------------

void PGUI::handleNotification(const platform::Notification& n, const std::string& eventName,
                              const std::function<json(const SLVCoreAppFrame&)>& args) {
    auto ctx = appContext();
    if (!ctx) return;
    auto frame = ctx->appWindow().frameForObject(n.object);
    if (!frame) return;  // a frame of another application, or none
    auto it = eventListeners_.find(eventName);
    if (it == eventListeners_.end()) return;
    const std::vector<std::string> ids = it->second;  // delivery may change the listeners
    // The notifying frame decides which listeners match; this id decides whose callback on that
    // frame gets the answer.
    const std::string caller = frameID();
    // With ids w1, w2, w1 and a notification from w1, the loop sends two events, one for each
    // matching registration. The callback is looked up afresh each turn because delivery may have
    // changed the hash.
    for (const auto& id : ids) {
        if (id != frame->frameID()) continue;
        auto cb = frame->callBackHash.find(caller);
        if (cb == frame->callBackHash.end()) continue;  // nobody to answer
        const std::string callbackId = cb->second;
        if (args) {
            json a = args(*frame);
            sendEvent(callbackId, eventName, &a);
        } else {
            sendEvent(callbackId, eventName, nullptr);
        }
        if (!appContext()) return;  // the page went away during delivery
    }
}

// Turns a subscribed notification into the arguments of its script event. Progress, group
// selection and search input have their own branches; the other names may pick an argument builder
// for handleNotification. Names without a builder, such as close, go out with no arguments.
void PGUI::handleWebviewEvent(const std::string& eventName, const platform::Notification& n) {
    if (eventName == g_slv_string_progresschange) {
        auto ctx = appContext();
        if (!ctx || !ctx->appWindow().frameForObject(n.object)) return;
        // The notification carries a fraction and the script gets a percentage: 0.25 is sent as
        // 25, and a missing value as 0.
        double progress = P::getNumberFromDict(n.userInfo, "progress").value_or(0);
        handleNotification(n, eventName, [progress](const SLVCoreAppFrame&) { return json{{"progress", progress * 100}}; });
        return;
    }
    if (eventName == g_slv_string_selectchanged) {
        auto page = JSFrameContext();
        if (!page || !appContext()) return;
        // The source is a group named in userInfo, not the notification's object. Its callback
        // sits on the calling page's own frame under the group id, whereas handleNotification
        // searches the notifying window's hash under the caller's id.
        auto groupID = P::getStringFromDict(n.userInfo, g_slv_string_id);
        if (!groupID) return;
        const json* index = P::member(n.userInfo, "page");
        auto it = eventListeners_.find(eventName);
        if (it == eventListeners_.end()) return;
        const std::vector<std::string> ids = it->second;
        for (const auto& id : ids) {
            if (id != *groupID) continue;
            auto cb = page->callBackHash.find(*groupID);
            if (cb == page->callBackHash.end()) continue;
            json a{{"selectIndex", index ? *index : json(0)}};
            sendEvent(cb->second, eventName, &a);
        }
        return;
    }
    if (eventName == g_slv_string_searchInputChanged || eventName == g_slv_string_searchInputConfirmed ||
        eventName == g_slv_string_searchInputClicked || eventName == g_slv_string_searchInputFocusChanged) {
        titleNViewSearchInputClickedAndChangedAndConfirmed(n, eventName);
        return;
    }
    std::function<json(const SLVCoreAppFrame&)> args;
    if (eventName == g_slv_string_resize) {
        args = [](const SLVCoreAppFrame& f) {
            const auto& r = f.webEngine().qvWebFrame;
            return json{{g_slv_string_width, r.size.width}, {g_slv_string_height, r.size.height}};
        };
    } else if (eventName == g_slv_string_titleUpdate) {
        args = [](const SLVCoreAppFrame& f) { return json{{"title", f.docTitle()}}; };
    } else if (eventName == g_slv_string_slideBounce) {
        // Scripts get an object even when userInfo is missing or of another type.
        json info = n.userInfo.is_object() ? n.userInfo : json::object();
        args = [info](const SLVCoreAppFrame&) { return info; };
    } else if (eventName == g_slv_string_popGesture) {
        json info = n.userInfo;
        args = [info](const SLVCoreAppFrame& f) {
            json a{{"private_args", warp(f)}};
            // The gesture data is merged over the window description, so a key present in both
            // takes its value from userInfo.
            if (info.is_object()) a.update(info);
            return a;
        };
    }
    handleNotification(n, eventName, args);
}

void PGUI::titleNViewSearchInputClickedAndChangedAndConfirmed(const platform::Notification& n,
                                                              const std::string& eventName) {
    auto ctx = appContext();
    if (!ctx) return;
    // Search input notifications name their window in userInfo, so it is found by id and the
    // object is not consulted.
    auto windowID = P::getStringFromDict(n.userInfo, "NwindowId");
    if (!windowID) return;
    auto frame = ctx->appWindow().getFrameByID(*windowID);
    if (!frame) return;
    auto it = eventListeners_.find(eventName);
    if (it == eventListeners_.end()) return;
    const std::vector<std::string> ids = it->second;
    for (const auto& id : ids) {
        if (id != *windowID) continue;
        json a;
        // Focus arrives as text: "true" becomes the boolean true, and another or missing value
        // becomes false. The other search events carry the text, or null when there is none.
        if (eventName == g_slv_string_searchInputFocusChanged)
            a = {{"focus", P::getStringFromDict(n.userInfo, "focus").value_or("") == "true"}};
        else
            a = {{"text", n.userInfo.is_object() && n.userInfo.contains("text") ? n.userInfo["text"] : json(nullptr)}};
        auto cb = frame->callBackHash.find(frameID());
        if (cb == frame->callBackHash.end()) continue;
        sendEvent(cb->second, eventName, &a);
    }
}

// ---- back key -------------------------------------------------------------------------

bool PGUI::handleKeyEvent(int keyCode, const json& args) {
    if (keyCode != 0 || !keyEventCallback_ || !canHandleKeyEvent(g_slv_string_back)) return false;
    auto page = JSFrameContext();
    if (!page) return false;
    // The page listens to itself here, so its own id is both the frame and the key into that
    // frame's hash.
    auto cb = page->callBackHash.find(page->frameID());
    if (cb != page->callBackHash.end())
        toSucessCallback(cb->second,
                         {{g_slv_string_evt, g_slv_string_back},
                          {g_slv_string_args, {{"keyType", g_slv_string_backbutton}, {"keyCode", ""}}}},
                         true);
    // Listening is enough to claim the key; the result doesn't depend on a callback having been
    // found.
    return true;
}

bool PGUI::canHandleKeyEvent(const std::string& name) {
    return keyListenerCount(name) > 0 || addJsBackKeyHandleAfterLoad_;
}

// Counts from before the load are zeroed first and the waiting listener is added afterwards. In
// the opposite order the reset would erase it. A count of 2 with one listener waiting ends as 1.
void PGUI::handleWebviewLoaded() {
    if (keyEventCallback_ && keyEventCallback_->count(g_slv_string_back)) resetJsListenerCount(g_slv_string_back);
    if (addJsBackKeyHandleAfterLoad_) addKeyJsListenerCount(g_slv_string_back);
    addJsBackKeyHandleAfterLoad_ = false;
}

void PGUI::addKeyJsListenerCount(const std::string& name) {
    if (!keyEventCallback_) keyEventCallback_.emplace();
    ++(*keyEventCallback_)[name];
}

// The entry stays in the map at 0, so JSWindow_removeEventLisenter still finds the name and takes
// its counter branch.
void PGUI::resetJsListenerCount(const std::string& name) {
    if (!keyEventCallback_) return;
    if (auto it = keyEventCallback_->find(name); it != keyEventCallback_->end()) it->second = 0;
}

// From 2, the first removal leaves 1 and the second erases the entry. An entry that was reset to 0
// drops to -1 and is erased as well.
void PGUI::removeKeyJsListenerCount(const std::string& name) {
    if (!keyEventCallback_) return;
    auto it = keyEventCallback_->find(name);
    if (it == keyEventCallback_->end()) return;
    if (--it->second <= 0) keyEventCallback_->erase(it);
}

long long PGUI::keyListenerCount(const std::string& name) const {
    if (!keyEventCallback_) return 0;
    auto it = keyEventCallback_->find(name);
    return it == keyEventCallback_->end() ? 0 : it->second;
}

// ---- pull to refresh, URL loading, animations ------------------------------------------

void PGUI::JSWindow_setPullToRefresh(const PGMethod& m) {
    auto frame = frameByID(m.arguments, 0);
    if (!frame) return;
    const json params = P::listArgument(m.arguments);
    json options = P::getObject(params, 0).value_or(json::object());
    // The plugin subscribes once, when its first callback comes in, and JSWindowRefreshEnd sorts
    // the notifications by window. The same notification also backs pullToRefresh in eventTable,
    // so a page that uses both ways is answered on both.
    if (auto cb = P::getString(params, 1)) {
        if (!m_pRefeshCBTrack) {
            m_pRefeshCBTrack.emplace();
            subscribe(SLVCoreAppFrameRefreshTableHeaderEndNotificationKey,
                      [this](const platform::Notification& n) { JSWindowRefreshEnd(n); });
        }
        // The window keeps only the latest callback.
        (*m_pRefeshCBTrack)[frame->frameID()].open(frameID(), *cb);
    }
    // The options are replaced as a whole, with or without a callback; a call that brings none
    // resets them to an empty object.
    frame->pullToRefreshOptions = options;
    frame->log("setPullToRefresh", options);
}

void PGUI::JSWindowRefreshEnd(const platform::Notification& n) {
    auto* stream = entryForFrame(appContext(), m_pRefeshCBTrack, n.object);
    if (stream) stream->send(SLVPluginResult::resultWithStatus(PGCommandStatusOK));
}

void PGUI::JSWindow_overrideUrlLoading(const PGMethod& m) {
    auto ctx = appContext();
    if (!ctx || !m.arguments.is_array() || m.arguments.size() < 2) return;
    auto frame = frameByID(m.arguments, 0);
    if (!frame) return;
    const json params = P::listArgument(m.arguments);
    const json* rule = P::at(params, 0);
    // Rules accumulate over calls, and a call without a rule still adds a null entry.
    frame->overrideUrlRules.push_back(rule ? *rule : json(nullptr));
    if (frame->kind == 1)
        if (auto direct = ctx->directPageWebview()) direct->log("lum2boxCancelInterceptUrl");
    // The optional being set is the record that the subscription exists. It is set even if this
    // call brings no callback; the window then has no entry and handleOverrideUrlLoading finds
    // nobody to answer.
    if (!overrideUrlListeners_) {
        subscribe(SLVCoreAppFrameOverrideUrlLoadingNotificationKey,
                  [this](const platform::Notification& n) { handleOverrideUrlLoading(n); });
        overrideUrlListeners_.emplace();
    }
    if (auto cb = P::getString(params, 1)) (*overrideUrlListeners_)[frame->frameID()].open(frameID(), *cb);
}

void PGUI::handleOverrideUrlLoading(const platform::Notification& n) {
    auto* stream = entryForFrame(appContext(), overrideUrlListeners_, n.object);
    if (!stream) return;
    stream->send(json{{g_slv_string_url, P::getStringFromDict(n.userInfo, g_slv_string_url).value_or("")}});
}

// The context is the callback id, and an empty one means that no answer was asked for. The answer
// is the same whether the animation ran to its end or was cut short.
void PGUI::animationDidEnd(bool finished, const std::string& context) {
    if (context.empty()) return;
    toCallback(context, SLVPluginResult::resultWithStatus(PGCommandStatusOK));
}

// Works like animationDidEnd, but the answer also names the window and, nested under the target
// key, the view that was animated.
void PGUI::webViewAnimationDidEnd(const std::string& webviewId, const std::string& viewUUID, bool finished,
                                  const std::string& context) {
    if (context.empty()) return;
    toSucessCallback(context, {{g_slv_string_id, webviewId}, {g_slv_string_target, {{g_slv_string_uuid, viewUUID}}}},
                     true);
}
