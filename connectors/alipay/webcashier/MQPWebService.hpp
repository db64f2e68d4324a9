#pragma once
// The web cashier service: presents stacks of cashier screens (MQPWebVC)
// over the application, swaps the web user agent while the cashier is shown
// and tells its delegate the result once per opening, after the cashier has
// left the screen, with the opening it answers. The router owns one for its
// life. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Views.hpp"

namespace alipay {

class MQPWebService;
class MQPWebVC;

// Names the opening a cashier was presented for, so that its close reaches
// the receiver of that opening and no other; 0 for a cashier opened without
// one.
using MQPWebOpening = std::uint64_t;

class MQPWebServiceDelegate {
public:
    virtual ~MQPWebServiceDelegate() = default;
    // The cashier presented for `opening` closed: `params` is its result
    // dictionary, or nullopt when it closed without one (the receiver then
    // reports its own).
    virtual void webServiceCloseWithParams(MQPWebService& service, const std::optional<nlohmann::json>& params,
                                           MQPWebOpening opening) = 0;
    // A page's "action" function with its data object.
    virtual void webServiceOnJSAction(MQPWebService& service, const nlohmann::json& action) {}
    // The cashier presented for `opening` opened the wallet ("alipay" or
    // "alipays" URL), as the open's completion saw it succeed.
    virtual void webServiceOpenedOutside(MQPWebService& service, MQPWebOpening opening) {}
};

class MQPWebService : public std::enable_shared_from_this<MQPWebService> {
public:
    static constexpr const char* kSDKVersion = "3.8.17";
    // The tag of the mask laid over the window while the cashier is shown.
    static constexpr const char* kMaskTag = "alipayCashierMask";

    // The bridge is on after creation.
    static std::shared_ptr<MQPWebService> initWithBundleName(const std::string& bundleName,
                                                              const std::string& sdkVersion);
    ~MQPWebService();
    MQPWebService(const MQPWebService&) = delete;
    MQPWebService& operator=(const MQPWebService&) = delete;

    bool shouldLoadJSBridge = true;
    // The status bar was hidden when the cashier was presented.
    bool statusBarHidden = false;
    // Not retained.
    std::weak_ptr<MQPWebServiceDelegate> delegate;
    // Hosts the cashier may load (exact, case-sensitive); nullopt or empty: any.
    std::optional<std::vector<std::string>> whiteHostList;
    // Prefix of the merchant's return URLs, which end the cashier with their query.
    std::optional<std::string> paramsStr;
    std::string bundleName;
    std::shared_ptr<platform::UINavigationController> naviVC;
    std::shared_ptr<platform::UIView> apMaskView;
    // The agent saved by the pre-9.0 user-agent change.
    std::string userAgent;
    long long statusBarStyle = 0;
    std::string sdkVersion;

    // Opens a further cashier screen (a page's new window): pushed onto the
    // shown stack, within its opening, or presented without an opening when
    // none is shown. False (nothing shown) for an empty URL and while the
    // cashier slides out. Mode 1 hides the navigation bar of a newly
    // presented cashier.
    bool openWithUrl(const std::string& url, long long h5mode);
    bool openWithUrl(const std::string& url, const std::string& method, const std::string& title, long long h5mode);
    // Opens the first screen of a new cashier for `opening`. A cashier still
    // sliding out is closed at once first (its result told with its own
    // opening); one still shown is taken away without a result. False, and
    // nothing changed, for an empty URL.
    bool openWithUrl(const std::string& url, const std::string& method, const std::string& title, long long h5mode,
                     MQPWebOpening opening);
    // Slides the cashier out over 0.2 s, cleans up and then tells the
    // delegate. Only the first close of an opening counts: later ones are
    // ignored until a cashier is presented again.
    void closeWithResult(std::optional<nlohmann::json> result);
    // A close still sliding out ends now: the delegate hears it at once.
    void finishClosing();
    // Takes the cashier (every screen) off screen without a result: the
    // delegate hears nothing, a close under way included.
    void dismissWithoutResult();
    // The opening of the cashier on screen (0 when none).
    MQPWebOpening shownOpening() const { return opening_; }
    // Back on the current screen, or `onServiceBack` without one.
    void back();
    // Pops the top screen, or closes with no result on the last one.
    void onServiceBack();
    void onServiceClosed(const std::optional<nlohmann::json>& result);
    std::shared_ptr<MQPWebVC> currentWebVC() const;

    // Forwarders to the current screen (nothing without one).
    void setToolbarHidden(bool hidden);
    void setBackButtonHidden(bool hidden);
    void setRefreshButtonHidden(bool hidden);
    void refresh();
    void setTitle(const std::string& title);

    // Restores the status-bar style, drops the cashier's views and the
    // pre-9.0 user agent.
    void cleanAndRecovery();
    void changeSDKUA4iOS8();
    void resumeSDKUA4iOS8();

    // The agent a system web view reports, built from the device profile.
    static std::string defaultWebViewUserAgent();
    // Asks a throw-away web view for "navigator.userAgent"; the callback
    // hears a non-empty answer, else nullopt.
    static void getDefaulUserAgentByBlock(std::function<void(std::optional<std::string>)> callback);
    // "<base> AlipaySDK(<bundle id>/<app version>/3.8.17)".
    static std::string sdkUserAgent(const std::string& base);
    // The build in an OS version text such as "Version 17.0 (Build 21A329)":
    // the text after "Build " up to its last character; "13C75" when absent or empty.
    static std::string systemBuild(const std::string& operatingSystemVersion);

    // Test handle: a close is running (the cashier is sliding out).
    bool isClosing() const { return closing_; }

private:
    explicit MQPWebService(std::string bundleName, std::string sdkVersion);
    bool present(const std::string& url, const std::string& method, const std::string& title, long long h5mode,
                 MQPWebOpening opening);
    // Ends a close that is still sliding out: the delegate hears it now.
    void finishPendingClose();
    bool closing_ = false;
    bool styleChanged_ = false;
    MQPWebOpening opening_ = 0;
    std::optional<nlohmann::json> pendingResult_;
    std::uint64_t closeGeneration_ = 0;
};

}  // namespace alipay
