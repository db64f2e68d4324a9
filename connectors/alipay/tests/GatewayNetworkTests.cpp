/*
 * Checks the gateway HTTP client against a real server on the loopback interface. The fixture
 * starts that server, points the cashier endpoint at it and picks the reply by request path, so a
 * test chooses success, an error status, an oversized body or a redirect through its URL. The
 * reply is produced on the server's side and reaches the caller's callbacks while the test pumps
 * the main loop. The last request is kept under a mutex, so a test can compare what was sent with
 * what came back.
 */
#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "connectors/alipay/gateway/APayNetwork.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace gateway_network_tests {

using alipay::APayNetwork;

namespace {

// One exchange as the caller saw it.
struct Outcome {
    bool done = false;
    bool onMain = false;
    // The success callback fills body and the failure callback fills error, so the one that holds
    // a value tells which callback ran. Both stay empty after a timeout.
    std::optional<APayNetwork::Bytes> body;
    nlohmann::json headers;
    std::optional<alipay::APError> error;
};

class GatewayNetworkTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The handler runs outside the test's thread, hence the lock around the copy into seen.
        // Paths with no branch of their own fall through to the echo at the end.
        server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                seen = req;
            }
            if (req.path == "/hop-out") return res.set_redirect("http://gateway.example.com/mgw.htm");
            // Status 307 makes a client repeat the same method and body, which the redirect test
            // relies on: "again" must come back as "reply:again".
            if (req.path == "/hop-in") return res.set_redirect(url("/mgw.htm"), 307);
            if (req.path == "/fail") {
                res.status = 500;
                return res.set_content("no", "application/octet-stream");
            }
            if (req.path == "/large") return res.set_content(std::string(APayNetwork::kMaxReplyBytes + 1, 'x'),
                                                             "application/octet-stream");
            res.set_header("Msp-Gzip", "false");
            res.set_content("reply:" + req.body, "application/octet-stream");
        });
        port = qvtest::startLoopback(server, thread);
        ASSERT_GT(port, 0);
        auto endpoints = platform::ServiceEndpointSettings::current();
        endpoints.cashierGateway = "http://127.0.0.1:" + std::to_string(port);
        platform::ServiceEndpointSettings::set(endpoints);
    }
    void TearDown() override {
        // Pending callbacks get to run while the server is still up. The server must stop before
        // the fixture goes away, because its handler uses the fixture's members.
        platform::MainLoop::shared().settle(2000);
        qvtest::stopLoopback(server, thread);
        platform::ServiceEndpointSettings::reset();
        PlatformTest::TearDown();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    // Turns the callback interface into a blocking call. A null address selects the client's
    // default endpoint.
    Outcome post(const std::optional<std::string>& to, const nlohmann::json& headers, const std::string& body) {
        // Shared with both callbacks, so one that fires after the wait has ended still writes to
        // live memory.
        auto out = std::make_shared<Outcome>();
        APayNetwork::defaultClient().postWithUrl(
            to, headers, APayNetwork::Bytes(body.begin(), body.end()),
            [out](const APayNetwork::Bytes& reply, const nlohmann::json& replyHeaders) {
                out->onMain = platform::isMainThread();
                out->body = reply;
                out->headers = replyHeaders;
                out->done = true;
            },
            [out](const alipay::APError& error) {
                out->onMain = platform::isMainThread();
                out->error = error;
                out->done = true;
            });
        // Callbacks arrive on the main loop, so the wait has to pump it; a plain sleep would block
        // them until the deadline.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!out->done && std::chrono::steady_clock::now() < giveUp) platform::MainLoop::shared().settle(5);
        return *out;
    }

    httplib::Request lastRequest() {
        std::lock_guard lock(mutex);
        return seen;
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    httplib::Request seen;
};

std::string text(const std::optional<APayNetwork::Bytes>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

}  // namespace

TEST_F(GatewayNetworkTest, PostsRawBytesToTheDefaultEndpointAndAnswersOnMain) {
    // Header values must be strings: the number under "Skipped" is dropped without failing the
    // request.
    const auto out = post(std::nullopt, {{"Msp-Param", ""}, {"Version", "2.0"}, {"Skipped", 5}}, "\x01\x02body");
    ASSERT_TRUE(out.done);
    ASSERT_FALSE(out.error) << out.error->localizedDescription;
    EXPECT_TRUE(out.onMain);
    EXPECT_EQ(text(out.body), "reply:\x01\x02body");
    // The client adds the status to the reply headers as a number, under a name the server never
    // sent.
    EXPECT_EQ(out.headers["Http-Status"], 200);
    EXPECT_EQ(out.headers["Msp-Gzip"], "false");

    const auto req = lastRequest();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, APayNetwork::kDefaultPath);
    EXPECT_EQ(req.get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(req.get_header_value("Version"), "2.0");
    EXPECT_FALSE(req.has_header("Skipped"));
    EXPECT_EQ(APayNetwork::requestWithUrl(url("/x"), {}, std::nullopt).timeoutInterval, 30);
}

TEST_F(GatewayNetworkTest, CallerContentTypeReplacesOctetStream) {
    const auto out = post(url("/given"), {{"Content-Type", "application/json"}}, "{}");
    ASSERT_TRUE(out.done);
    EXPECT_FALSE(out.error);
    const auto req = lastRequest();
    EXPECT_EQ(req.path, "/given");
    // The count shows that the caller's type replaces the default instead of being sent as a
    // second header.
    EXPECT_EQ(req.get_header_value_count("Content-Type"), 1u);
    EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
}

TEST_F(GatewayNetworkTest, FailuresReachTheFailureCallback) {
    auto status = post(url("/fail"), {}, "x");
    ASSERT_TRUE(status.error);
    EXPECT_TRUE(status.onMain);
    // A 500 counts as a failure even though the exchange completed and carried a body.
    EXPECT_EQ(status.error->code, -1011);

    // Over the reply cap: an error, not a 16 MiB body.
    auto large = post(url("/large"), {}, "x");
    ASSERT_TRUE(large.error);
    EXPECT_FALSE(large.body);

    // The port number stays in the fixture, so the next URL points at a closed port. TearDown
    // stops the server again, so stopLoopback has to accept a repeated call.
    qvtest::stopLoopback(server, thread);
    auto refused = post(url("/mgw.htm"), {}, "x");
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain, alipay::kNSURLErrorDomain);
}

