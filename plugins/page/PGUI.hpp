#pragma once
// The window plugin: pages open, show, hide, close, restyle, load, query and
// group windows (web-view frames of the host), listen to their events and
// build native views of the feature's own classes.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGCallbackStream.hpp"
#include "host/PGPlugin.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/NotificationCenter.hpp"

class SLVNView;

// A frame class offered to the host; it has no behaviour of its own.
class PGNWindow : public SLVCoreAppFrame {
public:
    using SLVCoreAppFrame::SLVCoreAppFrame;
    ~PGNWindow() override;
    std::string pageInStyle;
    std::string callbakcId;
    nlohmann::json m_pSubViewDict = nlohmann::json::object();
};

class PGUI : public PGPlugin, public SLVCoreAnimationDelegate, public SLVCoreKeyEventDelegate {
public:
    PGUI() = default;
    ~PGUI() override;

    static void registerClass();
    // The event-name table: event name → notification names (21 entries).
    static const std::vector<std::pair<std::string, std::vector<std::string>>>& eventTable();
    static const std::vector<std::string>& keyEventList();
    // Longest wait of a synchronous script evaluation (20 s; tests shorten it).
    static std::chrono::milliseconds evalJSSyncTimeout;
    // The error answers of the window plugin (only the rendered-content check
    // answers errors), with their texts.
    enum class Error : int {
        WindowNotFound = -99,  // no window with the id the page gave
    };
    static const char* errorText(Error error);
    // The callback id through which a window method answers once, for the
    // methods that do: their parameters (element 1 of the method arguments)
    // hold it at a place of their own. "" for every other method.
    static std::string answerCallbackId(const std::string& method, const nlohmann::json& args);

    // Dispatch.
    bool execMethod(const PGMethod& m);
    SyncResult syncExecMethod(const PGMethod& m);
    SyncResult NViewsyncExecMethod(const PGMethod& m);

    std::optional<std::string> getViewInstance(const std::string& type);
    std::shared_ptr<platform::UIView> __getNativeView(const std::string& viewID);
    static nlohmann::json warp(const std::string& frameID, const std::string& name, const nlohmann::json& userData);
    static nlohmann::json warp(const SLVCoreAppFrame& frame);
    std::shared_ptr<platform::UIView> getNativeViewInExtras(const nlohmann::json& extras, const std::string& key);

    // Window operations.
    void JSWindow_NWindow(const PGMethod& m);
    std::shared_ptr<SLVCoreAppFrame> __JSWindow_NWindow(const nlohmann::json& args, bool immediatelyLoad);
    void JSWindow_createGroup(const PGMethod& m);
    void JSWindow_setSelectIndex(const PGMethod& m);
    void JSWindow_show(const PGMethod& m);
    void JSWindow_hide(const PGMethod& m);
    void JSWindow_close(const PGMethod& m);
    void JSWindow_setOption(const PGMethod& m);
    void JSWindow_createView(const PGMethod& m);
    SyncResult JSWindow_findViewById(const PGMethod& m);
    void JSWindow_append(const PGMethod& m);
    void JSWindow_appendNativeView(const PGMethod& m);

    // Events.
    void JSWindow_addEventListener(const PGMethod& m);
    void JSWindow_removeEventLisenter(const PGMethod& m);
    void JSWindow_setcallbackid(const PGMethod& m);
    void JSWindow_setPullToRefresh(const PGMethod& m);
    void JSWindow_overrideUrlLoading(const PGMethod& m);
    void handleNotification(const platform::Notification& n, const std::string& eventName,
                            const std::function<nlohmann::json(const SLVCoreAppFrame&)>& args);
    void handleWebviewEvent(const std::string& eventName, const platform::Notification& n);
    void titleNViewSearchInputClickedAndChangedAndConfirmed(const platform::Notification& n,
                                                            const std::string& eventName);
    void JSWindowRefreshEnd(const platform::Notification& n);
    void handleOverrideUrlLoading(const platform::Notification& n);
    // Key events.
    bool handleKeyEvent(int keyCode, const nlohmann::json& args) override;
    bool canHandleKeyEvent(const std::string& name) override;
    void handleWebviewLoaded() override;
    void addKeyJsListenerCount(const std::string& name);
    void resetJsListenerCount(const std::string& name);
    void removeKeyJsListenerCount(const std::string& name);
    long long keyListenerCount(const std::string& name) const;
    bool addJsBackKeyHandleAfterLoad() const { return addJsBackKeyHandleAfterLoad_; }
    // Animations.
    void animationDidEnd(bool finished, const std::string& context) override;
    void webViewAnimationDidEnd(const std::string& webviewId, const std::string& viewUUID, bool finished,
                                const std::string& context) override;

