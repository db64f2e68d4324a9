// Login through the executable: the demo's login script, and logins that
// survive a restart of the executable on a kept sandbox. The runs use a copy
// of the demo package whose WeChat web API is this test's own loopback server
// (serving the demo's www folder, static replies included), so runs in
// parallel never share a port.
#include <sys/wait.h>

#include <httplib.h>

#include <thread>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tests/ScriptRunSupport.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace login_script_tests {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double kEpoch = 1765500000;

class LoginScriptTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        const fs::path demo = qvtest::sourceDir() / "demo";
        ASSERT_TRUE(server.set_mount_point("/", (demo / "www").string()));
        // Replies a test sets, under /set/ (the package's web API once pointed there).
        server.Get(R"(/set/sns/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            auto it = replies.find(req.path.substr(4));
            res.set_content(it == replies.end() ? "{}" : it->second, "application/json");
        });
        port = qvtest::startLoopback(server, thread);
        ASSERT_GT(port, 0);
        package = root / "package";
        fs::copy(demo, package, fs::copy_options::recursive);
        std::ifstream in(package / "Info.plist");
        std::string plist((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const std::string demoAPI = "http://127.0.0.1:13131/wxapi/";
        const auto at = plist.find(demoAPI);
        ASSERT_NE(at, std::string::npos);
        plist.replace(at, demoAPI.size(), "http://127.0.0.1:" + std::to_string(port) + "/wxapi/");
        std::ofstream(package / "Info.plist") << plist;
        infoPlist = plist;
    }
    // Points the package's web API at the replies the test sets.
    void useSetReplies() {
        std::string plist = infoPlist;
        const std::string api = ":" + std::to_string(port) + "/wxapi/";
        plist.replace(plist.find(api), api.size(), ":" + std::to_string(port) + "/set/");
        std::ofstream(package / "Info.plist") << plist;
    }
    void reply(const std::string& path, std::string body) {
        std::lock_guard lock(mutex);
        replies[path] = std::move(body);
    }
    void TearDown() override {
        qvtest::stopLoopback(server, thread);
        PlatformTest::TearDown();
    }

    // Runs the executable on the demo package with the kept sandbox; the
    // answers by callback id. The calls left unanswered at the end are kept
    // in `unanswered`.
    std::map<std::string, std::vector<json>> run(const fs::path& script) {
        const fs::path out = root / "out.txt";
        const fs::path err = root / "err.txt";
        const std::string cmd = std::string("'") + QV_APP_EXE + "' --local-port 0 --report-unanswered --package '" +
                                package.string() + "' --sandbox '" + (root / "sandbox").string() + "' --script '" +
                                script.string() + "' >'" + out.string() + "' 2>'" + err.string() + "'";
        const int rc = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);
        std::map<std::string, std::vector<json>> answers;
        unanswered = nullptr;
        presented.clear();
        std::ifstream o(out);
        for (std::string line; std::getline(o, line);) {
            auto j = json::parse(line, nullptr, false);
            if (j.is_object() && j.contains("callbackId")) answers[j["callbackId"].get<std::string>()].push_back(j);
            if (j.is_object() && j.value("show", "") == "unanswered") unanswered = j["value"];
            if (j.is_object() && j.value("show", "") == "presented") presented.push_back(j["value"]);
        }
        return answers;
    }
    fs::path script(const std::string& name, const std::vector<json>& lines) {
        const fs::path p = root / name;
        std::ofstream f(p);
        for (const auto& l : lines) f << l.dump() << "\n";
        return p;
    }
    static json call(const char* action, json args) {
        return {{"feature", "OAuth"}, {"action", action}, {"args", std::move(args)}};
    }
    // The one answer of a call ({} when there is none).
    static json only(const std::map<std::string, std::vector<json>>& answers, const std::string& id) {
        auto it = answers.find(id);
        EXPECT_TRUE(it != answers.end() && it->second.size() == 1) << id;
        return it == answers.end() || it->second.empty() ? json::object() : it->second[0];
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    fs::path package;
    std::string infoPlist;
    std::mutex mutex;
    std::map<std::string, std::string> replies;  // path under /set/ -> body
    json unanswered;  // the last run's calls left unanswered
    std::vector<json> presented;  // the last run's {"show": "presented"} values, in order
};

