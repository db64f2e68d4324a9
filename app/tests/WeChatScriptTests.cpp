// The demo's WeChat script through the executable: sign-in, payment and a
// web-page share with the simulated WeChat app, each answered once.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tests/ScriptRunSupport.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace we_chat_script_tests {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Plays WeChat scripts through the executable and checks that sign-ins, payments, shares and card
// lists end with the right answer, and that values out of range are refused or held at the limit.
// The fixture's run() takes a script file and keeps the "wechat" lines only; tests that need page
// callbacks, "peer" or "show" lines call qvtest::runAppLines themselves. A call's "result" tells
// whether WeChat took the request, while the answer arrives later as an "onResp" line or a page
// callback, so the two are compared separately.
class WeChatScriptTest : public qvtest::PlatformTest {
protected:
    // Plays `script`, keeping the "wechat" lines of standard output.
    qvtest::ScriptRun run(const fs::path& script) {
        auto r = qvtest::runAppScript(root, script);
        // Only the output lines are filtered; the status and the error lines stay complete. An
        // empty r.out therefore means that no "wechat" line was printed, not that nothing was.
        std::erase_if(r.out, [](const json& l) { return !l.contains("wechat"); });
        return r;
    }
};

}  // namespace

TEST_F(WeChatScriptTest, DemoSignsInPaysAndSharesWithTheSimulatedApp) {
    const auto r = run(qvtest::sourceDir() / "demo" / "scripts" / "70-wechat.jsonl");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty()) << r.err.front();

    auto line = [](const char* action, bool result) { return json{{"wechat", action}, {"result", result}}; };
    auto resp = [](const char* cls, int errCode) { return std::pair<std::string, int>{cls, errCode}; };
    std::vector<json> results;
    std::vector<std::pair<std::string, int>> answers;
    json auth = json::object();
    for (const auto& l : r.out) {
        if (l.contains("result")) results.push_back(l);
        // Indexing a const object needs the key to exist, which run() ensures for "wechat".
        // "class" is absent from some lines, so the next check reads it through value() with a
        // default.
        if (l["wechat"] == "onResp") answers.push_back(resp(l["class"].get<std::string>().c_str(), l["errCode"]));
        if (l.value("class", "") == "SendAuthResp") auth = l;
    }
    EXPECT_EQ(results, (std::vector<json>{line("register", true), line("auth", true), line("pay", true),
                                          line("share", true), line("pay", true), line("share", false)}));
    // There are five requests after "register" but four answers: the last share returned false and
    // so never gets one. The second payment was taken and ended with -2.
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, int>>{
                           resp("SendAuthResp", 0), resp("PayResp", 0), resp("SendMessageToWXResp", 0),
                           resp("PayResp", -2)}));
    // The state must come back exactly as it was sent, while the code need only be present.
    EXPECT_EQ(auth.value("state", ""), "demo-state");
    EXPECT_FALSE(auth.value("code", "").empty());
}

