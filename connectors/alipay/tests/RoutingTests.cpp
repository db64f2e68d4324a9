// The gateway answer's routing: the facade reads the answer, the router opens
// the wallet, the store page, a confirm dialog or the web cashier, and the
// cashier's close becomes the payment's result.
#include "connectors/alipay/APayAuthInfo.hpp"
#include "connectors/alipay/APayRoute.hpp"
#include "connectors/alipay/gateway/APConfig.hpp"
#include "connectors/alipay/tests/PaymentFixture.hpp"
#include "connectors/alipay/webcashier/APayLoadView.hpp"
#include "connectors/alipay/webcashier/MQPWebVC.hpp"
#include "connectors/alipay/webcashier/MQPWebViewCheck.hpp"
#include "platform/Alerts.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Views.hpp"

namespace alipaytest {
namespace {

using alipay::APayRoute;
using nlohmann::json;

// Builds the answer the failing roads are compared with: "result" stays an empty text rather than
// going missing. Comparing json values is exact, so a member too many or too few fails the test,
// while the order of members does not matter.
json routeFailure(const std::string& memo, const char* status) {
    return {{"memo", memo}, {"result", ""}, {"resultStatus", status}};
}

// Gives each routing test a key window to show the cashier in and a log of cashier openings. The
// render check, the configuration and the opened hook are shared by the whole process, so what a
// test changes there has to be undone before the next one starts.
class RoutingTest : public PaymentTest {
protected:
    // The window needs a root controller and must be key before a route runs, since the cashier
    // and the loading view are looked for in it afterwards. The hook captures this fixture, so it
    // must not outlive it.
    void SetUp() override {
        PaymentTest::SetUp();
        window = std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen().bounds());
        window->setRootViewController(std::make_shared<platform::UIViewController>());
        window->makeKeyAndVisible();
        alipay::MQPWebViewCheck::shared()->reset();
        APayRoute::setCashierOpenedHook([this](const std::shared_ptr<alipay::MQPWebService>& s) { opened.push_back(s); });
    }
    // The hook goes first because it points into this fixture. Check, configuration and router are
    // then cleared, and time is advanced while the window still exists, so that anything left to
    // finish does so before its surroundings are released. The base class comes last, as the steps
    // above still use what it set up.
    void TearDown() override {
        APayRoute::setCashierOpenedHook(nullptr);
        alipay::MQPWebViewCheck::shared()->reset();
        alipay::APConfig::shared().updateConfig(json::object());
        sdk->resetForTesting();
        advance(1000);
        opened.clear();
        window.reset();
        PaymentTest::TearDown();
    }

    // Asks the facade anew on each use, because resetForTesting() puts another router in place; a
    // reference kept across that call would point at the old one.
    APayRoute& route() { return sdk->route(); }
    // A cashier that is still sliding out counts as not shown: the service may hold its controller
    // a while longer, so isClosing() is asked first.
    std::shared_ptr<alipay::MQPWebVC> shownCashier() {
        auto service = route().webService();
        return service->isClosing() ? nullptr : service->currentWebVC();
    }
    // The router's web route for `url`, with the render check answered `status`.
    void routeToWeb(const std::string& url, const json& params, long long status) {
        // The space in "demo app" is deliberate: where the page is opened outside, the scheme must
        // turn up escaped as "demo%20app".
        route().callWithInfo("a=1", "demo app", "", APayRoute::kRouteWeb, json{{"url", url}, {"params", params}},
                             recorder());
        // False here means no check was pending, so this helper suits only roads that ask for one.
        // A failed ASSERT leaves the helper alone, not the calling test, which then goes on to its
        // own expectations.
        ASSERT_TRUE(alipay::MQPWebViewCheck::shared()->answerPendingForm(status));
        idle();
    }

