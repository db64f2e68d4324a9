// The executable with scripts that use the network: a transfer never holds
// the script, an aborted request is gone at once, and what is still in flight
// at the end of the script is answered before the run ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/tests/support/TestEnvironment.hpp"

using nlohmann::json;

namespace {

// A listening socket on 127.0.0.1. Silent, it never accepts: connections
// complete into the backlog and never hear a byte. `answerOnce` accepts one
// connection, reads its head and sends `reply`.
class RawServer {
public:
    RawServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~RawServer() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR), ::close(fd_);
        if (serving_.joinable()) serving_.join();
    }
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    void answerOnce(std::string reply) {
        serving_ = std::thread([this, reply = std::move(reply)] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const auto n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        });
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread serving_;
};

struct ScriptRun {
    int status = -1;
    std::vector<json> out;
    std::chrono::steady_clock::duration took{};
};

ScriptRun runScript(const std::filesystem::path& dir, const std::string& script) {
    const auto path = dir / "script.jsonl";
    std::ofstream(path) << script;
    const auto out = dir / "out.txt";
    const std::string cmd = std::string("'") + QV_APP_EXE + "' --sandbox '" + (dir / "sandbox").string() +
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
