#include "platform/ObjectRuntime.hpp"

#include <gtest/gtest.h>

using namespace platform;

namespace {
class Plain : public Object {};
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
            weak = retained(raw);
        }
        EXPECT_TRUE(weak.expired());   // the inner pool drained it
        raw = autorelease(std::make_shared<Plain>());
        weak = retained(raw);
        EXPECT_FALSE(weak.expired());
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(retained(nullptr));
}