    std::shared_ptr<platform::UIWindow> window;
    // One entry for each time the hook reports an opening, so the size tells how often a cashier
    // was opened and not just that one is there.
    std::vector<std::shared_ptr<alipay::MQPWebService>> opened;
};

// The rows tie the failure's domain and code to memo and status: code 1000 ends as "4000", the
// others as "6002". The description is quoted in the memo of the third row, left out in the
// second, and adds nothing when empty.
TEST_F(RoutingTest, GatewayErrorsAndUnknownRoutesDeliverAtOnce) {
    struct Row {
        json config;
        json expected;
    };
    const std::vector<Row> rows = {
        {json{{"error", {{"domain", "系统繁忙，请稍后再试"}, {"code", 1000}, {"description", ""}}}},
         routeFailure("Error Domain=系统繁忙，请稍后再试 Code=1000", "4000")},
        {json{{"error", {{"domain", "NSURLErrorDomain"}, {"code", -1004}, {"description", "refused after 2 ms"}}}},
         routeFailure("Error Domain=NSURLErrorDomain Code=-1004", "6002")},
        {json{{"error", {{"domain", "APNetworkingErrorDomain"}, {"code", -1011}, {"description", "status 502"}}}},
         routeFailure("Error Domain=APNetworkingErrorDomain Code=-1011 \"status 502\"", "6002")},
        // A malformed error is still a failure, never a crash.
        {json{{"error", "x"}}, routeFailure("x", "6002")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.config.dump());
        results.clear();
        // No idle() follows before the results are read, so the answer has to be delivered within
        // the call itself.
        sdk->handleRouteConfig(row.config, recorder());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], row.expected);
    }
    // Two words lead to the native routes. Anything else, the empty word included, falls to the
    // web route, so a new or misspelt command still ends in the browser road.
    EXPECT_EQ(alipay::AlipaySDK::routeTypeWithConfig("aliminipayauth"), APayRoute::kRouteAlipay);
    EXPECT_EQ(alipay::AlipaySDK::routeTypeWithConfig("safepay"), APayRoute::kRouteSafepay);
    for (const char* word : {"wappay", "h5pay", "", "other"})
        EXPECT_EQ(alipay::AlipaySDK::routeTypeWithConfig(word), APayRoute::kRouteWeb) << word;

    results.clear();
    // Type 3 is used as a route the router does not know: it answers the general failure at once
    // instead of staying silent.
    route().callWithInfo("a=1", "demoapp", "", 3, nullptr, recorder());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], routeFailure("未知支付错误", "4000"));
    // Runs what may have been queued, so that an address opened late would be noticed too.
    idle();
    EXPECT_TRUE(openedURLs().empty());
}

TEST_F(RoutingTest, OnlyTheLatestGatewayOrderHearsItsAnswer) {
    // No gateway listens: each answer is a failure, on the main queue.
    std::vector<std::string> heard;
    // The callbacks write to a local by reference, so the test has to let the orders settle before
    // "heard" goes out of scope.
    route().payThroughGateway("a=1", [&](const json&) { heard.push_back("first"); });
    route().payThroughGateway("a=2", [&](const json&) { heard.push_back("second"); });
    // Waits for the first answer to arrive, whichever it is. The further 500 give the superseded
    // order time to be heard wrongly; without them the test could pass before that answer came.
    ASSERT_TRUE(settleUntil([&] { return !heard.empty(); }));
    platform::MainLoop::shared().settle(500);
    EXPECT_EQ(heard, std::vector<std::string>{"second"});

    // A router replaced while its order is out never answers for it.
    heard.clear();
    // Here silence is expected, so there is no event to wait for and a fixed settling time takes
    // its place. The reset comes straight after the order, before an answer can be handled on the
    // main queue.
    route().payThroughGateway("a=3", [&](const json&) { heard.push_back("replaced"); });
    sdk->resetForTesting();
    platform::MainLoop::shared().settle(2000);
    EXPECT_TRUE(heard.empty());
}

