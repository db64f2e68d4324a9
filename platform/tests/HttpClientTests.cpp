/*
 * Runs the HTTP client against a live loopback server and checks the parsers for header lines,
 * cookie dates and cookie domains directly. Each client test builds requests, hands every one the
 * callbacks of its own recorder, starts them, and then calls settle on the main loop, which is
 * when main-queue callbacks run. Expectations on recorders are read after that, so a recorder has
 * to outlive the settle that fills it. Server handlers run on other threads and share a stop flag,
 * a condition variable and atomic counters with the fixture. Teardown raises the flag first so
 * that handlers still waiting let go before the server is stopped.
 */
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/CookieStore.hpp"
#include "platform/Crypto.hpp"
#include "platform/HttpClient.hpp"
#include "platform/MainLoop.hpp"
#include "platform/tests/support/TestEnvironment.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "platform/tests/support/RecordingProxy.hpp"

namespace http_client_tests {

using platform::HttpCallbacks;
using platform::HttpClient;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::MainLoop;
using Code = platform::HttpResponse::ErrorCode;

namespace {

// Builds from the byte range, so a body with NUL bytes keeps its full length and an empty body
// gives an empty string.
std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// What one started request delivered, in order.
struct Recorder {
    // Runs of the same event collapse into one entry: progress, progress, complete is stored as
    // "progress", "complete". Tests can therefore compare the order without depending on how the
    // network split the body.
    std::vector<std::string> events;
    std::optional<HttpResponse> head;
    // Stays empty until onComplete runs, so asserting on it proves completion and also guards the
    // dereferences that follow.
    std::optional<HttpResponse> done;
    std::string streamed;
    // Pairs of bytes received so far and bytes expected. The second is -1 when the response
    // announces no length, as the chunked test expects.
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    int completions = 0;
    // Sticky: one callback away from the main thread sets it for good.
    bool offMain = false;

    // The callbacks capture this recorder by address, so it must neither move nor be destroyed
    // while a request can still deliver. Without `stream`, onData stays unset and the body is
    // looked for in the completed response; with it, the chunks are gathered in `streamed`.
    HttpCallbacks callbacks(bool stream = false) {
        HttpCallbacks cb;
        cb.onResponse = [this](const HttpResponse& h) {
            note("head");
            head = h;
        };
        if (stream) {
            cb.onData = [this](const std::uint8_t* d, std::size_t n) {
                note("data");
                streamed.append(reinterpret_cast<const char*>(d), n);
            };
        }
        cb.onProgress = [this](std::int64_t r, std::int64_t e) {
            note("progress");
            progress.emplace_back(r, e);
        };
        cb.onComplete = [this](const HttpResponse& r) {
            note("complete");
            ++completions;
            done = r;
        };
        return cb;
    }
    void note(const char* what) {
        if (!platform::isMainThread()) offMain = true;
        if (events.empty() || events.back() != what) events.emplace_back(what);
    }
};

class HttpClientTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Routes are registered before the server starts. Handlers that need the port call url()
        // when a request arrives, by which time the port is set.
        routes();
        port = qvtest::startLoopback(server, thread);
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        {
            // The flag changes under the mutex that hold() waits with. Otherwise a handler could
            // test the flag, miss the notification and sleep out its full time.
            std::lock_guard lock(mutex);
            stopping = true;
        }
        // Wakes every handler parked in hold(), so stopping the server does not have to sit
        // through a ten-second wait.
        released.notify_all();
        PlatformTest::TearDown();
        qvtest::stopLoopback(server, thread);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    // Tests that need another limit, method or redirect policy change the returned request before
    // starting it.
    HttpRequest get(const std::string& path) {
        HttpRequest r;
        r.url = url(path);
        r.timeoutSeconds = 10;
        return r;
    }

    // Holds a handler until the test ends (or `ms` pass).
    void hold(int ms) {
        std::unique_lock lock(mutex);
        // The predicate makes spurious wakeups harmless, and a call made after teardown has begun
        // returns at once.
        released.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }

