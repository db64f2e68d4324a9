/*
 * Runs the shell's root screen: it hands its view to the engine, keeps the status bar in line with
 * the full-screen state, and passes rotation and memory warnings on to the engine. Build it with
 * create, which registers the object before init reads the engine settings. Two flags decide
 * whether the bar is hidden, one for full screen and one for other reasons, and
 * qv_setStatusBarHidden applies a change. The root view's insets and interface style are published
 * in SLVCoreUIState.
 */
#include "app/ViewController.hpp"

#include "host/H5PUIToast.hpp"
#include "host/PTDeviceOSInfo.hpp"
#include "host/QVLocalizable.hpp"
#include "host/SLVAppEnvironment.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/UIKitExtensions.hpp"
#include "platform/Device.hpp"
#include "platform/UIApplication.hpp"

namespace {

bool isLandscape(long long orientation) {
    return orientation == UIInterfaceOrientationLandscapeRight || orientation == UIInterfaceOrientationLandscapeLeft;
}

bool isPad() { return platform::UIScreen::mainScreen().userInterfaceIdiom() == platform::UIUserInterfaceIdiomPad; }

constexpr double kStatusBarHeight = 20;

}  // namespace

std::shared_ptr<ViewController> ViewController::create() {
    // The object has to be owned by a shared_ptr, because viewDidLoad calls shared_from_this.
    auto vc = std::make_shared<ViewController>();
    platform::ObjectRuntime::shared().adopt(*vc, "ViewController");
    vc->init();
    return vc;
}

void ViewController::init() {
    auto settings = SLVCore::Instance().settings();
    setStatusBarStyle(settings ? settings->statusBarStyle : 0);
    auto& app = platform::UIApplication::shared();
    // Starts from what the application shows now, so an update is asked for only when the settings
    // want something else. Without settings, full screen is off.
    isFullScreen_ = app.isStatusBarHidden();
    const bool wanted = settings ? settings->fullScreen : false;
    if (isFullScreen_ != wanted) {
        isFullScreen_ = wanted;
        if (respondsToStatusBarAppearanceUpdate()) setNeedsStatusBarAppearanceUpdate();
        else app.setStatusBarHidden(isFullScreen_);
    }
}

void ViewController::viewDidLoad() {
    platform::UIViewController::viewDidLoad();
    if (auto nav = navigationController.lock()) nav->navigationBarHidden = true;
    showLoadingView = true;
    automaticallyAdjustsScrollViewInsets = false;
    view()->backgroundColor = "#FFFFFF";
    SLVCore& core = SLVCore::Instance();
    // The engine gets its container view and the controller to present from before the loading
    // page is asked for.
    core.setContainerView(view());
    core.setPersentViewController(std::static_pointer_cast<platform::UIViewController>(shared_from_this()));
    if (showLoadingView) core.showLoadingPage();
    publishRootViewLayout();

    auto settings = core.settings();
    if (settings && settings->syncDebug) {
        auto app = core.appManager().getFirstApp();
        const bool resigned = app && app->appInfo().appID == "Plumbrix";
        H5PUIToast::show(QVLocalizable::devLocalizedStringForKey(resigned ? kQVResignedPlaygroundNotice
                                                                          : kQVCustomPlaygroundNotice),
                         H5PUIToastVerticalAlignmentCenter);
    }
}

bool ViewController::prefersStatusBarHidden() { return statusBarHiddenNotBecauseOfFullScreen || isFullScreen_; }

bool ViewController::getStatusBarHidden() {
    // Before the 7 series the application object holds the bar state; from then on the full-screen
    // flag is the answer.
    if (PTDeviceOSInfo::systemVersion() < PTSystemVersion7Series)
        return platform::UIApplication::shared().isStatusBarHidden();
    return isFullScreen_;
}

void ViewController::setStatusBarHidden(bool hidden) {
    statusBarHiddenNotBecauseOfFullScreen = true;
    qv_setStatusBarHidden(hidden);
}

void ViewController::publishRootViewLayout() {
    const auto device = platform::Device::currentDevice().profile();
    auto& ui = SLVCoreUIState::shared();
    const auto& d = device.safeAreaInsets;
    // A bottom inset marks a screen whose top inset stays even with the bar hidden. Top 20, bottom
    // 0 and a hidden bar gives 0; top 47, bottom 34 and a hidden bar keeps 47.
    const bool housing = d.bottom > 0;
    const bool barHidden = platform::UIApplication::shared().isStatusBarHidden();
    ui.rootViewEdgeInsets = {barHidden && !housing ? 0.0 : d.top, d.left, d.bottom, d.right};
    // Only 2 is passed through; 0 or another value becomes 1.
    ui.userInterfaceStyle = device.userInterfaceStyle == 2 ? 2 : 1;
}

