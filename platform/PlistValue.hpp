#pragma once
// A property-list value in tree form: dictionaries, arrays, strings,
// booleans, integers, reals, data, dates and keyed-archive references (UIDs).
// Data is held as a shared, immutable buffer so byte payloads are never
// copied, and containers are shared once stored: copying a value is cheap.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

class PlistValue;
using PlistBytes = std::vector<std::uint8_t>;
using PlistData = std::shared_ptr<const PlistBytes>;
using PlistArray = std::vector<PlistValue>;
using PlistDict = std::map<std::string, PlistValue>;
struct PlistUID {
    std::uint64_t value = 0;
    bool operator==(const PlistUID&) const = default;
};
struct PlistDate {
    double seconds = 0;  // since 2001-01-01 00:00:00 UTC
    bool operator==(const PlistDate&) const = default;
};

class PlistValue {
public:
    // Containers are shared and immutable once stored; copying a value is cheap.
    using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, PlistData,
                                 std::shared_ptr<const PlistArray>, std::shared_ptr<const PlistDict>, PlistUID, PlistDate>;

    PlistValue() = default;
    PlistValue(bool b) : v_(b) {}
    PlistValue(int i) : v_(static_cast<std::int64_t>(i)) {}
    PlistValue(std::int64_t i) : v_(i) {}
    PlistValue(std::uint32_t i) : v_(static_cast<std::int64_t>(i)) {}
    // Values above INT64_MAX stay unsigned; everything else is kept signed.
    PlistValue(std::uint64_t i) {
        if (i > static_cast<std::uint64_t>(INT64_MAX)) v_ = i;
        else v_ = static_cast<std::int64_t>(i);
    }
    PlistValue(double d) : v_(d) {}
    PlistValue(std::string s) : v_(std::move(s)) {}
    PlistValue(const char* s) : v_(std::string(s)) {}
    PlistValue(PlistData d) : v_(d ? std::move(d) : std::make_shared<const PlistBytes>()) {}
    PlistValue(PlistBytes bytes) : v_(PlistData(std::make_shared<const PlistBytes>(std::move(bytes)))) {}
    PlistValue(PlistArray a) : v_(std::shared_ptr<const PlistArray>(std::make_shared<PlistArray>(std::move(a)))) {}
    PlistValue(PlistDict d) : v_(std::shared_ptr<const PlistDict>(std::make_shared<PlistDict>(std::move(d)))) {}
    PlistValue(PlistUID u) : v_(u) {}
    PlistValue(PlistDate d) : v_(d) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    bool isBool() const { return std::holds_alternative<bool>(v_); }
    bool isInteger() const { return std::holds_alternative<std::int64_t>(v_) || std::holds_alternative<std::uint64_t>(v_); }
    bool isReal() const { return std::holds_alternative<double>(v_); }
    bool isNumber() const { return isBool() || isInteger() || isReal(); }
    bool isString() const { return std::holds_alternative<std::string>(v_); }
    bool isData() const { return std::holds_alternative<PlistData>(v_); }
    bool isArray() const { return std::holds_alternative<std::shared_ptr<const PlistArray>>(v_); }
    bool isDict() const { return std::holds_alternative<std::shared_ptr<const PlistDict>>(v_); }
    bool isUID() const { return std::holds_alternative<PlistUID>(v_); }
    bool isDate() const { return std::holds_alternative<PlistDate>(v_); }

    // Typed access; a value of another kind gives the empty answer.
    const std::string* string() const { return std::get_if<std::string>(&v_); }
    PlistData data() const {
        auto p = std::get_if<PlistData>(&v_);
        return p ? *p : nullptr;
    }
    const PlistArray* array() const {
        auto p = std::get_if<std::shared_ptr<const PlistArray>>(&v_);
        return p ? p->get() : nullptr;
    }
    const PlistDict* dict() const {
        auto p = std::get_if<std::shared_ptr<const PlistDict>>(&v_);
        return p ? p->get() : nullptr;
    }
    std::optional<PlistUID> uid() const {
        auto p = std::get_if<PlistUID>(&v_);
        return p ? std::optional<PlistUID>(*p) : std::nullopt;
    }
    // Numbers (booleans count as 0/1); nullopt for anything else.
    std::optional<std::int64_t> integer() const;
    std::optional<std::uint64_t> unsignedInteger() const;
    std::optional<double> real() const;
    std::optional<bool> boolean() const;

    const Storage& storage() const { return v_; }
    bool operator==(const PlistValue& other) const;

private:
    Storage v_;
};

}  // namespace platform
