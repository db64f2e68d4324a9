#pragma once
// The page's view of the application's environment: safe area, status bar,
// full screen, orientation, cookies, user agent, splash screen, home-screen
// shortcuts, permission states and device facts.
#include <string>

#include "host/PGPlugin.hpp"

class PGNavigator : public PGPlugin {
public:
    static void registerClass();

    SyncResult getSafeAreaInsets(const PGMethod& m);
    SyncResult getCookie(const PGMethod& m);
    SyncResult isBackground(const PGMethod& m);
    SyncResult hasSplashscreen(const PGMethod& m);
    SyncResult getStatusBarStyle(const PGMethod& m);
    SyncResult getUiStyle(const PGMethod& m);
    SyncResult getStatusBarBackground(const PGMethod& m);
    SyncResult getStatusbarHeight(const PGMethod& m);
    SyncResult isImmersedStatusbar(const PGMethod& m);
    SyncResult hasNotchInScreen(const PGMethod& m);
    SyncResult setUserAgent(const PGMethod& m);
    SyncResult getUserAgent(const PGMethod& m);
    SyncResult isFullScreen(const PGMethod& m);
    SyncResult checkPermission(const PGMethod& m);
    SyncResult getOrientation(const PGMethod& m);
    SyncResult getSignature(const PGMethod& m);
    SyncResult isRoot(const PGMethod& m);
    SyncResult isSimulator(const PGMethod& m);

    void setCookie(const PGMethod& m);
    void removeCookie(const PGMethod& m);
    void removeSessionCookie(const PGMethod& m);
    void removeAllCookie(const PGMethod& m);
    void createShortcut(const PGMethod& m);
    void closeSplashscreen(const PGMethod& m);
    void setFullscreen(const PGMethod& m);
    void setStatusBarStyle(const PGMethod& m);
    void setStatusBarBackground(const PGMethod& m);
    void requestPermission(const PGMethod& m);

    void onAppFrameWillClose(const std::shared_ptr<SLVCoreAppFrame>& frame) override;

    // The shortcut page URL for a request dictionary.
    static std::string shortcutURL(const nlohmann::json& request);
};
