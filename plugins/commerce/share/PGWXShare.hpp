#pragma once
// The WeChat share service ("weixin"): messages to a WeChat session, the
// timeline or favourites, mini-program launches and customer-service chats,
// through its WXEngine.
//
// Configuration comes from Info.plist: "weixin" → {"appid", "UniversalLinks"},
// else the URL type named "weixin" (its first scheme is the app id); the
// universal link falls back to the host's. Without an app id the service
// stays unconfigured: no engine, type "" and not authenticated, so a look-up
// of "weixin" never finds it. A configured service needs no separate
// authorisation and starts authenticated.
//
// Pictures and thumbnails of a message are read off the main queue: files a
// page may read, or http(s) addresses fetched with a time limit, at most
// kMaxPictureBytes each; the service is held weakly meanwhile. Main thread.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "plugins/commerce/share/PGShare.hpp"
#include "plugins/commerce/share/WXEngine.hpp"

class PGWXShare : public PGShare, public WXEngineDelegate {
public:
    static constexpr double kPictureTimeoutSeconds = 30;
    static constexpr std::size_t kMaxPictureBytes = 10u * 1024 * 1024;

    PGWXShare() = default;
    // Reads the configuration and creates the engine; needs the object shared.
    void configure();

    std::optional<std::string> getToken() override;
    bool logOut() override;
    bool authorizeWithURL(const std::optional<std::string>& url, const std::shared_ptr<PGShareResponder>& delegate,
                          const std::string& onSuccess, const std::string& onFailure) override;
    bool sendMessage(const std::shared_ptr<PGShareMessage>& message, const std::shared_ptr<PGShareResponder>& delegate,
                     const std::string& onSuccess, const std::string& onFailure) override;
    // [0] cbid, [2] options. A launch waits for WeChat's answer as one
    // request: a later launch of this service that WeChat took replaces it
    // (-1), another service's or the ad component's -3; a launch WeChat
    // refused replaces nothing. A chat waits for nothing: each is answered
    // at its own send. NO when unconfigured, or for a chat without its
    // corpid and url (nothing sent).
    bool launchMiniProgram(const PGMethod& m) override;
    bool openCustomerServiceChat(const PGMethod& m) override;
    // [0] cbid, optional [2] {"appid", "universalLink"} (read only from pages
    // of the package's www folder): registers again when both are set;
    // answers status 1 (and the service is authenticated) when the
    // registration is valid, else 640015.
    void authorize(const PGMethod& m) override;

    void wxLaunchMiniProgramSuccess(const std::optional<std::string>& extMsg) override;
    void wxLaunchMiniProgramError(const WXShareError& error) override;
    void wxOpenCustomerServiceChatSuccess(const std::string& text) override;
    void wxOpenCustomerServiceError(const WXShareError& error) override;

    // The WeChat scene of a message scene: 0 (timeline) → 1, 1 (session) → 0,
    // 2 → 2, anything else → 0.
    static std::int32_t wxSceneOf(std::int64_t scene);

    const std::shared_ptr<WXEngine>& engine() const { return engine_; }
    const std::optional<std::string>& wxAppid() const { return wxAppid_; }
    const std::optional<std::string>& wxUniversalLink() const { return wxUniversalLink_; }

    static void registerClass();

private:
    std::shared_ptr<PGWXShare> self() { return std::static_pointer_cast<PGWXShare>(shared_from_this()); }
    // Whether the calling page was loaded from the package's www folder.
    bool pageIsFromPackage() const;
    // A picture path of the page as something to read: an http(s) address or
    // a file the page may read; nullopt otherwise.
    std::optional<std::string> pictureSource(const std::optional<std::string>& path) const;
    // How the launch or chat of `cbid` ended.
    void answerLaunch(const std::string& cbid, const std::optional<std::string>& extMsg,
                      const std::optional<WXShareError>& error);

    std::shared_ptr<WXEngine> engine_;
    std::optional<std::string> wxAppid_;
    std::optional<std::string> wxUniversalLink_;
    // The callback ids of the launch and of the chat sent last, until they
    // end (each call is answered through its own request; the engine's
    // delegate calls answer these).
    std::optional<std::string> launchMiniProgramCBId_;
    std::optional<std::string> openCustomerServiceChatCBId_;
};
