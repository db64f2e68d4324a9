/*
 * Reads numbers across the stored kinds and compares values by content. Booleans, integers and
 * reals convert to the kind asked for; other kinds give nullopt, as does a real too large for an
 * integer. unsignedInteger and boolean first handle the cases integer would distort, then fall
 * back on it.
 */
#include "platform/PlistValue.hpp"

namespace platform {

std::optional<std::int64_t> PlistValue::integer() const {
    if (auto p = std::get_if<std::int64_t>(&v_)) return *p;
    if (auto p = std::get_if<std::uint64_t>(&v_)) return static_cast<std::int64_t>(*p);
    if (auto p = std::get_if<bool>(&v_)) return *p ? 1 : 0;
    if (auto p = std::get_if<double>(&v_)) {
        double d = *p;
        // The negated test also refuses NaN. The range is [-2^63, 2^63), outside which the cast is
        // undefined; inside it, -3.9 gives -3.
        if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> PlistValue::unsignedInteger() const {
    if (auto p = std::get_if<std::uint64_t>(&v_)) return *p;
    if (auto p = std::get_if<double>(&v_)) {
        double d = *p;
        if (d >= 0 && d < 1.8446744073709552e19) return static_cast<std::uint64_t>(d);
        // Goes through the signed type because casting a negative real straight to unsigned is
        // undefined: -1.5 becomes -1, then 2^64-1.
        if (d < 0 && d > -9.2233720368547758e18) return static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
        return std::nullopt;
    }
    auto i = integer();
    if (!i) return std::nullopt;
    return static_cast<std::uint64_t>(*i);
}

std::optional<double> PlistValue::real() const {
    if (auto p = std::get_if<double>(&v_)) return *p;
    if (auto p = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*p);
    if (auto p = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*p);
    if (auto p = std::get_if<bool>(&v_)) return *p ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<bool> PlistValue::boolean() const {
    if (auto p = std::get_if<bool>(&v_)) return *p;
    // Tested before integer(), which would truncate 0.5 to 0 and so read it as false.
    if (auto p = std::get_if<double>(&v_)) return *p != 0;
    auto i = integer();
    if (!i) return std::nullopt;
    return *i != 0;
}

bool PlistValue::operator==(const PlistValue& other) const {
    // Kinds must match: integer 1 equals neither real 1.0 nor true.
    if (v_.index() != other.v_.index()) return false;
    // Data and containers sit behind shared pointers, and == on v_ would compare addresses, so
    // their contents are compared here.
    if (auto a = data()) {
        auto b = other.data();
        return *a == *b;
    }
    if (auto a = array()) return *a == *other.array();
    if (auto a = dict()) return *a == *other.dict();
    return v_ == other.v_;
}

}  // namespace platform