    // Geometry.
    SyncResult JSWindow_Sync_getSafeAreaInsets(const PGMethod& m);
    // How far `rect` (in the frame view's coordinates) reaches past the main
    // screen's safe area for the device insets `device`.
    static SLVCore::EdgeInsets getDeviceInsets(const SLVCore::EdgeInsets& device, const platform::CGRect& rect,
                                               const SLVCoreAppFrame* frameView);
    SyncResult JSWindow_Sync_isFullScreen(const PGMethod& m);
    void JSWindow_getMetrics(const PGMethod& m);
    void JSWindow_checkRenderedContent(const PGMethod& m);

    // Queries, content and page operations.
    void JSWindow_remove(const PGMethod& m);
    void JSWindow_removeNativeView(const PGMethod& m);
    void JSWindow_removeFromParent(const PGMethod& m);
    void JSWindow_setSoftinputTemporary(const PGMethod& m);
    void JSWindow_updateSubNViews(const PGMethod& m);
    SyncResult JSWindow_Sync_enumWindow(const PGMethod& m);
    SyncResult JSWindow_Sync_getTopWebview(const PGMethod& m);
    SyncResult JSWindow_Sync_getSubNViews(const PGMethod& m);
    SyncResult JSWindow_Sync_getLaunchWebview(const PGMethod& m);
    SyncResult JSWindow_Sync_getSecondWebview(const PGMethod& m);
    SyncResult JSWindow_Sync_currentWebview(const PGMethod& m);
    SyncResult JSWindow_Sync_getSelfWindow(const PGMethod& m);
    SyncResult JSWindow_Sync_getOption(const PGMethod& m);
    SyncResult JSWindow_Sync_getUrl(const PGMethod& m);
    SyncResult JSWindow_Sync_getTitle(const PGMethod& m);
    void JSWindow_setFavoriteOptions(const PGMethod& m);
    void JSWindow_setShareOptions(const PGMethod& m);
    SyncResult JSWindow_getFavoriteOptions(const PGMethod& m);
    SyncResult JSWindow_getShareOptions(const PGMethod& m);
    SyncResult JSWindow_Sync_evalJSSync(const PGMethod& m);
    void JSWindow_setBounce(const PGMethod& m);
    void JSWindow_resetBounce(const PGMethod& m);
    void JSWindow_setTitleNViewSearchInputFocus(const PGMethod& m);
    void JSWindow_setTitleNViewSearchInputText(const PGMethod& m);
    SyncResult JSWindow_Sync_getTitleNViewSearchInputText(const PGMethod& m);
    void JSWindow_setTitleNViewButtonStyle(const PGMethod& m);
    void JSWindow_setTitleNViewButtonBadge(const PGMethod& m);
    void JSWindow_removeTitleNViewButtonBadge(const PGMethod& m);
    void JSWindow_showTitleNViewButtonRedDot(const PGMethod& m);
    void JSWindow_hideTitleNViewButtonRedDot(const PGMethod& m);
    void titleNViewButtonCom(const nlohmann::json& args, int code);
    void JSWindow_beginPullToRefresh(const PGMethod& m);
    void JSWindow_endPullToRefresh(const PGMethod& m);
    void JSWindow_setContentVisible(const PGMethod& m);
    void JSWindow_showBehind(const PGMethod& m);
    void JSWindow_setVisible(const PGMethod& m);
    SyncResult JSWindow_Sync_isVisible(const PGMethod& m);
    void JSWindow_setCssText(const PGMethod& m);
    void JSWindow_setCssFile(const PGMethod& m);
    void JSWindow_clear(const PGMethod& m);
    SyncResult JSWindow_Sync_getDisplayWebview(const PGMethod& m);
    void JSWindow_appendPreloadJsFile(const PGMethod& m);
    void JSWindow_setPreloadJsFile(const PGMethod& m);
    void JSWindow_postMessageToKivNView(const PGMethod& m);
    SyncResult JSWindow_Sync___callNativeModuleSync(const PGMethod& m);
    void JSWindow_reload(const PGMethod& m);
    void JSWindow_stop(const PGMethod& m);
    void JSWindow_load(const PGMethod& m);
    void JSWindow_loadData(const PGMethod& m);
    void JSWindow_back(const PGMethod& m);
    void JSWindow_forward(const PGMethod& m);
    void JSWindow_canBack(const PGMethod& m);
    void JSWindow_canForward(const PGMethod& m);
    SyncResult JSWindow_Sync_findWindowByName(const PGMethod& m);
    SyncResult JSWindow_Sync_opener(const PGMethod& m);
    SyncResult JSWindow_Sync_opened(const PGMethod& m);
    SyncResult JSWindow_Sync_parent(const PGMethod& m);
    SyncResult JSWindow_Sync_children(const PGMethod& m);
    void JSWindow_test(const PGMethod& m);
    void JSWindow_overrideResourceRequest(const PGMethod& m);
    void JSWindow_evalJS(const PGMethod& m);
    SyncResult JSWindow_Sync_needTouchEvent(const PGMethod& m);
    void JSWindow_drag(const PGMethod& m);
    void JSWindow_startAnimation(const PGMethod& m);
    // Called by the host while a window is dragged.
    void drag_view(const std::shared_ptr<platform::UIView>& view, const std::shared_ptr<SLVCoreAppFrame>& frame,
                   long long action);

