// The executable run end to end on the bundled demo package.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/tests/support/TestEnvironment.hpp"

namespace executable_tests {

using nlohmann::json;

namespace {

struct AppRun {
    int status = -1;
    std::vector<json> out;
    std::vector<json> err;
};

std::vector<json> readLines(const std::filesystem::path& p) {
    std::vector<json> lines;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '{') continue;  // plugins may write log text of their own
        auto j = json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
        if (!j.is_discarded()) lines.push_back(j);
    }
    return lines;
}

AppRun runApp(const std::filesystem::path& dir, const std::string& args) {
    const auto out = dir / "out.txt";
    const auto err = dir / "err.txt";
    const std::string cmd = std::string("'") + QV_APP_EXE + "' --local-port 0 --sandbox '" + (dir / "sandbox").string() + "' " + args +
                            " >'" + out.string() + "' 2>'" + err.string() + "'";
    AppRun r;
    int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = readLines(out);
    r.err = readLines(err);
    return r;
}

std::vector<std::string> eventsOf(const std::vector<json>& lines) {
    std::vector<std::string> names;
    for (const auto& l : lines)
        if (l.contains("event")) names.push_back(l["event"]);
    return names;
}

// Runs the executable with these arguments as they are (no shell between),
// standard output and error into files under `dir`.
AppRun runAppWith(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    const auto out = dir / "out.txt";
    const auto err = dir / "err.txt";
    std::vector<char*> argv{const_cast<char*>(QV_APP_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
        ::execv(QV_APP_EXE, argv.data());
        ::_exit(127);
    }
    int rc = 0;
    ::waitpid(child, &rc, 0);
    AppRun r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = readLines(out);
    r.err = readLines(err);
    return r;
}

class ExecutableTest : public qvtest::PlatformTest {};

}  // namespace

TEST_F(ExecutableTest, DemoScriptsRunInOrderAndEndWithTermination) {
    AppRun r = runApp(root, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty()) << (r.err.empty() ? "" : r.err.front().dump());
    auto names = eventsOf(r.out);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "resignActive");

    // The shell's own script comes first: each event's answer to the system.
    std::vector<json> shell;
    for (const auto& l : r.out)
        if (l.contains("event") && shell.size() < 10) shell.push_back(l);
    const json done = {{"completed", true}, {"succeeded", true}};
    const json resumed = {{"handled", true}, {"restorationHandlerCalled", true}};
    const std::vector<json> expected = {
        {{"event", "resignActive"}, {"result", nullptr}},
        {{"event", "background"}, {"result", nullptr}},
        {{"event", "foreground"}, {"result", nullptr}},
        {{"event", "becomeActive"}, {"result", nullptr}},
        {{"event", "openURL"}, {"result", true}},
        {{"event", "userActivity"}, {"result", resumed}},
        {{"event", "shortcut"}, {"result", done}},
        {{"event", "rotate"}, {"result", {{"rotated", true}}}},
        {{"event", "rotate"}, {"result", {{"rotated", false}}}},  // the demo is portrait only
        {{"event", "memoryWarning"}, {"result", nullptr}},
    };
    EXPECT_EQ(shell, expected);
    EXPECT_EQ(std::count(names.begin(), names.end(), "terminate"), 1);
    EXPECT_EQ(names.back(), "terminate");
    for (const auto& l : r.out)
        if (l.value("event", "") == "openURL") {
            EXPECT_EQ(l["result"], true);
        }
}

