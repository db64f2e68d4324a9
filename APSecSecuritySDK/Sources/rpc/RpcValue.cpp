/*
 * Turns JSON replies into a tree of RpcValue nodes and gives typed reads of those nodes. Reply
 * bytes go through parseJSONReply to the capped parser, and fromJSON then converts the parsed tree
 * recursively. A number keeps the kind it was made with and converts only when read, so 64-bit
 * integers are not rounded through a double on the way. The typed accessors answer a null pointer
 * or an empty optional on a kind mismatch. The text helpers read a number or a truth value from
 * the front of a string.
 */
#include "APSecSecuritySDK/Sources/rpc/RpcValue.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "APSecSecuritySDK/Sources/rpc/DTNumberMXXTIY.hpp"
#include "platform/Numbers.hpp"

namespace apsec {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Each factory fills just the member that belongs to its kind: i_ for Bool and Int, u_ for UInt,
// d_ for Double. Readers must therefore switch on kind_ before touching a member.
RpcNumber RpcNumber::ofBool(bool v) {
    RpcNumber n;
    n.kind_ = Kind::Bool;
    n.i_ = v ? 1 : 0;
    return n;
}
RpcNumber RpcNumber::ofInt(std::int64_t v) {
    RpcNumber n;
    n.kind_ = Kind::Int;
    n.i_ = v;
    return n;
}
RpcNumber RpcNumber::ofUInt(std::uint64_t v) {
    RpcNumber n;
    n.kind_ = Kind::UInt;
    n.u_ = v;
    return n;
}
RpcNumber RpcNumber::ofDouble(double v) {
    RpcNumber n;
    n.kind_ = Kind::Double;
    n.d_ = v;
    return n;
}

bool RpcNumber::boolValue() const {
    switch (kind_) {
        case Kind::Bool:
        case Kind::Int: return i_ != 0;
        case Kind::UInt: return u_ != 0;
        case Kind::Double: return d_ != 0;
    }
    return false;
}

std::int64_t RpcNumber::longLongValue() const {
    switch (kind_) {
        case Kind::Bool:
        case Kind::Int: return i_;
        case Kind::UInt: return static_cast<std::int64_t>(u_);  // two's complement, as the platform reads it
        case Kind::Double: return platform::saturatingCast<std::int64_t>(d_);
    }
    return 0;
}

std::uint64_t RpcNumber::unsignedLongLongValue() const {
    switch (kind_) {
        case Kind::Bool:
        case Kind::Int: return static_cast<std::uint64_t>(i_);
        case Kind::UInt: return u_;
        // A negative double goes through the signed type first, so -1.0 gives
        // 18446744073709551615, the same result as the integer -1. Casting it straight to unsigned
        // would be undefined in C++.
        case Kind::Double: return d_ < 0 ? static_cast<std::uint64_t>(platform::saturatingCast<std::int64_t>(d_))
                                         : platform::saturatingCast<std::uint64_t>(d_);
    }
    return 0;
}

double RpcNumber::doubleValue() const {
    switch (kind_) {
        case Kind::Bool:
        case Kind::Int: return static_cast<double>(i_);
        case Kind::UInt: return static_cast<double>(u_);
        case Kind::Double: return d_;
    }
    return 0;
}

std::string RpcNumber::description() const {
    switch (kind_) {
        case Kind::Bool:
        case Kind::Int: return std::to_string(i_);
        case Kind::UInt: return std::to_string(u_);
        case Kind::Double: {
            if (std::isnan(d_)) return "nan";
            if (std::isinf(d_)) return d_ < 0 ? "-inf" : "inf";
            // Whole values below 1e15 print without a fraction or exponent, so 3.0 gives "3". The
            // bound also keeps the cast to int64 in range. Other values take the shortest text
            // that reads back to the same double, such as "0.1".
            if (d_ == std::trunc(d_) && std::fabs(d_) < 1e15) return std::to_string(static_cast<std::int64_t>(d_));
            char buf[64];
            auto res = std::to_chars(buf, buf + sizeof buf, d_);
            return std::string(buf, res.ptr);
        }
    }
    return "0";
}

// Integers are compared exactly, without a detour through double, which cannot tell
// 9007199254740993 from 9007199254740992. Once a Double is involved, both sides are compared as
// doubles, and a NaN yields 0 because it is neither less nor greater.
int RpcNumber::compare(const RpcNumber& other) const {
    const bool exact = kind_ != Kind::Double && other.kind_ != Kind::Double;
    if (exact) {
        // Signs are settled before magnitudes, since a negative i_ cast to unsigned would look
        // huge. Int -1 against UInt 18446744073709551615 returns -1 here instead of comparing
        // equal.
        const bool aNeg = kind_ != Kind::UInt && i_ < 0, bNeg = other.kind_ != Kind::UInt && other.i_ < 0;
        if (aNeg != bNeg) return aNeg ? -1 : 1;
        if (aNeg) return i_ < other.i_ ? -1 : (i_ > other.i_ ? 1 : 0);
        const std::uint64_t a = kind_ == Kind::UInt ? u_ : static_cast<std::uint64_t>(i_);
        const std::uint64_t b = other.kind_ == Kind::UInt ? other.u_ : static_cast<std::uint64_t>(other.i_);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    const double a = doubleValue(), b = other.doubleValue();
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Values outside 32 bits are clamped rather than wrapped: 3000000000 becomes 2147483647.
std::int32_t textIntValue(std::string_view text) {
    const std::int64_t v = platform::leadingInteger(text);
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

double textDoubleValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    std::string rest(text.substr(i));  // strtod needs a terminated copy
    if (rest.empty()) return 0;
    // Plain decimal notation only: no hexadecimal, infinity or nan words.
    std::size_t j = 0;
    if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) ++j;
    if (j >= rest.size() || !(std::isdigit(static_cast<unsigned char>(rest[j])) || rest[j] == '.')) return 0;
    // strtod would read "0x10" as 16, so the prefix is refused here and the result is 0. Trailing
    // text is otherwise ignored: "12.5abc" gives 12.5.
    if (rest[j] == '0' && j + 1 < rest.size() && (rest[j + 1] == 'x' || rest[j + 1] == 'X')) return 0;
    return std::strtod(rest.c_str(), nullptr);
}

// The first character after spaces, one optional sign and leading zeros decides. "-007" stops at 7
// and is true; "0.5" stops at the point and is false, as are "no" and an empty text.
bool textBoolValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::optional<double> RpcValue::asDate() const {
    if (auto* d = std::get_if<RpcDate>(&v_)) return d->secondsSince1970;
    return std::nullopt;
}

// The pointer is borrowed: the shared_ptr inside the value keeps the array alive, so it must not
// be deleted or kept beyond its owners. The array stays writable even though the method is const.
RpcArray* RpcValue::asArray() const {
    auto* a = std::get_if<std::shared_ptr<RpcArray>>(&v_);
    return a ? a->get() : nullptr;
}

RpcDictionary* RpcValue::asDictionary() const {
    auto* d = std::get_if<std::shared_ptr<RpcDictionary>>(&v_);
    return d ? d->get() : nullptr;
}

platform::Id RpcValue::asObject() const {
    auto* o = std::get_if<platform::Id>(&v_);
    return o ? *o : nullptr;
}

// A missing key and a value that is no dictionary give the same default value, so lookups can be
// chained without checking each level.
RpcValue RpcValue::operator[](const std::string& key) const {
    if (auto* d = asDictionary()) {
        auto it = d->find(key);
        if (it != d->end()) return it->second;
    }
    return RpcValue();
}

bool RpcValue::operator==(const RpcValue& other) const {
    // Past this check both sides hold the same alternative, which is what makes dereferencing the
    // other side's accessor results below valid. A number thus never equals a string of the same
    // digits.
    if (v_.index() != other.v_.index()) return false;
    if (isNil() || isNull()) return true;
    if (auto* n = asNumber()) return *n == *other.asNumber();
    if (auto* s = asString()) return *s == *other.asString();
    if (isDate()) return *asDate() == *other.asDate();
    if (auto* a = asArray()) return *a == *other.asArray();
    if (auto* d = asDictionary()) return *d == *other.asDictionary();
    // Two DTNumberMXXTIY objects compare by numeric value; any other pair of objects falls through
    // to comparing the object references themselves.
    auto a = as<DTNumberMXXTIY>(), b = other.as<DTNumberMXXTIY>();
    if (a && b) return a->isEqualToNumber(*b);
    return asObject() == other.asObject();
}

RpcValue RpcValue::fromJSON(const nlohmann::json& json) {
    switch (json.type()) {
        case nlohmann::json::value_t::null: return RpcValue::null();
        case nlohmann::json::value_t::boolean: return RpcValue(RpcNumber::ofBool(json.get<bool>()));
        case nlohmann::json::value_t::number_integer: return RpcValue(RpcNumber::ofInt(json.get<std::int64_t>()));
        case nlohmann::json::value_t::number_unsigned: {
            const auto u = json.get<std::uint64_t>();
            // The parser reports non-negative integers as unsigned. Those that fit are stored as
            // Int, so 5 and -5 share a kind; only values from 9223372036854775808 up stay UInt.
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return RpcValue(RpcNumber::ofInt(static_cast<std::int64_t>(u)));
            return RpcValue(RpcNumber::ofUInt(u));
        }
        case nlohmann::json::value_t::number_float: return RpcValue(RpcNumber::ofDouble(json.get<double>()));
        case nlohmann::json::value_t::string: return RpcValue(json.get<std::string>());
        case nlohmann::json::value_t::array: {
            RpcArray out;
            out.reserve(json.size());
            for (const auto& e : json) out.push_back(fromJSON(e));
            return RpcValue(std::move(out));
        }
        case nlohmann::json::value_t::object: {
            RpcDictionary out;
            for (const auto& [k, v] : json.items()) out.emplace(k, fromJSON(v));
            return RpcValue(std::move(out));
        }
        default: return RpcValue();
    }
}

// An empty optional means the parser gave no document. The reply text "null" is different: it
// parses, and comes back as an optional holding the null object.
std::optional<RpcValue> parseJSONReply(std::string_view bytes) {
    auto json = ASSJsonWrapper::parseCapped(bytes);
    if (!json) return std::nullopt;
    return RpcValue::fromJSON(*json);
}

}  // namespace apsec