    void routes() {
        server.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
            // 201 rather than the default 200, so a passing test shows that the status came from
            // the server's answer. X-Echo sends back a request header to prove that it travelled.
            res.status = 201;
            res.set_header("X-First", "1");
            res.set_header("X-Echo", req.get_header_value("X-Custom"));
            res.set_content("hello", "text/plain");
        });
        server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.method + " " + req.get_header_value("Content-Type") + " " + req.body, "text/plain");
        });
        server.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
            // The brackets make a missing Content-Type visible: the answer then reads "PUT [] ..."
            // instead of merely holding an extra space.
            res.set_content(req.method + " [" + req.get_header_value("Content-Type") + "] " + req.body, "text/plain");
        });
        server.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
                // One provider call writes the whole body: five parts of six bytes, 30 in total.
                // The short sleeps give the client a chance to see separate chunks.
                for (int i = 0; i < 5; ++i) {
                    std::string part = "part" + std::to_string(i) + ";";
                    sink.write(part.data(), part.size());
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                sink.done();
                return true;
            });
        });
        server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            // The length is announced up front, and httplib calls the provider until it has been
            // written: four calls of 1000 bytes, each followed by a 20 ms pause, which spreads the
            // progress reports out.
            res.set_content_provider(4000, "application/octet-stream",
                                     [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         std::string block(1000, 'x');
                                         sink.write(block.data(), block.size());
                                         hold(20);
                                         return true;
                                     });
        });
        server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000000, "application/octet-stream",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         std::string block(1000, 'y');
                                         sink.write(block.data(), block.size());
                                         ++chunksServed;
                                         // The first block is followed by a 50 ms pause, the
                                         // second by up to ten seconds. The client thus gets the
                                         // start of a body announced as 1000000 bytes and then
                                         // silence, unless teardown ends the wait.
                                         hold(offset == 0 ? 50 : 10000);
                                         return !stopping;
                                     });
        });
        server.Get("/sleep", [this](const httplib::Request&, httplib::Response& res) {
            // Waits before any part of the answer exists, so the client sees neither a head nor a
            // body in the meantime.
            hold(10000);
            res.set_content("late", "text/plain");
        });
        server.Get("/large", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                std::string block(65536, '\0');
                for (int i = 0; i < 192; ++i) {  // 12 MiB, each block marked with its number
                    // The letter repeats every 26 blocks: block 0 is 'a', block 25 is 'z' and
                    // block 26 is 'a' again. A lost or swapped neighbouring block shows up as the
                    // wrong letter.
                    std::fill(block.begin(), block.end(), static_cast<char>('a' + i % 26));
                    // A failed write means the connection is gone, so the provider gives up
                    // instead of producing the remaining blocks.
                    if (!sink.write(block.data(), block.size())) return false;
                }
                sink.done();
                return true;
            });
        });
        server.Get("/drop", [](const httplib::Request&, httplib::Response& res) {
            // Announces 1000 bytes but sends 7, which lets the client tell a broken transfer from
            // a short body.
            res.set_content_provider(1000, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                sink.write("partial", 7);
                return false;  // closes the connection mid-body
            });
        });
        // The number is the count of redirects still to come: /hop/3 leads to /hop/2, /hop/1 and
        // /hop/0, three redirects before "landed".
        server.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            int n = std::stoi(req.matches[1]);
            if (n == 0) {
                res.set_content("landed", "text/plain");
            } else {
                res.set_redirect(url("/hop/" + std::to_string(n - 1)));
            }
        });
        server.Get("/to-own", [](const httplib::Request&, httplib::Response& res) {
            // Points at the fixed own-server port, not the fixture's port, so the client has to
            // apply its mapping on a redirect target as well as on a first URL.
            res.set_redirect("http://localhost:" + std::to_string(HttpClient::kOwnServerPort) + "/hello");
        });
        server.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/passwd");
        });
        server.Get("/private", [](const httplib::Request& req, httplib::Response& res) {
            // 9 is the length of "user:p@ss": four characters, the colon and four more. It must
            // change along with the credentials.
            std::string expected = "Basic " + platform::crypto::base64Encode("user:p@ss", 9);
            if (req.get_header_value("Authorization") == expected) {
                res.set_content("welcome", "text/plain");
            } else {
                res.status = 401;
                res.set_header("WWW-Authenticate", "Basic realm=\"test\"");
            }
        });
        // Counts requests that httplib parsed and answered; a test expects zero here to show that
        // refused requests never reached the server.
        server.set_logger([this](const httplib::Request&, const httplib::Response&) { ++requestsSeen; });
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    std::condition_variable released;
    // Never cleared once set; each test has its own fixture object and so starts with false.
    bool stopping = false;
    std::atomic<int> chunksServed{0};
    // Raised on server threads and read by the test thread, hence atomic.
    std::atomic<int> requestsSeen{0};
};

}  // namespace

TEST_F(HttpClientTest, DeliversHeadThenCompletionOnMainWithHeadersAndStatus) {
    Recorder rec;
    auto req = get("/hello");
    req.headers = {{"X-Custom", "abc"}, {"X-Empty", ""}};
    auto task = HttpClient::shared().start(req, rec.callbacks());
    // The test thread is the main thread, so callbacks bound for the main queue cannot run until
    // settle is called below.
    EXPECT_TRUE(rec.events.empty());  // nothing inline
    MainLoop::shared().settle(10000);

    ASSERT_TRUE(rec.done);
    // There is no "data" entry, because this recorder was made without streaming; the body is in
    // the completed response instead.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"head", "progress", "complete"}));
    EXPECT_FALSE(rec.offMain);
    EXPECT_EQ(rec.completions, 1);
    EXPECT_EQ(rec.head->statusCode, 201);
    EXPECT_EQ(rec.head->statusText, "Created");
    EXPECT_EQ(rec.done->errorCode, Code::None);
    EXPECT_EQ(rec.done->error, "");
    EXPECT_EQ(text(rec.done->body), "hello");
    // The server sent "X-Echo" and "Content-Type"; the two lookups use other capitals to show that
    // names match regardless of case.
    EXPECT_EQ(rec.done->header("x-echo"), "abc");
    EXPECT_EQ(rec.done->header("CONTENT-TYPE"), "text/plain");
    // A header that was not sent tests false, which keeps it distinct from one sent with an empty
    // value.
    EXPECT_FALSE(rec.done->header("X-Missing"));
    EXPECT_EQ(rec.done->effectiveURL, url("/hello"));
    EXPECT_FALSE(task->cancelled());
}

