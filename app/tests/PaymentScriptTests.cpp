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

#include "platform/tests/support/TestEnvironment.hpp"

namespace payment_script_tests {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class PaymentScriptTest : public qvtest::PlatformTest {
protected:
    // Runs `script` through the executable, expects a clean exit, and
    // returns the answers it printed by callback id.
    std::map<std::string, std::vector<json>> answersOf(const fs::path& script) {
        const fs::path out = root / "out.txt";
        const fs::path err = root / "err.txt";
        const std::string cmd = std::string("'") + QV_APP_EXE + "' --sandbox '" + (root / "sandbox").string() +
                                "' --script '" + script.string() + "' >'" + out.string() + "' 2>'" + err.string() +
                                "'";
        const int rc = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);
        std::map<std::string, std::vector<json>> answers;
        std::ifstream o(out);
        for (std::string line; std::getline(o, line);) {
            auto j = json::parse(line, nullptr, false);
            if (j.is_object() && j.contains("callbackId")) answers[j["callbackId"].get<std::string>()].push_back(j);
        }
        return answers;
    }
};

TEST_F(PaymentScriptTest, DemoListsChannelsPaysWithBothChannelsAndMissesAnUnknownChannel) {
    auto answers = answersOf(qvtest::sourceDir() / "demo" / "scripts" / "80-payment.jsonl");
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
    const fs::path script = root / "double-tap.jsonl";
    std::ofstream(script)
        << R"({"peer": "wallet", "installed": true, "answers": false})" "\n"
        << R"({"feature": "Payment", "action": "getChannels", "args": ["cb-channels"]})" "\n"
        << R"({"feature": "Payment", "action": "request", "args": ["alipay", "out_trade_no=\"A\"", "cb-a"]})" "\n"
        << R"({"feature": "Payment", "action": "request", "args": ["alipay", "out_trade_no=\"B\"", "cb-b"]})" "\n"
        << R"({"wait": 300})" "\n"
        << R"({"event": "openURL", "url": "quorveldemo://safepay/?%7B%22memo%22%3A%7B%22ResultStatus%22%3A%229000%22%2C%22memo%22%3A%22%22%7D%7D"})" "\n"
        << R"({"wait": 300})" "\n";
    auto answers = answersOf(script);
    ASSERT_EQ(answers["cb-a"].size(), 1u);
    EXPECT_EQ(answers["cb-a"][0]["status"], 1);
    EXPECT_EQ(json::parse(answers["cb-a"][0]["payload"]["rawdata"].get<std::string>())["resultStatus"], "9000");
    ASSERT_EQ(answers["cb-b"].size(), 1u);
    EXPECT_EQ(answers["cb-b"][0]["payload"]["code"], 4000);
}

}  // namespace

}  // namespace payment_script_tests
