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
    auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    // A second "#" cannot stand in a URL.
    auto hash = text.find('#');
    if (hash != std::string::npos && text.find('#', hash + 1) != std::string::npos) return std::nullopt;
    WXParsedURL url;
    url.scheme = text.substr(0, colon);
    std::string rest = text.substr(colon + 1, hash == std::string::npos ? std::string::npos : hash - colon - 1);
    auto question = rest.find('?');
    if (question != std::string::npos) {
        url.query = rest.substr(question + 1);
        rest.resize(question);
    }
    if (rest.starts_with("//")) {
        std::string authority = rest.substr(2, rest.find('/', 2) == std::string::npos ? std::string::npos
                                                                                      : rest.find('/', 2) - 2);
        auto at = authority.rfind('@');
        if (at != std::string::npos) authority.erase(0, at + 1);
        if (!authority.empty() && authority[0] == '[') {
            auto close = authority.find(']');
            if (close == std::string::npos) return std::nullopt;
            authority = authority.substr(1, close - 1);
        } else {
            auto port = authority.find(':');
            if (port != std::string::npos) {
                for (std::size_t i = port + 1; i < authority.size(); ++i)
                    if (!std::isdigit(static_cast<unsigned char>(authority[i]))) return std::nullopt;
                authority.resize(port);
            }
        }
        url.host = decoded(authority);
    }
    return url;
}

std::string wxRawQuery(const std::string& url) {
    auto q = url.find('?');
    if (q == std::string::npos) return "";
    auto hash = url.find('#', q);
    return url.substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1);
}

std::vector<std::pair<std::string, std::string>> wxQueryItems(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> items;
    if (query.empty()) return items;
    std::size_t start = 0;
    while (true) {
        auto amp = query.find('&', start);
        std::string field = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        auto eq = field.find('=');
        if (eq == std::string::npos) items.emplace_back(decoded(field), "");
        else items.emplace_back(decoded(field.substr(0, eq)), decoded(field.substr(eq + 1)));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return items;
}

}  // namespace wechat
