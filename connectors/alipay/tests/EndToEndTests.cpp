// Whole payments along the gateway road, against a loopback cashier gateway
// that speaks the real frame: the wallet is absent, the gateway's command is
// routed, and the payment's callback hears exactly one result.
#include <httplib.h>

#include <mutex>
#include <thread>

#include "connectors/alipay/APayRoute.hpp"
#include "connectors/alipay/gateway/APConfig.hpp"
#include "connectors/alipay/gateway/APKKeychainBindingsController.hpp"
#include "connectors/alipay/gateway/APayFrame.hpp"
#include "connectors/alipay/gateway/APayProcessor.hpp"
#include "connectors/alipay/tests/GatewayFrameSupport.hpp"
#include "connectors/alipay/tests/PaymentFixture.hpp"
#include "connectors/alipay/webcashier/APayLoadView.hpp"
#include "connectors/alipay/webcashier/MQPWebVC.hpp"
#include "connectors/alipay/webcashier/MQPWebViewCheck.hpp"
#include "platform/Alerts.hpp"
#include "platform/Views.hpp"
#include "platform/tests/support/LoopbackServer.hpp"

namespace alipaytest {
namespace {

using nlohmann::json;

// Plays the cashier gateway on a loopback port: a server thread decodes a request, records its
// parameters and answers with the configuration or with `command`. A test sets the command, starts
// a payment, then answers the render check and moves the clock by hand. `mutex` guards `command`
// and `received`, which both the server thread and the test touch.
class EndToEndTest : public PaymentTest {
protected:
    void SetUp() override {
        PaymentTest::SetUp();
        alipay::APKKeychainBindingsController::sharedKeychainBindingsController().makeAfresh();
        window = std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen().bounds());
        window->setRootViewController(std::make_shared<platform::UIViewController>());
        window->makeKeyAndVisible();
        // The render check is shared by the process, and the tests wait for its last URL or its
        // completion block, so one left over from an earlier test would end a wait too soon.
        alipay::MQPWebViewCheck::shared()->reset();

        server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            auto frame = decodeRequest(bytesOf(req.body));
            // A frame that cannot be opened with the tests' private key, or that carries no
            // parameters, is turned down with 400 and does not appear in `received`.
            if (!frame || !frame->hasEnvelope) {
                res.status = 400;
                return;
            }
            const json params = requestParams(*frame, req.get_header_value("Msp-Gzip") == "true");
            json answer;
            {
                std::lock_guard lock(mutex);
                received.push_back(params);
                // The configuration request gets a setting; any other action gets the command
                // under form.onload.name.
                answer = params.value("action", json()) == alipay::APayProcessor::infoActionDic()
                             ? json{{"st_sdk_config", {{"configWebCheckTimeOut", "5"}}}}
                             : json{{"form", {{"onload", {{"name", command}}}}}};
            }
            // The reply is enciphered but not compressed. Without this header its zip type would
            // be 0, which has the body read as plain JSON.
            res.set_header("Msp-Gzip", "false");
            res.set_content(resultReply(*frame, answer), "application/octet-stream");
        });
        // The handler is registered before the server starts to listen, and the gateway address
        // can be set just after the port is known.
        port = qvtest::startLoopback(server, thread);
        ASSERT_GT(port, 0);
        useLoopbackGateway(port);
    }
    // The main loop settles while the server can still answer. The server then stops before the
    // shared objects are reset, so no handler works on the fixture's members while they go away.
    void TearDown() override {
        platform::MainLoop::shared().settle(2000);
        qvtest::stopLoopback(server, thread);
        alipay::MQPWebViewCheck::shared()->reset();
        alipay::APayLoadView::dismissLoading();
        // One test ends by waiting for configWebCheckTimeOut to appear in this shared
        // configuration; a value left from an earlier payment would meet that wait at once.
        alipay::APConfig::shared().updateConfig(json::object());
        sdk->resetForTesting();
        advance(1000);
        window.reset();
        PaymentTest::TearDown();
    }

    // Applies to requests that arrive from now on, so a test calls it before it starts the
    // payment.
    void answerWith(const std::string& text) {
        std::lock_guard lock(mutex);
        command = text;
    }
    // What the gateway received, the actions in order.
    std::vector<json> requests() {
        // Returns a copy, so the caller can read it without the lock while the server goes on
        // recording.
        std::lock_guard lock(mutex);
        return received;
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    std::string command;
    std::vector<json> received;
    std::shared_ptr<platform::UIWindow> window;
};