// The dialog is an offer beside the payment's result, not a way to it: the caller hears "4000"
// while the dialog is still up, and what the user presses later only decides whether the download
// address is opened.
TEST_F(RoutingTest, ConfirmShowsTheDialogDeliversAtOnceAndOnlyOkDownloads) {
    const std::string download = "https://download.example/wallet";
    enum class Answer { Ok, Cancel, ResignActive };
    struct Row {
        Answer answer;
        std::string url;  // of the download action
        // Whether the address should be opened, which takes both the OK button and an address of
        // an accepted kind; the last row presses OK and still opens nothing.
        bool opens;
    };
    const std::vector<Row> rows = {
        {Answer::Ok, download, true},
        {Answer::Cancel, download, false},
        {Answer::ResignActive, download, false},
        // Only web and store addresses leave the application.
        {Answer::Ok, "javascript:alert(1)", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(static_cast<int>(row.answer)) + " " + row.url);
        results.clear();
        // Opened addresses pile up across rows; without clearing, the download of the first row
        // would show up in the ones after it.
        apps().clearOpenedURLs();
        const json config{{"command", "confirm"},
                          {"confirm_param",
                           {{"title", "Pay"},
                            {"message", "Install the wallet?"},
                            {"ok", "OK"},
                            {"cancel", "Cancel"},
                            {"ok_action", {{"command", "download"}, {"url", row.url}}},
                            {"cancel_action", {{"command", "exit"}}}}}};
        sdk->handleRouteConfig(config, recorder());
        // The result comes before any button is pressed.
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], routeFailure("需要下载钱包", "4000"));
        ASSERT_TRUE(sdk->alertView());
        // The alert is looked up, and its buttons are pressed, through the controller it is
        // presented on, so this has to be fetched while the facade still holds the alert view.
        auto host = sdk->alertView()->bottomContrller();
        auto alert = platform::AlertTester::presentedAlert(host);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, "Pay");
        switch (row.answer) {
        case Answer::Ok: ASSERT_TRUE(platform::AlertTester::tapAction("OK", host)); break;
        case Answer::Cancel: ASSERT_TRUE(platform::AlertTester::tapAction("Cancel", host)); break;
        // Leaving the foreground takes the dialog down with no button pressed, so it must behave
        // like a cancel and not start the download.
        case Answer::ResignActive:
            platform::NotificationCenter::defaultCenter().post("UIApplicationWillResignActiveNotification");
            break;
        }
        idle();
        EXPECT_EQ(openedURLs(), row.opens ? std::vector<std::string>{download} : std::vector<std::string>{});
        // After each way out the facade lets go of the dialog and of the stored OK action, so that
        // a later dialog cannot run the address of an earlier one.
        EXPECT_FALSE(sdk->alertView());
        EXPECT_TRUE(sdk->alertOkAction().is_null());
        // Still the one result from before the press: answering the dialog must not deliver a
        // second one to a caller that is already done.
        EXPECT_EQ(results.size(), 1u);
    }
}

// First runs both native routes with no wallet installed, then one with a wallet that takes the
// scheme. The difference is who answers: without a wallet the router reports the failure itself,
// with one the result is left open.
TEST_F(RoutingTest, NativeSchemeCarriesTheOrderAndFallsBackToTheStorePage) {
    struct Row {
        long long type;
        const char* scheme;
        const char* storePage;
    };
    for (const auto& row : std::vector<Row>{{APayRoute::kRouteSafepay, "safepay", APayRoute::kPaymentStorePage},
                                            {APayRoute::kRouteAlipay, "aliminipayauth", APayRoute::kWalletStorePage}}) {
        SCOPED_TRACE(row.scheme);
        results.clear();
        apps().clearOpenedURLs();
        // The order text holds "&" and quotes on purpose. They have to survive the packing into
        // the address, which is checked by reading the request back out of it.
        route().callWithInfo("a=1&b=\"2\"", "demoapp", "", row.type, nullptr, recorder());
        idle();
        const auto urls = openedURLs();
        // Two addresses in this order: the attempt with the wallet's scheme, then the store page
        // belonging to that route once the attempt has failed.
        ASSERT_EQ(urls.size(), 2u);
        // rfind with position 0 can match only at the very start, so this tests for a prefix
        // without searching the rest of the address.
        EXPECT_EQ(urls[0].rfind(std::string(row.scheme) + "://alipayclient/?", 0), 0u) << urls[0];
        // No universal link was given: that member is left out.
        EXPECT_EQ(requestOf(urls[0]), (json{{"dataString", "a=1&b=\"2\""},
                                            {"fromAppUrlScheme", "demoapp"},
                                            {"requestType", "SafePay"}}));
        EXPECT_EQ(urls[1], row.storePage);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], routeFailure("未装钱包客户端", "4000"));
    }

    // A wallet that takes the scheme: opened, nothing delivered yet.
    installWallet({"safepay"}, false);
    results.clear();
    route().callWithInfo("a=1", "demoapp", "https://app.example/cb", APayRoute::kRouteSafepay, nullptr, recorder());
    idle();
    // One opening with the scheme and no store page after it. As a universal link was given this
    // time, the request carries the member that was absent above.
    ASSERT_EQ(walletOpenedWith.size(), 1u);
    EXPECT_EQ(requestOf(walletOpenedWith[0])["fromAppUniversalLink"], "https://app.example/cb");
    EXPECT_TRUE(results.empty());
}

