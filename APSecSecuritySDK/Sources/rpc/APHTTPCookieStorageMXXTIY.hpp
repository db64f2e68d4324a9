#pragma once
// The RPC transport's cookie store: an ordered list of cookies, one equal
// cookie (same name and domain) each, and the "Cookie" header text built
// from it. Nothing in the component fills it from replies; callers may.
// Thread-safe: one recursive lock guards every read and change.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "APSecSecuritySDK/Sources/rpc/APHTTPCookieMXXTIY.hpp"

namespace apsec {

class APHTTPCookieStorageMXXTIY {
public:
    static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

    static APHTTPCookieStorageMXXTIY& sharedHTTPCookieStorage();

    // Replaces an equal cookie in place, else appends.
    void setCookie(const APHTTPCookieMXXTIY& cookie);
    // Each through setCookie; the URLs are not used.
    void setCookies(const std::vector<APHTTPCookieMXXTIY>& cookies, const std::string& url,
                    const std::string& mainDocumentURL);
    // Removes every stored cookie equal to it.
    void deleteCookie(const APHTTPCookieMXXTIY& cookie);
    void deleteAllCookies();
    // Position of the first equal cookie, or kNotFound.
    std::size_t indexOfCookie(const APHTTPCookieMXXTIY& cookie) const;
    // Always nothing: the store answers header text, not cookie lists.
    std::optional<std::vector<APHTTPCookieMXXTIY>> cookiesForURL(const std::string& url) const;
    std::vector<APHTTPCookieMXXTIY> cookies() const;

    // "a=1;b=2;" for the cookies the URL's host may receive; "" when none;
    // nothing for no URL. Eligible: no domain, a domain with a leading "."
    // that ends the host, or a domain equal to the host. Of cookies with the
    // same name and dotted domains the one with the longer domain is sent.
    std::optional<std::string> httpCookieHeaderStrForUrl(const std::optional<std::string>& url) const;

    void lock() const { locker_.lock(); }
    void unlock() const { locker_.unlock(); }

private:
    APHTTPCookieStorageMXXTIY() { cookies_.reserve(10); }
    mutable std::recursive_mutex locker_;
    std::vector<APHTTPCookieMXXTIY> cookies_;
};

}  // namespace apsec
