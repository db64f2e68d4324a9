#pragma once
// The application object: its delegate, the status bar and orientation state
// the system keeps for it, and the delivery of system events.
#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ObjectRuntime.hpp"

namespace platform {

class UIWindow;

// System events as the system delivers them. Shortcut items and user
// activities are dictionaries: {"type", "localizedTitle", "userInfo"} and
// {"activityType", "webpageURL", "userInfo"}.
class UIApplicationDelegate : public Object {
public:
    virtual bool didFinishLaunchingWithOptions(const nlohmann::json& launchOptions) = 0;
    virtual void applicationDidEnterBackground() {}
    virtual void applicationWillEnterForeground() {}
    virtual void applicationWillResignActive() {}
    virtual void applicationDidBecomeActive() {}
    virtual void applicationWillTerminate() {}
    virtual bool openURL(const std::string& url, const nlohmann::json& options) { return false; }
    virtual void performActionForShortcutItem(const nlohmann::json& item, const std::function<void(bool)>& completion) {
        if (completion) completion(false);
    }
    virtual bool continueUserActivity(const nlohmann::json& activity,
                                      const std::function<void(const nlohmann::json&)>& restorationHandler) {
        return false;
    }
    // 0 when the delegate does not decide.
    virtual unsigned long supportedInterfaceOrientationsForWindow(const std::shared_ptr<UIWindow>& window) { return 0; }
    virtual std::shared_ptr<UIWindow> window() const { return nullptr; }
};

class UIApplication {
public:
    static UIApplication& shared();

    std::shared_ptr<UIApplicationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<UIApplicationDelegate> d) { delegate_ = std::move(d); }

    // Status bar state kept by the system.
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden, int animation = 0);
    int lastStatusBarAnimation() const { return lastStatusBarAnimation_; }
    long long statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(long long style) { statusBarStyle_ = style; }
    long long statusBarOrientation() const { return statusBarOrientation_; }
    // The status bar's height: the device's top safe-area inset, at least
    // 20 points; 0 while the bar is hidden.
    double statusBarHeight() const;
    void setStatusBarOrientation(long long o) { statusBarOrientation_ = o; }

    // Applies the status bar preferences of `controller` when it is the
    // controller the key window shows (view-controller based appearance).
    void updateStatusBarAppearance(class UIViewController& controller);

    // The status bar's network activity spinner. Any thread may set or read it.
    bool networkActivityIndicatorVisible() const { return networkActivityIndicatorVisible_.load(); }
    void setNetworkActivityIndicatorVisible(bool visible) { networkActivityIndicatorVisible_.store(visible); }

    // Background tasks: work the application asks to finish after it leaves
    // the foreground. Identifiers start at 1 (0 is the invalid identifier).
    // When the system expires the open tasks, each expiration handler runs on
    // the main queue; the task stays open until it is ended. Any thread.
    using BackgroundTaskIdentifier = std::uint64_t;
    static constexpr BackgroundTaskIdentifier kInvalidBackgroundTask = 0;
    BackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expirationHandler);
    // Ending an unknown or already ended task does nothing.
    void endBackgroundTask(BackgroundTaskIdentifier identifier);
    std::size_t openBackgroundTaskCount() const;
    // Test handle: the system's time for background work runs out now.
    void expireBackgroundTasks();

    std::shared_ptr<UIWindow> keyWindow() const { return keyWindow_.lock(); }
    // Making a window key also adds it to the window list.
    void setKeyWindow(const std::shared_ptr<UIWindow>& w) {
        keyWindow_ = w;
        addWindow(w);
    }

    // The application's windows, in the order they were added (first made
    // key or added here); held weakly, so windows that are gone drop out.
    // Main thread.
    std::vector<std::shared_ptr<UIWindow>> windows() const {
        std::vector<std::shared_ptr<UIWindow>> out;
        for (const auto& weak : windows_)
            if (auto w = weak.lock()) out.push_back(std::move(w));
        return out;
    }
    void addWindow(const std::shared_ptr<UIWindow>& w) {
        if (!w) return;
        std::erase_if(windows_, [](const std::weak_ptr<UIWindow>& weak) { return weak.expired(); });
        for (const auto& weak : windows_)
            if (weak.lock() == w) return;
        windows_.push_back(w);
    }
    void removeWindow(const std::shared_ptr<UIWindow>& w) {
        std::erase_if(windows_, [&](const std::weak_ptr<UIWindow>& weak) { return weak.expired() || weak.lock() == w; });
    }

    // Delivers one system event by name: "openURL" {url, options},
    // "background", "foreground", "resignActive", "becomeActive",
    // "memoryWarning", "shortcut" {item}, "userActivity" {activity},
    // "rotate" {orientation}, "terminate". Returns what the receiver answered
    // (a boolean where it answers one), or {"error": text} for an unknown event.
    // State changes (background, foreground, resignActive, becomeActive,
    // terminate, memoryWarning) are then posted as the matching
    // "UIApplication…Notification" with the application object as sender.
    // A rotation happens only when the root controller autorotates and the
    // orientation is in both its mask and the delegate's mask for the window
    // (when the delegate decides); it answers {"rotated": bool}.
    nlohmann::json deliverEvent(const std::string& name, const nlohmann::json& event);

    // Runs after launch in place of the system's event loop; its result is
    // UIApplicationMain's. Without one, the main loop runs until idle.
    void setRunHook(std::function<int()> hook) { runHook_ = std::move(hook); }
    std::function<int()> runHook() const { return runHook_; }

    void reset();

private:
    std::shared_ptr<UIApplicationDelegate> delegate_;
    bool statusBarHidden_ = false;
    int lastStatusBarAnimation_ = 0;
    long long statusBarStyle_ = 0;
    long long statusBarOrientation_ = 1;
    std::atomic<bool> networkActivityIndicatorVisible_{false};
    std::weak_ptr<UIWindow> keyWindow_;
    std::vector<std::weak_ptr<UIWindow>> windows_;
    std::function<int()> runHook_;
    mutable std::mutex backgroundMutex_;
    std::map<BackgroundTaskIdentifier, std::function<void()>> backgroundTasks_;
    BackgroundTaskIdentifier nextBackgroundTask_ = 1;
};

// Creates the delegate by class name, launches it with the launch options of
// the process, then runs the run hook. Returns 1 when the delegate class is
// unknown.
int UIApplicationMain(int argc, char** argv, const std::string& principalClassName,
                      const std::string& delegateClassName, const nlohmann::json& launchOptions = nullptr);

}  // namespace platform
