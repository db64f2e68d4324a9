/*
 * Parses Objective-C type encodings into method signatures and uses them to call plain C++
 * functions with arguments set at run time. A signature gives each argument's size and layout, an
 * Invocation stores values by index and passes them on, and a Block goes the other way, turning a
 * native call into an array of argument pointers. The small functions at the top are the call
 * targets. They take the object and the selector first, so explicit arguments start at index 2.
 */
#include "platform/Invocation.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace invocation_tests {

using namespace platform;

namespace {

struct Rect {
    double x, y, w, h;
};

struct Mixed {  // char then double: padded to 16 bytes
    char c;
    double d;
};

// A call target that keeps its last sum, which lets a test see that the right object arrived as
// self.
class Thing : public Object {
public:
    long total = 0;
};

long addAll(Object* self, const char*, char c, unsigned short s, int i, long long q, float f, double d, bool b) {
    auto* t = static_cast<Thing*>(self);
    // The casts cut fractions off, and the bool adds 1000 so that a stray true stands out in the
    // sum.
    t->total = c + s + i + q + static_cast<long>(f) + static_cast<long>(d) + (b ? 1000 : 0);
    return t->total;
}

// Moves the origin out by `by` and adds twice that to each side: {10, 20, 30, 40} grown by 1 gives
// {9, 19, 32, 42}.
Rect grow(Object*, const char*, Rect r, double by) { return Rect{r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by}; }
Mixed mixed(Object*, const char*, Mixed m) { return Mixed{static_cast<char>(m.c + 1), m.d * 2}; }
// A negative result narrower than a register, which must keep its sign when read back.
signed char negative(Object*, const char*) { return -5; }
const char* echoSelector(Object*, const char* sel) { return sel; }

}  // namespace

TEST(MethodSignatureTest, ReadsScalarsStructuresBlocksAndPointers) {
    // The numbers after a type are frame offsets and `r` is a const qualifier. Neither becomes
    // part of the type, so argument 2 reads back as plain "*".
    auto sig = MethodSignature::signatureWithObjCTypes("{CGRect={CGPoint=dd}{CGSize=dd}}24@0:8r*16^{Opaque}@?<v@?@B>@\"NSString\"{M=cd}");
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->methodReturnType().code, '{');
    // Two nested pairs of doubles make 4 x 8 bytes.
    EXPECT_EQ(sig->methodReturnType().size, 32u);
    ASSERT_EQ(sig->numberOfArguments(), 7u);
    EXPECT_EQ(sig->argumentType(0).text, "@");
    EXPECT_EQ(sig->argumentType(1).code, ':');
    EXPECT_EQ(sig->argumentType(2).text, "*");
    EXPECT_EQ(sig->argumentType(3).code, '^');
    EXPECT_TRUE(sig->argumentType(4).isBlock());
    ASSERT_TRUE(sig->argumentType(4).blockSignature);
    // The return type is not counted: the three are the block itself, an object and a bool.
    EXPECT_EQ(sig->argumentType(4).blockSignature->numberOfArguments(), 3u);
    EXPECT_TRUE(sig->argumentType(5).isObject());
    // Structure storage follows libffi's layout, rounded to the alignment.
    EXPECT_EQ(sig->argumentType(6).size, sizeof(Mixed));
    // One char, 7 bytes of padding and a double make 16 bytes, aligned to 8.
    EXPECT_EQ(sig->argumentType(6).align, alignof(Mixed));
    // Parsed once: the same object comes back.
    EXPECT_EQ(sig, MethodSignature::signatureWithObjCTypes(sig->types()));
}

TEST(MethodSignatureTest, RefusesUnreadableEncodings) {
    // Simple types are logged by their offending character alone, so "[4i]" is reported as "[",
    // while a broken structure is quoted from its brace on. `v` is readable but accepted only as a
    // return type.
    struct Case {
        const char* types;
        const char* logged;
    } cases[] = {
        {"v@:x", "Bad type encoding x"},
        {"v@:[4i]", "Bad type encoding ["},
        {"v@:{Broken=ii", "Could not parse structure type encodings for {Broken=ii"},
        {"v@:v", "Bad type encoding v"},
    };
    for (const auto& c : cases) {
        // Emptied per case, so the last entry can only come from this parse.
        ObjectRuntime::shared().clearLog();
        EXPECT_FALSE(MethodSignature::signatureWithObjCTypes(c.types)) << c.types;
        auto log = ObjectRuntime::shared().logged();
        ASSERT_FALSE(log.empty()) << c.types;
        EXPECT_EQ(log.back(), c.logged);
    }
}

