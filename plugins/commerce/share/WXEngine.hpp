#pragma once
// The WeChat share service's layer over the WeChat connector: registers the
// application, builds the WeChat request of each message type with its size
// limits, hears WeChat's answers (as the connector's delegate and, through
// the host's one WeChat handler slot, as the application's WeChat handler;
// or, when another WeChat user holds the slot by then, through the host's
// mediator, as the sender of the message or the mini-program launch) and
// turns WeChat's codes into error objects of the domain "WeChat Share".
//
// Each message and each mini-program launch WeChat is to answer is one
// request object of the host's mediator (the message's hangs from its
// PGJSRequest too), ended once: by its answer, by a newer one WeChat took,
// or by WeChat refusing it. Receivers are never retained: the receiver of a
// message and the engine's delegate are held weakly, and an answer for a
// receiver that is gone is dropped.
// Main thread only, except the static message builders, which are pure and
// may run on any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/wechat/WXApiDelegate.hpp"
#include "host/PGPlugin.hpp"
#include "host/QVUnityHandleMediator.hpp"
#include "platform/Object.hpp"
#include "plugins/commerce/share/PGShare.hpp"

// An error object of the WeChat share: its domain, code and description
// (none for a code without a text of its own and no message).
struct WXShareError {
    static constexpr const char* kDomain = "WeChat Share";
    std::string domain = kDomain;
    long long code = 0;
    std::optional<std::string> description;
    // The page's view of it: code and description ("" when none).
    PGError pgError() const { return PGError{code, description.value_or("")}; }
};

// What the engine reports about mini-program launches and customer-service
// chats.
class WXEngineDelegate {
public:
    virtual ~WXEngineDelegate() = default;
    virtual void wxLaunchMiniProgramSuccess(const std::optional<std::string>& extMsg) = 0;
    virtual void wxLaunchMiniProgramError(const WXShareError& error) = 0;
    virtual void wxOpenCustomerServiceChatSuccess(const std::string& text) = 0;
    virtual void wxOpenCustomerServiceError(const WXShareError& error) = 0;
};

// One message to post, as the share service hands it over.
struct WXShareContent {
    std::optional<std::string> content;
    std::optional<std::string> title;
    std::optional<std::string> href;
    std::optional<std::vector<std::uint8_t>> picture;
    bool pictureTooLarge = false;  // the picture was left unread: it is over the size cap
    std::optional<std::vector<std::uint8_t>> thumb;
    std::optional<std::string> media;
    std::int32_t scene = 0;                  // WeChat's numbers: 0 session, 1 timeline, 2 favourite
    std::optional<nlohmann::json> miniProgram;  // a dictionary when set
    std::string type = "none";
};

class WXEngine : public platform::Object, public QVUnityHandleProtocol, public wechat::WXApiDelegate {
public:
    // Error codes of the engine.
    enum Code : int {
        kUserCancelled = -2,
        kSendFailed = -3,
        kAuthorizationFailed = -4,
        kApiNotSupported = -5,
        kUnknownError = -95,
        kPictureTooLarge = -96,
        kThumbTooLarge = -97,
        kNotInstalled = -98,
        kInvalidAppid = -99,
    };
    // Byte limits of a message's thumbnail and of a mini program's picture.
    static constexpr std::size_t kThumbLimit = 32768;
    static constexpr std::size_t kHdImageLimit = 131072;

    // Registers the application with WeChat and makes the engine the host's
    // WeChat handler.
    static std::shared_ptr<WXEngine> initWithAppid(const std::optional<std::string>& appid,
                                                   const std::optional<std::string>& universalLinks);
    void setAppid(const std::optional<std::string>& appid, const std::optional<std::string>& universalLinks);
    bool isAppidValid() const { return isAppidValid_; }

    static bool isAppInstalled();
    // "WX_" and the empty text.
    static std::string urlSchemeString() { return "WX_"; }

    const std::optional<std::string>& accessToken() const { return accessToken_; }
    const std::string& name() const { return name_; }
    void setName(const std::string& v) { name_ = v; }
    // Seconds since 1970 after which an authorisation counts as expired.
    double expireTime = 0;
    bool isAuthorizeExpired() const;
    // Nothing to undo; YES.
    bool logOut() { return true; }

    std::shared_ptr<WXEngineDelegate> wxDelegate() const { return wxDelegate_.lock(); }
    void setWxDelegate(const std::weak_ptr<WXEngineDelegate>& d) { wxDelegate_ = d; }

