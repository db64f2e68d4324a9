// WeChat login from pages: the request parameters, authorisation, login on
// the set clock with the code exchange and token refresh, WeChat's answers,
// the profile, and the state file across a restart and a logout. WeChat is
// the simulated app; WeChat's web API a loopback server.
#include <httplib.h>

#include <map>
#include <mutex>
#include <thread>

#include "LoginFixture.hpp"
#include "connectors/wechat/WapAuthHandler.hpp"
#include "connectors/wechat/WeChatIdentityHandler.hpp"
#include "platform/FileUtil.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/SystemClock.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "plugins/commerce/login/PGWXOauth.hpp"

namespace wx_oauth_tests {

using nlohmann::json;
using qvtest::kWxAppID;
using qvtest::kWxLink;

namespace {

// The clock starts from this fixed value, so expected expiry times can be written as kEpoch plus a
// number of seconds.
constexpr double kEpoch = 1765500000;
constexpr const char* kSecret = "0123456789abcdef0123456789abcdef";

// Used both as the server's reply and as the expected authResult, which shows that the page gets
// the reply unchanged.
json exchangeReply() {
    return {{"access_token", "AT-1"}, {"expires_in", 7200},     {"refresh_token", "RT-1"},
            {"openid", "o-user"},     {"scope", "snsapi_userinfo"}, {"unionid", "u-1"}};
}

// Drives the real manager and service through page calls. The fixture controls all that surrounds
// them: the web API replies, the WeChat app, the configuration, the clock and the state file.
class WXOauthTest : public qvtest::LoginTest {
protected:
    void SetUp() override {
        LoginTest::SetUp();
        // Runs on the server's thread, so the maps are locked. Each path has its own reply, and a
        // path without one gets an empty object.
        server.Get(R"(/sns/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            ++hits[req.path];
            lastParams[req.path] = req.params;
            res.set_content(replies.count(req.path) ? replies[req.path] : "{}", "application/json");
        });
        port = qvtest::startLoopback(server, thread);
        ASSERT_GT(port, 0);
        auto e = platform::ServiceEndpointSettings::current();
        e.wechatWebAPI = "http://127.0.0.1:" + std::to_string(port) + "/";
        platform::ServiceEndpointSettings::set(e);
        reply("/sns/oauth2/access_token", exchangeReply());

        ctx->appInfo().wwwPath = root / "www";
        std::filesystem::create_directories(root / "www");
        configure(true);
        wechatApp(true);
        platform::SystemClock::setSecondsSince1970FollowingMainLoop(kEpoch);
        // Comes last, so the service is built with the server address, the configuration, the app
        // and the clock already in place.
        restart();
    }
    void TearDown() override {
        // The service goes before the server stops and the clock returns to real time, so it does
        // not see either change.
        manager.reset();
        LoginTest::TearDown();
        qvtest::stopLoopback(server, thread);
        platform::ServiceEndpointSettings::reset();
        platform::SystemClock::useRealTime();
    }

    // Info.plist: the "weixin" dictionary with a secret, or only the URL type.
    void configure(bool withSecret) {
        // Only the secret is optional here: without it the app id and the link stay configured.
        json weixin = {{"appid", kWxAppID}, {"UniversalLinks", kWxLink}};
        if (withSecret) weixin["appSecret"] = kSecret;
        setInfo(kWxAppID, {{"weixin", weixin}});
    }
    // A fresh manager and service, as after a launch.
    void restart() {
        // The old manager is let go before the new one exists, so the new service takes nothing
        // from the old one except what is in the state file.
        manager.reset();
        QVUnityHandleMediator::resetForTesting();
        manager = makeManager(json{{"weixin", "PGWXOauth"}});
        call(*manager, "getServices", {"cb-services"});
        // The answer to getServices belongs to the setup and must not be counted by a test.
        clearAnswers();
    }
    // Looks the service up afresh on each call, because restart() replaces it and a kept pointer
    // would refer to the old one.
    std::shared_ptr<PGWXOauth> wx() const {
        return std::dynamic_pointer_cast<PGWXOauth>(manager->getOauthObjectByType(std::string("weixin")));
    }

    void reply(const std::string& path, const json& body) { reply(path, body.dump()); }
    void reply(const std::string& path, std::string body) {
        std::lock_guard lock(mutex);
        replies[path] = std::move(body);
    }
    int hitsOf(const std::string& path) {
        std::lock_guard lock(mutex);
        // A path that was never asked for reads as 0.
        return hits[path];
    }
    std::string paramOf(const std::string& path, const std::string& key) {
        std::lock_guard lock(mutex);
        auto it = lastParams[path].find(key);
        // The marker tells a parameter that was not sent from one that was sent empty.
        return it == lastParams[path].end() ? std::string("<none>") : it->second;
    }

