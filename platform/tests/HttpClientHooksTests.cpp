// The HTTP client's hooks: redirects the caller sees and steers, the server
// trust it decides on, upload progress, and delivery on a serial queue.
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/HttpClient.hpp"
#include "platform/MainLoop.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "platform/tests/support/TestCertificate.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace http_client_hooks_tests {

using platform::HttpCallbacks;
using platform::HttpClient;
using platform::HttpRequest;
using platform::HttpResponse;
using Code = platform::HttpResponse::ErrorCode;

namespace {

std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Runs one request with callbacks on a serial queue and waits (bounded) for
// its completion.
struct QueuedRun {
    std::shared_ptr<platform::SerialQueue> queue = std::make_shared<platform::SerialQueue>("hooks.test");
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<HttpResponse> done;
    // The text and the labels are filled on the delivery queue without the mutex. The tests read
    // them after go() has seen the completion; the queue is serial and the completion comes last,
    // so no callback is still writing then.
    std::string streamed;
    std::vector<std::string> labels;

    HttpCallbacks callbacks() {
        HttpCallbacks cb;
        cb.deliveryQueue = queue;
        cb.onData = [this](const std::uint8_t* d, std::size_t n) {
            streamed.append(reinterpret_cast<const char*>(d), n);
            labels.push_back(platform::SerialQueue::currentLabel());
        };
        cb.onComplete = [this](const HttpResponse& r) {
            // The label is stored before done is set, because the waiting thread may read labels
            // as soon as it sees done.
            labels.push_back(platform::SerialQueue::currentLabel());
            std::lock_guard lock(mutex);
            done = r;
            cv.notify_all();
        };
        return cb;
    }
    // The callbacks capture this run, so it must outlive the transfer; blocking here until
    // completion ensures that in the normal case. The task handle stays in scope for the whole
    // wait.
    HttpResponse go(HttpRequest request, HttpCallbacks cb) {
        auto task = HttpClient::shared().start(std::move(request), std::move(cb));
        std::unique_lock lock(mutex);
        // The predicate covers a completion that arrives before the wait starts. After 20 seconds
        // without one the caller gets a default response instead of hanging.
        cv.wait_for(lock, std::chrono::seconds(20), [this] { return done.has_value(); });
        return done.value_or(HttpResponse{});
    }
};

class HttpHooksTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Each hop redirects to the next lower number until /hop/0 answers with content, so a
        // request for /hop/2 meets two redirects. The address is built when the handler runs, as
        // the port isn't known until the server has started.
        server.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            int n = std::stoi(req.matches[1]);
            res.set_header("X-Seen", req.get_header_value("X-Added"));
            if (n == 0) res.set_content("landed " + req.get_header_value("X-Added"), "text/plain");
            else {
                res.set_redirect(url("/hop/" + std::to_string(n - 1)));
                // The redirect carries a body so that a test can tell whether it reached the
                // caller.
                res.set_content("moving", "text/plain");
            }
        });
        server.Post("/see-other", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(url("/method"), 303);
        });
        server.Get("/method", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.method + ":" + req.body, "text/plain");
        });
        server.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.body.size()), "text/plain");
        });
        port = qvtest::startLoopback(server, thread);
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        // Work pending on the main loop gets a chance to finish while the server is still up.
        platform::MainLoop::shared().settle(5000);
        qvtest::stopLoopback(server, thread);
        PlatformTest::TearDown();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    httplib::Server server;
    std::thread thread;
    int port = 0;
};