// Both requests start before the single settle, so they may overlap. Each has its own recorder,
// and the echoed method and body show that the two were not mixed up.
TEST_F(HttpClientTest, SendsBodiesWithTheirMethod) {
    auto post = get("/echo");
    post.method = "POST";
    post.headers = {{"Content-Type", "application/json"}};
    std::string json = R"({"a":1})";
    post.body.assign(json.begin(), json.end());
    Recorder rec;
    HttpClient::shared().start(post, rec.callbacks());

    auto put = get("/echo");
    put.method = "PUT";
    put.body = std::vector<std::uint8_t>(3000, 'z');  // large enough that curl would otherwise ask 100-continue
    Recorder putRec;
    HttpClient::shared().start(put, putRec.callbacks());
    MainLoop::shared().settle(10000);

    ASSERT_TRUE(rec.done && putRec.done);
    EXPECT_EQ(text(rec.done->body), "POST application/json " + json);
    EXPECT_EQ(text(putRec.done->body), "PUT [] " + std::string(3000, 'z'));  // no type unless given
}

TEST_F(HttpClientTest, StreamsChunkedAndSlowBodiesWithProgress) {
    Recorder chunked;
    HttpClient::shared().start(get("/chunked"), chunked.callbacks(true));
    Recorder slow;
    HttpClient::shared().start(get("/slow"), slow.callbacks(true));
    MainLoop::shared().settle(10000);

    ASSERT_TRUE(chunked.done);
    EXPECT_EQ(chunked.done->errorCode, Code::None);
    EXPECT_EQ(chunked.streamed, "part0;part1;part2;part3;part4;");
    EXPECT_TRUE(chunked.done->body.empty());  // onData took it
    EXPECT_EQ(chunked.events.front(), "head");
    EXPECT_EQ(chunked.events.back(), "complete");
    ASSERT_FALSE(chunked.progress.empty());
    // Five parts of six bytes make 30, and a chunked answer carries no total, hence -1.
    EXPECT_EQ(chunked.progress.back(), (std::pair<std::int64_t, std::int64_t>(30, -1)));

    ASSERT_TRUE(slow.done);
    EXPECT_EQ(slow.streamed, std::string(4000, 'x'));
    // Two or more reports show that progress arrives while the body is still coming and not just
    // once at the end.
    ASSERT_GE(slow.progress.size(), 2u);
    // Strictly greater: a repeated byte count would fail too, so every report has to stand for new
    // bytes.
    for (std::size_t i = 1; i < slow.progress.size(); ++i) EXPECT_GT(slow.progress[i].first, slow.progress[i - 1].first);
    EXPECT_EQ(slow.progress.back(), (std::pair<std::int64_t, std::int64_t>(4000, 4000)));
}

// Four redirect cases share one settle: exactly at the cap, one past it, following switched off,
// and a target with a scheme the client must not follow.
TEST_F(HttpClientTest, FollowsRedirectsUpToTheCap) {
    Recorder followed, capped, kept, scheme;
    auto within = get("/hop/3");
    // Reaching /hop/0 takes exactly three redirects, so this pins the cap as inclusive. The next
    // request needs a fourth and must fail.
    within.maxRedirects = 3;
    HttpClient::shared().start(within, followed.callbacks());
    auto beyond = get("/hop/4");
    beyond.maxRedirects = 3;
    HttpClient::shared().start(beyond, capped.callbacks());
    auto manual = get("/hop/2");
    manual.followRedirects = false;
    HttpClient::shared().start(manual, kept.callbacks());
    HttpClient::shared().start(get("/to-file"), scheme.callbacks());
    MainLoop::shared().settle(10000);

    ASSERT_TRUE(followed.done && capped.done && kept.done && scheme.done);
    EXPECT_EQ(followed.done->statusCode, 200);
    EXPECT_EQ(text(followed.done->body), "landed");
    EXPECT_EQ(followed.done->effectiveURL, url("/hop/0"));
    EXPECT_FALSE(followed.done->header("Location"));  // headers of the final answer only

    EXPECT_EQ(capped.done->errorCode, Code::TooManyRedirects);
    EXPECT_FALSE(capped.done->error.empty());

    // An unfollowed redirect is an ordinary answer: no error, status 302, and a Location the
    // caller can act on.
    EXPECT_EQ(kept.done->errorCode, Code::None);
    EXPECT_EQ(kept.done->statusCode, 302);
    EXPECT_EQ(kept.done->header("Location"), url("/hop/1"));

    EXPECT_NE(scheme.done->errorCode, Code::None);  // never leaves http and https
}

