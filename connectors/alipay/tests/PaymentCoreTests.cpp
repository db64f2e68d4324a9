// Payment entries and the checks every payment passes first.
#include "connectors/alipay/tests/PaymentFixture.hpp"

#include "platform/NotificationCenter.hpp"

namespace alipaytest {
namespace {

using nlohmann::json;

class PaymentCoreTest : public PaymentTest {};

// Builds the result the pay entries hand back, with the code as a string. The url-pay entry uses
// other field names, so its refusal is spelled out where it is tested.
json refusal(const char* memo, const char* code) { return {{"memo", memo}, {"result", ""}, {"resultStatus", code}}; }

// The steps share one SDK and build on each other. a=1 is accepted at 0, so b=1 is refused at 1000
// and 1999 and accepted at exactly 2000. That also shows a refused attempt does not restart the
// two seconds, or the one at 1999 would block the last step. At 500 the duplicate check wins over
// the time check, giving 5000 and not 4000.
TEST_F(PaymentCoreTest, ValidityChecksOnTheVirtualClock) {
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    struct Step {
        std::int64_t atMs;
        std::optional<std::string> order;
        std::optional<json> refused;  // none: the payment starts
        bool replaces = false;        // it takes the place of a pending payment
    };
    const std::vector<Step> steps = {
        {0, std::nullopt, refusal("订单缺失", "4000")},
        {0, std::string(), refusal("订单缺失", "4000")},
        {0, std::string("a=1"), std::nullopt},
        {500, std::string("a=1"), refusal("订单重复", "5000")},
        {1000, std::string("b=1"), refusal("重复请求(2S)", "4000")},
        {1999, std::string("b=1"), refusal("重复请求(2S)", "4000")},
        {2000, std::string("b=1"), std::nullopt, true},
    };
    std::int64_t now = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.order.value_or("<none>") + " at " + std::to_string(step.atMs));
        // The clock moves by the difference from the previous step, for example 1999 - 1000 = 999
        // ms, so the steps must stay sorted by time.
        advance(step.atMs - now);
        now = step.atMs;
        results.clear();
        // Taken before the call, so that a refusal can be shown to leave the pending order and the
        // opened URLs as they were.
        const auto executingBefore = sdk->executingOrderStr();
        const auto openedBefore = openedURLs().size();
        const auto walletBefore = walletOpenedWith.size();
        sdk->payOrder(step.order, "demoapp", recorder());
        if (step.refused) {
            // Checked before the main queue runs: a refusal reaches the callback within the pay
            // call itself. The idle() below then gives any queued opening its chance before none
            // is expected.
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(results[0], *step.refused);
            EXPECT_EQ(sdk->executingOrderStr(), executingBefore);
            idle();
            EXPECT_EQ(openedURLs().size(), openedBefore);
        } else {
            // Old and new payments record into the same list, so the one entry seen on a
            // replacement is the quit result of the displaced payment; the new one has no result
            // yet.
            EXPECT_EQ(results, step.replaces ? std::vector<json>{refusal("", "6001")} : std::vector<json>{});
            EXPECT_EQ(sdk->executingOrderStr(), *step.order);
            idle();
            EXPECT_EQ(walletOpenedWith.size(), walletBefore + 1);
        }
    }
    // One warning per refusal and none for the accepted orders. The tracked text "重复请求2S" lacks
    // the brackets of the memo, so the two strings can't be shared.
    EXPECT_EQ(eventsNamed("valid_order"),
              (std::vector<TrackEvent>{{"warn", "valid_order", "订单缺失"},
                                       {"warn", "valid_order", "订单缺失"},
                                       {"warn", "valid_order", "订单重复"},
                                       {"warn", "valid_order", "重复请求2S"},
                                       {"warn", "valid_order", "重复请求2S"}}));
}

// The signature's value is left out of the comparison whether it ends at the next "&" or at the
// end of the order. The last two rows differ in a field after or before it, and so count as
// different orders.
TEST_F(PaymentCoreTest, OrdersDifferingOnlyInTheSignatureAreDuplicates) {
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    const std::string sign = "alipay_exterface_invoke_assign_sign";
    struct Row {
        std::string first, second;
        bool duplicate;
    };
    const std::vector<Row> rows = {
        {"a=1&" + sign + "=X&b=2", "a=1&" + sign + "=Y&b=2", true},
        {"a=1&" + sign + "=X", "a=1&" + sign + "=Y", true},
        {"a=1&" + sign + "=X&b=2", "a=1&" + sign + "=Y&b=3", false},
        {"a=1&" + sign + "=X&b=2", "a=2&" + sign + "=X&b=2", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first + " / " + row.second);
        // Forgets the pending order and the time of the last payment. The clock is not moved
        // between rows, so the last row's first order comes 0 ms after the previous row's accepted
        // one and would otherwise be refused as too soon.
        sdk->resetForTesting();
        results.clear();
        sdk->payOrder(row.first, "demoapp", recorder());
        // Steps past the two-second limit, leaving the duplicate check alone to decide the second
        // order.
        advance(2000);
        sdk->payOrder(row.second, "demoapp", recorder());
        if (row.duplicate) {
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(results[0], refusal("订单重复", "5000"));
            EXPECT_EQ(sdk->executingOrderStr(), row.first);
        } else {
            // The first one, replaced, hears the quit result.
            EXPECT_EQ(results, std::vector<json>{refusal("", "6001")});
            EXPECT_EQ(sdk->executingOrderStr(), row.second);
        }
    }
}

