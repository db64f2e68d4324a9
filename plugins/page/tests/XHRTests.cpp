/*
 * Drives PGXHR through its script-facing calls (open, overrideMimeType, send, abort) against HTTP
 * and HTTPS servers on the loopback interface, and checks the stream of answers each send
 * produces. Server handlers run on their own threads, while the plugin's answers arrive as the
 * test runs the shared main loop, so a test sends, settles the loop and then reads the recorded
 * callbacks. A successful request answers with a head, then the text so far, then a closing
 * readyState 4; a failed one closes with an error payload. The decoder test needs no server and
 * feeds bytes straight into PGXHRTextDecoder. Cookie store, main loop and SLVCore are shared by
 * the whole process, so fixtures and tests put back what they change there.
 */
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <new>
#include <thread>

#include "platform/CookieStore.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "platform/tests/support/RawServer.hpp"
#include "plugins/page/PGXHR.hpp"
#include "plugins/page/tests/PageServicesFixture.hpp"

namespace xhr_tests {

using nlohmann::json;

namespace {

// Runs the main queue until the transfers in flight have ended (runUntilIdle
// does not wait for them).
void settleTransfers() { EXPECT_TRUE(platform::MainLoop::shared().settle(10000)); }

// A server that takes connections and never answers.
using SilentServer = qvtest::RawServer;

// A text of `size` bytes with multi-byte characters in it.
std::string bigText(std::size_t size) {
    std::string t;
    t.reserve(size);
    while (t.size() + 3 <= size) t += (t.size() % 61 == 0) ? "\xE4\xBD\xA0" : "x";
    // The loop stops when fewer than three bytes are left, since a whole character might not fit,
    // and this fills up to the exact size. With size 5 the loop adds one three-byte character and
    // two 'y' follow.
    t.append(size - t.size(), 'y');
    return t;
}

// Handlers on server threads share mutex, released, stopping and step with the test thread. A test
// that wants a handler to wait lets it block on released and wakes it from the main thread.
class XHRTest : public qvtest::PageServicesTest {
protected:
    void SetUp() override {
        PageServicesTest::SetUp();
        // The store is shared by the process, so a cookie left by an earlier test would show up in
        // the Cookie header that /echo reports.
        platform::CookieStore::shared().reset();
        // Routes are registered before the server starts to listen, so no request can meet a
        // half-filled route table. The port is known only after the start, and url() and /hop read
        // it when they are called.
        routes();
        port = qvtest::startLoopback(server, thread);
        ASSERT_GT(port, 0);
        xhr = make<PGXHR>("PGXHR");
    }
    // The order matters: handlers are woken first so none sits out its wait while the server
    // stops, then the plugin is dropped and the loop drained, and only then does the server go
    // down.
    void TearDown() override {
        {
            std::lock_guard lock(mutex);
            // Set under the mutex so that a handler between checking the flag and going to sleep
            // cannot miss the notification that follows.
            stopping = true;
        }
        released.notify_all();
        xhr.reset();
        platform::MainLoop::shared().runUntilIdle();
        qvtest::stopLoopback(server, thread);
        platform::CookieStore::shared().reset();
        PageServicesTest::TearDown();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    // Holds a handler until the test ends or `ms` pass.
    void hold(int ms) {
        std::unique_lock lock(mutex);
        // The predicate is tested before the first sleep and after each wake-up, so a stop
        // signalled earlier returns at once and a spurious wake-up does not end the wait early.
        released.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }

    static void chunks(httplib::Response& res, std::vector<std::string> parts, const std::string& type,
                       bool drop = false) {
        // The provider runs after the route handler has returned, while the response is being
        // written, so it captures parts by value; a reference would dangle by then.
        res.set_chunked_content_provider(type, [parts, drop](std::size_t, httplib::DataSink& sink) {
            for (const auto& p : parts) {
                sink.write(p.data(), p.size());
                // Without the pause, neighbouring parts could reach the client in a single read,
                // and tests that count one answer per part would become unreliable.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));  // each part its own chunk
            }
            // Returning false without sink.done() leaves out the closing zero-length chunk, so the
            // client can tell that the body is incomplete.
            if (drop) return false;  // the connection goes away mid-body
            sink.done();
            return true;
        });
    }

    void routes() {
        server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Tag", "a");
            res.set_content("hello", "text/plain");
        });
        server.Get("/split", [](const httplib::Request&, httplib::Response& res) {
            chunks(res, {"h\xE4\xBD", "\xA0!"}, "text/plain; charset=utf-8");  // "h你!" cut inside 你
        });
        server.Get("/gb", [](const httplib::Request& req, httplib::Response& res) {
            // The eight bytes are cut inside the second character (BA | C3), and the last part is
            // one four-byte GB18030 sequence. The request chooses the Content-Type through X-Type,
            // so one route serves all charset cases.
            chunks(res, {"\xC4\xE3\xBA", "\xC3", "\x81\x30\x81\x30"}, req.get_header_value("X-Type"));  // 你好 U+0080
        });
        server.Get("/bad", [](const httplib::Request&, httplib::Response& res) {
            // FF and FE occur nowhere in valid UTF-8, so this body fails on its content and not
            // because it was cut short.
            res.set_content("ok\xFF\xFE", "text/plain");
        });
        server.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
            res.status = 204;
        });
        server.Get("/drop", [](const httplib::Request&, httplib::Response& res) {
            chunks(res, {"partial"}, "text/plain", true);
        });
        // Sends one byte, then stalls for up to two seconds. That leaves time for a 300 ms
        // time-out to strike, or for an abort made on seeing the first part.
        server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
                sink.write("a", 1);
                hold(2000);
                sink.write("b", 1);
                sink.done();
                return true;
            });
        });
        // Reports what arrived as JSON, so a test can check the request from the client side. A
        // header that was not sent reads as an empty string.
        server.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            ++hits;
            res.set_header("Set-Cookie", "sid=42; Path=/");
            res.set_content(json{{"method", req.method},
                                 {"body", req.body},
                                 {"auth", req.get_header_value("Authorization")},
                                 {"custom", req.get_header_value("X-Custom")},
                                 {"cookie", req.get_header_value("Cookie")}}
                                .dump(),
                            "application/json");
        });
        server.Get("/hop", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://localhost:" + std::to_string(port) + "/landing");
        });
        server.Get("/landing", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "hop=1");
            res.set_content("ok", "text/plain");
        });
        server.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
                // Sends the body in pieces of 16 KiB with no length announced. A failed write
                // means the client has gone, and the provider gives up.
                for (std::size_t at = 0; at < big.size(); at += 16384)
                    if (!sink.write(big.data() + at, std::min<std::size_t>(16384, big.size() - at))) return false;
                sink.done();
                return true;
            });
        });
        server.Get("/big-sized", [this](const httplib::Request&, httplib::Response& res) {
            // Here the length is announced, and the library calls the provider again with a
            // growing offset until that many bytes are written. A body of 4 MiB + 7 bytes takes
            // 256 full pieces and one of 7 bytes.
            res.set_content_provider(big.size(), "text/plain",
                                     [this](std::size_t at, std::size_t, httplib::DataSink& sink) {
                                         return sink.write(big.data() + at, std::min<std::size_t>(16384, big.size() - at));
                                     });
        });
        server.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
                sink.write("aaaa", 4);
                {
                    std::unique_lock lock(mutex);
                    // The handler goes on when the test sets step or when TearDown sets stopping;
                    // the ten seconds only bound the wait if neither happens.
                    released.wait_for(lock, std::chrono::seconds(10), [this] { return stopping || step; });
                }
                sink.write("b", 1);
                // Keeps the transfer open after the fifth byte, so that the end of the request
                // cannot be what pushes the withheld text out.
                hold(10000);
                return false;
            });
        });
        server.Get("/count", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content("x", "text/plain");
        });
    }

    // Opens and sends one request; returns the answers it produced.
    std::vector<SLVCallbackRecord> run(const std::string& uuid, json openArgs, json sendArgs,
                                       const std::string& mime = "") {
        // Earlier answers are dropped first, so the returned list holds just those of this
        // request.
        clearCallbacks();
        call(*xhr, "open", openArgs);
        // The override goes between open and send, so it applies to the opened connection before
        // any response can be decoded.
        if (!mime.empty()) call(*xhr, "overrideMimeType", {uuid, mime});
        call(*xhr, "send", sendArgs);
        settleTransfers();
        return callbacks();
    }
    std::vector<SLVCallbackRecord> get(const std::string& path, const std::string& mime = "") {
        return run("u", {"u", "GET", url(path)}, {"u", "cb"}, mime);
    }
    // Each text answer carries the whole text so far and not just the new part, so the last one
    // that has a text wins. Heads and endings without text are skipped, and with no text at all
    // the result is empty.
    static std::string lastText(const std::vector<SLVCallbackRecord>& answers) {
        std::string text;
        for (const auto& a : answers)
            if (a.payload.contains("responseText")) text = a.payload["responseText"];
        return text;
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    std::condition_variable released;
    // Guarded by mutex, as is step. Once set it stays set, so a handler that starts waiting late
    // returns at once.
    bool stopping = false;
    bool step = false;  // lets /trickle go on
    // Counted up on server threads and read on the test thread, hence atomic. Only /echo and
    // /count touch it.
    std::atomic<int> hits{0};
    // Server threads read this without a lock, so a test must fill it before it sends the request
    // and leave it alone until the transfer has ended.
    std::string big;
    std::shared_ptr<PGXHR> xhr;
};