TEST_F(GatewayNetworkTest, RedirectsStayOnSafeSchemes) {
    auto inside = post(url("/hop-in"), {}, "again");
    ASSERT_FALSE(inside.error);
    EXPECT_EQ(text(inside.body), "reply:again");

    // The hop from loopback to a named host over plain http is refused, as in the sixth row below.
    auto outside = post(url("/hop-out"), {}, "x");
    EXPECT_TRUE(outside.error);

    struct Row {
        const char* from;
        const char* to;
        bool allowed;
    };
    const Row rows[] = {
        {"https://gw.example.com/mgw.htm", "https://other.example.com/a?b=1", true},
        {"https://gw.example.com/mgw.htm", "http://gw.example.com/mgw.htm", false},
        {"https://gw.example.com/mgw.htm", "http://127.0.0.1:8080/mgw.htm", false},
        {"HTTPS://gw.example.com/mgw.htm", "HTTP://gw.example.com/mgw.htm", false},
        {"http://127.0.0.1:80/mgw.htm", "http://localhost:81/x", true},
        {"http://127.0.0.1:80/mgw.htm", "http://example.com/x", false},
        {"http://127.0.0.1:80/mgw.htm", "ftp://127.0.0.1/x", false},
        {"http://127.0.0.1:80/mgw.htm", "/relative", false},
    };
    for (const auto& row : rows) EXPECT_EQ(APayNetwork::allowsRedirect(row.from, row.to), row.allowed) << row.to;
}

}  // namespace gateway_network_tests