TEST_F(HttpClientTest, ReportsTimeoutDroppedConnectionRefusedPortAndTLSFailure) {
    Recorder timeout, dropped, refused, tls;
    auto slow = get("/sleep");
    // Far below the ten seconds the handler may hold, so the client's own limit has to end this
    // request.
    slow.timeoutSeconds = 0.2;
    HttpClient::shared().start(slow, timeout.callbacks());
    HttpClient::shared().start(get("/drop"), dropped.callbacks());

    // A port nothing listens on.
    int closedPort = 0;
    {
        // Binding with port 0 makes the kernel pick a free port, and getsockname then tells which
        // one. The socket never listens and is closed again, so a later connection to that port is
        // refused.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        closedPort = ntohs(addr.sin_port);
        ::close(fd);
    }
    HttpRequest nowhere;
    nowhere.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
    nowhere.timeoutSeconds = 10;
    HttpClient::shared().start(nowhere, refused.callbacks());

    // https against the plain-HTTP port: the handshake cannot succeed.
    auto secure = get("/hello");
    secure.url = "https://127.0.0.1:" + std::to_string(port) + "/hello";
    HttpClient::shared().start(secure, tls.callbacks());
    MainLoop::shared().settle(10000);

    ASSERT_TRUE(timeout.done && dropped.done && refused.done && tls.done);
    EXPECT_EQ(timeout.done->errorCode, Code::Timeout);
    EXPECT_EQ(dropped.done->errorCode, Code::Network);
    EXPECT_EQ(refused.done->errorCode, Code::CouldNotConnect);
    EXPECT_EQ(tls.done->errorCode, Code::TLS);
    // Every kind of failure keeps the same contract: a message for the reader, exactly one
    // completion, and nothing delivered after it.
    for (auto* r : {&timeout, &dropped, &refused, &tls}) {
        EXPECT_FALSE(r->done->error.empty());
        EXPECT_EQ(r->completions, 1);
        EXPECT_EQ(r->events.back(), "complete");
    }
}

// The package's address of the host's own server, port 13131 of this
// machine, reaches this run's server on the port it listens on, on every
// hop; while the server is off it is refused. Another run listening on that
// port never sees a request.
TEST_F(HttpClientTest, TheOwnServerAddressReachesThisRunsServerOnly) {
    httplib::Server other;
    std::atomic<int> otherSeen{0};
    // Matches every GET path, so a stray request is counted whatever its address looked like.
    other.Get(R"(/.*)", [&otherSeen](const httplib::Request&, httplib::Response& res) {
        ++otherSeen;
        res.set_content("another run", "text/plain");
    });
    std::thread otherThread;
    // Another run, when the port is free (a busy port tests the same).
    if (other.bind_to_port("127.0.0.1", HttpClient::kOwnServerPort))
        otherThread = std::thread([&other] { other.listen_after_bind(); });

    const std::string own = ":" + std::to_string(HttpClient::kOwnServerPort) + "/hello";
    struct Case {
        std::string url;
        bool hook;  // hops steered by the redirect hook rather than followed by curl
    };
    const Case cases[] = {{"http://127.0.0.1" + own, false}, {"http://localhost" + own, false},
                          {"http://0.0.0.0" + own, false},   {url("/to-own"), false},
                          {url("/to-own"), true}};
    // The first round maps the own-server address to the fixture's port, the second maps it to 0,
    // meaning the server is off. In the second round a connection must fail even though another
    // server may be listening on the fixed port.
    for (const int bound : {port, 0}) {
        HttpClient::setOwnServerBoundPort(bound);
        // Sized before any request starts and never grown, because the callbacks hold the
        // addresses of its elements.
        std::vector<Recorder> runs(std::size(cases));
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            HttpRequest r;
            r.url = cases[i].url;
            r.timeoutSeconds = 10;
            auto cb = runs[i].callbacks();
            // Returning the proposed request unchanged follows the redirect as it stands, which
            // sends this hop through the hook rather than through curl's own following.
            if (cases[i].hook) cb.onRedirect = [](const HttpResponse&, HttpRequest next) { return next; };
            HttpClient::shared().start(r, cb);
        }
        MainLoop::shared().settle(10000);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].url + (cases[i].hook ? " (hook)" : "") + " bound " + std::to_string(bound));
            ASSERT_TRUE(runs[i].done);
            if (bound) {
                EXPECT_EQ(runs[i].done->statusCode, 201);
                EXPECT_EQ(text(runs[i].done->body), "hello");
            } else {
                // The /to-own cases also end here: their first hop uses the fixture's real port
                // and succeeds, and the redirect's second hop is the one refused.
                EXPECT_EQ(runs[i].done->errorCode, Code::CouldNotConnect);
            }
        }
    }
    // The mapping is static state of the client, so it is put back to 0 for whatever runs next in
    // this process.
    HttpClient::setOwnServerBoundPort(0);
    qvtest::stopLoopback(other, otherThread);
    // Read after the other server has been stopped, so no late request can change the count.
    EXPECT_EQ(otherSeen.load(), 0);
}

