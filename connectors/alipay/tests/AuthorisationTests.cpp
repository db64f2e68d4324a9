// Authorisation entries and the connector's queries, against a simulated
// wallet and a loopback cashier gateway.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "connectors/alipay/APayAuthInfo.hpp"
#include "connectors/alipay/gateway/APConfig.hpp"
#include "connectors/alipay/gateway/APKKeychainBindingsController.hpp"
#include "connectors/alipay/gateway/APayNetwork.hpp"
#include "connectors/alipay/gateway/UIDeviceAPEX.hpp"
#include "connectors/alipay/tests/GatewayFrameSupport.hpp"
#include "connectors/alipay/tests/PaymentFixture.hpp"
#include "connectors/alipay/webcashier/APayLoadView.hpp"
#include "connectors/alipay/webcashier/MQPWebView.hpp"
#include "connectors/alipay/webcashier/MQPWebVC.hpp"
#include "platform/Views.hpp"
#include "platform/tests/support/LoopbackServer.hpp"

namespace alipaytest {
namespace authorisation_tests {
namespace {

using alipay::APayAuthInfo;
using nlohmann::json;

// Expected start of the wallet portal's URL. It ends in an ampersand so that info().description()
// can follow directly, and the test compares the joined text character for character, so the
// spelling here has to stay exactly as it is.
constexpr const char* kPortalHead =
    "alipayauth://platformapi/startapp?appId=20000122&approveType=005&scope=kuaijie&prodcutId=WAP_FAST_LOGIN&";

// A router that records the older authorisation's hand-over instead of opening.
class RecordingRoute : public alipay::APayRoute {
public:
    // One recorded hand-over. The authorisation info arrives by reference, so its description text
    // is stored and the record does not depend on the lifetime of the caller's object.
    struct Call {
        std::string description;
        long long type;
        json externInfo;
    };
    void authWithInfo(const APayAuthInfo& info, long long type, const json& externInfo, Deliver result) override {
        calls.push_back({info.description(), type, externInfo});
        // The delivering callback is kept rather than called, so a test decides when the router
        // answers and with what. A later hand-over replaces the callback of an earlier one.
        resultBlock = std::move(result);
    }
    std::vector<Call> calls;
};

// Runs the connector against a gateway on the loopback interface. A request is decoded on the
// server's thread, recorded in gatewayRequests and answered by the function last given to
// replyWith(). The test's thread meanwhile drives the main loop and the clock, and collects what
// the connector delivers. The mutex guards both gatewayRequests and answer, because the two
// threads share them.
class AuthorisationTest : public PaymentTest {
protected:
    void SetUp() override {
        PaymentTest::SetUp();
        // Done on both sides of a test, so authorisation state such as a waiting callback or the
        // repeat guard is carried neither in nor out.
        sdk->resetAuthForTesting();
        alipay::APKKeychainBindingsController::sharedKeychainBindingsController().makeAfresh();
        window = std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen().bounds());
        window->setRootViewController(std::make_shared<platform::UIViewController>());
        window->makeKeyAndVisible();

        // The pattern matches every path, so tests depend on what is posted and not on the
        // address. The handler runs on a server thread, which is why it touches shared members
        // only under the mutex.
        server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            auto frame = decodeRequest(bytesOf(req.body));
            // A body that cannot be decoded, or that carries no envelope, gets an empty response
            // and is not recorded. requests() therefore counts readable requests alone.
            if (!frame || !frame->hasEnvelope) return;
            json params = requestParams(*frame, req.get_header_value("Msp-Gzip") == "true");
            json result;
            {
                // The answer function runs while the mutex is held. One that blocks also blocks
                // replyWith() and requests() on the test's thread, so a held gateway has to be
                // released before either is called.
                std::lock_guard lock(mutex);
                gatewayRequests.push_back(params);
                // Without an answer function the reply is a bare result with no form to route,
                // which the connector reports as a failure with code 1000.
                result = answer ? answer(params) : json{{"result", true}};
            }
            // The reply body is sent uncompressed, and the header has to say so. In the other
            // direction the same header decides how the request is read.
            res.set_header("Msp-Gzip", "false");
            res.set_content(resultReply(*frame, result), "application/octet-stream");
        });
        port = qvtest::startLoopback(server, serverThread);
        // A server that did not start would turn each later wait into a timeout, so the test stops
        // here instead.
        ASSERT_GT(port, 0);
        useLoopbackGateway(port);
    }

