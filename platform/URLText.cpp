/*
 * Splits URLs and query strings by position only, without percent-decoding anything.
 * parseURLPartsAsWritten cuts from the outside in: scheme, then query and fragment, then authority
 * and path. parseURLParts runs it and lower-cases the parts where case does not matter, while the
 * query helpers work on plain text by themselves.
 */
#include "platform/URLText.hpp"

#include "platform/AsciiText.hpp"

namespace platform {

std::optional<URLParts> parseURLPartsAsWritten(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || !isURLScheme(std::string_view(url).substr(0, colon))) return std::nullopt;
    URLParts parts;
    parts.scheme = url.substr(0, colon);
    std::string rest = url.substr(colon + 1);
    // Whichever of the two comes first decides: in "a?b#c" the query is "b", but in "a#b?c" the
    // question mark belongs to the fragment and there is no query.
    auto end = rest.find_first_of("?#");
    if (end != std::string::npos && rest[end] == '?') {
        auto hash = rest.find('#', end);
        parts.query = rest.substr(end + 1, hash == std::string::npos ? std::string::npos : hash - end - 1);
        parts.hasQuery = true;
    }
    if (end != std::string::npos) rest.resize(end);
    if (rest.rfind("//", 0) == 0) {
        rest.erase(0, 2);
        auto slash = rest.find('/');
        std::string authority = rest.substr(0, slash);
        parts.path = slash == std::string::npos ? "" : rest.substr(slash);
        // User information ends at the last "@" and is dropped; this comes before the port search
        // because it may contain a colon itself.
        auto at = authority.rfind('@');
        if (at != std::string::npos) authority.erase(0, at + 1);
        // A bracketed host contains colons, so the port is looked for only after the bracket:
        // "[a:b]:80" gives host "[a:b]" and port "80".
        if (!authority.empty() && authority[0] == '[') {
            auto close = authority.find(']');
            if (close != std::string::npos) {
                if (authority.compare(close + 1, 1, ":") == 0) parts.port = authority.substr(close + 2);
                authority.resize(close + 1);
            }
        } else {
            auto port = authority.find(':');
            if (port != std::string::npos) {
                parts.port = authority.substr(port + 1);
                authority.resize(port);
            }
        }
        parts.host = std::move(authority);
    } else {
        parts.path = rest;
    }
    return parts;
}

std::optional<URLParts> parseURLParts(const std::string& url) {
    auto parts = parseURLPartsAsWritten(url);
    if (parts) {
        // Path and query keep their case, which can be significant.
        parts->scheme = asciiLower(parts->scheme);
        parts->host = asciiLower(parts->host);
    }
    return parts;
}

std::string rawQueryOf(std::string_view url) {
    const auto question = url.find('?');
    if (question == std::string_view::npos) return "";
    const auto hash = url.find('#', question);
    return std::string(url.substr(question + 1, hash == std::string_view::npos ? std::string_view::npos : hash - question - 1));
}

std::vector<QueryField> queryFields(std::string_view query) {
    std::vector<QueryField> fields;
    if (query.empty()) return fields;
    std::size_t start = 0;
    while (true) {
        const auto amp = query.find('&', start);
        const auto field = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        const auto eq = field.find('=');
        // "a=1&b&c=" gives a with "1", b with no value and c with an empty one. Only the first "="
        // splits, so "a=b=c" has the value "b=c".
        if (eq == std::string_view::npos) fields.push_back({std::string(field), std::nullopt});
        else fields.push_back({std::string(field.substr(0, eq)), std::string(field.substr(eq + 1))});
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return fields;
}

}  // namespace platform