TEST(XHRDecoder, ValidatesUTF8AcrossChunkBoundaries) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The strings with an embedded NUL or a repeated run are built with explicit lengths. The long
    // ASCII runs place a multi-byte character at an odd offset, such as 21, so it does not start
    // on a word boundary.
    const std::vector<Case> cases = {
        {"plain ascii text, long enough for the word loop", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // é € 😀
        {std::string("nul\0inside", 10), true},
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\x80", false},
        {"ok\xE2\x82", false},         // cut off at the end
        {std::string(21, 'a') + "\xE2\x82\xAC" + std::string(17, 'b') + "\xF0\x9F\x98\x80", true},
        {std::string(33, 'a') + "\xF0\x8F\xBF\xBF" + std::string(17, 'b'), false},  // overlong after long runs
    };
    for (const auto& c : cases) {
        // Every split point of the body into two chunks gives the same verdict and text.
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            // A new decoder for each split keeps state from leaking between runs. A body of n
            // bytes gives n + 1 splits, and the first and last of them also cover an empty chunk.
            PGXHRTextDecoder d(PGXHRTextDecoder::Encoding::UTF8);
            const auto* p = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
            d.append(p, cut);
            d.append(p + cut, c.bytes.size() - cut);
            // The verdict is taken at finish() because a character cut off by a chunk border is
            // still legal during append and turns into an error only if the body ends there.
            EXPECT_EQ(d.finish(), c.valid) << c.bytes << " cut at " << cut;
            if (c.valid) {
                EXPECT_EQ(d.text(), c.bytes);
            }
        }
    }
    PGXHRTextDecoder gb(PGXHRTextDecoder::Encoding::GB18030);
    const std::string body = "\xC4\xE3\x81\x30\x81\x30";
    // Feeding single bytes puts a chunk border inside both the two-byte and the four-byte
    // sequence. C4 E3 becomes E4 BD A0, and 81 30 81 30 becomes U+0080, which is C2 80 in UTF-8.
    for (char ch : body) gb.append(reinterpret_cast<const std::uint8_t*>(&ch), 1);
    EXPECT_TRUE(gb.finish());
    EXPECT_EQ(gb.text(), "\xE4\xBD\xA0\xC2\x80");
    // After reset the same decoder starts a new body. FF cannot follow the lead byte C4, so this
    // one must fail.
    gb.reset(PGXHRTextDecoder::Encoding::GB18030);
    const std::string bad = "\xC4\xFF";
    gb.append(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size());
    EXPECT_FALSE(gb.finish());
}

