/*
 * Checks how arguments sent by a page are read: by position, by dictionary key, and as numbers.
 * The typed readers return an empty optional for a wrong type or a missing place and do not
 * convert, whereas numberOrNumericString also accepts text. The functions are called directly on
 * JSON values and share no state between tests.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "host/PGPluginParamHelper.hpp"

namespace param_helper_tests {

using nlohmann::json;
namespace P = PGPluginParamHelper;

TEST(PGPluginParamHelperTest, TypedReadsTreatWrongTypesAndMissingPlacesAsAbsent) {
    // Slots 0 to 4 each hold a different type and slot 5 holds null. The loop below runs to 7, so
    // it also tries two places past the end.
    const json args = json::parse(R"(["s", 2.5, true, {"k": "v", "n": 3, "b": false}, [1], null])");
    EXPECT_EQ(P::getString(args, 0), "s");
    EXPECT_EQ(P::getNumber(args, 1), 2.5);
    EXPECT_EQ(P::getBool(args, 2), true);
    EXPECT_EQ(P::getObject(args, 3), args[3]);
    EXPECT_EQ(P::getArray(args, 4), json::array({1}));

    // Each reader refuses every other slot, the null and the places past the end.
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(P::getString(args, i).has_value(), i == 0);
        EXPECT_EQ(P::getNumber(args, i).has_value(), i == 1);  // a boolean is not a number
        EXPECT_EQ(P::getBool(args, i).has_value(), i == 2);
        EXPECT_EQ(P::getObject(args, i).has_value(), i == 3);
        EXPECT_EQ(P::getArray(args, i).has_value(), i == 4);
    }
    // The object has a key "0", which must not be taken for position 0.
    for (const json& notAnArray : {json("s"), json(nullptr), json::object({{"0", "s"}})})
        EXPECT_FALSE(P::getString(notAnArray, 0).has_value());

    const json& dict = args[3];
    EXPECT_EQ(P::getStringFromDict(dict, "k"), "v");
    // A whole number is also read as a double, so 3 gives 3.0.
    EXPECT_EQ(P::getNumberFromDict(dict, "n"), 3.0);
    EXPECT_EQ(P::getBoolFromDict(dict, "b"), false);
    EXPECT_FALSE(P::getStringFromDict(dict, "n").has_value());
    EXPECT_FALSE(P::getNumberFromDict(dict, "b").has_value());
    EXPECT_FALSE(P::getObjectFromDict(dict, "missing").has_value());
    EXPECT_FALSE(P::getArrayFromDict(args, "k").has_value());  // not a dictionary
}

TEST(PGPluginParamHelperTest, PageNumbersBecomeIntegersWithinRange) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Row {
        json value;
        std::optional<std::int64_t> expected;
    };
    // Fractions are cut towards zero, and finite values outside the range stop at its ends. The
    // literal 9007199254740993.0 is 2^53 + 1, which a double cannot hold, so it is already ...992
    // before toInt64 sees it.
    const std::vector<Row> rows = {
        {json(42), 42},
        {json(-7.9), -7},
        {json(1e300), kMax},
        {json(-1e300), kMin},
        {json(18446744073709551615ull), kMax},
        {json(9007199254740993.0), 9007199254740992},
        {json(std::numeric_limits<double>::infinity()), std::nullopt},
        {json(std::nan("")), std::nullopt},
        {json("12"), std::nullopt},
        {json(true), std::nullopt},
        {json(nullptr), std::nullopt},
    };
    for (const auto& row : rows) {
        // JSON has no infinity or NaN and dump() writes both as null, so three rows share the same
        // trace text.
        SCOPED_TRACE(row.value.dump());
        EXPECT_EQ(P::toInt64(row.value), row.expected);
    }
    // 2^63 is one more than kMax and does not fit, so it is held at the limit; -2^63 is exactly
    // kMin and fits.
    EXPECT_EQ(P::toInt64(std::ldexp(1.0, 63)), kMax);
    EXPECT_EQ(P::toInt64(-std::ldexp(1.0, 63)), kMin);
}

// Text gives its leading number, so "12px" is 12, and text without one gives 0 rather than
// nothing. Only values that are neither number nor text come back empty.
TEST(PGPluginParamHelperTest, NumbersOrNumericText) {
    struct Row {
        json value;
        std::optional<double> expected;
    };
    const std::vector<Row> rows = {
        {json(3), 3.0}, {json("500"), 500.0}, {json("12px"), 12.0}, {json("abc"), 0.0},
        {json(""), 0.0}, {json(true), std::nullopt}, {json::array(), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value.dump());
        EXPECT_EQ(P::numberOrNumericString(row.value), row.expected);
    }
}

}  // namespace param_helper_tests