// A peer line of the simulated WeChat: installed, with universal links and
// URL parameters, answering with code 0 when `answers`.
json wechatPeer(bool answers) {
    return {{"peer", "wechat"}, {"installed", true}, {"universalLinks", true}, {"urlParams", true},
            {"answers", answers}, {"errCode", 0}};
}

// Whether a {"show": "presented"} value shows a controller at all.
bool showsController(const json& presented) {
    for (const auto& shown : presented)
        if (shown.value("kind", "") == "controller") return true;
    return false;
}

// Whether it shows the web login of the login call `callbackId`.
bool showsWebLogin(const json& presented, const std::string& callbackId) {
    for (const auto& shown : presented)
        if (shown.value("kind", "") == "controller" && shown.value("callbackId", "") == callbackId) return true;
    return false;
}

TEST_F(LoginScriptTest, DemoAuthorisesLogsInWithBothServicesAndLogsOut) {
    auto a = run(qvtest::sourceDir() / "demo" / "scripts" / "82-login.jsonl");
    const json services = only(a, "cb-login-services")["payload"];
    ASSERT_EQ(services.size(), 2u);
    const json authorized = only(a, "cb-wx-authorize")["payload"];
    EXPECT_EQ(authorized["state"], "demo-authorize");
    EXPECT_EQ(authorized["code"].get<std::string>().rfind("simulated-code-", 0), 0u);
    const json login = only(a, "cb-wx-login")["payload"];
    EXPECT_EQ(login["authResult"]["access_token"], "demo-access-token-0001");
    EXPECT_EQ(login["authResult"]["expires_in"], 7200);
    EXPECT_EQ(login["extra"], "demo-login");
    EXPECT_EQ(only(a, "cb-apple-login")["status"], 1);
    EXPECT_EQ(only(a, "cb-wx-logout")["payload"]["authResult"]["access_token"], "");
    EXPECT_EQ(only(a, "cb-apple-logout")["status"], 1);
    EXPECT_EQ(only(a, "cb-wx-profile")["payload"]["code"], -1001);
}

TEST_F(LoginScriptTest, LoginsSurviveARestartOfTheExecutable) {
    // Both services write their state at once: the process ends without
    // ever going to the background.
    auto first = run(script("first.jsonl", {
        {{"clock", kEpoch}},
        {{"peer", "wechat"}, {"installed", true}, {"answers", true}, {"errCode", 0}},
        call("getServices", {"cb-s"}),
        call("login", {"weixin", "cb-wx", {{"state", "kept"}}}),
        {{"wait", 300}},
        call("login", {"apple", "cb-apple", {{"scope", "email"}}}),
        {{"wait", 100}},
    }));
    ASSERT_EQ(only(first, "cb-wx")["status"], 1);
    const json apple = only(first, "cb-apple")["payload"];
    ASSERT_TRUE(apple.contains("appleInfo"));

    // 100 s later, WeChat not even installed: both answer from what was kept.
    auto second = run(script("second.jsonl", {
        {{"clock", kEpoch + 100}},
        {{"peer", "wechat"}, {"installed", false}},
        call("getServices", {"cb-s"}),
        call("login", {"weixin", "cb-wx"}),
        call("getUserInfo", {"apple", "cb-apple"}),
        {{"wait", 100}},
    }));
    const json wx = only(second, "cb-wx");
    ASSERT_EQ(wx["status"], 1);
    const json& result = wx["payload"]["authResult"];
    EXPECT_EQ(result["access_token"], "demo-access-token-0001");
    EXPECT_EQ(result["refresh_token"], "demo-refresh-token-0001");
    EXPECT_EQ(result["openid"], "o-demo-user-0001");
    EXPECT_NEAR(result["expires_in"].get<double>(), 7200 - 100, 2);
    const json appleAgain = only(second, "cb-apple");
    ASSERT_EQ(appleAgain["status"], 1);
    EXPECT_EQ(appleAgain["payload"]["appleInfo"], apple["appleInfo"]);
}