    // Lets WeChat answer and the web replies arrive.
    static void play() {
        // One reply can start the next request, so waiting and advancing alternate. Twenty rounds
        // of 100 ms move the clock by 2 seconds per call, which is why the expiry checks in this
        // file allow a tolerance of 10 seconds.
        for (int i = 0; i < 20; ++i) {
            EXPECT_TRUE(platform::MainLoop::shared().settle(10000));
            platform::MainLoop::shared().advance(100);
        }
        EXPECT_TRUE(platform::MainLoop::shared().settle(10000));
    }
    // One page call through the manager, played out; every answer it brought.
    std::vector<SLVCallbackRecord> page(const std::string& method, json args) {
        // Clearing first makes the result hold only the answers this call brought, including any
        // that it caused for an older call.
        clearAnswers();
        call(*manager, method, std::move(args));
        play();
        return answers();
    }
    // The single answer of a call.
    SLVCallbackRecord one(const std::string& method, json args) {
        auto all = page(method, std::move(args));
        EXPECT_EQ(all.size(), 1u) << method;
        // A missing answer fails the expectation above and returns an empty record, so the test
        // goes on without reading past the end.
        return all.empty() ? SLVCallbackRecord{} : all.back();
    }
    // Authorisations WeChat answered.
    static std::size_t sentToWeChat() {
        std::size_t n = 0;
        // Other traffic with WeChat is also listed there, so only the addresses of authorisations
        // are counted.
        for (const auto& a : platform::SimulatedWeChat::shared().answered())
            if (a.find("oauth?") != std::string::npos) ++n;
        return n;
    }
    // The code WeChat gave last.
    static std::string lastCode() {
        // Searches from the newest answer backwards. From "oauth?code=c1&state=" it cuts "c1": it
        // starts five characters after "code=" begins and ends before the next "&".
        for (auto it = platform::SimulatedWeChat::shared().answered().rbegin();
             it != platform::SimulatedWeChat::shared().answered().rend(); ++it) {
            const auto at = it->find("code=");
            if (it->find("oauth?") != std::string::npos && at != std::string::npos)
                return it->substr(at + 5, it->find('&', at) - at - 5);
        }
        return "";
    }
    static double now() { return platform::SystemClock::secondsSince1970(); }
    // Reads the file as a restarted service would. Both a missing file and one that cannot be
    // opened give null.
    json savedFile() const {
        auto bytes = platform::readFile(dataPath / "weixin_oauth");
        if (!bytes) return nullptr;
        auto dict = PGOauth::openState(*bytes, "tessbrindle");
        return dict ? *dict : json(nullptr);
    }
    // An absent state and an empty one are different inputs here, which is why the state is
    // optional.
    static std::shared_ptr<wechat::SendAuthResp> authResp(int errCode, std::optional<std::string> code,
                                                          std::optional<std::string> state) {
        auto r = std::make_shared<wechat::SendAuthResp>();
        r->setErrCode(errCode);
        r->setCode(std::move(code));
        r->setState(std::move(state));
        return r;
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    std::map<std::string, std::string> replies;
    std::map<std::string, int> hits;
    std::map<std::string, httplib::Params> lastParams;
    std::shared_ptr<PGOauthManager> manager;
};

TEST_F(WXOauthTest, LoginAuthorisesExchangesThenAnswersFromTheTokenUntilItExpires) {
    // Before a login the dictionary holds no token or user data.
    EXPECT_EQ(wx()->JSDict(), json({{"id", "weixin"}, {"description", "WeChat"}, {"nativeClient", true}}));

    auto first = one("login", {"weixin", "cb1", {{"state", "st-1"}}});
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.payload["authResult"], exchangeReply());
    EXPECT_EQ(first.payload["extra"], "st-1");
    EXPECT_EQ(sentToWeChat(), 1u);
    EXPECT_EQ(hitsOf("/sns/oauth2/access_token"), 1);
    // The code sent for the exchange must be the one WeChat just gave.
    EXPECT_EQ(paramOf("/sns/oauth2/access_token", "code"), lastCode());
    const std::string firstCode = lastCode();
    EXPECT_EQ(paramOf("/sns/oauth2/access_token", "secret"), kSecret);
    // The reply gives a lifetime in seconds, and the service keeps the point in time at which it
    // ends.
    EXPECT_NEAR(wx()->expireTime(), kEpoch + 7200, 10);
    EXPECT_TRUE(SLVCore::Instance().isOauth_Pay_Share());

    // A valid token answers at once: nothing goes to WeChat or the network.
    auto again = one("login", {"weixin", "cb2"});
    EXPECT_EQ(again.payload["authResult"], exchangeReply());
    EXPECT_EQ(sentToWeChat(), 1u);
    // The single request counted is the exchange of the first login.
    EXPECT_EQ(hitsOf("/sns/oauth2/access_token") + hitsOf("/sns/oauth2/refresh_token"), 1);

