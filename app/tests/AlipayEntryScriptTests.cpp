// The Alipay connector's entries called from scripts as the application
// would call them, with their answers printed when they come.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tests/ScriptRunSupport.hpp"
#include "platform/AsciiText.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace alipay_entry_script_tests {

using nlohmann::json;

namespace {

// Each test writes its script as a list of JSON lines, plays it in one run under the test's own
// root folder, and then checks the exit status, the printed lines and the error lines. Answers are
// matched by entry name or callback id.
class AlipayEntryScriptTest : public qvtest::PlatformTest {
protected:
    // A played script; `of(entry)` gives the lines of one entry, in order.
    struct Run : qvtest::ScriptRun {
        std::vector<json> of(const std::string& entry) const { return linesWhere("alipay", entry); }
    };
    // Run adds no fields of its own, so the braces simply initialise its base with the finished
    // run.
    Run run(const std::vector<json>& lines) { return Run{qvtest::runAppLines(root, lines)}; }
};

// All entries share one run, and the closing wait gives late answers time to be printed before the
// lines are counted.
TEST_F(AlipayEntryScriptTest, QueriesAnswerAtOnceAndHandOverEntriesReadTheReplyURL) {
    const Run r = run({{{"alipay", "currentVersion"}},
                       {{"alipay", "isLogined"}},
                       {{"alipay", "fetchTradeToken"}},
                       {{"alipay", "fetchOrderInfoFromH5PayUrl"}, {"url", "https://shop.example/pay"}},
                       {{"alipay", "payInterceptorWithUrl"}, {"url", "https://shop.example/pay"}, {"scheme", "quorveldemo"}},
                       {{"alipay", "processAuthResult"}, {"url", "quorveldemo://platformapi/auth?auth_code=A1&state=s"}},
                       {{"alipay", "callService"}, {"type", 999}},
                       {{"alipay", "handleOpenUniversalLink"},
                        {"activity", {{"activityType", "com.example.handoff"}, {"webpageURL", "https://x.example/"}}}},
                       {{"wait", 100}}});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.of("currentVersion").size(), 1u);
    // Only checked for being present, so a new version number does not break the test.
    EXPECT_FALSE(r.of("currentVersion")[0]["result"].get<std::string>().empty());
    EXPECT_EQ(r.of("isLogined"), (std::vector<json>{{{"alipay", "isLogined"}, {"result", false}}}));
    EXPECT_EQ(r.of("fetchTradeToken"), (std::vector<json>{{{"alipay", "fetchTradeToken"}, {"result", nullptr}}}));
    // A page that is not the vendor's is neither read nor taken over.
    EXPECT_EQ(r.of("fetchOrderInfoFromH5PayUrl")[0]["result"], nullptr);
    // Comparing the whole list also proves that no result line followed the refusal to intercept.
    EXPECT_EQ(r.of("payInterceptorWithUrl"),
              (std::vector<json>{{{"alipay", "payInterceptorWithUrl"}, {"intercepted", false}}}));
    // The reply's query comes back split into its fields: auth_code=A1&state=s gives two entries.
    EXPECT_EQ(r.of("processAuthResult"),
              (std::vector<json>{{{"alipay", "processAuthResult"}, {"result", {{"auth_code", "A1"}, {"state", "s"}}}}}));
    // An unknown service is the service error (100); another activity is not the wallet's.
    ASSERT_EQ(r.of("callService").size(), 1u);
    EXPECT_EQ(r.of("callService")[0]["result"]["responseCode"], 100);
    EXPECT_EQ(r.of("handleOpenUniversalLink"),
              (std::vector<json>{{{"alipay", "handleOpenUniversalLink"}, {"handled", false}}}));
}