// The "params" of a web route come in three shapes: a text becomes the result prefix, an object
// carries title, method and hosts, and null sets nothing. Each row checks that one shape fills its
// own settings and leaves the others empty.
TEST_F(RoutingTest, RenderedPagesOpenInTheCashierWithTheirHostsOrResultPrefix) {
    struct Row {
        json params;
        std::string paymentType;  // stored "ali_paymenttype"
        std::string title, method;
        // Absent is not the same as empty here: nullopt says that no host list was given at all.
        // In the second row the list holds "pay.example" and 7, and only the text entry is kept.
        std::optional<std::vector<std::string>> hosts;
        std::optional<std::string> prefix;
        bool barHidden;
    };
    const std::vector<Row> rows = {
        {json("https://shop.example/return"), "", "", "", std::nullopt, std::string("https://shop.example/return"), true},
        {json{{"title", "Checkout"}, {"ap_h5_options", {{"method", "POST"}, {"hosts", {"pay.example", 7}}}}},
         "hk", "Checkout", "POST", std::vector<std::string>{"pay.example"}, std::nullopt, false},
        {json(nullptr), "", "", "", std::nullopt, std::nullopt, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.params.dump());
        // What an earlier opening set must not carry over.
        auto service = route().webService();
        // The service is the same object from one opening to the next, so each row first plants
        // values that would be visible if the opening did not overwrite or clear them.
        service->whiteHostList = std::vector<std::string>{"old.example"};
        service->paramsStr = "https://old.example/";
        defaults().setObject(row.paymentType, "ali_paymenttype");
        opened.clear();
        routeToWeb("https://pay.example/cashier?x=1", row.params, 200);
        auto cashier = shownCashier();
        ASSERT_TRUE(cashier);
        EXPECT_EQ(cashier->webView->url(), "https://pay.example/cashier?x=1");
        // An empty method in the row stands for none given, which has to end as a GET. value_or
        // turns a missing request into a failed comparison instead of reading an empty optional.
        EXPECT_EQ(cashier->webView->currentRequest().value_or(platform::WKURLRequest{}).httpMethod, row.method.empty() ? "GET" : row.method);
        EXPECT_EQ(cashier->titleLabel() ? cashier->titleLabel()->text : "", row.title);
        EXPECT_EQ(service->whiteHostList, row.hosts);
        EXPECT_EQ(service->paramsStr, row.prefix);
        EXPECT_EQ(service->naviVC->navigationBarHidden, row.barHidden);
        // Exactly one report for this opening, and made with the very service the router holds.
        EXPECT_EQ(opened, (std::vector<std::shared_ptr<alipay::MQPWebService>>{service}));
        EXPECT_TRUE(results.empty());
        // Closes the cashier and lets the time for sliding out pass, so the next row does not open
        // on top of it. The close delivers a result of its own, which is cleared here to keep the
        // next row's check for no results meaningful.
        service->closeWithResult(std::nullopt);
        advance(1000);
        results.clear();
    }
    // Events are not cleared between rows, so the count has to match the number of pages opened.
    EXPECT_EQ(eventsNamed("called_h5pay").size(), rows.size());
    EXPECT_TRUE(eventsNamed("called_h5pay_fail").empty());
    EXPECT_EQ(eventsNamed("called_h5pay")[0], (TrackEvent{"warn", "called_h5pay", ""}));
}

