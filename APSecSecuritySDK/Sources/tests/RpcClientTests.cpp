/*
 * Exercises the RPC client as its callers see it: which configuration a call picks, what reaches
 * the gateway, how interceptors can watch or stop a call, and on which thread an answer arrives.
 * Synchronous calls have to run off the main thread, hence onBackground(), while asynchronous
 * answers show up only once the main loop has been settled. Thread configurations, request headers
 * and context values belong to one thread and are used up by the call or read that takes them, so
 * both the thread and the order of the steps matter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "APSecSecuritySDK/Sources/common/ComponentLog.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTRpcClientMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/tests/FakeGateway.hpp"
#include "platform/MainLoop.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace rpc_client_tests {

using namespace apsec;
using qvtest::FakeGateway;

namespace {

DTRpcMethodMXXTIY method(const std::string& type) {
    DTRpcMethodMXXTIY m;
    m.operationType = type;
    m.returnType = "@\"NSString\"";
    return m;
}

// With a type, the configuration is stored for that operation whatever scope it is set with; with
// the empty default, the scope decides.
DTRpcConfigRef config(const std::string& url, const std::string& type = "") {
    auto c = std::make_shared<DTRpcConfigMXXTIY>();
    c->gatewayURL = url;
    c->operationType = type;
    return c;
}

// Runs `fn` on a thread of its own (synchronous calls refuse the main one).
template <class Fn>
void onBackground(Fn fn) {
    // Joining at once keeps the locals that fn captures by reference alive and makes what it wrote
    // visible to the test. An exception that left fn would terminate the process, so callbacks
    // catch their own.
    std::thread t(fn);
    t.join();
}

// Values are copied out before the call is sent, so later changes to the operation cannot alter
// what the test compares.
struct Seen {
    std::string url;
    double timeout = 0;
    bool indicator = false, gzip = false;
};

// Records what each call looks like before it is sent.
class Recorder : public DTRpcInterceptor {
public:
    std::shared_ptr<DTRpcOperationMXXTIY> beforeRpcOperation(std::shared_ptr<DTRpcOperationMXXTIY> op) override {
        // The hook runs on whichever thread makes the call, so the list is filled under the lock.
        std::lock_guard lock(mutex);
        before.push_back({op->url(), op->request().timeoutInterval, op->networkActivityIndicatorVisible(),
                          op->requestBodyGZip()});
        // Setting a cancelled error on the operation stops the call quietly: nothing is sent, the
        // caller gets an empty result and the after hook is not run.
        if (cancel) op->setRpcError(DTRpcUtilsMXXTIY::errorWithCode(URLError::kCancelled, "", ""));
        // Unlike the cancelled error, this leaves the hook as an exception; the lock guard
        // releases the mutex on the way out.
        if (raise) DTRpcExceptionMXXTIY::raise(7, "refused");
        return op;
    }
    std::shared_ptr<DTRpcOperationMXXTIY> afterRpcOperation(std::shared_ptr<DTRpcOperationMXXTIY> op) override {
        ++after;
        return op;
    }
    void handleException(const DTRpcExceptionMXXTIY& e) override {
        std::lock_guard lock(mutex);
        handled.push_back(e.code());
    }
    // Guards before and handled while calls are running. The tests read both without it once the
    // calling threads are joined or the main loop has settled.
    std::mutex mutex;
    std::vector<Seen> before;
    std::vector<long> handled;
    std::atomic<int> after{0};
    // Plain flags: the tests change them only while no call is running.
    bool cancel = false, raise = false;
};

class RpcClientTest : public qvtest::PlatformTest {};

TEST_F(RpcClientTest, ConfigurationChoice) {
    DTRpcConfigManagerMXXTIY manager;
    const auto global = manager.globalConfig();
    EXPECT_FALSE(global->gatewayURL);
    EXPECT_TRUE(global->networkActivityIndicatorVisible);
    EXPECT_FALSE(global->requestGZip);
    EXPECT_EQ(global->timeout, 10.0);
    // The shared default client differs from a fresh manager in that its global configuration has
    // gzip switched on.
    EXPECT_TRUE(DTRpcClientMXXTIY::defaultClient().configForScope(0)->requestGZip);

    const auto typed = config("http://x/", "X");
    manager.setConfig(typed, DTRpcConfigManagerMXXTIY::Thread);  // stored for "X", not the thread
    EXPECT_EQ(manager.configForScope(1), nullptr);
    EXPECT_EQ(manager.configForScope(5), nullptr);
    // Scope 5 is neither thread nor global and there is no operation type to store this under, so
    // it is dropped and the global configuration stays.
    manager.setConfig(config("http://ignored/"), 5);
    EXPECT_EQ(manager.globalConfig(), global);

    const auto local = config("http://thread/");
    manager.setConfig(local, DTRpcConfigManagerMXXTIY::Thread);
    // Choosing by type leaves the thread's configuration unused, so it is still there for "Y" on
    // the next line.
    EXPECT_EQ(manager.preferredConfig("X"), typed);  // the type wins over the thread
    EXPECT_EQ(manager.preferredConfig("Y"), local);  // the thread's, once
    EXPECT_EQ(manager.configForScope(1), nullptr);
    EXPECT_EQ(manager.preferredConfig("Y"), global);
    EXPECT_EQ(manager.preferredConfig(), global);

    // The thread's configuration belongs to that thread only.
    manager.setConfig(local, DTRpcConfigManagerMXXTIY::Thread);
    onBackground([&] { EXPECT_EQ(manager.preferredConfig(), global); });
    // The other thread's lookup fell back to the global configuration and did not use up this
    // thread's.
    EXPECT_EQ(manager.preferredConfig(), local);

    const auto replaced = config("http://global/");
    manager.setConfig(replaced, DTRpcConfigManagerMXXTIY::Global);
    EXPECT_EQ(manager.configForScope(0), replaced);

    const auto copied = typed->copy();
    // The copy is a separate object with the same field values.
    EXPECT_NE(copied, typed);
    EXPECT_EQ(copied->gatewayURL, typed->gatewayURL);
}

TEST_F(RpcClientTest, SynchronousCallUsesItsConfigurationAndAFixedTimeout) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    gw.setDefaultReply({200, {}, R"({"resultStatus":1000,"result":"done"})"});
    DTRpcClientMXXTIY client;
    auto recorder = std::make_shared<Recorder>();
    client.addInterceptor(recorder);
    // A null interceptor is ignored, which leaves the list at one.
    client.addInterceptor(nullptr);
    EXPECT_EQ(client.interceptors().size(), 1u);

    auto c = config(gw.url("/typed"), "op.report");
    // A synchronous call does not use this value: the recorder sees 10.0 below. The gzip and
    // indicator settings that follow do take effect.
    c->timeout = 2.5;
    c->requestGZip = true;
    c->networkActivityIndicatorVisible = false;
    // Scope 0 is the global one, but this configuration has a type and is filed under "op.report".
    // The next line therefore sets the global one without replacing it.
    client.setConfig(c, 0);
    client.setConfig(config(gw.url("/global")), 0);

    RpcValue first, second;
    onBackground([&] {
        // The header has to be set on the thread that makes the calls. The first call takes it, so
        // the second goes out without X-Once.
        DTRpcContextMXXTIY::setRpcHeader(RpcValue::dictionary({{"X-Once", RpcValue("1")}}));
        first = client.executeMethod(method("op.report"), RpcArray{});
        second = client.executeMethod(method("op.other"), RpcArray{});
    });
    EXPECT_EQ(first, RpcValue("done"));
    EXPECT_EQ(second, RpcValue("done"));
    const auto requests = gw.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/typed");
    EXPECT_EQ(requests[0].header("X-Once"), "1");
    EXPECT_EQ(requests[1].path, "/global");
    EXPECT_FALSE(requests[1].header("X-Once"));
    ASSERT_EQ(recorder->before.size(), 2u);
    EXPECT_EQ(recorder->before[0].timeout, 10.0);
    EXPECT_FALSE(recorder->before[0].indicator);
    EXPECT_TRUE(recorder->before[0].gzip);
    // The second call used the global configuration, whose flags were left at their defaults:
    // indicator on, gzip off.
    EXPECT_TRUE(recorder->before[1].indicator);
    EXPECT_FALSE(recorder->before[1].gzip);
    EXPECT_EQ(recorder->after, 2);
}

// The global configuration is where every call without another one ends up:
// a null for it is ignored; a null for the thread still clears the thread's.
TEST_F(RpcClientTest, ANullConfigurationClearsTheThreadsButNeverTheGlobalOne) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    gw.setDefaultReply({200, {}, R"({"resultStatus":1000,"result":"done"})"});
    DTRpcClientMXXTIY client;
    client.setConfig(config(gw.url("/global")), DTRpcConfigManagerMXXTIY::Global);
    // If this null were stored, the calls below would have no gateway address to go to.
    client.setConfig(nullptr, DTRpcConfigManagerMXXTIY::Global);
    ASSERT_TRUE(client.configForScope(DTRpcConfigManagerMXXTIY::Global));

    RpcValue answer, afterClear;
    onBackground([&] {
        answer = client.executeMethod(method("op"), RpcArray{});
        // Set and clear both happen on the calling thread, which owns the slot. No call is made in
        // between, as that would use the configuration up and hide whether the null cleared it.
        client.setConfig(config(gw.url("/thread")), DTRpcConfigManagerMXXTIY::Thread);
        client.setConfig(nullptr, DTRpcConfigManagerMXXTIY::Thread);
        EXPECT_EQ(client.configForScope(DTRpcConfigManagerMXXTIY::Thread), nullptr);
        afterClear = client.executeMethod(method("op"), RpcArray{});
    });
    EXPECT_EQ(answer, RpcValue("done"));
    EXPECT_EQ(afterClear, RpcValue("done"));
    const auto requests = gw.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/global");
    EXPECT_EQ(requests[1].path, "/global");
}

TEST_F(RpcClientTest, RefusedAndInterceptedCallsSendNothing) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    DTRpcClientMXXTIY client;
    client.setConfig(config(gw.url()), 0);
    auto recorder = std::make_shared<Recorder>();
    client.addInterceptor(recorder);

    std::vector<std::string> lines;
    // The sink captures a local by reference, so the previous one is put back before the test goes
    // on.
    auto previous = setLogSink([&](const std::string& line) { lines.push_back(line); });
    // The refusal gives an empty value, not an exception, and comes before any interceptor has
    // seen the call.
    EXPECT_FALSE(client.executeMethod(method("op"), RpcArray{}));  // on the main thread
    setLogSink(previous);
    EXPECT_EQ(lines, std::vector<std::string>{"The RPC cannot be called in main thread"});
    EXPECT_TRUE(recorder->before.empty());

    recorder->cancel = true;
    onBackground([&] { EXPECT_FALSE(client.executeMethod(method("op"), RpcArray{})); });
    EXPECT_EQ(recorder->before.size(), 1u);
    EXPECT_EQ(recorder->after, 0);

    recorder->cancel = false;
    recorder->raise = true;
    onBackground([&] {
        // An exception raised in the before hook passes through executeMethod to its caller with
        // name, code and reason intact.
        try {
            client.executeMethod(method("op"), RpcArray{});
            ADD_FAILURE() << "the interceptor's exception did not arrive";
        } catch (const DTRpcExceptionMXXTIY& e) {
            EXPECT_EQ(e.name(), "DTRpcException");
            EXPECT_EQ(e.code(), 7);
            EXPECT_EQ(e.reason(), "refused");
        }
    });
    EXPECT_EQ(recorder->after, 0);
    // Covers the refused, the cancelled and the raising call together.
    EXPECT_TRUE(gw.requests().empty());
}

TEST_F(RpcClientTest, AsynchronousCallAnswersOnTheMainThread) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    gw.setDefaultReply({200, {}, R"({"resultStatus":3001,"memo":"busy"})"});
    DTRpcClientMXXTIY client;
    auto c = config(gw.url());
    // An asynchronous call takes the configured timeout but not the other two settings: the
    // indicator stays on and gzip stays off, the reverse of what is set here.
    c->timeout = 4;
    c->requestGZip = true;
    c->networkActivityIndicatorVisible = false;
    client.setConfig(c, 0);

    bool answered = false;
    auto op = client.executeMethodAsync(method("op"), RpcArray{}, [&](const RpcValue& result, const auto& error) {
        EXPECT_TRUE(platform::isMainThread());
        EXPECT_FALSE(result);
        // A failed ASSERT returns from the callback, so answered stays false and the last check
        // fails too.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, 3001);
        answered = true;
        // The exception must not come out of settle(), or the test would end there.
        throw std::runtime_error("swallowed");
    });
    EXPECT_EQ(op->request().timeoutInterval, 4);
    EXPECT_TRUE(op->networkActivityIndicatorVisible());
    EXPECT_FALSE(op->requestBodyGZip());
    // A finished operation is not yet an answered one: the callback is delivered through the main
    // loop, which has to be run afterwards.
    op->waitUntilFinished();
    platform::MainLoop::shared().settle(5000);
    EXPECT_TRUE(answered);
}

TEST_F(RpcClientTest, AtMostTenRequestsInFlight) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    gw.setDefaultReply({200, {}, R"({"resultStatus":1000})", "application/json", 60000});
    DTRpcClientMXXTIY client;
    client.setConfig(config(gw.url()), 0);
    std::vector<std::thread> callers;
    // Twelve callers against a limit of ten leave ten operations running and two waiting.
    for (int i = 0; i < 12; ++i) callers.emplace_back([&] { client.executeMethod(method("op"), RpcArray{}); });
    // The gateway holds every reply, so the queue fills and stays full.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // operationCount() includes waiting operations, so it reaches 12 although only 10 run. The
    // deadline turns a stuck queue into a failed check and not an endless loop.
    while (client.requestQueue().operationCount() < 12 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(client.requestQueue().operationCount(), 12u);
    EXPECT_EQ(client.requestQueue().runningCount(), 10u);
    // An upper bound only, because a running operation may not have delivered its request to the
    // gateway yet.
    EXPECT_LE(gw.requests().size(), 10u);
    gw.stop();  // ends the held replies; the rest fail fast
    // The checks above are EXPECTs so that this loop is always reached: destroying a std::thread
    // that is still joinable terminates the process.
    for (auto& t : callers) t.join();
}

TEST_F(RpcClientTest, ContextValuesServeOneRead) {
    EXPECT_TRUE(DTRpcContextMXXTIY::isForegroundRPC());
    DTRpcContextMXXTIY::setForegroundRPC(false);
    // The first read returns the stored false and puts the default back, so the second returns
    // true.
    EXPECT_FALSE(DTRpcContextMXXTIY::isForegroundRPC());
    EXPECT_TRUE(DTRpcContextMXXTIY::isForegroundRPC());

    // A value that is not a dictionary is not kept, so the next read is empty.
    DTRpcContextMXXTIY::setRpcHeader(RpcValue("not a dictionary"));
    EXPECT_FALSE(DTRpcContextMXXTIY::getRpcHeader());
    DTRpcContextMXXTIY::setRpcRespHeader(RpcValue::dictionary({{"a", RpcValue("1")}}));
    // Another thread sees no value and does not use up this one's, which is read below.
    onBackground([] { EXPECT_FALSE(DTRpcContextMXXTIY::getRpcRespHeader()); });
    EXPECT_TRUE(DTRpcContextMXXTIY::getRpcRespHeader().isDictionary());
    EXPECT_FALSE(DTRpcContextMXXTIY::getRpcRespHeader());

    // Without a reason, the exception supplies a default text.
    EXPECT_EQ(DTRpcExceptionMXXTIY::exceptionWithName("N", std::nullopt, {}, 1).reason(), "发生未知错误");
}

TEST_F(RpcClientTest, AsyncRunnerHandsRpcExceptionsToInterceptorsAndCompletesOnMain) {
    auto recorder = std::make_shared<Recorder>();
    // The runner below is given no client; the exceptions it catches go to the interceptors of the
    // default one.
    DTRpcClientMXXTIY::defaultClient().addInterceptor(recorder);
    bool completed = false;
    auto caller = DTRpcAsyncCallerMXXTIY::callAsyncBlock([] { DTRpcExceptionMXXTIY::raise(42, "inside"); },
                                                         [&] {
                                                             EXPECT_TRUE(platform::isMainThread());
                                                             completed = true;
                                                         });
    // The completion may be null. An exception of a foreign type is swallowed: the caller still
    // finishes, and only 42 reaches the interceptor.
    auto other = DTRpcAsyncCallerMXXTIY::callAsyncBlock([] { throw std::runtime_error("not ours"); }, nullptr);
    platform::MainLoop::shared().settle(5000);
    EXPECT_TRUE(completed);
    EXPECT_TRUE(caller->finished());
    EXPECT_TRUE(other->finished());
    EXPECT_EQ(recorder->handled, std::vector<long>{42});
    caller->cancel();  // finished: nothing to cancel
    EXPECT_FALSE(caller->cancelled());
}

}  // namespace

}  // namespace rpc_client_tests
