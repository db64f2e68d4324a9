/*
 * Registers plain C++ functions as the methods of runtime classes, so that the bridge can be
 * tested on calls it builds from type encodings. Each function takes the receiver and the selector
 * first, and the recording ones write the selector and the value they received into g_seen.
 * registerFixtures fills the process-wide runtime once. ReflectionTest then maps the feature,
 * takes the bridge from the page and clears g_seen, so a test compares g_seen only with what its
 * own calls left there.
 */
#pragma once
// Fixture for the reflection bridge tests: a class "RFTarget" whose methods
// take and return every kind of value the bridge converts and record what
// they saw in g_seen, a protocol "RFCounting", and a page with the
// "Invocation" bridge.
#include <string>
#include <thread>

#include "platform/Alerts.hpp"
#include "platform/Invocation.hpp"
#include "platform/Views.hpp"
#include "plugins/page/PGInvocation.hpp"
#include "plugins/page/PGInvocationClasses.hpp"
#include "plugins/page/tests/PageServicesFixture.hpp"

namespace qvtest {
namespace reflection_fixture {

using nlohmann::json;
using platform::Object;


// What the last fixture method saw.
inline std::string g_seen;

class RFTarget : public PGObject {};
class RFPlain : public PGObject {};

struct RFPair {
    int a, b;
};

// Containers are counted, not walked, so a deeply nested value costs no recursion here. An array
// holding one array that holds a thousand more is still "array:1". What is neither string,
// dictionary nor array is told by its class name.
inline std::string text(Object* o) {
    if (!o) return "nil";
    if (auto s = reflection::stringValue(o)) return "str:" + *s;
    if (auto* d = dynamic_cast<NSDictionaryValue*>(o)) return "dict:" + std::to_string(d->items.size());
    if (auto* a = dynamic_cast<NSArrayValue*>(o)) return "array:" + std::to_string(a->items.size());
    return o->className();
}

template <class T>
void rec(Object*, const char* sel, T v) {
    // Each branch is compiled only for its own type. A null C string is written as "null", because
    // appending a null pointer to a std::string is undefined. Floating values get six decimals, so
    // 1.5 reads "f:1.500000". The rest is widened to long long, so true reads "B:1" and a signed
    // char of -5 reads "c:-5".
    if constexpr (std::is_same_v<T, Object*>) g_seen = std::string(sel) + text(v);
    else if constexpr (std::is_same_v<T, const char*>) g_seen = std::string(sel) + (v ? v : "null");
    else if constexpr (std::is_floating_point_v<T>) g_seen = std::string(sel) + std::to_string(v);
    else g_seen = std::string(sel) + std::to_string(static_cast<long long>(v));
}
// Coordinates are cut to int, so an origin of 1.9 is recorded as 1; whole numbers keep the
// comparison exact.
inline void recRect(Object*, const char* sel, platform::CGRect r) {
    g_seen = std::string(sel) + std::to_string(int(r.origin.x)) + "," + std::to_string(int(r.origin.y)) + "," +
             std::to_string(int(r.size.width)) + "," + std::to_string(int(r.size.height));
}
inline void recPair(Object*, const char* sel, RFPair p) { g_seen = std::string(sel) + std::to_string(p.a) + "," + std::to_string(p.b); }
// Calls the block twice, the second time with a null object and false, so both ends of each
// argument kind pass through it. The out pointer refers to a local and is valid only during the
// calls.
inline void recBlock(Object* self, const char* sel, platform::Block* block) {
    g_seen = std::string(sel) + (block ? "block" : "nil");
    if (!block) return;
    int out = 0;
    // The cast must agree with the registered encoding "@?<v@?@BL^i>": no result, then the block
    // itself, an object, a bool, an unsigned long and a pointer to int. A mismatch would pass
    // arguments in the wrong places without a compile error.
    auto fn = reinterpret_cast<void (*)(platform::Block*, Object*, bool, unsigned long, int*)>(block->function());
    fn(block, self, true, 42, &out);
    fn(block, nullptr, false, 7, &out);
}

// Calls the block from another thread, as completion handlers do.
inline void recBlockElsewhere(Object* self, const char* sel, platform::Block* block) {
    g_seen = std::string(sel) + (block ? "block" : "nil");
    if (!block) return;
    auto fn = reinterpret_cast<void (*)(platform::Block*, Object*, bool, unsigned long, int*)>(block->function());
    // The thread holds raw pointers to the block and the receiver, so it is joined before
    // returning. A block body that waited for the calling thread would therefore deadlock.
    std::thread([fn, block, self] { fn(block, self, true, 5, nullptr); }).join();
}

inline signed char retc(Object*, const char*) { return -5; }
// The low 32 bits of 1 << 40 are all zero, so a result read as a 32-bit number would show up as 0.
inline unsigned long long retQ(Object*, const char*) { return 1ULL << 40; }
inline float retf(Object*, const char*) { return 1.5f; }
inline bool retB(Object*, const char*) { return true; }
inline unsigned char retB2(Object*, const char*) { return 2; }   // a "B" result that is not 0 or 1
// Read as a signed short, this result would come out as -1.
inline unsigned short retS(Object*, const char*) { return 65535; }
// The string's owner goes to autorelease because the method returns a raw pointer, and a local
// owner would end with this statement. The accented letter takes two bytes in UTF-8, so byte
// length and character count differ.
inline Object* retStr(Object*, const char*) { return platform::autorelease(reflection::makeString("héllo")); }
inline Object* retNil(Object*, const char*) { return nullptr; }
// The object is an RFPlain under a class name that registerFixtures registers. It is not an
// NSArrayValue, so a dynamic_cast to that type fails on it.
inline Object* retArrM(Object*, const char*) {
    auto o = std::make_shared<RFPlain>();
    platform::ObjectRuntime::shared().adopt(*o, "__NSArrayM");
    return platform::autorelease(o);
}
inline const char* retCStr(Object*, const char*) { return "plain"; }
inline const char* retNullCStr(Object*, const char*) { return nullptr; }
inline RFPair retPair(Object*, const char*) { return RFPair{3, 4}; }
inline void* retPtr(Object*, const char*) { return reinterpret_cast<void*>(0x1234); }
inline void retVoid(Object*, const char*) { g_seen = "ran"; }
inline void hidden(Object*, const char*) {}

// The cast drops the signature, so the encoding written beside each function is the only record of
// it and must be kept in step by hand.
void* fn(auto f) { return reinterpret_cast<void*>(f); }

inline void registerFixtures() {
    auto& rt = platform::ObjectRuntime::shared();
    // SetUp runs before each test but the runtime lasts for the whole process. RFTarget stands as
    // the marker that everything below has been registered.
    if (rt.classFromString("RFTarget")) return;
    auto* cls = rt.registerClassOf<RFTarget>("RFTarget", "NSObject");
    rt.registerClassOf<RFPlain>("__NSArrayM", "NSObject");
    rt.registerClass("RFNoInit", "NSObject");
    // An encoding gives the result first, then "@" for the receiver and ":" for the selector, then
    // the arguments. "v@:c" is a method without a result that takes a signed char.
    struct M {
        const char* sel;
        std::string types;
        void* imp;
    } methods[] = {
        {"c:", "v@:c", fn(&rec<signed char>)},   {"C:", "v@:C", fn(&rec<unsigned char>)},
        {"s:", "v@:s", fn(&rec<short>)},         {"S:", "v@:S", fn(&rec<unsigned short>)},
        {"B:", "v@:B", fn(&rec<bool>)},          {"i:", "v@:i", fn(&rec<int>)},
        {"I:", "v@:I", fn(&rec<unsigned>)},      {"q:", "v@:q", fn(&rec<long long>)},
        {"Q:", "v@:Q", fn(&rec<unsigned long long>)}, {"f:", "v@:f", fn(&rec<float>)},
        {"d:", "v@:d", fn(&rec<double>)},        {"l:", "v@:l", fn(&rec<long>)},
        {"obj:", "v@:@", fn(&rec<Object*>)},     {"cstr:", "v@:*", fn(&rec<const char*>)},
        {"sel:", "v@::", fn(&rec<const char*>)}, {"rect:", "v@:{CGRect={CGPoint=dd}{CGSize=dd}}", fn(&recRect)},
        {"pair:", "v@:{RFPair=ii}", fn(&recPair)}, {"blk:", "v@:@?<v@?@BL^i>", fn(&recBlock)},
        {"blkElsewhere:", "v@:@?<v@?@BL^i>", fn(&recBlockElsewhere)},
        {"retc", "c@:", fn(&retc)},   {"retQ", "Q@:", fn(&retQ)},       {"retf", "f@:", fn(&retf)},
        {"retB", "B@:", fn(&retB)}, {"retB2", "B@:", fn(&retB2)},   {"retS", "S@:", fn(&retS)},       {"retStr", "@@:", fn(&retStr)},
        {"retNil", "@@:", fn(&retNil)}, {"retArrM", "@@:", fn(&retArrM)}, {"retCStr", "*@:", fn(&retCStr)},
        {"retNullCStr", "*@:", fn(&retNullCStr)}, {"retPair", "{RFPair=ii}@:", fn(&retPair)},
        {"retPtr", "^v@:", fn(&retPtr)}, {"retVoid", "v@:", fn(&retVoid)},
        {"_private", "v@:", fn(&hidden)}, {".cxx_destruct", "v@:", fn(&hidden)},
    };
    for (const auto& m : methods) rt.addMethod(cls, m.sel, m.types, m.imp);
    // The trailing true puts these two on the class itself, so calls that name the class
    // "RFTarget" find them. They reuse the functions behind retStr and retVoid.
    rt.addMethod(cls, "make", "@@:", fn(&retStr), true);
    rt.addMethod(cls, "ping", "v@:", fn(&retVoid), true);
    auto* proto = rt.registerProtocol("RFCounting");
    // The protocol gets selectors and encodings but no functions. The assignment replaces the
    // whole list.
    proto->methods = {{"count:of:", "q@:@i", false, true}, {"named:", "v@:*", true, true}, {"kind:", "v@:#", false, true}};
}

class ReflectionTest : public PageServicesTest {
protected:
    // The base SetUp comes first because frame and ctx are used right after it. The feature has to
    // be mapped before pluginFor looks it up by name. If the cast gives null, the fatal assertion
    // keeps the test body from running.
    void SetUp() override {
        PageServicesTest::SetUp();
        registerFixtures();
        frame->webEngine().loadURL("file:///www/index.html");
        ctx->featureList().set("Invocation", {"PGInvocation", {}, json::object()});
        bridge = std::dynamic_pointer_cast<PGInvocation>(ctx->pluginFor("Invocation", frame));
        ASSERT_TRUE(bridge);
        g_seen.clear();
        platform::AlertTester::reset();
    }
    json sync(const std::string& name, json args = json::array()) {
        auto r = call(*bridge, name, std::move(args));
        return r.isNone() ? json("<none>") : r.value();
    }
    // Returns the key under which the bridge holds the new object. An answer without a string
    // value makes get throw, so a failed creation ends the test here.
    std::string newObject(const std::string& cls) { return sync("__newObject", {cls})["value"].get<std::string>(); }
    std::shared_ptr<PGInvocation> bridge;
};

}  // namespace reflection_fixture
}  // namespace qvtest