// Sets an environment variable (none: clears it) for the test's time, then
// puts back what it held before, or clears it again when it held nothing.
struct ScopedEnvironment {
    std::string name;
    // Empty means the variable was unset, which differs from set to an empty string; the
    // destructor restores either state exactly.
    std::optional<std::string> earlier;
    ScopedEnvironment(std::string n, const std::optional<std::string>& value) : name(std::move(n)) {
        // The text is copied into a string, because the pointer from getenv may no longer be valid
        // once setenv or unsetenv has run.
        if (const char* was = std::getenv(name.c_str())) earlier = was;
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ~ScopedEnvironment() {
        if (earlier) ::setenv(name.c_str(), earlier->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    // A copy would restore the variable a second time, possibly after another scope had changed
    // it.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
};

// With a proxy in the environment, the own server's address, however it is
// written and on every hop (curl's own or the hook's), never goes through
// the proxy: it reaches this run's server, or is refused while it is off.
// Other requests still go through the proxy, and NO_PROXY still holds.
TEST_F(HttpClientTest, TheOwnServerAddressNeverGoesThroughAProxy) {
    // Whatever the environment running the tests says about proxies does not
    // count here: curl reads either spelling of no_proxy (the lowercase one
    // first), and a proxy of its own would take the place of the test's.
    const ScopedEnvironment clearedNoProxy("no_proxy", std::nullopt), clearedNoProxyUpper("NO_PROXY", std::nullopt),
        clearedHttpProxy("http_proxy", std::nullopt), clearedAllProxy("ALL_PROXY", std::nullopt),
        clearedAllProxyLower("all_proxy", std::nullopt);
    qvtest::RecordingProxy proxy;
    ASSERT_GT(proxy.port(), 0);
    const std::string own = ":" + std::to_string(HttpClient::kOwnServerPort) + "/hello";
    struct Case {
        std::string url;
        bool hook;
    };
    // Different spellings of this machine: capitals, the short form 127.1 with a leading zero in
    // the port, other 127.x addresses, IPv6 loopback and IPv4 mapped into IPv6. Names under
    // .invalid never resolve, so the last two can get their first answer only from the proxy; the
    // redirect that follows must then bypass it.
    const Case cases[] = {{"http://127.0.0.1" + own, false},
                          {"http://LOCALHOST" + own, false},
                          {"http://127.1:0" + std::to_string(HttpClient::kOwnServerPort) + "/hello", false},
                          {"http://127.9.8.7" + own, false},
                          {"http://0.0.0.0" + own, false},
                          {"http://[::1]" + own, false},
                          {"http://[::ffff:127.0.0.1]" + own, false},
                          {"http://example.invalid/to-own", false},
                          {"http://example.invalid/to-own", true}};
    // curl uses http_proxy for plain http and falls back to ALL_PROXY. With the others cleared
    // above, each round tests one of the two variables alone.
    for (const char* variable : {"http_proxy", "ALL_PROXY"}) {
        // Lives for one round of the loop and clears the variable at its end, so the two proxy
        // settings never overlap.
        ScopedEnvironment proxied(variable, "http://127.0.0.1:" + std::to_string(proxy.port()));
        for (const int bound : {port, 0}) {
            HttpClient::setOwnServerBoundPort(bound);
            std::vector<Recorder> runs(std::size(cases));
            for (std::size_t i = 0; i < std::size(cases); ++i) {
                HttpRequest r;
                r.url = cases[i].url;
                r.timeoutSeconds = 10;
                auto cb = runs[i].callbacks();
                if (cases[i].hook) cb.onRedirect = [](const HttpResponse&, HttpRequest next) { return next; };
                HttpClient::shared().start(r, cb);
            }
            MainLoop::shared().settle(10000);
            for (std::size_t i = 0; i < std::size(cases); ++i) {
                SCOPED_TRACE(std::string(variable) + " " + cases[i].url + (cases[i].hook ? " (hook)" : "") +
                             " bound " + std::to_string(bound));
                ASSERT_TRUE(runs[i].done);
                if (bound) {
                    EXPECT_EQ(runs[i].done->statusCode, 201);
                    EXPECT_EQ(text(runs[i].done->body), "hello");
                } else {
                    EXPECT_EQ(runs[i].done->errorCode, Code::CouldNotConnect);
                }
            }
        }
        HttpClient::setOwnServerBoundPort(0);

        // Anything else keeps the proxy, and the environment's NO_PROXY.
        Recorder proxiedRun, direct;
        // The mapping is off by now, and the fixture's port is an ordinary loopback address to the
        // client. It therefore goes to the proxy, unlike the own-server address above.
        HttpClient::shared().start(get("/hello"), proxiedRun.callbacks());
        // Settled before NO_PROXY is set below, so the proxied request cannot be affected by it.
        MainLoop::shared().settle(10000);
        {
            // The scope covers the settle too, which keeps the exclusion in force for the whole
            // transfer. The uppercase name takes effect because the lowercase one was cleared.
            ScopedEnvironment excluded("NO_PROXY", "127.0.0.1");
            HttpClient::shared().start(get("/hello"), direct.callbacks());
            MainLoop::shared().settle(10000);
        }
        ASSERT_TRUE(proxiedRun.done && direct.done);
        EXPECT_EQ(text(proxiedRun.done->body), "via proxy");
        EXPECT_EQ(text(direct.done->body), "hello");
    }
    // The proxy saw the first hops and the one proxied request of each round, nothing else.
    std::size_t toOwn = 0, other = 0;
    for (const auto& line : proxy.seen()) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find(std::to_string(HttpClient::kOwnServerPort)), std::string::npos);
        (line.find("example.invalid/to-own") != std::string::npos ? toOwn : other) += 1;
    }
    // Two proxy variables, two bound values and two example.invalid cases: 2 * 2 * 2 = 8 first
    // hops.
    EXPECT_EQ(toOwn, 8u);
    // One request per proxy variable; the run with NO_PROXY went straight to the server and must
    // not be counted.
    EXPECT_EQ(other, 2u);
}

TEST_F(HttpClientTest, TransfersRunDetachedFromTheMainQueue) {
    auto& loop = MainLoop::shared();
    Recorder rec;
    auto task = HttpClient::shared().start(get("/sleep"), rec.callbacks());
    // The idle run does not wait for the server; a bounded settle gives up.
    loop.runUntilIdle();
    // An idle main queue does not mean that no work is left: the transfer is counted separately
    // until it ends.
    EXPECT_EQ(loop.detachedInFlight(), 1u);
    // Settle returns false when its time runs out with work still pending; 30 ms is far less than
    // the handler's hold.
    EXPECT_FALSE(loop.settle(30));
    EXPECT_EQ(rec.completions, 0);
    // Once cancelled the transfer ends at once and settle sees nothing left.
    task->cancel();
    EXPECT_TRUE(loop.settle(10000));
    EXPECT_EQ(loop.detachedInFlight(), 0u);
    // Cancelling suppresses the completion as well, so code that waits for onComplete needs
    // another way to learn of a cancel.
    EXPECT_TRUE(rec.events.empty());

    // Settle runs what the transfer posts back as it goes.
    Recorder done;
    HttpClient::shared().start(get("/hello"), done.callbacks());
    EXPECT_TRUE(loop.settle(10000));
    EXPECT_EQ(done.completions, 1);
}

TEST_F(HttpClientTest, AStreamedBodyWaitsForASlowMainQueueAndArrivesWhole) {
    Recorder rec;
    auto cb = rec.callbacks(true);
    // The recorder's own callback is kept before it is replaced, so the wrapper can add a delay
    // and still record every chunk.
    auto onData = cb.onData;
    bool first = true;
    cb.onData = [&](const std::uint8_t* d, std::size_t n) {
        // The main queue is busy for a while: the transfer fills its buffer and pauses.
        if (first) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        first = false;
        onData(d, n);
    };
    HttpClient::shared().start(get("/large"), cb);
    MainLoop::shared().settle(20000);
    // Asserted before the lines below dereference `done`, which is empty if no completion came.
    ASSERT_EQ(rec.completions, 1);
    EXPECT_TRUE(rec.done->error.empty()) << rec.done->error;
    // 192 blocks of 65536 bytes are 12582912 bytes; the size alone catches anything lost or
    // delivered twice while the transfer was paused.
    ASSERT_EQ(rec.streamed.size(), 192u * 65536u);
    // Checks the first byte of each block against its letter. Block 30, for instance, must begin
    // with 'e', since 30 % 26 is 4.
    for (std::size_t i = 0; i < 192; ++i)
        ASSERT_EQ(rec.streamed[i * 65536], static_cast<char>('a' + i % 26)) << i;
    // The last block is number 191, and 191 % 26 is 9, so the body must end in 'j'.
    ASSERT_EQ(rec.streamed.back(), static_cast<char>('a' + 191 % 26));
}

TEST_F(HttpClientTest, CancelStopsEveryLaterCallback) {
    // Cancelled before the main loop ever runs: nothing at all is delivered.
    Recorder early;
    auto first = HttpClient::shared().start(get("/hello"), early.callbacks());
    first->cancel();
    EXPECT_TRUE(first->cancelled());

    // Cancelled from inside the first chunk, while more is on its way.
    Recorder mid;
    // Declared ahead of the callback, which captures it by reference and cancels through it.
    // Chunks are delivered during settle, after start has returned and filled it in.
    std::shared_ptr<platform::HttpTask> task;
    auto cb = mid.callbacks(true);
    auto onData = cb.onData;
    cb.onData = [&](const std::uint8_t* d, std::size_t n) {
        // Recorded before the cancel, so the chunk that triggers it still appears in the events.
        onData(d, n);
        task->cancel();
    };
    task = HttpClient::shared().start(get("/stall"), cb);
    MainLoop::shared().settle(10000);  // the cancel ends the transfer: no wait for the stalled server

    EXPECT_TRUE(early.events.empty());
    // Neither "progress" nor "complete" appears, although the recorder listens for both: the
    // cancel takes effect as soon as the data callback has made it.
    EXPECT_EQ(mid.events, (std::vector<std::string>{"head", "data"}));
    EXPECT_EQ(mid.completions, 0);
    EXPECT_TRUE(task->cancelled());
}

TEST_F(HttpClientTest, RefusesBadSchemesAndHeaderInjection) {
    struct Case {
        const char* name;
        HttpRequest request;
    };
    // Starts from a request that would succeed, so the header is the sole reason for a refusal.
    // The method helper below works the same way.
    auto withHeader = [&](std::string name, std::string value) {
        auto r = get("/hello");
        r.headers = {{std::move(name), std::move(value)}};
        return r;
    };
    auto withUrl = [](std::string u) {
        HttpRequest r;
        r.url = std::move(u);
        return r;
    };
    auto withMethod = [&](std::string m) {
        auto r = get("/hello");
        r.method = std::move(m);
        return r;
    };
    // The NUL case passes its length explicitly, since a string built from the bare literal would
    // stop at the NUL and lose the very byte under test.
    std::vector<Case> cases = {
        {"ftp", withUrl("ftp://127.0.0.1:" + std::to_string(port) + "/")},
        {"file", withUrl("file:///etc/passwd")},
        {"no scheme", withUrl("127.0.0.1/hello")},
        {"garbage", withUrl("::not a url::")},
        {"empty", withUrl("")},
        {"CRLF in value", withHeader("X-A", "v\r\nX-Injected: 1")},
        {"LF in value", withHeader("X-A", "v\nX-Injected: 1")},
        {"CR in name", withHeader("X-A\r", "v")},
        {"NUL in value", withHeader("X-A", std::string("v\0w", 3))},
        {"empty name", withHeader("", "v")},
        {"method with space", withMethod("GET /other HTTP/1.1\r\n")},
    };
    std::vector<Recorder> recs(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) HttpClient::shared().start(cases[i].request, recs[i].callbacks());
    MainLoop::shared().settle(10000);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(recs[i].done);
        EXPECT_EQ(recs[i].done->errorCode, Code::InvalidRequest);
        // A refused request still completes through its callback, but without a head, as no
        // response ever existed.
        EXPECT_EQ(recs[i].events, std::vector<std::string>{"complete"});
        // The blocking form has to refuse the same inputs, so callers cannot get round the checks
        // by choosing it.
        EXPECT_EQ(HttpClient::shared().perform(cases[i].request).errorCode, Code::InvalidRequest);
    }
    // Covers both loops' worth of calls: neither start nor perform let one of these requests reach
    // the server.
    EXPECT_EQ(requestsSeen, 0);
}