TEST(InvocationTest, CallsThunksWithEveryScalarKind) {
    // Nine arguments, 0 to 8: the object, the selector and seven scalars of different kinds.
    auto sig = MethodSignature::signatureWithObjCTypes("l@:cSiqfdB");
    ASSERT_TRUE(sig);
    auto thing = std::make_shared<Thing>();
    Invocation inv(sig);
    inv.setTarget(thing);
    inv.setSelector("add");
    // The values are picked to expose wrong widths or signs: -3 needs sign extension, 60000
    // doesn't fit a signed short and 2^40 doesn't fit 32 bits.
    char c = -3;
    unsigned short s = 60000;
    int i = -70000;
    long long q = 1LL << 40;
    float f = 2.5f;
    double d = 7.9;
    EXPECT_TRUE(inv.setArgument(2, &c, 1));
    EXPECT_TRUE(inv.setArgument(3, &s, 2));
    EXPECT_TRUE(inv.setArgument(4, &i, 4));
    EXPECT_TRUE(inv.setArgument(5, &q, 8));
    EXPECT_TRUE(inv.setArgument(6, &f, 4));
    EXPECT_TRUE(inv.setArgument(7, &d, 8));
    EXPECT_FALSE(inv.setArgument(9, &d, 8));   // past the last parameter
    // A refused call leaves the earlier value in place; the sum below still counts -3 for this
    // slot.
    EXPECT_FALSE(inv.setArgument(2, &i, 4));   // wrong size for a char
    EXPECT_FALSE(inv.isArgumentSet(8));        // the bool stays unset: zero
    inv.invoke(reinterpret_cast<void*>(&addAll));
    // This comes to 2^40 - 10003 + 9 = 1099511617782. A bool read as true would add 1000 more.
    long expected = -3 + 60000 - 70000 + (1LL << 40) + 2 + 7;   // bool left unset: zero
    EXPECT_EQ(inv.returnValueAs<long>(), expected);
    EXPECT_EQ(thing->total, expected);
}

TEST(InvocationTest, PassesAndReturnsStructuresAndNarrowValues) {
    auto thing = std::make_shared<Thing>();
    {
        Invocation inv(MethodSignature::signatureWithObjCTypes("{R=dddd}@:{R=dddd}d"));
        inv.setTarget(thing);
        Rect r{10, 20, 30, 40};
        double by = 1;
        ASSERT_TRUE(inv.setArgument(2, &r, sizeof r));
        ASSERT_TRUE(inv.setArgument(3, &by, sizeof by));
        inv.invoke(reinterpret_cast<void*>(&grow));
        // 32 bytes come back here, more than a single register holds.
        Rect out = inv.returnValueAs<Rect>();
        EXPECT_EQ(out.x, 9);
        EXPECT_EQ(out.h, 42);
    }
    {
        Invocation inv(MethodSignature::signatureWithObjCTypes("{M=cd}@:{M=cd}"));
        Mixed m{'a', 1.5};
        ASSERT_TRUE(inv.setArgument(2, &m, sizeof m));
        // No target or selector has been set, which is fine because mixed ignores both.
        inv.invoke(reinterpret_cast<void*>(&mixed));
        EXPECT_EQ(inv.returnValueAs<Mixed>().c, 'b');
        EXPECT_EQ(inv.returnValueAs<Mixed>().d, 3.0);
    }
    {
        Invocation inv(MethodSignature::signatureWithObjCTypes("c@:"));
        inv.invoke(reinterpret_cast<void*>(&negative));
        EXPECT_EQ(inv.returnValueAs<signed char>(), -5);
    }
    {
        Invocation inv(MethodSignature::signatureWithObjCTypes("*@:"));
        inv.setSelector("echo:");
        inv.invoke(reinterpret_cast<void*>(&echoSelector));
        // The function returns its second parameter, so the text proves that the selector was
        // passed there.
        EXPECT_STREQ(inv.returnValueAs<const char*>(), "echo:");
    }
}

TEST(InvocationTest, RetainsObjectArgumentsAndRefusesThemInScalarSlots) {
    auto sig = MethodSignature::signatureWithObjCTypes("v@:@i");
    auto obj = std::make_shared<Thing>();
    std::weak_ptr<Thing> weak = obj;
    {
        Invocation inv(sig);
        EXPECT_TRUE(inv.setObjectArgument(2, obj));
        // Slot 3 is declared as an int, so an object is refused.
        EXPECT_FALSE(inv.setObjectArgument(3, obj));
        // Drops the test's own reference and leaves the invocation as the only owner; the object
        // must die with it at the end of the scope.
        obj.reset();
        EXPECT_FALSE(weak.expired());
    }
    EXPECT_TRUE(weak.expired());
}

