// The WeChat web API client against a loopback server: its URLs, the outcome
// of every kind of reply, and cancellation by a newer request.
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/MainLoop.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "platform/tests/support/RawServer.hpp"
#include "platform/tests/support/TestEnvironment.hpp"
#include "plugins/commerce/login/PGWXAPI.hpp"

namespace wx_api_client_tests {

using nlohmann::json;

namespace {

// Collects what a request reported. A calls value of 0 proves the callback stayed silent, and more
// than 1 would show a double answer.
struct Outcome {
    int calls = 0;
    std::optional<json> reply;
    std::optional<PGWXAPIError> error;
};

class WXApiClientTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // This handler runs on the server's thread, so everything it shares with the test (seen,
        // params, body) is touched under the mutex.
        server.Get(R"(/api/sns/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            // The raw query is kept beside the decoded params: the first shows how the client
            // escaped a value, the second what a server makes of it.
            seen.push_back(req.path + "?" + rawQuery(req));
            params = req.params;
            res.set_content(body, "application/json");
        });
        port = qvtest::startLoopback(server, thread);
        ASSERT_GT(port, 0);
        // The port is known only once the server has started, so the base address is set after
        // that.
        useBase(base());
        api = std::make_shared<PGWXAPI>();
        api->appId = "wxd0c0ffee12345678";
        api->appSecret = "s3cret";
    }
    void TearDown() override {
        // The client goes first and the loop is drained, so no callback is left to run when the
        // server stops and the endpoints are reset.
        api.reset();
        platform::MainLoop::shared().runUntilIdle();
        qvtest::stopLoopback(server, thread);
        platform::ServiceEndpointSettings::reset();
        PlatformTest::TearDown();
    }

    static std::string rawQuery(const httplib::Request& req) {
        // Takes everything after the first "?", still escaped: "/p?a=%20" gives "a=%20", and a
        // target without a query gives an empty string.
        const auto q = req.target.find('?');
        return q == std::string::npos ? std::string() : req.target.substr(q + 1);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/api/"; }
    static void useBase(const std::string& url) {
        // Works on a copy of the current settings, so the other endpoints keep their values.
        auto e = platform::ServiceEndpointSettings::current();
        e.wechatWebAPI = url;
        platform::ServiceEndpointSettings::set(e);
    }
    void reply(std::string text) {
        std::lock_guard lock(mutex);
        body = std::move(text);
    }
    // The callback writes through a reference, so the Outcome must live until the request has
    // settled or been cancelled.
    static PGWXAPI::Result recordInto(Outcome& o) {
        return [&o](std::optional<json> r, std::optional<PGWXAPIError> e) {
            ++o.calls;
            o.reply = std::move(r);
            o.error = std::move(e);
        };
    }
    static void settle() { EXPECT_TRUE(platform::MainLoop::shared().settle(10000)); }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    std::string body = "{}";
    std::vector<std::string> seen;
    httplib::Params params;
    std::shared_ptr<PGWXAPI> api;
};

TEST_F(WXApiClientTest, UrlsFollowTheTableAndEscapeEveryValue) {
    const std::string b = base();
    EXPECT_EQ(api->getAccessTokenURLWithCode("021abcXYZ"),
              b + "sns/oauth2/access_token?appid=wxd0c0ffee12345678&secret=s3cret&code=021abcXYZ"
                  "&grant_type=authorization_code");
    // Letters, digits and the characters - . _ ~ are unreserved in URLs and must pass through
    // unescaped.
    EXPECT_EQ(api->getRefreshTokenURLWithRefreshToken("RT_1-2.3~"),
              b + "sns/oauth2/refresh_token?appid=wxd0c0ffee12345678&refresh_token=RT_1-2.3~&grant_type=refresh_token");
    EXPECT_EQ(api->getUseinfoURLWithAccessToken("AT", "oPEN"),
              b + "sns/userinfo?access_token=AT&openid=oPEN&lang=zh-CN");

    // A base without its final "/" still yields the same address.
    useBase(b.substr(0, b.size() - 1));
    EXPECT_EQ(api->getUseinfoURLWithAccessToken("AT", "oPEN"),
              b + "sns/userinfo?access_token=AT&openid=oPEN&lang=zh-CN");

    // A hostile code cannot add, cut or replace parameters.
    Outcome o;
    // The code holds each character that could break out of a query value: & = # space and %. They
    // must arrive as %26, %3D, %23, %20 and %25.
    api->reqAccessTokenWithCode("x&grant_type=client#frag =%", recordInto(o));
    settle();
    ASSERT_EQ(o.calls, 1);
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "/api/sns/oauth2/access_token?appid=wxd0c0ffee12345678&secret=s3cret"
                       "&code=x%26grant_type%3Dclient%23frag%20%3D%25&grant_type=authorization_code");
    // Had the & been left as it is, the server would count grant_type twice.
    EXPECT_EQ(params.count("grant_type"), 1u);
    EXPECT_EQ(params.find("code")->second, "x&grant_type=client#frag =%");
}