TEST_F(PaymentCoreTest, RefusalHasTheShapeOfItsEntryAndWritesNoType) {
    sdk->payUrlOrder(std::string(), "demoapp", recorder());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], (json{{"memo", "订单缺失"}, {"isProcessUrlPay", "1"}, {"returnUrl", ""}, {"resultCode", "4000"}}));
    EXPECT_TRUE(defaults().objectForKey("ali_type").is_null());

    // A refusal of a pay entry after a url-pay transaction is still a pay refusal.
    defaults().setObject("urlpay", "ali_type");
    sdk->payOrderDynamicLaunch(std::nullopt, true, "demoapp", recorder());
    sdk->payOrderWithUniversalLink(std::string(), "demoapp", "https://app.example.com/cb", recorder());
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1], refusal("订单缺失", "4000"));
    EXPECT_EQ(results[2], refusal("订单缺失", "4000"));
    EXPECT_EQ(defaults().stringForKey("ali_type"), "urlpay");
    EXPECT_EQ(eventsNamed("PgCallbackBlock").size(), 3u);

    // Without a callback the refusal is dropped and said so.
    sdk->payOrder(std::nullopt, "demoapp", nullptr);
    EXPECT_EQ(eventsNamed("valid_callback_block").size(), 1u);
}

// The value is recognised with or without quotes, and in any position in the order. The last row
// runs while "cn" is still stored from the row before, so expecting an empty text shows that an
// order without the field clears the older value.
TEST_F(PaymentCoreTest, AreaComesFromThePaymentInstitution) {
    struct Row {
        std::string order;
        std::uint64_t area;
        std::string stored;
    };
    const std::vector<Row> rows = {
        {"a=1&payment_inst=\"ALIPAYHK\"&b=2", 1, "hk"},
        {"payment_inst=ALIPAYHK", 1, "hk"},
        {"payment_inst=ALIPAYCN&x=1", 0, "cn"},
        {"a=1", 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.order);
        EXPECT_EQ(sdk->area4OrderStr(row.order), row.area);
        EXPECT_EQ(defaults().stringForKey("ali_paymenttype"), row.stored);
    }
}

TEST_F(PaymentCoreTest, ExpressGatewayOrderNeverOpensTheWallet) {
    // The wallet would accept both schemes and the universal link, so an empty list of opened URLs
    // can only be due to the order's pay method.
    installWallet({"vrhbtmvusizeutc1dpb5", "aliminipayauth"}, true);
    sdk->payOrder(std::string("a=1&paymethod=\"expressGateway\""), "demoapp", recorder());
    ASSERT_TRUE(settleUntil([&] { return !results.empty(); }));
    EXPECT_TRUE(openedURLs().empty());
    // No gateway listens: the payment ends in the request's failure.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["resultStatus"], "6002");
    // rfind from position 0 tests for a prefix. The digits after the minus sign are left open,
    // because they depend on how the connection fails.
    EXPECT_EQ(results[0]["memo"].get<std::string>().rfind("Error Domain=NSURLErrorDomain Code=-", 0), 0u)
        << results[0]["memo"];
    EXPECT_TRUE(sdk->executingOrderStr().empty());
}

