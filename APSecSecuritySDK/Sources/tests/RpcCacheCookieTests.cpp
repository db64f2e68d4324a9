/*
 * Covers how cookies are parsed, stored and chosen for a request's Cookie header, and how the
 * reply cache accepts entries by ETag. Cookie text becomes property maps, the shared store keeps
 * one cookie for each name and domain, and the header text is then built from those whose domain
 * fits the host. The cache tests compute a body's ETag first and show that a reply is kept only if
 * its header carries that same tag. Both the cookie store and the cache are process-wide, so the
 * fixtures empty them around the tests.
 */
#include <gtest/gtest.h>

#include "APSecSecuritySDK/Sources/rpc/APHTTPCookieMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/APHTTPCookieStorageMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/APHTTPCookieUtilsMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTURLCacheMXXTIY.hpp"
#include "platform/Sandbox.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace rpc_cache_cookie_tests {

using namespace apsec;

namespace {

// Without a domain the "Domain" property is absent, not empty. The store treats such a cookie as
// different from one of the same name with a domain.
APHTTPCookieMXXTIY cookie(const std::string& name, const std::string& value, std::optional<std::string> domain) {
    APHTTPCookieMXXTIY::Properties p{{"Name", name}, {"Value", value}};
    if (domain) p["Domain"] = *domain;
    return APHTTPCookieMXXTIY(p);
}

// The store is a singleton, so it is cleared before each test as well as after, in case something
// earlier in the process left cookies in it.
class CookieStore : public ::testing::Test {
protected:
    void SetUp() override { store().deleteAllCookies(); }
    void TearDown() override { store().deleteAllCookies(); }
    static APHTTPCookieStorageMXXTIY& store() { return APHTTPCookieStorageMXXTIY::sharedHTTPCookieStorage(); }
};

}  // namespace