TEST_F(HttpHooksTest, TheRedirectHookSeesEachHopAndSteersOrStopsIt) {
    {  // follows, adding a header to every next request
        QueuedRun run;
        std::vector<std::string> seen;
        auto cb = run.callbacks();
        // The hook gets the redirect response and the request the client proposes next, and the
        // request it returns is the one sent. The X-Added value echoed in the final body shows
        // that the edit took effect.
        cb.onRedirect = [&](const HttpResponse& redirect, HttpRequest next) -> std::optional<HttpRequest> {
            seen.push_back(std::to_string(redirect.statusCode) + " " + redirect.header("Location").value_or("") +
                           " -> " + next.url);
            next.headers.emplace_back("X-Added", "yes");
            return next;
        };
        HttpRequest r;
        r.url = url("/hop/2");
        auto done = run.go(r, cb);
        EXPECT_EQ(done.errorCode, Code::None) << done.error;
        EXPECT_EQ(run.streamed, "landed yes");  // no redirect body leaks into the stream
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], "302 " + url("/hop/1") + " -> " + url("/hop/1"));
        for (const auto& label : run.labels) EXPECT_EQ(label, "hooks.test");
    }
    {  // stops at the first hop: the redirect itself completes, with its body
        QueuedRun run;
        auto cb = run.callbacks();
        // Returning no request ends the transfer without an error: the 302 becomes the final
        // response, and its body, held back when a hop is followed, is streamed.
        cb.onRedirect = [](const HttpResponse&, HttpRequest) -> std::optional<HttpRequest> { return std::nullopt; };
        HttpRequest r;
        r.url = url("/hop/2");
        auto done = run.go(r, cb);
        EXPECT_EQ(done.errorCode, Code::None);
        EXPECT_EQ(done.statusCode, 302);
        EXPECT_EQ(run.streamed, "moving");
    }
    {  // the cap still holds
        QueuedRun run;
        auto cb = run.callbacks();
        cb.onRedirect = [](const HttpResponse&, HttpRequest next) -> std::optional<HttpRequest> { return next; };
        HttpRequest r;
        r.url = url("/hop/3");
        // /hop/3 needs three redirects to land, one more than allowed, so the cap applies even
        // though the hook approves each hop.
        r.maxRedirects = 2;
        EXPECT_EQ(run.go(r, cb).errorCode, Code::TooManyRedirects);
    }
    {  // 303 after a POST proposes a GET without the body; a refused scheme fails the transfer
        QueuedRun run;
        std::string method;
        auto cb = run.callbacks();
        cb.onRedirect = [&](const HttpResponse&, HttpRequest next) -> std::optional<HttpRequest> {
            // Records the proposal before it is sent: the method has already become GET and the
            // body x is gone, so nothing follows the colon. The server's echo confirms the same
            // for the request that arrived.
            method = next.method + ":" + text(next.body);
            return next;
        };
        HttpRequest r;
        r.method = "POST";
        r.url = url("/see-other");
        r.body = {'x'};
        run.go(r, cb);
        EXPECT_EQ(method, "GET:");
        EXPECT_EQ(run.streamed, "GET:");

        QueuedRun bad;
        auto badCb = bad.callbacks();
        badCb.onRedirect = [](const HttpResponse&, HttpRequest next) -> std::optional<HttpRequest> {
            // An address put in by the hook isn't exempt from the scheme check: a file URL is
            // refused as InvalidRequest.
            next.url = "file:///etc/passwd";
            return next;
        };
        HttpRequest r2;
        r2.url = url("/hop/1");
        EXPECT_EQ(bad.go(r2, badCb).errorCode, Code::InvalidRequest);
    }
}

TEST_F(HttpHooksTest, UploadProgressCountsEveryBodyByte) {
    QueuedRun run;
    std::int64_t sum = 0, lastTotal = 0, expected = 0;
    auto cb = run.callbacks();
    // sent is the size of the latest piece and total the running sum, so the pieces have to add up
    // to 300000 and total has to grow with every call. A repeated or empty report would fail the
    // comparison below.
    cb.onUploadProgress = [&](std::int64_t sent, std::int64_t total, std::int64_t exp) {
        sum += sent;
        EXPECT_GT(total, lastTotal);
        lastTotal = total;
        expected = exp;
    };
    HttpRequest r;
    r.method = "POST";
    r.url = url("/upload");
    r.body.assign(300000, 'u');
    auto done = run.go(r, cb);
    EXPECT_EQ(run.streamed, "300000");
    EXPECT_EQ(sum, 300000);
    EXPECT_EQ(lastTotal, 300000);
    EXPECT_EQ(expected, 300000);
}

class HttpTrustTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The certificate files are made under root, so the base SetUp() has to run first; the
        // optional delays construction until then.
        cert.emplace(root, "trust");
        // A skip leaves SetUp() before the server exists, and TearDown() still runs, hence its
        // null check.
        if (!cert->ok()) GTEST_SKIP() << "openssl is not available";
        server = std::make_unique<httplib::SSLServer>(cert->pemPath.c_str(), cert->keyPath.c_str());
        server->Get("/secure", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
        port = qvtest::startLoopback(*server, thread);
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        platform::MainLoop::shared().settle(5000);
        if (server) qvtest::stopLoopback(*server, thread);
        PlatformTest::TearDown();
    }
    // With withCA the server's own certificate is named as the authority, which makes the chain
    // evaluate as trusted; without it the evaluation fails. The 10-second timeout is shorter than
    // the 20 seconds go() waits, so a stalled transfer can end as an error first.
    HttpRequest request(bool withCA) {
        HttpRequest r;
        r.url = "https://127.0.0.1:" + std::to_string(port) + "/secure";
        r.timeoutSeconds = 10;
        if (withCA) r.caFile = cert->pemPath;
        return r;
    }

    std::optional<qvtest::TestCertificate> cert;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
};

TEST_F(HttpTrustTest, TheHookSeesTheChainAndItsEvaluationAndDecides) {
    // All four pairs of evaluation and answer are tried. The answer alone decides: a trusted chain
    // fails with TLS when the hook says no, and an untrusted one loads when it says yes.
    struct Case {
        bool withCA;
        bool answer;
        bool expectTrusted;
        Code expectCode;
    } cases[] = {
        {true, true, true, Code::None},     // trusted and let through
        {true, false, true, Code::TLS},     // trusted, yet refused
        {false, true, false, Code::None},   // untrusted, let through
        {false, false, false, Code::TLS},   // untrusted and refused
    };
    auto key = platform::certificatePublicKey(cert->der);
    ASSERT_TRUE(key.has_value());
    for (const auto& c : cases) {
        QueuedRun run;
        std::optional<platform::ServerTrust> seen;
        std::string label;
        auto cb = run.callbacks();
        cb.onServerTrust = [&](const platform::ServerTrust& trust) {
            // Copied out because the hook only gets a reference, and the checks run after the
            // transfer has ended.
            seen = trust;
            label = platform::SerialQueue::currentLabel();
            return c.answer;
        };
        auto done = run.go(request(c.withCA), cb);
        EXPECT_EQ(done.errorCode, c.expectCode) << c.withCA << c.answer << done.error;
        // seen starts empty in each round, so this proves the hook was called for this transfer,
        // including those that end in an error.
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->trusted, c.expectTrusted) << seen->failure;
        EXPECT_EQ(seen->host, "127.0.0.1");
        EXPECT_EQ(label, "hooks.test");
        ASSERT_EQ(seen->certificates.size(), 1u);
        EXPECT_EQ(seen->certificates[0], cert->der);
        ASSERT_EQ(seen->publicKeys.size(), 1u);
        EXPECT_EQ(seen->publicKeys[0], *key);
        if (c.expectCode == Code::None) { EXPECT_EQ(run.streamed, "secret"); }
    }
    // Bytes that aren't a certificate give an empty result.
    EXPECT_FALSE(platform::certificatePublicKey({1, 2, 3}).has_value());
}

// With no hook the evaluation decides: the first request fails for want of an authority, and the
// second, which names one, succeeds. The second shows that the failure comes from trust and not
// from the server.
TEST_F(HttpTrustTest, WithoutTheHookAnUntrustedServerStillFails) {
    QueuedRun run;
    EXPECT_EQ(run.go(request(false), run.callbacks()).errorCode, Code::TLS);
    QueuedRun trusted;
    EXPECT_EQ(trusted.go(request(true), trusted.callbacks()).errorCode, Code::None);
}

}  // namespace

}  // namespace http_client_hooks_tests
