// Set-Cookie lines and their dates come from any server a page talks to:
// parsing, storing and the Cookie header built from the store must hold up.
// Input: the first line is the request URL, every further line one
// Set-Cookie value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/CookieStore.hpp"
#include "platform/HttpClient.hpp"

namespace fuzz_cookies {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto eol = text.find('\n');
    std::string url = text.substr(0, eol);
    if (!platform::CookieURL::parse(url)) url = "https://www.example.com/a/b";
    platform::CookieStore store;
    store.setClock([] { return 1.7e9; });
    platform::HttpResponse response;
    for (std::size_t at = eol == std::string::npos ? text.size() : eol + 1; at < text.size();) {
        const auto end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        for (const auto& cookie : store.cookiesWithSetCookieText(line, url)) {
            if (cookie.name.find_first_of(";\r\n") != std::string::npos) __builtin_trap();
        }
        (void)platform::parseSetCookie(line, url, 0);
        (void)platform::parseCookieDate(line);
        store.setCookieText(line, url);
        response.headers.emplace_back("Set-Cookie", line);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    const std::string header = store.cookieHeaderForURL(url);
    // A Cookie header never carries a line break a server would split on.
    if (header.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    (void)store.cookiesForURL(url);
    (void)response.header("set-cookie");
    store.removeSessionCookies();
    return 0;
}

}  // namespace fuzz_cookies