TEST_F(ExecutableTest, AMalformedLineIsReportedAndTheRunGoesOn) {
    const auto script = root / "script.jsonl";
    std::ofstream(script) << "{\"event\": \"background\"}\n"
                          << "{this is not json\n"
                          << "{\"event\": \"noSuchEvent\"}\n"
                          << "{\"event\": \"openURL\", \"url\": \"quorveldemo://safepay/?code=1\"}\n"
                          << "{\"wait\": 10}\n"
                          << "{\"event\": \"terminate\"}\n";
    AppRun r = runApp(root, "--script '" + script.string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(eventsOf(r.out), (std::vector<std::string>{"background", "openURL", "terminate"}));
    ASSERT_EQ(r.err.size(), 2u);
    for (const auto& e : r.err) EXPECT_TRUE(e.contains("error"));
}

// URLs, shortcut items and user activities from other apps carry
// authorisation codes and payment results: nothing the run writes holds them.
TEST_F(ExecutableTest, QueriesFromOtherAppsAreNeverWrittenOut) {
    const std::string secret = "SECRETCODE4711";
    const auto script = root / "script.jsonl";
    std::ofstream(script) << "{\"event\": \"openURL\", \"url\": \"quorveldemo://safepay/?auth_code=" << secret
                          << "\", \"options\": {\"UIApplicationOpenURLOptionsSourceApplicationKey\": \"x\"}}\n"
                          << "{\"event\": \"userActivity\", \"activity\": {\"webpageURL\": "
                             "\"https://demo.quorvel.io/app/wxdemoappid0001/oauth?code="
                          << secret << "\"}}\n"
                          << "{\"event\": \"shortcut\", \"item\": {\"type\": \"scan\", \"userInfo\": {\"t\": \""
                          << secret << "\"}}}\n"
                          << "{\"event\": \"terminate\"}\n";
    AppRun r = runApp(root, "--script '" + script.string() + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(eventsOf(r.out), (std::vector<std::string>{"openURL", "userActivity", "shortcut", "terminate"}));
    std::vector<std::filesystem::path> written = {root / "out.txt", root / "err.txt"};
    for (const auto& e : std::filesystem::recursive_directory_iterator(root / "sandbox"))
        if (e.is_regular_file()) written.push_back(e.path());
    for (const auto& path : written) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str().find(secret), std::string::npos) << path;
    }
}

// Runs side by side never share a loopback server: each takes the port it is
// given (0: any free one) and prints it once; a port already taken is named on
// standard error and the run goes on without the server.
TEST_F(ExecutableTest, TheLocalServerPortIsPrintedOnceAndATakenOneIsReported) {
    const auto script = root / "script.jsonl";
    std::ofstream(script) << "{\"event\": \"memoryWarning\"}\n";
    const std::string play = "--script '" + script.string() + "'";
    auto serverLines = [](const AppRun& r) {
        std::vector<json> found;
        for (const auto& l : r.out)
            if (l.contains("localServer")) found.push_back(l);
        return found;
    };

    std::filesystem::create_directories(root / "a");
    const AppRun any = runApp(root / "a", play);
    EXPECT_EQ(any.status, 0);
    ASSERT_EQ(serverLines(any).size(), 1u);
    EXPECT_EQ(any.out.front(), serverLines(any).front());  // before the script's answers
    const int port = serverLines(any).front()["localServer"].value("port", 0);
    EXPECT_GT(port, 0);
    EXPECT_NE(port, 13131);
    EXPECT_EQ(eventsOf(any.out), std::vector<std::string>{"memoryWarning"});

    // A port some other program listens on.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string busy = std::to_string(ntohs(address.sin_port));
    std::filesystem::create_directories(root / "b");
    const AppRun off = runApp(root / "b", "--local-port " + busy + " " + play);
    ::close(taken);
    EXPECT_EQ(off.status, 0);
    EXPECT_TRUE(serverLines(off).empty());
    ASSERT_EQ(off.err.size(), 1u);
    EXPECT_NE(off.err[0].value("error", "").find("127.0.0.1:" + busy), std::string::npos) << off.err[0];
    EXPECT_EQ(eventsOf(off.out), std::vector<std::string>{"memoryWarning"});

    for (const char* bad : {"--local-port 65536", "--local-port -1", "--local-port x", "--local-port"}) {
        SCOPED_TRACE(bad);
        const AppRun refused = runApp(root / "b", std::string(bad));
        EXPECT_EQ(refused.status, 2);
    }
}