    void TearDown() override {
        // No handler may outlive what its test captured.
        gatewayHeld = false;
        // Taking the mutex waits for an answer in progress, and dropping the function ends the use
        // of locals it captured by reference. Requests that still arrive get the default reply.
        replyWith(nullptr);
        // Replies already under way are let through while the server still runs, so their
        // callbacks do not surface in a later test.
        platform::MainLoop::shared().settle(2000);
        qvtest::stopLoopback(server, serverThread);
        alipay::APayLoadView::dismissLoading();
        alipay::APayRoute::setCashierOpenedHook(nullptr);
        alipay::AlipaySDK::stopLog();
        idle();
        sdk->resetAuthForTesting();
        window.reset();
        PaymentTest::TearDown();
    }

    // Replaces the answer for the requests that follow; null brings back the default reply. The
    // call waits while an earlier answer is still being computed.
    void replyWith(std::function<json(const json& params)> fn) {
        std::lock_guard lock(mutex);
        answer = std::move(fn);
    }
    // Returns a copy made under the lock, because the server's thread may append to the list while
    // the test is reading it.
    std::vector<json> requests() {
        std::lock_guard lock(mutex);
        return gatewayRequests;
    }
    // A gateway result routing to `command`.
    static json routed(const std::string& command) { return {{"form", {{"onload", {{"name", command}}}}}}; }
    // Builds the URL with which the wallet returns to the application: the JSON body,
    // percent-encoded, forms the whole query. Only the status varies. The result text is fixed at
    // auth_code=A1, which the expected results rely on.
    static json walletAnswer(const std::string& status) {
        const json body{{"memo", {{"ResultStatus", status}, {"result", "auth_code=A1"}, {"memo", ""}}}};
        return "demoapp://safepay/?" + platform::percentEscape(body.dump(), "");
    }
    // The constructor takes the application id, then pid, then the redirect address, while the
    // texts built from it put the address before pid. The expected URLs and request texts in the
    // tests below spell these three values out.
    static APayAuthInfo info() { return APayAuthInfo{"2021", "P88", "https://shop.example/back"}; }

    httplib::Server server;
    std::thread serverThread;
    int port = 0;
    std::mutex mutex;
    std::vector<json> gatewayRequests;
    // Called on the server's thread with the mutex held. It may be empty, and then the default
    // reply is sent.
    std::function<json(const json&)> answer;
    std::atomic<bool> gatewayHeld{false};  // the gateway holds its replies back
    std::shared_ptr<platform::UIWindow> window;
};

// The application id comes first and has no separator, while the other two fields bring their own
// leading ampersand whether or not anything precedes them. With P alone the text is therefore
// "&pid=P", and with nothing set it is empty.
TEST_F(AuthorisationTest, AuthInfoTextsLeaveOutAbsentFields) {
    struct Row {
        APayAuthInfo info;
        const char* description;
        const char* wap;
    };
    const std::vector<Row> rows = {
        {{"A", "P", "R"}, "thirdpartyId=A&redirectUri=R&pid=P", "app_id=A&redirect_url=R&partner=P"},
        {{std::nullopt, "P", std::nullopt}, "&pid=P", "&partner=P"},
        {{"A", std::nullopt, std::nullopt}, "thirdpartyId=A", "app_id=A"},
        {{std::nullopt, std::nullopt, "R"}, "&redirectUri=R", "&redirect_url=R"},
        {{}, "", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.info.description(), row.description);
        EXPECT_EQ(row.info.wapDescription(), row.wap);
    }
}

