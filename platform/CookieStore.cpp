/*
 * Turns Set-Cookie text into cookie records, keeps them in one mutex-guarded vector and picks
 * those that apply to a request URL. Text is split into single cookies, each is checked against
 * the parsed URL, and the survivors are stored over any namesake. Lookups parse the request URL
 * again and filter the vector by expiry, host, path and scheme. Expiry is judged on the store's
 * clock, which methods read before they lock, because reading it takes the same non-recursive
 * mutex.
 */
#include "platform/CookieStore.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>

#include <libpsl.h>

#include "platform/AsciiText.hpp"

namespace platform {

namespace {

// An address literal ("10.0.0.1", "[::1]") matches itself only.
bool isAddressLiteral(const std::string& host) {
    if (!host.empty() && host[0] == '[') return true;
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

bool domainMatches(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    if (isAddressLiteral(host)) return false;
    return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

// A domain under which anyone may register names ("com", "co.uk", "github.io"),
// by the public suffix list built into libpsl, its private section and its
// rule that an unlisted top-level name is one too. A cookie for such a domain
// would reach every site under it.
bool isPublicSuffix(const std::string& domain) {
    // The list is looked up once and kept. If libpsl was built without one the pointer is null,
    // and then no domain counts as a suffix.
    static const psl_ctx_t* const list = psl_builtin();
    return list && psl_is_public_suffix2(list, domain.c_str(), PSL_TYPE_ANY) != 0;
}

// A prefix counts only at a segment border: cookie path "/docs" covers "/docs" and "/docs/a" but
// not "/docsets". The cookie path must not be empty, because its last character is read. Past the
// first two tests the request path is strictly longer, so the index is in range.
bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
    if (requestPath == cookiePath) return true;
    if (requestPath.rfind(cookiePath, 0) != 0) return false;
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// Drops the last segment: "/a/b" gives "/a", "/a/" gives "/a", and "/a" gives "/" because its only
// slash is the first character.
std::string defaultPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return "/";
    auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Dates as cookies carry them: "Wed, 21 Oct 2015 07:28:00 GMT", with '-'
// between the date parts in the older form.
std::optional<double> cookieDate(std::string text) {
    // With dashes turned into spaces, one set of patterns serves both the dashed and the spaced
    // form.
    std::replace(text.begin(), text.end(), '-', ' ');
    struct Format {
        const char* pattern;
        bool twoDigitYear;
    };
    // Tried in order, and the first match wins. Only a null result counts as failure, so text left
    // after the time, such as "GMT", is ignored.
    static const Format formats[] = {{"%a, %d %b %Y %H:%M:%S", false},
                                     {"%A, %d %b %y %H:%M:%S", true},
                                     {"%a %b %d %H:%M:%S %Y", false},
                                     {"%a, %d %b %y %H:%M:%S", true}};
    for (const auto& f : formats) {
        std::tm tm{};
        const char* end = strptime(text.c_str(), f.pattern, &tm);
        if (!end) continue;
        // Years written with two digits: 70-99 are 19xx, 00-69 are 20xx. A four-digit
        // year stands as written (a date in 1969 is in the past, not in 2069).
        int year = tm.tm_year + 1900;
        // strptime has already chosen a century for a two-digit year, and for 69 it picks 1969.
        // Cutting back to two digits lets the ranges below decide instead, which makes it 2069.
        if (f.twoDigitYear) year %= 100;
        // This also catches a two-digit year that the "%Y" pattern accepted literally: "94"
        // arrives here as year 94 and becomes 1994.
        if (year >= 0 && year <= 69) year += 2000;
        else if (year >= 70 && year <= 99) year += 1900;
        tm.tm_year = year - 1900;
        // The fields are read as UTC, whatever the machine's own time zone.
        return static_cast<double>(timegm(&tm));
    }
    return std::nullopt;
}

// Splits a header text holding several cookies at the commas that start a
// new "name=" pair (commas inside an Expires date are left alone).
std::vector<std::string> splitCookies(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ',') continue;
        // Looks ahead from the comma to the next semicolon. In "a=1; Expires=Wed, 21 Oct 2015
        // 07:28:00 GMT, b=2" the first comma is followed by a digit and is kept, while the second
        // is followed by "b=2" and splits.
        std::string rest = text.substr(i + 1);
        auto semi = rest.find(';');
        std::string head = trimSpace(rest.substr(0, semi));
        auto eq = head.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        if (std::isdigit(static_cast<unsigned char>(head[0]))) continue;
        // A space before the '=' means the text is not a plain name, so the comma belongs to the
        // current cookie.
        if (head.find(' ') != std::string::npos && head.find(' ') < eq) continue;
        out.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

}  // namespace

std::optional<CookieURL> CookieURL::parse(const std::string& url) {
    auto colon = url.find("://");
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    CookieURL u;
    u.scheme = asciiLower(url.substr(0, colon));
    for (char c : u.scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    std::size_t hostStart = colon + 3;
    std::size_t hostEnd = url.find_first_of("/?#", hostStart);
    std::string authority = url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    // Searching from the right keeps an '@' inside the user part from being taken for the start of
    // the host.
    if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    // A bracketed IPv6 host contains colons itself, so it is cut at the bracket rather than at the
    // first colon. The brackets stay in the host, where the address test looks for them.
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        u.host = asciiLower(authority.substr(0, close + 1));
    } else {
        u.host = asciiLower(authority.substr(0, authority.find(':')));
    }
    if (u.host.empty()) return std::nullopt;
    for (char c : u.host)
        if (std::isspace(static_cast<unsigned char>(c)) || c == '\0') return std::nullopt;
    if (hostEnd != std::string::npos && url[hostEnd] == '/') {
        auto pathEnd = url.find_first_of("?#", hostEnd);
        u.path = url.substr(hostEnd, pathEnd == std::string::npos ? std::string::npos : pathEnd - hostEnd);
    }
    if (u.path.empty()) u.path = "/";
    return u;
}

CookieStore& CookieStore::shared() {
    // Allocated once and never deleted, so the store stays usable while other static objects are
    // being destroyed.
    static CookieStore* store = new CookieStore();
    return *store;
}

CookieStore::CookieStore() = default;

// Copies the clock under the lock but calls it outside, so a test clock may itself use the store.
// Callers must not hold the mutex here, or they would deadlock.
double CookieStore::now() const {
    std::function<double()> clock;
    {
        std::lock_guard lock(mutex_);
        clock = clock_;
    }
    if (clock) return clock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<double> parseCookieDate(const std::string& text) { return cookieDate(text); }

std::vector<HTTPCookie> CookieStore::cookiesWithSetCookieText(const std::string& setCookie,
                                                             const std::string& url) const {
    return parseSetCookie(setCookie, url, now());
}

// Works on each cookie independently: a bad one is skipped and the others are still returned. The
// time is passed in, so no store or lock is involved.
std::vector<HTTPCookie> parseSetCookie(const std::string& setCookie, const std::string& url, double current) {
    std::vector<HTTPCookie> out;
    auto u = CookieURL::parse(url);
    if (!u) return out;
    for (const auto& one : splitCookies(setCookie)) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        // Runs one step past the end so that the last piece is also added. Even an empty text
        // yields one part, which makes parts[0] valid.
        for (std::size_t i = 0; i <= one.size(); ++i) {
            if (i == one.size() || one[i] == ';') {
                parts.push_back(one.substr(start, i - start));
                start = i + 1;
            }
        }
        std::string pair = trimSpace(parts[0]);
        auto eq = pair.find('=');
        if (eq == std::string::npos) continue;
        HTTPCookie c;
        c.name = trimSpace(pair.substr(0, eq));
        c.value = trimSpace(pair.substr(eq + 1));
        if (c.name.empty()) continue;
        // Names and values are later joined into a request header unescaped, where a line break
        // would end the header early.
        if (c.name.find_first_of("\r\n", 0) != std::string::npos || c.value.find_first_of("\r\n") != std::string::npos)
            continue;
        // Defaults for a cookie without Domain or Path attributes; the loop below overrides them,
        // and the last valid attribute wins.
        c.domain = u->host;
        c.path = defaultPath(u->path);
        std::optional<double> maxAge, expires;
        bool bad = false;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            std::string attr = trimSpace(parts[i]);
            auto aeq = attr.find('=');
            std::string key = asciiLower(trimSpace(attr.substr(0, aeq)));
            std::string val = aeq == std::string::npos ? "" : trimSpace(attr.substr(aeq + 1));
            if (key == "domain" && !val.empty()) {
                std::string d = asciiLower(val);
                if (d[0] == '.') d.erase(0, 1);
                if (d.empty() || !domainMatches(u->host, d)) {
                    bad = true;
                    break;
                }
                if (isPublicSuffix(d)) {
                    // Only the suffix's own host may set a cookie naming it, and
                    // then the cookie stays with that host.
                    if (d != u->host) {
                        bad = true;
                        break;
                    }
                    c.domain = u->host;
                    c.hostOnly = true;
                    continue;
                }
                c.domain = d;
                c.hostOnly = false;
            } else if (key == "path" && !val.empty() && val[0] == '/') {
                c.path = val;
            } else if (key == "secure") {
                c.secure = true;
            } else if (key == "httponly") {
                c.httpOnly = true;
            } else if (key == "max-age") {
                char* end = nullptr;
                long long secs = std::strtoll(val.c_str(), &end, 10);
                // The whole value must be a number; "10x" is ignored. Zero or a negative count
                // gives a time that is not in the future, which makes setCookies delete the
                // namesake.
                if (!val.empty() && end && *end == '\0') maxAge = current + static_cast<double>(secs);
            } else if (key == "expires") {
                expires = cookieDate(val);
            }
        }
        if (bad) continue;
        // Max-Age beats Expires whichever came first in the text. With neither, or with an
        // unreadable date, the cookie lasts for the session.
        if (maxAge) {
            c.sessionOnly = false;
            c.expiresDate = *maxAge;
        } else if (expires) {
            c.sessionOnly = false;
            c.expiresDate = *expires;
        }
        out.push_back(std::move(c));
    }
    return out;
}

void CookieStore::setCookies(const std::vector<HTTPCookie>& cookies, const std::string& url,
                             const std::string& mainDocumentURL) {
    (void)url;
    (void)mainDocumentURL;
    const double current = now();
    std::lock_guard lock(mutex_);
    for (const auto& c : cookies) {
        // Equality covers name, domain and path but not the value, so this removes the old
        // version. It must come before the expiry test, since an expired cookie is how a server
        // deletes one.
        cookies_.erase(std::remove(cookies_.begin(), cookies_.end(), c), cookies_.end());
        if (!c.sessionOnly && c.expiresDate <= current) continue;
        cookies_.push_back(c);
    }
}

void CookieStore::setCookieText(const std::string& setCookie, const std::string& url) {
    setCookies(cookiesWithSetCookieText(setCookie, url), url);
}

std::vector<HTTPCookie> CookieStore::cookiesForURL(const std::string& url) const {
    std::vector<HTTPCookie> out;
    auto u = CookieURL::parse(url);
    if (!u) return out;
    // Read before locking, because now() locks the same mutex.
    const double current = now();
    std::lock_guard lock(mutex_);
    for (const auto& c : cookies_) {
        if (!c.sessionOnly && c.expiresDate <= current) continue;
        // A host-only cookie needs the exact host, while one with a Domain also reaches
        // subdomains.
        if (c.hostOnly ? u->host != c.domain : !domainMatches(u->host, c.domain)) continue;
        if (!pathMatches(u->path, c.path)) continue;
        if (c.secure && u->scheme != "https") continue;
        out.push_back(c);
    }
    // The sort is stable, so cookies with equally long paths keep the order in which they were
    // stored.
    std::stable_sort(out.begin(), out.end(),
                     [](const HTTPCookie& a, const HTTPCookie& b) { return a.path.size() > b.path.size(); });
    return out;
}

std::string CookieStore::cookieHeaderForURL(const std::string& url) const {
    std::string header;
    for (const auto& c : cookiesForURL(url)) {
        if (!header.empty()) header += "; ";
        header += c.name + "=" + c.value;
    }
    return header;
}

std::vector<HTTPCookie> CookieStore::cookies() const {
    const double current = now();
    std::lock_guard lock(mutex_);
    std::vector<HTTPCookie> out;
    for (const auto& c : cookies_)
        if (c.sessionOnly || c.expiresDate > current) out.push_back(c);
    return out;
}

void CookieStore::deleteCookie(const HTTPCookie& cookie) {
    std::lock_guard lock(mutex_);
    cookies_.erase(std::remove(cookies_.begin(), cookies_.end(), cookie), cookies_.end());
}

// Removes just what a request to this URL would carry: cookies of a parent domain go too, while
// secure ones stay if the URL is plain http. It iterates over a copy, and each deletion takes the
// lock by itself.
void CookieStore::removeCookiesForURL(const std::string& url) {
    for (const auto& c : cookiesForURL(url)) deleteCookie(c);
}

void CookieStore::removeSessionCookies() {
    std::lock_guard lock(mutex_);
    cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(), [](const HTTPCookie& c) { return c.sessionOnly; }),
                   cookies_.end());
}

void CookieStore::removeAll() {
    std::lock_guard lock(mutex_);
    cookies_.clear();
}

void CookieStore::setClock(std::function<double()> now) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(now);
}

// Clears the fields directly, since calling removeAll or setClock under this lock would deadlock.
void CookieStore::reset() {
    std::lock_guard lock(mutex_);
    cookies_.clear();
    clock_ = nullptr;
}

}  // namespace platform