    // The clock runs with the main loop: once past the expiry, login
    // refreshes, and the refresh reply becomes what the page sees.
    platform::MainLoop::shared().advance(7200 * 1000);
    // The expiry is text this time and must still count as 3600 seconds. The scope and unionid of
    // the first reply are missing, so the page would see them only if the two replies were merged.
    const json refreshed = {{"access_token", "AT-2"}, {"expires_in", "3600"}, {"refresh_token", "RT-2"},
                            {"openid", "o-user"}};
    reply("/sns/oauth2/refresh_token", refreshed);
    auto third = one("login", {"weixin", "cb3"});
    EXPECT_EQ(third.payload["authResult"], refreshed);
    // The refresh uses the token from the first exchange. RT-2 replaces it only afterwards.
    EXPECT_EQ(paramOf("/sns/oauth2/refresh_token", "refresh_token"), "RT-1");
    EXPECT_EQ(wx()->accessToken(), "AT-2");
    EXPECT_NEAR(wx()->expireTime(), now() + 3600, 10);
    EXPECT_EQ(sentToWeChat(), 1u);

    // A refresh WeChat refuses sends the login back to WeChat.
    platform::MainLoop::shared().advance(3600 * 1000);
    // The refusal comes as an ordinary HTTP reply with an errcode, so the fallback depends on the
    // content and not on the transport.
    reply("/sns/oauth2/refresh_token", json{{"errcode", 42002}, {"errmsg", "refresh_token expired"}});
    auto fourth = one("login", {"weixin", "cb4"});
    EXPECT_EQ(fourth.status, 1);
    EXPECT_EQ(fourth.payload["authResult"], exchangeReply());
    // The login went through all three stages: the refused refresh, a second authorisation, and a
    // new exchange.
    EXPECT_EQ(sentToWeChat(), 2u);
    EXPECT_EQ(paramOf("/sns/oauth2/access_token", "code"), lastCode());
    EXPECT_NE(lastCode(), firstCode);
}

// Each parameter falls back to its own default when it is missing, empty or not text, and one bad
// value does not spoil the others.
TEST_F(WXOauthTest, RequestParametersResolveEachOnItsOwn) {
    struct Case {
        const char* name;
        bool configuredSecret;
        bool remotePage;
        json params;
        std::string scope;
        std::optional<std::string> extra;
        std::string appId;
        std::optional<std::string> secret;
        std::string link;
    };
    const std::string newLink = "https://new.example.com/wx/";
    // The page's app id is taken only when a secret is there too, its own or the configured one.
    // So "wxnew" is used with the configured secret but ignored when there is none. A remote page
    // cannot change the app id, the secret or the link at all, even when it gives all three.
    const Case cases[] = {
        {"nothing", true, false, json::object(), "snsapi_userinfo", std::nullopt, kWxAppID, kSecret, kWxLink},
        {"empty scope", true, false, {{"scope", ""}}, "snsapi_userinfo", std::nullopt, kWxAppID, kSecret, kWxLink},
        {"scope not text", true, false, {{"scope", 3}}, "snsapi_userinfo", std::nullopt, kWxAppID, kSecret, kWxLink},
        {"scope and state", true, false, {{"scope", "snsapi_base"}, {"state", "s"}}, "snsapi_base", "s", kWxAppID,
         kSecret, kWxLink},
        {"state not text", true, false, {{"state", 9}}, "snsapi_userinfo", std::nullopt, kWxAppID, kSecret, kWxLink},
        {"app id alone, configured secret", true, false, {{"appid", "wxnew"}}, "snsapi_userinfo", std::nullopt,
         "wxnew", kSecret, kWxLink},
        {"app id alone, no secret", false, false, {{"appid", "wxnew"}}, "snsapi_userinfo", std::nullopt, kWxAppID,
         std::nullopt, kWxLink},
        {"all three", false, false, {{"appid", "wxnew"}, {"appsecret", "s2"}, {"universalLink", newLink}},
         "snsapi_userinfo", std::nullopt, "wxnew", "s2", newLink},
        {"secret not text", true, false, {{"appid", "wxnew"}, {"appsecret", 5}}, "snsapi_userinfo", std::nullopt,
         "wxnew", kSecret, kWxLink},
        {"remote page", true, true, {{"appid", "wxevil"}, {"appsecret", "s3"}, {"universalLink", newLink}},
         "snsapi_userinfo", std::nullopt, kWxAppID, kSecret, kWxLink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.configuredSecret);
        wechatApp(true, false, 0, false);  // takes the request, never answers
        // The page is loaded before the login, because where it comes from decides whether its own
        // credentials count.
        frame->webEngine().loadURL(c.remotePage ? "https://remote.example/page.html" : "index.html");
        restart();
        call(*manager, "login", {"weixin", "cb", c.params});
        play();  // WeChat takes the request: its scope and state are the service's
        auto s = wx();
        EXPECT_EQ(s->mscope(), c.scope);
        EXPECT_EQ(s->extra(), c.extra);
        EXPECT_EQ(s->appId(), c.appId);
        EXPECT_EQ(s->appSecret(), c.secret);
        EXPECT_EQ(s->wxUniversalLink(), c.link);
        // The id registered with WeChat must match the one the service reports.
        EXPECT_EQ(wechat::WeChatIdentityHandler::registerAppID(), c.appId);
        EXPECT_TRUE(answers().empty());
    }
}

TEST_F(WXOauthTest, AuthorizeAnswersWeChatsCodeOrWhyItCannot) {
    // Without any configuration there is no app id to authorise with, which gives -1.
    setInfo(std::nullopt);
    restart();
    EXPECT_EQ(one("authorize", {"weixin", "cb-none"}).payload["code"], -1);
    // A page's own app id is enough to authorise, not to log in.
    const json own = {{"appid", kWxAppID}, {"appsecret", kSecret}, {"universalLink", kWxLink}, {"state", "a"}};
    EXPECT_EQ(one("login", {"weixin", "cb-login", own}).payload["code"], -1);
    // The list of received requests only grows, so the test compares its size before and after.
    const auto received = platform::SimulatedWeChat::shared().received().size();
    EXPECT_TRUE(page("authorize", {"weixin", "cb-param", own}).empty());
    // No answer comes back in this setup, but the request did leave for WeChat. That separates it
    // from the login above, which was refused.
    EXPECT_GT(platform::SimulatedWeChat::shared().received().size(), received);

    configure(true);
    wechatApp(false);
    restart();
    auto absent = one("authorize", {"weixin", "cb-absent"});
    // -1002 means that authorize needs the app. Login without the app takes another way and opens
    // the web login.
    EXPECT_EQ(absent.payload["code"], -1002);
    EXPECT_EQ(absent.payload["message"], "Client is not installed");

    wechatApp(true);
    // WeChat hands the state back as it travelled in the request's URL.
    for (const char* state : {"xyz", "a b&c", "acc-state-7f3 &x", "100%25 =?#/"}) {
        SCOPED_TRACE(state);
        auto ok = one("authorize", {"weixin", "cb-ok", {{"scope", "snsapi_base"}, {"state", state}}});
        EXPECT_EQ(ok.status, 1);
        EXPECT_EQ(ok.payload, json({{"country", ""}, {"lang", ""}, {"code", lastCode()}, {"state", state},
                                    {"scope", "snsapi_base"}}));
    }
    EXPECT_EQ(hitsOf("/sns/oauth2/access_token"), 0);  // authorising exchanges nothing
    // The same state must survive the longer path of a login, where it comes back as "extra".
    EXPECT_EQ(one("login", {"weixin", "cb-login", {{"state", "a b&c"}}}).payload["extra"], "a b&c");
}

TEST_F(WXOauthTest, WithoutWeChatLoginOpensTheWebLogin) {
    wechatApp(false);
    restart();
    // The page gets no answer yet, because the login waits for the user in the web view.
    EXPECT_TRUE(page("login", {"weixin", "cb"}).empty());
    EXPECT_TRUE(wechat::WapAuthHandler::shareWapAuthHandlerInstance()->running());
    EXPECT_EQ(sentToWeChat(), 0u);
    // The web login's answer is handled like WeChat's.
    wx()->onResp(authResp(0, "web-code", std::nullopt));
    play();
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].payload["authResult"], exchangeReply());
    EXPECT_EQ(paramOf("/sns/oauth2/access_token", "code"), "web-code");
    // The handler is shared between tests, so a login left running would carry over into the next
    // one.
    wechat::WapAuthHandler::shareWapAuthHandlerInstance()->endWapAuth();
}