TEST_F(HttpClientTest, BasicAuthentication) {
    Recorder anonymous, good, bad;
    HttpClient::shared().start(get("/private"), anonymous.callbacks());
    auto authed = get("/private");
    authed.username = "user";
    authed.password = "p@ss";
    HttpClient::shared().start(authed, good.callbacks());
    // The same object is reused while the first request is under way. `good` still expects
    // "welcome", so this edit must not reach the request already started.
    authed.password = "wrong";
    HttpClient::shared().start(authed, bad.callbacks());
    MainLoop::shared().settle(10000);
    ASSERT_TRUE(anonymous.done && good.done && bad.done);
    EXPECT_EQ(anonymous.done->statusCode, 401);
    EXPECT_EQ(anonymous.done->errorCode, Code::None);  // an HTTP status is not a transport error
    EXPECT_EQ(good.done->statusCode, 200);
    EXPECT_EQ(text(good.done->body), "welcome");
    EXPECT_EQ(bad.done->statusCode, 401);
}

TEST_F(HttpClientTest, BlockingFormAndWorkerDelivery) {
    // perform() from background code, answering on the main queue.
    std::optional<HttpResponse> fromWorker;
    // perform blocks its caller until the answer is there, so it runs on a worker and leaves the
    // main thread free to settle.
    MainLoop::shared().runInBackground([this, &fromWorker] {
        auto r = HttpClient::shared().perform(get("/hello"));
        // The response is captured by value because the worker's local is gone by the time this
        // runs. `fromWorker` is written on the main thread, which is also where it is read.
        MainLoop::shared().async([r, &fromWorker] { fromWorker = r; });
    });
    // Callbacks inline on the worker when asked.
    Recorder inlineRec;
    auto cb = inlineRec.callbacks();
    cb.deliverOnMain = false;
    // This recorder is filled on a worker thread without a lock, so it must not be read until
    // settle has returned.
    HttpClient::shared().start(get("/hello"), cb);
    MainLoop::shared().settle(10000);

    ASSERT_TRUE(fromWorker);
    EXPECT_EQ(fromWorker->statusCode, 201);
    EXPECT_EQ(text(fromWorker->body), "hello");
    ASSERT_TRUE(inlineRec.done);
    EXPECT_TRUE(inlineRec.offMain);
    EXPECT_EQ(inlineRec.events, (std::vector<std::string>{"head", "progress", "complete"}));
}

