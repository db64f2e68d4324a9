// The WeChat web login through the executable: with WeChat absent a sign-in
// shows the web login, whose pages lead back to the application, and ends
// with WeChat's answer or with the user leaving.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/tests/support/TestEnvironment.hpp"

namespace we_chat_web_login_script_tests {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Signs in while WeChat is absent and follows the web login that takes its place, up to WeChat's
// answer or the user's leaving. The scripts that need a login start with these lines, which remove
// WeChat, register and ask for the sign-in; "webview" lines then load pages or tap buttons, and
// "user" lines answer the dialog that leaving brings up. The final newline lets a test append its
// own lines directly. The fixture runs the executable, and linesWith() picks the printed lines by
// key.
const std::string kStart = R"({"peer": "wechat", "installed": false}
{"wechat": "register"}
{"wechat": "auth", "scope": "snsapi_userinfo", "state": "web-state"}
)";

class WeChatWebLoginScriptTest : public qvtest::PlatformTest {
protected:
    // The status starts at -1, which no test expects. Standard error is kept as one text so that a
    // test can search it or require it to be empty.
    struct Run {
        int status = -1;
        std::vector<json> out;
        std::string err;
    };
    Run run(const std::string& script) {
        const fs::path in = root / "script.jsonl";
        const fs::path out = root / "out.txt";
        const fs::path err = root / "err.txt";
        std::ofstream(in) << script;
        const std::string cmd = std::string("'") + QV_APP_EXE + "' --local-port 0 --sandbox '" + (root / "sandbox").string() +
                                "' --script '" + in.string() + "' >'" + out.string() + "' 2>'" + err.string() + "'";
        const int rc = std::system(cmd.c_str());
        Run r;
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        std::ifstream o(out);
        // Lines that are not JSON are kept as discarded values, so linesWith() checks is_object()
        // before it looks for a key.
        for (std::string line; std::getline(o, line);) r.out.push_back(json::parse(line, nullptr, false));
        std::ifstream e(err);
        // The empty braces stand for the end-of-stream iterator, so the file is read to its end.
        r.err.assign(std::istreambuf_iterator<char>(e), {});
        return r;
    }
    static std::vector<json> linesWith(const Run& r, const char* key) {
        std::vector<json> out;
        for (const auto& l : r.out)
            if (l.is_object() && l.contains(key)) out.push_back(l);
        return out;
    }
};

}  // namespace

TEST_F(WeChatWebLoginScriptTest, PagesLeadBackToTheAppUntilWeChatAnswers) {
    // One login goes through five steps: the first page, an ordinary page, a link with a ticket,
    // another application's scheme and the link that carries the code. Each prints one "webview"
    // line.
    const Run r = run(kStart + R"({"webview": "wechat"}
{"webview": "wechat", "navigate": "https://open.wechat.example/connect/next"}
{"webview": "wechat", "navigate": "wxdemoappid0001://wapoauth?ticket=T1"}
{"webview": "wechat", "navigate": "weixin://elsewhere"}
{"webview": "wechat", "navigate": "wxdemoappid0001://oauth?code=WEBCODE&state=web-state"}
)");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty()) << r.err;
    const auto views = linesWith(r, "webview");
    ASSERT_EQ(views.size(), 5u);
    EXPECT_EQ(views[0]["title"], "微信登录");
    EXPECT_EQ(views[0]["leftButton"], "取消");
    const std::string url = views[0]["url"];
    // The uid is not known beforehand, so it is cut from the first URL and put into the expected
    // ones. It has to be the last parameter, because everything after "&uid=" is taken.
    const std::string uid = url.substr(url.find("&uid=") + 5);
    EXPECT_EQ(url, "http://127.0.0.1:9/connect/mobilecheck?appid=wxdemoappid0001&uid=" + uid);
    EXPECT_EQ(views[1]["decision"], "allowed");
    EXPECT_EQ(views[2]["decision"], "cancelled");  // opened by the system, back to the app
    // The ticket T1 from the link is added to the next page's URL. The uid is the first page's, so
    // it is still the same login, and the redirect address is percent-encoded: "://" becomes
    // "%3A%2F%2F".
    EXPECT_EQ(views[2]["url"], "http://127.0.0.1:9/connect/smsauthorize?appid=wxdemoappid0001&redirect_uri="
                               "wxdemoappid0001%3A%2F%2Foauth&response_type=code&scope=snsapi_userinfo"
                               "&state=web-state&uid=" + uid + "&ticket=T1");
    EXPECT_EQ(views[3]["decision"], "allowed");  // another app's scheme is not opened
    EXPECT_EQ(views[4]["decision"], "cancelled");
    // The code has arrived, so the web login is over.
    EXPECT_EQ(views[4]["running"], false);

    const auto answers = linesWith(r, "wechat");
    ASSERT_FALSE(answers.empty());
    // The "register" and "auth" lines are printed first, so the sign-in's answer is the last one.
    EXPECT_EQ(answers.back()["class"], "SendAuthResp");
    EXPECT_EQ(answers.back()["errCode"], 0);
    EXPECT_EQ(answers.back()["code"], "WEBCODE");
    EXPECT_EQ(answers.back()["state"], "web-state");
}

TEST_F(WeChatWebLoginScriptTest, LeavingAnswersMinusTwoAndGoingOnKeepsTheLogin) {
    // The cancel button only brings up a question. The first time the user goes on, the second
    // time the user leaves, and only leaving ends the sign-in with -2.
    const Run r = run(kStart + R"({"webview": "wechat", "tap": "取消"}
{"user": "tap", "title": "继续登录"}
{"webview": "wechat", "tap": "取消"}
{"user": "tap", "title": "退出登录"}
)");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty()) << r.err;
    const auto views = linesWith(r, "webview");
    ASSERT_EQ(views.size(), 2u);
    // This line belongs to the second tap on cancel, so it shows that the login outlived the
    // first.
    EXPECT_EQ(views[1]["running"], true);  // "继续登录" went on
    const auto users = linesWith(r, "user");
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0]["presented"]["message"], "取消后将退出本次登录");
    const auto answers = linesWith(r, "wechat");
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back()["class"], "SendAuthResp");
    EXPECT_EQ(answers.back()["errCode"], -2);

    // Nothing shown any more: a webview line fails.
    const Run after = run(R"({"webview": "wechat"})");
    EXPECT_EQ(after.status, 1);
    EXPECT_NE(after.err.find("the WeChat web login is not shown"), std::string::npos);
}

}  // namespace we_chat_web_login_script_tests
