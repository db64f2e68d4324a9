#pragma once
// The cookie parser of the RPC transport (untrusted text from a reply).
//
// A text holds cookies separated by ","; a cookie holds parts separated by
// ";". Every space character is removed from a part, then a part that
// splits at "=" into exactly two segments stores the value under the name
// (a later equal name overwrites); the first such pair is also the cookie's
// "Name" and "Value". Other parts are ignored. A cookie is made even when no
// pair was found. A comma inside an Expires date therefore splits the text,
// as the cookies' senders expect of this parser.
#include <string_view>
#include <vector>

#include "APSecSecuritySDK/Sources/rpc/APHTTPCookieMXXTIY.hpp"

namespace apsec {

class APHTTPCookieUtilsMXXTIY {
public:
    static std::vector<APHTTPCookieMXXTIY> cookiesFromString(std::string_view text);
    static APHTTPCookieMXXTIY cookieFromString(std::string_view text);
};

}  // namespace apsec