    void onOwnFrameWillClose() override;

    // Test handles.
    const std::map<std::string, std::vector<std::string>>& eventListeners() const { return eventListeners_; }
    std::size_t subscriptionCount() const { return tokens_.size(); }

private:
    std::shared_ptr<SLVCoreAppFrame> frameByID(const nlohmann::json& args, std::size_t index = 0) const;
    void subscribe(const std::string& name, std::function<void(const platform::Notification&)> handler);
    void sendEvent(const std::string& callbackId, const std::string& eventName, const nlohmann::json* args);
    void hideOrClose(const PGMethod& m, bool close);
    void captureView(const nlohmann::json& extras, const std::shared_ptr<SLVCoreAppFrame>& frame);
    // Favourite and share options of a window, kept for ferry applications only.
    using FrameOptions = nlohmann::json SLVCoreAppFrame::*;
    void setFerryOptions(const PGMethod& m, FrameOptions options);
    SyncResult ferryOptions(const PGMethod& m, FrameOptions options);
    // The window id and event name of a listener call.
    static std::optional<std::pair<std::string, std::string>> listenerArguments(const PGMethod& m);

    std::map<std::string, std::vector<std::string>> eventListeners_;
    std::optional<std::map<std::string, long long>> keyEventCallback_;
    std::map<std::string, std::shared_ptr<SLVNView>> m_pWindowAppendView;
    // Window id → the stream of its pull-to-refresh ends, and of its
    // intercepted URL loads (made, with their subscriptions, on first use).
    std::optional<std::map<std::string, PGCallbackStream>> m_pRefeshCBTrack;
    std::optional<std::map<std::string, PGCallbackStream>> overrideUrlListeners_;
    bool addJsBackKeyHandleAfterLoad_ = false;
    std::vector<platform::NotificationCenter::Token> tokens_;
};