TEST(CookieParsing, SplitsAtCommasThenSemicolons) {
    using P = APHTTPCookieMXXTIY::Properties;
    // Each valid pair is kept under its own key, and the first one also gives Name and Value. So
    // "a=1;a=2" ends with a set to 2 while Value stays 1. In the Expires row the text after the
    // comma starts a second cookie; its date part has no "=", so x=y becomes that cookie's name
    // and value.
    struct Case {
        const char* text;
        std::vector<P> cookies;
    } cases[] = {
        {"a=1", {P{{"a", "1"}, {"Name", "a"}, {"Value", "1"}}}},
        // Spaces removed; lower-case "path" is just a property; "Domain" is the domain.
        {" sid = x y ; path=/p; Domain=.example.com",
         {P{{"sid", "xy"}, {"path", "/p"}, {"Domain", ".example.com"}, {"Name", "sid"}, {"Value", "xy"}}}},
        // Parts without exactly one "=" are ignored; a cookie is made anyway.
        {"flag; a=b=c; ok=1", {P{{"ok", "1"}, {"Name", "ok"}, {"Value", "1"}}}},
        {"nothing", {P{}}},
        {"a=", {P{{"a", ""}, {"Name", "a"}, {"Value", ""}}}},
        // A later equal name overwrites.
        {"a=1;a=2", {P{{"a", "2"}, {"Name", "a"}, {"Value", "1"}}}},
        // The comma of an Expires date splits the text.
        {"id=7; Expires=Wed, 21 Oct 2026 07:28:00 GMT; x=y",
         {P{{"id", "7"}, {"Expires", "Wed"}, {"Name", "id"}, {"Value", "7"}},
          P{{"x", "y"}, {"Name", "x"}, {"Value", "y"}}}},
        {"a=1,b=2", {P{{"a", "1"}, {"Name", "a"}, {"Value", "1"}}, P{{"b", "2"}, {"Name", "b"}, {"Value", "2"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto cookies = APHTTPCookieUtilsMXXTIY::cookiesFromString(c.text);
        // The counts must agree before the loop below indexes both lists.
        ASSERT_EQ(cookies.size(), c.cookies.size());
        for (std::size_t i = 0; i < cookies.size(); ++i) EXPECT_EQ(cookies[i].properties(), c.cookies[i]);
    }
    auto parsed = APHTTPCookieUtilsMXXTIY::cookieFromString("sid=1; path=/p; Domain=.example.com");
    EXPECT_EQ(parsed.domain(), ".example.com");
    EXPECT_FALSE(parsed.path());  // the accessor's key is "Path"
    EXPECT_FALSE(parsed.expiresDate());
    // Properties come out in key order, capitals before lower case, each closed by a semicolon.
    EXPECT_EQ(parsed.description(), "Domain=.example.com;Name=sid;Value=1;path=/p;sid=1;");

    // An empty Set-Cookie and a missing one both give no result. The header name is matched in any
    // case, as the lower-case "set-cookie" further down shows.
    EXPECT_FALSE(APHTTPCookieMXXTIY::cookiesWithResponseHeaderFields({{"Set-Cookie", ""}}, "https://h/"));
    EXPECT_FALSE(APHTTPCookieMXXTIY::cookiesWithResponseHeaderFields({{"Other", "a=1"}}, "https://h/"));
    auto fromHeaders = APHTTPCookieMXXTIY::cookiesWithResponseHeaderFields({{"set-cookie", "a=1"}}, "");
    ASSERT_TRUE(fromHeaders);
    EXPECT_EQ(fromHeaders->at(0).name(), "a");
}

TEST_F(CookieStore, EqualCookiesReplaceInPlace) {
    // After the four calls the store holds a=2, b=1, a=3 in that order. The third call took over
    // slot 0 instead of adding an entry, and "x.com" without the dot counts as a separate domain.
    store().setCookie(cookie("a", "1", ".x.com"));
    store().setCookie(cookie("b", "1", std::nullopt));
    store().setCookie(cookie("a", "2", ".x.com"));  // same name and domain
    store().setCookie(cookie("a", "3", "x.com"));    // another domain
    auto all = store().cookies();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].value(), "2");
    // Lookup goes by name and domain, so the empty value given here does not matter.
    EXPECT_EQ(store().indexOfCookie(cookie("a", "", "x.com")), 2u);
    EXPECT_EQ(store().indexOfCookie(cookie("a", "", std::nullopt)), APHTTPCookieStorageMXXTIY::kNotFound);
    store().deleteCookie(cookie("a", "", ".x.com"));
    EXPECT_EQ(store().cookies().size(), 2u);
    EXPECT_FALSE(store().cookiesForURL("https://x.com/"));
}

TEST_F(CookieStore, HeaderSelection) {
    // A cookie without a domain goes to every host. A dotted domain must end the host, dot
    // included, so ".example.com" fits a.example.com but not example.com. Among dotted matches of
    // one name the longest domain wins, whatever the store order, while a cookie whose domain is
    // the exact host stays even next to a dotted one of the same name.
    struct Case {
        const char* name;
        std::vector<APHTTPCookieMXXTIY> stored;
        const char* url;
        const char* header;
    } cases[] = {
        {"empty store", {}, "https://a.example.com/", ""},
        {"in store order", {cookie("a", "1", std::nullopt), cookie("b", "2", std::nullopt)}, "https://h/", "a=1;b=2;"},
        {"dotted domain ends the host",
         {cookie("a", "1", ".example.com"), cookie("b", "2", "a.example.com"), cookie("c", "3", "other.com")},
         "https://a.example.com/p",
         "a=1;b=2;"},
        {"dotted domain is not its bare host", {cookie("a", "1", ".example.com")}, "https://example.com/", ""},
        {"longer domain wins, shorter stored first",
         {cookie("s", "short", ".example.com"), cookie("s", "long", ".b.example.com")},
         "https://a.b.example.com/",
         "s=long;"},
        {"longer domain wins, longer stored first",
         {cookie("s", "long", ".b.example.com"), cookie("s", "short", ".example.com")},
         "https://a.b.example.com/",
         "s=long;"},
        {"other names all go", {cookie("s", "1", ".example.com"), cookie("t", "2", ".b.example.com")},
         "https://a.b.example.com/", "s=1;t=2;"},
        {"exact domains are never dropped", {cookie("s", "1", "a.b.example.com"), cookie("s", "2", ".example.com")},
         "https://a.b.example.com/", "s=1;s=2;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store().deleteAllCookies();
        for (const auto& k : c.stored) store().setCookie(k);
        EXPECT_EQ(store().httpCookieHeaderStrForUrl(std::string(c.url)), c.header);
    }
    // No URL gives no text at all, unlike an empty store, which gives an empty string.
    EXPECT_FALSE(store().httpCookieHeaderStrForUrl(std::nullopt));
}

namespace {

class RpcCache : public qvtest::PlatformTest {
protected:
    // The cache is emptied before the base fixture takes down its environment.
    void TearDown() override {
        DTURLCacheMXXTIY::sharedCache().urlCache().removeAllCachedResponses();
        PlatformTest::TearDown();
    }
    static std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
    static platform::CachedURLResponse reply(const std::string& body, std::map<std::string, std::string> headers) {
        return {"https://gw.example/rpc", 200, std::move(headers), bytes(body)};
    }
};

}  // namespace

TEST_F(RpcCache, KeepsOnlyRepliesThatNameTheirOwnETag) {
    auto& cache = DTURLCacheMXXTIY::sharedCache();
    const std::string body = R"({"resultStatus":1000})";
    const auto etag = DTURLCacheMXXTIY::CalculateETag(bytes(body));
    ASSERT_TRUE(etag);
    // The tag is an MD5 in hex within double quotes: 32 digits plus 2 quotes make 34. An empty
    // body has no tag.
    EXPECT_EQ(etag->size(), 34u);
    EXPECT_EQ(*DTURLCacheMXXTIY::CalculateETag(bytes("abc")), "\"900150983cd24fb0d6963f7d28e17f72\"");
    EXPECT_FALSE(DTURLCacheMXXTIY::CalculateETag({}));

    const auto request = bytes("operationType=x&requestData=%5B%5D");
    EXPECT_FALSE(cache.ETagForRequest(request));
    // Four replies that must not be kept: no ETag, an empty one, one that does not match the body,
    // and the right digits without their quotes, which substr(1, 32) cuts off.
    for (const auto& headers : std::vector<std::map<std::string, std::string>>{
             {}, {{"ETag", ""}}, {{"ETag", "\"0123\""}}, {{"ETag", etag->substr(1, 32)}}}) {
        cache.storeCachedResponse(reply(body, headers), request);
        EXPECT_FALSE(cache.ETagForRequest(request));
    }
    // The lower-case header name is accepted, and now that the tag matches the body the reply is
    // stored.
    cache.storeCachedResponse(reply(body, {{"etag", *etag}}), request);
    EXPECT_EQ(cache.ETagForRequest(request), etag);
    auto entry = cache.cachedResponseForRequest(request);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->body, bytes(body));
    EXPECT_EQ(entry->statusCode, 200);
    // Another body is another entry; the key is the body's MD5 under a fixed page.
    EXPECT_FALSE(cache.cachedResponseForRequest(bytes("operationType=y")));
    EXPECT_EQ(DTURLCacheMXXTIY::synthesisRequest(bytes("abc")),
              "https://rpc-cache.invalid/rpcetag.html#900150983cd24fb0d6963f7d28e17f72");
    EXPECT_TRUE(std::filesystem::is_directory(platform::Sandbox::shared().caches() / "RPC.db"));
    // The limits are 5 MiB in memory (5 * 1024 * 1024) and 50 MiB on disk.
    EXPECT_EQ(cache.urlCache().memoryCapacity(), 5242880u);
    EXPECT_EQ(cache.urlCache().diskCapacity(), 52428800u);
}

}  // namespace rpc_cache_cookie_tests
