/*
 * Runs HTTP and JSON request operations against local servers and checks what they deliver:
 * callbacks, errors, decoded text, resumed downloads, copies and archives. Each test builds a
 * request, starts the operation directly or through an operation queue, and waits until it
 * finishes or a callback has counted itself before reading the results. Acceptable status codes
 * and content types belong to operation classes rather than to single operations, so tests that
 * add to them change state shared by the whole process. The fixture clears those additions after
 * each test, which keeps the tests independent of their order.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "connectors/alipay/http/APHTTPRequestOperation.hpp"
#include "connectors/alipay/http/APJSONRequestOperation.hpp"
#include "connectors/alipay/tests/HttpOperationFixture.hpp"
#include "platform/tests/support/RawServer.hpp"

namespace http_request_tests {

using alipay::APError;
using alipay::APHTTPClass;
using alipay::APHTTPRequestOperation;
using alipay::APJSONRequestOperation;
using alipay::APURLRequest;
using qvtest::text;

namespace {

using HTTP = APHTTPRequestOperation;
using JSON = APJSONRequestOperation;

// Subclasses that define no set of their own.
const APHTTPClass& feedClass() {
    // A function-local static gives every call the same object, so a set added through one call is
    // found by the next. Its parent is the root HTTP class, where lookups end up until this class
    // gets a set of its own.
    static const APHTTPClass cls{"FeedOperation", &HTTP::httpClass(), std::nullopt, false};
    return cls;
}
const APHTTPClass& jsonChildClass() {
    // One level below the JSON class, so a lookup that starts here has to climb to the parent to
    // find the JSON content types.
    static const APHTTPClass cls{"JSONChildOperation", &JSON::jsonClass(), std::nullopt, false};
    return cls;
}

class HttpRequestTest : public qvtest::HttpOperationTest {
protected:
    // Codes and types added by a test outlive its operations. If the 404 added to the root class
    // stayed, the 404 row of the status table would succeed instead of failing with -1011. The
    // sets are reset before the base fixture is torn down.
    void TearDown() override {
        HTTP::resetAcceptableSets();
        qvtest::HttpOperationTest::TearDown();
    }
    // Builds the path that asks the test server for a given reply: reply(404, "text/plain",
    // "missing") gives "/reply?status=404&body=missing&type=text/plain". Nothing is escaped here,
    // so callers must pass type and body already percent-encoded where needed. An empty type
    // leaves the parameter out.
    std::string reply(int status, const std::string& type, const std::string& body) const {
        std::string path = "/reply?status=" + std::to_string(status) + "&body=" + body;
        if (!type.empty()) path += "&type=" + type;
        return path;
    }
};

// What the success/failure pair delivered.
struct Outcome {
    // Stays empty on success, so its presence tells which of the two callbacks ran.
    std::optional<APError> error;
    std::optional<std::vector<std::uint8_t>> body;
    // Counts both callbacks together, so a value of 1 means that success and failure did not both
    // arrive.
    int calls = 0;
    bool onMain = false;
    std::string queueLabel;
};

// The status is judged before the type: a 500 with image/png gives -1011, not -1016. The plain
// HTTP class takes the same image/png body that the JSON class refuses, because the root class
// starts without a type restriction.
TEST_F(HttpRequestTest, StatusTypeAndBodyDecideSuccessOrTheHTTPError) {
    struct Row {
        bool json;
        int status;
        std::string type, body;
        long code;  // 0: success
        // For a failing row, empty means the full text is not compared; the -1016 row is checked
        // in part further down.
        std::string description;
    } rows[] = {
        {false, 200, "text/plain", "ok", 0, ""},
        {false, 404, "text/plain", "missing", -1011, "Expected status code in (200-299), got 404"},
        {false, 304, "", "", -1011, "Expected status code in (200-299), got 304"},
        {false, 200, "image/png", "x", 0, ""},                 // every type is acceptable by default
        {true, 200, "application/json", "{}", 0, ""},
        {true, 200, "image/png", "x", -1016, ""},
        {true, 200, "image/png", "", 0, ""},                   // an empty body is never a type error
        {true, 500, "image/png", "x", -1011, "Expected status code in (200-299), got 500"},
        {true, 204, "", "", 0, ""},
    };
    for (const auto& row : rows) {
        auto request = get(reply(row.status, row.type, row.body));
        // Both kinds are held through the base pointer, so one pair of callbacks and one set of
        // checks serves every row.
        std::shared_ptr<HTTP> op = row.json ? std::make_shared<JSON>(request) : std::make_shared<HTTP>(request);
        Outcome out;
        op->setCompletionBlockWithSuccess(
            [&](const std::shared_ptr<HTTP>&, const std::optional<std::vector<std::uint8_t>>& body) {
                ++out.calls;
                out.onMain = platform::isMainThread();
                out.body = body;
            },
            [&](const std::shared_ptr<HTTP>&, const APError& e) {
                ++out.calls;
                out.onMain = platform::isMainThread();
                out.error = e;
            });
        // Declared after the outcome that the callbacks write to, and therefore destroyed before
        // it.
        platform::OperationQueue queue;
        queue.addOperation(op);
        ASSERT_TRUE(pumpUntil([&] { return out.calls > 0; })) << row.status << row.type;
        EXPECT_EQ(out.calls, 1);
        EXPECT_TRUE(out.onMain);
        const std::string label = std::to_string(row.status) + " " + row.type + " '" + row.body + "'";
        if (row.code == 0) {
            // The streamed message is evaluated only when the expectation fails, which is exactly
            // when there is an error to dereference.
            EXPECT_FALSE(out.error) << label << " " << out.error->localizedDescription;
            // For an empty reply only the lack of an error is checked; whether the body arrives as
            // empty or absent is left open here.
            if (!row.body.empty()) {
                EXPECT_EQ(text(out.body), row.body) << label;
            }
            continue;
        }
        // An assertion rather than an expectation, because the lines below dereference the error.
        ASSERT_TRUE(out.error) << label;
        EXPECT_EQ(out.error->domain, "APNetworkingErrorDomain") << label;
        EXPECT_EQ(out.error->code, row.code) << label;
        if (!row.description.empty()) {
            EXPECT_EQ(out.error->localizedDescription, row.description);
        }
        // Only the end of the message is fixed, so the list of accepted types in front of it can
        // change without breaking this test.
        if (row.code == -1016) {
            EXPECT_NE(out.error->localizedDescription.find(", got image/png"), std::string::npos)
                << out.error->localizedDescription;
        }
        // The error carries enough to diagnose a refusal without the operation: the address, the
        // body the server sent as the recovery suggestion, and the response. For the 304 row that
        // suggestion is an empty string.
        EXPECT_EQ(out.error->userInfo["NSErrorFailingURLKey"], request.url);
        EXPECT_EQ(out.error->userInfo["NSLocalizedRecoverySuggestion"], row.body);
        ASSERT_TRUE(out.error->failingResponse);
        EXPECT_EQ(out.error->failingResponse->statusCode, row.status);
        // Kept once made.
        EXPECT_EQ(op->error()->localizedDescription, out.error->localizedDescription);
    }
}

// A cancelled operation must still report back, with code -999 and on the queue chosen for
// failures. A null success callback is accepted alongside a real failure callback.
TEST_F(HttpRequestTest, ConnectionFailuresReachTheFailureCallbackOnItsQueue) {
    auto queue = std::make_shared<platform::SerialQueue>("failures");
    auto op = std::make_shared<HTTP>(get("/bytes/10"));
    op->setFailureCallbackQueue(queue);
    std::atomic<int> calls{0};
    std::string label;
    long code = 0;
    // The label and the code are written before the atomic counter goes up, so once the waiting
    // thread sees 1 it can read both without a lock.
    op->setCompletionBlockWithSuccess(nullptr, [&](const std::shared_ptr<HTTP>&, const APError& e) {
        label = platform::SerialQueue::currentLabel();
        code = e.code;
        ++calls;
    });
    // Cancelling before the start makes the result certain: the ten-byte reply has no chance to
    // arrive first and turn this into a success.
    op->cancel();
    op->start();
    ASSERT_TRUE(pumpUntil([&] { return calls.load() == 1; }));
    EXPECT_EQ(label, "failures");
    EXPECT_EQ(code, -999);
}

TEST_F(HttpRequestTest, StatusCodeListsAndPerClassSets) {
    EXPECT_EQ(HTTP::describeStatusCodes(HTTP::acceptableStatusCodes(HTTP::httpClass())), "200-299");
    // Neighbouring codes are joined into a range only when they are consecutive: 200 and 204 stay
    // single, while 300, 301 and 302 become 300-302. An empty set gives an empty string.
    EXPECT_EQ(HTTP::describeStatusCodes({200, 204, 300, 301, 302}), "200,204,300-302");
    EXPECT_EQ(HTTP::describeStatusCodes({}), "");

    // Codes added to a subclass reach it, not its parent.
    HTTP::addAcceptableStatusCodes(feedClass(), {304});
    // The first addition gives the subclass its own set, which begins with what it inherited:
    // 200-299 from the root plus 304.
    EXPECT_EQ(HTTP::describeStatusCodes(HTTP::acceptableStatusCodes(feedClass())), "200-299,304");
    EXPECT_EQ(HTTP::describeStatusCodes(HTTP::acceptableStatusCodes(HTTP::httpClass())), "200-299");
    // Codes added to the root reach subclasses without their own.
    HTTP::addAcceptableStatusCodes(HTTP::httpClass(), {404});
    EXPECT_EQ(HTTP::describeStatusCodes(HTTP::acceptableStatusCodes(JSON::jsonClass())), "200-299,404");
    // The subclass got its own set above, so the 404 added later to the root does not reach it.
    // The JSON class has no status set of its own and does see it.
    EXPECT_EQ(HTTP::describeStatusCodes(HTTP::acceptableStatusCodes(feedClass())), "200-299,304");

    // Types added to "every type" make the class accept only those; subclasses follow.
    EXPECT_FALSE(HTTP::acceptableContentTypes(HTTP::httpClass()));
    // The root starts with no set, which means no restriction. Adding one type therefore narrows
    // the class from everything to text/csv alone.
    HTTP::addAcceptableContentTypes(HTTP::httpClass(), {"text/csv"});
    EXPECT_EQ(HTTP::acceptableContentTypes(HTTP::httpClass()), std::set<std::string>{"text/csv"});
    // Status codes and content types are tracked separately: this class already has its own codes
    // but still inherits its types.
    EXPECT_EQ(HTTP::acceptableContentTypes(feedClass()), std::set<std::string>{"text/csv"});
    HTTP::addAcceptableContentTypes(feedClass(), {"text/xml"});
    EXPECT_EQ(HTTP::acceptableContentTypes(feedClass()), (std::set<std::string>{"text/csv", "text/xml"}));
    EXPECT_EQ(HTTP::acceptableContentTypes(HTTP::httpClass()), std::set<std::string>{"text/csv"});
    // The JSON class answers its own set; its subclass inherits it and additions to it.
    EXPECT_EQ(HTTP::acceptableContentTypes(JSON::jsonClass())->size(), 6u);
    // The root's text/csv did not reach the JSON class, which has a set of its own. Adding it here
    // takes the count from 6 to 7, and the child, which has none, reads the parent's seven.
    HTTP::addAcceptableContentTypes(JSON::jsonClass(), {"text/csv"});
    EXPECT_EQ(HTTP::acceptableContentTypes(jsonChildClass())->size(), 7u);

    // An operation of a class judges by its class's current set.
    auto op = std::make_shared<HTTP>(get(reply(404, "text/csv", "gone")));
    // Passes only because of the additions above: the root now accepts both status 404 and type
    // text/csv, and either check alone would have refused this reply.
    op->start();
    ASSERT_TRUE(finishes(op));
    EXPECT_FALSE(op->error()) << op->error()->localizedDescription;
}

TEST_F(HttpRequestTest, AcceptHeadersDecideWhichRequestsASubclassCanProcess) {
    struct Row {
        std::optional<std::string> accept;
        std::string path;
        bool json, http, feed;
    } rows[] = {
        {std::nullopt, "/a", false, true, false},
        {"application/json", "/a", true, true, false},
        {" text/html ;q=0.9 , image/png", "/a", true, true, false},
        {"image/png,,;x", "/a", false, true, false},
        {"image/png", "/data.json", true, true, false},
        {"image/png", "/data.json?x=1", true, true, false},
        {std::nullopt, "/json", false, true, false},
        {"text/xml", "/a", false, true, true},
    };
    // The root is unrestricted at this point, so the subclass ends up accepting text/xml only.
    // That is why it refuses a request without an Accept header, which the root class takes.
    HTTP::addAcceptableContentTypes(feedClass(), {"text/xml"});
    for (const auto& row : rows) {
        APURLRequest r = get(row.path);
        if (row.accept) r.setValue(*row.accept, "Accept");
        EXPECT_EQ(JSON::canProcessRequest(r), row.json) << row.accept.value_or("-") << row.path;
        EXPECT_EQ(HTTP::canProcessRequest(HTTP::httpClass(), r), row.http);
        EXPECT_EQ(HTTP::canProcessRequest(feedClass(), r), row.feed) << row.accept.value_or("-");
    }
}

// The path runs from the first slash after the authority up to the query or fragment. A slash
// inside "?next=/data.json" does not start one, and an address without "//" has none. The scheme
// is matched in either case, and user and port are skipped.
TEST_F(HttpRequestTest, PathIsReadFromAnAddressWithAnAuthorityOnly) {
    const std::pair<const char*, const char*> rows[] = {
        {"https://h.example/a/data.json?x=1#f", "/a/data.json"},
        {"HTTPS://u@h.example:8443/a", "/a"},
        {"https://h.example", ""},
        {"https://h.example?next=/data.json", ""},
        {"https://h.example#/data.json", ""},
        {"mailto:x/data.json", ""},
        {"no address", ""},
    };
    for (const auto& [url, path] : rows) {
        APURLRequest r;
        r.url = url;
        // The JSON class does not accept image/png, so its answer below depends on the path alone.
        r.setValue("image/png", "Accept");
        EXPECT_EQ(r.path(), path) << url;
        EXPECT_EQ(JSON::canProcessRequest(r), std::string(path).ends_with(".json")) << url;
    }
}

// Both operations must end with the same UTF-8 string, in which C3 A9 is the letter é: one from a
// reply without a charset, the other from a reply that names utf-8.
TEST_F(HttpRequestTest, TextWithoutACharsetDecodesAsLatin1) {
    auto op = std::make_shared<HTTP>(get("/latin1"));
    op->start();
    ASSERT_TRUE(finishes(op));
    EXPECT_EQ(op->responseStringEncoding(), "iso-8859-1");
    EXPECT_EQ(op->responseString(), "caf\xC3\xA9");

    // The space and the two bytes of é are percent-encoded because the helper puts its arguments
    // into the query as they are.
    auto named = std::make_shared<HTTP>(get(reply(200, "text/plain;%20charset=utf-8", "caf%C3%A9")));
    named->start();
    ASSERT_TRUE(finishes(named));
    EXPECT_EQ(named->responseStringEncoding(), "utf-8");
    EXPECT_EQ(named->responseString(), "caf\xC3\xA9");
}

TEST_F(HttpRequestTest, PauseAndResumeContinueAfterTheKeptBytes) {
    const std::size_t n = 20000;
    // Holding the gate stops the reply partway, so the pause falls at a known point. The Range
    // header expected below needs exactly 1000 bytes to have arrived by then.
    gate.hold();
    auto op = std::make_shared<HTTP>(get("/held/" + std::to_string(n)));
    op->start();
    ASSERT_TRUE(pumpUntil([&] { return op->totalBytesRead() >= 1000; }));
    op->pause();
    EXPECT_TRUE(op->isPaused());
    EXPECT_EQ(op->request().valueForHTTPHeaderField("Range"), "bytes=1000-");
    // The validator goes with the range, so that a server whose content has changed can send the
    // whole body instead of a part that no longer fits.
    EXPECT_EQ(op->request().valueForHTTPHeaderField("If-Range"), "v1");
    // Opened before the resume, because the second request needs the rest of the bytes to finish.
    gate.release();
    op->resume();
    ASSERT_TRUE(finishes(op));
    EXPECT_FALSE(op->error());
    EXPECT_TRUE(qvtest::sameBytes(text(op->responseData()), qvtest::patternBytes(0, n)));
    // One entry per request, written as Range, a bar, then If-Range. The first request carried
    // neither header, hence the lone bar.
    EXPECT_EQ(seenRanges(), (std::vector<std::string>{"|", "bytes=1000-|v1"}));

    // Paused, finished or cancelled: the headers are still rewritten, the state kept.
    op->pause();
    EXPECT_TRUE(op->isFinished());
    EXPECT_EQ(op->request().valueForHTTPHeaderField("Range"), "bytes=" + std::to_string(n) + "-");
}

TEST_F(HttpRequestTest, ARangedStartTakesOnlyAReplyThatContinuesTheKeptBytes) {
    // Writes the header block by hand so that a reply can carry a missing or mismatched
    // Content-Range. An empty range leaves that header out.
    auto head = [](const std::string& status, const std::string& range, std::size_t length) {
        std::string h = "HTTP/1.1 " + status + "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                        std::to_string(length) + "\r\nConnection: close\r\n";
        if (!range.empty()) h += "Content-Range: " + range + "\r\n";
        return h + "\r\n";
    };
    // With bytes 0-999 kept, a 206 is good only if its Content-Range starts at 1000. Starting at
    // 1001 would leave a gap, starting at 0 would repeat the kept bytes, and without the header
    // the position is unknown.
    struct Row {
        std::string reply;
        bool ok;
    } rows[] = {
        {head("206 Partial Content", "bytes 1000-2999/3000", 2000) + qvtest::patternBytes(1000, 2000), true},
        {head("206 Partial Content", "bytes 1001-2999/3000", 1999) + qvtest::patternBytes(1001, 1999), false},
        {head("206 Partial Content", "bytes 0-2999/3000", 3000) + qvtest::patternBytes(0, 3000), false},
        {head("206 Partial Content", "", 2000) + qvtest::patternBytes(1000, 2000), false},
        {head("200 OK", "", 3000) + qvtest::patternBytes(0, 3000), true},  // the whole body replaces the kept bytes
    };
    qvtest::RawServer raw;
    ASSERT_GT(raw.port(), 0);
    int i = 0;
    for (const auto& row : rows) {
        auto stream = alipay::APOutputStream::toMemory();
        const std::string kept = qvtest::patternBytes(0, 1000);
        // Each row gets a fresh stream holding the first 1000 bytes, which must agree with the
        // "bytes=1000-" header set below.
        stream->write(reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size());
        APURLRequest r;
        r.url = raw.url("/file");
        r.setValue("bytes=1000-", "Range");
        auto op = std::make_shared<HTTP>(r);
        op->setOutputStream(stream);
        // The reply is put in place before the operation connects, and the wait after it finishes
        // keeps one row's exchange from running into the next.
        raw.answerOnce(row.reply);
        op->start();
        ASSERT_TRUE(finishes(op)) << i;
        raw.waitUntilAnswered();
        EXPECT_EQ(!op->error().has_value(), row.ok) << i;
        if (row.ok) {
            // Both accepted replies end with the same 3000 bytes: 1000 kept plus 2000 new, or 3000
            // new in place of the kept ones rather than 4000 in total.
            EXPECT_TRUE(qvtest::sameBytes(text(op->responseData()), qvtest::patternBytes(0, 3000))) << i;
        } else {
            // A 206 that does not fit is reported with the code used for a bad status, although
            // 206 itself lies within 200-299.
            EXPECT_EQ(op->error()->code, -1011) << i;
        }
        ++i;
    }
}

TEST_F(HttpRequestTest, JSONOperationsHandTheBodyOnUnchanged) {
    std::string body = "\x01\x00{\"a\":1}\xFF";
    body[1] = '\0';
    // The body is captured by value, since the handler belongs to the server and should not depend
    // on this local. Success here also requires application/octet-stream to be among the types the
    // JSON class accepts.
    server.Get("/binary", [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    auto successQueue = std::make_shared<platform::SerialQueue>("success");
    // The callbacks fill the other fields first and raise the atomic counter last, so a reader
    // that has seen the count change also sees the rest.
    struct Seen {
        std::atomic<int> calls{0};
        std::optional<std::vector<std::uint8_t>> body;
        std::optional<alipay::APURLResponse> response;
        std::string url, queue;
        std::optional<APError> error;
    };
    {
        Seen seen;
        auto op = JSON::JSONRequestOperationWithRequest(
            get("/binary"),
            [&](const APURLRequest& req, const std::optional<alipay::APURLResponse>& res, const JSON::Bytes& object) {
                seen.url = req.url;
                seen.response = res;
                seen.body = object;
                seen.queue = platform::SerialQueue::currentLabel();
                ++seen.calls;
            },
            nullptr);
        // Set before the operation is queued, so the callback cannot already have gone to the
        // default queue.
        op->setSuccessCallbackQueue(successQueue);
        platform::OperationQueue queue;
        queue.addOperation(op);
        ASSERT_TRUE(pumpUntil([&] { return seen.calls.load() == 1; }));
        EXPECT_EQ(text(seen.body), body);
        EXPECT_EQ(seen.url, get("/binary").url);
        EXPECT_EQ(seen.response->statusCode, 200);
        EXPECT_EQ(seen.queue, "success");
        // The response object is the raw bytes, not a parsed document.
        EXPECT_EQ(text(op->responseJSON()), body);
    }
    {  // empty body: no response object
        Seen seen;
        auto op = JSON::JSONRequestOperationWithRequest(
            get(reply(200, "application/json", "")),
            [&](const APURLRequest&, const std::optional<alipay::APURLResponse>&, const JSON::Bytes& object) {
                seen.body = object;
                ++seen.calls;
            },
            nullptr);
        EXPECT_FALSE(op->responseJSON());  // not finished yet
        op->start();
        ASSERT_TRUE(pumpUntil([&] { return seen.calls.load() == 1; }));
        // An empty body arrives as an absent value, not as an empty vector, so success callbacks
        // have to check before using it.
        EXPECT_FALSE(seen.body);
    }
    {  // a refused reply reaches the failure callback with its body
        Seen seen;
        // Failure callbacks receive the body as well as the error, so a caller can read what the
        // server said in its refusal.
        auto op = JSON::JSONRequestOperationWithRequest(
            get(reply(404, "application/json", "nope")), nullptr,
            [&](const APURLRequest&, const std::optional<alipay::APURLResponse>& res, const APError& e,
                const JSON::Bytes& object) {
                seen.error = e;
                seen.body = object;
                seen.response = res;
                ++seen.calls;
            });
        op->start();
        ASSERT_TRUE(pumpUntil([&] { return seen.calls.load() == 1; }));
        EXPECT_EQ(seen.error->code, -1011);
        EXPECT_EQ(text(seen.body), "nope");
        EXPECT_EQ(seen.response->statusCode, 404);
    }
}

TEST_F(HttpRequestTest, TheBodyIsReadOnTheProcessingQueue) {
    // The processing queue runs work off the main thread and says so.
    std::atomic<bool> ran{false}, flagged{false}, offMain{false};
    // The block captures locals by reference, so it has to run before the test returns. The check
    // of ran directly after the idle call relies on that call waiting for this queue too.
    JSON::processingQueueAsync([&] {
        flagged = JSON::isOnProcessingQueue();
        offMain = !platform::isMainThread();
        ran = true;
    });
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(flagged);
    EXPECT_TRUE(offMain);
    // The answer depends on the calling thread: it was true inside the block and is false here.
    EXPECT_FALSE(JSON::isOnProcessingQueue());
}

TEST_F(HttpRequestTest, HTTPOperationsArchiveAndCopyAsTheirOwnClass) {
    auto op = std::make_shared<JSON>(get("/bytes/10"));
    op->start();
    ASSERT_TRUE(finishes(op));
    // Called through the JSON type on a finished operation; the copy must keep that dynamic type
    // and not fall back to the plain HTTP class.
    auto copy = op->copyWithZone();
    EXPECT_EQ(copy->className(), "APJSONRequestOperation");
    EXPECT_TRUE(std::dynamic_pointer_cast<JSON>(copy));
    auto coder = platform::KeyedUnarchiver::fromData(*op->archivedData());
    ASSERT_TRUE(coder);
    EXPECT_EQ(coder->className(), "APJSONRequestOperation");
    auto back = JSON::initWithCoder(*coder);
    ASSERT_TRUE(back);
    // The archive was taken after the download finished, yet the restored operation is ready to
    // start again while still holding the ten bytes received.
    EXPECT_TRUE(back->isReady());
    EXPECT_EQ(text(back->responseData()), qvtest::patternBytes(0, 10));
}

}  // namespace

}  // namespace http_request_tests