TEST_F(XHRTest, OpenDefaults) {
    struct Case {
        json args;
        std::string method;
        double timeout;
    };
    // The arguments are uuid, method, URL, user, password and time-out in milliseconds. A number
    // or numeric text is turned into seconds (1500 gives 1.5, "250" gives 0.25), while missing,
    // non-numeric or negative values fall back to 120. A method that is not text falls back to
    // GET.
    const std::vector<Case> cases = {
        {{"a"}, "GET", 120},
        {{"a", 5, "http://h/x y", 1, 2, "soon"}, "GET", 120},
        {{"a", "POST", "http://h/", "u", "p", 1500}, "POST", 1.5},
        {{"a", "PUT", "http://h/", nullptr, nullptr, "250"}, "PUT", 0.25},
        {{"a", "GET", "http://h/", nullptr, nullptr, -5}, "GET", 120},
    };
    for (const auto& c : cases) {
        call(*xhr, "open", c.args);
        auto conn = xhr->connectionFor("a");
        ASSERT_TRUE(conn);
        EXPECT_EQ(conn->reqMethod, c.method) << c.args.dump();
        EXPECT_DOUBLE_EQ(conn->timeout, c.timeout) << c.args.dump();
    }
    // Spaces and non-ASCII bytes are escaped, but the existing %20 is kept; escaping it again
    // would give %2520 and ask for another resource.
    call(*xhr, "open", {"a", "GET", "http://h/a b/\xE4\xBD\xA0?q=1%20&r"});
    EXPECT_EQ(xhr->connectionFor("a")->reqUrl, "http://h/a%20b/%E4%BD%A0?q=1%20&r");
    EXPECT_EQ(xhr->connectionFor("a")->username, std::nullopt);
    // A uuid that is not text opens nothing. The count stays at one because every earlier open
    // used "a" and replaced the connection before it.
    call(*xhr, "open", {7});
    EXPECT_EQ(xhr->connectionCount(), 1u);
}

