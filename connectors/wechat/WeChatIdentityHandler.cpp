/*
 * Builds the URLs that launch WeChat and keeps the auth token in the keychain. Registration comes
 * first, because both URL builders return nullopt without an app ID. A request and its context ID
 * are then remembered with setContextReq, and a token that comes back is stored only if it brings
 * that same context ID. The stored token is read back by loadTokenFromKeychain, and the universal
 * link carries whatever token its caller passes in. Registration lives in state shared by the
 * process, apart from the handler instance that holds the pending context.
 */
#include "connectors/wechat/WeChatIdentityHandler.hpp"

#include "connectors/wechat/WeChatApiUtil.hpp"
#include "platform/Applications.hpp"
#include "platform/Bundle.hpp"
#include "platform/KeyedArchive.hpp"
#include "platform/Keychain.hpp"

namespace wechat {

namespace {

struct Registration {
    WXString appID;
    WXString universalLink;
};

Registration& registration() {
    static auto* r = new Registration();  // lives as long as the process
    return *r;
}

using detail::classOrNull;
using detail::orNull;

WXString mainBundleIdentifier() { return platform::Bundle::mainBundle().bundleIdentifier(); }

// The message-data pairs shared by both launch URLs.
WXString appendDataPairs(WXString url, const WXString& paramsDataStr, bool erased) {
    if (isEmpty(paramsDataStr)) return url;
    if (erased) url = WeChatApiUtil::appendQueryToUrl(url, "_wechat_sdk_erased_some_params", "1");
    // The length is that of the text before it goes into the query, in UTF-16 units rather than
    // UTF-8 bytes: "é" counts 1 though it takes two bytes here, and an emoji outside the basic
    // plane counts 2. A reader comparing it with the data must count the same way.
    url = WeChatApiUtil::appendQueryToUrl(url, "_wechat_sdk_biz_data_len", decimalUnsigned(utf16Length(*paramsDataStr)));
    return WeChatApiUtil::appendQueryToUrl(url, "_wechat_sdk_biz_data", paramsDataStr);
}

}  // namespace

WeChatIdentityHandler& WeChatIdentityHandler::shareInstance() {
    static auto* instance = new WeChatIdentityHandler();  // made once, thread-safe, lives as long as the process
    return *instance;
}

void WeChatIdentityHandler::registerAppID(const WXString& appID, const WXString& universalLink) {
    registration().appID = appID;
    registration().universalLink = universalLink;
}
WXString WeChatIdentityHandler::registerAppID() { return registration().appID; }
WXString WeChatIdentityHandler::registerUniversalLink() { return registration().universalLink; }

// Clears the state in memory only; a token already in the keychain stays there.
void WeChatIdentityHandler::resetForTests() {
    registration() = {};
    auto& s = shareInstance();
    s.universalLinkCheckEnable_ = false;
    s.checkCompletion_ = nullptr;
    s.contextReq_.reset();
    s.contextID_.reset();
}

// The attributes that identify the token's item. Load, delete and add all start from this one
// query, so they address the same entry; changing a value here would leave tokens stored earlier
// out of reach. The bundle identifier in the service name keeps apps with different identifiers on
// separate items.
nlohmann::json WeChatIdentityHandler::keychainQuery() {
    return {
        {platform::kSecClass, platform::kSecClassGenericPassword},
        {platform::kSecAttrService, "WeChatConnectorKeyChainService_" + orNull(mainBundleIdentifier())},
        {platform::kSecAttrAccount, "WeChatConnectorKeyChainAccount"},
        {platform::kSecAttrAccessible, platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly},
    };
}

WXError WeChatIdentityHandler::errorWithCode(std::int64_t code, const std::string& description) {
    return WXError{kRefreshTokenErrorDomain, code, description};
}

// Undoes the two layers put on by checkAndRecordTokenToKeychain: the keychain item holds a keyed
// archive, whose root object is the token's bytes. A failed read, a broken archive or a root that
// isn't binary leaves the token unset, so each of them ends as nullopt.
WXString WeChatIdentityHandler::loadTokenFromKeychain() {
    auto query = keychainQuery();
    query[platform::kSecReturnData] = true;
    query[platform::kSecMatchLimit] = platform::kSecMatchLimitOne;
    nlohmann::json result;
    auto status = platform::SecItemCopyMatching(query, &result);
    WXString token;
    if (status != platform::errSecSuccess || !result.is_binary()) {
        wxLogError("fail to load Keychain status:" + std::to_string(status) +
                   ", keyData null:" + (result.is_binary() ? "0" : "1"));
    } else {
        const auto& bytes = result.get_binary();
        auto archive = platform::KeyedUnarchiver::fromData(bytes.data(), bytes.size());
        auto root = archive ? archive->decodeRootObject() : std::nullopt;
        if (!root) {
            wxLogError("Unarchive failed: the data is not a keyed archive");
        } else if (root->is_binary() && !root->get_binary().empty()) {
            const auto& b = root->get_binary();
            token = std::string(b.begin(), b.end());
        }
    }
    // Only an unset or empty token gets here, so the log line never shows a usable one.
    if (isEmpty(token)) {
        wxLogInfo("token[" + orNull(token) + "] is null");
        return std::nullopt;
    }
    return token;
}

WXString WeChatIdentityHandler::genWeChatUniversalLinkWithExtraUrl(const WXString& extraUrl, const WXString& token,
                                                                   const WXString& contextId,
                                                                   const WXString& paramsDataStr,
                                                                   bool unnecessaryDataErased) {
    auto appID = registerAppID();
    if (isEmpty(appID)) {
        wxLogError("register app is nil");
        return std::nullopt;
    }
    WXString url = std::string("https://") + kWeChatHelpHost + "/app/" + *appID + "/";
    if (!isEmpty(extraUrl)) *url += *extraUrl;
    if (!isEmpty(token)) url = WeChatApiUtil::appendQueryToUrl(url, "wechat_auth_token", token);
    if (!isEmpty(contextId)) url = WeChatApiUtil::appendQueryToUrl(url, "wechat_auth_context_id", contextId);
    url = WeChatApiUtil::appendQueryToUrl(url, "wechat_app_bundleId", mainBundleIdentifier());
    url = WeChatApiUtil::appendQueryToUrl(url, "_wechat_sdk_support_url_params", "1");
    url = appendDataPairs(url, paramsDataStr, unnecessaryDataErased);
    // Checked at the end because the app ID and the extra text went in unescaped and could make
    // the whole unparsable. The URL may hold the token, and the log line leaves it out.
    if (!url || !platform::parseURLParts(*url)) {
        wxLogError("urlStr is nil");
        return std::nullopt;
    }
    return url;
}

// The custom-scheme counterpart of the universal link. It takes no token or context ID; the
// degrade flag marks a launch that fell back to the scheme.
WXString WeChatIdentityHandler::genWeChatUrlSchemeUrl(const WXString& extraUrl, bool appendBundleID, bool isDegrade,
                                                      const WXString& paramsDataStr, bool unnecessaryDataErased) {
    auto appID = registerAppID();
    if (isEmpty(appID)) {
        wxLogError("register app is nil");
        return std::nullopt;
    }
    WXString url = "weixin://app/" + *appID + "/";
    if (!isEmpty(extraUrl)) *url += *extraUrl;
    if (appendBundleID) url = WeChatApiUtil::appendQueryToUrl(url, "wechat_app_bundleId", mainBundleIdentifier());
    if (isDegrade) url = WeChatApiUtil::appendQueryToUrl(url, "wechat_degrade_launch_by_scheme", "1");
    url = WeChatApiUtil::appendQueryToUrl(url, "_wechat_sdk_support_url_params", "1");
    url = appendDataPairs(url, paramsDataStr, unnecessaryDataErased);
    if (!url || !platform::parseURLParts(*url)) {
        wxLogError("urlStr:" + wxLoggedURL(orNull(url)));
        return std::nullopt;
    }
    return url;
}

// Replaces any earlier context, so a reply to the previous request no longer matches. The handler
// shares ownership of the request until the next call or clearContext.
void WeChatIdentityHandler::setContextReq(const std::shared_ptr<BaseReq>& req, const WXString& contextId) {
    wxLogInfo("req:" + classOrNull(req.get()) + ", cid:" + orNull(contextId));
    contextReq_ = req;
    contextID_ = contextId;
}

void WeChatIdentityHandler::clearContext() {
    wxLogInfo("clear context");
    contextID_.reset();
    contextReq_.reset();
}

// Tells whether a reply belongs to the pending request. It changes nothing, so the context stays
// until clearContext. An absent or empty ID on either side is false, never a match of two empties.
bool WeChatIdentityHandler::checkContextID(const WXString& contextID) const {
    if (isEmpty(contextID)) {
        wxLogError("cid is nil");
        return false;
    }
    if (!contextReq_ || isEmpty(contextID_)) {
        wxLogError("app no context, req[" + classOrNull(contextReq_.get()) + "], cid[" + orNull(contextID_) + "]");
        return false;
    }
    return *contextID_ == *contextID;
}

// Stores the token once the context is pending, both arguments are non-empty and the IDs match, in
// that order; the first check to fail picks the error code. The pending context is left in place
// on success and on failure.
bool WeChatIdentityHandler::checkAndRecordTokenToKeychain(const WXString& token, const WXString& contextID,
                                                          WXError* error) {
    // Gives each failure one exit: it logs, fills the error if the caller passed one, and returns
    // false. A null error pointer is allowed.
    auto fail = [&](TokenRecordError code, const std::string& message) {
        auto n = static_cast<std::int64_t>(code);
        wxLogError("set token fail, errCode:" + std::to_string(n) + ", errLog:" + message);
        if (error) *error = errorWithCode(n, message);
        return false;
    };
    if (!contextReq_ || isEmpty(contextID_)) {
        return fail(TokenRecordError::NoContext,
                    "app no context, req[" + classOrNull(contextReq_.get()) + "], contextID[" + orNull(contextID_) +
                        "]");
    }
    if (isEmpty(token) || isEmpty(contextID)) {
        // Only a digest of the token reaches the log. An absent token shows as "(null)", an empty
        // one as the digest of empty text.
        std::string digest = token ? WeChatApiUtil::sha256(token) : std::string("(null)");
        return fail(TokenRecordError::EmptyTokenOrCid,
                    "wx token[" + digest + "] or contextId[" + orNull(contextID) + "] is nil!");
    }
    if (*contextID_ != *contextID) {
        return fail(TokenRecordError::ContextMismatch, "context[" + *contextID_ + "-" + *contextID + "] not match");
    }
    std::vector<std::uint8_t> bytes(token->begin(), token->end());
    if (bytes.empty()) return fail(TokenRecordError::StoreFailed, "convert token to nsdata[{length = 0}] length is 0");

    auto query = keychainQuery();
    // An add is refused while an item with the same identity exists, so the old one goes first. A
    // status other than success is only logged, and the add decides the outcome. The query must
    // not yet hold the value data, which is no part of the item's identity.
    auto deleted = platform::SecItemDelete(query);
    if (deleted != platform::errSecSuccess) {
        wxLogError("fail to delete Keychain before add status:" + std::to_string(deleted));
    }
    auto archive = platform::KeyedArchiver::archivedData(nlohmann::json::binary(std::move(bytes)));
    // Starts as an error so that a failed archive, which skips the add, is reported as StoreFailed
    // too.
    platform::OSStatus added = platform::errSecParam;
    if (archive) {
        query[platform::kSecValueData] = nlohmann::json::binary(std::move(*archive));
        added = platform::SecItemAdd(query);
    }
    if (added != platform::errSecSuccess) {
        return fail(TokenRecordError::StoreFailed, "fail to add Keychain status:" + std::to_string(added));
    }
    wxLogInfo("token sha256:" + WeChatApiUtil::sha256(token));
    return true;
}

}  // namespace wechat
