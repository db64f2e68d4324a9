#pragma once
// What the connector remembers between a request and WeChat's answer: the
// registered app id and universal link, the last request that opened WeChat
// by universal link with its context id, the state of a running self-check,
// and the token WeChat hands back (one keychain item, so it survives a
// restart). It also assembles the final launch URLs.
//
// Main thread only, like the rest of the connector. The token is never logged
// in clear; only its SHA-256 digest appears, in "token sha256:…" and in the
// refusal of an empty token or context id.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "connectors/wechat/WXApiObject.hpp"
#include "connectors/wechat/WXCheckULStepResult.hpp"
#include "connectors/wechat/WXSupport.hpp"

namespace wechat {

// An error object: domain, code and (when not empty) localized description.
struct WXError {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;
};

inline constexpr const char* kRefreshTokenErrorDomain = "WXConnectorRefreshTokenError";

// Codes of a refused token record.
enum class TokenRecordError : std::int64_t {
    NoContext = 3,         // no context request or no stored context id
    EmptyTokenOrCid = 4,   // empty token or context id given
    ContextMismatch = 5,   // the given context id is not the stored one
    StoreFailed = 6,       // the token has no bytes, or the keychain refused the item
};

class WeChatIdentityHandler {
public:
    static WeChatIdentityHandler& shareInstance();

    // Registration (replaces both values).
    static void registerAppID(const WXString& appID, const WXString& universalLink);
    static WXString registerAppID();
    static WXString registerUniversalLink();

    // Class, service, account and accessibility of the token item.
    static nlohmann::json keychainQuery();
    static WXString loadTokenFromKeychain();
    static WXError errorWithCode(std::int64_t code, const std::string& description);

    // Universal-link launch URL: WeChat's help host, "/app/<app id>/", the
    // extra URL, then the token, context id, bundle id, URL-parameter support
    // and message-data pairs. Absent without a registered app id.
    static WXString genWeChatUniversalLinkWithExtraUrl(const WXString& extraUrl, const WXString& token,
                                                       const WXString& contextId, const WXString& paramsDataStr,
                                                       bool unnecessaryDataErased);
    // URL-scheme launch URL: "weixin://app/<app id>/", the extra URL, then the
    // bundle-id, degrade, URL-parameter support and message-data pairs.
    static WXString genWeChatUrlSchemeUrl(const WXString& extraUrl, bool appendBundleID, bool isDegrade,
                                          const WXString& paramsDataStr, bool unnecessaryDataErased);

    // The context request.
    void setContextReq(const std::shared_ptr<BaseReq>& req, const WXString& contextId);
    std::shared_ptr<BaseReq> contextRequest() const { return contextReq_; }
    const WXString& contextID() const { return contextID_; }
    void clearContext();
    bool checkContextID(const WXString& contextID) const;
    // Records a token WeChat returned for the kept context: delete the old
    // item, then add the new one. A refusal fills `error` when given.
    bool checkAndRecordTokenToKeychain(const WXString& token, const WXString& contextID, WXError* error);

    // The self-check's waiting state.
    bool universalLinkCheckEnable() const { return universalLinkCheckEnable_; }
    void setUniversalLinkCheckEnable(bool enable) { universalLinkCheckEnable_ = enable; }
    const WXCheckULCompletion& checkCompletion() const { return checkCompletion_; }
    void setCheckCompletion(WXCheckULCompletion completion) { checkCompletion_ = std::move(completion); }

    // Tests: forgets registration, context and check state (not the keychain).
    static void resetForTests();

private:
    WeChatIdentityHandler() = default;
    bool universalLinkCheckEnable_ = false;
    WXCheckULCompletion checkCompletion_;
    std::shared_ptr<BaseReq> contextReq_;
    WXString contextID_;
};

}  // namespace wechat