// WeChat's answer to a login comes back while the payment channel or the
// share engine, which sent after it, holds the WeChat handler slot: it still
// answers the login, once; the other request keeps waiting for its own.
TEST_F(LoginScriptTest, AnAuthorisationAnswerReachesTheLoginWhoeverSentLast) {
    const json pay = qvtest::wxpayRequestLine("cb-other");
    const json share = {{"feature", "Share"}, {"action", "send"},
                        {"args", {"cb-other", "weixin", {{"type", "text"}, {"content", "Hello"}}}}};
    for (const json& later : {pay, share}) {
        SCOPED_TRACE(later["feature"].get<std::string>());
        fs::remove_all(root / "sandbox");
        auto a = run(script("order.jsonl", {
            {{"clock", kEpoch}},
            {{"peer", "wechat"}, {"installed", true}, {"answers", false}},
            call("getServices", {"cb-s"}),
            {{"feature", "Payment"}, {"action", "getChannels"}, {"args", {"cb-channels"}}},
            {{"feature", "Share"}, {"action", "getServices"}, {"args", {"cb-shares"}}},
            call("login", {"weixin", "cb-login", {{"state", "s1"}}}),
            {{"wait", 300}},
            later,
            {{"wait", 300}},
            {{"event", "openURL"}, {"url", "wxdemoappid0001://oauth?code=CODE1&state=s1"}},
            {{"wait", 300}},
        }));
        const json login = only(a, "cb-login");
        EXPECT_EQ(login["status"], 1);
        EXPECT_EQ(login["payload"]["authResult"]["access_token"], "demo-access-token-0001");
        EXPECT_EQ(login["payload"]["extra"], "s1");
        EXPECT_EQ(a.count("cb-other"), 0u);
    }
}

// WeChat goes away between handing back its token and the automatic resend
// of the request: the resend cannot reach it, and the waiting call hears
// that its request was never sent instead of waiting for ever.
TEST_F(LoginScriptTest, ARequestWhoseResendCannotReachWeChatIsAnsweredAsNotSent) {
    const json login = call("login", {"weixin", "cb-request-with-a-long-callback-id", {{"state", "s1"}}});
    json pay = qvtest::wxpayRequestLine("cb-request-with-a-long-callback-id");
    for (const json& request : {login, pay}) {
        SCOPED_TRACE(request["feature"].get<std::string>());
        fs::remove_all(root / "sandbox");
        auto a = run(script("gone.jsonl", {
            {{"clock", kEpoch}},
            {{"peer", "wechat"}, {"installed", true}, {"answers", true}},
            call("getServices", {"cb-s"}),
            {{"feature", "Payment"}, {"action", "getChannels"}, {"args", {"cb-channels"}}},
            request,
            {{"peer", "wechat"}, {"installed", false}, {"answers", false}},
            {{"wait", 300}},
        }));
        const json answer = only(a, "cb-request-with-a-long-callback-id");
        EXPECT_EQ(answer["status"], 2);
        EXPECT_EQ(answer["payload"]["code"], -3);
    }
}