TEST_F(XHRTest, ReadyStateStreamOfASimpleGet) {
    auto answers = get("/hello");
    ASSERT_EQ(answers.size(), 3u);
    const auto& head = answers[0].payload;
    EXPECT_EQ(head["readyState"], 3);
    EXPECT_EQ(head["status"], 200);
    EXPECT_EQ(head["statusText"], "no error");
    EXPECT_EQ(head["lengthComputable"], true);
    EXPECT_EQ(head["totalSize"], 5);
    EXPECT_EQ(head["header"]["X-Tag"], "a");
    EXPECT_EQ(answers[1].payload, json({{"readyState", 3}, {"responseText", "hello"}, {"revSize", 5}}));
    EXPECT_EQ(answers[2].payload, json({{"readyState", 4}, {"revSize", 5}}));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].callbackId, "cb");
        EXPECT_EQ(answers[i].status, 1);
        // Only the closing answer releases the callback; the two before it must keep it alive, or
        // the page would miss the rest of the stream.
        EXPECT_EQ(answers[i].keepCallback, i < 2);
    }
    EXPECT_EQ(xhr->connectionCount(), 0u);  // ended connections leave the table
}

TEST_F(XHRTest, CharacterSplitAcrossChunksWaitsForItsEnd) {
    auto answers = get("/split");
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].payload["lengthComputable"], false);
    EXPECT_EQ(answers[0].payload["totalSize"], 0);
    // revSize counts raw bytes received, not the text handed out: three bytes are in, but E4 BD is
    // an unfinished character, so the text is just "h". The next chunk brings A0 and "!", which
    // makes five bytes.
    EXPECT_EQ(answers[1].payload, json({{"readyState", 3}, {"responseText", "h"}, {"revSize", 3}}));
    EXPECT_EQ(answers[2].payload, json({{"readyState", 3}, {"responseText", "h\xE4\xBD\xA0!"}, {"revSize", 5}}));
    EXPECT_EQ(answers[3].payload, json({{"readyState", 4}, {"revSize", 5}}));
}

TEST_F(XHRTest, GB18030Bodies) {
    const std::string text = "\xE4\xBD\xA0\xE5\xA5\xBD\xC2\x80";  // 你好 U+0080
    struct Case {
        std::string type;
        std::string mime;
        bool gb;
    };
    // The override wins over the charset in the response header, and a charset may be quoted or
    // written in either case. Big5 is not decoded, so that request ends with 406.
    const std::vector<Case> cases = {
        {"text/plain; charset=GBK", "", true},
        {"text/plain; charset=gb2312", "", true},
        {"text/html; charset=\"GB18030\"", "", true},
        {"text/plain; charset=utf-8", "text/plain; charset=GB2312", true},
        {"text/plain", "text/x-gbk", true},
        {"text/plain; charset=big5", "", false},
    };
    for (const auto& c : cases) {
        // The null stands in the place of the request body, so that the headers can follow as the
        // fourth argument.
        auto answers = run("u", {"u", "GET", url("/gb")}, {"u", "cb", nullptr, {{"X-Type", c.type}}}, c.mime);
        ASSERT_FALSE(answers.empty());
        const auto& last = answers.back().payload;
        if (c.gb) {
            EXPECT_EQ(lastText(answers), text) << c.type << " / " << c.mime;
            EXPECT_EQ(last, json({{"readyState", 4}, {"revSize", 8}})) << c.type;
        } else {
            EXPECT_EQ(last, json({{"readyState", 4}, {"status", 406}, {"error", true}})) << c.type;
        }
    }
}

TEST_F(XHRTest, EndingsAndFailures) {
    // Not valid UTF-8: chunks leave the text out, the end is 406.
    auto bad = get("/bad");
    ASSERT_EQ(bad.size(), 3u);
    EXPECT_FALSE(bad[1].payload.contains("responseText"));
    EXPECT_EQ(bad[2].payload, json({{"readyState", 4}, {"status", 406}, {"error", true}}));
    EXPECT_EQ(bad[2].status, 1);
    EXPECT_FALSE(bad[2].keepCallback);

    auto empty = get("/empty");
    ASSERT_FALSE(empty.empty());
    EXPECT_EQ(empty.back().payload, json({{"readyState", 4}, {"revSize", 0}}));

    auto dropped = get("/drop");
    ASSERT_FALSE(dropped.empty());
    // The head had already arrived, so the failure keeps its status 200. A request that never got
    // a response, like the refused one below, reports status 0.
    EXPECT_EQ(dropped.back().payload, json({{"readyState", 4}, {"status", 200}, {"error", true}}));
    // Every ending answered: nothing was let go as if the page had aborted
    // it, and nothing is left waiting.
    for (const auto& r : SLVCore::Instance().releasedCalls()) EXPECT_NE(r.reason, "request aborted") << r.call.callbackId;
    for (const auto& c : SLVCore::Instance().unansweredCalls()) ADD_FAILURE() << "unanswered: " << c.callbackId;

    server.stop();  // nothing listens any more
    auto refused = get("/hello");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].payload, json({{"readyState", 4}, {"status", 0}, {"error", true}}));
}