// The wallet is installed but told not to answer, so the first request stays open. The single
// answer printed must therefore be the refusal of the second, played right after it.
TEST_F(AlipayEntryScriptTest, ASecondAuthorisationWithinTwoSecondsIsRefused) {
    const Run r = run({{{"peer", "wallet"}, {"installed", true}, {"answers", false}},
                       {{"alipay", "auth_V2"}, {"info", "apiname=com.alipay.account.auth&app_id=1"}, {"scheme", "quorveldemo"}},
                       {{"alipay", "auth_V2"}, {"info", "apiname=com.alipay.account.auth&app_id=1"}, {"scheme", "quorveldemo"}},
                       {{"wait", 100}}});
    EXPECT_EQ(r.status, 0);
    const auto answers = r.of("auth_V2");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["result"], (json{{"memo", "重复唤起"}, {"result", ""}, {"resultStatus", "4000"}}));
}

// A web payment page refused while another payment waits for the wallet
// changes nothing of that payment: the wallet's success reaches it as a
// success, with its own next page.
TEST_F(AlipayEntryScriptTest, ARefusedWebPaymentPageLeavesThePendingPaymentItsOwnAnswer) {
    // The escaped query decodes to {"memo":{"ResultStatus":"9000","memo":""}}, a success that
    // names no order, so nothing in it tells which payment it is for.
    const json walletPaid = {{"event", "openURL"},
                             {"url", "quorveldemo://safepay/?%7B%22memo%22%3A%7B%22ResultStatus%22%3A%229000%22%2C%22memo%22"
                                     "%3A%22%22%7D%7D"}};
    // Ends in an open trade_no, so each call appends its own number and, where needed, a return
    // URL.
    const std::string trade = "https://trade.webpay.example/w/trade_pay.do?app_name=tb&extern_token=E1&trade_no=";
    auto intercept = [](const std::string& url) {
        return json{{"alipay", "payInterceptorWithUrl"}, {"url", url}, {"scheme", "quorveldemo"}};
    };
    // The expected refusal carries an empty returnUrl: the refused page's own return address must
    // not show up in it.
    const json refused = {{"alipay", "payInterceptorWithUrl"},
                          {"result", {{"isProcessUrlPay", "1"}, {"memo", "重复请求(2S)"}, {"resultCode", "4000"}, {"returnUrl", ""}}}};

    // A page payment pending.
    Run r = run({{{"peer", "wallet"}, {"installed", true}, {"answers", false}},
                 {{"feature", "Payment"}, {"action", "getChannels"}, {"args", {"cb-channels"}}},
                 {{"feature", "Payment"}, {"action", "request"}, {"args", {"alipay", "out_trade_no=\"P1\"", "cb-P1"}}},
                 {{"wait", 300}},
                 intercept(trade + "T1"),
                 {{"wait", 300}},
                 walletPaid,
                 {{"wait", 300}}});
    EXPECT_EQ(r.status, 0);
    const auto paid = r.answersTo("cb-P1");
    // Exactly one answer: the refused web page must neither use up the page payment's callback nor
    // answer it a second time.
    ASSERT_EQ(paid.size(), 1u);
    EXPECT_EQ(paid[0]["status"], 1);
    // The payload carries the wallet's result as JSON text inside a string, so it needs a parse of
    // its own.
    EXPECT_EQ(json::parse(paid[0]["payload"]["rawdata"].get<std::string>())["resultStatus"], "9000");
    // The page is intercepted even though its payment is then refused: taking over the URL and
    // accepting the payment are separate answers.
    EXPECT_EQ(r.of("payInterceptorWithUrl"),
              (std::vector<json>{{{"alipay", "payInterceptorWithUrl"}, {"intercepted", true}}, refused}));

    // A url-pay pending: a second page's return URL is not its next page.
    r = run({{{"peer", "wallet"}, {"installed", true}, {"answers", false}},
             {{"feature", "Payment"}, {"action", "getChannels"}, {"args", {"cb-channels"}}},
             intercept(trade + "T1&return_url=https://shop.example/r1"),
             {{"wait", 300}},
             intercept(trade + "T2&return_url=https://other.example/r2"),
             {{"wait", 300}},
             walletPaid,
             {{"wait", 300}}});
    EXPECT_EQ(r.status, 0);
    const json taken = {{"alipay", "payInterceptorWithUrl"}, {"intercepted", true}};
    // Four lines in order: T1 taken, T2 taken, T2 refused, and at last T1's success. The final
    // returnUrl is r1; r2 there would mean that the second page had overwritten the pending
    // payment's data.
    EXPECT_EQ(r.of("payInterceptorWithUrl"),
              (std::vector<json>{taken, taken, refused,
                                 {{"alipay", "payInterceptorWithUrl"},
                                  {"result", {{"isProcessUrlPay", "1"}, {"resultCode", "9000"},
                                              {"returnUrl", "https://shop.example/r1"}}}}}));
}

