#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include "platform/BoundedRecord.hpp"

#include "host/H5CoreWebviewGroup.hpp"
#include "host/SLVCoreAnimationDelegate.hpp"
#include "platform/Views.hpp"

class SLVCoreAppContext;
class SLVCoreAppFrame;
class QVFANavMenuStore;
class PGNativeView;
class PGNativeNavigationbar;
class PGPlugin;
class SLVNView;
namespace platform {
class UIView;
}  // namespace platform

// The window manager: every frame of the application.
class SLVCoreAppWindow {
public:
    explicit SLVCoreAppWindow(SLVCoreAppContext& owner) : owner_(owner) {}

    // Creates a frame; an empty id gets a fresh unique one.
    std::shared_ptr<SLVCoreAppFrame> createFrame(const std::string& url, const nlohmann::json& options,
                                                 const std::string& frameID = "", const std::string& name = "");
    std::shared_ptr<SLVCoreAppFrame> getFrameByID(const std::string& id) const;   // not closed
    std::shared_ptr<SLVCoreAppFrame> getFrameByIDWithOutClosing(const std::string& id) const;
    std::shared_ptr<SLVCoreAppFrame> getFrameByName(const std::string& name) const;
    std::vector<std::shared_ptr<SLVCoreAppFrame>> allFrames() const;  // creation order, open ones
    void showFrame(const std::shared_ptr<SLVCoreAppFrame>& frame);
    void hideFrame(const std::shared_ptr<SLVCoreAppFrame>& frame);
    // Tells the frame's plugins, posts the close notification, forgets the frame.
    void closeFrame(const std::shared_ptr<SLVCoreAppFrame>& frame);

    // Animated forms. Every animation is recorded in `animations()`.
    void showFrame(const std::shared_ptr<SLVCoreAppFrame>& frame, const std::string& aniType, double duration,
                   const std::shared_ptr<SLVCoreAppFrame>& assignFrame,
                   const std::shared_ptr<SLVCoreAppFrame>& behindFrame,
                   const std::weak_ptr<SLVCoreAnimationDelegate>& delegate, const std::string& context);
    void hideFrame(const std::shared_ptr<SLVCoreAppFrame>& frame, const std::string& aniType, double duration);
    void closeFrame(const std::shared_ptr<SLVCoreAppFrame>& frame, const std::string& aniType, double duration);
    // Whether the host delays a re-show of a visible frame; a delayed re-show
    // answers the delegate with `context` when it has run.
    bool delayShowFrame(const std::shared_ptr<SLVCoreAppFrame>& frame,
                        const std::weak_ptr<SLVCoreAnimationDelegate>& delegate = {},
                        const std::string& context = "");
    bool delaysReshow = false;
    void setFrame(const std::shared_ptr<SLVCoreAppFrame>& frame, bool visiable);
    void removeFrameFromParent(const std::shared_ptr<SLVCoreAppFrame>& frame);
    // Drops pending animation answers to the delegate.
    void removeShowDelegate(const SLVCoreAnimationDelegate* delegate);

    std::shared_ptr<SLVCoreAppFrame> getTopWebview() const;
    std::vector<std::shared_ptr<SLVCoreAppFrame>> getDisplayFrames() const;
    // Descriptors of the frames a frame opened.
    nlohmann::json getOpendFrameAllInfo(const std::string& frameID) const;
    // The frame behind a notification object (also a frame being closed).
    std::shared_ptr<SLVCoreAppFrame> frameForObject(const void* object) const;

    // Native views the host knows by id.
    void registerNativeView(const std::string& viewID, const std::shared_ptr<platform::UIView>& view);
    std::shared_ptr<platform::UIView> getNativeViewById(const std::string& viewID) const;
    // Native views pages create (defined in SLVCoreAppWindowNViews.cpp). The
    // window keeps each until it is closed; a new view under a known id
    // replaces the old one, which is closed first.
    std::shared_ptr<PGNativeView> createNativeViewById(const std::string& viewID, const std::string& jsID,
                                                       const nlohmann::json& styles, const std::string& viewType);
    std::shared_ptr<PGNativeNavigationbar> createNavigationbarById(const std::string& viewID,
                                                                   const nlohmann::json& styles,
                                                                   const std::string& frameID,
                                                                   const std::shared_ptr<PGPlugin>& jsContext);
    // The first view the window keeps with that JS id, in creation order.
    std::shared_ptr<SLVNView> getNativeViewByJSId(const std::string& jsID) const;
    // Shows a view: one without a superview goes on top of the window's view.
    void showNView(const std::shared_ptr<platform::UIView>& view);
    // The same, placed right below `below` when that one is shown.
    void showNView(const std::shared_ptr<platform::UIView>& view, const std::shared_ptr<platform::UIView>& below);
    void hiddenNView(const std::shared_ptr<platform::UIView>& view);
    // Takes the view off the screen and forgets it.
    void closeNView(const std::shared_ptr<platform::UIView>& view);
    // Lays a window-level view out in the window's bounds.
    void layoutNView(const std::shared_ptr<platform::UIView>& view);