// Two pages sign in with WeChat, one after the other: WeChat shows the newer
// request, so the older page's login is answered as replaced at once, and
// WeChat's answer reaches the newer one alone.
TEST_F(LoginScriptTest, ALoginFromAnotherPageReplacesTheOneWaiting) {
    std::vector<json> lines = {
        {{"clock", kEpoch}},
        {{"peer", "wechat"}, {"installed", true}, {"answers", false}},
    };
    for (auto& l : qvtest::secondWindowLines("w2")) lines.push_back(std::move(l));
    for (json l : std::vector<json>{
             call("getServices", {"cb-s"}),
             qvtest::inFrame(call("getServices", {"cb-s2"}), "w2"),
             call("login", {"weixin", "cb-login1", {{"state", "s1"}}}),
             {{"wait", 300}},
             qvtest::inFrame(call("login", {"weixin", "cb-login2", {{"state", "s2"}}}), "w2"),
             {{"wait", 300}},
             {{"event", "openURL"}, {"url", "wxdemoappid0001://oauth?code=CODE2&state=s2"}},
             {{"wait", 300}},
             {{"peer", "wechat"}, {"cancelUnanswered", true}},
             {{"wait", 300}},
         })
        lines.push_back(std::move(l));
    auto a = run(script("two-pages.jsonl", lines));
    const json first = only(a, "cb-login1");
    EXPECT_EQ(first["status"], 2);
    EXPECT_EQ(first["payload"]["code"], -1);
    const json login = only(a, "cb-login2");
    EXPECT_EQ(login["status"], 1);
    EXPECT_EQ(login["payload"]["extra"], "s2");
}

// A sign-in waits on the launch page when another page authorises: while
// WeChat refuses to open, that authorisation is answered -1 alone and the
// login still gets WeChat's answer to it; once WeChat takes the other
// page's request, the login is answered as replaced and the answer is the
// authorisation's.
TEST_F(LoginScriptTest, AnotherPagesRequestReplacesTheLoginOnlyOnceWeChatTookIt) {
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "taken");
        fs::remove_all(root / "sandbox");
        std::vector<json> lines = {
            {{"clock", kEpoch}},
            {{"peer", "wechat"}, {"installed", true}, {"answers", false}},
        };
        for (auto& l : qvtest::secondWindowLines("w2")) lines.push_back(std::move(l));
        const std::string answer = refused ? "wxdemoappid0001://oauth?code=CODE1&state=s1"
                                           : "wxdemoappid0001://oauth?code=CODE2&state=s2";
        for (json l : std::vector<json>{
                 call("getServices", {"cb-s"}),
                 call("login", {"weixin", "cb-login1", {{"state", "s1"}}}),
                 {{"wait", 300}},
                 {{"peer", "wechat"}, {"refuse", refused}},
                 qvtest::inFrame(call("getServices", {"cb-s2"}), "w2"),
                 qvtest::inFrame(call("authorize", {"weixin", "cb-authorize2", {{"state", "s2"}}}), "w2"),
                 {{"wait", 300}},
                 {{"peer", "wechat"}, {"refuse", false}},
                 {{"event", "openURL"}, {"url", answer}},
                 {{"wait", 300}},
             })
            lines.push_back(std::move(l));
        auto a = run(script("across.jsonl", lines));
        const json login = only(a, "cb-login1");
        const json authorize = only(a, "cb-authorize2");
        if (refused) {
            EXPECT_EQ(authorize["status"], 2);
            EXPECT_EQ(authorize["payload"]["code"], -1);
            EXPECT_EQ(login["status"], 1);
            EXPECT_EQ(login["payload"]["authResult"]["access_token"], "demo-access-token-0001");
            EXPECT_EQ(login["payload"]["extra"], "s1");
        } else {
            EXPECT_EQ(login["status"], 2);
            EXPECT_EQ(login["payload"]["code"], -1);
            EXPECT_EQ(authorize["status"], 1);
            EXPECT_EQ(authorize["payload"]["code"], "CODE2");
            EXPECT_EQ(authorize["payload"]["state"], "s2");
        }
        EXPECT_EQ(unanswered, json::array());
    }
}

