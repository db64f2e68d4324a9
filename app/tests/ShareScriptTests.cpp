// The demo's share script through the executable: the page lists its share
// services, shares a link to the timeline and a text to a chat through the
// simulated WeChat app, launches a mini program, asks for a service the
// application does not have and completes a share through the system sheet.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tests/ScriptRunSupport.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Crypto.hpp"
#include "platform/PropertyList.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class ShareScriptTest : public qvtest::PlatformTest {};

// WeChat's answer to a mini-program launch (command 2070) with code 0 and
// the mini program's message `ext`, in the answer URL's data.
std::string launchAnswer(const std::string& ext) {
    const json response = {{"command", "2070"}, {"result", "0"}, {"returnFromApp", "1"}, {"sdkver", "2.0.5"},
                           {"messageExt", ext}};
    const auto bytes = platform::writeBinaryPropertyList(response);
    const std::string data = bytes ? platform::crypto::base64Encode(*bytes) : "";
    return "wxdemoappid0001://platformId=wechat?_wechat_sdk_biz_data_len=" + std::to_string(data.size()) +
           "&_wechat_sdk_biz_data=" + platform::percentEscape(data, "-_.~");
}

json miniLine(const std::string& callbackId) {
    return {{"feature", "Share"},
            {"action", "launchMiniProgram"},
            {"args", {callbackId, "weixin", {{"id", "gh_d43f693ca31f"}, {"path", "pages/index"}, {"type", 0}}}}};
}

const json kWeChatNotAnswering = {{"peer", "wechat"}, {"installed", true}, {"universalLinks", true},
                                  {"urlParams", true}, {"answers", false}, {"errCode", 0}};

TEST_F(ShareScriptTest, DemoSharesThroughWeChatAndTheSystemSheet) {
    const fs::path out = root / "out.txt";
    const fs::path err = root / "err.txt";
    const std::string cmd = std::string("'") + QV_APP_EXE + "' --local-port 0 --sandbox '" + (root / "sandbox").string() +
                            "' --script '" + (qvtest::sourceDir() / "demo" / "scripts" / "84-share.jsonl").string() +
                            "' >'" + out.string() + "' 2>'" + err.string() + "'";
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);

    std::map<std::string, std::vector<json>> answers;  // callback id → answers
    json sheet;
    std::ifstream o(out);
    for (std::string line; std::getline(o, line);) {
        auto j = json::parse(line, nullptr, false);
        if (!j.is_object()) continue;
        if (j.contains("callbackId")) answers[j["callbackId"].get<std::string>()].push_back(j);
        if (j.value("user", "") == "shareSheet") sheet = j;
    }
    ASSERT_EQ(answers["cb-share-services"].size(), 1u);
    EXPECT_EQ(answers["cb-share-services"][0]["payload"],
              json::parse(R"([{"authenticated": true, "description": "WeChat", "id": "weixin", "nativeClient": true}])"));
    for (const char* sent : {"cb-share-timeline", "cb-share-session", "cb-share-system"}) {
        ASSERT_EQ(answers[sent].size(), 1u) << sent;
        EXPECT_EQ(answers[sent][0]["status"], 1) << sent;
        EXPECT_EQ(answers[sent][0]["payload"], 0) << sent;
    }
    ASSERT_EQ(answers["cb-share-mini"].size(), 1u);
    EXPECT_EQ(answers["cb-share-mini"][0]["status"], 1);
    EXPECT_EQ(answers["cb-share-mini"][0]["payload"], "simulated-ext-msg");
    ASSERT_EQ(answers["cb-share-unknown"].size(), 1u);
    EXPECT_EQ(answers["cb-share-unknown"][0]["status"], 2);
    EXPECT_EQ(answers["cb-share-unknown"][0]["payload"]["code"], 640018);
    EXPECT_EQ(sheet["presented"]["items"],
              json::parse(R"([{"kind": "text", "text": "A page worth sharing"},
                              {"kind": "url", "url": "https://demo.quorvel.io/articles/1"}])"));
}

