/*
 * Keeps cookies in a shared list and joins the ones a URL's host may receive into one header
 * string. Changes go through setCookie and the delete methods, with indexOfCookie deciding between
 * replacing and appending. setCookie calls indexOfCookie while it already holds the lock, so the
 * mutex has to be recursive.
 */
#include "APSecSecuritySDK/Sources/rpc/APHTTPCookieStorageMXXTIY.hpp"

#include "platform/Applications.hpp"

namespace apsec {

namespace {

bool startsWithDot(const std::optional<std::string>& domain) { return domain && !domain->empty() && (*domain)[0] == '.'; }

}  // namespace

APHTTPCookieStorageMXXTIY& APHTTPCookieStorageMXXTIY::sharedHTTPCookieStorage() {
    // Created on the first call and never deleted, so the reference stays valid during process
    // exit.
    static APHTTPCookieStorageMXXTIY* storage = new APHTTPCookieStorageMXXTIY();
    return *storage;
}

void APHTTPCookieStorageMXXTIY::setCookie(const APHTTPCookieMXXTIY& cookie) {
    // The lock spans search and write; otherwise another thread could shift the index or add an
    // equal cookie in between.
    std::lock_guard lock(locker_);
    const std::size_t at = indexOfCookie(cookie);
    if (at != kNotFound) cookies_[at] = cookie;
    else cookies_.push_back(cookie);
}

void APHTTPCookieStorageMXXTIY::setCookies(const std::vector<APHTTPCookieMXXTIY>& cookies, const std::string&,
                                           const std::string&) {
    // The lock is taken per cookie, so another thread can see a partly stored list unless the
    // caller holds lock().
    for (const auto& cookie : cookies) setCookie(cookie);
}

void APHTTPCookieStorageMXXTIY::deleteCookie(const APHTTPCookieMXXTIY& cookie) {
    std::lock_guard lock(locker_);
    std::erase_if(cookies_, [&](const APHTTPCookieMXXTIY& c) { return c.isEqual(cookie); });
}

void APHTTPCookieStorageMXXTIY::deleteAllCookies() {
    std::lock_guard lock(locker_);
    cookies_.clear();
}

std::size_t APHTTPCookieStorageMXXTIY::indexOfCookie(const APHTTPCookieMXXTIY& cookie) const {
    std::lock_guard lock(locker_);
    for (std::size_t i = 0; i < cookies_.size(); ++i)
        if (cookies_[i].isEqual(cookie)) return i;
    return kNotFound;
}

std::optional<std::vector<APHTTPCookieMXXTIY>> APHTTPCookieStorageMXXTIY::cookiesForURL(const std::string&) const {
    return std::nullopt;
}

std::vector<APHTTPCookieMXXTIY> APHTTPCookieStorageMXXTIY::cookies() const {
    std::lock_guard lock(locker_);
    return cookies_;
}

std::optional<std::string> APHTTPCookieStorageMXXTIY::httpCookieHeaderStrForUrl(
    const std::optional<std::string>& url) const {
    if (!url) return std::nullopt;
    std::lock_guard lock(locker_);
    const auto parts = platform::parseURLParts(*url);
    // With a URL that does not parse the host is empty, and cookies without a domain are still
    // selected.
    const std::string host = parts ? parts->host : std::string();

    // These pointers lead into cookies_, so the lock must be held until the header is built.
    std::vector<const APHTTPCookieMXXTIY*> selected;
    for (const APHTTPCookieMXXTIY& cookie : cookies_) {
        const auto domain = cookie.domain();
        const bool eligible =
            !domain || (startsWithDot(domain) && host.ends_with(*domain)) || (*domain == host);
        if (!eligible) continue;
        if (!startsWithDot(domain)) {
            selected.push_back(&cookie);
            continue;
        }
        bool refused = false;
        std::vector<const APHTTPCookieMXXTIY*> kept;
        // For the host "a.b.example.com", a selected ".example.com" is dropped when
        // ".b.example.com" follows; in the opposite order ".example.com" is refused. The longer
        // domain wins whatever the storing order.
        for (const APHTTPCookieMXXTIY* other : selected) {
            const auto otherDomain = other->domain();
            if (other->name() == cookie.name() && startsWithDot(otherDomain)) {
                if (*domain == *otherDomain || domain->ends_with(*otherDomain)) continue;  // drop the shorter one
                if (otherDomain->ends_with(*domain)) refused = true;
            }
            kept.push_back(other);
        }
        selected = std::move(kept);
        if (!refused) selected.push_back(&cookie);
    }
    std::string header;
    for (const APHTTPCookieMXXTIY* cookie : selected) header += cookie->requestHeaderField() + ";";
    return header;
}

}  // namespace apsec
