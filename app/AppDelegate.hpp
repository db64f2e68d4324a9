#pragma once
// The application delegate: starts the engine, builds the window around the
// root view controller, and hands every application event to the engine.
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "host/SLVCore.hpp"
#include "platform/UIApplication.hpp"
#include "platform/Views.hpp"

class ViewController;

// Posted once at launch, with no object.
inline constexpr const char* kWXDebugModeOpenHubNotification = "wxDebugModeopenHub";

class AppDelegate : public platform::UIApplicationDelegate, public SLVCoreDelegate {
public:
    std::shared_ptr<platform::UIWindow> window() const override { return window_; }
    void setWindow(std::shared_ptr<platform::UIWindow> w) { window_ = std::move(w); }
    std::shared_ptr<platform::UINavigationController> rootViewController() const { return rootViewController_; }
    void setRootViewController(std::shared_ptr<platform::UINavigationController> nav) {
        rootViewController_ = std::move(nav);
    }
    std::shared_ptr<ViewController> h5ViewContoller() const { return h5ViewContoller_; }
    void setH5ViewContoller(std::shared_ptr<ViewController> vc) { h5ViewContoller_ = std::move(vc); }

    // Application events.
    bool didFinishLaunchingWithOptions(const nlohmann::json& launchOptions) override;
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;
    void applicationWillResignActive() override;
    void applicationDidBecomeActive() override;
    void applicationWillTerminate() override;
    bool openURL(const std::string& url, const nlohmann::json& options) override;
    void performActionForShortcutItem(const nlohmann::json& item,
                                      const std::function<void(bool)>& completion) override;
    bool continueUserActivity(const nlohmann::json& activity,
                              const std::function<void(const nlohmann::json&)>& restorationHandler) override;
    unsigned long supportedInterfaceOrientationsForWindow(const std::shared_ptr<platform::UIWindow>& window) override;

    // Starts the engine on the next main queue turn.
    void startMainApp();
    void showWXdebugHud();

    // What the engine asks: answered by the root view controller.
    bool getStatusBarHidden() override;
    void setStatusBarHidden(bool hidden) override;
    long long getStatusBarStyle() override;
    void setStatusBarStyle(long long style) override;
    void setHomeIndicatorAutoHidden(bool hidden) override;
    void wantsFullScreen(bool flag) override;

private:
    std::shared_ptr<platform::UIWindow> window_;
    std::shared_ptr<platform::UINavigationController> rootViewController_;
    std::shared_ptr<ViewController> h5ViewContoller_;
};
