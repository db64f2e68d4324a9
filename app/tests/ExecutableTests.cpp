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

#include "app/tests/ScriptRunSupport.hpp"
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

// Whatever a file, link or environment value the options name holds, a
// package, sandbox or temporary folder that cannot be used is one error line
// and status 2 before anything runs.
TEST_F(ExecutableTest, UnusablePathsAreRefusedBeforeAnythingRuns) {
    namespace fs = std::filesystem;
    const fs::path file = root / "a-file";
    std::ofstream(file) << "not a folder";
    fs::create_symlink("loop", root / "loop");
    const std::string demo = (qvtest::sourceDir() / "demo").string();
    const std::vector<std::vector<std::string>> cases = {
        {"--package", "/" + std::string(5000, 'p')},
        {"--package", (root / "loop").string()},
        {"--package", demo, "--sandbox", file.string()},
        {"--package", demo, "--sandbox", "/dev/null"},
        {"--package", demo, "--sandbox", "/proc/self/nope"},
        {"--package", demo, "--sandbox", (root / "loop").string()},
        {"--package", demo, "--sandbox", "/" + std::string(5000, 's')},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[args.size() - 1].substr(0, 80));
        const AppRun r = runAppWith(root, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.out.empty());
        ASSERT_EQ(r.err.size(), 1u);
        EXPECT_TRUE(r.err[0]["error"].is_string()) << r.err[0];
    }
    std::ifstream keptFile(file);
    std::string kept;
    std::getline(keptFile, kept);
    EXPECT_EQ(kept, "not a folder");

    // Without --sandbox the run needs a folder for temporary files.
    const auto out = root / "out.txt";
    const auto err = root / "err.txt";
    const std::string cmd = "TMPDIR=/nonexistent '" + std::string(QV_APP_EXE) + "' --local-port 0 --script /dev/null >'" +
                            out.string() + "' 2>'" + err.string() + "'";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 2);
    EXPECT_TRUE(readLines(out).empty());
    const auto errors = readLines(err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].value("error", "").find("temporary"), std::string::npos) << errors[0];
}

namespace {

// A wallet payment: it reaches the keychain (the device id it carries).
std::vector<json> walletPaymentLines() {
    return {{{"peer", "wallet"}, {"installed", true}},
            {{"feature", "Payment"}, {"action", "getChannels"}, {"args", {"cb-channels"}}},
            {{"feature", "Payment"},
             {"action", "request"},
             {"args", {"alipay", "partner=\"2088000000000001\"&out_trade_no=\"K1\"&total_fee=\"0.01\"", "cb-pay"}}},
            {{"wait", 300}}};
}

}  // namespace

// A damaged keychain (nested far past what its items need, which the
// recursive reader would not survive) is kept aside and said once; the
// payment is answered, on this launch and the next.
TEST_F(ExecutableTest, ADamagedKeychainIsSetAsideAndThePaymentAnswered) {
    namespace fs = std::filesystem;
    const fs::path store = root / "sandbox" / ".private" / "keychain.db";
    fs::create_directories(store.parent_path());
    {
        std::ofstream out(store, std::ios::binary);
        out << "\xa1\x65items" << std::string(2'000'000, '\x81') << "\xf6";
    }
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        const auto r = qvtest::runAppLines(root, walletPaymentLines());
        EXPECT_EQ(r.status, 0) << r.firstError();
        EXPECT_EQ(r.answersTo("cb-pay").size(), 1u);
        std::vector<std::string> notices;
        for (const auto& line : r.err)
            if (line.find("keychain.db") != std::string::npos) notices.push_back(line);
        EXPECT_EQ(notices.size(), launch == 0 ? 1u : 0u) << ::testing::PrintToString(r.err);
    }
    EXPECT_EQ(fs::file_size(store.string() + ".unreadable"), 2'000'000u + 8);

    // The host's own lines reach the application's dated log.
    bool logged = false;
    for (const auto& e : fs::directory_iterator(root / "sandbox" / "Library" / "Applications" / "Quorvel" / "Logs"))
        if (e.path().filename().string().size() == 14 && e.path().extension() == ".log" && fs::file_size(e.path()) > 0)
            logged = true;
    EXPECT_TRUE(logged);
}

// A damaged storage database is kept aside with one notice; the run does not fail.
TEST_F(ExecutableTest, ADamagedStorageDatabaseIsSaidOnce) {
    namespace fs = std::filesystem;
    const fs::path db = root / "sandbox" / "Library" / "Applications" / "Quorvel" / "Data" / "storage.sqlite3";
    fs::create_directories(db.parent_path());
    std::ofstream(db) << std::string(4096, 'x');
    const auto r = qvtest::runAppLines(
        root, {{{"feature", "Storage"}, {"action", "setItem"}, {"args", {"k", "v"}}, {"sync", true}}});
    EXPECT_EQ(r.status, 0) << r.firstError();
    std::size_t notices = 0;
    for (const auto& line : r.err)
        if (line.find("storage.sqlite3") != std::string::npos) ++notices;
    EXPECT_EQ(notices, 1u) << ::testing::PrintToString(r.err);
    EXPECT_TRUE(fs::exists(db.string() + ".damaged-1"));
}