TEST_F(WXApiClientTest, EachReplyKindHasOneOutcome) {
    const json profile = {{"openid", "o1"}, {"nickname", "Ann"}, {"privilege", json::array({"a"})}, {"sex", 1}};
    // The wrapper around the padding adds 10 bytes, so this body is valid JSON just over the
    // limit. It can only be refused for its size.
    std::string oversized = "{\"pad\":\"" + std::string(PGWXAPI::kMaxReplyBytes, 'x') + "\"}";
    struct Case {
        const char* name;
        std::string body;
        std::optional<json> reply;
        std::optional<std::string> domain;
        long long code;
    };
    // There are two kinds of failure. A body that cannot be parsed gives 3840 in
    // NSCocoaErrorDomain. One that is empty, too large, too deep, not an object, or carries an
    // errcode gives -1 in PGWXAPI, even when the errcode is 0. The value 1e999 does not fit a
    // double, so it counts as unparsable.
    const Case cases[] = {
        {"object without errcode", profile.dump(), profile, std::nullopt, 0},
        {"errcode, whatever else", R"({"errcode":40029,"errmsg":"invalid code","openid":"o1"})", std::nullopt,
         "PGWXAPI", -1},
        {"errcode zero", R"({"errcode":0})", std::nullopt, "PGWXAPI", -1},
        {"empty body", "", std::nullopt, "PGWXAPI", -1},
        {"array", R"([{"openid":"o1"}])", std::nullopt, "PGWXAPI", -1},
        {"number", "42", std::nullopt, "PGWXAPI", -1},
        {"oversized", oversized, std::nullopt, "PGWXAPI", -1},
        {"nested past page data", "{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}", std::nullopt,
         "PGWXAPI", -1},
        {"not JSON", "<html>busy</html>", std::nullopt, "NSCocoaErrorDomain", 3840},
        {"number out of range", R"({"openid":"o1","expires_in":1e999})", std::nullopt, "NSCocoaErrorDomain", 3840},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(c.body);
        Outcome o;
        api->reqUserInfoWithAccessToken("AT", "o1", recordInto(o));
        settle();
        EXPECT_EQ(o.calls, 1);
        EXPECT_EQ(o.reply, c.reply);
        // A reply and an error exclude each other: the error is present exactly in the cases that
        // name a domain.
        ASSERT_EQ(o.error.has_value(), c.domain.has_value());
        if (o.error) {
            EXPECT_EQ(o.error->domain, *c.domain);
            EXPECT_EQ(o.error->code, c.code);
            EXPECT_FALSE(o.error->description.empty());
            // The parser's own text (its exception names, positions, limits) never reaches a page.
            if (c.code == 3840) {
                EXPECT_EQ(o.error->description, PGWXAPI::parseError().description);
            }
        }
        // The client must be free again after every outcome, failures included.
        EXPECT_FALSE(api->inFlight());
    }
}

TEST_F(WXApiClientTest, TokenRepliesWithoutATextAccessTokenAreTheClientsError) {
    struct Case {
        const char* name;
        json body;
        bool accepted;
    };
    const Case cases[] = {
        {"text token", {{"access_token", "AT"}, {"openid", "o1"}, {"expires_in", 7200}}, true},
        {"number", {{"access_token", 123}, {"openid", "o1"}}, false},
        {"empty text", {{"access_token", ""}, {"openid", "o1"}}, false},
        {"null", {{"access_token", nullptr}}, false},
        {"absent", {{"openid", "o1"}, {"refresh_token", "RT"}}, false},
    };
    for (const auto& c : cases) {
        // Both ways of getting a token apply the same check, so each body is sent through both.
        for (const bool refresh : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (refresh ? ", refresh" : ", code exchange"));
            reply(c.body.dump());
            Outcome o;
            if (refresh)
                api->reqAccessTokenWithRefreshToken("RT", recordInto(o));
            else
                api->reqAccessTokenWithCode("C", recordInto(o));
            settle();
            ASSERT_EQ(o.calls, 1);
            if (c.accepted) {
                EXPECT_EQ(o.reply, c.body);
                EXPECT_FALSE(o.error);
                continue;
            }
            EXPECT_FALSE(o.reply);
            ASSERT_TRUE(o.error);
            EXPECT_EQ(o.error->domain, "PGWXAPI");
            EXPECT_EQ(o.error->code, -1);
        }
    }
}

