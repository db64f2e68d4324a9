// The demo's payment script through the executable: the page lists its
// channels, pays with "wxpay" through the simulated WeChat app and with
// "alipay" through the simulated wallet app (a second order at once is
// refused, one after the wait pays), and asks for a channel the application
// does not have.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tests/ScriptRunSupport.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace payment_script_tests {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class PaymentScriptTest : public qvtest::PlatformTest {};

TEST_F(PaymentScriptTest, DemoListsChannelsPaysWithBothChannelsAndMissesAnUnknownChannel) {
    const fs::path out = root / "out.txt";
    const fs::path err = root / "err.txt";
    const std::string cmd = std::string("'") + QV_APP_EXE + "' --local-port 0 --sandbox '" + (root / "sandbox").string() +
                            "' --script '" + (qvtest::sourceDir() / "demo" / "scripts" / "80-payment.jsonl").string() +
                            "' >'" + out.string() + "' 2>'" + err.string() + "'";
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);

    std::map<std::string, std::vector<json>> answers;  // callback id → answers
    std::ifstream o(out);
    for (std::string line; std::getline(o, line);) {
        auto j = json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("callbackId")) answers[j["callbackId"].get<std::string>()].push_back(j);
    }
    ASSERT_EQ(answers["cb-channels"].size(), 1u);
    EXPECT_EQ(answers["cb-channels"][0]["payload"],
              json::parse(R"([{"description": "支付宝", "id": "alipay", "serviceReady": true},
                              {"description": "WeChat", "id": "wxpay", "serviceReady": true}])"));
    ASSERT_EQ(answers["cb-wxpay"].size(), 1u);
    EXPECT_EQ(answers["cb-wxpay"][0]["status"], 1);
    EXPECT_EQ(answers["cb-wxpay"][0]["payload"]["channel"], "wxpay");
    EXPECT_TRUE(answers["cb-wxpay"][0]["payload"]["rawdata"].is_string());
    for (const char* paid : {"cb-alipay", "cb-alipay-later"}) {
        ASSERT_EQ(answers[paid].size(), 1u) << paid;
        EXPECT_EQ(answers[paid][0]["status"], 1);
        EXPECT_EQ(answers[paid][0]["payload"]["channel"], "alipay");
        EXPECT_EQ(json::parse(answers[paid][0]["payload"]["rawdata"].get<std::string>())["resultStatus"], "9000");
    }
    ASSERT_EQ(answers["cb-alipay-again"].size(), 1u);
    EXPECT_EQ(answers["cb-alipay-again"][0]["payload"], (json{{"code", 4000}, {"message", "重复请求(2S)"}}));
    ASSERT_EQ(answers["cb-unknown"].size(), 1u);
    EXPECT_EQ(answers["cb-unknown"][0]["status"], 2);
    EXPECT_EQ(answers["cb-unknown"][0]["payload"]["code"], -3);
}

// Paying twice at once while the wallet has not answered yet: the second is
// refused on its own, and the wallet's return later answers the first.
TEST_F(PaymentScriptTest, ADoubleTapAnswersTheRefusedCallAndThePaymentEachOnce) {
    const auto run = qvtest::runAppLines(
        root, {{{"peer", "wallet"}, {"installed", true}, {"answers", false}},
               {{"feature", "Payment"}, {"action", "getChannels"}, {"args", {"cb-channels"}}},
               {{"feature", "Payment"}, {"action", "request"}, {"args", {"alipay", "out_trade_no=\"A\"", "cb-a"}}},
               {{"feature", "Payment"}, {"action", "request"}, {"args", {"alipay", "out_trade_no=\"B\"", "cb-b"}}},
               {{"wait", 300}},
               {{"event", "openURL"},
                {"url", "quorveldemo://safepay/?%7B%22memo%22%3A%7B%22ResultStatus%22%3A%229000%22%2C%22memo%22%3A%22%22%7D%7D"}},
               {{"wait", 300}}});
    EXPECT_EQ(run.status, 0);
    const auto paid = run.answersTo("cb-a");
    ASSERT_EQ(paid.size(), 1u);
    EXPECT_EQ(paid[0]["status"], 1);
    EXPECT_EQ(json::parse(paid[0]["payload"]["rawdata"].get<std::string>())["resultStatus"], "9000");
    const auto refused = run.answersTo("cb-b");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["payload"]["code"], 4000);
}

// The same order sent again under the same callback id while the first waits
// at the wallet: the refusal answers the second call, and the first still
// hears the wallet's own answer.
TEST_F(PaymentScriptTest, ARefusedRepeatUnderTheSameIdLeavesTheWaitingPaymentItsAnswer) {
    const std::string id = "cb-pay-repeated-with-one-long-id";
    const json pay{{"feature", "Payment"},
                   {"action", "request"},
                   {"args", {"alipay", "partner=\"2088000000000001\"&out_trade_no=\"SW-26\"&total_fee=\"0.01\"", id}}};
    const auto run = qvtest::runAppLines(root,
                                         {{{"peer", "wallet"}, {"installed", true}, {"answers", false}},
                                          {{"feature", "Payment"}, {"action", "getChannels"}, {"args", {"cb-channels"}}},
                                          pay,
                                          pay,
                                          {{"wait", 2500}},
                                          {{"peer", "wallet"}, {"cancelUnanswered", true}},
                                          {{"wait", 2500}}},
                                         "--report-unanswered");
    EXPECT_EQ(run.status, 0) << run.firstError();
    const auto answers = run.answersTo(id);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["payload"]["code"], 5000);
    EXPECT_EQ(answers[1]["payload"]["code"], 6001);
    const auto unanswered = run.linesWhere("show", "unanswered");
    ASSERT_EQ(unanswered.size(), 1u);
    EXPECT_EQ(unanswered[0]["value"], json::array());
}

