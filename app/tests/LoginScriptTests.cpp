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
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
    }
    void TearDown() override {
        qvtest::stopLoopback(server, thread);
        PlatformTest::TearDown();
    }

    // Runs the executable on the demo package with the kept sandbox; the
    // answers by callback id.
    std::map<std::string, std::vector<json>> run(const fs::path& script) {
        const fs::path out = root / "out.txt";
        const fs::path err = root / "err.txt";
        const std::string cmd = std::string("'") + QV_APP_EXE + "' --local-port 0 --package '" + package.string() + "' --sandbox '" +
                                (root / "sandbox").string() + "' --script '" + script.string() + "' >'" + out.string() + "' 2>'" + err.string() +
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
};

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

}  // namespace

}  // namespace login_script_tests