// A script that ends while an MP3 recording runs, without a terminate line:
// the run's end terminates the application, so the recording is finished
// into its file and nothing hidden is left.
TEST_F(ExecutableTest, TheRunEndsWithTheApplicationsTermination) {
    namespace fs = std::filesystem;
    const json record = {{"feature", "Audio"},
                         {"action", "RecorderExecMethod"},
                         {"args", {"record", {"r", "rec", {{"format", "mp3"}, {"filename", "_doc/voice.mp3"}}}}}};
    const auto r = qvtest::runAppLines(root, {record, {{"wait", 2000}}}, "--report-unanswered");
    EXPECT_EQ(r.status, 0) << r.firstError();
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back().value("show", ""), "unanswered");  // still the last line
    for (const auto& l : r.out) EXPECT_NE(l.value("event", ""), "terminate") << l;
    const fs::path docs = root / "sandbox" / "Library" / "Applications" / "Quorvel" / "Documents";
    ASSERT_TRUE(fs::exists(docs / "voice.mp3"));
    EXPECT_GT(fs::file_size(docs / "voice.mp3"), 1000u);
    for (const auto& e : fs::directory_iterator(docs))
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();

    // A script that terminated already is not terminated again.
    const auto once = qvtest::runAppLines(root, {{{"event", "terminate"}}});
    EXPECT_EQ(once.status, 0) << once.firstError();
    EXPECT_EQ(once.linesWhere("event", "terminate").size(), 1u);
}

// A method name a dispatcher does not know, and a peer flag of the wrong
// type, are each one error line; the page gets nothing, the flag changes
// nothing, and the run goes on to fail with status 1.
TEST_F(ExecutableTest, UnknownDispatchedMethodsAndWrongTypedFlagsAreErrorLines) {
    auto call = [](const std::string& feature, const std::string& action, json args, bool sync = false) {
        json line{{"feature", feature}, {"action", action}, {"args", std::move(args)}};
        if (sync) line["sync"] = true;
        return line;
    };
    const std::vector<std::pair<json, std::string>> cases = {
        {call("UI", "execMethod", {"UI", "loadURL", {"w2", {"index.html"}, "cb-ui"}}), "loadURL"},
        {call("UI", "syncExecMethod", {"UI", "noSuchSync", json::array()}, true), "noSuchSync"},
        {call("UI", "NViewsyncExecMethod", {"UI", "v", "noSuchViewMethod:", json::array()}, true), "noSuchViewMethod"},
        {call("Audio", "AudioExecMethod", {"noSuchPlayerMethod", {"p", "cb-audio"}}), "noSuchPlayerMethod"},
        {call("Audio", "RecorderExecMethod", {"noSuchRecorderMethod", {"r", "cb-rec"}}), "noSuchRecorderMethod"},
        {call("Storage", "SyncexecMethod", {"noSuchStorageMethod", json::array()}, true), "noSuchStorageMethod"},
        {{{"peer", "wechat"}, {"installed", "false"}, {"errCode", 5}}, "installed"},
        {{{"peer", "wallet"}, {"installed", 0}, {"resultStatus", "4000"}}, "installed"},
        {{{"peer", "wechat"}, {"cancelUnanswered", 1}}, "cancelUnanswered"},
    };
    std::vector<json> lines{{{"peer", "wechat"}, {"installed", true}}};
    for (const auto& c : cases) lines.push_back(c.first);
    lines.push_back({{"peer", "wechat"}});
    lines.push_back({{"peer", "wallet"}});
    const auto r = qvtest::runAppLines(root, lines);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.err.size(), cases.size()) << ::testing::PrintToString(r.err);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto error = json::parse(r.err[i], nullptr, false);
        ASSERT_TRUE(error.is_object()) << r.err[i];
        EXPECT_NE(error.value("error", "").find(cases[i].second), std::string::npos) << error;
    }
    for (const char* id : {"cb-ui", "cb-audio", "cb-rec"}) EXPECT_TRUE(r.answersTo(id).empty()) << id;
    const auto wechat = r.linesWhere("peer", "wechat");
    ASSERT_EQ(wechat.size(), 2u);
    EXPECT_EQ(wechat[1]["installed"], true);
    EXPECT_EQ(wechat[1]["errCode"], 0);
    const auto wallet = r.linesWhere("peer", "wallet");
    ASSERT_EQ(wallet.size(), 1u);
    EXPECT_EQ(wallet[0]["installed"], true);
    EXPECT_EQ(wallet[0]["resultStatus"], "9000");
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
