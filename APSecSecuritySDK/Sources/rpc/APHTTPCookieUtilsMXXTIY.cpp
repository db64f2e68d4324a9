/*
 * Parses cookie text in three levels with one split helper: cookies at ",", parts at ";", then
 * name and value at "=". The pairs gathered from one segment become the property map of one
 * cookie.
 */
#include "APSecSecuritySDK/Sources/rpc/APHTTPCookieUtilsMXXTIY.hpp"

#include <string>

namespace apsec {

namespace {

// Returns one segment more than there are separators, so empty text gives a single empty segment
// and cookiesFromString("") still makes one cookie. The views point into `text`, which must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            segments.push_back(text.substr(start));
            return segments;
        }
        segments.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

std::vector<APHTTPCookieMXXTIY> APHTTPCookieUtilsMXXTIY::cookiesFromString(std::string_view text) {
    std::vector<APHTTPCookieMXXTIY> cookies;
    for (std::string_view segment : split(text, ',')) cookies.push_back(cookieFromString(segment));
    return cookies;
}

APHTTPCookieMXXTIY APHTTPCookieUtilsMXXTIY::cookieFromString(std::string_view text) {
    APHTTPCookieMXXTIY::Properties properties;
    bool named = false;
    for (std::string_view rawPart : split(text, ';')) {
        std::string part;
        part.reserve(rawPart.size());
        for (char c : rawPart)
            if (c != ' ') part += c;
        const auto pair = split(part, '=');
        // "Secure" gives one segment and "a=b=c" three, so both are ignored.
        if (pair.size() != 2) continue;
        const std::string name(pair[0]), value(pair[1]);
        properties[name] = value;
        if (!named) {
            properties["Name"] = name;
            properties["Value"] = value;
            named = true;
        }
    }
    return APHTTPCookieMXXTIY(std::move(properties));
}

}  // namespace apsec
