/*
 * Treats a cookie as a plain attribute map that the accessors, the comparison and the text forms
 * all read, and leaves the parsing of header text to APHTTPCookieUtilsMXXTIY.
 */
#include "APSecSecuritySDK/Sources/rpc/APHTTPCookieMXXTIY.hpp"

#include <strings.h>

#include "APSecSecuritySDK/Sources/rpc/APHTTPCookieUtilsMXXTIY.hpp"

namespace apsec {

std::optional<std::vector<APHTTPCookieMXXTIY>> APHTTPCookieMXXTIY::cookiesWithResponseHeaderFields(
    const std::map<std::string, std::string>& headers, const std::string& /*url*/) {
    for (const auto& [name, value] : headers) {
        // The first match in key order decides: "Set-Cookie" is met before "set-cookie", and the
        // second is then not looked at.
        if (strcasecmp(name.c_str(), "Set-Cookie") != 0) continue;
        if (value.empty()) return std::nullopt;
        return APHTTPCookieUtilsMXXTIY::cookiesFromString(value);
    }
    return std::nullopt;
}

std::optional<std::string> APHTTPCookieMXXTIY::read(const char* key) const {
    auto it = properties_.find(key);
    if (it == properties_.end()) return std::nullopt;
    return it->second;
}

bool APHTTPCookieMXXTIY::isEqual(const APHTTPCookieMXXTIY& other) const {
    // Value and path play no part, so a cookie with a changed value still equals the earlier one.
    return name() == other.name() && domain() == other.domain();
}

std::string APHTTPCookieMXXTIY::requestHeaderField() const {
    // A missing part is written as the text "(null)", so a cookie named a without a value gives
    // "a=(null)".
    return name().value_or("(null)") + "=" + value().value_or("(null)");
}

std::string APHTTPCookieMXXTIY::description() const {
    std::string out;
    for (const auto& [key, value] : properties_) out += key + "=" + value + ";";
    return out;
}

}  // namespace apsec