// Failed attempts are listed too, which shows the order tried: universal link first, then the two
// schemes, and the gateway after all three. settleUntil() drains the queue once more after the
// first result, so a second one would break the count.
TEST_F(PaymentCoreTest, NoWalletFallsBackToTheGatewayWithOneResult) {
    sdk->payOrder(std::string("a=1"), "demoapp", recorder());
    ASSERT_TRUE(settleUntil([&] { return !results.empty(); }));
    EXPECT_EQ(openedHeads(), (std::vector<std::string>{"https://wallet.example.com/p/s/ulink/?",
                                                       "vrhbtmvusizeutc1dpb5://alipayclient/?",
                                                       "aliminipayauth://alipayclient/?"}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["resultStatus"], "6002");
    EXPECT_EQ(onMainThread, std::vector<bool>{true});
    EXPECT_EQ(defaults().stringForKey("ali_type"), "pay");
}

TEST_F(PaymentCoreTest, BecomingActiveAfterTheSwitchKeepsOnlyTheCallback) {
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    sdk->payOrder(std::string("a=1"), "demoapp", recorder());
    idle();
    ASSERT_EQ(walletOpenedWith.size(), 1u);
    EXPECT_EQ(sdk->executingOrderStr(), "a=1");
    // Stands for the user coming back without an answer from the wallet. The order and scheme are
    // dropped, but the callback is kept, as its payment has not been answered yet.
    platform::NotificationCenter::defaultCenter().post("UIApplicationDidBecomeActiveNotification");
    idle();
    EXPECT_TRUE(sdk->executingOrderStr().empty());
    EXPECT_TRUE(sdk->schemeStr().empty());
    EXPECT_TRUE(sdk->hasCompletionBlock());
    EXPECT_TRUE(results.empty());

    // The same order again starts afresh; the payment it replaces hears the
    // quit result, once.
    advance(2000);
    // With the executing order cleared, the same text is no longer a duplicate. The kept callback
    // is what lets the replaced payment hear 6001.
    sdk->payOrder(std::string("a=1"), "demoapp", recorder());
    EXPECT_EQ(results, std::vector<json>{refusal("", "6001")});
    EXPECT_EQ(sdk->executingOrderStr(), "a=1");
    EXPECT_TRUE(sdk->hasCompletionBlock());
}

TEST_F(PaymentCoreTest, BizContextIsAppendedUnlessTheOrderCarriesItsOwnForm) {
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    struct Row {
        std::string order;
        bool extended;
    };
    for (const auto& row : std::vector<Row>{{"a=1", true}, {"new_external_info==abc", false}}) {
        SCOPED_TRACE(row.order);
        sdk->resetForTesting();
        apps().clearOpenedURLs();
        sdk->payOrder(row.order, "demoapp", recorder());
        idle();
        ASSERT_FALSE(walletOpenedWith.empty());
        // The wallet's record is not cleared between rows, so the last entry belongs to this row.
        // Its query is percent-decoded and parsed as JSON to reach the order text.
        auto request = requestOf(walletOpenedWith.back());
        auto data = request["dataString"].get<std::string>();
        if (row.extended) {
            EXPECT_EQ(data.rfind(row.order + "&bizcontext=", 0), 0u) << data;
        } else {
            EXPECT_EQ(data, row.order);
        }
        // The context goes only into the wallet request; the executing order keeps the caller's
        // text in both rows.
        EXPECT_EQ(sdk->executingOrderStr(), row.order);
    }
}

// The universal-link entry has to come last, since the empty checks before it rely on nothing
// having filled the cache. The orders differ and lie 2000 ms apart, so none is refused.
TEST_F(PaymentCoreTest, OnlyTheUniversalLinkEntryFillsTheReplayCache) {
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    sdk->payOrder(std::string("a=1"), "demoapp", recorder());
    EXPECT_TRUE(sdk->orderStr4Replay().empty());
    advance(2000);
    sdk->payOrderDynamicLaunch(std::string("a=2"), false, "demoapp", recorder());
    EXPECT_TRUE(sdk->orderStr4Replay().empty());
    advance(2000);
    sdk->payOrderWithUniversalLink(std::string("a=3"), "demoapp", "https://app.example.com/cb", recorder());
    EXPECT_EQ(sdk->orderStr4Replay(), "a=3");
    EXPECT_EQ(sdk->universalLinkStr(), "https://app.example.com/cb");
}

TEST_F(PaymentCoreTest, OrderForTheRailwayServiceIsMarked) {
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    sdk->payOrder(std::string("service=alipay.acquire.mr.ord.createandpay&a=1"), "demoapp", recorder());
    EXPECT_TRUE(defaults().boolForKey("ali_is12306"));
    advance(2000);
    // The second order shows that the mark is written for each payment: a different service sets
    // it back to false instead of leaving the earlier true.
    sdk->payOrder(std::string("service=other&a=1"), "demoapp", recorder());
    EXPECT_FALSE(defaults().boolForKey("ali_is12306"));
}

}  // namespace
}  // namespace alipaytest

namespace alipaytest {
namespace {

// The counterpart of the earlier activation test. There the notification clears the order it
// finds; here that order belongs to a payment begun after the answer, and clearing it would lose
// b=1.
TEST_F(PaymentCoreTest, BecomingActiveAfterDeliveryLeavesTheNextPaymentAlone) {
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    sdk->payOrder(std::string("a=1"), "demoapp", recorder());
    // Needed before b=1, which would otherwise be refused for following a=1 within two seconds. It
    // must stay above the callback, so that the queue does not run between the answer and the new
    // payment.
    advance(2000);
    // The answer arrives and the next payment starts before the app is told
    // it became active (the main queue has not run in between).
    sdk->callbackWithResult({{"resultStatus", "9000"}});
    sdk->payOrder(std::string("b=1"), "demoapp", recorder());
    platform::NotificationCenter::defaultCenter().post("UIApplicationDidBecomeActiveNotification");
    EXPECT_EQ(sdk->executingOrderStr(), "b=1");
}

}  // namespace
}  // namespace alipaytest
