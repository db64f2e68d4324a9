// The Alipay channel: the order and return scheme handed to the connector,
// the connector's results answered to the page, and a payment through the
// simulated wallet app coming back by URL.
#include "CommerceFixture.hpp"
#include "connectors/alipay/AlipaySDK.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/SimulatedWallet.hpp"
#include "platform/UserDefaults.hpp"
#include "plugins/commerce/payment/PGAlixPay.hpp"

namespace alipay_pay_tests {

using nlohmann::json;

namespace {

class AlipayPayTest : public qvtest::CommerceTest {
protected:
    // The connector and the wallet are shared by the whole process, so each test starts by
    // resetting both. Only the landing address is changed, on a copy of the current endpoints,
    // which leaves the other endpoints as they were.
    void SetUp() override {
        CommerceTest::SetUp();
        alipay::AlipaySDK::defaultService()->resetForTesting();
        platform::SimulatedWallet::shared().reset();
        auto endpoints = platform::ServiceEndpointSettings::current();
        endpoints.walletLanding = "https://wallet.example.com";
        platform::ServiceEndpointSettings::set(endpoints);
    }
    // The loop is drained first, so that work still queued runs before the shared objects it may
    // use are reset. The base fixture goes last, mirroring SetUp.
    void TearDown() override {
        platform::MainLoop::shared().runUntilIdle();
        platform::SimulatedWallet::shared().reset();
        alipay::AlipaySDK::defaultService()->resetForTesting();
        platform::ServiceEndpointSettings::reset();
        CommerceTest::TearDown();
    }
    // With a null name the bundle has no URL types at all, hence no return scheme. Otherwise the
    // "weixin" entry comes first, so a lookup that took the first scheme instead of matching the
    // name would yield "wxid" and not "shopapp".
    static void setAlipayInfo(const char* urlName) {
        json info = {{"CFBundleIdentifier", "com.example.app"}};
        if (urlName)
            info["CFBundleURLTypes"] = json::array({{{"CFBundleURLName", "weixin"}, {"CFBundleURLSchemes", {"wxid"}}},
                                                    {{"CFBundleURLName", urlName}, {"CFBundleURLSchemes", {"shopapp"}}}});
        platform::Bundle::mainBundle().setInfoDictionary(info);
    }
    std::shared_ptr<PGAlixPay> channel() { return make<PGAlixPay>("PGAlixPay"); }
    // Moves the simulated clock by 30 steps of 100 ms, 3 seconds in all, and runs queued work
    // before each step so that timers started by it fall within the same run. That is longer than
    // the two seconds that matter between payments, so don't use it where a test depends on being
    // inside that span.
    static void play() {
        for (int i = 0; i < 30; ++i) {
            platform::MainLoop::shared().runUntilIdle();
            platform::MainLoop::shared().advance(100);
        }
    }
};

TEST_F(AlipayPayTest, ChecksTheOrderAndTheReturnScheme) {
    setAlipayInfo("AlixPay");  // the name is compared without case
    EXPECT_EQ(PGAlixPay::returnScheme(), std::optional<std::string>("shopapp"));
    auto pay = channel();
    EXPECT_EQ(pay->JSDict(), (json{{"description", "支付宝"}, {"id", "alipay"}, {"serviceReady", true}}));

    // An order that is not text is no order: refused once, nothing opened.
    pay->request(qvtest::pageCall(2, json::array({"alipay", json{{"a", 1}}, "cbNotText"})));
    play();
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].callbackId, "cbNotText");
    EXPECT_EQ(answers()[0].status, 2);
    EXPECT_EQ(answers()[0].payload["message"], "订单缺失");
    // The refused call leaves no callback id behind, so a later result can't be delivered to it.
    EXPECT_EQ(pay->callBackID(), std::nullopt);
    clearAnswers();

    setAlipayInfo(nullptr);
    pay->request(qvtest::pageCall(2, json::array({"alipay", "a=1", "cbNoScheme"})));
    play();
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].callbackId, "cbNoScheme");
    EXPECT_EQ(answers()[0].payload["code"], -7);
    // The list covers both refused calls above: neither the bad order nor the missing scheme got
    // as far as opening an app.
    EXPECT_TRUE(platform::Applications::shared().openedURLs().empty());
}

