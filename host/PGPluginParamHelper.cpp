/*
 * Reads typed values out of JSON in two steps. A lookup by index or key gives a pointer into the
 * caller's JSON, or null, and a checker then accepts one type and turns null or any other type
 * into nullopt. Each public getter joins one lookup with one checker, so a missing value and a
 * mistyped one look the same to callers. The conversions at the end turn JSON numbers and numeric
 * text into plain integers and doubles.
 */
#include "host/PGPluginParamHelper.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace PGPluginParamHelper {

const json* at(const json& array, std::size_t index) {
    if (!array.is_array() || index >= array.size()) return nullptr;
    // Points into the caller's array, so it is valid while that array lives and is not modified.
    return &array[index];
}

const json* member(const json& object, const std::string& key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

namespace {
std::optional<std::string> str(const json* v) {
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}
std::optional<double> num(const json* v) {
    if (v && v->is_number()) return v->get<double>();
    return std::nullopt;
}
std::optional<bool> boolean(const json* v) {
    if (v && v->is_boolean()) return v->get<bool>();
    return std::nullopt;
}
std::optional<json> obj(const json* v) {
    // Returns a copy, which outlives the arguments it was read from.
    if (v && v->is_object()) return *v;
    return std::nullopt;
}
std::optional<json> arr(const json* v) {
    if (v && v->is_array()) return *v;
    return std::nullopt;
}
}  // namespace

std::optional<std::string> getString(const json& a, std::size_t i) { return str(at(a, i)); }
std::optional<double> getNumber(const json& a, std::size_t i) { return num(at(a, i)); }
std::optional<bool> getBool(const json& a, std::size_t i) { return boolean(at(a, i)); }
std::optional<json> getObject(const json& a, std::size_t i) { return obj(at(a, i)); }
std::optional<json> getArray(const json& a, std::size_t i) { return arr(at(a, i)); }

std::optional<std::string> getStringFromDict(const json& o, const std::string& k) { return str(member(o, k)); }
std::optional<double> getNumberFromDict(const json& o, const std::string& k) { return num(member(o, k)); }
std::optional<bool> getBoolFromDict(const json& o, const std::string& k) { return boolean(member(o, k)); }
std::optional<json> getObjectFromDict(const json& o, const std::string& k) { return obj(member(o, k)); }
std::optional<json> getArrayFromDict(const json& o, const std::string& k) { return arr(member(o, k)); }

// Index 1 is the second argument; with ["id", [5]] the result is [5], with ["id"] it is [].
json listArgument(const json& arguments) { return getArray(arguments, 1).value_or(json::array()); }

std::optional<std::int64_t> toInt64(double value) {
    if (std::isnan(value) || std::isinf(value)) return std::nullopt;
    constexpr double lo = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    // Written out because the int64 maximum rounds up to 2^63 as a double, which the cast below
    // could not hold.
    constexpr double hi = 9223372036854774784.0;  // largest double below 2^63
    if (value <= lo) return std::numeric_limits<std::int64_t>::min();
    if (value >= hi) return std::numeric_limits<std::int64_t>::max();
    // The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> toInt64(const json& value) {
    // Integers skip the double overload, since a double cannot hold each integer above 2^53
    // exactly.
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            auto u = value.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? std::numeric_limits<std::int64_t>::max()
                       : static_cast<std::int64_t>(u);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number()) return toInt64(value.get<double>());
    return std::nullopt;
}

std::optional<double> numberOrNumericString(const json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        const char* begin = s.c_str();
        char* end = nullptr;
        double d = std::strtod(begin, &end);
        // strtod leaves end at begin when it converts nothing: "abc" gives 0, while "12px" stops
        // at the p and gives 12.
        if (end == begin) return 0.0;  // text with no leading number reads as 0
        return d;
    }
    return std::nullopt;
}

}  // namespace PGPluginParamHelper