// The share engine sends last and so holds WeChat's handler slot when the
// answer to an earlier payment or authorisation comes back: that answer
// still reaches the call that asked for it, once, and the share keeps
// waiting for its own.
TEST_F(ShareScriptTest, AnAnswerReachingTheShareEngineAnswersItsOwnCall) {
    const json pay = qvtest::wxpayRequestLine("cb-first");
    const json authorize = {{"feature", "OAuth"}, {"action", "authorize"},
                            {"args", {"weixin", "cb-first", {{"state", "s2"}}}}};
    struct Case {
        const char* name;
        json first;
        std::string answerURL;
        json payload;
    };
    const Case cases[] = {
        {"payment", pay, "wxdemoappid0001://pay/?returnKey=wx20261212demo0101&ret=0",
         {{"channel", "wxpay"}, {"rawdata", "wx20261212demo0101"}}},
        {"authorisation", authorize, "wxdemoappid0001://oauth?code=CODE2&state=s2",
         {{"code", "CODE2"}, {"state", "s2"}, {"country", ""}, {"lang", ""}, {"scope", "snsapi_userinfo"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(root / c.name);
        const auto r = qvtest::runAppLines(root / c.name, {
            {{"peer", "wechat"}, {"installed", true}, {"answers", false}},
            {{"feature", "Payment"}, {"action", "getChannels"}, {"args", {"cb-channels"}}},
            {{"feature", "OAuth"}, {"action", "getServices"}, {"args", {"cb-logins"}}},
            {{"feature", "Share"}, {"action", "getServices"}, {"args", {"cb-shares"}}},
            c.first,
            {{"wait", 300}},
            {{"feature", "Share"}, {"action", "send"},
             {"args", {"cb-share", "weixin", {{"type", "text"}, {"content", "Hello"}}}}},
            {{"wait", 300}},
            {{"event", "openURL"}, {"url", c.answerURL}},
            {{"wait", 300}},
        });
        EXPECT_EQ(r.status, 0) << r.firstError();
        const auto answers = r.answersTo("cb-first");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0]["status"], 1);
        EXPECT_EQ(answers[0]["payload"], c.payload);
        EXPECT_TRUE(r.answersTo("cb-share").empty());
    }
}

// A second launch of one share service replaces the first only once WeChat
// took it: a launch WeChat refused is answered alone, and the first still
// gets WeChat's answer.
TEST_F(ShareScriptTest, ARefusedSecondLaunchLeavesTheFirstItsAnswer) {
    const auto r = qvtest::runAppLines(root, {
        {{"clock", 1765500000}},
        kWeChatNotAnswering,
        {{"feature", "Share"}, {"action", "getServices"}, {"args", {"cb-shares"}}},
        miniLine("cb-m1"),
        {{"wait", 300}},
        {{"peer", "wechat"}, {"refuse", true}},
        miniLine("cb-m2"),
        {{"wait", 300}},
        {{"peer", "wechat"}, {"refuse", false}},
        {{"event", "openURL"}, {"url", launchAnswer("EXT1")}},
        {{"wait", 300}},
    }, "--report-unanswered");
    EXPECT_EQ(r.status, 0) << r.firstError();
    const auto first = r.answersTo("cb-m1");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["status"], 1);
    EXPECT_EQ(first[0]["payload"], "EXT1");
    const auto second = r.answersTo("cb-m2");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]["payload"]["code"], -95);
    const auto unanswered = r.linesWhere("show", "unanswered");
    ASSERT_EQ(unanswered.size(), 1u);
    EXPECT_EQ(unanswered[0]["value"], json::array());
}

// The host's ad component launches a mini program while a page's launch
// waits: WeChat shows the ad's, so the page's is answered as replaced
// ("Failed to send") and never takes the ad's answer, which the ad hears.
TEST_F(ShareScriptTest, TheAdComponentsLaunchReplacesThePagesWaitingLaunch) {
    const auto r = qvtest::runAppLines(root, {
        {{"clock", 1765500000}},
        kWeChatNotAnswering,
        {{"feature", "Share"}, {"action", "getServices"}, {"args", {"cb-shares"}}},
        miniLine("cb-m1"),
        {{"wait", 300}},
        {{"adBridge", "launch"}, {"userName", "gh_ad"}, {"path", "ad/index"}, {"type", "0"}},
        {{"wait", 300}},
        {{"event", "openURL"}, {"url", launchAnswer("AD-EXT")}},
        {{"wait", 300}},
        {{"adBridge", "handleOpenUrl"}, {"url", launchAnswer("AD-EXT")}},
    }, "--report-unanswered");
    EXPECT_EQ(r.status, 0) << r.firstError();
    const auto page = r.answersTo("cb-m1");
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0]["status"], 2);
    EXPECT_EQ(page[0]["payload"]["code"], -3);
    EXPECT_EQ(page[0]["payload"]["message"], "Failed to send");
    EXPECT_EQ(r.linesWhere("adBridge", "wxApiOnResp"),
              (std::vector<json>{{{"adBridge", "wxApiOnResp"}, {"extMsg", "AD-EXT"}}}));
    const auto unanswered = r.linesWhere("show", "unanswered");
    ASSERT_EQ(unanswered.size(), 1u);
    EXPECT_EQ(unanswered[0]["value"], json::array());
}

}  // namespace