TEST_F(AlipayPayTest, ResultsAnswerThePendingPaymentOnce) {
    setAlipayInfo("alixpay");
    platform::SimulatedWallet::shared().apply({true, true, false, "9000"});  // opens, never answers: the test does
    auto pay = channel();
    struct Case {
        const char* name;
        json result;
        int status;
        json payload;
    };
    // The status appears once as text and once as a number, and both must count as paid. The page
    // gets the whole result back as text in rawdata, and a missing memo becomes an empty
    // description. For the cancelled case the text "6001" has to arrive as the number 6001.
    const json paid = {{"resultStatus", "9000"}, {"memo", "ok"}, {"result", "a=b"}};
    const json paidNoMemo = {{"resultStatus", 9000}, {"result", ""}};
    const Case cases[] = {
        {"paid", paid, 1, {{"channel", "alipay"}, {"rawdata", paid.dump()}, {"description", "ok"}}},
        {"paid without memo", paidNoMemo, 1, {{"channel", "alipay"}, {"rawdata", paidNoMemo.dump()}, {"description", ""}}},
        {"cancelled as text", {{"resultStatus", "6001"}, {"memo", "用户中途取消"}}, 2,
         {{"code", 6001}, {"message", "用户中途取消"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearAnswers();
        pay->request(qvtest::pageCall(2, json::array({"alipay", "a=1", "cbPay"})));
        play();
        ASSERT_EQ(pay->callBackID(), std::optional<std::string>("cbPay"));
        // The payment was started for real only to make the channel hold "cbPay". The connector is
        // reset so that the result comes from the direct call below, and the answers are cleared
        // after it so that only that call is counted.
        alipay::AlipaySDK::defaultService()->resetForTesting();
        clearAnswers();
        pay->handleAlixPayResult(c.result);
        platform::MainLoop::shared().runUntilIdle();
        ASSERT_EQ(answers().size(), 1u);
        EXPECT_EQ(answers()[0].callbackId, "cbPay");
        EXPECT_EQ(answers()[0].status, c.status);
        EXPECT_EQ(answers()[0].payload, c.payload);
        // A second result for the same payment has no callback to reach.
        EXPECT_EQ(pay->callBackID(), std::nullopt);
        pay->handleAlixPayResult(c.result);
        platform::MainLoop::shared().runUntilIdle();
        // Starts at 1 because answer 0 is the payment's own. A further answer is tolerated as long
        // as its callback id is empty, since such an answer reaches no call of the page.
        for (std::size_t i = 1; i < answers().size(); ++i) EXPECT_EQ(answers()[i].callbackId, "");
    }
}

TEST_F(AlipayPayTest, PaysThroughTheSimulatedWalletAndHearsItsReturnURL) {
    setAlipayInfo("alixpay");
    platform::SimulatedWallet::shared().apply({true, true, true, "9000"});
    auto pay = channel();
    pay->request(qvtest::pageCall(2, json::array({"alipay", "partner=\"2088\"&out_trade_no=\"A1\"", "cbWallet"})));
    play();
    ASSERT_EQ(platform::SimulatedWallet::shared().received().size(), 1u);
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].callbackId, "cbWallet");
    EXPECT_EQ(answers()[0].status, 1);
    EXPECT_EQ(answers()[0].payload["channel"], "alipay");
    // rawdata is JSON in text form, so it is parsed again before the status is read. The status is
    // text here, not a number.
    EXPECT_EQ(json::parse(answers()[0].payload["rawdata"].get<std::string>())["resultStatus"], "9000");
}

// A second tap while the first payment waits for the wallet: each call hears
// one answer, and the wallet's return reaches the payment the connector kept.
TEST_F(AlipayPayTest, ASecondPaymentNeverTakesTheFirstOnesAnswer) {
    setAlipayInfo("alixpay");
    platform::SimulatedWallet::shared().apply({true, true, false, "9000"});  // opens, never answers
    // Percent-decoded, the query reads {"memo":{"ResultStatus":"9000","memo":""}}. It names no
    // order, so the URL alone can't tell which of the two calls was paid; that rests on the
    // callback id the channel still holds.
    const std::string walletReturn =
        "shopapp://safepay/?%7B%22memo%22%3A%7B%22ResultStatus%22%3A%229000%22%2C%22memo%22%3A%22%22%7D%7D";
    struct Case {
        const char* name;
        const char* secondOrder;
        std::int64_t afterMs;
        std::vector<std::pair<std::string, long long>> atOnce;  // (callback id, code) answered before the return
        const char* paid;                                       // the call the wallet's return answers
    };
    // At 0 ms the second call is the one turned away, with 4000 for a different order and 5000 for
    // the same one, and "cbA" stays pending. At 2000 ms, which already counts as after the span,
    // the first call ends with 6001 and "cbB" takes its place.
    const Case cases[] = {
        {"within two seconds", "b=2", 0, {{"cbB", 4000}}, "cbA"},
        {"the same order", "a=1", 0, {{"cbB", 5000}}, "cbA"},
        {"after two seconds", "b=2", 2000, {{"cbA", 6001}}, "cbB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alipay::AlipaySDK::defaultService()->resetForTesting();
        platform::UserDefaults::standardUserDefaults().setObject("pay", alipay::AlipaySDK::kTypeKey);
        auto pay = channel();
        clearAnswers();
        pay->request(qvtest::pageCall(2, json::array({"alipay", "a=1", "cbA"})));
        // Drains the loop without moving the clock, so afterMs alone decides how far apart the two
        // payments are.
        platform::MainLoop::shared().runUntilIdle();
        platform::MainLoop::shared().advance(c.afterMs);
        pay->request(qvtest::pageCall(2, json::array({"alipay", c.secondOrder, "cbB"})));
        platform::MainLoop::shared().runUntilIdle();
        std::vector<std::pair<std::string, long long>> atOnce;
        // An answer without a code is recorded as 0, so a call wrongly answered as paid would show
        // up as a mismatch instead of throwing.
        for (const auto& a : answers()) atOnce.emplace_back(a.callbackId, a.payload.value("code", 0LL));
        EXPECT_EQ(atOnce, c.atOnce);
        EXPECT_EQ(pay->callBackID(), std::optional<std::string>(c.paid));

        clearAnswers();
        pay->handleOpenURL(walletReturn);
        play();
        ASSERT_EQ(answers().size(), 1u);
        EXPECT_EQ(answers()[0].callbackId, c.paid);
        EXPECT_EQ(answers()[0].status, 1);
        // The return uses up the pending id, so another return would find no call to answer.
        EXPECT_EQ(pay->callBackID(), std::nullopt);
    }
}

TEST_F(AlipayPayTest, OnlyTheExactSafepayHostReachesTheConnector) {
    setAlipayInfo("alixpay");
    platform::SimulatedWallet::shared().apply({true, true, false, "9000"});  // opens, never answers
    auto pay = channel();
    pay->request(qvtest::pageCall(2, json::array({"alipay", "a=1", "cbPay"})));
    play();
    const std::string answer =
        "shopapp://SafePay/?%7B%22memo%22%3A%7B%22ResultStatus%22%3A%229000%22%2C%22memo%22%3A%22%22%7D%7D";
    pay->handleOpenURL(answer);
    play();
    // A host that differs only in case is ignored, and ignoring it must not end the payment: the
    // callback id stays, ready for the proper return.
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(pay->callBackID(), std::optional<std::string>("cbPay"));
    std::string exact = answer;
    // "SafePay" and "safepay" are both 7 characters long, so the replacement changes the host and
    // nothing else. The difference in outcome therefore comes from the host alone.
    exact.replace(exact.find("SafePay"), 7, "safepay");
    pay->handleOpenURL(exact);
    play();
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].status, 1);
}

TEST_F(AlipayPayTest, InstallOpensTheWalletStorePageAndAGoneChannelHearsNothing) {
    setAlipayInfo("alixpay");
    auto pay = channel();
    pay->installService();
    const auto opened = platform::Applications::shared().openedURLs();
    ASSERT_EQ(opened.size(), 1u);
    const auto parts = platform::parseURLParts(opened[0].url);
    // Stops the test here if the address can't be parsed, because the lines below dereference the
    // parts.
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "itms-apps");
    EXPECT_TRUE(parts->path.ends_with("/cn/app/kuai-jie-zhi-fu/id535715926"));
    EXPECT_EQ(parts->query, "mt=8");

    // The test lets go of the channel before the notification is posted. The URL has the exact
    // safepay host, so the silence can't be put down to the host check.
    pay.reset();
    platform::NotificationCenter::defaultCenter().post(SLVCoreOpenUrlNotification, nullptr,
                                                       json{{"url", "shopapp://safepay/?x"}});
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(answers().empty());
}

}  // namespace

}  // namespace alipay_pay_tests
