/*
 * Checks and splits a URL text, and turns a query into decoded name and value pairs. wxParseURL
 * refuses bad characters first, then lets the platform split the text, and checks the bracketed
 * host or the port last. The query comes back undecoded, so that wxQueryItems can split it before
 * an escaped "&" or "=" turns into a real one.
 */
#include "connectors/wechat/WXURLText.hpp"

#include <cctype>

#include "platform/Utf8.hpp"

namespace wechat {

namespace {

bool mayStandInURL(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}': return false;
    default: return true;
    }
}

std::string decoded(const std::string& text) {
    auto d = platform::percentDecodeUTF8(text);
    return d ? *d : text;
}

}  // namespace

std::optional<WXParsedURL> wxParseURL(const std::string& text) {
    for (unsigned char c : text)
        if (!mayStandInURL(c)) return std::nullopt;
    // A second "#" cannot stand in a URL.
    auto hash = text.find('#');
    if (hash != std::string::npos && text.find('#', hash + 1) != std::string::npos) return std::nullopt;
    auto parts = platform::parseURLPartsAsWritten(text);
    if (!parts) return std::nullopt;
    WXParsedURL url;
    url.scheme = std::move(parts->scheme);
    // An empty query after a bare "?" stays distinct from no query at all.
    if (parts->hasQuery) url.query = std::move(parts->query);
    std::string host = std::move(parts->host);
    if (!host.empty() && host[0] == '[') {
        // An IPv6 host must close its brackets; they do not belong to it.
        if (host.back() != ']') return std::nullopt;
        // "[::1]" has five characters, so the three from index 1 remain: "::1". A lone "[" was
        // refused by the check above.
        host = host.substr(1, host.size() - 2);
    } else {
        for (unsigned char c : parts->port)
            if (!std::isdigit(c)) return std::nullopt;
    }
    url.host = decoded(host);
    return url;
}

std::vector<std::pair<std::string, std::string>> wxQueryItems(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& field : platform::queryFields(query))
        items.emplace_back(decoded(field.name), field.value ? decoded(*field.value) : "");
    return items;
}

}  // namespace wechat
