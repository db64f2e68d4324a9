/*
 * Drives single gateway calls from building the request to the decoded result, against a scripted
 * fake gateway. A test queues a reply with script(), runs an operation through the fixture's
 * call(), then reads rpcError(), resultObject() or the request the gateway recorded. The reply has
 * to be scripted first, because call() blocks until the operation has finished. Operation types
 * whose replies might be cached carry the process id, so entries left by another run cannot
 * answer.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "APSecSecuritySDK/Sources/rpc/DTRpcOperationMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTURLCacheMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/tests/FakeGateway.hpp"
#include "platform/OperationQueue.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace rpc_call_tests {

using apsec::DTRpcMethodMXXTIY;
using apsec::DTRpcOperationMXXTIY;
using apsec::RpcArray;
using apsec::RpcDictionary;
using apsec::RpcValue;
using qvtest::FakeGateway;

namespace {

std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// The default return type is the encoding of an NSString object, so results are decoded as text.
// That is why the number 7 in the envelope table is expected back as "7".
DTRpcMethodMXXTIY method(const std::string& type = "alipay.test.op", const std::string& returnType = "@\"NSString\"") {
    DTRpcMethodMXXTIY m;
    m.operationType = type;
    m.returnType = returnType;
    return m;
}

class RpcCallTest : public qvtest::PlatformTest {
protected:
    // The queue is drained before the base class tears its environment down, so no operation is
    // still running against it.
    void TearDown() override {
        queue.waitUntilAllOperationsAreFinished();
        PlatformTest::TearDown();
    }
    // The default parameter list is present but empty, which is not the same as std::nullopt: the
    // two give different request bodies.
    std::shared_ptr<DTRpcOperationMXXTIY> call(FakeGateway& gw, DTRpcMethodMXXTIY m = method(),
                                               std::optional<RpcArray> params = RpcArray{}) {
        auto op = std::make_shared<DTRpcOperationMXXTIY>(gw.url(), std::move(m), std::move(params));
        run(op);
        return op;
    }
    // Blocks the test thread until the operation ends, so its error and result can be read without
    // further waiting.
    void run(const std::shared_ptr<DTRpcOperationMXXTIY>& op) {
        queue.addOperation(op);
        op->waitUntilFinished();
    }
    platform::OperationQueue queue{10};
};

TEST(RpcRequestBody, FormBodyTable) {
    RpcDictionary model{{"k", RpcValue("a b/ü")}};
    // A missing parameter list gives a literal [] that is not escaped, while an empty one is
    // serialized and escaped to %5B%5D. Of the punctuation in the third row only -._~ stays as it
    // is. In the last row the space becomes %20 and not +, the slash gets no JSON backslash, and ü
    // goes out as its UTF-8 bytes %C3%BC.
    const struct {
        std::optional<RpcArray> params;
        std::string body;
    } rows[] = {
        {std::nullopt, "operationType=op.x&requestData=[]"},
        {RpcArray{}, "operationType=op.x&requestData=%5B%5D"},
        {RpcArray{RpcValue("-._~!*'();:@&=+$,/?%#")},
         "operationType=op.x&requestData=%5B%22-._~%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%22%5D"},
        {RpcArray{RpcValue::dictionary(model)}, "operationType=op.x&requestData=%5B%7B%22k%22%3A%22a%20b%2F%C3%BC%22%7D%5D"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(text(DTRpcOperationMXXTIY::buildRequestData(method("op.x"), row.params)), row.body);
}

TEST_F(RpcCallTest, HeadersOfARequestAndItsCopy) {
    // The operation is never queued: its request can be read straight after construction. The
    // caller's lower-case connection and content-type are there to show that header names are
    // matched without regard to case.
    auto op = std::make_shared<DTRpcOperationMXXTIY>(
        "http://127.0.0.1:1/g", method(), RpcArray{},
        apsec::RpcHeaders{{"X-Extra", "1"}, {"connection", "close"}, {"content-type", "text/plain"}});
    auto& r = op->request();
    EXPECT_EQ(r.httpMethod, "POST");
    EXPECT_EQ(r.timeoutInterval, 10);
    EXPECT_EQ(r.valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(r.valueForHTTPHeaderField("Connection"), "Keep-Alive");  // set headers win
    EXPECT_EQ(r.valueForHTTPHeaderField("X-Extra"), "1");
    EXPECT_EQ(r.valueForHTTPHeaderField("Content-Length"), std::to_string(r.body->size()));
    EXPECT_FALSE(r.valueForHTTPHeaderField("If-None-Match"));
    // A missing header turns into an empty string, which then fails the pattern below instead of
    // throwing here.
    const std::string uuid = r.valueForHTTPHeaderField("uuid").value_or("");
    EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"))) << uuid;

    // A copy counts as a new call: it gets its own uuid and starts unfinished, but keeps the body
    // and the caller's extra headers.
    auto again = op->copy();
    EXPECT_NE(again->request().valueForHTTPHeaderField("uuid"), uuid);
    EXPECT_EQ(again->request().valueForHTTPHeaderField("X-Extra"), "1");
    EXPECT_EQ(again->request().body, r.body);
    EXPECT_FALSE(again->isFinished());

    // A number as the last argument replaces the default timeout of 10 checked above.
    auto timed = std::make_shared<DTRpcOperationMXXTIY>("http://127.0.0.1:1/g", method(), std::nullopt, 3.5);
    EXPECT_EQ(timed->request().timeoutInterval, 3.5);
}

TEST_F(RpcCallTest, EnvelopeTable) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    // The status is read leniently: "1000" and 1000.9 both count as 1000, which is success, and
    // "0999" reads as 999. A status that is missing or is an array gives neither an error nor a
    // result. Other readable statuses become the error code, with text that holds no number giving
    // 0 and too many digits clamping to INT64_MAX.
    const struct {
        int status;
        std::string body;
        std::optional<std::int64_t> code;  // nothing: no error
        // The reason is the memo if that is text, otherwise empty. The description falls back from
        // tips to memo to the digits of the code: 2001 is described as "t", 999 as "m" and 2000,
        // with both empty, as "2000". A body that is not a JSON object gives code 2, and HTTP 500
        // gives code 0 although its body reports 1000.
        std::string reason, description;
        RpcValue result;
    } rows[] = {
        {200, R"({"resultStatus":1000,"result":"ok"})", {}, "", "", RpcValue("ok")},
        {200, R"({"resultStatus":"1000","result":7})", {}, "", "", RpcValue("7")},
        {200, R"({"resultStatus":1000.9,"result":"t"})", {}, "", "", RpcValue("t")},
        {200, R"({"resultStatus":1000})", {}, "", "", RpcValue()},
        {200, R"({"result":"x"})", {}, "", "", RpcValue()},
        {200, R"({"resultStatus":[1000],"result":"x"})", {}, "", "", RpcValue()},
        {200, R"({"resultStatus":"0999","memo":"m"})", 999, "m", "m", RpcValue()},
        {200, R"({"resultStatus":2000,"memo":"","tips":""})", 2000, "", "2000", RpcValue()},
        {200, R"({"resultStatus":2001,"memo":"m","tips":"t"})", 2001, "m", "t", RpcValue()},
        {200, R"({"resultStatus":2002,"memo":5,"tips":[1]})", 2002, "", "2002", RpcValue()},
        {200, R"({"resultStatus":"abc"})", 0, "", "0", RpcValue()},
        {200, R"({"resultStatus":"99999999999999999999"})", INT64_MAX, "", std::to_string(INT64_MAX), RpcValue()},
        {200, "not json", 2, "The response string: not json", "服务端返回的数据格式不正确。", RpcValue()},
        {200, "[1000]", 2, "The response string: [1000]", "服务端返回的数据格式不正确。", RpcValue()},
        {200, "\"x\"", 2, "The response string: \"x\"", "服务端返回的数据格式不正确。", RpcValue()},
        {500, R"({"resultStatus":1000})", 0, "服务器返回的 HTTP 状态码: 500", "系统错误，请稍候再试。", RpcValue()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        gw.script({row.status, {}, row.body});
        auto op = call(gw);
        const auto err = op->rpcError();
        // This has to be an ASSERT: past it, an error implies that the row has a code, so reading
        // *row.code is valid. An unexpected error prints its reason.
        ASSERT_EQ(err.has_value(), row.code.has_value()) << (err ? err->reason : "");
        if (err) {
            EXPECT_EQ(err->domain, "DTRpcErrorDomain");
            EXPECT_EQ(err->code, *row.code);
            EXPECT_EQ(err->reason, row.reason);
            EXPECT_EQ(err->description, row.description);
            // A cause is attached to transfer failures, and here the transfer itself succeeded.
            EXPECT_FALSE(err->cause);
        }
        EXPECT_EQ(op->resultObject(), row.result);
    }
}

TEST_F(RpcCallTest, EmptyReplyAndUndecodableResult) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    // The unknown charset does not matter here: with no bytes to decode, the call ends in code 1.
    gw.script({200, {}, "", "application/json; charset=x-unknown-charset"});
    auto op = call(gw);
    ASSERT_TRUE(op->rpcError());
    EXPECT_EQ(op->rpcError()->code, 1);
    EXPECT_EQ(op->rpcError()->reason, "服务端返回的数据为空。");

    // A dictionary result type given a string raises inside the decoder.
    gw.script({200, {}, R"({"resultStatus":1000,"result":"x"})"});
    auto typed = method("alipay.test.op", "@\"NSDictionary\"");
    typed.elementClass = "NSString";
    op = call(gw, typed);
    ASSERT_TRUE(op->rpcError());
    // The envelope reported success, so code 3 comes from turning the result into the declared
    // type. No partial result is left behind.
    EXPECT_EQ(op->rpcError()->code, 3);
    EXPECT_EQ(op->rpcError()->description, "反序列化对象出错");
    EXPECT_FALSE(op->rpcError()->reason.empty());
    EXPECT_FALSE(op->resultObject());

    gw.script({200, {}, R"({"resultStatus":1000,"result":true})"});
    // B is the type encoding of a bool, so this covers a scalar return type next to the object
    // types above.
    op = call(gw, method("alipay.test.op", "B"));
    EXPECT_FALSE(op->rpcError());
    EXPECT_TRUE(op->resultObject());
}

TEST_F(RpcCallTest, TransferFailuresAreWrappedWithTheirCause) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    // The reply is held back so that the cancel arrives while the call is still in flight.
    gw.script({200, {}, "late", "text/plain", 10000});
    auto op = std::make_shared<DTRpcOperationMXXTIY>(gw.url(), method(), RpcArray{});
    // Queued directly, because call() would block until the operation ended and leave no chance to
    // cancel it.
    queue.addOperation(op);
    // Once the gateway has the request, the cancel hits a running transfer and not an operation
    // still waiting in the queue.
    ASSERT_TRUE(gw.waitForRequests(1));
    op->cancel();
    op->waitUntilFinished();
    ASSERT_TRUE(op->rpcError());
    EXPECT_EQ(op->rpcError()->code, 4);
    EXPECT_EQ(op->rpcError()->reason, "网络已取消");
    EXPECT_EQ(op->rpcError()->description, "网络已取消");
    ASSERT_TRUE(op->rpcError()->cause);
    // -999 is the platform's URL error for a cancelled load. The outer error has its own code 4
    // and keeps this one as the cause.
    EXPECT_EQ(op->rpcError()->cause->code, -999);
    gw.stop();

    // Nothing listens on the port any more.
    auto refused = call(gw);
    ASSERT_TRUE(refused->rpcError());
    // Code 0 is also what a bad HTTP status gives; the cause below is what marks this as a
    // transfer failure.
    EXPECT_EQ(refused->rpcError()->code, 0);
    EXPECT_EQ(refused->rpcError()->reason, "网络无法连接");
    EXPECT_EQ(refused->rpcError()->description, "网络无法连接");
    ASSERT_TRUE(refused->rpcError()->cause);
    EXPECT_NE(refused->rpcError()->cause->code, -999);
    EXPECT_FALSE(refused->responseJSON());
}

TEST_F(RpcCallTest, NotModifiedRepliesUseTheCachedEntryOrFail) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    const std::string body = R"({"resultStatus":1000,"result":"cached"})";
    const std::vector<std::uint8_t> bytes(body.begin(), body.end());
    const std::string etag = *apsec::DTURLCacheMXXTIY::CalculateETag(bytes);
    // The process id makes the operation type new to the cache, so the first call finds no entry
    // and sends no If-None-Match.
    const auto m = method("alipay.test.etag." + std::to_string(::getpid()));

    gw.script({200, {{"ETag", etag}}, body});
    auto first = call(gw, m);
    EXPECT_EQ(first->resultObject(), RpcValue("cached"));
    EXPECT_FALSE(gw.requests().back().header("If-None-Match"));

    // The 304 has no body, so the text "cached" in the second result can only come from the entry
    // the first call stored.
    gw.script({304, {}, ""});
    auto second = call(gw, m);
    EXPECT_EQ(gw.requests().back().header("If-None-Match"), etag);
    EXPECT_FALSE(second->rpcError());
    EXPECT_EQ(second->resultObject(), RpcValue("cached"));

    // A body the cache never saw: a 304 leaves no reply at all.
    gw.script({304, {}, ""});
    auto orphan = call(gw, method("alipay.test.no-entry"));
    // Without an entry the 304 is treated as an empty reply, code 1, and not as an HTTP status
    // error.
    ASSERT_TRUE(orphan->rpcError());
    EXPECT_EQ(orphan->rpcError()->code, 1);
    EXPECT_EQ(orphan->rpcError()->description, "服务端返回的数据为空。");
    EXPECT_FALSE(orphan->response());
}

TEST_F(RpcCallTest, RedirectsEndTheCallAndAreNeitherFollowedNorCached) {
    FakeGateway gw, elsewhere;
    ASSERT_TRUE(gw.ok() && elsewhere.ok());
    // The redirect's own body is a complete success envelope with a matching ETag. Decoding it
    // would give "moved" as a result, and storing it would give the next call an entry to use.
    const std::string body = R"({"resultStatus":1000,"result":"moved"})";
    const std::string etag = *apsec::DTURLCacheMXXTIY::CalculateETag(std::vector<std::uint8_t>(body.begin(), body.end()));
    // The target would answer any request with success, so a followed redirect would show up as a
    // missing error as well as a recorded request.
    elsewhere.setDefaultReply({200, {{"ETag", etag}}, body});
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        const auto m = method("alipay.test.redirect." + std::to_string(status) + "." + std::to_string(::getpid()));
        gw.script({status, {{"Location", elsewhere.url()}, {"ETag", etag}}, body});
        auto op = call(gw, m);
        ASSERT_TRUE(op->rpcError());
        EXPECT_EQ(op->rpcError()->code, 0);
        EXPECT_EQ(op->rpcError()->reason, "服务器返回的 HTTP 状态码: " + std::to_string(status));
        EXPECT_FALSE(op->resultObject());

        // Nothing of the redirect was kept to answer a later 304.
        gw.script({304, {}, ""});
        auto again = call(gw, m);
        // No If-None-Match means that no entry was found for this operation type; the 304 then
        // ends in code 1, as for an unknown entry.
        EXPECT_FALSE(gw.requests().back().header("If-None-Match"));
        ASSERT_TRUE(again->rpcError());
        EXPECT_EQ(again->rpcError()->code, 1);
    }
    // Checked once after the loop, this covers all five statuses.
    EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace

}  // namespace rpc_call_tests
