/*
 * Runs DTURLRequestOperationMXXTIY against a local FakeGateway and checks both what reaches the
 * gateway and what the operation keeps afterwards. Most tests script a reply, build an operation
 * with post(), adjust it, and hand it to run(), which queues it and blocks until it has finished.
 * Settings therefore have to be made between post() and run(), and results are read after the
 * wait. The state rules are tested apart, without a network. TestOperation replaces the cookie and
 * compression hooks where a test needs a fixed result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "APSecSecuritySDK/Sources/rpc/APHTTPCookieStorageMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/APHTTPCookieUtilsMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTURLRequestOperationMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/tests/FakeGateway.hpp"
#include "platform/OperationQueue.hpp"
#include "platform/UIApplication.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace request_operation_tests {

using apsec::DTURLRequestOperationMXXTIY;
using apsec::URLRequest;
using Op = DTURLRequestOperationMXXTIY;
using qvtest::FakeGateway;

namespace {

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Exposes the hooks a subclass has, and can make compression fail.
class TestOperation : public Op {
public:
    using Op::Op;
    using Op::setResponse;
    // Two levels of optional keep three situations apart: outer unset runs the real compression,
    // outer set with inner unset plays a failure, and an inner empty vector plays compression that
    // yields nothing.
    std::optional<std::optional<std::vector<std::uint8_t>>> compressed;  // set: what compression gives
    // Atomic because the operation may run on another thread than the test that reads the flag.
    std::atomic<bool> indicatorDuringTransfer{false};
    std::optional<std::string> cookies;  // set: the store's text stands in for the shared store's

protected:
    std::string cookieHeaderText(const std::string& url) override {
        return cookies ? *cookies : Op::cookieHeaderText(url);
    }
    std::optional<std::vector<std::uint8_t>> compressRequestBody(const std::vector<std::uint8_t>& body) override {
        if (compressed) return *compressed;
        return Op::compressRequestBody(body);
    }
    // Samples the indicator after the base class has handled the start. It has to be caught here,
    // since it is off again by the time run() returns.
    void didStart() override {
        Op::didStart();
        indicatorDuringTransfer = platform::UIApplication::shared().networkActivityIndicatorVisible();
    }
};

class RequestOperationTest : public qvtest::PlatformTest {
protected:
    // The cookie store is shared by the process, so cookies left here would show up in the Cookie
    // header of later tests. Waiting for the queue before the base teardown keeps an operation
    // from outliving the test environment.
    void TearDown() override {
        apsec::APHTTPCookieStorageMXXTIY::sharedHTTPCookieStorage().deleteAllCookies();
        queue.waitUntilAllOperationsAreFinished();
        PlatformTest::TearDown();
    }
    // Builds the operation without starting it. The gateway's CA file is filled in here, so the
    // same helper serves plain and TLS gateways.
    std::shared_ptr<TestOperation> post(FakeGateway& gw, const std::string& body = "operationType=x") {
        URLRequest r;
        r.url = gw.url();
        r.httpMethod = "POST";
        r.body = bytes(body);
        r.timeoutInterval = 10;
        r.caFile = gw.caFile();
        return std::make_shared<TestOperation>(std::move(r));
    }
    // Blocks until the operation ends, so callers can check its results and the gateway's last
    // request without further waiting.
    void run(const std::shared_ptr<Op>& op) {
        queue.addOperation(op);
        op->waitUntilFinished();
    }
    platform::OperationQueue queue{10};
};

// States 1, 2 and 3 are ready, executing and finished, as the named constants in the next test
// bear out. States 0 and 7 may move to every target listed, and finished may move to none.
TEST(RequestOperationStates, TransitionTable) {
    // Rows: from -1, 0, 1, 2, 3, 7; columns: to -1, 0, 1, 2, 3 (not cancelled / cancelled where it differs).
    const std::map<int, std::string> valid = {
        {-1, "00100"}, {0, "11111"}, {1, "10010"}, {2, "10001"}, {3, "00000"}, {7, "11111"},
    };
    for (const auto& [from, row] : valid)
        for (int to = -1; to <= 3; ++to) {
            // Targets start at -1, hence the offset of one. From ready, "10010" has its ones at
            // index 0 and 3, which allows -1 and 2; a move to 3 reads index 4 and is refused
            // unless the operation is cancelled.
            const bool expected = row[to + 1] == '1';
            EXPECT_EQ(Op::stateTransitionIsValid(from, to, false), expected) << from << "->" << to;
            // Being cancelled only opens ready -> finished.
            EXPECT_EQ(Op::stateTransitionIsValid(from, to, true), expected || (from == 1 && to == 3))
                << from << "->" << to << " cancelled";
        }
    // Numbers without a key of their own, such as 0 and 9, fall back to "state".
    EXPECT_EQ(Op::keyFromState(-1), "isPaused");
    EXPECT_EQ(Op::keyFromState(0), "state");
    EXPECT_EQ(Op::keyFromState(9), "state");
}

TEST(RequestOperationStates, ValidChangesAnnounceNewOldOldNewAndInvalidOnesNothing) {
    Op op;
    std::vector<std::string> seen;
    op.addKeyObserver([&](const std::string& path, bool did) { seen.push_back((did ? "did " : "will ") + path); });
    ASSERT_TRUE(op.isReady());

    op.setState(Op::Finished);  // ready -> finished needs a cancel
    EXPECT_TRUE(seen.empty());
    op.setState(Op::Executing);
    // The notifications nest: will-new, will-old, then did-old, did-new. An observer thus sees
    // both keys announced before either change is reported as done.
    EXPECT_EQ(seen, (std::vector<std::string>{"will isExecuting", "will isReady", "did isReady", "did isExecuting"}));
    seen.clear();
    op.setState(Op::Ready);  // executing -> ready is not a move
    EXPECT_TRUE(seen.empty());
    op.setState(Op::Finished);
    EXPECT_EQ(seen, (std::vector<std::string>{"will isFinished", "will isExecuting", "did isExecuting", "did isFinished"}));
    seen.clear();
    // Finished is the end state, so these moves neither notify nor change anything, in line with
    // the all-zero row for 3 in the table.
    for (int to : {-1, 0, 1, 2}) op.setState(to);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(op.isFinished());
}

TEST_F(RequestOperationTest, ACancelBeforeStartChangesNothingAndTheQueueStillRunsIt) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    gw.script({200, {}, "{\"resultStatus\":1000}"});
    auto op = post(gw);
    // The operation is ready but not yet executing, and here cancel() leaves no mark: it stays
    // ready, is not cancelled, and later sends its one request as usual.
    op->cancel();
    EXPECT_TRUE(op->isReady());
    EXPECT_FALSE(op->isCancelled());
    run(op);
    EXPECT_EQ(op->state(), Op::Finished);
    EXPECT_FALSE(op->error());
    ASSERT_TRUE(op->response());
    EXPECT_EQ(op->response()->statusCode, 200);
    EXPECT_EQ(op->responseString(), "{\"resultStatus\":1000}");
    EXPECT_EQ(gw.requests().size(), 1u);
}

TEST_F(RequestOperationTest, ACancelWhileExecutingEndsTheWaitWithCancelledError) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    gw.script({200, {}, "late", "text/plain", 10000});
    auto op = post(gw);
    std::vector<std::string> seen;
    // State changes reach the same observer, so the filter leaves just the cancel pair. Exactly
    // one "will" and one "did" are expected.
    op->addKeyObserver([&](const std::string& path, bool did) {
        if (path == "isCancelled") seen.push_back(did ? "did" : "will");
    });
    queue.addOperation(op);
    // Cancelling before the request has reached the gateway could hit an operation that is still
    // ready, where a cancel has no effect. This wait makes sure it is executing.
    ASSERT_TRUE(gw.waitForRequests(1));
    EXPECT_TRUE(op->isExecuting());
    op->cancel();
    op->waitUntilFinished();
    EXPECT_EQ(op->state(), Op::Finished);
    EXPECT_TRUE(op->isCancelled());
    ASSERT_TRUE(op->error());
    // The cancel is reported as NSURLErrorCancelled, -999, with the URL of the request, and no
    // response is set.
    EXPECT_EQ(op->error()->code, -999);
    EXPECT_EQ(op->error()->domain, "NSURLErrorDomain");
    EXPECT_EQ(op->error()->failingURL, gw.url());
    EXPECT_FALSE(op->response());
    EXPECT_EQ(seen, (std::vector<std::string>{"will", "did"}));
    op->cancel();  // after the end: nothing more happens
    EXPECT_EQ(op->error()->code, -999);
    gw.stop();
}

TEST_F(RequestOperationTest, BodiesFrom160BytesGoGzippedWhenAskedAndCookieIsAlwaysSent) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    // The limit is pinned from both sides: 159 bytes go plain and 160 go gzipped, but only if gzip
    // was asked for.
    struct Case {
        std::size_t size;
        bool gzip;
        std::optional<std::optional<std::vector<std::uint8_t>>> compression;  // unset: real gzip
        bool sentCompressed;
    };
    const std::vector<Case> cases = {
        {159, true, std::nullopt, false},
        {160, true, std::nullopt, true},
        {160, false, std::nullopt, false},
        {4000, true, std::nullopt, true},
        // Compression that fails or yields nothing sends the body plain.
        {500, true, std::optional<std::vector<std::uint8_t>>{}, false},
        {500, true, std::optional<std::vector<std::uint8_t>>{std::vector<std::uint8_t>{}}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::to_string(c.size) + (c.gzip ? " gzip" : " plain") + " case " + std::to_string(i));
        // The prefix is 28 bytes, shorter than the smallest case, so padding brings the body to
        // exactly c.size. A body one byte off would spoil the 159 and 160 rows.
        std::string body = "operationType=t&requestData=";
        while (body.size() < c.size) body += static_cast<char>('a' + body.size() % 26);
        auto op = post(gw, body);
        op->setRequestBodyGZip(c.gzip);
        op->compressed = c.compression;
        run(op);
        ASSERT_FALSE(op->error());
        auto sent = gw.requests().back();
        // Holds for compressed cases too, as the gateway records the inflated body. Whether gzip
        // was used has to be read from the headers.
        EXPECT_EQ(sent.body, body);
        // An empty cookie store still gives the header, empty.
        EXPECT_EQ(op->request().valueForHTTPHeaderField("Cookie"), "");
        EXPECT_EQ(sent.header("Accept-Encoding"), "gzip, deflate");
        if (c.sentCompressed) {
            EXPECT_EQ(sent.header("Content-Encoding"), "gzip");
            // The operation's own request now holds the gzipped bytes in place of the original
            // body, and Content-Length counts those, not the plain size.
            const auto& gz = *op->request().body;
            EXPECT_EQ(FakeGateway::inflate(text(gz)), body);
            EXPECT_EQ(sent.header("Content-Length"), std::to_string(gz.size()));
        } else {
            EXPECT_FALSE(sent.header("Content-Encoding"));
            EXPECT_FALSE(op->request().valueForHTTPHeaderField("Content-Encoding"));
            EXPECT_EQ(op->request().body, bytes(body));
            EXPECT_EQ(sent.header("Content-Length"), std::to_string(body.size()));
        }
    }

    // The shared store's cookies for the gateway's host go out.
    auto& store = apsec::APHTTPCookieStorageMXXTIY::sharedHTTPCookieStorage();
    // The first cookie names the gateway's host, the second has no domain and goes to every host,
    // and the third belongs elsewhere and is held back. That leaves "a=1;b=2;".
    store.setCookie(apsec::APHTTPCookieUtilsMXXTIY::cookieFromString("a=1; Domain=127.0.0.1"));
    store.setCookie(apsec::APHTTPCookieUtilsMXXTIY::cookieFromString("b=2"));
    store.setCookie(apsec::APHTTPCookieUtilsMXXTIY::cookieFromString("c=3; Domain=other.example"));
    auto withStore = post(gw);
    run(withStore);
    EXPECT_EQ(gw.requests().back().header("Cookie"), "a=1;b=2;");

    // The cookie text loses one trailing ",".
    for (const auto& [stored, header] : std::vector<std::pair<std::string, std::string>>{
             {"a=1;b=2;,", "a=1;b=2;"}, {"a=1;", "a=1;"}, {",", ""}, {"a=1,,", "a=1,"}}) {
        auto op = post(gw);
        // Replaces the text from the shared store, which still holds the cookies set above.
        op->cookies = stored;
        run(op);
        EXPECT_EQ(op->request().valueForHTTPHeaderField("Cookie"), header) << stored;
        // The text "," shrinks to nothing, and that case is checked on the operation's request
        // alone.
        if (!header.empty()) { EXPECT_EQ(gw.requests().back().header("Cookie"), header) << stored; }
    }
}

TEST_F(RequestOperationTest, ReplyTextFollowsTheNamedCharset) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    // A charset that is unknown, or bytes that do not fit it, cost only the text: responseString()
    // is unset while the operation ends without error and responseData() keeps the raw bytes. The
    // parameter name is matched in any case and quotes around the value are dropped. In GBK, d6 d0
    // is the character that UTF-8 writes as e4 b8 ad.
    struct Case {
        std::string contentType;
        std::string body;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {"application/json", "{\"k\":\"\xe4\xb8\xad\"}", "{\"k\":\"\xe4\xb8\xad\"}"},  // UTF-8 by default
        {"text/plain; charset=GBK", "\xd6\xd0", "\xe4\xb8\xad"},
        {"text/plain; Charset=\"iso-8859-1\"", "caf\xe9", "caf\xc3\xa9"},
        {"text/plain; charset=x-no-such", "abc", std::nullopt},
        {"application/json", "caf\xe9", std::nullopt},  // not UTF-8
    };
    for (const auto& c : cases) {
        gw.script({200, {}, c.body, c.contentType});
        auto op = post(gw);
        run(op);
        ASSERT_FALSE(op->error()) << c.contentType;
        EXPECT_EQ(op->responseData(), bytes(c.body)) << c.contentType;
        EXPECT_EQ(op->responseString(), c.text) << c.contentType;
    }
}

TEST_F(RequestOperationTest, RepliesAreInflatedAndKeptWholeUpToTheCap) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    std::string big;
    // Running numbers make the content differ along its length, so lost or swapped chunks would
    // show. The loop may overshoot, and the resize cuts the text to the cap exactly.
    for (std::size_t i = 0; big.size() < Op::kMaxReplyBytes; ++i) big += "{\"n\":" + std::to_string(i) + "},";
    big.resize(Op::kMaxReplyBytes);
    // The three replies are used in this order by the three operations below.
    gw.script({200, {}, big, "application/octet-stream", 0, true});        // exactly the cap, gzipped
    gw.script({200, {}, big + "x", "application/octet-stream", 0, true});  // one byte over once inflated
    gw.script({200, {}, big, "application/octet-stream"});                 // the cap, plain

    auto atCap = post(gw);
    run(atCap);
    ASSERT_FALSE(atCap->error());
    ASSERT_TRUE(atCap->responseData());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both bodies in full.
    EXPECT_TRUE(text(*atCap->responseData()) == big);
    // The count is of inflated bytes: it equals the full size although this reply travelled
    // gzipped.
    EXPECT_EQ(atCap->totalBytesRead(), static_cast<std::int64_t>(big.size()));

    auto over = post(gw);
    run(over);
    ASSERT_TRUE(over->error());
    // One byte too many fails the whole reply. The error is not the cancel code, and no truncated
    // data is left behind.
    EXPECT_NE(over->error()->code, -999);
    EXPECT_FALSE(over->responseData());

    auto plain = post(gw);
    run(plain);
    ASSERT_FALSE(plain->error());
    EXPECT_TRUE(text(*plain->responseData()) == big);
}

TEST_F(RequestOperationTest, TransferFailuresEndTheOperationWithTheirError) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    gw.script({200, {}, std::string(10000, 'd'), "application/octet-stream", 0, false, true});
    auto dropped = post(gw);
    run(dropped);
    ASSERT_TRUE(dropped->error());
    // A failed transfer must be told apart from a cancel, which uses -999, and it still has to
    // reach Finished or waiters would hang.
    EXPECT_NE(dropped->error()->code, -999);
    EXPECT_EQ(dropped->state(), Op::Finished);

    URLRequest r;
    r.url = "http://127.0.0.1:1/nothing";
    r.httpMethod = "POST";
    // The operation takes a copy, so r.url is still there to compare with the URL in the error.
    auto refused = std::make_shared<Op>(r);
    run(refused);
    ASSERT_TRUE(refused->error());
    EXPECT_EQ(refused->error()->failingURL, r.url);
}

TEST_F(RequestOperationTest, TLSIsVerifiedAgainstTheGivenAnchor) {
    FakeGateway gw(root);
    // Without openssl there is no certificate to serve, so the test is skipped and not failed.
    if (!gw.ok()) GTEST_SKIP() << "no HTTPS gateway (openssl missing)";
    auto trusted = post(gw);
    run(trusted);
    EXPECT_FALSE(trusted->error());
    EXPECT_EQ(trusted->responseString(), "{\"resultStatus\":1000}");

    auto untrusted = post(gw);
    // Drops the gateway's CA before the run, leaving nothing that vouches for its certificate.
    untrusted->request().caFile.clear();
    run(untrusted);
    ASSERT_TRUE(untrusted->error());
    EXPECT_FALSE(untrusted->response());
    // The count stays at the first operation's request: the second broke off at the handshake,
    // before any HTTP was sent.
    EXPECT_EQ(gw.requests().size(), 1u);
}

TEST_F(RequestOperationTest, AnOperationStartedWithAResponseFinishesWithoutSending) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    auto op = post(gw);
    apsec::HTTPURLResponse earlier;
    earlier.statusCode = 304;
    // A response that is already there makes the operation go to finished without contacting the
    // gateway, hence the empty request list below.
    op->setResponse(earlier);
    run(op);
    EXPECT_EQ(op->state(), Op::Finished);
    EXPECT_TRUE(gw.requests().empty());
}

TEST_F(RequestOperationTest, TheActivityIndicatorShowsDuringTransfersThatAskForIt) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    auto& app = platform::UIApplication::shared();
    for (bool visible : {true, false}) {
        // Starting from off means that the sampled value comes from this operation and not from
        // the round before.
        app.setNetworkActivityIndicatorVisible(false);
        auto op = post(gw);
        op->setNetworkActivityIndicatorVisible(visible);
        run(op);
        EXPECT_EQ(op->indicatorDuringTransfer.load(), visible);
        EXPECT_FALSE(app.networkActivityIndicatorVisible());
    }
}

}  // namespace

}  // namespace request_operation_tests
