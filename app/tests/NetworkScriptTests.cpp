// The executable with scripts that use the network: a transfer never holds
// the script, an aborted request is gone at once, and what is still in flight
// at the end of the script is answered before the run ends.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/tests/support/LoopbackServer.hpp"
#include "platform/tests/support/RawServer.hpp"
#include "platform/tests/support/RecordingProxy.hpp"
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

ScriptRun runScript(const std::filesystem::path& dir, const std::string& script,
                    const std::string& options = "--local-port 0") {
    std::filesystem::create_directories(dir);
    const auto path = dir / "script.jsonl";
    std::ofstream(path) << script;
    const auto out = dir / "out.txt";
    const std::string cmd = std::string("'") + QV_APP_EXE + "' " + options + " --sandbox '" + (dir / "sandbox").string() +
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

// The package's address of the host's own server, http://127.0.0.1:13131,
// means this run's server: another run listening on that port never sees a
// request, whether this run's server listens elsewhere or is off because
// the port was taken.
TEST_F(NetworkScriptTest, TheOwnServerAddressNeverReachesAnotherRun) {
    httplib::Server other;
    std::atomic<int> otherSeen{0};
    other.Get(R"(/.*)", [&otherSeen](const httplib::Request&, httplib::Response& res) {
        ++otherSeen;
        res.set_content("another run", "text/plain");
    });
    std::thread otherThread;
    // Another run on the default port (when something else holds it, that
    // plays the part).
    if (other.bind_to_port("127.0.0.1", 13131)) otherThread = std::thread([&other] { other.listen_after_bind(); });
    std::ifstream page(qvtest::sourceDir() / "demo" / "www" / "second.html");
    const std::string second((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(second.empty());

    const std::string script = xhrLine("open", {"x", "GET", "http://127.0.0.1:13131/second.html"}) +
                               xhrLine("send", {"x", "cb-x"}) + xhrLine("open", {"y", "GET", "http://localhost:13131/"}) +
                               xhrLine("send", {"y", "cb-y"});
    const ScriptRun elsewhere = runScript(root / "elsewhere", script);
    const ScriptRun off = runScript(root / "off", script, "");  // the default port, taken
    qvtest::stopLoopback(other, otherThread);

    EXPECT_EQ(elsewhere.status, 0);
    const auto own = answersTo(elsewhere, "cb-x");
    ASSERT_GE(own.size(), 2u);
    EXPECT_EQ(own[own.size() - 2]["payload"]["responseText"], second);
    for (const auto* run : {&elsewhere, &off})
        for (const auto& line : run->out) EXPECT_EQ(line.dump().find("another run"), std::string::npos) << line;
    for (const char* cb : {"cb-x", "cb-y"}) {
        const auto refused = answersTo(off, cb);
        ASSERT_FALSE(refused.empty()) << cb;
        EXPECT_EQ(refused.back()["payload"].value("status", -1), 0) << refused.back();
    }
    EXPECT_EQ(otherSeen.load(), 0);
}

// With a proxy in the environment the own server's address still means this
// run's server, directly and as a redirect's target: the proxy never sees
// it. Other requests go through the proxy.
TEST_F(NetworkScriptTest, TheOwnServerAddressNeverGoesThroughAProxy) {
    qvtest::RecordingProxy proxy;
    ASSERT_GT(proxy.port(), 0);
    std::ifstream page(qvtest::sourceDir() / "demo" / "www" / "second.html");
    const std::string second((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    const std::string script = xhrLine("open", {"x", "GET", "http://127.0.0.1:13131/second.html"}) +
                               xhrLine("send", {"x", "cb-x"}) +
                               xhrLine("open", {"y", "GET", "http://example.invalid/to-own"}) +
                               xhrLine("send", {"y", "cb-y"}) +
                               xhrLine("open", {"z", "GET", "http://example.invalid/elsewhere"}) +
                               xhrLine("send", {"z", "cb-z"});
    ::setenv("http_proxy", proxy.url().c_str(), 1);
    ::setenv("ALL_PROXY", proxy.url().c_str(), 1);
    const ScriptRun run = runScript(root / "proxied", script);
    ::unsetenv("http_proxy");
    ::unsetenv("ALL_PROXY");

    EXPECT_EQ(run.status, 0);
    const auto own = answersTo(run, "cb-x");
    ASSERT_GE(own.size(), 2u);
    EXPECT_EQ(own[own.size() - 2]["payload"]["responseText"], second);
    int hopStatus = -1;  // this run's server has no /hello
    for (const auto& answer : answersTo(run, "cb-y"))
        if (answer["payload"].contains("status")) hopStatus = answer["payload"]["status"].get<int>();
    EXPECT_EQ(hopStatus, 404);
    const auto other = answersTo(run, "cb-z");
    ASSERT_GE(other.size(), 2u);
    EXPECT_EQ(other[other.size() - 2]["payload"]["responseText"], "via proxy");
    const auto seen = proxy.seen();
    EXPECT_EQ(seen.size(), 2u);
    for (const auto& line : seen) EXPECT_EQ(line.find("13131"), std::string::npos) << line;
}

}  // namespace network_script_tests
