/*
 * Checks the text DTJsonEncoderMXXTIY makes from RpcValue trees and registered model objects, then
 * the date and property-name helpers beside it. Tables compare exact strings for containers and
 * escapes, while random strings are read back by nlohmann::json so that the escaping is judged by
 * an independent parser. The model test goes one step further and feeds the encoder's output
 * through parseJSONReply and DTJsonDecoderMXXTIY. Model classes are looked up by name, so they
 * have to be registered before an instance is made.
 */
#include <gtest/gtest.h>

#include <random>

#include "APSecSecuritySDK/Sources/rpc/DTJsonDecoderMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTJsonEncoderMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTJsonStringMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTNumberMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/tests/RpcTestModels.hpp"

namespace json_encoder_tests {

using namespace apsec;

namespace {

std::string encode(const RpcValue& v) { return DTJsonEncoderMXXTIY::encoder()->encodeObject(v); }

// Registers the models first because the lookup by name is dereferenced straight away. A class
// name that does not match T gives a null pointer from the cast, not an error.
template <class T>
std::shared_ptr<T> make(const char* className) {
    rpctest::registerModels();
    return std::dynamic_pointer_cast<T>(platform::classFromString(className)->createInstance());
}

}  // namespace

TEST(JsonEncoder, ContainersAndValues) {
    DTNumberMXXTIY::registerClasses();
    // The last three rows pin the top level: a null or a date there gives empty text and a bare
    // string gives "{}", though all three are written normally inside an array. Dates go out in
    // milliseconds, so 1.5 seconds becomes 1500, and booleans become 1 and 0.
    struct Case {
        RpcValue value;
        const char* json;
    } cases[] = {
        {RpcValue::array(), "[]"},
        {RpcValue::dictionary(), "{}"},
        {RpcValue::array({RpcValue::null()}), "[null]"},
        {RpcValue::array({RpcValue::integer(1), RpcValue::boolean(true), RpcValue::boolean(false), RpcValue::real(1.5),
                          RpcValue("s"), RpcValue::date(1.5)}),
         "[1,1,0,1.5,\"s\",1500]"},
        {RpcValue::array({RpcValue::array({RpcValue::array()}), RpcValue::dictionary({{"a", RpcValue::array()}})}),
         "[[[]],{\"a\":[]}]"},
        // A typed number is bare in an array and an object in a dictionary.
        {RpcValue::array({RpcValue(DTNumberMXXTIY::initWithInt(7))}), "[7]"},
        {RpcValue::dictionary({{"n", RpcValue(DTLongMXXTIY::longWithObject(RpcValue("8")))}}), "{\"n\":{\"number\":8}}"},
        // Keys are escaped like strings; a null value is written null.
        {RpcValue::dictionary({{"a\"b", RpcValue::null()}, {"d", RpcValue::date(2.2505)}}),
         "{\"a\\\"b\":null,\"d\":2250}"},
        {RpcValue(), ""},
        {RpcValue::date(1), ""},
        {RpcValue("bare"), "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(encode(c.value), c.json);
    }
}

TEST(JsonEncoder, StringEscapes) {
    struct Case {
        // The input is a std::string with an explicit length where needed: built from a plain
        // literal, "\0" would end at once and test an empty string instead.
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\x0b\x01\x1f", 3), "\"\\u000b\\u0001\\u001f\""},
        {std::string("\0", 1), "\"\\u0000\""},
        {"a/b \xe4\xb8\xad", "\"a/b \xe4\xb8\xad\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(encode(RpcValue::array({RpcValue(c.in)})), "[" + c.out + "]");
    }
}

TEST(JsonEncoder, RandomStringsRoundTripAsValuesAndKeys) {
    // The fixed seed repeats the same strings on each run. The range takes in NUL, the control
    // characters, quotes and backslashes.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 0x7f);
    for (int round = 0; round < 200; ++round) {
        std::string text;
        // Lengths run from 0 to 39 five times over. Rounds 40, 80 and 160 add no suffix, so they
        // try an empty key and an empty value.
        const int length = round % 40;
        for (int i = 0; i < length; ++i) text += static_cast<char>(pick(rng));
        if (round % 3 == 0) text += "\xe4\xb8\xad\xf0\x9f\x98\x80";  // non-ASCII kept as is
        const std::string out = encode(RpcValue::array({RpcValue::dictionary({{text, RpcValue(text)}})}));
        // With exceptions turned off, bad JSON gives a discarded value, which lets the assertion
        // below print the offending text.
        auto back = nlohmann::json::parse(out, nullptr, false);
        ASSERT_FALSE(back.is_discarded()) << out;
        ASSERT_TRUE(back[0].contains(text));
        EXPECT_EQ(back[0][text].get<std::string>(), text);
    }
}

TEST(JsonEncoder, ModelsWriteSetPropertiesSuperclassFirst) {
    auto report = make<rpctest::Report>("RpcTestReport");
    auto item = make<rpctest::Item>("RpcTestItem");
    item->title = RpcValue("t\"1\n");
    report->baseName = RpcValue("base");
    report->text = RpcValue::null();  // left out like nil
    report->when = RpcValue::date(1.5);
    report->item = RpcValue(item);
    report->items = RpcValue::array({RpcValue(item)});
    report->typed = RpcValue(DTNumberMXXTIY::initWithInt(9));
    report->q = -3;
    report->isValid = true;
    const std::string out = encode(RpcValue::array({RpcValue(report)}));
    // Unset objects such as text are left out, but scalars are written even when zero, as "count"
    // and "c" show. The same item is encoded in full both times it appears, and isValid keeps its
    // full name as a key.
    EXPECT_EQ(out,
              "[{\"baseName\":\"base\",\"when\":1500,\"item\":{\"title\":\"t\\\"1\\n\",\"count\":0},"
              "\"items\":[{\"title\":\"t\\\"1\\n\",\"count\":0}],\"typed\":9,\"c\":0,\"uc\":0,\"s\":0,\"us\":0,"
              "\"i\":0,\"ui\":0,\"q\":-3,\"uq\":0,\"f\":0,\"d\":0,\"isValid\":1}]");
    EXPECT_EQ(encode(RpcValue(make<rpctest::Plain>("RpcTestPlain"))), "{}");

    // What the encoder writes, the decoder reads back.
    auto back = DTJsonDecoderMXXTIY::decoder()->decodeWithClass("NSArray", "RpcTestReport", *parseJSONReply(out));
    auto decoded = (*back.asArray())[0].as<rpctest::Report>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->q, -3);
    EXPECT_TRUE(decoded->isValid);
    EXPECT_DOUBLE_EQ(*decoded->when.asDate(), 1.5);
    EXPECT_EQ(decoded->item.as<rpctest::Item>()->title, RpcValue("t\"1\n"));
}

TEST(JsonEncoder, DatesAndPropertyNames) {
    // Seconds become whole milliseconds: 2.2505 is 2250.5 ms and gives "2250", 0.0004 is 0.4 ms
    // and gives "0". Negative times keep their sign.
    struct Case {
        double seconds;
        const char* text;
    } dates[] = {{1.5, "1500"}, {2.2505, "2250"}, {0, "0"}, {0.5, "500"}, {0.0004, "0"},
                 {1700000000.123, "1700000000123"}, {-1.5, "-1500"}, {-0.05, "-50"}};
    for (const auto& d : dates) EXPECT_EQ(DTJsonStringMXXTIY::toJSONString(d.seconds), d.text) << d.seconds;
    EXPECT_DOUBLE_EQ(DTJsonStringMXXTIY::dateFromJSONString("1500"), 1.5);

    // The "is" prefix goes only when a capital follows, and that capital is lowered: "isValid"
    // gives "valid". "island" and a lone "is" stay whole.
    struct Name {
        const char* in;
        const char* out;
    } names[] = {{"isValid", "valid"}, {"isA", "a"}, {"is", "is"}, {"isvalid", "isvalid"}, {"island", "island"},
                 {"valid", "valid"}};
    for (const auto& n : names) EXPECT_EQ(DTJsonEncoderMXXTIY::normalizePropertyName(n.in), n.out) << n.in;
}

}  // namespace json_encoder_tests
