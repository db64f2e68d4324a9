#pragma once
// The WeChat login service ("weixin"). `authorize` hands the page WeChat's
// authorisation code; `login` gets one and exchanges it for tokens over
// WeChat's web API (PGWXAPI), refreshing an expired token first; `getUserInfo`
// reads the profile. WeChat is reached through the WeChat connector: by
// opening the WeChat app when it is installed (its answer comes back through
// the host's one WeChat handler slot, or through the host's mediator when
// another WeChat user holds the slot by then), else by the connector's web
// login. An authorisation answer that no call waits for changes nothing.
//
// Tokens, the profile and the page's state value are kept in the service's
// state file ("weixin_oauth"), with the expiry as an absolute time in seconds
// since 1970 (platform::SystemClock).
//
// Every page call gets exactly one answer: a call replaced by a newer one is
// answered -1 first, and each continuation (WeChat's answer, a web reply)
// answers only the call that started it, while it is still pending. Tokens,
// codes and the app secret are never logged.
//
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "connectors/wechat/WXApiDelegate.hpp"
#include "host/QVUnityHandleMediator.hpp"
#include "plugins/commerce/login/PGOauth.hpp"
#include "plugins/commerce/login/PGWXAPI.hpp"

class PGWXOauth : public PGOauth, public QVUnityHandleProtocol, public wechat::WXApiDelegate {
public:
    static constexpr const char* kSaveFileName = "weixin_oauth";
    static constexpr const char* kDefaultScope = "snsapi_userinfo";
    // The longest scope and state WeChat carries, in UTF-16 units; a longer
    // one is refused (-1) before anything is sent.
    static constexpr std::size_t kMaxScopeLength = 1024;
    static constexpr std::size_t kMaxStateLength = 1024;

    PGWXOauth();
    ~PGWXOauth() override;

    // Reads the application's WeChat configuration (Info.plist "weixin", else
    // the "weixin" URL type; the host's universal link when none is
    // configured) and, with an app id, registers with WeChat and becomes the
    // host's WeChat handler. Needs the object shared.
    void configure();

    // Base registration, then the saved state.
    void initalize() override;
    nlohmann::json JSDict() override;

    bool authorize(const std::string& callbackId, const std::optional<nlohmann::json>& params) override;
    void login(const std::string& callbackId, const std::optional<nlohmann::json>& params) override;
    void getUserInfo(const std::string& callbackId) override;
    void logout(const std::string& callbackId) override;

    std::optional<std::string> getAesKey() const override { return std::string("tessbrindle"); }
    std::optional<std::filesystem::path> getSaveFilePath() const override { return dataFilePath(kSaveFileName); }
    std::optional<nlohmann::json> getSaveDict() const override;

    // The page's success answer: {"authResult", "extra"?, "userInfo"?}.
    nlohmann::json getOauthInfo() const;
    // Takes the fields of a saved dictionary, each only with its own type
    // (others read as missing; an expiry out of the clock's reach as none).
    void takeSavedDict(const nlohmann::json& dict) override;

    // WeChat's calls.
    bool respondsToOnReq() const override { return true; }
    void onReq(const std::shared_ptr<wechat::BaseReq>& req) override;
    bool respondsToOnResp() const override { return true; }
    void onResp(const std::shared_ptr<wechat::BaseResp>& resp) override;
    void onRespForReq(const std::shared_ptr<wechat::BaseReq>& req,
                      const std::shared_ptr<wechat::BaseResp>& resp) override;
    void qvunity_handleOpenURL(const std::string& url) override;
    void qvunity_handleOpenUniversalLink(const std::string& activityType, const std::string& webpageURL) override;

    // The page that asked is closing: its requests waiting for WeChat end
    // without an answer (as the host lets the calls go with the page), and
    // the web login this service runs (not another page's) leaves the screen.
    void onOwnFrameWillClose() override;

    // Whether a login's or an authorize's request waits for WeChat (tests).
    bool loginWaitsForWeChat() const;
    bool authorizeWaitsForWeChat() const;

