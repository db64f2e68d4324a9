// The executable with scripts that use the network: a transfer never holds
// the script, an aborted request is gone at once, and what is still in flight
// at the end of the script is answered before the run ends.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/tests/support/RawServer.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace network_script_tests {

using nlohmann::json;

namespace {

using qvtest::RawServer;

struct ScriptRun {
    int status = -1;
    std::vector<json> out;
    std::chrono::steady_clock::duration took{};
};

ScriptRun runScript(const std::filesystem::path& dir, const std::string& script) {
    const auto path = dir / "script.jsonl";
    std::ofstream(path) << script;
    const auto out = dir / "out.txt";
    const std::string cmd = std::string("'") + QV_APP_EXE + "' --local-port 0 --sandbox '" + (dir / "sandbox").string() +
                            "' --script '" + path.string() + "' >'" + out.string() + "' 2>/dev/null";
    ScriptRun r;
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    r.took = std::chrono::steady_clock::now() - start;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        auto j = json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.is_object()) r.out.push_back(std::move(j));
    }
    return r;
}

std::string xhrLine(const std::string& action, const json& args) {
    return json{{"feature", "XMLHttpRequest"}, {"action", action}, {"args", args}}.dump() + "\n";
}

std::vector<json> answersTo(const ScriptRun& r, const std::string& callbackId) {
    std::vector<json> found;
    for (const auto& l : r.out)
        if (l.value("callbackId", "") == callbackId) found.push_back(l);
    return found;
}

class NetworkScriptTest : public qvtest::PlatformTest {};

}  // namespace

TEST_F(NetworkScriptTest, ARequestToASilentServerAbortedOnTheNextLineDoesNotHoldTheRun) {
    RawServer silent;
    ASSERT_GT(silent.port(), 0);
    // The request's own time-out is 90 seconds: the run must not wait for it.
    const ScriptRun r = runScript(root, xhrLine("open", {"x1", "GET", silent.url(), nullptr, nullptr, 90000}) +
                                      xhrLine("send", {"x1", "cb-x1"}) + xhrLine("abort", {"x1"}) +
                                      "{\"event\": \"background\"}\n{\"event\": \"terminate\"}\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(answersTo(r, "cb-x1").empty());
    std::vector<std::string> events;
    for (const auto& l : r.out)
        if (l.contains("event")) events.push_back(l["event"]);
    EXPECT_EQ(events, (std::vector<std::string>{"background", "terminate"}));
    EXPECT_LT(r.took, std::chrono::seconds(45));
}

TEST_F(NetworkScriptTest, ARequestStillInFlightIsAnsweredBeforeTheRunEnds) {
    RawServer server;
    ASSERT_GT(server.port(), 0);
    server.answerOnce("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
    const ScriptRun r = runScript(root, xhrLine("open", {"x2", "GET", server.url("/hello")}) + xhrLine("send", {"x2", "cb-x2"}));
    EXPECT_EQ(r.status, 0);
    const auto answers = answersTo(r, "cb-x2");
    ASSERT_GE(answers.size(), 3u);
    EXPECT_EQ(answers[answers.size() - 2]["payload"]["responseText"], "hello");
    EXPECT_EQ(answers.back()["payload"], json({{"readyState", 4}, {"revSize", 5}}));
}

}  // namespace network_script_tests
