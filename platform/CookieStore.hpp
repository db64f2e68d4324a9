#pragma once
// The shared HTTP cookie store. Cookies come in as Set-Cookie header text for
// a URL and go out as the cookies that apply to a URL (domain, path, secure
// and expiry rules). Thread-safe: the network layer reads it off the main
// thread.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct HTTPCookie {
    std::string name;
    std::string value;
    std::string domain;       // lower case, without a leading dot
    std::string path = "/";
    bool hostOnly = true;     // no Domain attribute: only the exact host
    bool secure = false;
    bool httpOnly = false;
    bool sessionOnly = true;  // no Expires / Max-Age
    double expiresDate = 0;   // seconds since 1970, when not session-only

    bool operator==(const HTTPCookie& o) const {
        return name == o.name && domain == o.domain && path == o.path;
    }
};

// The parts of a URL the cookie rules look at.
struct CookieURL {
    std::string scheme;  // lower case
    std::string host;    // lower case
    std::string path;    // "/" when empty
    static std::optional<CookieURL> parse(const std::string& url);
};

// The parsers under the store, for any text a server sends. Cookies of one
// or more Set-Cookie texts received from `url` at time `now` (seconds since
// 1970), as CookieStore::cookiesWithSetCookieText builds them.
std::vector<HTTPCookie> parseSetCookie(const std::string& setCookie, const std::string& url, double now);
// An Expires date ("Wed, 21 Oct 2015 07:28:00 GMT" and the older forms) in
// seconds since 1970; nothing when the text is not such a date.
std::optional<double> parseCookieDate(const std::string& text);

class CookieStore {
public:
    static CookieStore& shared();
    CookieStore();

    // Cookies built from the text of one or more Set-Cookie headers (several
    // cookies in one text are separated by commas) as received from `url`.
    // Cookies whose Domain does not match the URL's host, or names a public
    // suffix ("com", "co.uk", "github.io") other than the host itself, are
    // left out; a Domain equal to such a host gives a host-only cookie. An
    // empty vector when the URL does not parse.
    std::vector<HTTPCookie> cookiesWithSetCookieText(const std::string& setCookie, const std::string& url) const;

    // Stores cookies (replacing those of the same name, domain and path); an
    // already expired cookie removes its namesake instead.
    void setCookies(const std::vector<HTTPCookie>& cookies, const std::string& url,
                    const std::string& mainDocumentURL = "");
    // Convenience: parse and store.
    void setCookieText(const std::string& setCookie, const std::string& url);

    // The unexpired cookies that a request to `url` carries, longest path first.
    std::vector<HTTPCookie> cookiesForURL(const std::string& url) const;
    // "name=value; name2=value2" for a Cookie request header ("" when none).
    std::string cookieHeaderForURL(const std::string& url) const;

    std::vector<HTTPCookie> cookies() const;  // every unexpired cookie
    void deleteCookie(const HTTPCookie& cookie);
    void removeCookiesForURL(const std::string& url);
    void removeSessionCookies();
    void removeAll();

    // Test handle: the clock (seconds since 1970) used for expiry.
    void setClock(std::function<double()> now);
    void reset();

private:
    double now() const;
    mutable std::mutex mutex_;
    std::vector<HTTPCookie> cookies_;
    std::function<double()> clock_;
};

}  // namespace platform