// A page's payment or share waits for WeChat's answer when a second page
// sends one of the same kind. While WeChat refuses to open, the second
// request is answered alone and the first still gets WeChat's answer; once
// WeChat takes the second request, the first is answered as replaced and the
// answer is the second's. Every call is answered once.
TEST_F(WeChatScriptTest, AnotherPagesRequestReplacesTheWaitingOneOnlyOnceWeChatTookIt) {
    auto pay = [](const char* cb, const char* prepayId) {
        json line = qvtest::wxpayRequestLine(cb);
        // Element 1 of the arguments is the order itself. A prepay id of its own for each payment
        // lets the test tell whose answer arrived.
        line["args"][1]["prepayid"] = prepayId;
        return line;
    };
    auto share = [](const char* cb) {
        return json{{"feature", "Share"}, {"action", "send"},
                    {"args", {cb, "weixin", {{"type", "text"}, {"content", "Hello"}}}}};
    };
    // WeChat's payment answer is a URL opened on the application. The prepay id travels in
    // returnKey, so paid("P1") can complete only the payment made with P1.
    auto paid = [](const char* prepayId) {
        return json{{"event", "openURL"}, {"url", std::string("wxdemoappid0001://pay/?returnKey=") + prepayId + "&ret=0"}};
    };
    // A share has no id in its answer, so the share cases end by having the peer cancel whatever
    // it still holds, which answers -2.
    const json cancelled = {{"peer", "wechat"}, {"cancelUnanswered", true}};
    auto paidPayload = [](const char* prepayId) { return json{{"channel", "wxpay"}, {"rawdata", prepayId}}; };
    // "refused" is the peer's setting while the second page sends its request. "answer" is played
    // after that setting is cleared again.
    struct Case {
        const char* name;
        json services, first, second, answer;
        bool refused;
        json firstAnswer, secondAnswer;  // the status 1 payload, or the error code
    };
    // With a refused payment the second gets -1 at once and P1 is then paid to the first; with a
    // taken one the first gets -1 as replaced and P2 is paid to the second. For shares, a refusal
    // gives the second -95 and leaves the first to be cancelled with -2; when taken, the first
    // gets -3 and the second -2.
    const Case cases[] = {
        {"payment, refused", {{"feature", "Payment"}, {"action", "getChannels"}, {"args", {"cb-list"}}},
         pay("cb-first", "P1"), pay("cb-second", "P2"), paid("P1"), true, paidPayload("P1"), -1},
        {"payment, taken", {{"feature", "Payment"}, {"action", "getChannels"}, {"args", {"cb-list"}}},
         pay("cb-first", "P1"), pay("cb-second", "P2"), paid("P2"), false, -1, paidPayload("P2")},
        {"share, refused", {{"feature", "Share"}, {"action", "getServices"}, {"args", {"cb-list"}}},
         share("cb-first"), share("cb-second"), cancelled, true, -2, -95},
        {"share, taken", {{"feature", "Share"}, {"action", "getServices"}, {"args", {"cb-list"}}},
         share("cb-first"), share("cb-second"), cancelled, false, -3, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case has its own directory, so the files of one run do not carry over into the
        // next.
        const fs::path dir = root / c.name;
        fs::create_directories(dir);
        std::vector<json> lines = {{{"peer", "wechat"}, {"installed", true}, {"answers", false}}};
        for (auto& l : qvtest::secondWindowLines("w2")) lines.push_back(std::move(l));
        // The loop variable is a copy because the elements of an initializer list are const; the
        // copy can then be moved. The refusal is set only after the first request had time to
        // reach WeChat, and each page asks for its services before it sends its request.
        for (json l : {c.services, c.first, json{{"wait", 300}}, json{{"peer", "wechat"}, {"refuse", c.refused}},
                       qvtest::inFrame(c.services, "w2"), qvtest::inFrame(c.second, "w2"), json{{"wait", 300}},
                       json{{"peer", "wechat"}, {"refuse", false}}, c.answer, json{{"wait", 300}}})
            lines.push_back(std::move(l));
        const auto r = qvtest::runAppLines(dir, lines, "--report-unanswered");
        EXPECT_EQ(r.status, 0) << r.firstError();
        for (const auto& [id, expected] : {std::pair{"cb-first", c.firstAnswer}, std::pair{"cb-second", c.secondAnswer}}) {
            const auto answers = r.answersTo(id);
            ASSERT_EQ(answers.size(), 1u) << id;
            // The type of the expected value picks the check: an object is a success payload with
            // status 1, a number is an error code with status 2.
            if (expected.is_object()) {
                EXPECT_EQ(answers[0]["status"], 1) << id;
                EXPECT_EQ(answers[0]["payload"], expected) << id;
            } else {
                EXPECT_EQ(answers[0]["status"], 2) << id;
                EXPECT_EQ(answers[0]["payload"]["code"], expected) << id << ": " << answers[0].dump();
            }
        }
        const auto shows = r.linesWhere("show", "unanswered");
        // The script sends no "show" line here, so this one comes from --report-unanswered, and it
        // must list no open callback.
        ASSERT_EQ(shows.size(), 1u);
        EXPECT_EQ(shows[0]["value"], json::array());
    }
}

TEST_F(WeChatScriptTest, CardStatesPastThe32BitRangeSaturate) {
    // The card list comes back from WeChat in the URL, with numbers as WeChat
    // chose to write them.
    const fs::path script = root / "cards.jsonl";
    // In the raw strings the backslashes are kept and act as JSON escapes, so the URL itself holds
    // plain quotes. 5e9 is read as a floating-point number above the 32-bit limit of 2147483647
    // and must stop there, while 1 stays 1.
    std::ofstream(script) << R"({"wechat": "register"})" "\n"
                          << R"({"event": "openURL", "url": "wxdemoappid0001://cardPackage?errCode=0&addCardInfo=)"
                             R"([{\"card_id\":\"a\",\"is_succ\":5e9},{\"card_id\":\"b\",\"is_succ\":1}]", "options": {}})" "\n";
    const auto r = run(script);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty()) << r.err.front();
    // This stays null when no card answer is printed, so the comparison below fails instead of
    // passing on nothing.
    json cards;
    for (const auto& l : r.out)
        if (l.value("class", "") == "AddCardToWXCardPackageResp") cards = l["cardAry"];
    EXPECT_EQ(cards, json::parse(R"([{"cardId": "a", "cardState": 2147483647}, {"cardId": "b", "cardState": 1}])"));
}