// The web login leaves with the page that started it, answering nobody (the
// host lets the call go with the page); another page's close leaves it.
TEST_F(WXOauthTest, TheWebLoginLeavesWithItsPage) {
    wechatApp(false);
    restart();
    EXPECT_TRUE(page("login", {"weixin", "cb"}).empty());
    auto web = wechat::WapAuthHandler::shareWapAuthHandlerInstance();
    ASSERT_TRUE(web->running());
    // Closing a frame that did not start the login must not end it.
    manager->onAppFrameWillClose(ctx->appWindow().createFrame("other.html", json::object(), "other"));
    EXPECT_TRUE(web->running());
    manager->onAppFrameWillClose(frame);
    play();
    EXPECT_FALSE(web->running());
    EXPECT_EQ(web->webViewController(), nullptr);
    EXPECT_TRUE(answers().empty());
}

TEST_F(WXOauthTest, WeChatsAnswerReachesEachPendingCallOnce) {
    wechatApp(true, false, 0, false);
    struct Case {
        const char* name;
        // Answers for other requests, each dropped while the calls keep waiting.
        std::vector<std::shared_ptr<wechat::SendAuthResp>> strays;
        std::shared_ptr<wechat::SendAuthResp> resp;
        // Authorize hears the code itself or the error code, so a text and a number both have to
        // fit here.
        json authorizeAnswer;  // the payload's "code"
        json loginAnswer;
        bool exchanged;
    };
    // A success must carry the state that was sent: "other", an absent one and an empty one are
    // all dropped for "st". A refusal with a different state is dropped as well, but one without
    // any state still ends the waiting calls, as the second case shows.
    const Case cases[] = {
        {"user refused", {}, [] {
             auto r = authResp(-4, std::nullopt, "st");
             r->setErrStr("auth denied");
             return r;
         }(), -4, -4, false},
        {"user refused, no state", {}, authResp(-2, std::nullopt, std::nullopt), -2, -2, false},
        {"state not the one sent",
         {authResp(0, "c-forged", "other"), authResp(0, "c-forged", std::nullopt), authResp(0, "c-forged", ""),
          authResp(-4, std::nullopt, "other")},
         authResp(0, "c-good", "st"), "c-good", nullptr, true},
        {"success", {}, authResp(0, "c-good", "st"), "c-good", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dataPath / "weixin_oauth");  // logged out
        restart();
        // The server's counters run on across the cases, so each case looks at the difference.
        const int before = hitsOf("/sns/oauth2/access_token");
        // Both calls wait for the same answer from WeChat: one for its code, the other for the
        // login made with that code.
        call(*manager, "authorize", {"weixin", "cb-a", {{"state", "st"}}});
        call(*manager, "login", {"weixin", "cb-l", {{"state", "st"}}});
        play();  // WeChat takes both requests
        ASSERT_TRUE(answers().empty());
        for (const auto& stray : c.strays) wx()->onResp(stray);
        play();
        EXPECT_TRUE(answers().empty());
        // A dropped answer must not leave its code behind, or a later exchange could use it.
        EXPECT_FALSE(wx()->code());
        wx()->onResp(c.resp);
        play();
        // Authorize hears WeChat first, login after the exchange.
        ASSERT_EQ(answers().size(), 2u);
        EXPECT_EQ(answers()[0].callbackId, "cb-a");
        EXPECT_EQ(answers()[0].payload["code"], c.authorizeAnswer);
        EXPECT_EQ(answers()[1].callbackId, "cb-l");
        if (c.exchanged) {
            EXPECT_EQ(answers()[1].payload["authResult"], exchangeReply());
        } else {
            EXPECT_EQ(answers()[1].payload["code"], c.loginAnswer);
            if (c.loginAnswer == -4) {
                EXPECT_EQ(answers()[1].payload["message"], "auth denied");
            }
        }
        // Two calls were waiting, but the code is exchanged once. A refusal exchanges nothing.
        EXPECT_EQ(hitsOf("/sns/oauth2/access_token") - before, c.exchanged ? 1 : 0);
        // A late duplicate answers nobody.
        clearAnswers();
        // The calls were answered and are no longer pending, so the same response finds nobody to
        // tell and starts no new exchange.
        wx()->onResp(c.resp);
        play();
        EXPECT_TRUE(answers().empty());
    }

    // A failed exchange answers the login with the client's error.
    std::filesystem::remove(dataPath / "weixin_oauth");
    restart();
    // WeChat accepts the user here, but the web API refuses the code, so the failure comes from
    // the second stage.
    reply("/sns/oauth2/access_token", json{{"errcode", 40029}});
    call(*manager, "login", {"weixin", "cb-x"});
    play();
    wx()->onResp(authResp(0, "c-bad", std::nullopt));
    play();
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].payload["code"], -1);
    EXPECT_FALSE(wx()->accessToken());
}

