#pragma once
// The one value type of RPC objects: what parameters are made of before the
// encoder writes them, what a parsed reply is made of, and what the decoder
// hands back. A value is one of
//   nil         (no object; `RpcValue()`),
//   null        (the JSON null object),
//   number      (a platform number: boolean, signed or unsigned 64-bit
//                integer, or double),
//   string      (UTF-8 text),
//   date        (seconds since 1970),
//   array, dictionary (shared mutable containers, keys in sorted order),
//   object      (an instance of a class of the object runtime: a typed
//                number of the DTNumberMXXTIY family or a registered model).
// Containers are held by reference like the platform's collection objects:
// copying a value copies the reference.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/common/ASSJsonWrapper.hpp"
#include "platform/Object.hpp"

namespace apsec {

// A platform number with the conversions the RPC stack reads from it.
class RpcNumber {
public:
    enum class Kind { Bool, Int, UInt, Double };
    RpcNumber() = default;
    static RpcNumber ofBool(bool v);
    static RpcNumber ofInt(std::int64_t v);
    static RpcNumber ofUInt(std::uint64_t v);
    static RpcNumber ofDouble(double v);

    Kind kind() const { return kind_; }
    bool boolValue() const;
    // Integer values: doubles are truncated and saturate at the type's ends.
    std::int64_t longLongValue() const;
    std::uint64_t unsignedLongLongValue() const;
    std::int32_t intValue() const { return static_cast<std::int32_t>(longLongValue()); }
    double doubleValue() const;
    float floatValue() const { return static_cast<float>(doubleValue()); }
    // The number's description: "1"/"0" for booleans, decimal integers, the
    // shortest text that reads back as the same double (integral doubles
    // without a fraction).
    std::string description() const;
    std::string stringValue() const { return description(); }

    int compare(const RpcNumber& other) const;
    bool operator==(const RpcNumber& other) const { return compare(other) == 0; }

private:
    Kind kind_ = Kind::Int;
    std::int64_t i_ = 0;
    std::uint64_t u_ = 0;
    double d_ = 0;
};

// The platform's numeric readings of a text: leading white space skipped,
// an optional sign, then digits; no digits gives 0; out of range saturates.
// The 64-bit reading is platform::leadingInteger (platform/Numbers.hpp).
std::int32_t textIntValue(std::string_view text);
double textDoubleValue(std::string_view text);
// True when the text starts (after white space, sign and zeros) with "Y",
// "y", "T", "t" or a digit 1-9.
bool textBoolValue(std::string_view text);

struct RpcNull {
    bool operator==(const RpcNull&) const { return true; }
};
struct RpcDate {
    double secondsSince1970 = 0;
};

class RpcValue;
using RpcArray = std::vector<RpcValue>;
using RpcDictionary = std::map<std::string, RpcValue>;

class RpcValue {
public:
    RpcValue() = default;
    RpcValue(RpcNull) : v_(RpcNull{}) {}
    RpcValue(RpcNumber n) : v_(n) {}
    RpcValue(std::string s) : v_(std::move(s)) {}
    RpcValue(const char* s) : v_(std::string(s)) {}
    // Numbers and booleans are built with integer(), real() and boolean();
    // a bare 0 or nullptr must not pass for a text.
    template <class N, class = std::enable_if_t<std::is_arithmetic_v<N>>>
    RpcValue(N) = delete;
    RpcValue(std::nullptr_t) = delete;
    RpcValue(RpcDate d) : v_(d) {}
    RpcValue(RpcArray a) : v_(std::make_shared<RpcArray>(std::move(a))) {}
    RpcValue(RpcDictionary d) : v_(std::make_shared<RpcDictionary>(std::move(d))) {}
    template <class T, class = std::enable_if_t<std::is_base_of_v<platform::Object, T>>>
    RpcValue(std::shared_ptr<T> object) {
        if (object) v_ = platform::Id(std::move(object));
    }

    static RpcValue null() { return RpcValue(RpcNull{}); }
    static RpcValue boolean(bool v) { return RpcValue(RpcNumber::ofBool(v)); }
    static RpcValue integer(std::int64_t v) { return RpcValue(RpcNumber::ofInt(v)); }
    static RpcValue real(double v) { return RpcValue(RpcNumber::ofDouble(v)); }
    static RpcValue date(double secondsSince1970) { return RpcValue(RpcDate{secondsSince1970}); }
    static RpcValue array(RpcArray a = {}) { return RpcValue(std::move(a)); }
    static RpcValue dictionary(RpcDictionary d = {}) { return RpcValue(std::move(d)); }

    bool isNil() const { return std::holds_alternative<std::monostate>(v_); }
    explicit operator bool() const { return !isNil(); }
    bool isNull() const { return std::holds_alternative<RpcNull>(v_); }
    bool isNumber() const { return std::holds_alternative<RpcNumber>(v_); }
    bool isString() const { return std::holds_alternative<std::string>(v_); }
    bool isDate() const { return std::holds_alternative<RpcDate>(v_); }
    bool isArray() const { return std::holds_alternative<std::shared_ptr<RpcArray>>(v_); }
    bool isDictionary() const { return std::holds_alternative<std::shared_ptr<RpcDictionary>>(v_); }
    bool isObject() const { return std::holds_alternative<platform::Id>(v_); }

    // Readers: nullptr / nullopt when the value is of another kind.
    const RpcNumber* asNumber() const { return std::get_if<RpcNumber>(&v_); }
    const std::string* asString() const { return std::get_if<std::string>(&v_); }
    std::optional<double> asDate() const;
    RpcArray* asArray() const;
    RpcDictionary* asDictionary() const;
    platform::Id asObject() const;
    template <class T>
    std::shared_ptr<T> as() const {
        return std::dynamic_pointer_cast<T>(asObject());
    }

    // The dictionary member, nil when absent or not a dictionary.
    RpcValue operator[](const std::string& key) const;

    // Same kind and equal contents; containers compare element by element,
    // objects by identity (typed numbers by their wrapped number).
    bool operator==(const RpcValue& other) const;

    // A parsed JSON value: objects and arrays become mutable containers,
    // null the null object, booleans and numbers platform numbers.
    static RpcValue fromJSON(const nlohmann::json& json);

private:
    std::variant<std::monostate, RpcNull, RpcNumber, std::string, RpcDate, std::shared_ptr<RpcArray>,
                 std::shared_ptr<RpcDictionary>, platform::Id>
        v_;
};

// Reply bytes (untrusted) parsed as JSON with mutable containers: nothing
// when the text is not JSON or nests deeper than kMaxReplyDepth. Never
// throws.
constexpr std::size_t kMaxReplyDepth = ASSJsonWrapper::kMaxDepth;
std::optional<RpcValue> parseJSONReply(std::string_view bytes);

}  // namespace apsec