TEST_F(WeChatScriptTest, WrongLinesFailAndHelpListsTheKeys) {
    const fs::path script = root / "bad.jsonl";
    // Each line is wrong in one way. An errCode of 4294967296 is 2 to the power of 32 and would
    // become 0, a success, if cut to 32 bits. The time stamp also refuses -1, and the scene
    // refuses 1.5.
    std::ofstream(script) << R"({"wechat": "fly"})" "\n" R"({"peer": "bank"})" "\n" R"({"wechat": 3})" "\n"
                          << R"({"wechat": "pay", "partnerId": "P", "prepayId": "W", "timeStamp": 99999999999})" "\n"
                          << R"({"wechat": "pay", "partnerId": "P", "prepayId": "W", "timeStamp": -1})" "\n"
                          << R"({"wechat": "sendResp", "class": "ShowMessageFromWXResp", "errCode": 4294967296})" "\n"
                          << R"({"wechat": "share", "url": "https://example.com/", "scene": 99999999999})" "\n"
                          << R"({"wechat": "share", "url": "https://example.com/", "scene": -2147483649})" "\n"
                          << R"({"wechat": "share", "url": "https://example.com/", "scene": 1.5})" "\n";
    const auto r = run(script);
    // A wrong line makes the run end with 1 but does not stop it: the counts below need the errors
    // of the last lines too.
    EXPECT_EQ(r.status, 1);
    // A time stamp, scene or answer code past 32 bits is refused, not cut short into another one.
    EXPECT_TRUE(r.out.empty()) << r.out.front();
    int refusedStamps = 0, refusedCodes = 0, refusedScenes = 0;
    for (const auto& line : r.err) {
        // The comparison adds 0 or 1, so an error line counts once even when it names the key
        // twice.
        refusedStamps += line.find("timeStamp") != std::string::npos;
        refusedCodes += line.find("errCode") != std::string::npos;
        refusedScenes += line.find("scene") != std::string::npos;
    }
    EXPECT_EQ(refusedStamps, 2);
    EXPECT_EQ(refusedCodes, 1);
    EXPECT_EQ(refusedScenes, 3);

    const fs::path help = root / "help.txt";
    std::system((std::string("'") + QV_APP_EXE + "' --help >'" + help.string() + "'").c_str());
    std::ifstream in(help);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The "peer" key is looked for without a closing brace, so the help may list more keys after
    // it.
    for (const char* key : {R"({"wechat": "register"})", R"({"peer": "wechat")", "\"refuse\"", "\"answers\"", "\"errCode\""})
        EXPECT_NE(text.find(key), std::string::npos) << key;
}