    // Groups.
    std::shared_ptr<H5CoreWebviewGroup> createWebviewGroup(const nlohmann::json& options, const std::string& groupID,
                                                           const std::vector<std::shared_ptr<SLVCoreAppFrame>>& webviews);
    std::shared_ptr<H5CoreWebviewGroup> getWebviewGroupByID(const std::string& groupID) const;
    void appendWebviewGroup(const std::string& groupID, const std::shared_ptr<SLVCoreAppFrame>& webview);

    void dragWebview(const std::shared_ptr<SLVCoreAppFrame>& frame, const nlohmann::json& options,
                     const std::string& bindWebview, const std::string& triggerWebview, const std::string& callbackId);
    void animationWithWebview(const nlohmann::json& animation, const nlohmann::json& followAnimation,
                              const std::weak_ptr<SLVCoreAnimationDelegate>& delegate, const std::string& context,
                              const std::string& webviewID);

    // Recorded animations: {"op", "frame", "type", "duration"}.
    const std::vector<nlohmann::json>& animations() const { return animations_; }

    // The application window's own view (the screen's bounds), parent of the
    // overlays shown over every frame.
    std::shared_ptr<platform::UIView> view();
    // The window's title bar: shown or hidden, and where it sits (a zero
    // height while hidden).
    bool isBarHidden() const { return barHidden_; }
    void setBarVisble(bool visible) { barHidden_ = !visible; }
    platform::CGRect getBarRect() const;
    static constexpr double kBarHeight = 44.0;

    // The window's menu. A press of the menu's own button goes to `click`, a
    // chosen item's index to `done` (the menu then closes), a dismissal by
    // the user to `dismiss`. A new menu replaces the one shown.
    using MenuAction = std::function<void()>;
    using MenuChoice = std::function<void(long long index)>;
    void showMenu(std::shared_ptr<QVFANavMenuStore> store, MenuAction click, MenuChoice done, MenuAction dismiss);
    // Closes the menu without telling anybody.
    void dismissMenu();
    void setShowMenuStore(std::shared_ptr<QVFANavMenuStore> store) { menuStore_ = std::move(store); }
    std::shared_ptr<QVFANavMenuStore> showMenuStore() const { return menuStore_; }
    bool isMenuShown() const { return menuShown_; }
    // The user on the shown menu (tests and the "user" line); false when no
    // menu is shown or the item does not exist.
    bool pressMenuButton();
    bool chooseMenuItem(long long index);
    bool userDismissMenu();

private:
    void scheduleAnimationEnd(double seconds, const std::weak_ptr<SLVCoreAnimationDelegate>& delegate,
                              std::function<void(SLVCoreAnimationDelegate&)> call);

    SLVCoreAppContext& owner_;
    std::vector<std::shared_ptr<SLVCoreAppFrame>> frames_;
    std::vector<std::string> showOrder_;
    std::map<std::string, std::weak_ptr<platform::UIView>> nativeViews_;
    std::vector<std::shared_ptr<platform::UIView>> ownedNViews_;  // created here, creation order
    std::map<std::string, std::shared_ptr<H5CoreWebviewGroup>> groups_;
    platform::BoundedRecord<nlohmann::json> animations_;
    std::vector<std::pair<std::uint64_t, const SLVCoreAnimationDelegate*>> pendingAnimations_;
    unsigned long nextID_ = 1;
    std::shared_ptr<platform::UIView> view_;
    bool barHidden_ = false;
    std::shared_ptr<QVFANavMenuStore> menuStore_;
    bool menuShown_ = false;
    MenuAction menuClick_;
    MenuChoice menuDone_;
    MenuAction menuDismiss_;
};