TEST_F(WXOauthTest, ProfileNeedsATokenAndAnswersItsOwnErrors) {
    auto none = one("getUserInfo", {"weixin", "cb0"});
    // No request is made without a token: the service answers -1001 by itself.
    EXPECT_EQ(none.payload["code"], -1001);
    EXPECT_EQ(none.payload["message"], "Not logged in or logged out");

    ASSERT_EQ(one("login", {"weixin", "cb1"}).status, 1);
    const json profile = {{"openid", "o-user"}, {"nickname", "Ann"}, {"headimgurl", "https://img.example/a"}};
    reply("/sns/userinfo", profile);
    auto info = one("getUserInfo", {"weixin", "cb2"});
    EXPECT_EQ(info.payload["userInfo"], profile);
    EXPECT_EQ(paramOf("/sns/userinfo", "access_token"), "AT-1");
    EXPECT_EQ(paramOf("/sns/userinfo", "openid"), "o-user");

    // The body is wrapped in std::string because a plain literal would fit both overloads of
    // reply(). This one sends the text as it is, so it need not be JSON.
    reply("/sns/userinfo", std::string("not json"));
    auto broken = one("getUserInfo", {"weixin", "cb3"});
    EXPECT_EQ(broken.status, 2);
    EXPECT_EQ(broken.payload["code"], 3840);
    EXPECT_EQ(broken.payload["message"], PGWXAPI::parseError().description);

    // Expired, and the refresh fails: that failure is the answer.
    platform::MainLoop::shared().advance(7300 * 1000);
    reply("/sns/oauth2/refresh_token", json{{"errcode", 42002}});
    auto refused = one("getUserInfo", {"weixin", "cb4"});
    EXPECT_EQ(refused.payload["code"], -1);
    // The two requests are the good and the broken profile above. The failed refresh must not be
    // followed by a third.
    EXPECT_EQ(hitsOf("/sns/userinfo"), 2);

    // Expired, refreshed: the profile is read with the new token.
    reply("/sns/oauth2/refresh_token", json{{"access_token", "AT-9"}, {"expires_in", 60}});
    reply("/sns/userinfo", profile);
    EXPECT_EQ(one("getUserInfo", {"weixin", "cb5"}).payload["userInfo"], profile);
    EXPECT_EQ(paramOf("/sns/userinfo", "access_token"), "AT-9");
}