TEST_F(XHRTest, UnsafeRequestsAreRefusedBeforeTheNetwork) {
    // Covers schemes other than http, a missing URL, and line breaks or NUL in a header name, a
    // header value or the method. A CR LF inside a value would end its header line and start
    // another one on the wire.
    const std::vector<std::pair<json, json>> cases = {
        {{"u", "GET", "file:///etc/passwd"}, {"u", "cb"}},
        {{"u", "GET", "ftp://127.0.0.1/"}, {"u", "cb"}},
        {{"u", "GET"}, {"u", "cb"}},
        {{"u", "GET", url("/count")}, {"u", "cb", nullptr, {{"X-A", "1\r\nX-Injected: 1"}}}},
        {{"u", "GET", url("/count")}, {"u", "cb", nullptr, {{"Bad\nName", "1"}}}},
        {{"u", "GET", url("/count")}, {"u", "cb", nullptr, {{"X-A", std::string("a\0b", 3)}}}},
        {{"u", "GET /x HTTP/1.1\r\n", url("/count")}, {"u", "cb"}},
    };
    for (const auto& [openArgs, sendArgs] : cases) {
        auto answers = run("u", openArgs, sendArgs);
        ASSERT_EQ(answers.size(), 1u) << openArgs.dump();
        EXPECT_EQ(answers[0].payload, json({{"readyState", 4}, {"status", 0}, {"error", true}}));
    }
    // /count raises hits on every request that reaches it, so zero shows the refusal came before
    // anything was sent to it.
    EXPECT_EQ(hits.load(), 0);
}

TEST_F(XHRTest, BodyHeadersCredentialsAndCookies) {
    auto answers = run("p", {"p", "POST", url("/echo"), "ann", "s3cret"},
                       {"p", "cb", "a=1&b=2", {{"X-Custom", "yes"}, {"X-Number", 5}}});
    auto echoed = json::parse(lastText(answers));
    EXPECT_EQ(echoed["method"], "POST");
    EXPECT_EQ(echoed["body"], "a=1&b=2");
    EXPECT_EQ(echoed["custom"], "yes");
    // Basic authentication sends the base64 form of user and password joined by a colon.
    EXPECT_EQ(echoed["auth"], "Basic YW5uOnMzY3JldA==");
    // The fixture emptied the store, so the first request has no cookie to send, although its own
    // answer sets one.
    EXPECT_EQ(echoed["cookie"], "");
    // The Set-Cookie answer reached the shared store and goes out with the next request.
    answers = run("p", {"p", "POST", url("/echo")}, {"p", "cb"});
    EXPECT_EQ(json::parse(lastText(answers))["cookie"], "sid=42");
}

TEST_F(XHRTest, CookiesAfterARedirectBelongToTheHostThatSetThem) {
    auto answers = get("/hop");
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back().payload, json({{"readyState", 4}, {"revSize", 2}}));
    auto& store = platform::CookieStore::shared();
    // The cookie is filed under the host that answered last, not the one in the opened URL. The
    // lookup leaves out the port because cookies are not separated by port.
    EXPECT_EQ(store.cookieHeaderForURL("http://localhost/"), "hop=1");
    EXPECT_EQ(store.cookieHeaderForURL(url("/")), "");
}

TEST_F(XHRTest, TimeOutEndsWithAnError) {
    // The time-out of 300 ms falls well inside the two seconds for which /slow stalls after its
    // first byte.
    auto answers = run("t", {"t", "GET", url("/slow"), nullptr, nullptr, 300}, {"t", "cb"});
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back().payload["readyState"], 4);
    EXPECT_EQ(answers.back().payload["error"], true);
}