// The wallet's answer reaches a payment whose callback id is long enough to
// live outside its string object (an id that short would hide a freed one).
TEST_F(PaymentScriptTest, APaidAnswerReachesAPaymentWithALongCallbackId) {
    const std::string id = "cb-pay-1-with-a-long-callback-id";
    const auto run = qvtest::runAppLines(
        root,
        {{{"peer", "wallet"}, {"installed", true}, {"universalLinks", true}, {"answers", false}},
         {{"feature", "Payment"}, {"action", "getChannels"}, {"args", {"cb-channels"}}},
         {{"feature", "Payment"},
          {"action", "request"},
          {"args", {"alipay", "partner=\"2088000000000001\"&out_trade_no=\"U1\"&total_fee=\"0.01\"", id}}},
         {{"wait", 2500}},
         {{"event", "openURL"},
          {"url", "quorveldemo://safepay/?%7B%22memo%22%3A%7B%22ResultStatus%22%3A%229000%22%2C%22memo%22%3A%22%22%2C"
                  "%22result%22%3A%22%22%7D%7D"},
          {"options", {{"UIApplicationOpenURLOptionsSourceApplicationKey", "com.alipay.iphoneclient"}}}}},
        "--report-unanswered");
    EXPECT_EQ(run.status, 0) << run.firstError();
    const auto paid = run.answersTo(id);
    ASSERT_EQ(paid.size(), 1u);
    EXPECT_EQ(paid[0]["status"], 1);
    EXPECT_EQ(paid[0]["payload"]["rawdata"], R"({"memo":"","result":"","resultStatus":"9000"})");
    const auto unanswered = run.linesWhere("show", "unanswered");
    ASSERT_EQ(unanswered.size(), 1u);
    EXPECT_EQ(unanswered[0]["value"], json::array());
}

// A replaced payment's late wallet answer names its own order: the payment
// that replaced it is not paid with that receipt, and keeps waiting for its
// own answer. An answer naming the waiting payment's order reaches it.
TEST_F(PaymentScriptTest, AWalletAnswerNamingAnotherOrderDoesNotPayTheWaitingPayment) {
    const std::string first = "cb-pay-first-with-a-long-callback-id", second = "cb-pay-second-with-a-long-callback-id";
    const auto pay = [](const std::string& order, const std::string& id) {
        return json{{"feature", "Payment"},
                    {"action", "request"},
                    {"args", {"alipay", "partner=\"2088000000000001\"&out_trade_no=\"" + order + "\"&total_fee=\"0.01\"", id}}};
    };
    // {"memo": {"ResultStatus": "9000", "memo": "", "result": "out_trade_no=\"<order>\"&success=\"true\""}}
    const auto paidAnswer = [](const std::string& order) {
        return json{{"event", "openURL"},
                    {"url", "quorveldemo://safepay/?%7B%22memo%22%3A%7B%22ResultStatus%22%3A%229000%22%2C%22memo%22%3A%22%22%2C"
                            "%22result%22%3A%22out_trade_no%3D%5C%22" + order + "%5C%22%26success%3D%5C%22true%5C%22%22%7D%7D"}};
    };
    const auto run = qvtest::runAppLines(root,
                                         {{{"peer", "wallet"}, {"installed", true}, {"answers", false}},
                                          {{"feature", "Payment"}, {"action", "getChannels"}, {"args", {"cb-channels"}}},
                                          pay("TA0001", first),
                                          {{"wait", 2500}},
                                          {{"event", "becomeActive"}},
                                          pay("TA0002", second),
                                          paidAnswer("TA0001"),
                                          {{"wait", 300}},
                                          {{"show", "unanswered"}},
                                          paidAnswer("TA0002"),
                                          {{"wait", 300}}},
                                         "--report-unanswered");
    EXPECT_EQ(run.status, 0) << run.firstError();
    const auto replaced = run.answersTo(first);
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0]["payload"]["code"], 6001);
    const auto unanswered = run.linesWhere("show", "unanswered");
    ASSERT_EQ(unanswered.size(), 2u);
    ASSERT_EQ(unanswered[0]["value"].size(), 1u);
    EXPECT_EQ(unanswered[0]["value"][0]["callbackId"], second);
    const auto paid = run.answersTo(second);
    ASSERT_EQ(paid.size(), 1u);
    EXPECT_EQ(paid[0]["status"], 1);
    EXPECT_NE(paid[0]["payload"]["rawdata"].get<std::string>().find("TA0002"), std::string::npos);
    EXPECT_EQ(unanswered[1]["value"], json::array());
}

}  // namespace

}  // namespace payment_script_tests