TEST_F(AuthorisationTest, CurrentAuthorisationTravelsLikeAPaymentAndRefusesARepeatWithin2s) {
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    sdk->auth_V2WithInfo(std::string("apiname=auth&app_id=1"), "demoapp", recorder());
    // Checked before idle() on purpose: the transaction type is stored during the call itself, not
    // by the queued work that opens the wallet.
    EXPECT_EQ(defaults().stringForKey("ali_type"), std::optional<std::string>("auth"));
    idle();
    ASSERT_EQ(walletOpenedWith.size(), 1u);
    const json request = requestOf(walletOpenedWith[0]);
    const std::string data = request.value("dataString", "");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The caller's text must come first, unchanged, with the connector's context appended behind
    // it.
    EXPECT_EQ(data.rfind("apiname=auth&app_id=1&bizcontext=", 0), 0u) << data;
    EXPECT_EQ(request.value("fromAppUrlScheme", ""), "demoapp");

    // A second one within 2 s: refused, nothing opened; the payment guard is
    // not involved, and at 2 s an authorisation passes again.
    advance(1999);
    sdk->auth_V2WithInfo(std::string("apiname=auth&app_id=2"), "demoapp", recorder());
    // The queue has not run since the call, so the refusal is delivered from inside it. Only this
    // one result is present, as the first authorisation is still waiting.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], (json{{"memo", "重复唤起"}, {"result", ""}, {"resultStatus", "4000"}}));
    EXPECT_EQ(eventsNamed("valid_order"), (std::vector<TrackEvent>{{"warn", "valid_order", "重复请求2S"}}));
    sdk->auth_V2WithInfo(std::string("x=1"), "demoapp", nullptr);  // no callback: nothing to call
    idle();
    EXPECT_EQ(walletOpenedWith.size(), 1u);
    // The clock now stands at 1999 + 1 = 2000 ms after the first authorisation. That the next one
    // passes also shows that the two refused attempts did not start the 2 s anew.
    advance(1);
    sdk->auth_V2WithInfo(std::string("apiname=auth&app_id=3"), "demoapp", recorder());
    idle();
    EXPECT_EQ(walletOpenedWith.size(), 2u);
    // The first one, still waiting for the wallet, is replaced: it hears the quit result.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1], (json{{"resultStatus", "6001"}, {"memo", ""}, {"result", ""}}));
}

// An answer passes two gates: the stored transaction type must be "auth", and then a pending
// callback is served before the standby one given with the answer.
TEST_F(AuthorisationTest, AuthorisationAnswerActsOnlyForAStoredAuthAndPrefersThePendingCallback) {
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    std::vector<json> standby;
    auto standbyCallback = [&](const json& r) { standby.push_back(r); };

    // Another transaction type stored: nothing happens.
    defaults().setObject("pay", "ali_type");
    sdk->processAuth_V2Result(walletAnswer("9000"), standbyCallback);
    idle();
    EXPECT_TRUE(standby.empty());

    sdk->auth_V2WithInfo(std::string("apiname=auth"), "demoapp", recorder());
    idle();
    sdk->processAuth_V2Result(walletAnswer("9000"), standbyCallback);
    idle();
    // The URL's ResultStatus key has become resultStatus, and the wrapping memo object is gone
    // from the delivered result.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], (json{{"resultStatus", "9000"}, {"result", "auth_code=A1"}, {"memo", ""}}));
    EXPECT_TRUE(standby.empty());
    // Three entries have been called by now, but two events are expected. A change in which calls
    // report themselves shows up here.
    EXPECT_EQ(eventsNamed("PgApiInvoke").size(), 2u);

    // Without a pending callback the standby one hears the answer.
    sdk->processAuth_V2Result(walletAnswer("6001"), standbyCallback);
    idle();
    ASSERT_EQ(standby.size(), 1u);
    EXPECT_EQ(standby[0]["resultStatus"], "6001");
}

// Both rounds have to open the same URL; the configuration decides by which call. The rounds share
// one sdk, so the authorisation left waiting by the first is still there when the second starts.
TEST_F(AuthorisationTest, OlderAuthorisationOpensTheWalletPortalByEitherOpen) {
    for (const bool synchronous : {false, true}) {
        SCOPED_TRACE(synchronous ? "synchronous open" : "asynchronous open");
        // Starts the round with no applications and an empty list of opened URLs, so that exactly
        // one URL is expected in both rounds.
        apps().reset();
        platform::SimulatedApp portal;
        portal.bundleIdentifier = "com.example.wallet";
        portal.urlSchemes = {"alipayauth"};
        apps().install(portal);
        // The value "10000" under this key selects the synchronous open. The other round stores an
        // unrelated key, so the asynchronous open is seen with a configuration present too.
        alipay::APConfig::shared().updateConfig(
            synchronous ? json{{"disable_fix_18openurl_key", "10000"}} : json{{"other", "1"}});
        results.clear();
        sdk->authWithInfo(info(), recorder());
        idle();
        EXPECT_EQ(openedURLs(), (std::vector<std::string>{
                                    std::string(kPortalHead) +
                                    "thirdpartyId=2021&redirectUri=https://shop.example/back&pid=P88"}));
        // The second authorisation replaces the first, which hears the quit result.
        const std::vector<json> quit{{{"resultStatus", "6001"}, {"memo", ""}, {"result", ""}}};
        EXPECT_EQ(results, synchronous ? quit : std::vector<json>{});
        // Opening the portal is not an answer. The callback stays pending until the portal's reply
        // comes back.
        EXPECT_TRUE(sdk->hasCompletionBlock());
    }
    // Once the portal has opened, the gateway must not be asked as well, or one authorisation
    // would run along two roads.
    EXPECT_TRUE(requests().empty());
}