TEST_F(XHRTest, NothingIsAnsweredAfterAbortOrRelease) {
    // Aborted right after sending.
    call(*xhr, "open", {"a", "GET", url("/hello")});
    call(*xhr, "send", {"a", "cb"});
    call(*xhr, "abort", {"a"});
    settleTransfers();
    EXPECT_TRUE(callbacks().empty());

    // Aborted by the page when the first part of a slow body arrives.
    clearCallbacks();
    // The abort is called from inside the delivery of an answer, so the connection has to cope
    // with being let go while it is still reporting.
    SLVCore::Instance().setCallbackSink([this](const SLVCallbackRecord& r) {
        if (r.payload.value("responseText", "") == "a") call(*xhr, "abort", {"s"});
    });
    call(*xhr, "open", {"s", "GET", url("/slow")});
    call(*xhr, "send", {"s", "cb"});
    settleTransfers();
    // The sink is removed before the next steps so that it cannot react to their answers.
    SLVCore::Instance().setCallbackSink(nullptr);
    ASSERT_EQ(callbacks().size(), 2u);  // the head and the first part only
    EXPECT_EQ(callbacks()[1].payload["responseText"], "a");

    // Opened again while it runs: the running send is let go as an abort
    // lets it go, and the request sent anew answers as usual.
    clearCallbacks();
    call(*xhr, "open", {"o", "GET", url("/slow")});
    call(*xhr, "send", {"o", "cb-first-send-with-a-long-callback-id"});
    // Opening the same uuid again ends the running send without an answer. Its callback shows up
    // among the released calls instead, so it does not count as forgotten.
    call(*xhr, "open", {"o", "GET", url("/hello")});
    settleTransfers();
    EXPECT_TRUE(callbacks().empty());
    EXPECT_TRUE(SLVCore::Instance().unansweredCalls().empty());
    ASSERT_FALSE(SLVCore::Instance().releasedCalls().empty());
    EXPECT_EQ(SLVCore::Instance().releasedCalls().back().call.callbackId, "cb-first-send-with-a-long-callback-id");
    EXPECT_EQ(SLVCore::Instance().releasedCalls().back().reason, "request aborted");
    call(*xhr, "send", {"o", "cbAgain"});
    settleTransfers();
    ASSERT_FALSE(callbacks().empty());
    EXPECT_EQ(callbacks().back().payload, json({{"readyState", 4}, {"revSize", 5}}));

    // The plugin goes away while a request runs.
    clearCallbacks();
    call(*xhr, "open", {"r", "GET", url("/hello")});
    call(*xhr, "send", {"r", "cb"});
    xhr.reset();
    settleTransfers();
    EXPECT_TRUE(callbacks().empty());
}

// A body of unknown and of announced length, both where the engine records
// answers and where only a sink reads them (the executable's driver), which
// sees the text lent in place.
TEST_F(XHRTest, ProgressOfALargeBodyStaysASmallMultipleAndEndsWithTheWholeText) {
    big = bigText(4 * 1024 * 1024 + 7);
    struct Case {
        const char* path;
        bool recorded;
        std::size_t maxBodies;  // the text all answers hold together, in bodies
    };
    // Each answer doubles the text at least, so those before the last sum to under two
    // bodies, and the last one adds one more; with the length announced they stop at half.
    for (const Case c : {Case{"/big", true, 3}, Case{"/big", false, 3}, Case{"/big-sized", true, 2},
                         Case{"/big-sized", false, 2}}) {
        SCOPED_TRACE(std::string(c.path) + (c.recorded ? " recorded" : " sink only"));
        std::vector<SLVCallbackRecord> answers;
        if (c.recorded) {
            answers = get(c.path);
        } else {
            // With false as second argument the answers are not recorded, so the sink copies them
            // into the local list, and the value returned by get() is ignored.
            SLVCore::Instance().setCallbackSink([&](const SLVCallbackRecord& r) { answers.push_back(r); }, false);
            get(c.path);
            // The sink refers to the local answers vector, so it must be gone before this round of
            // the loop ends.
            SLVCore::Instance().setCallbackSink(nullptr);
        }
        // Head, text and ending are the least a success can produce, and the check also keeps the
        // index size() - 2 below in range.
        ASSERT_GE(answers.size(), 3u);
        std::size_t textBytes = 0, progress = 0;
        for (const auto& a : answers) {
            if (!a.payload.contains("responseText")) continue;
            const auto& text = a.payload["responseText"].get_ref<const std::string&>();
            // All bytes received but a character split across chunks.
            EXPECT_LE(a.payload["revSize"].get<std::size_t>() - text.size(), 3u);
            EXPECT_TRUE(big.compare(0, text.size(), text) == 0);  // the whole text so far
            textBytes += text.size();
            ++progress;
        }
        // A chunk may overshoot its mark, and a slow one add an answer of its own: one body of slack.
        EXPECT_LE(textBytes, (c.maxBodies + 1) * big.size());
        EXPECT_GE(progress, 2u);
        const auto& last = answers[answers.size() - 2].payload;
        EXPECT_EQ(last["readyState"], 3);
        EXPECT_EQ(last["revSize"], big.size());
        EXPECT_TRUE(last["responseText"] == big);
        EXPECT_EQ(answers.back().payload, json({{"readyState", 4}, {"revSize", big.size()}}));
    }
}