// WeChat's answer for a login that a newer one replaced is not the newer
// login's: it is dropped, and the newer login still gets its own.
TEST_F(LoginScriptTest, AnAnswerForAReplacedLoginLeavesTheNewerOneWaitingForItsOwn) {
    auto a = run(script("states.jsonl", {
        {{"clock", kEpoch}},
        {{"peer", "wechat"}, {"installed", true}, {"answers", false}},
        call("getServices", {"cb-s"}),
        call("login", {"weixin", "cb-login1", {{"state", "s1"}}}),
        {{"wait", 300}},
        call("login", {"weixin", "cb-login2", {{"state", "s2"}}}),
        {{"wait", 300}},
        {{"event", "openURL"}, {"url", "wxdemoappid0001://oauth?code=CODE1&state=s1"}},
        {{"wait", 300}},
        {{"event", "openURL"}, {"url", "wxdemoappid0001://oauth?code=CODE2&state=s2"}},
        {{"wait", 300}},
    }));
    const json first = only(a, "cb-login1");
    EXPECT_EQ(first["status"], 2);
    EXPECT_EQ(first["payload"]["code"], -1);
    const json second = only(a, "cb-login2");
    EXPECT_EQ(second["status"], 1);
    EXPECT_EQ(second["payload"]["authResult"]["access_token"], "demo-access-token-0001");
    EXPECT_EQ(second["payload"]["extra"], "s2");
    EXPECT_EQ(unanswered, json::array());
}

