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
#include "platform/tests/support/TestEnvironment.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class ShareScriptTest : public qvtest::PlatformTest {};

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
        {"payment", pay, "wxdemoappid0001://pay/?returnKey=RK1&ret=0", {{"channel", "wxpay"}, {"rawdata", "RK1"}}},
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

}  // namespace