TEST_F(XHRTest, WithheldProgressGoesOutWhenTheIntervalPasses) {
    auto& loop = platform::MainLoop::shared();
    call(*xhr, "open", {"t", "GET", url("/trickle")});
    call(*xhr, "send", {"t", "cb"});
    auto waitFor = [&](auto done) {
        // Runs the loop in short turns, at most 500 of them, because the transfer stays open by
        // design and waiting for it to end would not work. The result of settle is therefore not
        // checked.
        for (int i = 0; i < 500 && !done(); ++i) loop.settle(20);
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return lastText(callbacks()) == "aaaa"; }));
    {
        std::lock_guard lock(mutex);
        step = true;
    }
    released.notify_all();
    // One more byte is a quarter of the text: held back until the interval passes.
    ASSERT_TRUE(waitFor([&] { return xhr->connectionFor("t")->receivedSize() == 5; }));
    loop.runUntilIdle();
    EXPECT_EQ(lastText(callbacks()), "aaaa");
    // Moves the loop's clock on by the interval, which fires the timer that was holding the text
    // back, without any new data from the server.
    loop.advance(PGXHRConnection::kProgressIntervalMs);
    EXPECT_EQ(lastText(callbacks()), "aaaab");
    EXPECT_EQ(callbacks().back().payload["revSize"], 5);
    call(*xhr, "abort", {"t"});
    settleTransfers();
    // The abort must also take down the progress timer; one left behind would fire for a
    // connection that is gone.
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(XHRTest, AnAnswerThatCannotBeDeliveredEndsTheRequestWithTheError) {
    // The page's side runs out of memory taking the text.
    SLVCore::Instance().setCallbackSink([](const SLVCallbackRecord& r) {
        if (r.payload.contains("responseText")) throw std::bad_alloc();
    });
    auto answers = get("/hello");
    SLVCore::Instance().setCallbackSink(nullptr);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back().payload, json({{"readyState", 4}, {"status", 200}, {"error", true}}));
    EXPECT_FALSE(answers.back().keepCallback);
    // A failed delivery must not be followed by a normal ending, or the page would take the
    // request as complete without having its text.
    for (const auto& a : answers) EXPECT_FALSE(a.payload["readyState"] == 4 && !a.payload.contains("error"));
    EXPECT_EQ(xhr->connectionCount(), 0u);
}

TEST_F(XHRTest, AbortedAndUnsentRequestsLeaveNoConnection) {
    // Since this server never answers, the transfers below can end only by being aborted.
    SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    for (int i = 0; i < 50; ++i) {
        const std::string id = "a" + std::to_string(i);
        call(*xhr, "open", {id, "GET", silent.url()});
        call(*xhr, "send", {id, "cb" + std::to_string(i)});
        call(*xhr, "abort", {id});
    }
    EXPECT_EQ(xhr->connectionCount(), 0u);
    settleTransfers();  // every transfer toward the silent server has ended
    // The table being empty is not enough: the transfers running behind it must have ended too, or
    // each abort would leave a socket open.
    EXPECT_EQ(platform::MainLoop::shared().detachedInFlight(), 0u);
    EXPECT_TRUE(callbacks().empty());

    // Opened and never sent: forgotten when this page closes or on reset, not when another page closes.
    call(*xhr, "open", {"o1", "GET", silent.url()});
    // An override for an unknown uuid creates an entry as well, which is why two connections are
    // counted below.
    call(*xhr, "overrideMimeType", {"o2", "text/plain"});
    auto other = ctx->appWindow().createFrame("other.html", json::object(), "page2");
    xhr->onAppFrameWillClose(other);
    EXPECT_EQ(xhr->connectionCount(), 2u);
    xhr->onReset();
    EXPECT_EQ(xhr->connectionCount(), 0u);
    call(*xhr, "open", {"o3", "GET", silent.url()});
    call(*xhr, "send", {"o3", "cb-closing-with-a-long-callback-id"});
    // Unlike o1 and o2, this request is already running, so closing its page has to stop the
    // transfer and release the waiting callback.
    xhr->onAppFrameWillClose(frame);
    EXPECT_EQ(xhr->connectionCount(), 0u);
    // Let go with its page, not as the page's abort.
    ASSERT_FALSE(SLVCore::Instance().releasedCalls().empty());
    EXPECT_EQ(SLVCore::Instance().releasedCalls().back().call.callbackId, "cb-closing-with-a-long-callback-id");
    EXPECT_EQ(SLVCore::Instance().releasedCalls().back().reason, "frame closed");
    settleTransfers();
    EXPECT_TRUE(callbacks().empty());
}

