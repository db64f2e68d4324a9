/*
 * Tests the native functions that turn a call on a script object or script block into an answer on
 * a page callback. The fixture loads a page and gets one PGInvocation bridge; script objects come
 * from its `implements` call or straight from JSImplements::make. Each test casts the untyped
 * function to the C++ signature its encoding spells, calls it and reads callbacks(). Forwarder
 * calls show up there at once, block calls only after the main loop has run.
 */
#include <thread>

#include "platform/Invocation.hpp"
#include "plugins/page/JSImplements.hpp"
#include "plugins/page/PGInvocation.hpp"
#include "plugins/page/PGInvocationClasses.hpp"
#include "plugins/page/PGInvocationForwarder.hpp"
#include "plugins/page/tests/PageServicesFixture.hpp"

namespace invocation_forwarder_tests {

using nlohmann::json;
using platform::Object;

namespace {

class ForwarderTest : public qvtest::PageServicesTest {
protected:
    void SetUp() override {
        PageServicesTest::SetUp();
        frame->webEngine().loadURL("file:///www/index.html");
        // The entry has to be in the feature list before pluginFor asks for that name.
        ctx->featureList().set("Invocation", {"PGInvocation", {}, json::object()});
        bridge = std::dynamic_pointer_cast<PGInvocation>(ctx->pluginFor("Invocation", frame));
        ASSERT_TRUE(bridge);
        // Drops answers recorded during set-up, so tests can count from zero.
        clearCallbacks();
    }
    std::shared_ptr<PGInvocation> bridge;
};

// A receiver that is not a script object, for the case the forwarder must ignore.
class FWPlain : public PGObject {};

}  // namespace

TEST_F(ForwarderTest, OneForwarderServesEverySelectorOfASignature) {
    void* first = reflection::protocolForwarder("v@:@");
    ASSERT_TRUE(first);
    EXPECT_EQ(reflection::protocolForwarder("v@:@"), first);
    EXPECT_NE(reflection::protocolForwarder("q@:@i"), first);
    // Pages naming ever new methods add no native code.
    const std::size_t made = reflection::protocolForwarderCount();
    // Two rounds of 200 new names make 400 selectors with one colon each, so the forwarder count
    // may not move.
    for (int round = 0; round < 2; ++round) {
        json names = json::array();
        for (int i = 0; i < 200; ++i) names.push_back("m" + std::to_string(round) + "_" + std::to_string(i) + ":");
        json args = json::array({"impl" + std::to_string(round), "NoSuchProtocol", names, "cb"});
        EXPECT_EQ(call(*bridge, "implements", std::move(args)).value()["className"], "JSImplements");
    }
    EXPECT_EQ(reflection::protocolForwarderCount(), made);
    // Ties the count to the methods themselves: a one-colon name from the second round runs the
    // very function handed out for "v@:@".
    const auto* method = platform::ObjectRuntime::shared().findMethod(bridge->objectForKey("impl1")->isa(), "m1_7:");
    ASSERT_TRUE(method);
    EXPECT_EQ(method->imp, first);

    // Only method encodings (receiver object, then selector) get one.
    for (const char* types : {"v", "v@", "v:@", "v@?:", "v#:", "x@:", ""})
        EXPECT_EQ(reflection::protocolForwarder(types), nullptr) << types;
}

TEST_F(ForwarderTest, ForwarderSendsSelectorAndArgumentsOnlyForScriptObjects) {
    auto impl = JSImplements::make("cbF", bridge);
    // The cast must match the encoding exactly: v is the void return, @ the receiver, : the
    // selector, then object, double and C string. A mismatch would be undefined behaviour.
    auto fn = reinterpret_cast<void (*)(Object*, const char*, Object*, double, const char*)>(
        reflection::protocolForwarder("v@:@d*"));
    ASSERT_TRUE(fn);
    auto text = reflection::makeString("hi");
    fn(impl.get(), "did:with:named:", text.get(), 2.5, "x");
    ASSERT_EQ(callbacks().size(), 1u);
    EXPECT_EQ(callbacks()[0].callbackId, "cbF");
    EXPECT_TRUE(callbacks()[0].keepCallback);
    EXPECT_EQ(callbacks()[0].payload,
              json({{"method", "did:with:named:"},
                    {"arguments",
                     {{{"type", "basic"}, {"value", "hi"}}, {{"type", "basic"}, {"value", 2.5}}, {{"type", "basic"}, {"value", "x"}}}}}));

    // Another receiver, or a script object whose bridge is gone: nothing.
    clearCallbacks();
    FWPlain plain;
    fn(&plain, "did:with:named:", nullptr, 1, nullptr);
    auto orphan = JSImplements::make("cbG", std::weak_ptr<PGInvocation>());
    fn(orphan.get(), "did:with:named:", nullptr, 1, nullptr);
    EXPECT_TRUE(callbacks().empty());
}

TEST_F(ForwarderTest, ScriptBlocksReportOnTheMainQueueWhileTheBridgeLives) {
    // "@?" is the block itself, passed first; @, B and L are the object, bool and unsigned long
    // after it. The encoding "v@:" has no block there, so it yields none.
    auto sig = platform::MethodSignature::signatureWithObjCTypes("v@?@BL");
    EXPECT_FALSE(reflection::scriptBlock(platform::MethodSignature::signatureWithObjCTypes("v@:"), bridge, "cb"));
    auto block = reflection::scriptBlock(sig, bridge, "cbB");
    ASSERT_TRUE(block);
    auto fn = reinterpret_cast<void (*)(platform::Block*, Object*, bool, unsigned long)>(block->function());
    // The join guarantees the call has finished, so an empty list here means the report is queued,
    // not that the thread is late.
    std::thread([&] { fn(block.get(), nullptr, true, 9); }).join();
    EXPECT_TRUE(callbacks().empty());
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(callbacks().size(), 1u);
    EXPECT_EQ(callbacks()[0].payload, json({nullptr, {{"type", "base"}, {"value", true}}, {{"type", "base"}, {"value", 9}}}));

    // A call made before the bridge goes and delivered after it: dropped.
    clearCallbacks();
    std::thread([&] { fn(block.get(), nullptr, false, 1); }).join();
    // The fixture and the context each hold the bridge, so both must let go before the queued
    // report runs.
    bridge.reset();
    ctx->dropAllPlugins();
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(callbacks().empty());
}

}  // namespace invocation_forwarder_tests