TEST(BlockTest, ReadsArgumentsByItsDeclaredSignature) {
    std::vector<std::string> seen;
    // The handler's array leaves out the block itself, so args[0] is the object. Each entry points
    // to a value's storage, not to the value. The int result is written as a whole ffi_arg, as
    // libffi expects for integers narrower than a register.
    auto block = Block::make(MethodSignature::signatureWithObjCTypes("i@?@Bd"), [&](const Block&, void** args, void* ret) {
        Object* o = *static_cast<Object**>(args[0]);
        bool b = *static_cast<bool*>(args[1]);
        double d = *static_cast<double*>(args[2]);
        seen.push_back(std::string(o ? "obj" : "nil") + (b ? " yes " : " no ") + std::to_string(static_cast<int>(d)));
        *static_cast<ffi_arg*>(ret) = 7;
    });
    ASSERT_TRUE(block);
    auto thing = std::make_shared<Thing>();
    // Called natively through its function pointer, as a thunk would.
    auto fn = reinterpret_cast<int (*)(Block*, Object*, bool, double)>(block->function());
    // Unlike the handler's array, the native signature does name the block as its first parameter.
    EXPECT_EQ(fn(block.get(), thing.get(), true, 3.0), 7);
    Object* none = nullptr;
    EXPECT_TRUE(block->call(none, false, 4.0));
    // A call that does not match the declared parameters runs nothing.
    EXPECT_FALSE(block->call(none, 1, 4.0));
    // One argument short is refused as well, as was the int passed for a bool.
    EXPECT_FALSE(block->call(none, false));
    // Just the two accepted calls left a trace, so the refused ones never reached the handler.
    EXPECT_EQ(seen, (std::vector<std::string>{"obj yes 3", "nil no 4"}));
    // A block's first argument must be `@?`; a method's signature doesn't qualify.
    EXPECT_FALSE(Block::make(MethodSignature::signatureWithObjCTypes("v@:"), [](const Block&, void**, void*) {}));
}

TEST(MethodSignatureTest, ReadsAnyTextWithoutRunningPastItOrNestingWithoutBound) {
    auto repeat = [](const std::string& s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    // Structures and block signatures nested past the bound are refused;
    // pointer chains of any length are read without recursion.
    std::string deepStruct = repeat("{A=", 100000) + "i" + repeat("}", 100000);
    // Each "@?<v" opens a block signature inside the previous one, 50000 deep.
    std::string deepBlock = "v@:" + repeat("@?<v", 50000) + repeat(">", 50000);
    // Eight levels are within the bound and must still parse.
    std::string okStruct = repeat("{A=", 8) + "i" + repeat("}", 8);
    struct Case {
        std::string types;
        bool ok;
    } cases[] = {
        {"v@:" + deepStruct, false},
        {deepBlock, false},
        {"v@:" + okStruct, true},
        {"v@:" + repeat("^", 100000) + "i", true},
        {"v@:^", false},
        {"v@:{", false},
        {"v@:{A=", false},
        {"v@:{A=}", false},
        {"v@:{=i}", true},
        {"v@:@?<", false},
        {"v@:@?<>", false},
        {"v@:@\"NSStr", false},
        {"v@:r", false},
        {"v@:^{A=\"", false},
        {"v@:{A=i}}", false},
        {std::string("v@:\0i", 5), false},
        {"v@:-12", true},
    };
    for (const auto& c : cases) {
        auto sig = MethodSignature::parse(c.types);
        // Only the first 40 characters are shown on failure, as some texts run to hundreds of
        // thousands.
        EXPECT_EQ(static_cast<bool>(sig), c.ok) << c.types.substr(0, 40);
        TypeEncoding t;
        // Feeds the text after "v@:" to the single-type parser too. The result is ignored; the
        // call only has to return.
        if (c.types.size() > 3) (void)MethodSignature::parseType(c.types.substr(3), t);
    }
    ObjectRuntime::shared().clearLog();
    TypeEncoding t;
    EXPECT_FALSE(MethodSignature::parseType(deepStruct, t));
    // Excess depth gets its own message, distinct from those for malformed text.
    EXPECT_EQ(ObjectRuntime::shared().logged().back(), "Type encoding nested too deeply");
}

TEST(MethodSignatureTest, ParsedTypesOwnTheirStructureLayouts) {
    TypeEncoding t;
    ASSERT_TRUE(MethodSignature::parseType("{M=c{In=dd}}", t));
    ASSERT_TRUE(t.ffi && t.structType);
    // The char sits at offset 0, the inner 16-byte structure at 8 because of its doubles, which
    // makes 24.
    EXPECT_EQ(t.size, 24u);
    // Uncached signatures are made anew and call correctly on their own.
    auto sig = MethodSignature::parse("{M=cd}@:{M=cd}");
    ASSERT_TRUE(sig);
    // Two parses of the same text give separate objects, whereas signatureWithObjCTypes returns
    // the same one again.
    EXPECT_NE(sig, MethodSignature::parse("{M=cd}@:{M=cd}"));
    Invocation inv(sig);
    Mixed m{'x', 2};
    ASSERT_TRUE(inv.setArgument(2, &m, sizeof m));
    inv.invoke(reinterpret_cast<void*>(&mixed));
    EXPECT_EQ(inv.returnValueAs<Mixed>().d, 4.0);
}

}  // namespace invocation_tests
