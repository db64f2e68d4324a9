#pragma once
// The root view controller: the engine draws its pages into this
// controller's view, and asks it to show or hide the status bar, change its
// style, enter full screen and hide the home indicator.
#include <memory>

#include "host/SLVCore.hpp"
#include "platform/Views.hpp"

class ViewController : public platform::UIViewController, public SLVCoreDelegate {
public:
    // A controller set up from the engine's settings (see init).
    static std::shared_ptr<ViewController> create();

    // Takes the status bar style and the full-screen state from the engine's settings.
    void init();

    bool showLoadingView = false;
    // The status bar is hidden for a reason other than full screen (landscape
    // on a phone, or the engine asked for it).
    bool statusBarHiddenNotBecauseOfFullScreen = false;
    bool qv_homeIndicatorAutoHidden() const { return homeIndicatorAutoHidden_; }
    void setQv_homeIndicatorAutoHidden(bool v) { homeIndicatorAutoHidden_ = v; }
    bool isFullScreen() const { return isFullScreen_; }

    // What the engine asks.
    bool getStatusBarHidden() override;
    void setStatusBarHidden(bool hidden) override;
    long long getStatusBarStyle() override;
    void setStatusBarStyle(long long style) override;
    void setHomeIndicatorAutoHidden(bool hidden) override;
    void wantsFullScreen(bool flag) override;

    void qv_setStatusBarHidden(bool hidden);

    // The system's questions and notices.
    void viewDidLoad() override;
    void willAnimateRotationToInterfaceOrientation(long long orientation, double duration) override;
    bool shouldAutorotate() override { return true; }
    unsigned long supportedInterfaceOrientations() override;
    bool shouldAutorotateToInterfaceOrientation(long long orientation) override;
    bool prefersStatusBarHidden() override;
    int preferredStatusBarUpdateAnimation() override { return 1; }
    long long preferredStatusBarStyle() override { return statusBarStyle_; }
    bool prefersHomeIndicatorAutoHidden() override { return homeIndicatorAutoHidden_; }
    void didReceiveMemoryWarning() override;

private:
    // Tells the engine what the root view now leaves to pages: its edge
    // insets (the device's safe area, without the status bar's band when the
    // bar is hidden on a device without a sensor housing) and the interface
    // style the device shows.
    void publishRootViewLayout();
    bool isFullScreen_ = false;
    long long statusBarStyle_ = 0;
    bool homeIndicatorAutoHidden_ = false;
};

// Texts of the debugging playground notice.
inline constexpr const char* kQVResignedPlaygroundNotice =
    "The current application is running on the re-signed playground.";
inline constexpr const char* kQVCustomPlaygroundNotice =
    "The current application is running in the custom debugging playground. Please do not check the custom "
    "debugging playground when you package the official version.";
