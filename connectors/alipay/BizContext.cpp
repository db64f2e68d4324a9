/*
 * Builds the JSON context that describes the calling app and writes it into an order string as the
 * last parameter. An order without a context gets a fresh one. Otherwise the merchant's parameter
 * is cut out, its object is laid over the connector's members, and the merged text goes back in.
 * Both routes end in the digest step, which has to come last because it hashes the exact dumped
 * text. Nothing is cached here, so a later call can see changed defaults.
 */
#include "connectors/alipay/BizContext.hpp"

#include "connectors/alipay/OrderText.hpp"
#include "connectors/alipay/WXApiNSStringURLArgumentsAdditions.hpp"
#include "connectors/alipay/gateway/APConfig.hpp"
#include "connectors/alipay/tracking/MQPTrackManager.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "platform/Bundle.hpp"
#include "platform/Utf8.hpp"
#include "platform/UserDefaults.hpp"

namespace alipay {

namespace {

constexpr const char* kBizAppKey = "8634463962127510";
constexpr const char* kBizConnectorVersion = "3.8.17";
constexpr std::string_view kBizParameter = "bizcontext=";

// The search resumes where the last piece was cut, so adjacent copies all go. A match formed
// across the joint that starts earlier stays: "aabb" without "ab" becomes "ab".
void removeEveryBizPiece(std::string& text, const std::string& piece) {
    // An empty piece matches everywhere and erases nothing, so the loop below would never end.
    if (piece.empty()) return;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
}

}  // namespace

nlohmann::json BizContext::getBizContextDict() {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    nlohmann::json dict = nlohmann::json::object();
    dict["appkey"] = kBizAppKey;
    dict["ty"] = "ios_lite";
    dict["sv"] = std::string("h.a.") + kBizConnectorVersion;
    // A missing "ali_type" compares unequal as well, and then "sc" is left out altogether.
    if (defaults.stringForKey("ali_type") == std::optional<std::string>("urlpay")) dict["sc"] = "h5tonative";

    const auto& info = platform::Bundle::mainBundle().infoDictionary();
    // Without bundle information both members are present but empty; with it, a missing or
    // non-text entry leaves its member out.
    if (!info.is_object() || info.empty()) {
        dict["an"] = "";
        dict["av"] = "";
    } else {
        if (auto id = info.find("CFBundleIdentifier"); id != info.end() && id->is_string()) dict["an"] = *id;
        if (auto v = info.find("CFBundleVersion"); v != info.end() && v->is_string()) dict["av"] = *v;
    }
    dict["lc"] = APConfig::shared().isEnableForKey("disable_universal_link") ? "s" : "u";

    nlohmann::json ext = nlohmann::json::object();
    if (auto token = MQPTrackManager::shared().aplinktoken(); token && !token->empty()) ext["ap_link_token"] = *token;
    // Set even when there is no link token, as an empty object.
    dict["extInfo"] = ext;

    const auto appToken = defaults.objectForKey("ap_app_token_info");
    if (appToken.is_object() && !appToken.empty()) {
        if (auto t = appToken.find("mqp_app_token_key"); t != appToken.end()) dict["externAppToken"] = *t;
        if (auto t = appToken.find("mqp_app_token_type_key"); t != appToken.end()) dict["externAppTokenType"] = *t;
    }
    return dict;
}

std::string BizContext::bizContextAppendSHA256(const std::string& json) {
    if (json.empty()) return json;
    const std::string digest = MMPTools::sha256Value(json);
    // Swaps the closing brace for the digest member: {"a":1} becomes {"a":1,"digest":"..."}. The
    // hash covers the text with its original brace, and the leading comma needs an object with at
    // least one member.
    return json.substr(0, json.size() - 1) + ",\"digest\":\"" + digest + "\"}";
}

std::string BizContext::getBizContext() { return bizContextAppendSHA256(getBizContextDict().dump()); }

std::optional<std::string> BizContext::getBizContextWithExBizContext(const std::string& merchant) {
    if (merchant.empty()) return std::nullopt;
    // The merchant's whole value: nested objects are read with it.
    const auto open = merchant.find('{');
    // Cutting from the first to the last brace also strips the parameter name and the quotes, as
    // in bizcontext="{"a":{"b":1}}".
    const auto close = merchant.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    auto object = WXApiNSStringURLArgumentsAdditions::objectWithString(
        std::string_view(merchant).substr(open, close - open + 1));
    if (!object || !object->is_object()) return std::nullopt;
    auto dict = getBizContextDict();
    // Replacement is by whole top-level member: a merchant "extInfo" displaces the connector's
    // one, link token included.
    for (auto it = object->begin(); it != object->end(); ++it) dict[it.key()] = *it;
    return bizContextAppendSHA256(dict.dump());
}

std::string BizContext::appendBizContextIntoOrderStr(const std::string& order) {
    const bool quoted = order.find("\"&") != std::string::npos;
    std::string base = order;
    std::string fresh;
    if (order.find(kBizParameter) == std::string::npos) {
        fresh = getBizContext();
    } else {
        // Splitting at "& drops the closing quote of each piece but the last: a="1"&b="2" gives
        // a="1 and b="2".
        const auto parts = ordertext::splitAll(order, quoted ? "\"&" : "&");
        if (parts.size() < 2) return order;
        std::string part;
        for (const auto& p : parts) {
            if (p.find(kBizParameter) != std::string::npos) {
                part = p;
                break;
            }
        }
        if (part.empty()) return order;
        // Taking the leading "&" along means the cut leaves no doubled separator; a first
        // parameter has none to take.
        if (order.rfind(part, 0) != 0) part = "&" + part;
        // Puts back the quote lost in the split, so the piece matches the order's text again.
        if (quoted && part.back() != '"') part += '"';
        removeEveryBizPiece(base, part);
        if (!base.empty() && base.front() == '&') base.erase(0, 1);
        if (!base.empty() && base.back() == '&') base.pop_back();

        std::optional<std::string> merged;
        // Raw JSON after an "&" is merged as it stands; anything else unquoted is decoded first
        // and encoded again afterwards.
        if (!quoted && part.rfind("&bizcontext={", 0) != 0) {
            // A percent-encoded value (or the order's first parameter).
            if (auto decoded = platform::percentDecodeUTF8(part)) {
                merged = getBizContextWithExBizContext(*decoded);
                if (merged) merged = MMPTools::urlEncode(*merged);
            }
        } else {
            merged = getBizContextWithExBizContext(part);
        }
        // A merchant context that cannot be read leaves the order as it came.
        if (!merged || merged->empty()) return order;
        fresh = *merged;
    }
    if (quoted) return base + "&bizcontext=\"" + fresh + "\"";
    return base + "&bizcontext=" + fresh;
}

}  // namespace alipay