// The peer's answer code is WeChat's 32-bit code: a larger one is refused,
// never wrapped into another one. A request the absent WeChat cannot take
// says why; other refusals keep their bare line.
TEST_F(WeChatScriptTest, PeerCodesPast32BitsAreRefusedAndAnAbsentWeChatIsNamed) {
    const json share = {{"wechat", "share"}, {"url", "https://example.com/"}, {"title", "t"}};
    // The first share runs before any peer line, with WeChat absent. Cut to 32 bits, the refused
    // codes would become -1, -2147483648 and 2147483647. The string "-1" is refused as well,
    // although its number would fit. The last peer line is valid and sets the refusal that the
    // second share meets.
    const auto r = qvtest::runAppLines(root, {{{"wechat", "register"}},
                                              share,
                                              json::parse(R"({"peer": "wechat", "errCode": 18446744073709551615})"),
                                              {{"peer", "wechat"}, {"errCode", 2147483648LL}},
                                              {{"peer", "wechat"}, {"errCode", -2147483649LL}},
                                              {{"peer", "wechat"}, {"errCode", 1.5}},
                                              {{"peer", "wechat"}, {"errCode", "-1"}},
                                              {{"peer", "wechat"}, {"errCode", -2147483648LL}, {"refuse", true}},
                                              share});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.err.size(), 5u);
    for (const auto& line : r.err) EXPECT_NE(line.find("errCode"), std::string::npos) << line;
    const auto peers = r.linesWhere("peer", "wechat");
    // Only an accepted line is echoed, so the five refused ones leave no "peer" line.
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0]["errCode"], -2147483648LL);

    const auto shares = r.linesWhere("wechat", "share");
    ASSERT_EQ(shares.size(), 2u);
    // The error text carries the very script line that would install WeChat. The second share is
    // turned down by the peer's refusal and has no "error" key at all, which comparing whole
    // objects also checks.
    EXPECT_EQ(shares[0], (json{{"wechat", "share"},
                               {"result", false},
                               {"error", R"(WeChat is not installed: add {"peer": "wechat", "installed": true})"}}));
    EXPECT_EQ(shares[1], (json{{"wechat", "share"}, {"result", false}}));
}

// The connector's own lines take the WeChat handler slot: an answer to a
// page's payment still reaches that payment, once, and is printed too.
TEST_F(WeChatScriptTest, APagePaymentIsAnsweredWhileTheWeChatLinesHoldTheHandler) {
    const std::string id = "cb-wxpay-page-with-a-long-callback-id";
    const json pay{{"feature", "Payment"},
                   {"action", "request"},
                   {"args",
                    {"wxpay",
                     {{"appid", "wxdemoappid0001"}, {"partnerid", "1900000109"}, {"prepayid", "wx-page-0001"},
                      {"package", "Sign=WXPay"}, {"noncestr", "5K8264ILTKCH16CQ"}, {"timestamp", "1765500200"},
                      {"sign", "C380BEC2BFD727A4B6845133519F3AD6"}},
                     id}}};
    // The page's payment is already waiting when "register" takes the handler, and only then does
    // the peer cancel. With "register" first, the change of handler during an open payment would
    // not be covered.
    const auto r = qvtest::runAppLines(root,
                                       {{{"peer", "wechat"}, {"installed", true}, {"answers", false}},
                                        {{"feature", "Payment"}, {"action", "getChannels"}, {"args", {"cb-channels"}}},
                                        pay,
                                        {{"wait", 300}},
                                        {{"wechat", "register"}},
                                        {{"peer", "wechat"}, {"cancelUnanswered", true}},
                                        {{"wait", 300}}},
                                       "--report-unanswered");
    EXPECT_EQ(r.status, 0) << r.firstError();
    const auto answers = r.answersTo(id);
    ASSERT_EQ(answers.size(), 1u);
    // The one cancel is seen twice: the page's callback gets the code -2, and the connector's line
    // prints the same answer.
    EXPECT_EQ(answers[0]["payload"]["code"], -2);
    const auto printed = r.linesWhere("wechat", "onResp");
    ASSERT_EQ(printed.size(), 1u);
    // The printed returnKey is the page's prepayid, which ties this line to that payment.
    EXPECT_EQ(printed[0]["returnKey"], "wx-page-0001");
    const auto unanswered = r.linesWhere("show", "unanswered");
    ASSERT_EQ(unanswered.size(), 1u);
    EXPECT_EQ(unanswered[0]["value"], json::array());
}

}  // namespace we_chat_script_tests