TEST_F(EndToEndTest, WalletAbsentWappayCashierCloseEndsInOneResult) {
    // The first address is the page to show; the second is the return address whose loading ends
    // the payment.
    answerWith("js://wappay('https://pay.example/cashier?trade=1','https://shop.example/return')");
    sdk->payOrder(std::string("trade_no=E1&total_fee=1"), "demoapp", recorder());
    // The wallet is tried and refused, then the order goes to the gateway,
    // whose page the render check is asked about.
    ASSERT_TRUE(settleUntil([] { return !alipay::MQPWebViewCheck::shared()->lastCheckURL().empty(); }));
    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["action"], alipay::APayProcessor::mainActionDic());
    // A prefix check, because the order goes out with a bizcontext appended whose text is not
    // compared here.
    EXPECT_EQ(sent[0]["external_info"].get<std::string>().rfind("trade_no=E1&total_fee=1&bizcontext=", 0), 0u);
    // The cashier page opens after the render check is answered, here with 200. The assertion also
    // shows that a check was pending.
    ASSERT_TRUE(alipay::MQPWebViewCheck::shared()->answerPendingForm(200));
    idle();

    auto service = sdk->route().webService();
    auto cashier = service->currentWebVC();
    ASSERT_TRUE(cashier);
    EXPECT_EQ(cashier->webView->url(), "https://pay.example/cashier?trade=1");
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(eventsNamed("called_h5pay").size(), 1u);

    // The page ends on the merchant's return address with its result.
    cashier->webView->navigate("https://shop.example/return?end_code=9000&result=out_trade_no%3DE1&memo=done");
    // The result is handed over once the cashier has slid out, so the clock is moved on before
    // waiting for it.
    advance(1000);
    ASSERT_TRUE(settleUntil([&] { return !results.empty(); }));
    ASSERT_EQ(results.size(), 1u);
    // The query's end_code becomes resultStatus, and result is percent-decoded: out_trade_no%3DE1
    // reads out_trade_no=E1.
    EXPECT_EQ(results[0], (json{{"result", "out_trade_no=E1"}, {"memo", "done"}, {"resultStatus", "9000"}}));
    // A single true entry: the callback ran once, and on the main thread.
    EXPECT_EQ(onMainThread, std::vector<bool>{true});
    EXPECT_TRUE(sdk->executingOrderStr().empty());

    // The delivery asked for the configuration, and stored the gateway's.
    ASSERT_TRUE(settleUntil([&] { return alipay::APConfig::shared().valueForKey("configWebCheckTimeOut").has_value(); }));
    sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["action"], alipay::APayProcessor::infoActionDic());
    // Gives a late second callback time to arrive before the count is checked again.
    platform::MainLoop::shared().settle(200);
    EXPECT_EQ(results.size(), 1u);
}