// Follows the state file through login, restart, profile, refresh and logout. Each change must be
// in the file by the time the page has its answer, so that nothing is lost if the app ends right
// after.
TEST_F(WXOauthTest, StateIsWrittenAtOnceAndSurvivesARestart) {
    ASSERT_EQ(one("login", {"weixin", "cb1", {{"state", "keep"}}}).status, 1);
    // Written before the page heard of it: no background needed.
    const json saved = savedFile();
    EXPECT_EQ(saved["access_token"], "AT-1");
    EXPECT_EQ(saved["refresh_token"], "RT-1");
    EXPECT_EQ(saved["extra"], "keep");
    // The file keeps the time of expiry and not the lifetime. A lifetime of 7200 would seem to
    // start anew after each restart.
    EXPECT_NEAR(saved["expires_in"].get<double>(), kEpoch + 7200, 10);  // absolute
    EXPECT_FALSE(wx()->needToSaveFile());
    for (const char* secret : {"AT-1", "RT-1", kSecret}) {
        const auto bytes = platform::readFile(dataPath / "weixin_oauth");
        ASSERT_TRUE(bytes);
        // The tokens and the secret must not be readable in the raw bytes of the file.
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()).find(secret), std::string::npos);
    }

    restart();
    EXPECT_EQ(wx()->extra(), "keep");
    // Lets some of the lifetime pass after the restart, so that time left and full lifetime can be
    // told apart.
    platform::MainLoop::shared().advance(200 * 1000);
    // The reply of the exchange is gone after the restart, so the result is put together from the
    // saved fields.
    auto after = one("login", {"weixin", "cb2"});
    const json& result = after.payload["authResult"];
    EXPECT_EQ(result["access_token"], "AT-1");
    EXPECT_EQ(result["openid"], "o-user");
    EXPECT_EQ(result["refresh_token"], "RT-1");
    EXPECT_EQ(result["scope"], "snsapi_userinfo");
    // The saved time of expiry is turned back into seconds left: 7200 minus the 200 that have
    // passed gives about 7000.
    EXPECT_NEAR(result["expires_in"].get<double>(), 7200 - 200, 10);  // seconds left
    // The only authorisation is the one before the restart, so the restored token was enough.
    EXPECT_EQ(sentToWeChat(), 1u);

    // A profile and a refreshed token are written at once too.
    const json profile = {{"openid", "o-user"}, {"nickname", "Ann"}};
    reply("/sns/userinfo", profile);
    ASSERT_EQ(one("getUserInfo", {"weixin", "cb-p"}).status, 1);
    EXPECT_EQ(savedFile()["userInfo"], profile);
    // Together with the time already passed this lies beyond the expiry, so the next login
    // refreshes.
    platform::MainLoop::shared().advance(7200 * 1000);
    reply("/sns/oauth2/refresh_token", json{{"access_token", "AT-3"}, {"expires_in", 60}, {"refresh_token", "RT-3"}});
    ASSERT_EQ(one("login", {"weixin", "cb-r"}).status, 1);
    EXPECT_EQ(savedFile()["access_token"], "AT-3");
    EXPECT_EQ(savedFile()["refresh_token"], "RT-3");
    EXPECT_FALSE(wx()->needToSaveFile());

    auto out = one("logout", {"weixin", "cb3"});
    EXPECT_EQ(out.status, 1);
    // After a logout the page still gets the token fields, but as empty text.
    EXPECT_EQ(out.payload["authResult"]["access_token"], "");
    EXPECT_EQ(out.payload["authResult"]["openid"], "");
    EXPECT_TRUE(out.payload["authResult"].contains("expires_in"));
    EXPECT_FALSE(out.payload.contains("extra"));
    const json cleared = savedFile();
    // In the file the token is absent and not empty, while the expiry stays as a member.
    EXPECT_FALSE(cleared.contains("access_token"));
    EXPECT_TRUE(cleared.contains("expires_in"));
    // The restart shows that the logout reached the file. Otherwise the old token would come back
    // here.
    restart();
    EXPECT_EQ(one("getUserInfo", {"weixin", "cb4"}).payload["code"], -1001);

    // A damaged file is no state at all.
    platform::writeFileAtomically(dataPath / "weixin_oauth", std::vector<std::uint8_t>{1, 2, 3});
    restart();
    EXPECT_FALSE(wx()->accessToken());
    EXPECT_EQ(wx()->expireTime(), 0);

    // An expiry beyond any clock is no expiry: the token is kept, to be refreshed.
    for (double at : {1e300, -1e300}) {
        // The file is sealed in the valid way, so only the value of the expiry is out of range and
        // the rest of the state must be read.
        auto sealed = PGOauth::sealState(json{{"access_token", "AT-2"}, {"expires_in", at}}, "tessbrindle");
        ASSERT_TRUE(sealed);
        ASSERT_TRUE(platform::writeFileAtomically(dataPath / "weixin_oauth", *sealed));
        restart();
        EXPECT_EQ(wx()->accessToken(), "AT-2");
        // An expiry of 0 lies in the past, so the kept token is refreshed before it is used.
        EXPECT_EQ(wx()->expireTime(), 0);
    }
}

