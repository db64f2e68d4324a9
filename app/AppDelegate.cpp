/*
 * Brings the application up at launch and then forwards system events to SLVCore. Launch
 * initialises the engine, builds the window around the page controller and only queues the
 * engine's start on the main loop. Calls about the status bar, home indicator and full screen run
 * the other way, from the engine to the page controller, and fall back to a default or do nothing
 * while there is none.
 */
#include "app/AppDelegate.hpp"

#include "app/UINavigationController+Orient.hpp"
#include "app/ViewController.hpp"
#include "host/UIKitExtensions.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"
#include "plugins/files_media/PGAudio.hpp"

// URLs, shortcut items and user activities come from other apps and carry
// authorisation codes and payment results: they go to the engine as they
// arrived and are never written to a log.

bool AppDelegate::didFinishLaunchingWithOptions(const nlohmann::json& launchOptions) {
    // Needs the delegate to be owned by a shared_ptr already; otherwise shared_from_this throws.
    // The engine is handed a weak reference, so it does not keep the delegate alive.
    auto self = std::static_pointer_cast<AppDelegate>(shared_from_this());
    // No player exists yet: any WAV copy of an AMR source is an earlier run's.
    PGAudio::removeLeftoverWavCopies();
    // A false result does not stop the launch: the window is still built, and the value is
    // returned at the end.
    const bool ok = SLVCore::initEngineWihtOptions(launchOptions, 0, std::weak_ptr<SLVCoreDelegate>(self));
    window_ = std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen().bounds());
    h5ViewContoller_ = ViewController::create();
    rootViewController_ = UINavigationController_Orient::withRoot(h5ViewContoller_);
    // Queues the start without running it, so the window has its root controller and is visible
    // first.
    startMainApp();
    window_->setRootViewController(rootViewController_);
    window_->makeKeyAndVisible();
    showWXdebugHud();
    return ok;
}

void AppDelegate::startMainApp() {
    platform::MainLoop::shared().async([] { SLVCore::Instance().start(); });
}

void AppDelegate::showWXdebugHud() {
    platform::NotificationCenter::defaultCenter().post(kWXDebugModeOpenHubNotification, nullptr);
}

void AppDelegate::applicationDidEnterBackground() { SLVCore::handleSysEvent(SLVSysEventEnterBackground, nullptr); }

void AppDelegate::applicationWillEnterForeground() { SLVCore::handleSysEvent(SLVSysEventEnterForeground, nullptr); }

void AppDelegate::applicationWillResignActive() { SLVCore::handleSysEvent(SLVSysEventWillResignActive, nullptr); }

void AppDelegate::applicationDidBecomeActive() { SLVCore::handleSysEvent(SLVSysEventDidBecomeActive, nullptr); }

void AppDelegate::applicationWillTerminate() { SLVCore::destoryEngine(); }

bool AppDelegate::openURL(const std::string& url, const nlohmann::json& options) {
    // Sent as a two-element array, so the receiver must read by position: url first, then options.
    SLVCore::handleSysEvent(SLVSysEventOpenURL, nlohmann::json::array({url, options}));
    return true;
}

void AppDelegate::performActionForShortcutItem(const nlohmann::json& item,
                                               const std::function<void(bool)>& completion) {
    SLVCore::handleSysEvent(SLVSysEventShortcutItem, item);
    // Reports success whatever the engine did with the item.
    if (completion) completion(true);
}

bool AppDelegate::continueUserActivity(const nlohmann::json& activity,
                                       const std::function<void(const nlohmann::json&)>& restorationHandler) {
    SLVCore::handleSysEvent(SLVSysEventContinueUserActivity, activity);
    // Called with a JSON null: no objects are handed over for restoration.
    if (restorationHandler) restorationHandler(nullptr);
    return true;
}

unsigned long AppDelegate::supportedInterfaceOrientationsForWindow(const std::shared_ptr<platform::UIWindow>& window) {
    // The window is only tested for null. With one, the controller now showing decides; without a
    // window or such a controller, the engine's settings do, and portrait is the last resort.
    if (window)
        if (auto showing = qv_findCurrentShowingViewController()) return showing->supportedInterfaceOrientations();
    auto settings = SLVCore::Instance().settings();
    return settings ? settings->supportedInterfaceOrientations : UIInterfaceOrientationMaskPortrait;
}

// Before launch has created the page controller the bar counts as visible.
bool AppDelegate::getStatusBarHidden() { return h5ViewContoller_ ? h5ViewContoller_->getStatusBarHidden() : false; }

void AppDelegate::setStatusBarHidden(bool hidden) {
    if (h5ViewContoller_) h5ViewContoller_->setStatusBarHidden(hidden);
}

long long AppDelegate::getStatusBarStyle() { return h5ViewContoller_ ? h5ViewContoller_->getStatusBarStyle() : 0; }

void AppDelegate::setStatusBarStyle(long long style) {
    if (h5ViewContoller_) h5ViewContoller_->setStatusBarStyle(style);
}

void AppDelegate::setHomeIndicatorAutoHidden(bool hidden) {
    if (h5ViewContoller_) h5ViewContoller_->setHomeIndicatorAutoHidden(hidden);
}

void AppDelegate::wantsFullScreen(bool flag) {
    if (h5ViewContoller_) h5ViewContoller_->wantsFullScreen(flag);
}