// A second payment while the first one's cashier is shown: the first hears
// the quit result when the second takes over and its cashier leaves without
// a result; the second's page opens as a new cashier of its own, whose back
// item closes it (nothing of the first is left under it) and answers the
// second only.
TEST_F(EndToEndTest, ASecondPaymentOpensACashierOfItsOwnAndAnswersEachOnce) {
    // Each payment gets its own list, so a result handed to the wrong callback would show.
    std::vector<json> first, second;
    answerWith("js://wappay('https://pay.example/cashier?trade=1','https://shop.example/return')");
    sdk->payOrder(std::string("trade_no=E1&total_fee=1"), "demoapp", [&](const json& r) { first.push_back(r); });
    // Waits for the completion block and not for the last URL: with two payments in one test, that
    // URL could still be the earlier one's.
    ASSERT_TRUE(settleUntil([] { return static_cast<bool>(alipay::MQPWebViewCheck::shared()->completionBlock); }));
    ASSERT_TRUE(alipay::MQPWebViewCheck::shared()->answerPendingForm(200));
    idle();
    auto service = sdk->route().webService();
    ASSERT_TRUE(service->currentWebVC());
    // Kept so that its removal from the window can be checked after the service has let go of the
    // navigation controller.
    const auto firstView = service->naviVC->view();

    advance(2000);
    answerWith("js://wappay('https://pay.example/cashier?trade=2','https://shop.example/return')");
    sdk->payOrder(std::string("trade_no=E2&total_fee=1"), "demoapp", [&](const json& r) { second.push_back(r); });
    // Checked without any waiting: the first payment is answered inside the second payOrder call,
    // before it returns.
    EXPECT_EQ(first, (std::vector<json>{{{"resultStatus", "6001"}, {"memo", ""}, {"result", ""}}}));
    EXPECT_FALSE(service->naviVC);
    EXPECT_FALSE(firstView->superview());
    ASSERT_TRUE(settleUntil([] { return static_cast<bool>(alipay::MQPWebViewCheck::shared()->completionBlock); }));
    ASSERT_TRUE(alipay::MQPWebViewCheck::shared()->answerPendingForm(200));
    idle();
    ASSERT_TRUE(service->naviVC);
    EXPECT_EQ(service->naviVC->viewControllers().size(), 1u);
    auto cashier = service->currentWebVC();
    ASSERT_TRUE(cashier);
    EXPECT_EQ(cashier->webView->url(), "https://pay.example/cashier?trade=2");

    cashier->back();  // no page history: the cashier closes without a result
    advance(1000);
    ASSERT_TRUE(settleUntil([&] { return !second.empty(); }));
    platform::MainLoop::shared().settle(300);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second, (std::vector<json>{{{"result", ""}, {"memo", ""}, {"resultStatus", "6001"}}}));
    EXPECT_FALSE(service->naviVC);
}

// A payment whose cashier is sliding out with its result when a newer one
// starts hears that result; the newer payment keeps what it started with
// (its replay parameters, its tracking record) and gets its own cashier.
TEST_F(EndToEndTest, AReplacedPaymentsClosingCashierAnswersItAndTheNewPaymentKeepsItsStart) {
    std::vector<json> first, second;
    answerWith("js://wappay('https://pay.example/cashier?trade=1','https://shop.example/return')");
    sdk->payOrder(std::string("trade_no=E1&total_fee=1"), "demoapp", [&](const json& r) { first.push_back(r); });
    ASSERT_TRUE(settleUntil([] { return static_cast<bool>(alipay::MQPWebViewCheck::shared()->completionBlock); }));
    ASSERT_TRUE(alipay::MQPWebViewCheck::shared()->answerPendingForm(200));
    idle();
    auto service = sdk->route().webService();
    ASSERT_TRUE(service->currentWebVC());
    advance(2000);
    // Reaching the return address starts the close, but the clock is not moved on, so the cashier
    // is still sliding out when the second payment starts.
    service->currentWebVC()->webView->navigate("https://shop.example/return?end_code=9000&result=out_trade_no%3DE1");
    ASSERT_TRUE(service->isClosing());

    answerWith("js://wappay('https://pay.example/cashier?trade=2','https://shop.example/return')");
    // Starting through the universal-link call leaves its own mark in the tracking record,
    // payV2WithUlink, which tells the second payment's record from the first's.
    sdk->payOrderWithUniversalLink(std::string("trade_no=E2&total_fee=1"), "demoapp", "https://app.example/cb",
                                   [&](const json& r) { second.push_back(r); });
    // The first hears its real 9000 and not the 6001 of a payment cut short; the return address
    // has no memo, so that comes back empty.
    EXPECT_EQ(first, (std::vector<json>{{{"result", "out_trade_no=E1"}, {"memo", ""}, {"resultStatus", "9000"}}}));
    EXPECT_FALSE(service->naviVC);
    // The first payment is finished inside the second's start, so its clean-up must not wipe the
    // order texts and the log that already belong to the second.
    EXPECT_EQ(sdk->orderStr4Replay(), "trade_no=E2&total_fee=1");
    EXPECT_EQ(sdk->executingOrderStr(), "trade_no=E2&total_fee=1");
    ASSERT_TRUE(tracker().currentLog());
    EXPECT_NE(tracker().currentLog()->description().find("payV2WithUlink"), std::string::npos);

    ASSERT_TRUE(settleUntil([] { return static_cast<bool>(alipay::MQPWebViewCheck::shared()->completionBlock); }));
    ASSERT_TRUE(alipay::MQPWebViewCheck::shared()->answerPendingForm(200));
    idle();
    ASSERT_TRUE(service->currentWebVC());
    EXPECT_EQ(service->currentWebVC()->webView->url(), "https://pay.example/cashier?trade=2");
    service->currentWebVC()->webView->navigate("https://shop.example/return?end_code=6001");
    advance(1000);
    ASSERT_TRUE(settleUntil([&] { return !second.empty(); }));
    platform::MainLoop::shared().settle(300);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second, (std::vector<json>{{{"result", ""}, {"memo", ""}, {"resultStatus", "6001"}}}));
}