TEST_F(XHRTest, ASendThatCannotRunOrIsReplacedEndsOnceWithTheFailedAnswer) {
    const json failed = {{"readyState", 4}, {"status", 0}, {"error", true}};
    // Picks the answers of one callback id, since the recorded list mixes those of several sends.
    auto answersTo = [this](const std::string& cb) {
        std::vector<SLVCallbackRecord> out;
        for (const auto& r : callbacks())
            if (r.callbackId == cb) out.push_back(r);
        return out;
    };
    // No such request, or a uuid that is not text: never an error callback.
    for (const json& args : {json{"nobody", "c1"}, json{7, "c2"}, json{nullptr, "c3"}}) {
        call(*xhr, "send", args);
        platform::MainLoop::shared().runUntilIdle();
        const auto got = answersTo(args[1]);
        ASSERT_EQ(got.size(), 1u) << args.dump();
        EXPECT_EQ(got[0].status, 1);
        EXPECT_FALSE(got[0].keepCallback);
        EXPECT_EQ(got[0].payload, failed);
    }
    call(*xhr, "abort", {"nobody"});
    platform::MainLoop::shared().runUntilIdle();
    // Three answers for the three sends above: aborting an unknown uuid adds none.
    EXPECT_EQ(callbacks().size(), 3u);
    EXPECT_EQ(xhr->connectionCount(), 0u);
    EXPECT_EQ(hits.load(), 0);

    // A second send while the first runs: the replaced call ends once, the new one runs to its end.
    clearCallbacks();
    call(*xhr, "open", {"r", "GET", url("/hello")});
    call(*xhr, "send", {"r", "first"});
    // The second send takes over the connection, so the first callback gets the failed payload as
    // its only answer and no head or text.
    call(*xhr, "send", {"r", "second"});
    settleTransfers();
    const auto first = answersTo("first");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].payload, failed);
    const auto second = answersTo("second");
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back().payload, json({{"readyState", 4}, {"revSize", 5}}));

    // The same callback id sent again is two calls: the first ends failed
    // at once, the second with the request.
    clearCallbacks();
    call(*xhr, "open", {"s", "GET", url("/hello")});
    call(*xhr, "send", {"s", "same"});
    call(*xhr, "send", {"s", "same"});
    settleTransfers();
    const auto same = answersTo("same");
    ASSERT_GE(same.size(), 2u);
    EXPECT_EQ(same.front().payload, failed);
    EXPECT_EQ(same.back().payload, json({{"readyState", 4}, {"revSize", 5}}));
    // Both calls share an id, so the answers cannot be told apart by it. Exactly one failed
    // payload, found at the front, shows that the first call ended once and before the second one
    // finished.
    EXPECT_EQ(std::count_if(same.begin(), same.end(), [&](const auto& r) { return r.payload == failed; }), 1);
    for (const auto& r : SLVCore::Instance().releasedCalls()) EXPECT_NE(r.reason, "stream released") << r.call.callbackId;
}
}  // namespace

namespace {

// A loopback HTTPS server with a certificate nobody trusts until the test says so.
class XHRTLSTest : public qvtest::PageServicesTest {
protected:
    void SetUp() override {
        PageServicesTest::SetUp();
        const auto cert = (root / "cert.pem").string(), key = (root / "key.pem").string();
        const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                                "' >/dev/null 2>&1";
        // The skip returns from SetUp at this point, so server and xhr stay null. TearDown still
        // runs, which is why it tests server before stopping it.
        if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl is not available";
        certPath = cert;
        server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        server->Get("/secure", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("secret", "text/plain");
        });
        port = qvtest::startLoopback(*server, thread);
        ASSERT_GT(port, 0);
        xhr = make<PGXHR>("PGXHR");
    }
    void TearDown() override {
        // The extra CA file is set on the class and not on one connection, so without this the
        // certificate would still be configured for later tests.
        PTNetConnection::setExtraCAFile("");
        xhr.reset();
        settleTransfers();
        if (server) qvtest::stopLoopback(*server, thread);
        PageServicesTest::TearDown();
    }
    std::vector<SLVCallbackRecord> fetch(bool sslActive) {
        clearCallbacks();
        call(*xhr, "open", {"s", "GET", "https://127.0.0.1:" + std::to_string(port) + "/secure"});
        // The flag sits on the connection, which exists only after open, and it has to be set
        // before send starts the transfer.
        xhr->connectionFor("s")->eSslActive = sslActive;
        call(*xhr, "send", {"s", "cb"});
        settleTransfers();
        return callbacks();
    }

    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::string certPath;
    std::shared_ptr<PGXHR> xhr;
};

TEST_F(XHRTLSTest, CertificatesAreAlwaysVerified) {
    // Turning eSslActive off must not turn verification off: with either value the handshake fails
    // before a response, which gives one answer with status 0.
    for (bool sslActive : {true, false}) {
        auto answers = fetch(sslActive);
        ASSERT_EQ(answers.size(), 1u) << sslActive;
        EXPECT_EQ(answers[0].payload, json({{"readyState", 4}, {"status", 0}, {"error", true}}));
    }
    // With the same server and certificate, the added trust is the only change, so the success
    // below shows that the earlier failures came from verification. The six bytes are the body
    // "secret".
    PTNetConnection::setExtraCAFile(certPath);
    auto answers = fetch(true);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back().payload, json({{"readyState", 4}, {"revSize", 6}}));
}

}  // namespace

}  // namespace xhr_tests