void ViewController::qv_setStatusBarHidden(bool hidden) {
    auto& app = platform::UIApplication::shared();
    app.setStatusBarHidden(hidden, hidden ? 0 : 1);
    // From the 7 series on the view's frame is left alone: an appearance update and fresh insets
    // take the place of the resizing below.
    if (PTDeviceOSInfo::systemVersion() >= PTSystemVersion7Series) {
        setNeedsStatusBarAppearanceUpdate();
        if (isViewLoaded()) publishRootViewLayout();
        return;
    }
    // Older systems draw the status bar over the view: size the view around it.
    auto window = app.keyWindow();
    if (!window) return;
    platform::CGRect rect = window->frame;
    rect.origin = {0, 0};
    if (!hidden) {
        // With a 320 by 480 window, landscape gives width 300, and portrait gives y 20 and height
        // 460. A hidden bar leaves the view the whole window.
        if (isLandscape(app.statusBarOrientation())) {
            rect.size.width -= kStatusBarHeight;
        } else {
            rect.origin.y += kStatusBarHeight;
            rect.size.height -= kStatusBarHeight;
        }
    }
    view()->frame = rect;
}

long long ViewController::getStatusBarStyle() { return preferredStatusBarStyle(); }

void ViewController::setStatusBarStyle(long long style) {
    // An unchanged style ends here and asks for no update.
    if (qv_getStatusBarStyle() == style) return;
    statusBarStyle_ = style;
    if (respondsToStatusBarAppearanceUpdate()) setNeedsStatusBarAppearanceUpdate();
    else platform::UIApplication::shared().setStatusBarStyle(style);
}

void ViewController::wantsFullScreen(bool flag) {
    if (isFullScreen_ == flag) return;
    // Stored before the bar is changed, so that prefersStatusBarHidden already answers with the
    // new value when an appearance update asks for it.
    isFullScreen_ = flag;
    qv_setStatusBarHidden(flag);
    if (PTDeviceOSInfo::systemVersion() <= PTSystemVersion6Series)
        SLVCore::Instance().handleSysEvent_(SLVSysEventOrientationChanged, 0);
}

void ViewController::setHomeIndicatorAutoHidden(bool hidden) {
    if (homeIndicatorAutoHidden_ == hidden) return;
    setQv_homeIndicatorAutoHidden(hidden);
    // The system knows an auto-hiding home indicator only from version 11 on; earlier the value is
    // just kept.
    if (PTDeviceOSInfo::systemMajorVersion() >= 11) setNeedsUpdateOfHomeIndicatorAutoHidden();
}

void ViewController::willAnimateRotationToInterfaceOrientation(long long orientation, double duration) {
    // Phones outside full screen lose the bar in landscape. Turning back to portrait clears that
    // reason and restores what full screen asks for, so a full-screen app stays without a bar. On
    // a pad the bar is left as it is.
    if (!isPad()) {
        if (isLandscape(orientation)) {
            if (!isFullScreen_) {
                statusBarHiddenNotBecauseOfFullScreen = true;
                qv_setStatusBarHidden(true);
            }
        } else {
            statusBarHiddenNotBecauseOfFullScreen = false;
            qv_setStatusBarHidden(isFullScreen_);
        }
    }
    // Needed besides the calls above: a pad, or a phone in landscape that is already full screen,
    // gets here without having published its layout. It comes before the event, so that code
    // handling the event reads the new insets.
    if (isViewLoaded()) publishRootViewLayout();
    SLVCore::Instance().handleSysEvent_(SLVSysEventOrientationChanged, orientation);
}

void ViewController::didReceiveMemoryWarning() {
    // The engine is told before the base class handles the warning.
    SLVCore::Instance().handleSysEvent_(SLVSysEventMemoryWarning, nullptr);
    platform::UIViewController::didReceiveMemoryWarning();
}

unsigned long ViewController::supportedInterfaceOrientations() {
    auto settings = SLVCore::Instance().settings();
    // Until the engine has settings, only portrait is allowed; the check for a single orientation
    // below falls back the same way.
    return settings ? settings->supportedInterfaceOrientations : UIInterfaceOrientationMaskPortrait;
}

bool ViewController::shouldAutorotateToInterfaceOrientation(long long orientation) {
    auto settings = SLVCore::Instance().settings();
    if (!settings) return orientation == UIInterfaceOrientationPortrait;
    return settings->supportsOrientation(orientation);
}