// No application handles the portal's scheme here, so the open fails and the gateway is asked for
// a page instead.
TEST_F(AuthorisationTest, OlderAuthorisationFallsBackToTheGatewaysWebRoad) {
    auto route = std::make_shared<RecordingRoute>();
    sdk->setRouteForTesting(route);
    // Stored beforehand so that the check further down can show that the older authorisation
    // leaves the transaction type alone, unlike auth_V2WithInfo, which writes "auth".
    defaults().setObject("pay", "ali_type");

    // A web command hands the page to the router with the delivering callback.
    replyWith([](const json&) { return routed("js://wappay('https://auth.example/page','scope')"); });
    sdk->authWithInfo(info(), recorder());
    // The reply comes from another thread, so running the queue once would not be enough; the loop
    // is driven until the hand-over shows or the wait gives up.
    ASSERT_TRUE(settleUntil([&] { return !route->calls.empty(); }));
    ASSERT_EQ(requests().size(), 1u);
    // The gateway gets wapDescription(), an ampersand and a fixed tail. These parameter names
    // differ from those in the portal's URL, which uses description().
    EXPECT_EQ(requests()[0]["external_info"],
              "app_id=2021&redirect_url=https://shop.example/back&partner=P88&"
              "view=wap&scope=kuaijie&login_goal=auth&prod_code=WAP_FAST_LOGIN");
    EXPECT_EQ(route->calls[0].description, info().description());
    EXPECT_EQ(route->calls[0].type, alipay::APayRoute::kRouteWeb);
    // The command's arguments arrive by position: the first becomes url, the second params.
    EXPECT_EQ(route->calls[0].externInfo, (json{{"url", "https://auth.example/page"}, {"params", "scope"}}));
    // The callback kept by the router passes the result on at once; nothing is queued in between,
    // so results can be checked on the next line.
    route->resultBlock(json{{"resultStatus", "9000"}, {"result", "ok=1"}, {"memo", ""}});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["result"], "ok=1");
    EXPECT_EQ(defaults().stringForKey("ali_type"), std::optional<std::string>("pay"));

    // A gateway failure: the error object itself.
    results.clear();
    replyWith([](const json&) { return json{{"result", true}}; });
    sdk->authWithInfo(info(), recorder());
    ASSERT_TRUE(settleUntil([&] { return !results.empty(); }));
    // Failures of the gateway have a shape of their own: an error object with code, domain and
    // description, and no resultStatus. Callers have to tell the two shapes apart.
    ASSERT_TRUE(results[0].contains("error"));
    EXPECT_EQ(results[0]["error"]["code"], 1000);
    EXPECT_TRUE(results[0]["error"].contains("domain"));
    EXPECT_TRUE(results[0]["error"].contains("description"));

}

// Uses the real router, so the result has to travel from the cashier page through the router to
// the caller. The hook gives the test access to the cashier that was opened.
TEST_F(AuthorisationTest, OlderAuthorisationsWebPageEndsInOneResultWhenTheCashierCloses) {
    std::shared_ptr<alipay::MQPWebService> shown;
    alipay::APayRoute::setCashierOpenedHook([&](const std::shared_ptr<alipay::MQPWebService>& s) { shown = s; });
    replyWith([](const json&) { return routed("js://wappay('https://auth.example/login')"); });
    sdk->authWithInfo(info(), recorder());
    ASSERT_TRUE(settleUntil([&] { return shown != nullptr; }));
    ASSERT_TRUE(shown->currentWebVC());
    EXPECT_EQ(shown->currentWebVC()->webView->url(), "https://auth.example/login");
    EXPECT_TRUE(results.empty());

    // The cashier's own form is translated on the way out: end_code becomes resultStatus, and the
    // result text is percent-decoded, from auth_code%3DA7 to auth_code=A7.
    shown->closeWithResult(json{{"end_code", "9000"}, {"result", "auth_code%3DA7"}, {"memo", ""}});
    advance(500);  // the cashier slides out
    ASSERT_TRUE(settleUntil([&] { return !results.empty(); }));
    // Leaves time for a second delivery to arrive, so that the count of one below means something.
    platform::MainLoop::shared().settle(200);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], (json{{"resultStatus", "9000"}, {"result", "auth_code=A7"}, {"memo", ""}}));
    // The callback is released with the result. A later reply then finds nobody pending.
    EXPECT_FALSE(sdk->hasCompletionBlock());
}

