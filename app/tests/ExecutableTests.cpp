// The executable run end to end on the bundled demo package.
#include <sys/wait.h>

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
    const std::string cmd = std::string("'") + QV_APP_EXE + "' --sandbox '" + (dir / "sandbox").string() + "' " + args +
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
    const std::string cmd = "cd '" + work.string() + "' && '" + QV_APP_EXE + "' --package '" + package.string() +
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