// The demo's WeChat web API is the host's own server at its default address:
// on another port the run still asks its own package's replies.
TEST_F(ExecutableTest, ThePackageWebAPIOnTheHostsOwnAddressFollowsTheBoundPort) {
    AppRun r = runApp(root, "--script '" + (qvtest::sourceDir() / "demo" / "scripts" / "82-login.jsonl").string() + "'");
    EXPECT_EQ(r.status, 0);
    std::vector<json> login;
    for (const auto& l : r.out)
        if (l.value("callbackId", "") == "cb-wx-login") login.push_back(l);
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0]["payload"]["authResult"]["access_token"], "demo-access-token-0001") << login[0];
}

// A mistyped script name fails the run, after the other scripts ran.
TEST_F(ExecutableTest, AScriptThatCannotBeReadFailsTheRun) {
    const auto script = root / "script.jsonl";
    std::ofstream(script) << "{\"event\": \"memoryWarning\"}\n";
    const AppRun r = runApp(root, "--script '" + (root / "missing.jsonl").string() + "' --script '" + root.string() +
                                      "' --script '" + script.string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(eventsOf(r.out), std::vector<std::string>{"memoryWarning"});
    ASSERT_EQ(r.err.size(), 2u);
    EXPECT_NE(r.err[0].value("error", "").find("missing.jsonl"), std::string::npos) << r.err[0];
}

// Whatever an argument holds, each error line the options print is one JSON
// object naming it, and the run stops with status 2.
TEST_F(ExecutableTest, OptionErrorLinesAreJSONWhateverTheArgumentsHold) {
    const std::string nasty = "a\"b\\c\x01d\xff";
    const std::string shown = "a\"b\\c\x01d\xef\xbf\xbd";  // the stray byte replaced
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        // the arguments, and whether the message repeats the argument
        {{"--bogus" + nasty}, true},
        {{"--package", "/no/such" + nasty}, true},
        {{"--local-port", nasty}, true},
        {{"--wechat-hosts", "https://" + nasty}, true},
        {{"--wechat-hosts", "http://" + nasty}, false},
        {{"--connector-log", (root / "no" / nasty).string()}, true},
        {{"--risk-gateway", nasty}, false},
        {{"--cashier-public-key", nasty}, false},
        {{"--sandbox"}, false},
        {{"--local-port"}, false},
    };
    for (const auto& [args, repeats] : cases) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args.back() : std::string()));
        const AppRun r = runAppWith(root, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.out.empty());
        ASSERT_EQ(r.err.size(), 1u);
        ASSERT_TRUE(r.err[0]["error"].is_string()) << r.err[0];
        if (repeats) {
            EXPECT_NE(r.err[0]["error"].get<std::string>().find(shown), std::string::npos) << r.err[0];
        }
    }
}

TEST_F(ExecutableTest, RelativePackageAndSandboxPathsReachThePackagePages) {
    // A user runs the executable from a folder of their own with relative
    // paths; the pages' "_www/" files must stay readable.
    namespace fs = std::filesystem;
    const fs::path work = root / "work";
    fs::create_directories(work);
    const fs::path package = fs::relative(qvtest::sourceDir() / "demo", work);
    const fs::path script = work / "zip.jsonl";
    std::ofstream(script) << R"({"feature": "Zip", "action": "compress", "args": ["_www/", "_doc/www.zip", "z"]})"
                          << "\n";
    const std::string cmd = "cd '" + work.string() + "' && '" + QV_APP_EXE + "' --local-port 0 --package '" + package.string() +
                            "' --sandbox box --script zip.jsonl >out.txt 2>err.txt";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 0);
    bool answered = false;
    for (const auto& line : readLines(work / "out.txt"))
        if (line.value("callbackId", "") == "z") {
            answered = true;
            EXPECT_EQ(line.value("status", 0), 1) << line;
        }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(fs::exists(work / "box"));
}

}  // namespace executable_tests
