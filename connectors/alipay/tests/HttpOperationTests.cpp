/*
 * Drives real HTTP and TLS operations against loopback servers and checks what they report: bytes,
 * progress, errors, notifications, cache entries and archives. A test builds an operation, sets
 * its callbacks and streams before calling start, then pumps the main loop until the operation is
 * finished, because progress arrives on the main thread. Tests that need an operation caught in
 * mid-run hold a gate first, so the server stops after 1000 bytes. The trust tests use a second
 * fixture with its own TLS server and an application bundle that may or may not contain the pinned
 * certificate.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "connectors/alipay/http/APURLConnectionOperation.hpp"
#include "connectors/alipay/tests/HttpOperationFixture.hpp"
#include "platform/Bundle.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/UIApplication.hpp"
#include "platform/tests/support/TestCertificate.hpp"

namespace http_operation_tests {

using alipay::APError;
using alipay::APURLConnectionOperation;
using alipay::APURLRequest;
using qvtest::text;

namespace {

using Op = APURLConnectionOperation;

// Exposes the state setter to drive transitions directly.
class Probe : public Op {
public:
    using Op::Op;
    using Op::setState;
};

class HttpOperationTest : public qvtest::HttpOperationTest {};

// Checks the static transition rule as a table, then checks on a live object that a refused change
// leaves the state alone and is not announced.
TEST(URLConnectionStates, TransitionTableAndAnnouncementOrder) {
    // The pair 1 to 3 appears twice because only the cancelled flag decides it: refused without,
    // allowed with. The last two rows start from 0 and 7, which no other row uses, and there the
    // change is allowed.
    struct Row {
        std::int16_t from, to;
        bool cancelled, allowed;
    } rows[] = {
        {-1, 1, false, true},  {-1, 2, false, false}, {-1, 3, true, false},
        {1, -1, false, true},  {1, 2, false, true},   {1, 3, false, false}, {1, 3, true, true},
        {2, 3, false, true},   {2, -1, false, true},  {2, 1, false, false},
        {3, 1, true, false},   {3, -1, false, false}, {3, 2, false, false},
        {0, 3, false, true},   {7, -1, false, true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Op::stateTransitionIsValid(r.from, r.to, r.cancelled), r.allowed) << r.from << "->" << r.to << r.cancelled;

    // An empty request is enough here, since the operation is never started and its state is only
    // set by hand.
    auto op = std::make_shared<Probe>(APURLRequest{});
    std::vector<std::string> seen;
    op->addKeyObserver([&](const std::string& key, bool did) { seen.push_back((did ? "did " : "will ") + key); });
    op->setState(Op::Executing);
    // The announcements nest: the key being entered opens first and closes last, with the key
    // being left announced in between.
    EXPECT_EQ(seen, (std::vector<std::string>{"will isExecuting", "will isReady", "did isReady", "did isExecuting"}));
    seen.clear();
    op->setState(Op::Ready);  // executing → ready is refused: nothing announced
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(op->state(), Op::Executing);
}

// Runs one operation through a queue from start to finish. The server sends 200000 bytes in pieces
// of at most 4096, which makes 49 pieces with a last one of 3392, so progress has to add up over
// several reports.
TEST_F(HttpOperationTest, RunsOnTheQueueDeliversChunksProgressAndNotifications) {
    const std::size_t n = 200000;
    auto op = std::make_shared<Op>(get("/bytes/" + std::to_string(n)));
    // Holds one entry per report: bytes in this step, running total, expected size.
    std::vector<std::tuple<std::uint64_t, std::int64_t, std::int64_t>> progress;
    bool progressOnMain = true;
    op->setDownloadProgressBlock([&](std::uint64_t now, std::int64_t total, std::int64_t expected) {
        progressOnMain = progressOnMain && platform::isMainThread();
        progress.emplace_back(now, total, expected);
    });
    // Atomic so that the count holds whichever thread runs the completion block.
    std::atomic<int> completions{0};
    op->setCompletionBlock([&] { ++completions; });
    platform::OperationQueue queue;
    queue.addOperation(op);
    ASSERT_TRUE(finishes(op));
    // Being finished is not taken as proof that the progress reports have run on the main queue.
    // This second wait, which also drains the queue, keeps the sums below from being checked too
    // early.
    ASSERT_TRUE(pumpUntil([&] { return op->totalBytesRead() == static_cast<std::int64_t>(n); }));

    EXPECT_FALSE(op->error().has_value());
    EXPECT_TRUE(qvtest::sameBytes(text(op->responseData()), qvtest::patternBytes(0, n)));
    EXPECT_EQ(completions.load(), 1);
    EXPECT_FALSE(op->completionBlock());  // let go once it ran
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(progressOnMain);
    std::uint64_t sum = 0;
    // The sizes of the steps are left open, but each total must equal the sum so far. Steps of
    // 4096 and 4096, for example, must report totals of 4096 and 8192, both with 200000 expected.
    for (const auto& [now, total, expected] : progress) {
        sum += now;
        EXPECT_EQ(total, static_cast<std::int64_t>(sum));
        EXPECT_EQ(expected, static_cast<std::int64_t>(n));
    }
    EXPECT_EQ(sum, n);

    std::vector<std::string> names;
    // The center is shared, so notes from other objects are filtered out. The order of posting is
    // kept and is part of the check.
    for (const auto& note : platform::NotificationCenter::defaultCenter().posted())
        if (note.object == op.get()) names.push_back(note.name);
    EXPECT_EQ(names, (std::vector<std::string>{"com.apnetworking.operation.APstart", "1"}));
    // Lets the queue be done with the operation before the locals captured by its callbacks go out
    // of scope.
    queue.waitUntilAllOperationsAreFinished();
}

// Covers a cancel before the start, one in mid-transfer and one on a request without a URL. All
// three must finish with code -999, and the failing URL is recorded only if there is one.
TEST_F(HttpOperationTest, CancelBeforeAndDuringARunFinishesWithTheCancelledErrorAndItsURL) {
    // ASSERT_TRUE returns from this lambda only, so a missing error skips the lines that would
    // read it while the test itself goes on.
    auto expectCancelled = [](const std::optional<APError>& e, const std::string& url) {
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->domain, "NSURLErrorDomain");
        EXPECT_EQ(e->code, -999);
        EXPECT_EQ(e->userInfo.at("NSErrorFailingURLKey"), url);
    };
    {  // before: the start finishes it at once
        auto op = std::make_shared<Op>(get("/bytes/10"));
        std::vector<std::string> seen;
        op->addKeyObserver([&](const std::string& key, bool did) { seen.push_back((did ? "did " : "will ") + key); });
        op->cancel();
        op->cancel();  // once only
        EXPECT_EQ(seen, (std::vector<std::string>{"will isCancelled", "did isCancelled"}));
        // Cancelling alone only announces the mark. The start is still needed to bring the
        // operation to its finished state with the error set.
        op->start();
        ASSERT_TRUE(finishes(op));
        expectCancelled(op->error(), get("/bytes/10").url);
        EXPECT_EQ(heldRequests.load(), 0);
    }
    {  // during: the held reply never arrives
        // The gate must be held before the start, or all 5000 bytes could arrive before the
        // cancel. Once 1000 bytes are counted, the server is waiting with 4000 still to send.
        gate.hold();
        auto op = std::make_shared<Op>(get("/held/5000"));
        op->start();
        ASSERT_TRUE(pumpUntil([&] { return op->totalBytesRead() >= 1000; }));
        op->cancel();
        ASSERT_TRUE(finishes(op));
        expectCancelled(op->error(), get("/held/5000").url);
        // Lets the server thread that waits in the gate go on.
        gate.release();
        // A finished operation takes no more cancels.
        std::vector<std::string> seen;
        op->addKeyObserver([&](const std::string& key, bool) { seen.push_back(key); });
        op->cancel();
        EXPECT_TRUE(seen.empty());
    }
    {  // a request without a URL has no failing URL
        auto op = std::make_shared<Op>(APURLRequest{});
        op->cancel();
        op->start();
        ASSERT_TRUE(finishes(op));
        ASSERT_TRUE(op->error());
        EXPECT_EQ(op->error()->code, -999);
        EXPECT_FALSE(op->error()->userInfo.count("NSErrorFailingURLKey"));
    }
}

// Shows that start is ignored while a dependency is open, while paused and after finishing. A
// pause before the first start must neither touch the network nor post a notification.
TEST_F(HttpOperationTest, StartDoesNothingUnlessReadyAndPausingAReadyOperationOnlyChangesItsState) {
    auto blocker = std::make_shared<Op>(get("/bytes/10"));
    auto op = std::make_shared<Op>(get("/bytes/10"));
    op->addDependency(blocker);
    op->start();  // a dependency has not finished
    EXPECT_EQ(op->state(), Op::Ready);
    op->removeDependency(blocker);

    // Empties the record so that the later check for no notifications speaks of the pause and the
    // ignored start alone.
    platform::NotificationCenter::defaultCenter().clearPosted();
    op->pause();
    EXPECT_TRUE(op->isPaused());
    op->start();
    EXPECT_TRUE(op->isPaused());
    // Work still queued on the main loop is run first, since a notification posted from there
    // would otherwise slip past the check.
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(platform::NotificationCenter::defaultCenter().posted().empty());
    // No start follows, so resume itself has to make the operation ready and run it.
    op->resume();
    ASSERT_TRUE(finishes(op));
    EXPECT_EQ(text(op->responseData()), qvtest::patternBytes(0, 10));
    op->start();  // finished: nothing
    op->pause();
    EXPECT_TRUE(op->isFinished());
}

// Pauses after the first 1000 bytes and resumes with a request for the whole body. The earlier
// bytes must be dropped: if they were kept, the result would be 6000 bytes instead of 5000.
TEST_F(HttpOperationTest, AResumeWithoutARangeReplacesWhatTheEarlierRunWrote) {
    gate.hold();
    auto op = std::make_shared<Op>(get("/held/5000"));
    op->start();
    ASSERT_TRUE(pumpUntil([&] { return op->totalBytesRead() >= 1000; }));
    op->pause();
    ASSERT_TRUE(op->isPaused());
    EXPECT_FALSE(op->request().valueForHTTPHeaderField("Range"));  // the plain operation asks for no range
    // The resumed request also goes to the held route, so with the gate still closed it would stop
    // at 1000 bytes as well.
    gate.release();
    op->resume();
    ASSERT_TRUE(finishes(op));
    EXPECT_FALSE(op->error());
    EXPECT_TRUE(qvtest::sameBytes(text(op->responseData()), qvtest::patternBytes(0, 5000)));
}

// A write that returns less than it was given, or a negative number, must end the operation with
// -3002 instead of leaving a gap in the output. The file case is the counterpart in which all
// 100000 bytes are stored.
TEST_F(HttpOperationTest, AChunkTheStreamCannotTakeWholeFailsTheOperation) {
    // Streams that take part of a chunk, or report an error.
    class Failing : public alipay::APOutputStream {
    public:
        explicit Failing(bool shortWrites) : shortWrites_(shortWrites) {}
        void open() override {}
        void close() override {}
        bool hasSpaceAvailable() override { return true; }
        std::int64_t write(const std::uint8_t*, std::size_t size) override {
            // Takes half of a chunk, so 4096 bytes offered are answered with 2048. The other
            // variant returns -1 for an error.
            return shortWrites_ ? static_cast<std::int64_t>(size / 2) : -1;
        }
        bool truncate() override { return true; }

    private:
        bool shortWrites_;
    };
    for (bool shortWrites : {true, false}) {
        auto op = std::make_shared<Op>(get("/bytes/100000"));
        // The stream replaces the default one that collects the reply in memory, and has to be in
        // place before the start.
        op->setOutputStream(std::make_shared<Failing>(shortWrites));
        op->start();
        ASSERT_TRUE(finishes(op));
        ASSERT_TRUE(op->error()) << shortWrites;
        EXPECT_EQ(op->error()->code, -3002);
    }

    // Into a file, every byte lands.
    auto path = root / "download.bin";
    auto ok = std::make_shared<Op>(get("/bytes/100000"));
    ok->setOutputStream(alipay::APOutputStream::toFile(path, false));
    ok->start();
    ASSERT_TRUE(finishes(ok));
    EXPECT_FALSE(ok->error());
    EXPECT_FALSE(ok->responseData());  // a file stream keeps no bytes in memory
    // Binary mode keeps the bytes unchanged on reading. The extra parentheses around the first
    // iterator below stop the line from being parsed as a function declaration.
    std::ifstream in(path, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(qvtest::sameBytes(got, qvtest::patternBytes(0, 100000)));
}

// The body is five times the cap of 10000, so the run must end with -1103 and not with a shortened
// reply that looks complete.
TEST_F(HttpOperationTest, AReplyAboveTheCapFailsTheOperation) {
    auto op = std::make_shared<Op>(get("/bytes/50000"));
    op->setMaxResponseBytes(10000);
    op->start();
    ASSERT_TRUE(finishes(op));
    ASSERT_TRUE(op->error());
    EXPECT_EQ(op->error()->code, -1103);
}

// Without a callback the proposed request is followed. With one, its answer is used: a changed
// request goes elsewhere, and no request ends the chain at the redirect.
TEST_F(HttpOperationTest, RedirectsFollowTheProposedRequestOrWhatTheCallbackAnswers) {
    {
        auto op = std::make_shared<Op>(get("/hop"));
        op->start();
        ASSERT_TRUE(finishes(op));
        EXPECT_EQ(text(op->responseData()), qvtest::patternBytes(0, 10));
        // The response describes the last hop, not the URL first asked for.
        EXPECT_EQ(op->response()->url, url("/bytes/10"));
    }
    {
        auto op = std::make_shared<Op>(get("/hop"));
        std::string seenStatus;
        op->setRedirectResponseBlock([&](const APURLRequest& next, const alipay::APURLResponse& redirect) {
            seenStatus = std::to_string(redirect.statusCode) + " " + next.url;
            // Starting from a copy of the proposed request keeps its other fields, and only the
            // target changes. The 20 bytes received, instead of 10, show that the changed one was
            // used.
            APURLRequest changed = next;
            changed.url = url("/bytes/20");
            return std::optional<APURLRequest>(changed);
        });
        op->start();
        ASSERT_TRUE(finishes(op));
        EXPECT_EQ(seenStatus, "302 " + url("/bytes/10"));
        EXPECT_EQ(text(op->responseData()), qvtest::patternBytes(0, 20));
    }
    {
        auto op = std::make_shared<Op>(get("/hop"));
        // With nothing to follow, the 302 itself becomes the operation's response.
        op->setRedirectResponseBlock([](const APURLRequest&, const alipay::APURLResponse&) { return std::nullopt; });
        op->start();
        ASSERT_TRUE(finishes(op));
        EXPECT_EQ(op->response()->statusCode, 302);
    }
    {  // a loop ends as too many redirects, whatever the callback answers
        // The route redirects to itself, so only a limit on hops can end the run. A callback that
        // approves each hop must not lift that limit.
        for (bool withCallback : {false, true}) {
            auto op = std::make_shared<Op>(get("/loop"));
            if (withCallback)
                op->setRedirectResponseBlock([](const APURLRequest& next, const alipay::APURLResponse&) {
                    return std::optional<APURLRequest>(next);
                });
            op->start();
            ASSERT_TRUE(finishes(op));
            ASSERT_TRUE(op->error());
            EXPECT_EQ(op->error()->code, -1007) << withCallback;
        }
    }
}

// A 307 keeps the method and the body, so the body has to be sent a second time. That works only
// if the stream can be read again from its beginning.
TEST_F(HttpOperationTest, BodiesGoOutWithUploadProgressAndARedirectNeedsAFreshBodyStream) {
    {
        APURLRequest r = get("/moved");
        r.httpMethod = "POST";
        r.bodyStream = alipay::APInputStream::withData(std::vector<std::uint8_t>(100000, 'u'));
        auto op = std::make_shared<Op>(r);
        std::int64_t lastTotal = 0, expected = 0;
        bool onMain = true;
        op->setUploadProgressBlock([&](std::uint64_t, std::int64_t total, std::int64_t exp) {
            onMain = onMain && platform::isMainThread();
            lastTotal = total;
            expected = exp;
        });
        op->start();
        ASSERT_TRUE(finishes(op));
        EXPECT_FALSE(op->error());
        EXPECT_EQ(text(op->responseData()), "100000");  // the body went out again after the 307
        EXPECT_TRUE(onMain);
        // The last total covers one sending of the body. Adding up both sendings would give
        // 200000.
        EXPECT_EQ(lastTotal, 100000);
        EXPECT_EQ(expected, 100000);
    }
    {  // a body stream that cannot be read again ends the connection at the redirect
        APURLRequest r = get("/moved");
        r.httpMethod = "POST";
        // The second argument makes the stream readable once. The first POST uses it up and
        // nothing is left for the redirect, so the operation ends with -999, the code a cancel
        // also gives.
        r.bodyStream = alipay::APInputStream::withData({'a', 'b'}, false);
        auto op = std::make_shared<Op>(r);
        op->start();
        ASSERT_TRUE(finishes(op));
        ASSERT_TRUE(op->error());
        EXPECT_EQ(op->error()->code, -999);
    }
}

// Answering with nothing keeps the reply out of the cache, and answering with a response stores
// that one. Each pass has its own path, so an entry from one cannot satisfy the check of the
// other.
TEST_F(HttpOperationTest, TheCacheCallbackDecidesWhatTheURLCacheKeeps) {
    for (bool keep : {false, true}) {
        const std::string path = keep ? "/bytes/12" : "/bytes/11";
        auto op = std::make_shared<Op>(get(path));
        int asked = 0;
        // The return type is spelled out because the two return statements have different types
        // and none could be deduced.
        op->setCacheResponseBlock([&](const platform::CachedURLResponse& proposed) -> std::optional<platform::CachedURLResponse> {
            ++asked;
            if (!keep) return std::nullopt;
            auto changed = proposed;
            // The added header tells the callback's version from the proposed one when the cache
            // is read back.
            changed.headers["X-Kept"] = "1";
            return changed;
        });
        op->start();
        ASSERT_TRUE(finishes(op));
        EXPECT_EQ(asked, 1);
        auto cached = platform::URLCache::shared().cachedResponseForURL(url(path));
        EXPECT_EQ(cached.has_value(), keep);
        if (cached) {
            EXPECT_EQ(cached->headers["X-Kept"], "1");
        }
    }
}

// The server labels the text with a charset name that does not exist. The two bytes C3 A9 must
// come out unchanged, and the reported encoding is the fallback, not the name sent.
TEST_F(HttpOperationTest, AnUnknownCharsetDecodesAsUTF8) {
    auto op = std::make_shared<Op>(get("/odd-charset"));
    op->start();
    ASSERT_TRUE(finishes(op));
    EXPECT_EQ(op->responseStringEncoding(), "utf-8");
    EXPECT_EQ(op->responseString(), "caf\xC3\xA9");
}

// Archives a finished, a cancelled and a running operation. Reply, counters and settings survive,
// while the state is adjusted so that a restored operation can be started again.
TEST_F(HttpOperationTest, ArchivesRestoreTheReplyAndAFinishedOperationComesBackReady) {
    auto op = std::make_shared<Op>(get("/bytes/10"));
    op->setAllowsInvalidSSLCertificate(true);
    op->start();
    ASSERT_TRUE(finishes(op));
    auto archived = op->archivedData();
    ASSERT_TRUE(archived);
    auto coder = platform::KeyedUnarchiver::fromData(*archived);
    ASSERT_TRUE(coder);
    // The archive itself stores the finished state as 3. Turning it into ready happens while
    // decoding, as the restored object shows.
    EXPECT_EQ(coder->decodeInteger("state"), 3);
    auto back = Op::initWithCoder(*coder);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->state(), Op::Ready);
    EXPECT_FALSE(back->isCancelled());
    EXPECT_EQ(text(back->responseData()), qvtest::patternBytes(0, 10));
    EXPECT_EQ(back->response()->statusCode, 200);
    EXPECT_EQ(back->totalBytesRead(), 10);
    EXPECT_TRUE(back->allowsInvalidSSLCertificate());
    EXPECT_EQ(back->request().url, op->request().url);

    // A cancelled operation keeps its mark; an executing one is paused and stored as ready.
    auto cancelled = std::make_shared<Op>(get("/bytes/10"));
    cancelled->cancel();
    cancelled->start();
    ASSERT_TRUE(finishes(cancelled));
    auto c = platform::KeyedUnarchiver::fromData(*cancelled->archivedData());
    auto cancelledBack = Op::initWithCoder(*c);
    EXPECT_TRUE(cancelledBack->isCancelled());
    EXPECT_EQ(cancelledBack->error()->code, -999);

    gate.hold();
    auto running = std::make_shared<Op>(get("/held/5000"));
    running->start();
    ASSERT_TRUE(pumpUntil([&] { return running->totalBytesRead() >= 1000; }));
    // Archiving has a side effect on a running operation: it is paused. The live object therefore
    // reads as paused while the archive holds 1, the ready state. The held gate guarantees that it
    // is still executing at this point.
    auto r = platform::KeyedUnarchiver::fromData(*running->archivedData());
    EXPECT_TRUE(running->isPaused());
    EXPECT_EQ(r->decodeInteger("state"), 1);
}

// A copy takes over the progress block and the setting for invalid certificates. The pinning mode
// and the credential storage flag return to their defaults, and the reply is not carried over.
TEST_F(HttpOperationTest, CopiesKeepCallbacksAndTheSSLSettingButStartFresh) {
    auto op = std::make_shared<Op>(get("/bytes/10"));
    int downloads = 0;
    op->setDownloadProgressBlock([&](std::uint64_t, std::int64_t, std::int64_t) { ++downloads; });
    op->setAllowsInvalidSSLCertificate(true);
    op->setSSLPinningMode(alipay::APSSLPinningMode::Certificate);
    op->setShouldUseCredentialStorage(false);
    op->start();
    ASSERT_TRUE(finishes(op));
    auto copy = op->copyWithZone();
    EXPECT_EQ(copy->className(), "APURLConnectionOperation");
    EXPECT_EQ(copy->state(), Op::Ready);
    EXPECT_FALSE(copy->responseData());
    EXPECT_TRUE(copy->allowsInvalidSSLCertificate());
    EXPECT_EQ(copy->SSLPinningMode(), alipay::APSSLPinningMode::None);
    EXPECT_TRUE(copy->shouldUseCredentialStorage());
    // Both operations share this counter through the copied block, so it is reset to count the
    // copy's reports alone.
    downloads = 0;
    copy->start();
    ASSERT_TRUE(finishes(copy));
    ASSERT_TRUE(pumpUntil([&] { return copy->totalBytesRead() == 10; }));
    EXPECT_GT(downloads, 0);

    const std::string d = op->description();
    // Searching backwards from position 0 can match only there, which makes this a test of the
    // prefix. The address after it varies and is not compared.
    EXPECT_EQ(d.rfind("<APURLConnectionOperation: 0x", 0), 0u) << d;
    EXPECT_NE(d.find(", state: isFinished, cancelled: NO request: "), std::string::npos) << d;
    EXPECT_NE(d.find(", response: <APHTTPURLResponse: "), std::string::npos) << d;
    EXPECT_NE(copy->description().find("state: isFinished"), std::string::npos);
    EXPECT_NE(std::make_shared<Op>(APURLRequest{})->description().find("response: (null)>"), std::string::npos);
}

// Expiry has to run the caller's handler, cancel the transfer and give the task back, so that the
// identifier returns to 0 and no task stays open.
TEST_F(HttpOperationTest, ABackgroundTaskThatExpiresCancelsTheOperation) {
    gate.hold();
    auto op = std::make_shared<Op>(get("/held/5000"));
    bool handled = false;
    op->setShouldExecuteAsBackgroundTaskWithExpirationHandler([&] { handled = true; });
    const auto first = op->backgroundTaskIdentifier();
    // A second call neither opens another task nor replaces the handler, even with null: the first
    // handler is still the one that runs at expiry.
    op->setShouldExecuteAsBackgroundTaskWithExpirationHandler(nullptr);  // already one
    EXPECT_EQ(op->backgroundTaskIdentifier(), first);
    EXPECT_NE(first, 0u);
    op->start();
    ASSERT_TRUE(pumpUntil([&] { return op->totalBytesRead() >= 1000; }));
    platform::UIApplication::shared().expireBackgroundTasks();
    ASSERT_TRUE(finishes(op));
    EXPECT_TRUE(handled);
    EXPECT_EQ(op->error()->code, -999);
    EXPECT_EQ(op->backgroundTaskIdentifier(), 0u);
    EXPECT_EQ(platform::UIApplication::shared().openBackgroundTaskCount(), 0u);
}

// Server trust against a loopback TLS server whose certificate is its own anchor.
class HttpOperationTrustTest : public qvtest::PlatformTest {
protected:
    // Skipping leaves this method before the server exists, which is why TearDown tests the
    // pointer before stopping it.
    void SetUp() override {
        PlatformTest::SetUp();
        cert.emplace(root, "server");
        if (!cert->ok()) GTEST_SKIP() << "openssl is not available";
        server = std::make_unique<httplib::SSLServer>(cert->pemPath.c_str(), cert->keyPath.c_str());
        server->Get("/secure", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
        port = qvtest::startLoopback(*server, thread);
        ASSERT_GT(port, 0);
        bundle = root / "Bundle.app";
        std::filesystem::create_directories(bundle);
        platform::Bundle::mainBundle().setPath(bundle);
    }
    void TearDown() override {
        platform::MainLoop::shared().settle(5000);
        if (server) qvtest::stopLoopback(*server, thread);
        PlatformTest::TearDown();
    }
    // Makes one request and returns its error, or nothing on success, when the body is checked
    // too. Passing the server's own certificate as CA file is what makes its chain trusted;
    // without it evaluation fails.
    std::optional<APError> fetch(bool withCA, alipay::APSSLPinningMode mode, bool allowInvalid) {
        APURLRequest r;
        r.url = "https://127.0.0.1:" + std::to_string(port) + "/secure";
        r.timeoutInterval = 20;
        if (withCA) r.caFile = cert->pemPath;
        auto op = std::make_shared<Op>(r);
        op->setSSLPinningMode(mode);
        op->setAllowsInvalidSSLCertificate(allowInvalid);
        op->start();
        // This fixture does not derive from the one with pumpUntil, so it has its own wait,
        // limited to 20 seconds.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!op->isFinished() && std::chrono::steady_clock::now() < giveUp) platform::MainLoop::shared().settle(5);
        EXPECT_TRUE(op->isFinished());
        if (!op->error()) {
            EXPECT_EQ(text(op->responseData()), "secret");
        }
        return op->error();
    }
    // Puts the certificate into the bundle or takes it out, then moves the bundle to a new path.
    // Consecutive calls must differ in their argument: with the same one the target is the current
    // bundle, which would be removed before the rename.
    void pin(bool on) {
        std::error_code ec;
        if (on) std::filesystem::copy_file(cert->derPath, bundle / "server.cer", std::filesystem::copy_options::overwrite_existing);
        else std::filesystem::remove(bundle / "server.cer", ec);
        // The bundle is read afresh for each new bundle path only: move it to see the change.
        auto moved = root / (on ? "Pinned.app" : "Unpinned.app");
        // Clears a directory left from an earlier switch, since a rename onto a directory with
        // content fails.
        std::filesystem::remove_all(moved, ec);
        std::filesystem::rename(bundle, moved);
        bundle = moved;
        platform::Bundle::mainBundle().setPath(bundle);
    }

    std::optional<qvtest::TestCertificate> cert;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    // Current location of the bundle, which changes with each call of pin.
    std::filesystem::path bundle;
};

// Two checks must both pass when pinning is on: the chain is evaluated first, then the pin is
// looked for in it. A trusted chain with no certificate in the bundle fails, and so does a pinned
// certificate whose chain is not trusted.
TEST_F(HttpOperationTrustTest, EvaluationFirstThenThePinInTheValidatedChain) {
    using M = alipay::APSSLPinningMode;
    struct Case {
        bool pinned, withCA;
        M mode;
        bool allowInvalid, ok;
    } cases[] = {
        {false, true, M::None, false, true},
        {false, false, M::None, false, false},
        {false, false, M::None, true, true},           // invalid certificates allowed
        {false, true, M::Certificate, false, false},   // no ".cer" in the bundle
        {false, true, M::PublicKey, false, false},
        {true, true, M::Certificate, false, true},
        {true, true, M::PublicKey, false, true},
        {true, false, M::Certificate, false, false},   // pinned, but the chain is not trusted
        {true, false, M::PublicKey, false, false},
        {true, false, M::Certificate, true, false},    // allowing invalid ones does not skip pinning
        {true, true, static_cast<M>(7), false, false}, // not a supported mode
    };
    bool pinnedNow = false;
    for (const auto& c : cases) {
        // The bundle is switched only when the column changes. The rows are grouped by it, so this
        // happens once, and pin is never called twice with the same value.
        if (c.pinned != pinnedNow) {
            pin(c.pinned);
            pinnedNow = c.pinned;
        }
        auto error = fetch(c.withCA, c.mode, c.allowInvalid);
        EXPECT_EQ(!error.has_value(), c.ok) << c.pinned << c.withCA << static_cast<int>(c.mode) << c.allowInvalid
                                            << (error ? error->localizedDescription : "");
        if (error) {
            EXPECT_EQ(error->code, -1200);
        }
    }
    // Relies on the last rows having left the certificate in the bundle. The comparison is with
    // its DER bytes, the form in which it was copied there.
    EXPECT_EQ(Op::pinnedCertificates(), std::vector<std::vector<std::uint8_t>>{cert->der});
    EXPECT_EQ(Op::pinnedPublicKeys().size(), 1u);
}

// No CA file is set, so evaluation reports the chain as not trusted. The callback still answers
// with UseCredential and the request completes, which shows that its answer replaces the built-in
// decision.
TEST_F(HttpOperationTrustTest, TheChallengeCallbackDecidesAlone) {
    APURLRequest r;
    r.url = "https://127.0.0.1:" + std::to_string(port) + "/secure";
    auto op = std::make_shared<Op>(r);
    std::string method;
    // Starts as true so that the final false can only have come from the challenge.
    bool trusted = true;
    op->setWillSendRequestForAuthenticationChallengeBlock([&](const alipay::APAuthenticationChallenge& ch) {
        method = ch.authenticationMethod;
        trusted = ch.serverTrust->trusted;
        return alipay::APChallengeDisposition::UseCredential;
    });
    op->start();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!op->isFinished() && std::chrono::steady_clock::now() < giveUp) platform::MainLoop::shared().settle(5);
    EXPECT_FALSE(op->error());
    EXPECT_EQ(method, "NSURLAuthenticationMethodServerTrust");
    EXPECT_FALSE(trusted);
}

}  // namespace

}  // namespace http_operation_tests
