// Numbers from peers, pages and stored files brought into integer types.
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "platform/Numbers.hpp"

namespace numbers_tests {

using platform::saturatingCast;

// Fractions are cut toward zero and NaN gives 0. Converting an out-of-range double to an integer
// is undefined in C++, so the clamp has to come before the cast.
TEST(NumbersTest, DoublesSaturateAtTheEndsOfTheTargetRange) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // A 64-bit expectation can hold both INT32_MIN and UINT32_MAX.
    struct Case { double value; std::int64_t asInt32, asUint32; };
    const Case cases[] = {
        {5e9, INT32_MAX, UINT32_MAX},
        {-5e9, INT32_MIN, 0},
        {4294967295.0, INT32_MAX, UINT32_MAX},
        {4294967296.0, INT32_MAX, UINT32_MAX},
        {2147483647.9, INT32_MAX, 2147483647},
        {-2147483648.5, INT32_MIN, 0},
        {-0.9, 0, 0},
        {41.9, 41, 41},
        {-41.9, -41, 0},
        {inf, INT32_MAX, UINT32_MAX},
        {-inf, INT32_MIN, 0},
        {std::nan(""), 0, 0},
        {1e308, INT32_MAX, UINT32_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saturatingCast<std::int32_t>(c.value), c.asInt32) << c.value;
        EXPECT_EQ(saturatingCast<std::uint32_t>(c.value), c.asUint32) << c.value;
    }
    // INT64_MAX has no exact double and rounds up to 2^63, so a limit check on doubles must
    // already treat that value as out of range.
    EXPECT_EQ(saturatingCast<std::int64_t>(1e19), INT64_MAX);
    EXPECT_EQ(saturatingCast<std::int64_t>(-1e19), INT64_MIN);
    EXPECT_EQ(saturatingCast<std::uint64_t>(1e20), UINT64_MAX);
}

TEST(NumbersTest, WiderIntegersSaturateInsteadOfWrapping) {
    EXPECT_EQ(saturatingCast<std::int32_t>(std::int64_t{4294967296}), INT32_MAX);  // wrapped, it would be 0
    EXPECT_EQ(saturatingCast<std::int32_t>(std::int64_t{-4294967296}), INT32_MIN);
    EXPECT_EQ(saturatingCast<std::int32_t>(std::int64_t{-7}), -7);
    EXPECT_EQ(saturatingCast<std::uint32_t>(std::int64_t{-1}), 0u);
    // Wrapped, it would be 705032704.
    EXPECT_EQ(saturatingCast<std::uint32_t>(std::uint64_t{5000000000}), UINT32_MAX);
    EXPECT_EQ(saturatingCast<std::uint32_t>(std::uint64_t{123}), 123u);
    // Converted to signed first, this value would typically become -1 and pass a plain upper-limit
    // check.
    EXPECT_EQ(saturatingCast<std::int64_t>(UINT64_MAX), INT64_MAX);
    EXPECT_EQ(saturatingCast<std::uint64_t>(INT64_MIN), 0u);
    // Wrapped to 16 bits, 70000 would be 4464.
    EXPECT_EQ(saturatingCast<std::int16_t>(70000), INT16_MAX);
}

}  // namespace numbers_tests
