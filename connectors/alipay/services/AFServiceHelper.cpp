/*
 * Hides token values in URL text before it is recorded, and encodes single query components.
 * `redactURL` either rewrites the Base64 JSON payload of a dispatch URL through `redactJSON`, or
 * splits the query and passes its items to `redactQueryItem`. Both helpers call `redactURL` again
 * for URLs nested inside, one level deeper, until the nesting limit. Where nothing is redacted the
 * original characters are kept, so a URL without tokens comes back unchanged.
 */
#include "connectors/alipay/services/AFServiceHelper.hpp"

#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/common/ASSJsonWrapper.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "platform/Applications.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Crypto.hpp"

namespace alipay {

using nlohmann::json;

namespace {

// Names under which a token travels, as query items or JSON keys.
bool isTokenName(const std::string& name) {
    static const std::array<const char*, 5> names{"appToken", "externAppToken", "token", "ap_link_token",
                                                  "mqp_app_token_key"};
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// Nested URLs are followed this deep; the wallet's formats nest three.
constexpr int kMaxNesting = 4;

std::string redactURL(const std::string& url, int depth);

// Redacts in place; true when anything changed.
bool redactJSON(json& value, int depth) {
    // Arrays and plain values are not entered, here or as members of an object.
    if (!value.is_object()) return false;
    bool changed = false;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (isTokenName(it.key()) && it->is_string()) {
            // A value that is already redacted does not count as a change, so redacting a text
            // twice gives the same text.
            if (it->get<std::string>() != AFServiceHelper::kRedacted) {
                *it = AFServiceHelper::kRedacted;
                changed = true;
            }
        } else if (it.key() == "mqpURL" && it->is_string()) {
            std::string inner = redactURL(it->get<std::string>(), depth + 1);
            if (inner != it->get<std::string>()) {
                *it = inner;
                changed = true;
            }
        } else if (it->is_object()) {
            // The recursive call stands left of `||`; the other way round, an earlier change would
            // short-circuit it and leave this object unvisited. The depth stays the same because
            // it counts nested URLs, not JSON levels.
            changed = redactJSON(*it, depth) || changed;
        }
    }
    return changed;
}

// `dump` throws on a string that is not UTF-8; that becomes none here, and the callers then keep
// their original text.
std::optional<std::string> compactText(const json& value) {
    try {
        return value.dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// One "name=value" item of a query, redacted when it carries a token.
std::string redactQueryItem(const std::string& item, int depth) {
    // Only the first "=" separates, so "token=ab=c" has the name "token" and becomes "token=***".
    const auto eq = item.find('=');
    if (eq == std::string::npos) return item;
    const auto name = platform::percentDecode(item.substr(0, eq));
    const auto value = platform::percentDecode(item.substr(eq + 1));
    if (!name) return item;
    const std::string head = item.substr(0, eq + 1);
    // Tested before the value is looked at, so a token whose value cannot be percent-decoded is
    // redacted too.
    if (isTokenName(*name)) return head + AFServiceHelper::kRedacted;
    if (!value) return item;
    if (*name == "mqpLoc") {
        auto loc = apsec::ASSJsonWrapper::parseCapped(*value);
        if (loc && redactJSON(*loc, depth)) {
            if (auto text = compactText(*loc)) return head + AFServiceHelper::queryComponentEncode(*text);
        }
        return item;
    }
    if (*name == "scheme" || *name == "mqpURL") {
        std::string inner = redactURL(*value, depth + 1);
        // The decoded URL is escaped again as a whole, so that its own "&" and "=" do not split
        // the outer query.
        if (inner != *value) return head + MMPTools::urlEncode(inner);
    }
    return item;
}

std::string redactURL(const std::string& url, int depth) {
    // The outermost URL has depth 0, so depths 0 to 4 are processed and a URL at depth 5 is
    // returned as it stands.
    if (depth > kMaxNesting) return url;
    const auto question = url.find('?');
    if (question == std::string::npos) return url;
    const auto hash = url.find('#', question);
    const std::string base = url.substr(0, question + 1);
    const std::string query =
        url.substr(question + 1, hash == std::string::npos ? std::string::npos : hash - question - 1);
    const std::string fragment = hash == std::string::npos ? "" : url.substr(hash);

    auto parts = platform::parseURLParts(url);
    // Dispatch URLs ("apmqpdispatch://dispatch/payload?…") and the wallet's
    // replies ("<scheme>://apmqpdispatch?…") both carry a Base64 payload.
    if (parts && (parts->scheme == "apmqpdispatch" || parts->host == "apmqpdispatch")) {
        // A query that is not Base64 of a JSON object falls through to the item-by-item handling
        // below.
        if (auto bytes = platform::crypto::base64Decode(query)) {
            auto payload = apsec::ASSJsonWrapper::parseCapped(std::string(bytes->begin(), bytes->end()));
            if (payload && payload->is_object()) {
                // Returning the input avoids a new serialisation, which could change key order and
                // spacing although no token was found.
                if (!redactJSON(*payload, depth)) return url;
                if (auto text = compactText(*payload))
                    return base + platform::crypto::base64Encode(text->data(), text->size()) + fragment;
                return url;
            }
        }
    }
    std::string out = base;
    std::size_t start = 0;
    // Empty items survive: "a=1&&b=2" passes "a=1", "" and "b=2" and is joined with both "&"
    // again.
    while (true) {
        const auto amp = query.find('&', start);
        out += redactQueryItem(query.substr(start, amp == std::string::npos ? std::string::npos : amp - start), depth);
        if (amp == std::string::npos) break;
        out += '&';
        start = amp + 1;
    }
    return out + fragment;
}

}  // namespace

std::string AFServiceHelper::queryComponentEncode(const std::string& text) {
    return platform::percentEscape(text, "-._~!$'()*,;:@/?");
}

std::string AFServiceHelper::redactedURLText(const std::string& url) { return redactURL(url, 0); }

}  // namespace alipay