TEST(HttpHeadLines, StatusAndHeaderLinesAsAServerSendsThem) {
    using Kind = platform::HttpHeadLine::Kind;
    struct Case {
        std::string line;
        Kind kind;
        std::string first;   // status text or header name
        std::string second;  // header value
    };
    // Outer spaces are trimmed while inner ones stay: "Not  Found " keeps its double space and
    // loses the last one. A status line without a reason gives an empty text, and a header without
    // a value is still a header, but a line with no name or no colon is neither.
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\n", Kind::Status, "OK", ""},
        {"HTTP/1.1 404 Not  Found \r\n", Kind::Status, "Not  Found", ""},
        {"HTTP/2 204\r\n", Kind::Status, "", ""},
        {"Content-Type:  text/plain ; charset=utf-8\r\n", Kind::Header, "Content-Type", "text/plain ; charset=utf-8"},
        {"X-Empty:\r\n", Kind::Header, "X-Empty", ""},
        // Bytes that would split a header are spaces once read.
        {std::string("X-A: a\rb\0c\r\n", 13), Kind::Header, "X-A", "a b c"},
        {"\r\n", Kind::Other, "", ""},
        {": no name\r\n", Kind::Other, "", ""},
        {"no colon\r\n", Kind::Other, "", ""},
    };
    for (const auto& c : cases) {
        auto got = platform::parseHttpHeadLine(c.line);
        EXPECT_EQ(got.kind, c.kind) << c.line;
        // Only the fields that belong to the kind are compared; for Other the kind is the whole
        // result.
        if (c.kind == Kind::Status) {
            EXPECT_EQ(got.statusText, c.first) << c.line;
        }
        if (c.kind == Kind::Header) {
            EXPECT_EQ(got.name, c.first) << c.line;
            EXPECT_EQ(got.value, c.second) << c.line;
        }
    }
}

