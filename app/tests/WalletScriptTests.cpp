// The simulated Alipay wallet scripted through the executable's "peer" line.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tests/ScriptRunSupport.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace wallet_script_tests {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Runs the built executable on short JSON-lines scripts and checks how the simulated wallet takes
// its settings and how the peers give up on requests they left open. The fixture's run() writes
// the script under root, starts the executable through the shell and returns the exit status with
// the "peer" lines alone. The cancel test goes through qvtest::runAppLines instead, because it
// also needs the page answers and the "show" lines. Within one script a peer setting holds for the
// lines after it, so the order of the lines matters.
class WalletScriptTest : public qvtest::PlatformTest {
protected:
    // Exit status and the "peer" lines printed by a run of `script`.
    std::pair<int, std::vector<json>> run(const std::string& script) {
        const fs::path file = root / "wallet.jsonl";
        // The temporary stream is closed at the end of this statement, so the whole script is on
        // disk before the shell starts the executable.
        std::ofstream(file) << script;
        const fs::path out = root / "out.txt";
        // The single quotes keep a path with spaces in one piece. Standard error is thrown away,
        // so a refused line shows here only through the exit status and its absent "peer" line.
        const std::string cmd = std::string("'") + QV_APP_EXE + "' --local-port 0 --sandbox '" + (root / "sandbox").string() +
                                "' --script '" + file.string() + "' >'" + out.string() + "' 2>/dev/null";
        const int rc = std::system(cmd.c_str());
        std::vector<json> lines;
        std::ifstream o(out);
        for (std::string line; std::getline(o, line);) {
            // With exceptions turned off, text that is not JSON gives a discarded value;
            // is_object() is false for it, so the line is skipped.
            auto j = json::parse(line, nullptr, false);
            if (j.is_object() && j.contains("peer")) lines.push_back(std::move(j));
        }
        // std::system returns a wait status, whose exit code can be read only after a normal exit.
        // Otherwise -1 is returned, which matches no status expected below.
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, lines};
    }
};

TEST_F(WalletScriptTest, PeerLineSwitchesTheWallet) {
    // The second line leaves out "universalLinks" and still reports false: a key not named keeps
    // its earlier value. The status may be a string or a number and is reported as a string either
    // way, so 4011 comes back as "4011".
    auto [status, lines] = run(R"({"peer": "wallet", "universalLinks": false, "resultStatus": "6001"})" "\n"
                               R"({"peer": "wallet", "installed": false, "resultStatus": 4011})" "\n");
    EXPECT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (json{{"peer", "wallet"}, {"installed", true}, {"universalLinks", false}, {"answers", true},
                              {"resultStatus", "6001"}}));
    EXPECT_EQ(lines[1], (json{{"peer", "wallet"}, {"installed", false}, {"universalLinks", false}, {"answers", true},
                              {"resultStatus", "4011"}}));

    // A numeric status is a 32-bit whole number: a larger one is refused, never wrapped.
    for (const char* bad : {"[1]", "18446744073709551615", "2147483648", "-2147483649", "1.5"}) {
        SCOPED_TRACE(bad);
        // 2147483648 and -2147483649 lie one step outside the 32-bit range, and
        // 18446744073709551615 would turn into -1 if cut to 32 bits.
        auto [badStatus, badLines] = run(std::string(R"({"peer": "wallet", "resultStatus": )") + bad + "}\n");
        EXPECT_EQ(badStatus, 1);
        EXPECT_TRUE(badLines.empty());
    }
    // The lowest 32-bit value is still taken, which fixes the lower edge of the range exactly.
    auto [lowStatus, lowLines] = run(R"({"peer": "wallet", "resultStatus": -2147483648})" "\n");
    EXPECT_EQ(lowStatus, 0);
    ASSERT_EQ(lowLines.size(), 1u);
    EXPECT_EQ(lowLines[0]["resultStatus"], "-2147483648");
}

// The peers give up on what they left unanswered: each waiting request gets
// one answer with the peer's cancel code, and only once.
TEST_F(WalletScriptTest, PeersCancelWhatTheyLeftUnanswered) {
    const json wxpay = {{"appid", "wxdemoappid0001"}, {"partnerid", "1900000109"}, {"prepayid", "wx1"},
                        {"package", "Sign=WXPay"},     {"noncestr", "n"},          {"timestamp", "1765500200"},
                        {"sign", "s"}};
    // Both peers are told not to answer before the payments go out, otherwise nothing would be
    // left to cancel. The waits let each request reach its peer first.
    auto r = qvtest::runAppLines(
        root, {{{"peer", "wechat"}, {"installed", true}, {"answers", false}},
               {{"peer", "wallet"}, {"installed", true}, {"answers", false}},
               {{"feature", "Payment"}, {"action", "getChannels"}, {"args", {"cb-channels"}}},
               {{"feature", "Payment"}, {"action", "request"}, {"args", {"wxpay", wxpay, "cb-wx"}}},
               {{"wait", 300}},
               {{"feature", "Payment"},
                {"action", "request"},
                {"args", {"alipay", "partner=\"2088000000000001\"&out_trade_no=\"C1\"&total_fee=\"0.01\"", "cb-ali"}}},
               {{"wait", 300}},
               {{"show", "unanswered"}},
               {{"peer", "wechat"}, {"cancelUnanswered", true}},
               {{"peer", "wallet"}, {"cancelUnanswered", true}},
               {{"peer", "appleid"}, {"cancelUnanswered", true}},
               {{"peer", "wechat"}, {"cancelUnanswered", true}},
               {{"wait", 300}}},
        "--report-unanswered");
    EXPECT_EQ(r.status, 0) << r.firstError();
    // Both payments were waiting on their peer before it gave up.
    const auto shows = r.linesWhere("show", "unanswered");
    // The script has one "show" line; the second comes from --report-unanswered. The first lists
    // the two open payments, the second must be empty.
    ASSERT_EQ(shows.size(), 2u);
    EXPECT_EQ(shows[0]["value"].size(), 2u) << shows[0].dump();
    EXPECT_EQ(shows[1]["value"], json::array()) << shows[1].dump();
    std::vector<json> cancelled;
    for (const auto& l : r.out)
        if (l.contains("cancelled")) cancelled.push_back({l["peer"], l["cancelled"]});
    // Each entry is a JSON array such as ["wechat", 1]. Apple ID had nothing open and reports 0,
    // and so does the second WeChat cancel, since the first one used up the request.
    EXPECT_EQ(cancelled, (std::vector<json>{{"wechat", 1}, {"wallet", 1}, {"appleid", 0}, {"wechat", 0}}));
    // One answer each, and not a success.
    for (const char* id : {"cb-wx", "cb-ali"}) {
        const auto answers = r.answersTo(id);
        // A missing answer ends the test here, so the lookups of element 0 after the loop have
        // something to read.
        ASSERT_EQ(answers.size(), 1u) << id;
        EXPECT_NE(answers[0]["status"], 1) << answers[0].dump();
    }
    // The codes are searched for in the dumped answer, so the check does not depend on which field
    // carries them: 6001 for the wallet, -2 for WeChat.
    EXPECT_NE(r.answersTo("cb-ali")[0].dump().find("6001"), std::string::npos) << r.answersTo("cb-ali")[0].dump();
    EXPECT_NE(r.answersTo("cb-wx")[0].dump().find("-2"), std::string::npos) << r.answersTo("cb-wx")[0].dump();
}

}  // namespace

}  // namespace wallet_script_tests