TEST_F(WXOauthTest, ANewCallAnswersTheOneItReplacesAndLateRepliesAnswerNobody) {
    wechatApp(true, false, 0, false);
    // The login is left waiting, because this WeChat takes requests without answering them.
    call(*manager, "login", {"weixin", "cb-old"});
    EXPECT_TRUE(answers().empty());
    clearAnswers();
    auto replaced = page("getUserInfo", {"weixin", "cb-new"});
    ASSERT_EQ(replaced.size(), 2u);
    // The replaced call is answered first and with an error, so its page does not wait forever.
    // The new call then gets its own answer, which is -1001 because nobody is logged in.
    EXPECT_EQ(replaced[0].callbackId, "cb-old");
    EXPECT_EQ(replaced[0].payload["code"], -1);
    EXPECT_EQ(replaced[1].payload["code"], -1001);
    // WeChat's late answer belongs to no pending login: no exchange.
    wx()->onResp(authResp(0, "late", std::nullopt));
    play();
    EXPECT_EQ(answers().size(), 2u);
    EXPECT_EQ(hitsOf("/sns/oauth2/access_token"), 0);

    // A service gone before WeChat answers is not touched.
    call(*manager, "login", {"weixin", "cb-gone"});
    // The weak pointer does not keep the service alive. It only shows below that the manager held
    // the last reference.
    std::weak_ptr<PGWXOauth> weak = wx();
    manager.reset();
    clearAnswers();
    EXPECT_TRUE(weak.expired());
    platform::SimulatedWeChat::shared().apply([] {
        platform::SimulatedWeChatSettings s;
        return s;
    }());
    // The answer comes in through the host, which outlives the service and must cope with its
    // absence.
    QVUnityHandleMediator::sharedMediator().handleOpenURL(std::string(kWxAppID) + "://oauth?code=c&state=");
    play();
    EXPECT_EQ(hitsOf("/sns/oauth2/access_token"), 0);
}

// Messages that come from WeChat itself are not answers to a call. Their text is kept with the
// host, and the latest one replaces the one before.
TEST_F(WXOauthTest, LaunchMessagesReachTheHostAndARefusedSendIsAnswered) {
    auto launch = std::make_shared<wechat::LaunchFromWXReq>();
    auto message = wechat::WXMediaMessage::message();
    message->setMessageExt(std::string("ext-launch"));
    launch->setMessage(message);
    wx()->onReq(launch);
    EXPECT_EQ(QVUnityHandleMediator::launchFromWXReq(), "ext-launch");
    auto mini = std::make_shared<wechat::WXLaunchMiniProgramResp>();
    mini->setExtMsg(std::string("ext-mini"));
    wx()->onResp(mini);
    EXPECT_EQ(QVUnityHandleMediator::launchFromWXReq(), "ext-mini");

    // WeChat does not open: the calls that sent the request hear -1.
    wechatApp(true, true);
    EXPECT_EQ(one("login", {"weixin", "cb-l"}).payload["code"], -1);
    EXPECT_EQ(one("authorize", {"weixin", "cb-a"}).payload["code"], -1);
}