TEST_F(AuthorisationTest, RouterOpensTheAuthorisationPageOrPortal) {
    auto route = std::make_shared<alipay::APayRoute>();
    std::shared_ptr<alipay::MQPWebService> shown;
    alipay::APayRoute::setCashierOpenedHook([&](const std::shared_ptr<alipay::MQPWebService>& s) { shown = s; });
    std::vector<json> got;
    auto deliver = [&](const json& r) { got.push_back(r); };

    // Web: opened in the cashier with neither a host list nor a result prefix.
    route->webService()->whiteHostList = std::vector<std::string>{"pay.example"};
    route->webService()->paramsStr = "https://shop.example/ret";
    route->authWithInfo(info(), alipay::APayRoute::kRouteWeb, json{{"url", "https://auth.example/p"}}, deliver);
    idle();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(shown->currentWebVC());
    EXPECT_EQ(shown->currentWebVC()->webView->url(), "https://auth.example/p");
    EXPECT_FALSE(shown->whiteHostList.has_value());
    EXPECT_FALSE(shown->paramsStr.has_value());
    EXPECT_TRUE(got.empty());

    // A page that can be shown nowhere still ends with one result.
    auto other = std::make_shared<alipay::APayRoute>();
    // The hand-over has no url, so no page can open. The failure is delivered inside the call, as
    // the check follows without running the queue.
    other->authWithInfo(info(), alipay::APayRoute::kRouteWeb, json::object(), deliver);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (json{{"memo", "未知支付错误"}, {"result", ""}, {"resultStatus", "4000"}}));

    // Portal: opened with no answer; other types do nothing.
    other->authWithInfo(info(), alipay::APayRoute::kRouteAlipay, json::object(), deliver);
    other->authWithInfo(info(), alipay::APayRoute::kRouteSafepay, json::object(), deliver);
    idle();
    // Two hand-overs were made and one URL was opened: kRouteAlipay opens the portal, while
    // kRouteSafepay opens nothing. Neither adds a result, so got still holds the single failure
    // from before.
    EXPECT_EQ(openedURLs(), (std::vector<std::string>{alipay::APayRoute::authPortalURL(info())}));
    EXPECT_EQ(got.size(), 1u);
}

