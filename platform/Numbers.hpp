#pragma once
// Number conversions that never overflow: the integer a text starts with, as
// the platform's strings read it, and a double or a wider integer brought into
// an integer type.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

namespace platform {

// `value` as the integer type T: truncated toward zero; NaN gives 0; at or
// past either end of T's range it saturates at that end.
template <class T>
T saturatingCast(double value) {
    static_assert(std::is_integral_v<T>);
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (value >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

// An integer `value` as the integer type T, saturated at T's ends.
template <class T, class U>
    requires(std::is_integral_v<U> && !std::is_same_v<U, bool>)
T saturatingCast(U value) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    if (std::cmp_less(value, std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (std::cmp_greater(value, std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

// The integer a text starts with: white space skipped, an optional sign, then the leading digits ("42abc" ->
// 42, "  -7" -> -7); 0 without digits; past the 64-bit range it saturates at
// the nearer end.
inline std::int64_t leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated as a negative number, so that the minimum fits.
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10)
            return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
        value = value * 10 - digit;
    }
    if (negative) return value;
    return value == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -value;
}

}  // namespace platform