TEST_F(WXApiClientTest, TransportFailuresAndTimeOutsReachTheCaller) {
    // The connection is refused, which tests a failure before any HTTP reply exists.
    useBase("http://127.0.0.1:9/");  // nothing listens there
    Outcome refused;
    api->reqAccessTokenWithRefreshToken("RT", recordInto(refused));
    settle();
    ASSERT_EQ(refused.calls, 1);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain, "NSURLErrorDomain");
    EXPECT_FALSE(refused.reply);

    qvtest::RawServer silent;  // takes the connection, never answers
    useBase(silent.url("/"));
    // Short, so the test does not wait long for a server that stays silent.
    api->timeoutSeconds = 0.3;
    Outcome timedOut;
    api->reqAccessTokenWithRefreshToken("RT", recordInto(timedOut));
    settle();
    ASSERT_EQ(timedOut.calls, 1);
    ASSERT_TRUE(timedOut.error);
    // -1001 is the code of NSURLErrorTimedOut.
    EXPECT_EQ(timedOut.error->code, -1001);

    useBase("http://example.com/");  // plain http off the machine is never used
    Outcome refusedBase;
    api->reqAccessTokenWithRefreshToken("RT", recordInto(refusedBase));
    settle();
    ASSERT_EQ(refusedBase.calls, 1);
    EXPECT_TRUE(refusedBase.error);
}

TEST_F(WXApiClientTest, ANewerRequestOrACancelSilencesTheOneInFlight) {
    // A server that never answers keeps the first request open for certain, so the second one
    // really replaces a running request.
    qvtest::RawServer silent;
    useBase(silent.url("/"));
    Outcome first;
    api->reqAccessTokenWithCode("c1", recordInto(first));
    EXPECT_TRUE(api->inFlight());

    useBase(base());
    reply(R"({"access_token":"AT2"})");
    Outcome second;
    api->reqAccessTokenWithCode("c2", recordInto(second));
    settle();
    // The replaced request is silent altogether: it does not even report an error for being
    // cancelled.
    EXPECT_EQ(first.calls, 0);
    ASSERT_EQ(second.calls, 1);
    EXPECT_EQ(second.reply, json({{"access_token", "AT2"}}));

    Outcome cancelled;
    api->reqAccessTokenWithCode("c3", recordInto(cancelled));
    // Cancelled before the loop runs, although this server would have replied.
    api->cancelPreConn();
    settle();
    EXPECT_EQ(cancelled.calls, 0);
    EXPECT_FALSE(api->inFlight());
    api->cancelPreConn();  // idle: nothing to do

    // A request started from inside a callback runs normally.
    Outcome chained;
    // The new request starts while the old one's callback is still running. If the client cleared
    // its state only after the callback returned, it would drop the request just started.
    api->reqAccessTokenWithCode("c4", [&](std::optional<json>, std::optional<PGWXAPIError>) {
        api->reqUserInfoWithAccessToken("AT", "o", recordInto(chained));
    });
    settle();
    EXPECT_EQ(chained.calls, 1);
}

TEST(WXApiReplyFields, TokensOnlyAsTextAndExpiryOnlyFromNumbers) {
    const json reply = {{"access_token", 12}, {"openid", "o1"}, {"refresh_token", nullptr}};
    EXPECT_EQ(PGWXAPI::textMember(reply, "access_token"), std::nullopt);
    EXPECT_EQ(PGWXAPI::textMember(reply, "openid"), "o1");
    EXPECT_EQ(PGWXAPI::textMember(reply, "refresh_token"), std::nullopt);
    // Asking something that is not an object for a member gives nothing and does not throw.
    EXPECT_EQ(PGWXAPI::textMember(json::array(), "openid"), std::nullopt);

    struct Case {
        json value;
        std::int64_t expected;
    };
    // Numbers and numeric text are both accepted, fractions are cut off (7200.9 gives 7200), and
    // the result is kept within 0 and 2147483647, so -5 gives 0 and 1e30 gives the upper end. Text
    // must be a decimal number as a whole apart from spaces around it: "1e3" gives 1000, while
    // "7200s" and "0x10" give 0.
    const Case cases[] = {
        {7200, 7200},        {"7200", 7200},        {" 7200 ", 7200},     {7200.9, 7200},
        {-5, 0},             {"-5", 0},             {1e30, 2147483647},   {"99999999999", 2147483647},
        {"0x10", 0},         {"7200s", 0},          {"", 0},              {true, 0},
        {json::array(), 0},  {json(), 0},           {"nan", 0},           {"1e3", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(PGWXAPI::expiresInOf(json{{"expires_in", c.value}}), c.expected);
    }
    // A missing expiry counts as 0, the same as an unreadable one.
    EXPECT_EQ(PGWXAPI::expiresInOf(json::object()), 0);
}

}  // namespace

}  // namespace wx_api_client_tests