// A refused page is handed to the system browser with the calling application's scheme attached,
// so that the payment can find its way back. Where the address may not leave the application, the
// call ends with a failure instead.
TEST_F(RoutingTest, RefusedPagesOpenOutsideWithOurSchemeOrEndTheRoad) {
    struct Row {
        std::string url;
        std::optional<std::string> outside;  // none: "未知支付错误" delivered
    };
    // The scheme is joined to the existing query: "c?x=1" gets "&MQPSourceAppScheme=...", while
    // "c" has no query yet and gets "?MQPSourceAppScheme=...".
    const std::vector<Row> rows = {
        {"https://pay.example/c?x=1", std::string("https://pay.example/c?x=1&MQPSourceAppScheme=demo%20app")},
        {"http://pay.example/c", std::string("http://pay.example/c?MQPSourceAppScheme=demo%20app")},
        {"javascript:pay()", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        results.clear();
        apps().clearOpenedURLs();
        events.clear();
        // The empty address cannot go through routeToWeb(): no check is started for it, so there
        // would be no pending form to answer and the helper's ASSERT would fail.
        if (row.url.empty()) {
            // Nothing to ask about: the road ends at once.
            route().callWithInfo("a=1", "demo app", "", APayRoute::kRouteWeb, json{{"url", ""}, {"params", ""}},
                                 recorder());
        } else {
            routeToWeb(row.url, "", 400);
            EXPECT_EQ(eventsNamed("called_h5pay_fail"), (std::vector<TrackEvent>{{"warn", "called_h5pay_fail", ""}}));
        }
        idle();
        EXPECT_FALSE(shownCashier());
        if (row.outside) {
            EXPECT_EQ(openedURLs(), std::vector<std::string>{*row.outside});
            // The payment goes on outside, so the caller must not be told of an end yet.
            EXPECT_TRUE(results.empty());
        } else {
            EXPECT_TRUE(openedURLs().empty());
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(results[0], routeFailure("未知支付错误", "4000"));
        }
    }
}

// With this configuration the page from the answer is set aside and the landing page is opened in
// its place. The text in "params" is not taken over as result prefix either, and what an earlier
// opening left in the service is cleared.
TEST_F(RoutingTest, TheLandingPageOpensWithoutCheckWhenWappayIsOff) {
    alipay::APConfig::shared().updateConfig(json{{"disable_wappay", "10000"}});
    auto service = route().webService();
    service->whiteHostList = std::vector<std::string>{"old.example"};
    service->paramsStr = "https://old.example/";
    route().callWithInfo("a=1", "demoapp", "", APayRoute::kRouteWeb,
                         json{{"url", "https://pay.example/c"}, {"params", "https://shop.example/r"}}, recorder());
    idle();
    // This says something only because SetUp() reset the shared check; an address left from
    // another test would otherwise show here.
    EXPECT_TRUE(alipay::MQPWebViewCheck::shared()->lastCheckURL().empty());
    auto cashier = shownCashier();
    ASSERT_TRUE(cashier);
    EXPECT_EQ(cashier->webView->url(), std::string(kWalletLanding) + "/p/s/i/index?backTarget=sdk&pageSkin=skin-h5cashier");
    EXPECT_FALSE(service->whiteHostList);
    EXPECT_FALSE(service->paramsStr);
    EXPECT_EQ(opened.size(), 1u);
}

// The status is taken from the first source that has one: "end_code", then "resultStatus", then
// the stored end code, and "6001" when all are missing. So end_code 6002 beside resultStatus
// "4000" gives "6002", and a number comes out as text.
TEST_F(RoutingTest, TheCashierCloseBecomesTheResult) {
    struct Row {
        // Absent when the cashier was closed without any parameters, which leaves the status to
        // the stored code or the default.
        std::optional<json> params;
        std::string storedEndCode;
        bool is12306;
        json expected;
    };
    const std::vector<Row> rows = {
        {json{{"end_code", "9000"}, {"result", "a%3Db"}}, "", false,
         {{"result", "a=b"}, {"memo", ""}, {"resultStatus", "9000"}}},
        {std::nullopt, "6004", false, {{"result", ""}, {"memo", ""}, {"resultStatus", "6004"}}},
        {std::nullopt, "", false, {{"result", ""}, {"memo", ""}, {"resultStatus", "6001"}}},
        {json{{"resultStatus", "4000"}, {"memo", "m"}}, "6004", false,
         {{"result", ""}, {"memo", "m"}, {"resultStatus", "4000"}}},
        {json{{"end_code", 6002}, {"resultStatus", "4000"}}, "", false,
         {{"result", ""}, {"memo", ""}, {"resultStatus", "6002"}}},
        {json{{"result", "x"}}, "6004", false, {{"result", "x"}, {"memo", ""}, {"resultStatus", "6004"}}},
        // An undecodable result is dropped, not passed on half-read.
        {json{{"result", "%E4%B8"}, {"end_code", "9000"}}, "", false,
         {{"result", ""}, {"memo", ""}, {"resultStatus", "9000"}}},
        {json{{"end_code", "9000"}, {"result", "a=1%26return_url%3Dhttps%3A%2F%2Fshop.example%2Fr%26b=2"}}, "", true,
         {{"result", "a=1&return_url=https://shop.example/r&b=2"},
          {"memo", ""},
          {"resultStatus", "9000"},
          {"return_url", "https://shop.example/r"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.params ? row.params->dump() : "<none>");
        // Both stored values are written for each row, also when empty or false, so that none is
        // inherited from the row before.
        defaults().setObject(row.storedEndCode, "ali_endcode");
        defaults().setObject(row.is12306, "ali_is12306");
        EXPECT_EQ(APayRoute::closeResult(row.params), row.expected);
    }
}

// Each opening of the cashier carries the callback of the call that made it:
// a close still sliding out when the next call's cashier opens answers its
// own call, pushes stay within their opening, and a close answers once.
TEST_F(RoutingTest, EachCashierOpeningAnswersTheCallThatOpenedIt) {
    std::vector<json> first, second;
    // Makes one complete web call whose callback writes to the given list, so that an answer
    // reaching the wrong call shows up in the wrong list.
    auto toWeb = [&](const std::string& url, std::vector<json>& heard) {
        route().callWithInfo("a=1", "demoapp", "", APayRoute::kRouteWeb,
                             json{{"url", url}, {"params", "https://shop.example/r"}},
                             [&heard](const json& r) { heard.push_back(r); });
        ASSERT_TRUE(alipay::MQPWebViewCheck::shared()->answerPendingForm(200));
        idle();
    };
    toWeb("https://pay.example/1", first);
    auto service = route().webService();
    ASSERT_TRUE(shownCashier());
    // The number has to be noted while this opening is shown; afterwards shownOpening() speaks of
    // the next one.
    const auto firstOpening = service->shownOpening();
    // Going to an address that begins with the prefix given in "params" closes the cashier, and
    // its query supplies the close parameters: end_code 9000 and result T1. No time is advanced
    // here, so the close is still under way when the next call starts.
    shownCashier()->webView->navigate("https://shop.example/r?end_code=9000&result=T1");
    ASSERT_TRUE(service->isClosing());

    toWeb("https://pay.example/2", second);
    // By now the first call has its own answer, although the second cashier is already up, and the
    // second call has heard nothing of it.
    EXPECT_EQ(first, (std::vector<json>{{{"result", "T1"}, {"memo", ""}, {"resultStatus", "9000"}}}));
    EXPECT_TRUE(second.empty());
    ASSERT_TRUE(shownCashier());
    EXPECT_EQ(shownCashier()->webView->url(), "https://pay.example/2");
    // The new call starts with a stack of its own: its page is the only one, not pushed on top of
    // the first call's.
    EXPECT_EQ(service->naviVC->viewControllers().size(), 1u);
    const auto secondOpening = service->shownOpening();
    EXPECT_NE(secondOpening, firstOpening);

    // Closes of other openings, or of none, reach nobody.
    for (const auto opening : {alipay::MQPWebOpening{0}, firstOpening, secondOpening + 1})
        route().webServiceCloseWithParams(*service, json{{"end_code", "9000"}}, opening);
    // Tried were 0, the opening already answered and a number beyond the current one; the router
    // matches the number against the opening it still owes an answer and drops the rest.
    EXPECT_EQ(first.size(), 1u);
    EXPECT_TRUE(second.empty());

    // A page's further window is pushed within the opening.
    ASSERT_TRUE(service->openWithUrl("https://pay.example/2b", "", "", 0));
    // A second page in the same stack under the same opening number, so that a close from either
    // page answers the one call that opened the cashier.
    EXPECT_EQ(service->naviVC->viewControllers().size(), 2u);
    EXPECT_EQ(service->shownOpening(), secondOpening);
    service->closeWithResult(json{{"resultStatus", "4000"}, {"memo", "m"}});
    advance(1000);
    EXPECT_EQ(second, (std::vector<json>{{{"result", ""}, {"memo", "m"}, {"resultStatus", "4000"}}}));
    // The number is right this time, but its call has been answered already, so a repeated close
    // must not deliver again.
    route().webServiceCloseWithParams(*service, std::nullopt, secondOpening);
    EXPECT_EQ(second.size(), 1u);
    EXPECT_EQ(first.size(), 1u);
}

// Retiring takes back a call in two states: with its cashier on screen and with its page still
// being checked. In both the caller hears nothing, since a retired call has nobody left to answer.
TEST_F(RoutingTest, ARetiredCallsCashierLeavesWithoutAResultAndItsCheckOpensNothing) {
    routeToWeb("https://pay.example/1", "https://shop.example/r", 200);
    auto service = route().webService();
    ASSERT_TRUE(shownCashier());
    route().retire();
    idle();
    EXPECT_FALSE(service->naviVC);
    EXPECT_FALSE(service->apMaskView);
    EXPECT_EQ(window->subviews().size(), 1u);  // the root controller's view alone

    // A page still being checked when its call is retired is never shown:
    // its check is dropped, and nothing answers it any more.
    route().callWithInfo("a=2", "demoapp", "", APayRoute::kRouteWeb,
                         json{{"url", "https://pay.example/2"}, {"params", ""}}, recorder());
    route().retire();
    EXPECT_FALSE(alipay::MQPWebViewCheck::shared()->answerPendingForm(200));
    idle();
    EXPECT_FALSE(service->naviVC);
    // Lets delayed work run as well before looking, so a late result of either call would be seen.
    // The single opening left in the log is that of the first page.
    advance(1000);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(opened.size(), 1u);
}

// The gateway leaves its loading view up for a "wappay" command, for the
// render check to take down; the roads that run no check take it down
// before they open the cashier or answer.
TEST_F(RoutingTest, RoadsWithoutTheRenderCheckTakeTheLoadingViewDown) {
    struct Row {
        const char* road;
        // Run when its row's turn comes, not while the table is built, so the configuration change
        // in the second row does not touch the first.
        std::function<void()> run;
        bool answers;  // "未知支付错误"
    };
    const std::vector<Row> rows = {
        {"empty page", [&] { route().callWithInfo("a=1", "demoapp", "", APayRoute::kRouteWeb,
                                                   json{{"url", ""}, {"params", ""}}, recorder()); }, true},
        {"wappay off", [&] {
             alipay::APConfig::shared().updateConfig(json{{"disable_wappay", "10000"}});
             route().callWithInfo("a=1", "demoapp", "", APayRoute::kRouteWeb,
                                  json{{"url", "https://pay.example/c"}, {"params", ""}}, recorder());
         }, false},
        {"authorisation page", [&] {
             route().authWithInfo(alipay::APayAuthInfo{}, APayRoute::kRouteWeb, json{{"url", "https://auth.example/p"}},
                                  recorder());
         }, false},
        {"authorisation without a page", [&] {
             route().authWithInfo(alipay::APayAuthInfo{}, APayRoute::kRouteWeb, json::object(), recorder());
         }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.road);
        results.clear();
        alipay::APayLoadView::showLoading();
        idle();
        // Makes sure the view was really up; otherwise its absence after the road has run would
        // prove nothing.
        ASSERT_TRUE(alipay::APayLoadView::shownLoadingView());
        row.run();
        idle();
        EXPECT_FALSE(alipay::APayLoadView::shownLoadingView());
        EXPECT_FALSE(alipay::APayLoadView::shownMaskView());
        // Looks through the window itself too, since the loading view's own accessors could
        // already be empty while a view with one of its tags still covered the screen.
        for (const auto& view : window->subviews()) {
            EXPECT_NE(view->tag, alipay::APayLoadView::kTag);
            EXPECT_NE(view->tag, alipay::APayLoadView::kMaskTag);
        }
        EXPECT_TRUE(alipay::MQPWebViewCheck::shared()->lastCheckURL().empty());
        // The two outcomes exclude each other: a road either shows a cashier and stays silent, or
        // answers the failure and shows none.
        EXPECT_EQ(static_cast<bool>(shownCashier()), !row.answers);
        EXPECT_EQ(results, row.answers ? std::vector<json>{routeFailure("未知支付错误", "4000")} : std::vector<json>{});
        // Takes the row's cashier away and restores the configuration, as the authorisation rows
        // would otherwise run with the setting of the "wappay off" row.
        route().retire();
        alipay::APConfig::shared().updateConfig(json::object());
    }
}

}  // namespace
}  // namespace alipaytest