TEST(CookieDates, TheFormsServersSendAndTheirCenturies) {
    // Two-digit years need a century: 15 becomes 2015 and 94 becomes 1994. The 2065 value exceeds
    // a signed 32-bit second count, and -1, one second before the epoch, is a valid date that must
    // not be confused with an unreadable one.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"Wed, 21 Oct 2015 07:28:00 GMT", 1445412480},
        {"Wednesday, 21-Oct-15 07:28:00 GMT", 1445412480},
        {"Sun, 06 Nov 94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Thu, 01 Jan 2065 00:00:00 GMT", 2997993600},
        // A date written with four digits before 1970 is in the past.
        {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
        {"tomorrow", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(platform::parseCookieDate(text), expected) << text;

    // An Expires in the past deletes the stored cookie of the same name.
    platform::CookieStore store;
    // A fixed clock keeps the outcome independent of the day the test runs; -1 lies well before
    // 1.7e9 and so counts as expired.
    store.setClock([] { return 1.7e9; });
    // Stored first, so that the empty header at the end shows a deletion and not merely a cookie
    // that was refused.
    store.setCookieText("a=1", "http://example.com/");
    store.setCookieText("a=; Expires=Wed, 31 Dec 1969 23:59:59 GMT", "http://example.com/");
    EXPECT_EQ(store.cookieHeaderForURL("http://example.com/"), "");
}

// A Domain that anyone may register under (a top-level name, a registry's
// second level, a hosting provider's private suffix) would send the cookie to
// every site below it: refused, unless the request host is that name itself,
// which keeps the cookie to itself.
TEST(CookieDomains, APublicSuffixIsRefusedUnlessItIsTheHostItself) {
    struct Case {
        const char* url;
        const char* setCookie;
        std::optional<std::string> domain;  // none: refused
        bool hostOnly;
    };
    // A leading dot and capitals make no difference to the result. github.io is a suffix under
    // which others register names, so me.github.io may not set a cookie for it but may set one for
    // itself.
    const Case cases[] = {
        {"https://shop.example.com/", "a=1; Domain=.com", std::nullopt, false},
        {"https://shop.example.com/", "a=1; Domain=COM", std::nullopt, false},
        {"https://shop.example.co.uk/", "a=1; Domain=.co.uk", std::nullopt, false},
        {"https://me.github.io/", "a=1; Domain=github.io", std::nullopt, false},
        {"https://github.io/", "a=1; Domain=.github.io", "github.io", true},
        {"https://shop.example.com/", "a=1; Domain=.example.com", "example.com", false},
        {"https://shop.example.co.uk/", "a=1; Domain=example.co.uk", "example.co.uk", false},
        {"https://me.github.io/", "a=1; Domain=me.github.io", "me.github.io", false},
    };
    for (const auto& c : cases) {
        const auto got = platform::parseSetCookie(c.setCookie, c.url, 1.7e9);
        // Refusal means that the cookie is dropped entirely; it is not kept as a cookie for the
        // request host alone.
        if (!c.domain) {
            EXPECT_TRUE(got.empty()) << c.url << " " << c.setCookie;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.url << " " << c.setCookie;
        EXPECT_EQ(got[0].domain, *c.domain) << c.setCookie;
        EXPECT_EQ(got[0].hostOnly, c.hostOnly) << c.setCookie;
    }

    // The same rules seen through the store: what was accepted above must also decide which hosts
    // get a cookie back.
    platform::CookieStore store;
    store.setClock([] { return 1.7e9; });
    store.setCookieText("all=1; Domain=.com", "https://shop.example.com/");
    store.setCookieText("site=1; Domain=.example.com", "https://shop.example.com/");
    store.setCookieText("own=1; Domain=github.io", "https://github.io/");
    EXPECT_EQ(store.cookieHeaderForURL("https://other.com/"), "");
    // www is a sibling of the host that set the cookie, so it gets "site" through the shared
    // example.com domain. "all" is absent because its Domain was refused.
    EXPECT_EQ(store.cookieHeaderForURL("https://www.example.com/"), "site=1");
    EXPECT_EQ(store.cookieHeaderForURL("https://github.io/"), "own=1");
    // The cookie set by github.io is host-only, so a site below it gets nothing.
    EXPECT_EQ(store.cookieHeaderForURL("https://me.github.io/"), "");
}

}  // namespace http_client_tests
