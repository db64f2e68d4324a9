#pragma once
// Reading URL texts as the platform's URL type does: whether a text parses
// as a URL at all, its host (case kept) and its decoded query items.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/URLText.hpp"

namespace wechat {

struct WXParsedURL {
    std::string scheme;  // as written
    std::string host;    // as written, without user info and port; "" when none
    std::optional<std::string> query;  // the text after "?" up to "#", when there is a "?"
};

// nullopt when the text does not parse: no valid scheme, or a character
// that may not stand in a URL (white space, controls, non-ASCII, `"<>\^{|}`).
std::optional<WXParsedURL> wxParseURL(const std::string& text);

// The query's items in order, name and value percent-decoded (an item
// without "=" has an empty value; one whose escapes do not decode to UTF-8
// keeps its text as written).
std::vector<std::pair<std::string, std::string>> wxQueryItems(const std::string& query);

}  // namespace wechat