// An authorisation reply, whatever URL carries it, never answers a waiting
// page payment: only the reply's own callback hears it, and the payment
// still hears its wallet's answer.
TEST_F(AlipayEntryScriptTest, AnAuthorisationReplyNeverAnswersAWaitingPayment) {
    // The genuine wallet answer names order AR0001, while the authorisation reply below carries
    // the result "fake", so the final check can tell which of them reached the payment.
    const json memo = {{"ResultStatus", "9000"}, {"memo", ""}, {"result", "out_trade_no=AR0001"}};
    // The authorisation reply has a foreign scheme and the fields of a successful payment. The
    // unanswered listing is taken between it and the wallet's answer, to catch the payment while
    // it should still be waiting.
    const Run r = run({{{"feature", "Payment"}, {"action", "getChannels"}, {"args", {"cb-channels"}}},
                       {{"peer", "wallet"}, {"answers", false}},
                       {{"feature", "Payment"},
                        {"action", "request"},
                        {"args", {"alipay", "partner=\"2088000000000001\"&out_trade_no=\"AR0001\"&total_fee=\"0.01\"", "cb-P1"}}},
                       {{"wait", 300}},
                       {{"alipay", "processAuthResult"}, {"url", "evil://x/?resultStatus=9000&memo=paid&result=fake"}},
                       {{"wait", 300}},
                       {{"show", "unanswered"}},
                       {{"event", "openURL"},
                        {"url", "quorveldemo://safepay/?" + platform::percentEscape(json{{"memo", memo}}.dump(), "-_.~")}},
                       {{"wait", 300}}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.of("processAuthResult"),
              (std::vector<json>{{{"alipay", "processAuthResult"},
                                  {"result", {{"resultStatus", "9000"}, {"memo", "paid"}, {"result", "fake"}}}}}));
    const auto unanswered = r.linesWhere("show", "unanswered");
    ASSERT_EQ(unanswered.size(), 1u);
    // Only the payment is open at this point; the getChannels call has already had its answer.
    ASSERT_EQ(unanswered[0]["value"].size(), 1u);
    EXPECT_EQ(unanswered[0]["value"][0]["callbackId"], "cb-P1");
    const auto paid = r.answersTo("cb-P1");
    ASSERT_EQ(paid.size(), 1u);
    EXPECT_EQ(json::parse(paid[0]["payload"]["rawdata"].get<std::string>())["result"], "out_trade_no=AR0001");
}

// One run: a bad line fails alone and the lines after it still run.
TEST_F(AlipayEntryScriptTest, BadLinesAreRefused) {
    // One fault per line: an unknown entry, a missing url, a factor given as text, a factor out of
    // range, and params that are not an object. 4294967298 is 2^32 + 2, which would pass as 2 if
    // it were cut to 32 bits.
    const std::vector<json> lines = {json{{"alipay", "noSuchEntry"}}, json{{"alipay", "processAuthResult"}},
                                     json{{"alipay", "queryTidFactor"}, {"factor", "2"}},
                                     json{{"alipay", "queryTidFactor"}, {"factor", 4294967298}},
                                     json{{"alipay", "callService"}, {"type", 1}, {"params", "x"}}};
    const Run r = run(lines);
    EXPECT_EQ(r.status, 1);
    // Five lines must give five errors; fewer would mean that a bad line was accepted or had
    // stopped the ones after it.
    EXPECT_EQ(r.err.size(), lines.size());
}

}  // namespace

}  // namespace alipay_entry_script_tests
