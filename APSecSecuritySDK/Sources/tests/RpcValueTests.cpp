/*
 * Pins down the values beneath the RPC calls: numbers read from text, number conversion, JSON
 * parsing, and model properties reached through descriptors. Awkward input is mostly absorbed,
 * with overflow clamped, unreadable text read as zero and bad JSON giving an empty value; putting
 * null into a scalar property raises instead.
 */
#include <gtest/gtest.h>

#include <limits>

#include "APSecSecuritySDK/Sources/rpc/DTNumberMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/RpcValue.hpp"
#include "APSecSecuritySDK/Sources/tests/RpcTestModels.hpp"
#include "platform/Numbers.hpp"

namespace rpc_value_tests {

using namespace apsec;

TEST(RpcValue, TextReadingsFollowThePlatformRules) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // Reading skips leading spaces, takes a sign and stops at the first character that is not a
    // digit, so "  -42xyz" gives -42. Each width clamps to its own limits: 9007199254740993 is
    // 2^53 + 1, which a detour through double would alter, and it fits 64 bits but becomes
    // INT32_MAX as an int.
    struct Case {
        const char* text;
        std::int64_t longLong;
        std::int32_t intValue;
    } cases[] = {
        {"123", 123, 123},           {"  -42xyz", -42, -42},  {"+7", 7, 7},
        {"abc", 0, 0},               {"", 0, 0},              {"9007199254740993", 9007199254740993LL, INT32_MAX},
        {"99999999999999999999", kMax, INT32_MAX},            {"-99999999999999999999", kMin, INT32_MIN},
        {"-9223372036854775808", kMin, INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::leadingInteger(c.text), c.longLong);
        EXPECT_EQ(textIntValue(c.text), c.intValue);
    }
    // 2.5e1 is 25 and the trailing x is ignored. The next two differ from strtod, which would read
    // "0x10" as 16 and "nan" as not-a-number.
    EXPECT_DOUBLE_EQ(textDoubleValue(" 2.5e1x"), 25.0);
    EXPECT_EQ(textDoubleValue("0x10"), 0.0);
    EXPECT_EQ(textDoubleValue("nan"), 0.0);
    // Spaces, a sign and leading zeros are skipped before the deciding character, so " +0009" is
    // true because of the 9, while "-0" has nothing after its zero.
    for (const char* yes : {"1", "true", "Yes", " +0009"}) EXPECT_TRUE(textBoolValue(yes)) << yes;
    for (const char* no : {"0", "false", "no", "", "-0"}) EXPECT_FALSE(textBoolValue(no)) << no;
}

