#pragma once
// The engine's and the applications' screen environment that pages read and
// change through the navigator: status bar style, colour and mode, full
// screen, splash screen, user agent, the root view's insets, the shortcut
// server, and the device facts the host sorts devices by.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class SLVCoreAppContext;

// Engine-wide state.
class SLVCoreUIState {
public:
    static SLVCoreUIState& shared();

    // Through the engine's delegate when it has one, else kept here.
    long long getStatusBarStyle() const;
    void setStatusBarStyle(long long style);
    bool isFullScreen() const;
    void setFullScreen(bool flag);

    struct Insets {
        double top = 0, left = 0, bottom = 0, right = 0;
    };
    Insets rootViewEdgeInsets;
    // The engine's core window and whether it shows its own bar.
    bool hasCoreWindow = false;
    bool coreWindowBarVisible = false;
    // The key window's interface style (1 light, 2 dark).
    int userInterfaceStyle = 1;

    // Home-screen shortcuts through the loopback page server.
    bool isCanCreateShortCut = true;
    bool isCreateShortCut = false;
    // Starts the loopback server for the running application's www folder
    // (the server keeps running until the engine is destroyed).
    void startHttpServerForShortcut();

    void reset();

private:
    // Set by the pages; until then the engine's settings hold.
    std::optional<long long> statusBarStyle_;
    std::optional<bool> fullScreen_;
};

// The application's state as the system last reported it.
enum SLVAppStatus : int {
    SLVAppStatusActive = 0,      // in front, receiving events
    SLVAppStatusInactive = 1,    // in front, not receiving events (resigned, or on its way back)
    SLVAppStatusBackground = 2,  // in the background
};

// Per-application state.
struct SLVAppEnvironment {
    int appStatus = SLVAppStatusActive;  // an SLVAppStatus
    bool splashClosed = false;
    int closeSplashscreenRequests = 0;
    std::string statusBarColor;        // CSS text as the host writes it ("" none)
    std::string windowStatusbarColor;  // what the application window shows
    int statusBarMode = 0;             // 2: immersed
    long long statusBarStyle = 0;
    std::string userAgent;
    bool userAgentCheck = true;
    std::string workRootPath;
    std::optional<bool> isTestVersion;  // set when the application has settings
    bool defSSLActive = true;
    // Per edge (top, left, bottom, right) a value; 2 switches that edge's inset off.
    int safeArea[4] = {0, 0, 0, 0};

    void setCustumUserArgent(const std::string& ua, bool check) {
        userAgent = ua;
        userAgentCheck = check;
    }
    void doCloseSplashscreen() {
        splashClosed = true;
        ++closeSplashscreenRequests;
    }
    // Follows a system event (an SLVSysEvent code): entering the background,
    // coming back to the foreground (inactive until it becomes active),
    // resigning (inactive, unless already in the background) and becoming
    // active. Other codes change nothing.
    void followSystemEvent(int code);

    // The environment of an application (created on first use).
    static SLVAppEnvironment& of(const SLVCoreAppContext& app);
    static void resetForTesting();
};

// Device facts in the host's terms.
class PTDeviceInfo {
public:
    // The host's device-type number; notched phones are 16 to 30.
    static int deviceType();
    static bool __isRoot();
    // The identifier of this installation of the application (the device's
    // identifier for the vendor); none when the system has none.
    static std::optional<std::string> uniqueAppInstanceIdentifier();
    // Test handles (nullopt: from the device's model).
    static void setDeviceTypeOverride(std::optional<int> type);
    static void setRooted(bool rooted);
};

// CSS colours: "#rgb", "#rrggbb", "#rrggbbaa", "rgb(r,g,b)", "rgba(r,g,b,a)".
struct QVColor {
    double r = 0, g = 0, b = 0, a = 1;  // 0...1
};
std::optional<QVColor> colorWithCSS(const std::string& css);
// "#rrggbb", or "rgba(r,g,b,a)" when not opaque.
std::string CSSColor(const QVColor& color);