TEST_F(EndToEndTest, ExpressOrderConfirmedByTheGatewayEndsBeforeTheDialogIsAnswered) {
    // Two commands in one text, separated by a semicolon. In confirm, the argument after the two
    // button titles is the command for OK.
    answerWith("js://update_tid('x','T1','y','K1','z');"
               "js://confirm('Pay','Install the wallet?','OK','Cancel','js://download(https://get.example/w)','js://exit')");
    sdk->payOrder(std::string("trade_no=E2&paymethod=\"expressGateway\""), "demoapp", recorder());
    ASSERT_TRUE(settleUntil([&] { return !results.empty(); }));
    // The result 4000 is already delivered while the dialog is still open; tapping OK later opens
    // the address but adds no second result.
    EXPECT_EQ(results, (std::vector<json>{{{"memo", "需要下载钱包"}, {"result", ""}, {"resultStatus", "4000"}}}));
    ASSERT_TRUE(sdk->alertView());
    EXPECT_EQ(sdk->alertOkAction(), (json{{"command", "download"}, {"url", "https://get.example/w"}}));
    ASSERT_TRUE(platform::AlertTester::tapAction("OK", sdk->alertView()->bottomContrller()));
    idle();
    EXPECT_EQ(openedURLs().back(), "https://get.example/w");
    platform::MainLoop::shared().settle(200);
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(EndToEndTest, ASafepayCommandHandsTheWalletTheOrderWithoutItsBizcontext) {
    installWallet({"vrhbtmvusizeutc1dpb5", "safepay"}, false);
    const std::string order = "trade_no=E3&total_fee=1";
    sdk->payOrder(order, "demoapp", recorder());
    idle();
    ASSERT_EQ(walletOpenedWith.size(), 1u);
    EXPECT_NE(requestOf(walletOpenedWith[0])["dataString"].get<std::string>().find("bizcontext="), std::string::npos);
    // Hands the route the command directly instead of through a gateway reply.
    sdk->handleRouteConfig(json{{"command", "safepay"}}, recorder());
    idle();
    ASSERT_EQ(walletOpenedWith.size(), 2u);
    EXPECT_EQ(walletOpenedWith[1].rfind("safepay://alipayclient/?", 0), 0u);
    // An exact match: the original order, without the bizcontext that the first opening carried.
    EXPECT_EQ(requestOf(walletOpenedWith[1])["dataString"], order);
    // The wallet has been opened but has not answered, so the callback stays silent.
    EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace alipaytest