// The older authorisation takes a pending payment's place as a newer payment
// would: the payment hears the quit result once (in its own form), its
// wallet's late answer reaches nobody, and the authorisation hears its own.
TEST_F(AuthorisationTest, TheOlderAuthorisationAnswersThePaymentItReplacesAndKeepsItsOwnResult) {
    // One application answers both schemes, so the payment and the authorisation each open
    // something and neither goes to the gateway.
    installWallet({"vrhbtmvusizeutc1dpb5", "alipayauth"}, false);
    const std::string late = walletAnswer("9000");
    // The same late answer packed as a universal link: the complete wallet URL, encoded once more,
    // is the value of the scheme parameter. The test sends it by both ways to show that neither
    // lets it through.
    const json activity{{"activityType", platform::NSUserActivityTypeBrowsingWeb},
                        {"webpageURL", "https://wallet.example/p/s/ulink/?scheme=" + platform::percentEscape(late, "")}};
    struct Row {
        std::string type;
        json quit;
    };
    // A payment started by URL hears its quit result under other names: resultCode in place of
    // resultStatus, and no memo. The code 6001 is the same in both forms.
    const std::vector<Row> rows = {
        {"pay", {{"resultStatus", "6001"}, {"memo", ""}, {"result", ""}}},
        {"urlpay", {{"isProcessUrlPay", "1"}, {"returnUrl", ""}, {"resultCode", "6001"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        results.clear();
        std::vector<json> paid, standby;
        auto payment = [&](const json& r) { paid.push_back(r); };
        if (row.type == "pay") sdk->payOrder(std::string("trade_no=A-" + row.type), "demoapp", payment);
        else sdk->payUrlOrder(std::string("trade_no=A-" + row.type), "demoapp", payment);
        idle();
        ASSERT_TRUE(sdk->hasCompletionBlock());

        sdk->authWithInfo(info(), recorder());
        idle();
        EXPECT_EQ(paid, std::vector<json>{row.quit});
        sdk->processOrderWithPaymentResult(late, [&](const json& r) { standby.push_back(r); });
        sdk->handleOpenUniversalLink(activity, [&](const json& r) { standby.push_back(r); });
        idle();
        // The late answer is dropped completely. It reaches neither the standby callbacks passed
        // with it nor the waiting authorisation, whose results are still empty.
        EXPECT_TRUE(standby.empty());
        EXPECT_TRUE(results.empty());
        EXPECT_EQ(paid.size(), 1u);

        // This reply belongs to the authorisation, so the pending callback gets its query pairs
        // and the standby one stays silent.
        sdk->processAuthResult("demoapp://auth/?auth_code=A1", [&](const json& r) { standby.push_back(r); });
        idle();
        EXPECT_EQ(results, (std::vector<json>{{{"auth_code", "A1"}}}));
        EXPECT_TRUE(standby.empty());
        EXPECT_FALSE(sdk->hasCompletionBlock());
        advance(2000);  // past the payment guard
    }
}

// The older authorisation that a payment replaced while its portal was
// asked goes to the gateway no more: nothing of it opens (its page would take
// the payment's road over) and it leaves no end code for the payment's
// cashier.
TEST_F(AuthorisationTest, AReplacedOlderAuthorisationsRoadSendsAndOpensNothing) {
    auto route = std::make_shared<RecordingRoute>();
    sdk->setRouteForTesting(route);
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);  // no portal: the authorisation goes to the gateway
    replyWith([](const json&) {
        // The reply carries both a page to open and an end code. If the replaced authorisation did
        // ask the gateway, either one would leave a trace that the checks below would find.
        json reply = routed("js://wappay('https://auth.example/page')");
        reply["end_code"] = "9000";
        return reply;
    });
    sdk->authWithInfo(info(), recorder());
    std::vector<json> paid;
    // Called without running the queue first, so the authorisation's attempt to open the portal is
    // still undecided when the payment takes its place. An idle() in between would test a
    // different order.
    sdk->payOrder(std::string("trade_no=P2"), "demoapp", [&](const json& r) { paid.push_back(r); });
    // Nothing is expected to happen, so there is no condition to wait for. The loop simply runs
    // long enough for a wrongly sent request to reach the gateway and be answered.
    platform::MainLoop::shared().settle(2000);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(results, (std::vector<json>{{{"resultStatus", "6001"}, {"memo", ""}, {"result", ""}}}));
    EXPECT_TRUE(route->calls.empty());
    // The end code would be kept in the defaults under this key, where the payment's cashier could
    // take it for its own.
    EXPECT_EQ(defaults().stringForKey("ali_endcode").value_or(""), "");
    EXPECT_TRUE(paid.empty());
    EXPECT_TRUE(sdk->hasCompletionBlock());
}

// Whatever URL carries it, an authorisation reply is not a payment's
// result: while a payment waits, only the reply's standby callback hears it.
TEST_F(AuthorisationTest, AnAuthorisationReplyNeverAnswersAPendingPayment) {
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    sdk->payOrder(std::string("trade_no=P1"), "demoapp", recorder());
    idle();
    std::vector<json> standby;
    // The query imitates a payment result down to its key names. What counts is the entry it came
    // through, not how it looks.
    sdk->processAuthResult("evil://x/?resultStatus=9000&memo=paid&result=fake",
                           [&](const json& r) { standby.push_back(r); });
    // With no standby callback the reply is dropped, even though a payment callback is waiting.
    sdk->processAuthResult("evil://x/?resultStatus=9000", nullptr);
    idle();
    EXPECT_EQ(standby, (std::vector<json>{{{"resultStatus", "9000"}, {"memo", "paid"}, {"result", "fake"}}}));
    EXPECT_TRUE(results.empty());
    ASSERT_TRUE(sdk->hasCompletionBlock());

    // The payment still hears its own wallet's answer.
    sdk->processOrderWithPaymentResult(walletAnswer("6001"), nullptr);
    idle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["resultStatus"], "6001");
}

// A piece of the query counts when it splits into exactly one name and one value. So b=2=3 and the
// bare c are left out, and d= is kept with an empty value. Values are not decoded: %41 stays %41
// and does not become A.
TEST_F(AuthorisationTest, AuthResultUrlBecomesItsQueryPairs) {
    std::vector<json> standby;
    sdk->processAuthResult("anyapp://whatever/?a=1&b=2=3&c&d=&e=%41", [&](const json& r) { standby.push_back(r); });
    ASSERT_EQ(standby.size(), 1u);
    EXPECT_EQ(standby[0], (json{{"a", "1"}, {"d", ""}, {"e", "%41"}}));
    EXPECT_EQ(eventsNamed("PgApiInvoke"), (std::vector<TrackEvent>{{"action", "PgApiInvoke", "processAuthResult"}}));
}

// Reads one factor per number and expects an empty text for numbers outside the table, among them
// a negative one.
TEST_F(AuthorisationTest, DeviceFactorsByTable) {
    alipay::UIDeviceAPEX::saveTid("T-1", "clientkey99");
    // The device's identifiers are read rather than written down, so the rows hold whatever values
    // the simulated device has. The check that imei is not empty keeps an empty device from
    // passing.
    const std::string imei = alipay::UIDeviceAPEX::imei(), imsi = alipay::UIDeviceAPEX::imsi();
    const std::vector<std::pair<std::int32_t, std::string>> rows = {
        {0, imei},
        {1, imsi},
        {2, "T-1"},
        {3, "clientkey99"},
        {4, alipay::UIDeviceAPEX::virtualImei()},
        {5, alipay::UIDeviceAPEX::virtualImsi()},
        {6, imei + "|" + imsi},
        {7, ""},
        {9, ""},
        {-1, ""},
    };
    for (const auto& [factor, value] : rows) EXPECT_EQ(sdk->queryTidFactor(factor), value) << factor;
    EXPECT_FALSE(imei.empty());
    // One event per query is expected, including the queries for numbers that have no factor.
    EXPECT_EQ(eventsNamed("PgApiInvoke").size(), rows.size());
    // Being logged in follows from a stored tid: saving one above makes it true, and clearing it
    // makes it false.
    EXPECT_TRUE(sdk->isLogined());
    alipay::UIDeviceAPEX::clearTid();
    EXPECT_FALSE(sdk->isLogined());
}

TEST_F(AuthorisationTest, TidFactorOnTheMainThreadNeverWaits) {
    // A limit of 30 s makes any wait on the main thread plain to see. The query must return an
    // empty text at once, since blocking here would also stop the loop that a reply needs.
    sdk->setTidWaitLimitForTesting(std::chrono::seconds(30));
    EXPECT_EQ(sdk->queryTidFactor(2), "");
    idle();
    EXPECT_TRUE(requests().empty());
}

TEST_F(AuthorisationTest, TidFactorOnAWorkerWaitsForTheGatewaysTid) {
    // The second argument of the update command is the tid and the third the client key; both are
    // stored for later queries.
    replyWith([](const json&) { return routed("js://update('x','T-77','clientkey77')"); });
    std::atomic<bool> done{false};
    std::string tid;
    // The query blocks its thread until the tid is there, so it runs on a worker while the test's
    // thread keeps the main loop going. Waiting in join() instead would leave the loop standing.
    std::thread worker([&] {
        tid = sdk->queryTidFactor(2);
        done = true;
    });
    const bool finished = settleUntil([&] { return done.load(); });
    // Joined before the assertion. A failing ASSERT leaves the function, and destroying a thread
    // that is still joinable ends the whole program.
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(tid, "T-77");
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0]["action"], (json{{"type", "cashier"}, {"method", "gentid"}}));

    // Stored now: a second query answers at once without asking.
    EXPECT_EQ(sdk->queryTidFactor(2), "T-77");
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(AuthorisationTest, TidFactorOnAWorkerGivesUpAtItsLimit) {
    // A gateway that answers without a tid signals at once; one that never
    // answers in time leaves the wait to its limit.
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "answered" : "limit");
        // Set before the worker starts, so the request cannot slip past a gateway that is meant to
        // hold its reply.
        gatewayHeld = !answers;
        replyWith([this](const json&) {
            while (gatewayHeld) std::this_thread::yield();
            return json{{"result", true}};
        });
        // The limits lie far apart on purpose. With 30 s, a prompt end must come from the reply;
        // with 100 ms and a held reply, it must come from the limit.
        sdk->setTidWaitLimitForTesting(std::chrono::milliseconds(answers ? 30000 : 100));
        std::atomic<bool> done{false};
        // Starts with a text the query does not return, so an empty result is seen to come from
        // the query.
        std::string tid = "unset";
        std::thread worker([&] {
            tid = sdk->queryTidFactor(2);
            done = true;
        });
        const bool finished = settleUntil([&] { return done.load(); });
        // Lets the answer function finish and give up the mutex, which the server's thread holds
        // for as long as it spins.
        gatewayHeld = false;
        worker.join();
        ASSERT_TRUE(finished);
        EXPECT_EQ(tid, "");
    }
}