// WeChat takes the first request of a run by universal link only to hand
// over its token, and waits for the application to send it again 0.1 s
// later; a newer request sent meanwhile drops that resend. WeChat never
// answers the dropped request, so its call hears at once that it was never
// sent (-3), once, while the newer request goes on; a later payment WeChat
// took is not taken for it.
TEST_F(LoginScriptTest, ARequestWhoseResendANewerRequestDroppedIsAnsweredAsNotSent) {
    const json payA = qvtest::wxpayRequestLine("cb-payA");
    const json mini = {{"feature", "Share"}, {"action", "launchMiniProgram"},
                       {"args", {"cb-mini", "weixin", {{"id", "gh_d43f693ca31f"}, {"path", "pages/index"}, {"type", 0}}}}};
    struct Case {
        const char* name;
        std::vector<json> newer;
        std::map<std::string, int> statuses;  // the newer calls' answers
    };
    const Case cases[] = {
        {"login", {call("login", {"weixin", "cb-login", json::object()})}, {{"cb-login", 1}}},
        {"refused payment",
         {{{"peer", "wechat"}, {"refuse", true}}, qvtest::wxpayRequestLine("cb-payB"),
          {{"peer", "wechat"}, {"refuse", false}}, {{"wait", 300}}, qvtest::wxpayRequestLine("cb-payC")},
         {{"cb-payB", 2}, {"cb-payC", 1}}},
        {"mini program", {mini}, {{"cb-mini", 1}}},
        {"web login",
         {{{"peer", "wechat"}, {"installed", false}}, call("login", {"weixin", "cb-web", json::object()}),
          {{"wait", 300}}, {{"webview", "wechat"}, {"tap", "取消"}}, {{"user", "tap"}, {"title", "退出登录"}}},
         {{"cb-web", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "sandbox");
        std::vector<json> lines = {
            {{"clock", kEpoch}},
            wechatPeer(true),
            {{"feature", "Payment"}, {"action", "getChannels"}, {"args", {"cb-channels"}}},
            call("getServices", {"cb-s"}),
            {{"feature", "Share"}, {"action", "getServices"}, {"args", {"cb-shares"}}},
            payA,
        };
        lines.insert(lines.end(), c.newer.begin(), c.newer.end());
        lines.push_back({{"wait", 500}});
        auto a = run(script("dropped.jsonl", lines));
        const json paid = only(a, "cb-payA");
        EXPECT_EQ(paid["status"], 2);
        EXPECT_EQ(paid["payload"]["code"], -3);
        for (const auto& [id, status] : c.statuses) EXPECT_EQ(only(a, id)["status"], status) << id;
        EXPECT_EQ(unanswered, json::array());
    }
}

// A login on the web road owns its web login: replacing the login (another
// page's request WeChat took) or logging out takes the web login down, so
// its exit can never answer another call, and WeChat's own answer then
// reaches the newer login.
TEST_F(LoginScriptTest, EndingALoginTakesItsWebLoginDown) {
    {
        SCOPED_TRACE("replaced by another page's login");
        fs::remove_all(root / "sandbox");
        std::vector<json> lines = {{{"clock", kEpoch}}, {{"peer", "wechat"}, {"installed", false}}};
        for (auto& l : qvtest::secondWindowLines("w2")) lines.push_back(std::move(l));
        for (json l : std::vector<json>{
                 call("getServices", {"cb-s"}),
                 call("login", {"weixin", "cb-L1", {{"state", "s1"}}}),
                 {{"wait", 300}},
                 {{"show", "presented"}},
                 wechatPeer(false),
                 qvtest::inFrame(call("getServices", {"cb-s2"}), "w2"),
                 qvtest::inFrame(call("login", {"weixin", "cb-L2", {{"state", "s2"}}}), "w2"),
                 {{"wait", 300}},
                 {{"show", "presented"}},
                 {{"event", "openURL"}, {"url", "wxdemoappid0001://oauth?code=CODE2&state=s2"}},
                 {{"wait", 300}},
             })
            lines.push_back(std::move(l));
        auto a = run(script("web-replaced.jsonl", lines));
        ASSERT_EQ(presented.size(), 2u);
        EXPECT_TRUE(showsWebLogin(presented[0], "cb-L1"));
        EXPECT_FALSE(showsController(presented[1])) << presented[1];
        EXPECT_EQ(only(a, "cb-L1")["payload"]["code"], -1);
        const json second = only(a, "cb-L2");
        EXPECT_EQ(second["status"], 1);
        EXPECT_EQ(second["payload"]["extra"], "s2");
        EXPECT_EQ(unanswered, json::array());
    }
    {
        SCOPED_TRACE("replaced by another page's authorize, no states");
        fs::remove_all(root / "sandbox");
        std::vector<json> lines = {{{"clock", kEpoch}}, {{"peer", "wechat"}, {"installed", false}}};
        for (auto& l : qvtest::secondWindowLines("w2")) lines.push_back(std::move(l));
        for (json l : std::vector<json>{
                 call("getServices", {"cb-s"}),
                 call("login", {"weixin", "cb-L1", json::object()}),
                 {{"wait", 300}},
                 wechatPeer(false),
                 qvtest::inFrame(call("getServices", {"cb-s2"}), "w2"),
                 qvtest::inFrame(call("authorize", {"weixin", "cb-authB", json::object()}), "w2"),
                 {{"wait", 300}},
                 {{"show", "presented"}},
                 {{"event", "openURL"}, {"url", "wxdemoappid0001://oauth?code=CODEB"}},
                 {{"wait", 300}},
             })
            lines.push_back(std::move(l));
        auto a = run(script("web-authorize.jsonl", lines));
        ASSERT_EQ(presented.size(), 1u);
        EXPECT_FALSE(showsController(presented[0])) << presented[0];
        EXPECT_EQ(only(a, "cb-L1")["payload"]["code"], -1);
        EXPECT_EQ(only(a, "cb-authB")["payload"]["code"], "CODEB");
        EXPECT_EQ(unanswered, json::array());
    }
    {
        SCOPED_TRACE("logged out");
        fs::remove_all(root / "sandbox");
        auto a = run(script("web-logout.jsonl", {
            {{"clock", kEpoch}},
            {{"peer", "wechat"}, {"installed", false}},
            call("getServices", {"cb-s"}),
            call("login", {"weixin", "cb-L", {{"state", "s1"}}}),
            {{"wait", 300}},
            call("logout", {"weixin", "cb-out"}),
            {{"wait", 300}},
            {{"show", "presented"}},
        }));
        ASSERT_EQ(presented.size(), 1u);
        EXPECT_FALSE(showsController(presented[0])) << presented[0];
        EXPECT_EQ(only(a, "cb-L")["payload"]["code"], -1);
        EXPECT_EQ(only(a, "cb-out")["status"], 1);
        EXPECT_EQ(unanswered, json::array());
    }
}

// Only the web login's own answer (its state) ends it: a stale answer URL
// is dropped and leaves the web login running for the login's own answer.
TEST_F(LoginScriptTest, AStaleAnswerLeavesTheWebLoginRunning) {
    auto a = run(script("web-stale.jsonl", {
        {{"clock", kEpoch}},
        {{"peer", "wechat"}, {"installed", false}},
        call("getServices", {"cb-s"}),
        call("login", {"weixin", "cb-L", {{"state", "s1"}}}),
        {{"wait", 300}},
        {{"event", "openURL"}, {"url", "wxdemoappid0001://oauth?code=OLD&state=s0"}},
        {{"wait", 300}},
        {{"show", "presented"}},
        {{"event", "openURL"}, {"url", "wxdemoappid0001://oauth?code=WEB1&state=s1"}},
        {{"wait", 300}},
        {{"show", "presented"}},
    }));
    ASSERT_EQ(presented.size(), 2u);
    EXPECT_TRUE(showsWebLogin(presented[0], "cb-L"));
    EXPECT_FALSE(showsController(presented[1]));
    const json login = only(a, "cb-L");
    EXPECT_EQ(login["status"], 1);
    EXPECT_EQ(login["payload"]["extra"], "s1");
    EXPECT_EQ(unanswered, json::array());
}

// An authorize waiting beside a login answered from the kept token keeps its
// own scope: the login's newer scope becomes the service's, not the
// authorize's.
TEST_F(LoginScriptTest, AnAuthorizeAnswerCarriesItsOwnScope) {
    auto a = run(script("scope.jsonl", {
        {{"clock", kEpoch}},
        wechatPeer(true),
        call("getServices", {"cb-s"}),
        call("login", {"weixin", "cb-login0", json::object()}),
        {{"wait", 500}},
        {{"peer", "wechat"}, {"answers", false}},
        call("authorize", {"weixin", "cb-auth", {{"scope", "snsapi_base"}, {"state", "sA"}}}),
        {{"wait", 300}},
        call("login", {"weixin", "cb-login1", {{"scope", "snsapi_userinfo"}, {"state", "sL"}}}),
        {{"wait", 300}},
        {{"event", "openURL"}, {"url", "wxdemoappid0001://oauth?code=CA&state=sA"}},
        {{"wait", 300}},
    }));
    EXPECT_EQ(only(a, "cb-login0")["status"], 1);
    EXPECT_EQ(only(a, "cb-login1")["status"], 1);
    const json authorized = only(a, "cb-auth");
    EXPECT_EQ(authorized["status"], 1);
    EXPECT_EQ(authorized["payload"]["code"], "CA");
    EXPECT_EQ(authorized["payload"]["state"], "sA");
    EXPECT_EQ(authorized["payload"]["scope"], "snsapi_base");
    EXPECT_EQ(unanswered, json::array());
}

// A token reply that carries no text access token is no login, and a reply
// that is not JSON reaches the page with a text of our own.
TEST_F(LoginScriptTest, ATokenReplyWithoutATextAccessTokenIsNoLogin) {
    useSetReplies();
    struct Case {
        const char* name;
        std::string body;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"number", R"({"access_token": 123, "expires_in": 7200, "openid": "o", "refresh_token": "R"})", -1,
         "The operation couldn't be completed. (PGWXAPI error -1.)"},
        {"empty text", R"({"access_token": "", "expires_in": 7200, "openid": "o"})", -1,
         "The operation couldn't be completed. (PGWXAPI error -1.)"},
        {"not JSON", "<html>busy</html>", 3840, "The data couldn't be read because it isn't in the correct format."},
        {"number out of range", R"({"access_token": "AT", "expires_in": 1e999})", 3840,
         "The data couldn't be read because it isn't in the correct format."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "sandbox");
        reply("/sns/oauth2/access_token", c.body);
        auto a = run(script("token.jsonl", {
            {{"clock", kEpoch}},
            {{"peer", "wechat"}, {"installed", true}, {"answers", true}, {"errCode", 0}},
            call("getServices", {"cb-s"}),
            call("login", {"weixin", "cb-login"}),
            {{"wait", 300}},
            call("getUserInfo", {"weixin", "cb-profile"}),
            {{"wait", 100}},
        }));
        const json login = only(a, "cb-login");
        EXPECT_EQ(login["status"], 2);
        EXPECT_EQ(login["payload"], json({{"code", c.code}, {"message", c.message}}));
        EXPECT_EQ(only(a, "cb-profile")["payload"]["code"], -1001);
    }
}

// A scope or state longer than WeChat carries is refused before anything is
// sent; a 5 MiB scope is no exception.
TEST_F(LoginScriptTest, AScopeOrStateWeChatCannotCarryIsRefusedAtOnce) {
    for (const auto& [key, value] : std::vector<std::pair<const char*, std::string>>{
             {"state", std::string(1025, 's')}, {"scope", std::string(1025, 's')}, {"scope", std::string(5 << 20, 's')}}) {
        SCOPED_TRACE(std::string(key) + " of " + std::to_string(value.size()));
        fs::remove_all(root / "sandbox");
        auto a = run(script("bound.jsonl", {
            {{"peer", "wechat"}, {"installed", true}, {"answers", true}, {"errCode", 0}},
            call("getServices", {"cb-s"}),
            call("authorize", {"weixin", "cb-authorize", {{key, value}}}),
            call("login", {"weixin", "cb-login", {{key, value}}}),
            {{"wait", 300}},
        }));
        for (const char* id : {"cb-authorize", "cb-login"}) {
            const json answer = only(a, id);
            EXPECT_EQ(answer["status"], 2) << id;
            EXPECT_EQ(answer["payload"]["code"], -1) << id;
        }
    }
}

// An authorize waiting beside a newer login of its service is answered by
// WeChat's answer to its own request, with its own state; the login keeps
// waiting for its own, and a logout ends it.
TEST_F(LoginScriptTest, AnAuthorizeBesideANewerLoginTakesItsOwnAnswer) {
    const std::string authorize = "cb-authorize-with-a-long-callback-id", login = "cb-login-with-a-long-callback-id";
    const auto r = qvtest::runAppLines(
        root,
        {{{"peer", "wechat"}, {"installed", true}, {"universalLinks", false}, {"answers", false}},
         {{"feature", "OAuth"}, {"action", "getServices"}, {"args", {"cb-services"}}},
         {{"feature", "OAuth"}, {"action", "authorize"}, {"args", {"weixin", authorize, {{"state", "state-A"}}}}},
         {{"feature", "OAuth"}, {"action", "login"}, {"args", {"weixin", login, {{"state", "state-L"}}}}},
         {{"event", "openURL"}, {"url", "wxdemoappid0001://oauth?code=code-for-A&state=state-A"}},
         {{"wait", 100}},
         {{"feature", "OAuth"}, {"action", "logout"}, {"args", {"weixin", "cb-logout-with-a-long-callback-id"}}},
         {{"wait", 100}}},
        "--report-unanswered");
    EXPECT_EQ(r.status, 0) << r.firstError();
    const auto authorized = r.answersTo(authorize);
    ASSERT_EQ(authorized.size(), 1u);
    EXPECT_EQ(authorized[0]["payload"]["code"], "code-for-A");
    EXPECT_EQ(authorized[0]["payload"]["state"], "state-A");
    const auto loggedIn = r.answersTo(login);
    ASSERT_EQ(loggedIn.size(), 1u);
    EXPECT_EQ(loggedIn[0]["status"], 2);
    const auto unanswered = r.linesWhere("show", "unanswered");
    ASSERT_EQ(unanswered.size(), 1u);
    EXPECT_EQ(unanswered[0]["value"], json::array());
}

}  // namespace

}  // namespace login_script_tests