    // Reports success (nothing) when the app id is valid, else failure -99.
    void logInWithDelegate(const std::shared_ptr<PGShareResponder>& delegate, const std::string& onSuccess,
                           const std::string& onFailure);

    // Gates (-99 invalid app id, -98 not installed, -5 API not supported;
    // then -96 "Picture exceeds limit" for a picture message whose picture
    // was too large to read), then builds and sends the message. Accepted by WeChat: the delegate is
    // kept as the message in flight; refused: failure -95 "Unknown Error".
    // WeChat answers one message at a time: an accepted message takes the
    // place of one still in flight, this engine's or another's, which first
    // hears failure -3 "Failed to send"; a refused one replaces nothing.
    void postPictureTweet(const WXShareContent& message, const std::shared_ptr<PGShareResponder>& delegate,
                          const std::string& onSuccess, const std::string& onFailure);
    // How one launch (chat) ends: the mini program's message, or an error.
    using LaunchDone = std::function<void(const std::optional<std::string>& extMsg,
                                          const std::optional<WXShareError>& error)>;
    // Options: id (user name), path, type (0 release, 1 test, 2 preview).
    // WeChat's answer reaches the delegate, through the host's mediator
    // whichever WeChat handler heard it; a launch WeChat refuses is
    // reported as -95 "Unknown Error" (a launch still waiting keeps
    // waiting), one without WeChat as -98. An accepted launch replaces the
    // launch still waiting: one of the same sender hears -1, another's
    // (another service's, the ad component's) -3 "Failed to send".
    bool launchMiniProgram(const nlohmann::json& options);
    // The same for one launch of `sender`, which hears its own end in `done`.
    bool launchMiniProgram(const nlohmann::json& options, const void* sender, LaunchDone done);
    // Options: corpid and url, both non-empty, or nothing is sent and the
    // result is false (the delegate hears nothing). A chat waits for no
    // answer of WeChat: it succeeds ("") once WeChat took it, and a refused
    // chat is reported as -95 "Unknown Error". True otherwise.
    bool openCustomerServiceChat(const nlohmann::json& options);
    bool openCustomerServiceChat(const nlohmann::json& options, LaunchDone done);

    // "none" becomes "web" with an href, else "image" with picture data, else "text".
    static std::string resolveType(const std::string& type, bool hasHref, bool hasPicture);
    // The thumbnail as it will be sent for a message of the resolved type:
    // within kThumbLimit, or for a mini program within kHdImageLimit; nullopt
    // when it cannot be decoded or made small enough (it is then left out).
    // Data already within its limit comes back as it is. Any thread.
    static std::optional<std::vector<std::uint8_t>> fitThumb(const std::string& resolvedType,
                                                             const std::vector<std::uint8_t>& thumb);
    // The WeChat request of a message (no gate, no send). Any thread.
    static std::shared_ptr<wechat::SendMessageToWXReq> buildRequest(const WXShareContent& message);

    // An error object of the domain; the given message, else the code's text.
    static WXShareError getErrorWithCode(long long code, const std::optional<std::string>& message = std::nullopt);

    // A message WeChat took waits for its answer (tests).
    bool hasMessageInFlight() const;

    bool handleOpenURL(const std::string& url);
    void qvunity_handleOpenURL(const std::string& url) override;
    void qvunity_handleOpenUniversalLink(const std::string& activityType, const std::string& webpageURL) override;

    bool respondsToOnReq() const override { return true; }
    void onReq(const std::shared_ptr<wechat::BaseReq>& req) override;
    bool respondsToOnResp() const override { return true; }
    void onResp(const std::shared_ptr<wechat::BaseResp>& resp) override;
    void onRespForReq(const std::shared_ptr<wechat::BaseReq>& req,
                      const std::shared_ptr<wechat::BaseResp>& resp) override;

private:
    std::shared_ptr<WXEngine> self() { return std::static_pointer_cast<WXEngine>(shared_from_this()); }
    void becomeHandler();
    // The request of one launch of `sender`, ending through `done`.
    static std::shared_ptr<QVUnityWXRequest> launchRequest(const void* sender, LaunchDone done);
    // Tells a message's receiver that it failed with `error`.
    static void failMessage(const std::shared_ptr<PGShareResponder>& receiver, const std::string& onFailure,
                            const WXShareError& error);

    std::optional<std::string> accessToken_;
    std::string name_;
    bool isAppidValid_ = false;
    std::weak_ptr<WXEngineDelegate> wxDelegate_;
    // The message WeChat took last, until it ends.
    std::weak_ptr<QVUnityWXRequest> message_;
};