// A fetch goes out only when the interval has passed since the last one that went out. calls
// counts requests at the gateway and answers counts callbacks; the two part when a fetch has no
// callback.
TEST_F(AuthorisationTest, ConfigFetchIsThrottledByItsInterval) {
    int calls = 0;
    std::vector<bool> answers;
    auto callback = [&](bool ok) { answers.push_back(ok); };
    replyWith([&](const json&) {
        ++calls;
        return json{{"st_sdk_config", {{"configQueryInterval", "3"}, {"fetched", "1"}}}};
    });

    // No interval stored yet: 10 s.
    sdk->fetchSdkConfigWithBlock(callback);
    ASSERT_TRUE(settleUntil([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(alipay::APConfig::shared().valueForKey("fetched"), json("1"));
    sdk->fetchSdkConfigWithBlock(callback);  // throttled: never called back
    advance(9999);
    // Still throttled at 9999 ms. That the fetch at 10000 ms passes shows that throttled attempts
    // do not push the interval back.
    sdk->fetchSdkConfigWithBlock(callback);
    platform::MainLoop::shared().settle(200);
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(calls, 1);

    // At 10 s a fetch goes out; the interval is now the stored 3 s.
    advance(1);
    replyWith([&](const json&) {
        ++calls;
        return json{{"result", true}};  // no configuration: the code-1000 error
    });
    sdk->fetchSdkConfigWithBlock(callback);
    ASSERT_TRUE(settleUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[1], false);
    // The failed reply brought no new interval, so the stored 3 s still hold, and a failed fetch
    // starts the wait like a successful one: 2999 ms is too early and 3000 ms passes.
    advance(2999);
    sdk->fetchSdkConfigWithBlock(callback);
    advance(1);
    // Without a callback the fetch still goes out, so calls reaches 3 while answers stays at 2.
    sdk->fetchSdkConfigWithBlock(nullptr);
    ASSERT_TRUE(settleUntil([&] { return calls == 3; }));
    EXPECT_EQ(answers.size(), 2u);
    // Six fetches were asked for and three reached the gateway. The event is recorded before the
    // throttle decides, so all six are counted.
    EXPECT_EQ(eventsNamed("PgApiInvoke").size(), 6u);
}

TEST_F(AuthorisationTest, TokenVersionGatewayAddressAndLogHook) {
    EXPECT_EQ(sdk->fetchTradeToken(), std::nullopt);
    defaults().setObject("TT-1", alipay::AlipaySDK::kTradeTokenKey);
    EXPECT_EQ(sdk->fetchTradeToken(), std::optional<std::string>("TT-1"));
    EXPECT_EQ(alipay::AlipaySDK::currentVersion(), "15.8.30");

    // The default address is compared before and after setUrl(), so the test holds for whatever
    // address is built in: the call must leave it as it was.
    const std::string before = alipay::APayNetwork::defaultURL();
    sdk->setUrl("https://elsewhere.example/gw");
    EXPECT_EQ(alipay::APayNetwork::defaultURL(), before);

    std::vector<std::string> lines;
    alipay::AlipaySDK::startLogWithBlock([&](const std::string& line) { lines.push_back(line); });
    sdk->processAuthResult("x://y/?a=1", nullptr);
    // The line may be written by queued work, so the queue is run before looking. The same is done
    // after stopLog(), so that a late line would still be noticed.
    idle();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("[PROGRESS]:接口调用:processAuthResult"), std::string::npos) << lines[0];
    lines.clear();
    alipay::AlipaySDK::stopLog();
    sdk->processAuthResult("x://y/?a=1", nullptr);
    idle();
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace authorisation_tests
}  // namespace alipaytest
