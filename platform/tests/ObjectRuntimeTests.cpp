/*
 * Tests the shared object runtime: class registration with method lists, autorelease pools that
 * own objects until they close, and a bounded diagnostic log. Registered classes and log lines
 * live in one shared instance, so the tests undo their changes through mark and rollback or by
 * clearing the log.
 */
#include "platform/ObjectRuntime.hpp"

#include <gtest/gtest.h>

namespace object_runtime_tests {

using namespace platform;

namespace {
class Plain : public Object {};
// Not called here; only its address is registered.
void noop(Object*, const char*) {}
}  // namespace

TEST(ObjectRuntimeTest, MethodListsHoldOnlyTheClassesOwnMethods) {
    auto& rt = ObjectRuntime::shared();
    auto mark = rt.mark();
    ClassInfo* base = rt.registerClassOf<Plain>("RTBase");
    ClassInfo* sub = rt.registerClassOf<Plain>("RTSub", "RTBase");
    rt.addMethod(base, "inherited", "v@:", reinterpret_cast<void*>(&noop));
    rt.addMethod(sub, "own", "v@:", reinterpret_cast<void*>(&noop));
    rt.addMethod(sub, "make", "@@:", reinterpret_cast<void*>(&noop), true);
    // Neither the inherited method nor the class method make appears; passing true as the second
    // argument lists class methods instead.
    EXPECT_EQ(rt.copyMethodList(sub), std::vector<std::string>{"own"});
    EXPECT_EQ(rt.copyMethodList(sub, true), std::vector<std::string>{"make"});
    EXPECT_TRUE(rt.respondsTo(sub, "inherited"));
    EXPECT_TRUE(rt.copyMethodList(nullptr).empty());
    rt.rollback(mark);
    EXPECT_FALSE(rt.classFromString("RTSub"));
}

TEST(ObjectRuntimeTest, AutoreleasedObjectsLiveUntilThePoolDrains) {
    std::weak_ptr<Object> weak;
    Object* raw = nullptr;
    {
        AutoreleasePool pool;
        {
            AutoreleasePool inner;
            raw = autorelease(std::make_shared<Plain>());
            // The pointer from retained() is a temporary that ends with this statement, leaving
            // the pool as the only owner.
            weak = retained(raw);
        }
        EXPECT_TRUE(weak.expired());   // the inner pool drained it
        // Goes to the outer pool, now the innermost one open.
        raw = autorelease(std::make_shared<Plain>());
        weak = retained(raw);
        EXPECT_FALSE(weak.expired());
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(retained(nullptr));
}

TEST(ObjectRuntimeTest, DiagnosticsKeepTheLatestLinesCutToABoundedLength) {
    auto& rt = ObjectRuntime::shared();
    rt.clearLog();
    rt.log(std::string(1 << 20, 'x'));
    ASSERT_EQ(rt.logged().size(), 1u);
    EXPECT_EQ(rt.logged()[0].size(), ObjectRuntime::kLogLineBytes);
    for (std::size_t i = 0; i < ObjectRuntime::kLogLines * 3; ++i) rt.log(std::to_string(i));
    auto log = rt.logged();
    EXPECT_LE(log.size(), ObjectRuntime::kLogLines);
    EXPECT_EQ(log.back(), std::to_string(ObjectRuntime::kLogLines * 3 - 1));
    rt.clearLog();
}

}  // namespace object_runtime_tests