    // The web client (made once; the app id and secret copied in each time).
    std::shared_ptr<PGWXAPI> getWXAPI();

    const std::optional<std::string>& appId() const { return appId_; }
    const std::optional<std::string>& appSecret() const { return appSecret_; }
    const std::optional<std::string>& wxUniversalLink() const { return wxUniversalLink_; }
    const std::optional<std::string>& accessToken() const { return accessToken_; }
    const std::optional<std::string>& refreshToken() const { return refreshToken_; }
    const std::optional<std::string>& openid() const { return openid_; }
    const std::optional<std::string>& code() const { return code_; }
    const std::optional<std::string>& extra() const { return extra_; }
    const std::optional<nlohmann::json>& userInfo() const { return userInfo_; }
    const std::optional<nlohmann::json>& authResult() const { return authResult_; }
    double expireTime() const { return expireTime_; }

    static void registerClass();

private:
    // A login or authorisation request's parameters, resolved.
    struct Request {
        std::string scope;
        std::optional<std::string> state;
        std::optional<std::string> appId;
        std::optional<std::string> appSecret;
        std::optional<std::string> universalLink;
    };

    // The page call an authorisation request is sent for: a login (its
    // ticket) or an authorize (its callback id).
    struct AuthCall {
        std::optional<std::uint64_t> login;
        std::optional<std::string> authorize;
    };

    std::shared_ptr<PGWXOauth> self() { return std::static_pointer_cast<PGWXOauth>(shared_from_this()); }
    // Nothing when the page's scope or state is too long to send.
    std::optional<Request> resolve(const std::optional<nlohmann::json>& params) const;
    // Registers again with the request's app id, secret and link when all three are set.
    void adopt(const Request& request);
    // The request's scope and state become the service's (`mscope`, `extra`).
    void takeScopeAndState(const std::string& scope, const std::optional<std::string>& state);
    // Whether the calling page was loaded from the application's own www folder.
    bool pageIsPackaged() const;
    // Sends the authorisation request to WeChat (or its web login) for
    // `call`, as one request object. Once WeChat has taken it, the call waits
    // for WeChat's answer (an authorize replacing the one before it), the
    // request's scope and state become the service's, and a request of
    // another page still waiting is replaced; a request WeChat refused
    // answers `call` -1 and changes nothing else. The request's answer is
    // the one carrying its state (an error's may carry none); a web login it
    // opened goes when it ends.
    void loginWithScope(const std::string& scope, const std::optional<std::string>& state, AuthCall call);
    // How the login of `ticket` and the authorize `cbid` (sent with `scope`)
    // hear their request's end.
    void finishLogin(std::uint64_t ticket, const QVUnityWXRequest::End& end);
    void finishAuthorize(const std::string& cbid, const std::string& scope, const QVUnityWXRequest::End& end);
    // A later login, getUserInfo or logout ends the login waiting for WeChat: -1.
    void endLoginRequest();
    // Takes the tokens of an exchange or refresh reply; the reply becomes `authResult`.
    void takeTokens(const nlohmann::json& reply);
    void requestUserInfo(std::uint64_t ticket);
    void answerSuccess(std::uint64_t ticket);
    void answerError(std::uint64_t ticket, int code);
    void clear();
    static double now();

    std::shared_ptr<PGWXAPI> openApi_;
    std::optional<std::string> appId_;
    std::optional<std::string> appSecret_;
    std::optional<std::string> wxUniversalLink_;
    std::optional<std::string> code_;
    std::optional<std::string> accessToken_;
    std::optional<std::string> refreshToken_;
    std::optional<std::string> openid_;
    double expireTime_ = 0;
    std::optional<nlohmann::json> userInfo_;
    std::optional<nlohmann::json> authResult_;
    std::optional<std::string> extra_;

    PendingCall callbackId_;  // login, getUserInfo, logout
    // The login's and the authorize's requests waiting for WeChat.
    std::weak_ptr<QVUnityWXRequest> loginRequest_;
    std::weak_ptr<QVUnityWXRequest> authorizeRequest_;
};
