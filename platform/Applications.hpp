#pragma once
// The other apps on the device and the opening of URLs.
//
// Installed apps are simulated: each has URL schemes, universal links it
// claims ("host" or "host/path-prefix") and a handler that plays the app when
// a URL opens it. A handler may answer later by opening a URL of OUR
// application (`openURLFromApp`), which reaches us as a system event through
// the main queue and `UIApplication::deliverEvent`, as on the device:
// "openURL" {url, options} for a URL scheme, "userActivity" with a web
// browsing activity for a universal link.
//
// `canOpenURL` answers YES only when an app can open the URL AND the URL may
// be asked about: http and https always may, our own schemes may, any other
// scheme must be listed in our Info.plist's LSApplicationQueriesSchemes
// (schemes compare without regard to case). `openURL` needs no listing.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/URLText.hpp"

namespace platform {

inline constexpr const char* UIApplicationOpenURLOptionUniversalLinksOnly =
    "UIApplicationOpenURLOptionUniversalLinksOnly";
inline constexpr const char* UIApplicationOpenURLOptionsSourceApplicationKey =
    "UIApplicationOpenURLOptionsSourceApplicationKey";
inline constexpr const char* NSUserActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";
// The app that takes http and https URLs no app claims.
inline constexpr const char* kBrowserBundleIdentifier = "com.apple.mobilesafari";

struct SimulatedApp {
    std::string bundleIdentifier;
    std::vector<std::string> urlSchemes;
    std::vector<std::string> universalLinks;
    // Runs on the main queue when a URL opens the app; may be empty.
    std::function<void(const std::string& url, const nlohmann::json& options)> handler;
    // The system can tell that the app takes its URLs, but every opening
    // fails (an app that does not launch).
    bool refusesOpening = false;
};

struct OpenedURL {
    std::string url;
    nlohmann::json options;
    std::string sourceApplication;  // "" for our application
    std::string targetApplication;  // "" when nothing opened it; our bundle id for us
    bool opened = false;
};


class Applications {
public:
    using Completion = std::function<void(bool opened)>;

    static Applications& shared();

    // Replaces an installed app of the same bundle identifier.
    void install(SimulatedApp app);
    void uninstall(const std::string& bundleIdentifier);
    bool isInstalled(const std::string& bundleIdentifier) const;
    // The universal links our own application claims (its associated domains).
    void setOwnUniversalLinks(std::vector<std::string> links);

    bool canOpenURL(const std::string& url) const;
    // Opens `url` for our application. `completion` runs on the main queue
    // with whether an app opened it; the opened app hears of it after that.
    // With UIApplicationOpenURLOptionUniversalLinksOnly set to true only an
    // app claiming the URL as universal link opens it.
    void openURL(const std::string& url, const nlohmann::json& options, Completion completion);
    // The same opening, answered at once: whether an app opened the URL. Any
    // thread may call; it never waits on the main queue (the opened app
    // still hears of it through the main queue).
    bool openURLNow(const std::string& url, const nlohmann::json& options = nlohmann::json::object());
    // Opens `url` on behalf of a simulated app (answers of peer apps).
    void openURLFromApp(const std::string& sourceBundleIdentifier, const std::string& url,
                        const nlohmann::json& options = nlohmann::json::object(), Completion completion = nullptr);

    // Test handles.
    std::vector<OpenedURL> openedURLs() const;
    void clearOpenedURLs();
    // No installed apps, no own universal links, nothing recorded.
    void reset();

private:
    Applications() = default;
    struct Target {
        std::string bundleIdentifier;
        bool universalLink = false;
        bool own = false;
        std::function<void(const std::string&, const nlohmann::json&)> handler;
        bool refuses = false;
    };
    std::optional<Target> resolve(const URLParts& parts, bool universalLinksOnly) const;
    void open(const std::string& source, const std::string& url, const nlohmann::json& options, Completion completion,
              bool* openedNow = nullptr);

    mutable std::mutex mutex_;
    std::vector<SimulatedApp> apps_;
    std::vector<std::string> ownUniversalLinks_;
    std::vector<OpenedURL> opened_;
};

}  // namespace platform
