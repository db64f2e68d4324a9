/*
 * Checks how parsed JSON replies become typed results, from single numbers and strings to arrays,
 * dictionaries and model objects. The tests turn text into an RpcValue, pass it to one decoder
 * with a class name and, for containers, an element class, then inspect the result. Three outcomes
 * are kept apart: a value, nil when the input does not fit, and a raised exception. The fixture
 * registers the model classes before decoding and collects log lines, since some mismatches are
 * just logged.
 */
#include <gtest/gtest.h>

#include "APSecSecuritySDK/Sources/common/ComponentLog.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTJsonDecoderMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTNumberMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/tests/RpcTestModels.hpp"

namespace json_decoder_tests {

using namespace apsec;
using rpctest::Item;
using rpctest::Report;

namespace {

// Text that does not parse is reported as a failure together with the text, and the test goes on
// with a nil value instead of dereferencing an empty result.
RpcValue json(const std::string& text) {
    auto v = parseJSONReply(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : RpcValue();
}

class JsonDecoder : public ::testing::Test {
protected:
    // The sink captures this fixture, so the previous sink is kept and has to be put back in
    // TearDown; otherwise later log lines would reach a destroyed object.
    void SetUp() override {
        rpctest::registerModels();
        previous_ = setLogSink([this](const std::string& line) { logged_.push_back(line); });
    }
    void TearDown() override { setLogSink(previous_); }

    // Decodes through the quoted property-type form of the class name. Callers assert the pointer
    // before reading its fields.
    std::shared_ptr<Report> report(const std::string& text) {
        return decoder_->decodeWithClassName("@\"RpcTestReport\"", "", json(text)).as<Report>();
    }

    std::shared_ptr<DTJsonDecoderMXXTIY> decoder_ = DTJsonDecoderMXXTIY::decoder();
    std::vector<std::string> logged_;
    LogSink previous_;
};

}  // namespace

TEST_F(JsonDecoder, ResultTypesSelectTypedNumbers) {
    // Out-of-range numbers wrap to the width of their type: 300 - 256 = 44 for a byte, 65601 -
    // 65536 = 65 for a character, and 32768 becomes -32768 for a short. Text is read up to its
    // first non-digit, so "12abc" gives 12. The long value is 2^53 + 1, which a double cannot
    // hold, so it shows that no step goes through floating point.
    struct Case {
        const char* type;
        const char* value;
        const char* className;  // nullptr: no result
        const char* description;
    } cases[] = {
        {"B", "true", "DTBooleanMXXTIY", "1"},
        {"B", "\"1\"", "DTBooleanMXXTIY", "1"},
        {"B", "\"no\"", "DTBooleanMXXTIY", "0"},
        {"B", "[true]", nullptr, nullptr},
        {"@\"DTLongMXXTIY\"", "\"9007199254740993\"", "DTLongMXXTIY", "9007199254740993"},
        {"@\"DTLongMXXTIY\"", "9007199254740993", "DTLongMXXTIY", "9007199254740993"},
        {"@\"DTByteMXXTIY\"", "300", "DTByteMXXTIY", "44"},
        {"@\"DTByteMXXTIY\"", "\"-1\"", "DTByteMXXTIY", "255"},
        {"@\"DTCharacterMXXTIY\"", "65601", "DTCharacterMXXTIY", "65"},
        {"@\"DTShortMXXTIY\"", "32768", "DTShortMXXTIY", "-32768"},
        {"@\"DTIntegerMXXTIY\"", "\"12abc\"", "DTIntegerMXXTIY", "12"},
        {"@\"DTDoubleMXXTIY\"", "\"2.5\"", "DTDoubleMXXTIY", "2.5"},
        {"@\"DTFloatMXXTIY\"", "0.5", "DTFloatMXXTIY", "0.5"},
        {"DTIntegerMXXTIY", "{}", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value);
        RpcValue out = decoder_->decodeWithClassName(c.type, "", json(c.value));
        if (!c.className) {
            EXPECT_TRUE(out.isNil());
            continue;
        }
        // Checking the class name as well as the text matters because several number classes would
        // print the same digits.
        auto typed = out.as<DTNumberMXXTIY>();
        ASSERT_TRUE(typed);
        EXPECT_EQ(typed->className(), c.className);
        EXPECT_EQ(typed->description(), c.description);
    }
}

TEST_F(JsonDecoder, PlatformKindsAndUnknownClasses) {
    // A string result takes text as is and numbers as decimal text; other
    // kinds give nothing.
    EXPECT_EQ(decoder_->decodeWithClassName("@\"NSString\"", "", json("\"abc\"")), RpcValue("abc"));
    EXPECT_EQ(decoder_->decodeWithClassName("@\"NSString\"", "", json("5")), RpcValue("5"));
    // A boolean is treated as a number here, so true becomes "1" and not "true".
    EXPECT_EQ(decoder_->decodeWithClassName("@\"NSString\"", "", json("true")), RpcValue("1"));
    for (const char* v : {"[1]", "{}", "null"})
        EXPECT_TRUE(decoder_->decodeWithClassName("@\"NSString\"", "", json(v)).isNil()) << v;

    // Dates arrive in milliseconds and are held in seconds, so 1500 becomes 1.5. The same digits
    // as text give nothing, unlike the number classes, which accept text.
    RpcValue date = decoder_->decodeWithClassName("@\"NSDate\"", "", json("1500"));
    ASSERT_TRUE(date.isDate());
    EXPECT_DOUBLE_EQ(*date.asDate(), 1.5);
    EXPECT_TRUE(decoder_->decodeWithClassName("@\"NSDate\"", "", json("\"1500\"")).isNil());

    RpcValue anyDictionary = json(R"({"k":[1]})");
    // With no element class a dictionary passes through unchanged, whereas an array without one
    // comes back empty.
    EXPECT_EQ(decoder_->decodeWithClassName("@\"NSDictionary\"", "", anyDictionary), anyDictionary);
    EXPECT_EQ(decoder_->decodeWithClassName("@\"NSNumber\"", "", json("7")), RpcValue::integer(7));

    // No such class: no result and nothing raised.
    EXPECT_TRUE(decoder_->decodeWithClassName("@\"NoSuchClass\"", "", json("{\"a\":1}")).isNil());
    EXPECT_TRUE(decoder_->decodeWithClassName("", "", json("{}")).isNil());
    // A nil input gives nil. An explicit JSON null is a different value and raises for this same
    // class, as NullForAModel shows.
    EXPECT_TRUE(decoder_->decodeWithClass("RpcTestItem", "", RpcValue()).isNil());
}

TEST_F(JsonDecoder, ArraysNeedAnElementClassAndDropElementsThatDecodeToNothing) {
    // The elements [3] and {} cannot become integers and are left out, so five elements shrink to
    // three and 4 moves from index 4 to index 2.
    RpcValue out = decoder_->decodeWithClass("NSArray", "DTIntegerMXXTIY", json(R"([1,"2",[3],{},4])"));
    ASSERT_TRUE(out.asArray());
    ASSERT_EQ(out.asArray()->size(), 3u);
    EXPECT_EQ((*out.asArray())[2].as<DTNumberMXXTIY>()->intValue(), 4);
    // Without an element class the result is an empty array, not nil; nil is the answer when the
    // input is no array at all.
    EXPECT_TRUE(decoder_->decodeWithClass("NSArray", "", json("[1,2]")).asArray()->empty());
    EXPECT_TRUE(decoder_->decodeWithClass("NSArray", "DTIntegerMXXTIY", json("{}")).isNil());
}

TEST_F(JsonDecoder, DictionariesRaiseOnWrongKindOrMemberThatDecodesToNothing) {
    RpcValue out = decoder_->decodeWithClass("NSDictionary", "RpcTestItem", json(R"({"x":{"title":"t"}})"));
    ASSERT_TRUE(out.asDictionary());
    EXPECT_EQ(*out["x"].as<Item>()->title.asString(), "t");

    // A try block is used because the exception's name and reason are compared too, which
    // EXPECT_THROW does not do.
    try {
        decoder_->decodeWithClass("NSDictionary", "RpcTestItem", json("[1]"));
        FAIL() << "no exception";
    } catch (const RpcRaisedException& e) {
        EXPECT_EQ(e.name(), "NSClassCastExpcetion");
        EXPECT_EQ(e.reason(), "The parameter 'object' MUST be a subclass of NSDictionary.");
    }
    // One bad member raises for the whole dictionary: [2] cannot become an integer, and a is not
    // returned on its own. An array would merely drop such an element.
    EXPECT_THROW(decoder_->decodeWithClass("NSDictionary", "DTIntegerMXXTIY", json(R"({"a":1,"b":[2]})")),
                 RpcRaisedException);
}

TEST_F(JsonDecoder, ModelScalarsFromNumbersAndNumericStrings) {
    // Narrow fields wrap while i clamps: 70000 - 65536 = 4464 in both 16-bit fields, but
    // 99999999999 stops at INT32_MAX. A text of -1 in an unsigned field gives its largest value,
    // 2^32 - 1 for ui and 2^64 - 1 for uq.
    auto r = report(R"({"c":"-1","uc":"300","s":"70000","us":"70000","i":"99999999999","ui":"-1",
                        "q":"123","uq":"-1","f":"1.25","d":"2.5","isValid":"true"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->c, -1);
    EXPECT_EQ(r->uc, 44);  // masked to 8 bits
    EXPECT_EQ(r->s, 4464);
    EXPECT_EQ(r->us, 4464);  // masked to 16 bits
    EXPECT_EQ(r->i, INT32_MAX);
    EXPECT_EQ(r->ui, 4294967295u);
    EXPECT_EQ(r->q, 123);
    EXPECT_EQ(r->uq, 18446744073709551615ULL);
    EXPECT_FLOAT_EQ(r->f, 1.25f);
    EXPECT_DOUBLE_EQ(r->d, 2.5);
    EXPECT_FALSE(r->isValid);  // a boolean property takes no text

    // Values that cannot be read as numbers leave 0 in their field and do not fail the model. The
    // number 1 sets the boolean, although the text "true" did not.
    r = report(R"({"q":"abc","isValid":1,"i":[1],"d":{}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->q, 0);
    EXPECT_TRUE(r->isValid);
    EXPECT_EQ(r->i, 0);
    EXPECT_EQ(r->d, 0);
}

TEST_F(JsonDecoder, ModelObjectPropertiesFollowTheirTypes) {
    auto r = report(R"({"baseName":"base","text":5,"when":1500,"item":{"title":"one","count":"3"},
                        "items":[{"title":"a"},7,{"title":"b"}],"itemsByKey":{"k":{"count":2}},
                        "untypedList":[1,2],"anything":"x","missingClass":{"a":1},"typed":"42"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->baseName, RpcValue("base"));  // superclass property
    EXPECT_EQ(r->text, RpcValue("5"));
    ASSERT_TRUE(r->when.isDate());
    EXPECT_DOUBLE_EQ(*r->when.asDate(), 1.5);
    ASSERT_TRUE(r->item.as<Item>());
    EXPECT_EQ(r->item.as<Item>()->count, 3);
    ASSERT_TRUE(r->items.asArray());
    // A number where an Item is expected becomes an empty Item.
    ASSERT_EQ(r->items.asArray()->size(), 3u);
    // Index 2 shows that the 7 kept its place between the two items. A model element of the wrong
    // kind is not dropped as a number element would be.
    EXPECT_EQ((*r->items.asArray())[2].as<Item>()->title, RpcValue("b"));
    EXPECT_EQ(r->itemsByKey["k"].as<Item>()->count, 2);
    // For a property, a missing element class gives nil and a log line, not the empty array of a
    // direct decode.
    EXPECT_TRUE(r->untypedList.isNil());  // no element class
    EXPECT_TRUE(r->anything.isNil());
    EXPECT_TRUE(r->missingClass.isNil());
    EXPECT_EQ(r->typed.as<DTNumberMXXTIY>()->longLongValue(), 42);
    EXPECT_FALSE(logged_.empty());  // the missing element class was logged

    // A value of the wrong kind empties just that property; the report around it is still
    // returned.
    for (const char* text : {R"({"text":[1]})", R"({"text":{}})", R"({"text":null})"}) {
        auto e = report(text);
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->text.isNil()) << text;
    }
}

TEST_F(JsonDecoder, NullForAModel) {
    // For this class a JSON null yields an instance whose two properties both hold null, which is
    // distinct from nil. RpcTestItem raises on the same input.
    auto plain = decoder_->decodeWithClass("RpcTestPlain", "", RpcValue::null()).as<rpctest::Plain>();
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->a.isNull());
    EXPECT_TRUE(plain->b.isNull());
    EXPECT_THROW(decoder_->decodeWithClass("RpcTestItem", "", RpcValue::null()), RpcRaisedException);
    // Not a dictionary: an instance with nothing set.
    auto item = decoder_->decodeWithClass("RpcTestItem", "", json("[1]")).as<Item>();
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->title.isNil());
}

TEST_F(JsonDecoder, JsonTextIsParsedFirst) {
    EXPECT_EQ(decoder_->decodeWithClassFromJSONString("NSString", "", "\"x\""), RpcValue("x"));
    // Empty text or an empty class name gives nil without raising, while text that is present but
    // malformed raises.
    EXPECT_TRUE(decoder_->decodeWithClassFromJSONString("NSString", "", "").isNil());
    EXPECT_TRUE(decoder_->decodeWithClassFromJSONString("", "", "1").isNil());
    EXPECT_THROW(decoder_->decodeWithClassFromJSONString("NSString", "", "{oops"), RpcRaisedException);
    // A hundred opening brackets with none closed is malformed as well, and it has to end in the
    // same exception.
    EXPECT_THROW(decoder_->decodeWithClassFromJSONString("NSArray", "", std::string(100, '[')), RpcRaisedException);
}

}  // namespace json_decoder_tests