TEST(RpcValue, NumbersDescribeAndConvertWithoutOverflow) {
    EXPECT_EQ(RpcNumber::ofBool(true).description(), "1");
    EXPECT_EQ(RpcNumber::ofBool(false).description(), "0");
    EXPECT_EQ(RpcNumber::ofInt(-5).description(), "-5");
    EXPECT_EQ(RpcNumber::ofUInt(18446744073709551615ULL).description(), "18446744073709551615");
    EXPECT_EQ(RpcNumber::ofDouble(1.5).description(), "1.5");
    EXPECT_EQ(RpcNumber::ofDouble(2.0).description(), "2");
    EXPECT_EQ(RpcNumber::ofDouble(0.1).description(), "0.1");
    // A plain cast of a double outside the 64-bit range is undefined in C++, so the conversion has
    // to clamp, and NaN becomes 0.
    EXPECT_EQ(RpcNumber::ofDouble(1e300).longLongValue(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(RpcNumber::ofDouble(-1e300).longLongValue(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(RpcNumber::ofDouble(std::numeric_limits<double>::quiet_NaN()).longLongValue(), 0);
    EXPECT_EQ(RpcNumber::ofInt(3), RpcNumber::ofDouble(3.0));
    // Converted to unsigned, -1 would equal this maximum; the comparison has to take the sign into
    // account.
    EXPECT_LT(RpcNumber::ofInt(-1).compare(RpcNumber::ofUInt(18446744073709551615ULL)), 0);
}

TEST(RpcValue, RepliesParseIntoMutableValuesAndBadTextGivesNothing) {
    auto v = parseJSONReply(R"({"a":[1,true,null,"x",1.5],"b":{"c":18446744073709551615}})");
    ASSERT_TRUE(v);
    RpcArray* a = (*v)["a"].asArray();
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 5u);
    EXPECT_EQ((*a)[0].asNumber()->longLongValue(), 1);
    // JSON true keeps its Bool kind and does not turn into the integer 1.
    EXPECT_EQ((*a)[1].asNumber()->kind(), RpcNumber::Kind::Bool);
    EXPECT_TRUE((*a)[2].isNull());
    EXPECT_EQ(*(*a)[3].asString(), "x");
    EXPECT_EQ((*v)["b"]["c"].asNumber()->unsignedLongLongValue(), 18446744073709551615ULL);
    a->push_back(RpcValue("added"));  // containers are shared and mutable
    EXPECT_EQ((*v)["a"].asArray()->size(), 6u);

    // The parser accepts a bare string at the top level, although a gateway reply of that form is
    // an error for the call.
    EXPECT_TRUE(parseJSONReply("\"top-level text\""));
    // The fourth text contains a byte that is not valid UTF-8. The last nests 65 arrays, one more
    // than the limit; the check after the loop shows that 64 still parse.
    for (std::string bad : {std::string("{"), std::string("nope"), std::string(""), std::string("{\"a\":\"\xff\"}"),
                            std::string(65, '[') + std::string(65, ']')}) {
        SCOPED_TRACE(bad.substr(0, 10));
        EXPECT_FALSE(parseJSONReply(bad));
    }
    EXPECT_TRUE(parseJSONReply(std::string(64, '[') + std::string(64, ']')));
}

TEST(RpcValue, ModelsRegisterWithTheirPropertiesInDeclarationOrder) {
    rpctest::registerModels();
    const platform::ClassInfo* cls = platform::classFromString("RpcTestReport");
    ASSERT_TRUE(cls);
    ASSERT_TRUE(cls->superclass);
    EXPECT_EQ(cls->superclass->name, "RpcTestBase");
    const RpcModelDescriptor* d = rpcModelDescriptor(cls);
    ASSERT_TRUE(d);
    ASSERT_GE(d->properties.size(), 3u);
    // The class's own properties come first: index 0 is text, not the inherited baseName.
    EXPECT_EQ(d->properties[0].name, "text");
    EXPECT_EQ(d->properties[0].type, "@\"NSString\"");
    EXPECT_EQ(d->properties[3].elementClass, "RpcTestItem");

    auto report = std::dynamic_pointer_cast<rpctest::Report>(cls->createInstance());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->className(), "RpcTestReport");
    const RpcPropertyDescriptor* q = nullptr;
    for (const auto& p : d->properties)
        if (p.name == "q") q = &p;
    ASSERT_TRUE(q);
    // Registration gave no encoding for this member, so the letter was derived from its C++ type.
    EXPECT_EQ(q->type, "q");
    q->set(*report, RpcValue::integer(12));
    EXPECT_EQ(report->q, 12);
    EXPECT_EQ(q->get(*report).asNumber()->longLongValue(), 12);
    // A scalar cannot hold the null object.
    EXPECT_THROW(q->set(*report, RpcValue::null()), RpcRaisedException);
}

TEST(RpcValue, TypedNumbersAreRegisteredAndCompareByTheirNumber) {
    auto a = DTNumberMXXTIY::initWithInt(5);
    // The text "5" is converted to a number, so it equals the integer 5 held by the base class
    // object.
    auto b = DTLongMXXTIY::longWithObject(RpcValue("5"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->className(), "DTLongMXXTIY");
    EXPECT_TRUE(b->isKindOfClass("DTNumberMXXTIY"));
    EXPECT_TRUE(a->isEqualToNumber(*b));
    EXPECT_TRUE(a->isEqual(RpcValue::integer(5)));
    // Wrapped objects compare by their number too, not by identity or class.
    EXPECT_EQ(RpcValue(a), RpcValue(b));
    EXPECT_EQ(DTNumberMXXTIY::initWithBool(true)->description(), "1");
}

}  // namespace rpc_value_tests
