/*
 * Pins down PT_Parse_GetMeasurement with two tables, one of inputs that give a length and one of
 * inputs that give the failure value -1.
 */
#include <limits>

#include <gtest/gtest.h>

#include "host/PTMeasurement.hpp"

namespace measurement_tests {

using nlohmann::json;

// A percentage is taken of the reference, so "12.5%" of 80 is 10. Numbers and pixel text ignore
// it: "1e2" gives 100 even with a reference of 0.
TEST(MeasurementTest, NumbersPixelsAndPercentagesOfTheReference) {
    const struct {
        json value;
        double reference;
        double expected;
    } cases[] = {
        {120, 500, 120},
        {12.5, 500, 12.5},
        {0, 500, 0},
        {"120", 500, 120},
        {" 120px ", 500, 120},
        {"50%", 640, 320},
        {"12.5%", 80, 10},
        {"0%", 640, 0},
        {"200%", 10, 20},
        {"50%", 0, 0},
        {"1e2", 0, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_DOUBLE_EQ(PT_Parse_GetMeasurement(c.value, c.reference), c.expected);
    }
}

// Negative lengths are refused, so -1 cannot be mistaken for a result: -5 gives -1, not -5.
TEST(MeasurementTest, AnythingThatIsNotALengthFailsWithMinusOne) {
    const double inf = std::numeric_limits<double>::infinity();
    const json failures[] = {
        json(nullptr), json(true), json::object(), json::array({1}),
        -5, "-5", "-10%", "", "%", "px", "abc", "12abc", "50 %", "50%%", "%50", "0x10", "nan", "inf", "1e400",
    };
    for (const auto& v : failures) {
        SCOPED_TRACE(v.dump());
        EXPECT_EQ(PT_Parse_GetMeasurement(v, 100), -1);
    }
    // A percentage needs a usable reference; an overflowing product fails too.
    EXPECT_EQ(PT_Parse_GetMeasurement("50%", -10), -1);
    EXPECT_EQ(PT_Parse_GetMeasurement("50%", inf), -1);
    // The product would be 1e306 times 1e308, far past the largest double, about 1.8e308.
    EXPECT_EQ(PT_Parse_GetMeasurement("1e308%", 1e308), -1);
}

}  // namespace measurement_tests
