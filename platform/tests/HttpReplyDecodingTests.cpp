/*
 * Fetches text from an HTTP server on the loopback interface and checks how the client decodes
 * compressed replies and applies a byte cap. The fixture compresses one 100000-byte text as gzip
 * and as zlib, registers its handlers and then starts the server. Each handler records the
 * Accept-Encoding header it saw, and the tests compare that and the body with what they asked for.
 * One test uses the blocking call, the other a started transfer that reports through callbacks on
 * the main loop.
 */
#include <httplib.h>
#include <zlib.h>

#include <mutex>
#include <thread>

#include "platform/HttpClient.hpp"
#include "platform/MainLoop.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace http_reply_decoding_tests {

using platform::HttpClient;
using platform::HttpRequest;
using platform::HttpResponse;
using Code = platform::HttpResponse::ErrorCode;

namespace {

// zlib with a gzip (31) or zlib (15) wrapper.
std::string compress(const std::string& in, int windowBits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The whole input is deflated in a single call, which reaches Z_STREAM_END only if the output
    // fits, so the buffer starts at zlib's upper bound and is trimmed to total_out afterwards.
    std::string out(deflateBound(&z, in.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

class HttpReplyDecodingTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The text repeats "abcdefg", so it compresses to a tiny fraction of its size. That gap
        // lets a cap separate compressed from inflated bytes.
        for (int i = 0; i < 100000; ++i) inflated += static_cast<char>('a' + i % 7);
        const std::string gz = compress(inflated, 31), zl = compress(inflated, 15);
        // The handlers capture the compressed strings by value because gz and zl are gone once
        // SetUp returns.
        server.Get("/gzip", [this, gz](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.set_header("Content-Encoding", "gzip");
            res.set_content(gz, "text/plain");
        });
        server.Get("/deflate", [this, zl](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.set_header("Content-Encoding", "deflate");
            res.set_content(zl, "text/plain");
        });
        server.Get("/plain", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.set_content(std::string(1000, 'p'), "text/plain");
        });
        // Started last, so the server thread finds the handlers and their data complete.
        port = qvtest::startLoopback(server, thread);
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        // Settles the main loop before the server stops, while the fixture's members still exist.
        platform::MainLoop::shared().settle(10000);
        qvtest::stopLoopback(server, thread);
        PlatformTest::TearDown();
    }
    // Runs while the server handles a request, on another thread than the test body, hence the
    // lock. "(none)" tells a missing header from an empty one.
    void note(const httplib::Request& req) {
        std::lock_guard lock(mutex);
        acceptEncoding = req.has_header("Accept-Encoding") ? req.get_header_value("Accept-Encoding") : "(none)";
    }
    // A cap of 0 does not refuse the 100000-byte text in the cases below.
    HttpRequest get(const std::string& path, bool decode, std::size_t cap) const {
        HttpRequest r;
        r.url = "http://127.0.0.1:" + std::to_string(port) + path;
        r.timeoutSeconds = 10;
        r.decodeContentEncoding = decode;
        r.maxResponseBytes = cap;
        return r;
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string inflated;
    // Guards acceptEncoding, which a handler writes and the test reads.
    std::mutex mutex;
    std::string acceptEncoding;
};

TEST_F(HttpReplyDecodingTest, InflatesWhenAskedAndCapsTheInflatedBytes) {
    struct Case {
        std::string path;
        bool decode;
        std::size_t cap;
        Code code;
        std::string accept;
    };
    // The cap is inclusive and counts decoded bytes: 100000 lets the whole text through, 99999
    // refuses it. Accept-Encoding is expected only where decoding is asked for.
    const std::vector<Case> cases = {
        {"/plain", false, 0, Code::None, "(none)"},
        {"/plain", false, 1000, Code::None, "(none)"},  // exactly the cap
        {"/plain", false, 999, Code::TooLarge, "(none)"},
        {"/gzip", true, 100000, Code::None, "gzip, deflate"},
        {"/deflate", true, 0, Code::None, "gzip, deflate"},
        // The compressed reply is far below the cap; what it inflates to is not.
        {"/gzip", true, 99999, Code::TooLarge, "gzip, deflate"},
        {"/deflate", true, 50000, Code::TooLarge, "gzip, deflate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " cap " + std::to_string(c.cap));
        HttpResponse r = HttpClient::shared().perform(get(c.path, c.decode, c.cap));
        EXPECT_EQ(r.errorCode, c.code) << r.error;
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(acceptEncoding, c.accept);
        }
        if (c.code == Code::None) {
            EXPECT_EQ(std::string(r.body.begin(), r.body.end()), c.path == "/plain" ? std::string(1000, 'p') : inflated);
        } else {
            // A refused reply may still carry part of the body, but not more than the cap.
            EXPECT_LE(r.body.size(), c.cap);
        }
    }
    // Without decoding the body is handed over as it came.
    HttpResponse raw = HttpClient::shared().perform(get("/gzip", false, 0));
    ASSERT_EQ(raw.errorCode, Code::None);
    // Compressing the same text with the same settings gives the same bytes, so the served body
    // can be rebuilt here for comparison.
    EXPECT_EQ(std::string(raw.body.begin(), raw.body.end()), compress(inflated, 31));
}

TEST_F(HttpReplyDecodingTest, AStartedTransferOverTheCapCompletesAsAFailure) {
    std::optional<HttpResponse> done;
    std::size_t streamed = 0;
    platform::HttpCallbacks cb;
    // The callbacks hold references to locals, so the transfer has to finish inside settle, before
    // this test returns.
    cb.onData = [&](const std::uint8_t*, std::size_t n) { streamed += n; };
    cb.onComplete = [&](const HttpResponse& r) { done = r; };
    HttpClient::shared().start(get("/gzip", true, 4096), cb);
    EXPECT_TRUE(platform::MainLoop::shared().settle(10000));
    // An empty optional would mean that onComplete did not run, as opposed to running with an
    // error.
    ASSERT_TRUE(done);
    EXPECT_EQ(done->errorCode, Code::TooLarge);
    EXPECT_LE(streamed, 4096u);
}

}  // namespace

}  // namespace http_reply_decoding_tests
