// The values the reflection bridge hands to native code: C function
// arguments by type, and page values, views and collections kept within the
// page data depth and free of cycles.
#include <cmath>
#include <limits>

#include "host/PageDataDepth.hpp"
#include "platform/Views.hpp"
#include "plugins/page/PGFFIArgument.hpp"
#include "plugins/page/PGInvocation.hpp"
#include "plugins/page/PGInvocationClasses.hpp"
#include "plugins/page/tests/ReflectionFixture.hpp"

namespace reflection_value_tests {

using nlohmann::json;
using platform::Object;
using qvtest::reflection_fixture::ReflectionTest;
using qvtest::reflection_fixture::g_seen;

// Numbers are cut toward zero and then held to the limits of the target type: 3.9 gives 3, and 300
// as an unsigned char gives 255, not the wrapped 44. NaN becomes 0. A value of the wrong kind,
// such as the text "7" for an int, is refused.
TEST(PGFFIArgumentTest, StoresPageValuesByType) {
    const double nan = std::nan("");
    struct Case {
        char type;
        json value;
        bool ok;
        long long expected;
    } cases[] = {
        {'i', 3.9, true, 3},          {'i', nan, true, 0},          {'i', 1e20, true, 2147483647},
        {'c', -200, true, -128},      {'C', 300, true, 255},        {'S', -5, true, 0},
        {'l', -1e30, true, std::numeric_limits<long long>::min()}, {'q', 1LL << 50, true, 1LL << 50},
        {'B', true, true, 1},         {'i', "7", false, 0},         {'@', 1, false, 0},
    };
    for (const auto& c : cases) {
        // A new argument for each row means that the 0 read after a refusal comes from its own
        // storage and not from the row before.
        PGFFIArgument arg;
        ASSERT_TRUE(arg.setTypeEncoding(c.type));
        EXPECT_EQ(arg.fromValue(c.value), c.ok) << c.type << c.value;
        long long got = 0;
        // The storage is read at the width of the encoded type, since a wider read would take in
        // bytes the conversion did not write. 'l' and 'q' are both read as eight bytes.
        switch (c.type) {
        case 'c': got = *static_cast<signed char*>(arg.storage()); break;
        case 'C': case 'B': got = *static_cast<unsigned char*>(arg.storage()); break;
        case 'S': got = *static_cast<unsigned short*>(arg.storage()); break;
        case 'i': got = *static_cast<int*>(arg.storage()); break;
        default: got = *static_cast<long long*>(arg.storage());
        }
        // For an object only the refusal and the storage size are checked, not the stored pointer.
        if (c.type != '@') {
            EXPECT_EQ(got, c.expected) << c.type << c.value;
        }
        // The libffi type reads exactly the storage written.
        EXPECT_EQ(arg.ffiType()->size, PGFFIArgument::sizeForType(c.type)) << c.type;
    }
    // Cleared so that the last log entry belongs to the encoding refused below.
    platform::ObjectRuntime::shared().clearLog();
    PGFFIArgument bad;
    EXPECT_FALSE(bad.setTypeEncoding('x'));
    EXPECT_EQ(platform::ObjectRuntime::shared().logged().back(), "Bad type encoding x");
}

TEST(PGFFIArgumentTest, StructureSizesFollowTheAlignment) {
    // The char sits at offset 0, three bytes of padding follow, and the int fills offsets 4 to 7.
    EXPECT_EQ(PGFFIArgument::sizeOfStructure("{P=ci}"), 8u);
    // Eight bytes and one make 9, which is rounded up to 16 so that the double stays aligned in an
    // array of these.
    EXPECT_EQ(PGFFIArgument::sizeOfStructure("{P=dc}"), 16u);
    EXPECT_EQ(PGFFIArgument::sizeOfStructure("{CGRect={CGPoint=dd}{CGSize=dd}}"), 32u);
    // The inner structure is 8 bytes with an alignment of 4. It starts at offset 4 after the
    // leading char, which gives 12.
    EXPECT_EQ(PGFFIArgument::sizeOfStructure("{Q=c{In=ci}}"), 12u);
    platform::ObjectRuntime::shared().clearLog();
    // Without the closing brace the size is 0 and the whole text is logged, so 0 marks a parse
    // failure.
    EXPECT_EQ(PGFFIArgument::sizeOfStructure("{Broken=ii"), 0u);
    EXPECT_EQ(platform::ObjectRuntime::shared().logged().back(), "Could not parse structure type encodings for {Broken=ii");
    int parsed = 0;
    EXPECT_EQ(PGFFIArgument::typeEncodingsFromStructureTypeEncoding("{P=cid}", &parsed), "cid");
    // The count covers everything consumed, including the braces, the name and the equals sign: 7
    // characters, although only three encodings are returned.
    EXPECT_EQ(parsed, 7);
}

// One description of unknown type blocks the whole interface, wherever it stands in the list. An
// empty list is valid and prepares a call without arguments.
TEST_F(ReflectionTest, PlainFunctionCallsPrepareOnlyFullyTypedInterfaces) {
    std::string array = newObject("NSMutableArray");
    json object = {{"type", "Object"}, {"value", array}};
    json number = {{"type", "number"}, {"value", -3}};
    json text = {{"type", "string"}, {"value", "x"}};
    json unknown = {{"type", "bogus"}, {"value", 1}};
    struct Case {
        json descriptions;
        bool prepared;
        std::vector<ffi_type*> types;
    } cases[] = {
        {json::array(), true, {}},
        {{object, number, text, json{{"type", "null"}}}, true,
         {&ffi_type_pointer, &ffi_type_sint32, &ffi_type_pointer, &ffi_type_pointer}},
        {{number, unknown}, false, {}},
        {{"not a description"}, false, {}},
    };
    for (const auto& c : cases) {
        auto args = bridge->cFunctionArguments(c.descriptions);
        // Descriptions that cannot be used still take a place in the result, so positions match
        // the page's list. The refusal comes later, from prepareCallInterface.
        ASSERT_EQ(args.size(), c.descriptions.size());
        // libffi keeps a pointer to the type array instead of copying it, so types has to live as
        // long as cif is used. After a refusal the array is empty.
        ffi_cif cif{};
        std::vector<ffi_type*> types;
        EXPECT_EQ(PGFFIArgument::prepareCallInterface(args, &ffi_type_void, cif, types), c.prepared) << c.descriptions;
        EXPECT_EQ(types, c.types) << c.descriptions;
        if (c.prepared) {
            EXPECT_EQ(cif.nargs, c.types.size());
        }
    }
    auto args = bridge->cFunctionArguments({object, number});
    // The storage holds a raw pointer to the very object the bridge keeps under that key, not a
    // copy of it.
    EXPECT_EQ(*static_cast<Object**>(args[0]->storage()), bridge->objectForKey(array).get());
    EXPECT_EQ(*static_cast<int*>(args[1]->storage()), -3);
}

// Views own their subviews, so a view placed inside its own subtree would form a ring of owners
// that is never freed. The refusal is checked by the subview counts and by both views dying after
// release.
TEST_F(ReflectionTest, ViewsNeverGoInsideTheirOwnSubviews) {
    std::string outer = newObject("UIView");
    std::string inner = newObject("UIView");
    auto add = [&](const std::string& parent, const std::string& child) {
        sync("__exec", {parent, "addSubview:", {{{"type", "object"}, {"value", child}}}});
    };
    add(outer, inner);
    add(inner, outer);   // refused: outer already holds inner
    // The shortest ring, a view inside itself, is refused as well.
    add(inner, inner);
    auto o = std::dynamic_pointer_cast<platform::UIView>(bridge->objectForKey(outer));
    auto i = std::dynamic_pointer_cast<platform::UIView>(bridge->objectForKey(inner));
    ASSERT_TRUE(o && i);
    EXPECT_EQ(o->subviews().size(), 1u);
    EXPECT_TRUE(i->subviews().empty());
    // The test's own strong pointers must go before the releases, or they would keep both views
    // alive and the expiry checks would fail.
    std::weak_ptr<platform::UIView> weakOuter = o, weakInner = i;
    o.reset();
    i.reset();
    sync("__release", {outer});
    sync("__release", {inner});
    EXPECT_TRUE(weakOuter.expired());
    EXPECT_TRUE(weakInner.expired());
}

namespace {

// `levels` arrays (or single-key dictionaries) nested around a number.
std::string nested(std::size_t levels, bool dictionaries = false) {
    // A dictionary level takes six characters, five to open and one to close, and the number takes
    // one more. nested(2) gives [[1]], and with dictionaries {"a":{"a":1}}.
    std::string text;
    text.reserve(levels * 6 + 1);
    for (std::size_t i = 0; i < levels; ++i) text += dictionaries ? "{\"a\":" : "[";
    text += "1";
    for (std::size_t i = 0; i < levels; ++i) text += dictionaries ? "}" : "]";
    return text;
}

}  // namespace

// Too deep a value is tried in each place a page can put one: a method argument, an attribute, and
// the argument lists of class methods and C functions. Walking 100000 levels by recursion could
// exhaust the stack. An unchanged g_seen shows that the target method did not run.
TEST_F(ReflectionTest, DeeplyNestedPageValuesAreRefusedNotWalked) {
    std::string target = newObject("RFTarget");
    struct Case {
        std::string line;   // the page call's arguments, as the page wrote them
        const char* method;
        json answer;
        std::string seen;
    } cases[] = {
        // Within the bound a value reaches the method.
        {"[\"" + target + "\",\"obj:\",[{\"type\":\"jsonObject\",\"value\":" + nested(200) + "}]]", "__exec",
         json(nullptr), "obj:array:1"},
        {"[\"" + target + "\",\"obj:\",[{\"type\":\"jsonObject\",\"value\":" + nested(100000) + "}]]", "__exec",
         json(nullptr), ""},
        {"[\"" + target + "\",\"obj:\",[{\"type\":\"jsonObject\",\"value\":" + nested(100000, true) + "}]]",
         "__exec", json(nullptr), ""},
        {"[\"" + target + "\",\"title\"," + nested(100000) + "]", "__plusSetAttribute", json(nullptr), ""},
        {"[\"RFTarget\",\"ping\",[" + nested(100000) + "]]", "invoke", json(nullptr), ""},
        {"[\"RFTarget\",\"make\",[" + nested(100000) + "]]", "__execStatic", json(nullptr), ""},
        {"[\"abs\",[" + nested(100000) + "]]", "__execCFunction", json(nullptr), ""},
    };
    for (auto& c : cases) {
        // The first row leaves "obj:array:1" behind, which would otherwise be taken for a call
        // made by the next one.
        g_seen.clear();
        json args = json::parse(c.line);   // no recursion in the parser
        auto r = call(*bridge, c.method, std::move(args));
        // A refused call still answers, with null, so the page is not left without a result.
        ASSERT_FALSE(r.isNone()) << c.method;
        EXPECT_EQ(r.value(), c.answer) << c.method;
        EXPECT_EQ(g_seen, c.seen) << c.method;
    }
    // The conversion itself is bounded whoever calls it.
    EXPECT_TRUE(reflection::objectFromJSON(json::parse(nested(host::kMaxPageDataDepth))));
    // The bound is inclusive: exactly kMaxPageDataDepth arrays convert and one more gives a null
    // object. The number in the middle does not count as a level.
    EXPECT_FALSE(reflection::objectFromJSON(json::parse(nested(host::kMaxPageDataDepth + 1))));
    EXPECT_FALSE(reflection::objectFromJSON(json::parse(nested(100000, true))));
}

// Containers own their items, so a ring of them would stay in memory after the page released every
// key. Direct rings, rings through one other container and rings that mix arrays with dictionaries
// are all tried.
TEST_F(ReflectionTest, ArraysAndDictionariesNeverHoldThemselves) {
    std::string a = newObject("NSMutableArray");
    std::string b = newObject("NSMutableArray");
    std::string d = newObject("NSMutableDictionary");
    auto obj = [](const std::string& key) { return json{{"type", "object"}, {"value", key}}; };
    // The answer is ignored, so a refused insertion shows only in the counts read further down.
    auto add = [&](const std::string& to, const std::string& item) {
        sync("__exec", {to, "addObject:", {obj(item)}});
    };
    auto put = [&](const std::string& to, const std::string& item) {
        sync("__exec", {to, "setObject:forKey:", {obj(item), {{"type", "string"}, {"value", "k"}}}});
    };
    auto count = [&](const std::string& key) { return sync("__exec", {key, "count"})["value"].get<int>(); };
    add(a, a);   // itself
    put(d, d);
    add(a, b);   // a holds b ...
    add(b, a);   // ... so b may not hold a
    put(d, a);   // d holds a, which holds b ...
    add(b, d);   // ... so b may not hold d
    add(b, b);
    // Of the seven insertions only b into a and a into d were accepted, so b is still empty.
    EXPECT_EQ(count(a), 1);
    EXPECT_EQ(count(b), 0);
    EXPECT_EQ(count(d), 1);
    // Holding the same item twice is no cycle.
    add(a, b);
    EXPECT_EQ(count(a), 2);

    std::weak_ptr<Object> weakA = bridge->objectForKey(a), weakB = bridge->objectForKey(b),
                          weakD = bridge->objectForKey(d);
    // The release order matters little to the result: a outlives its own key because d holds it,
    // and b because a holds it twice. Releasing d last lets the whole chain go.
    for (const auto& key : {a, b, d}) sync("__release", {key});
    EXPECT_TRUE(weakA.expired());
    EXPECT_TRUE(weakB.expired());
    EXPECT_TRUE(weakD.expired());
}

// Destructors that called each other once per level could overflow the stack at 200000 levels, so
// finishing this test at all is part of the check.
TEST(ReflectionValuesTest, NestingOfAnyDepthIsReleasedWithoutRecursion) {
    std::weak_ptr<Object> innermost;
    {
        platform::Id outer = reflection::makeString("leaf");
        innermost = outer;
        for (int i = 0; i < 200000; ++i) {
            // Even steps wrap in an array and odd steps in a dictionary, so release has to pass
            // from one kind to the other at every level. Moving outer in leaves each container as
            // the sole owner of what it holds.
            if (i % 2) {
                auto d = std::make_shared<NSDictionaryValue>();
                d->items["k"] = std::move(outer);
                outer = d;
            } else {
                auto a = std::make_shared<NSArrayValue>();
                a->items.push_back(std::move(outer));
                outer = a;
            }
        }
        // The leaf must still be alive here, so that its expiry below can be put down to the outer
        // container going out of scope.
        EXPECT_FALSE(innermost.expired());
    }
    EXPECT_TRUE(innermost.expired());
}

// Adding at the bottom deepens the parent's position, while adding on top lifts a tall child into
// a new parent. A check of only one of these would let the other direction pass the bound.
TEST_F(ReflectionTest, ViewTreesStayWithinThePageDataDepth) {
    // Chains built downwards and upwards both stop at the bound.
    for (bool downwards : {true, false}) {
        std::vector<std::string> keys;
        // Twenty views more than the bound, so that a refusal is reached in either direction.
        for (std::size_t i = 0; i < host::kMaxPageDataDepth + 20; ++i) keys.push_back(newObject("UIView"));
        for (std::size_t i = 1; i < keys.size(); ++i) {
            const std::string& parent = downwards ? keys[i - 1] : keys[i];
            const std::string& child = downwards ? keys[i] : keys[i - 1];
            sync("__exec", {parent, "addSubview:", {{{"type", "object"}, {"value", child}}}});
        }
        // The addition at index kMaxPageDataDepth is refused and the later views start a chain of
        // their own. Going down, the first chain is still headed by the first key; going up, its
        // top is the view at kMaxPageDataDepth - 1.
        auto root = std::dynamic_pointer_cast<platform::UIView>(bridge->objectForKey(downwards ? keys.front() : keys[host::kMaxPageDataDepth - 1]));
        ASSERT_TRUE(root);
        std::size_t levels = 1;
        // The root counts as level 1, and following the first subview is enough because each view
        // here has at most one.
        for (auto v = root; !v->subviews().empty(); v = v->subviews().front()) ++levels;
        EXPECT_EQ(levels, host::kMaxPageDataDepth) << downwards;
        std::weak_ptr<platform::UIView> weak = root;
        root.reset();
        for (const auto& key : keys) sync("__release", {key});
        EXPECT_TRUE(weak.expired());
    }
}

}  // namespace reflection_value_tests
