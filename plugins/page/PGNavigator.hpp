#pragma once
// The page's view of the application's environment: safe area, status bar,
// full screen, orientation, cookies, user agent, splash screen, home-screen
// shortcuts, permission states and device facts.
#include <string>

#include "host/PGPlugin.hpp"

// The "code" of a shortcut answer.
enum class ShortcutCode {
    CannotOpenURL = -1,  // the shortcut page's URL cannot be opened
};

// Synchronous methods return their value; the answerless methods (cookies,
// splash screen, full screen, status bar) answer nothing. The two methods
// that answer, `createShortcut` and `requestPermission`, take their callback
// id at index 1.
class PGNavigator : public PGPlugin {
public:
    static void registerClass();
    std::size_t callbackIdIndex() const override { return 1; }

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
    // One failure answer ({"result": "unknown", "sure": false}, with "code"
    // CannotOpenURL when the URL cannot be opened) when a callback id is
    // given; none at all for a streamed application that may not create one.
    void createShortcut(const PGMethod& m);
    void closeSplashscreen(const PGMethod& m);
    void setFullscreen(const PGMethod& m);
    void setStatusBarStyle(const PGMethod& m);
    void setStatusBarBackground(const PGMethod& m);
    // One answer {"result": "unsupported"} when a callback id is given.
    void requestPermission(const PGMethod& m);

    // Only this plugin's own page closing ends its ties to the page.
    void onOwnFrameWillClose() override;

    // The shortcut page URL for a request dictionary, on the port of the
    // host's loopback server (SLVLocalServer::addressPort).
    static std::string shortcutURL(const nlohmann::json& request);
};