// WeChat carries a scope and a state of 1024 UTF-16 units at most: a longer
// one is refused at once, and nothing goes to WeChat or into the state.
TEST_F(WXOauthTest, AScopeOrStateLongerThanWeChatCarriesIsRefusedBeforeAnythingIsSent) {
    wechatApp(true, false, 0, false);  // takes the request, never answers
    // The limit counts UTF-16 units, so it differs from both bytes and characters. This character
    // takes four bytes in UTF-8 and two units in UTF-16.
    const std::string pair = "\xF0\x9F\x98\x80";  // one character, two units
    std::string pairs;
    for (int i = 0; i < 512; ++i) pairs += pair;
    struct Case {
        const char* name;
        std::string value;
        bool refused;
    };
    // 512 pairs are 2048 bytes but exactly 1024 units, so they pass, and one more letter makes
    // 1025 and is refused. Counting bytes would refuse the third case, and counting characters
    // would accept the fourth.
    const Case cases[] = {
        {"1024 units", std::string(1024, 's'), false},
        {"1025 units", std::string(1025, 's'), true},
        {"512 pairs: 1024 units in 2048 bytes", pairs, false},
        {"512 pairs and one unit more", pairs + "s", true},
    };
    for (const auto& c : cases) {
        for (const char* key : {"state", "scope"}) {
            for (const char* method : {"authorize", "login"}) {
                SCOPED_TRACE(std::string(c.name) + ", " + key + ", " + method);
                // An accepted call stays pending here. Without a restart the next call would
                // replace it, and its error answer would be counted with the new one's.
                restart();
                const auto received = platform::SimulatedWeChat::shared().received().size();
                const auto all = page(method, {"weixin", "cb", {{key, c.value}}});
                if (!c.refused) {
                    EXPECT_TRUE(all.empty());
                    EXPECT_GT(platform::SimulatedWeChat::shared().received().size(), received);
                    continue;
                }
                ASSERT_EQ(all.size(), 1u);
                EXPECT_EQ(all[0].status, 2);
                EXPECT_EQ(all[0].payload, json({{"code", -1}, {"message", wx()->errorMsgWithCode(-1)}}));
                // The refusal happens before anything is sent, so WeChat has received nothing new.
                EXPECT_EQ(platform::SimulatedWeChat::shared().received().size(), received);
                // The value that was too long must not stay in the service either, where a later
                // call could pick it up.
                EXPECT_FALSE(wx()->extra());
                EXPECT_FALSE(wx()->mscope());
            }
        }
    }
}

// A token reply must carry its token: without a non-empty text one the login
// is not made, and each caller takes its own error road.
TEST_F(WXOauthTest, ATokenReplyWithoutATextAccessTokenIsNoLogin) {
    // The four bodies have a token that is a number, empty, null, or missing. Some carry a valid
    // openid or refresh token, which must not make up for it.
    for (const json& body : {json{{"access_token", 123}, {"expires_in", 7200}, {"openid", "o"}, {"refresh_token", "R"}},
                             json{{"access_token", ""}, {"openid", "o"}}, json{{"access_token", nullptr}},
                             json{{"openid", "o"}, {"refresh_token", "R"}}}) {
        SCOPED_TRACE(body.dump());
        restart();
        reply("/sns/oauth2/access_token", body);
        const auto login = one("login", {"weixin", "cb-l"});
        EXPECT_EQ(login.status, 2);
        EXPECT_EQ(login.payload["code"], -1);
        EXPECT_FALSE(wx()->accessToken());
        // The failed login left no token behind, so the profile call is refused as if no login had
        // been tried.
        EXPECT_EQ(one("getUserInfo", {"weixin", "cb-u"}).payload["code"], -1001);
    }

    reply("/sns/oauth2/access_token", exchangeReply());
    ASSERT_EQ(one("login", {"weixin", "cb-1"}).status, 1);
    // Past the lifetime of 7200 seconds, so both calls below start with a refresh.
    platform::MainLoop::shared().advance(7300 * 1000);
    reply("/sns/oauth2/refresh_token", json{{"access_token", 5}, {"expires_in", 7200}, {"refresh_token", "RT-2"}});
    // The profile's refresh answers the error; the profile is not asked for.
    const auto profile = one("getUserInfo", {"weixin", "cb-2"});
    EXPECT_EQ(profile.status, 2);
    EXPECT_EQ(profile.payload["code"], -1);
    EXPECT_EQ(hitsOf("/sns/userinfo"), 0);
    // The failed refresh must not overwrite the token already held.
    EXPECT_EQ(wx()->accessToken(), "AT-1");
    // Login's refresh goes back to WeChat for a new code.
    const auto sent = sentToWeChat();
    // The token is still expired and the refresh still fails, but login has a way to go on that
    // the profile call does not have.
    const auto again = one("login", {"weixin", "cb-3"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.payload["authResult"], exchangeReply());
    EXPECT_EQ(sentToWeChat(), sent + 1);
}

// An authorisation answer that no call waits for, whether it reaches the
// service directly or through the host's handler slot, changes nothing.
TEST_F(WXOauthTest, AnAuthorisationAnswerNoCallWaitsForChangesNothing) {
    // Nothing has been asked yet, so this success is not connected to any request.
    wx()->onResp(authResp(0, "stray-1", std::nullopt));
    play();
    EXPECT_FALSE(wx()->code());
    ASSERT_EQ(one("login", {"weixin", "cb"}).status, 1);
    // Kept to compare with later: the stray answers must not replace the code of the finished
    // login.
    const auto code = wx()->code();
    ASSERT_TRUE(code);
    clearAnswers();
    wx()->onResp(authResp(0, "stray-2", std::nullopt));
    // The third stray code takes the longer way, through the host's handling of an opened address.
    QVUnityHandleMediator::sharedMediator().handleOpenURL(std::string(kWxAppID) + "://oauth?code=stray-3&state=");
    play();
    EXPECT_EQ(wx()->code(), code);
    EXPECT_TRUE(answers().empty());
    // The one exchange is that of the real login, and none of the three stray codes was sent on.
    EXPECT_EQ(hitsOf("/sns/oauth2/access_token"), 1);
}

}  // namespace

}  // namespace wx_oauth_tests
