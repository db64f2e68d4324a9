// Cookie texts reach the risk component's RPC cookie store from callers that
// copy them out of replies. Parsing any text and building the Cookie header
// from what it gave must hold up, and the header is always a run of
// "name=value;" pairs, at most one per stored cookie.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "APSecSecuritySDK/Sources/rpc/APHTTPCookieMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/APHTTPCookieStorageMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/APHTTPCookieUtilsMXXTIY.hpp"

namespace fuzz_rpc_cookies {

using namespace apsec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto& store = APHTTPCookieStorageMXXTIY::sharedHTTPCookieStorage();
    store.deleteAllCookies();
    auto cookies = APHTTPCookieMXXTIY::cookiesWithResponseHeaderFields({{"Set-Cookie", text}}, "");
    if (!cookies) {
        if (!text.empty()) __builtin_trap();
        return 0;
    }
    for (const auto& cookie : *cookies) {
        (void)cookie.description();
        if (auto name = cookie.name(); name && name->find_first_of(" ;,=") != std::string::npos) __builtin_trap();
    }
    store.setCookies(*cookies, "", "");
    const std::size_t stored = store.cookies().size();
    if (stored > cookies->size()) __builtin_trap();
    for (const char* url : {"https://a.b.example.com/x", "http://example.com", "https://[::1]:8443/", "no url"}) {
        auto header = store.httpCookieHeaderStrForUrl(std::string(url));
        if (!header) __builtin_trap();
        std::size_t pairs = 0;
        for (char c : *header) pairs += c == ';';
        if (pairs > stored || (!header->empty() && header->back() != ';')) __builtin_trap();
    }
    store.deleteAllCookies();
    return 0;
}

}  // namespace fuzz_rpc_cookies
