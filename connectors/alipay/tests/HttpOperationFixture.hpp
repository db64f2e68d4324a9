#pragma once
// A loopback server for the HTTP operation tests and helpers to run
// operations against it. Routes:
//   /bytes/<n>        n bytes of a repeating pattern, octet-stream, sent in 4 KiB pieces
//   /reply            status, type and body from the query (?status=404&type=text/plain&body=…)
//   /latin1           "caf\xE9" as "text/plain" (no charset)
//   /odd-charset      UTF-8 text under an unknown charset name
//   /held/<n>         like /bytes, but holds after the first 1000 bytes until the gate opens;
//                     honours "Range: bytes=k-" with a 206 from k (ETag "v1")
//   /hop              302 to /bytes/10
//   POST /upload      the body's length as text; POST /moved: 307 to /upload
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connectors/alipay/http/APURLConnectionOperation.hpp"
#include "platform/MainLoop.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "platform/tests/support/ReplyGate.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace qvtest {

inline std::string patternBytes(std::size_t from, std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (from + i) % 26);
    return out;
}

class HttpOperationTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        auto bytes = [](httplib::Response& res, std::size_t from, std::size_t n) {
            res.set_content_provider(n - from, "application/octet-stream",
                                     [from, n](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         std::string piece = patternBytes(from + offset, std::min<std::size_t>(4096, n - from - offset));
                                         sink.write(piece.data(), piece.size());
                                         return true;
                                     });
        };
        server.Get(R"(/bytes/(\d+))", [bytes](const httplib::Request& req, httplib::Response& res) {
            bytes(res, 0, std::stoul(req.matches[1]));
        });
        server.Get("/reply", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.get_param_value("status"));
            const std::string body = req.get_param_value("body");
            if (req.has_param("type")) res.set_header("Content-Type", req.get_param_value("type"));
            if (req.has_param("etag")) res.set_header("ETag", req.get_param_value("etag"));
            res.body = body;
        });
        server.Get("/latin1", [](const httplib::Request&, httplib::Response& res) { res.set_content("caf\xE9", "text/plain"); });
        server.Get("/odd-charset", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("caf\xC3\xA9", "text/plain; charset=x-no-such-charset");
        });
        server.Get(R"(/held/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::size_t n = std::stoul(req.matches[1]);
            ++heldRequests;
            {
                std::lock_guard lock(rangesMutex);
                ranges.push_back(req.get_header_value("Range") + "|" + req.get_header_value("If-Range"));
            }
            res.set_header("ETag", "v1");
            // The server cuts a ranged request itself (206, Content-Range);
            // offsets here are positions in the whole body.
            res.set_content_provider(n, "application/octet-stream",
                                     [this, n](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset >= 1000) gate.pass();
                                         std::size_t piece = offset < 1000 ? 1000 - offset
                                                                           : std::min<std::size_t>(4096, n - offset);
                                         std::string chunk = patternBytes(offset, piece);
                                         sink.write(chunk.data(), chunk.size());
                                         return true;
                                     });
        });
        server.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.body.size()), "text/plain");
        });
        server.Post("/moved", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(url("/upload"), 307);
        });
        server.Get("/hop", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(url("/bytes/10")); });
        server.Get("/loop", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(url("/loop")); });
        port = startLoopback(server, thread);
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        gate.release();
        platform::MainLoop::shared().settle(5000);
        stopLoopback(server, thread);
        PlatformTest::TearDown();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    alipay::APURLRequest get(const std::string& path) const {
        alipay::APURLRequest r;
        r.url = url(path);
        r.timeoutInterval = 20;
        return r;
    }

    // Pumps the main queue until `done` holds (bounded by real time).
    template <class Pred>
    bool pumpUntil(Pred done, int ms = 20000) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            platform::MainLoop::shared().settle(5);
        }
        platform::MainLoop::shared().runUntilIdle();
        return true;
    }
    bool finishes(const std::shared_ptr<alipay::APURLConnectionOperation>& op) {
        return pumpUntil([&] { return op->isFinished(); });
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    ReplyGate gate;
    std::atomic<int> heldRequests{0};
    std::mutex rangesMutex;
    std::vector<std::string> ranges;  // "Range|If-Range" of each /held request
    std::vector<std::string> seenRanges() {
        std::lock_guard lock(rangesMutex);
        return ranges;
    }
};

// Compares long byte texts without printing them.
inline ::testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << ", first difference at " << at;
}

inline std::string text(const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

}  // namespace qvtest
