#pragma once
// Property lists (binary and XML) as JSON values: dictionaries, arrays,
// strings, booleans, integers, reals; data as JSON binary; dates as
// {"$date": seconds since 2001-01-01}; keyed-archive references as
// {"CF$UID": n}. Input is untrusted: decoding failures are empty optionals,
// never exceptions.
//
// Binary property lists are read by our own strict reader: every offset and
// reference is checked against the input, reference cycles are rejected,
// nesting is capped, shared sub-trees may not expand without bound, and no
// allocation is made from a declared count before the bytes behind it are
// known to exist. XML goes through libplist with the same depth cap.
//
// `PlistValue` is the tree form used where byte payloads must not be copied:
// data is held as a shared, immutable buffer, and the binary writer streams
// it straight from there. Its size can be computed before anything is written.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

std::optional<nlohmann::json> parsePropertyList(const std::uint8_t* data, std::size_t size);
inline std::optional<nlohmann::json> parsePropertyList(const std::vector<std::uint8_t>& bytes) {
    return parsePropertyList(bytes.data(), bytes.size());
}
std::optional<nlohmann::json> readPropertyListFile(const std::string& path);

std::optional<std::vector<std::uint8_t>> writeBinaryPropertyList(const nlohmann::json& value);
std::optional<std::string> writeXMLPropertyList(const nlohmann::json& value);

// ---- Tree form ----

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

struct PlistLimits {
    int maxDepth = 128;
    // Total nodes and payload bytes after shared sub-trees are expanded.
    std::uint64_t maxExpandedNodes = 1u << 22;
    std::uint64_t maxExpandedBytes = 3ull << 30;
    // Text is copied for every reference (data stays shared), so its
    // expansion has a cap of its own.
    std::uint64_t maxExpandedTextBytes = 64ull << 20;
};

// Strict reader of the binary format ("bplist00").
std::optional<PlistValue> parseBinaryPropertyListValue(const std::uint8_t* data, std::size_t size,
                                                       const PlistLimits& limits = {});
// Binary or XML; XML trees are converted from JSON form.
std::optional<PlistValue> parsePropertyListValue(const std::uint8_t* data, std::size_t size,
                                                 const PlistLimits& limits = {});

// Size of the binary encoding, computed without writing it. nullopt when the
// tree can't be encoded (null values, text that isn't UTF-8, too deep).
std::optional<std::uint64_t> binaryPropertyListSize(const PlistValue& value);
std::optional<std::vector<std::uint8_t>> writeBinaryPropertyList(const PlistValue& value);

// Conversions between the two forms (data copied into / out of JSON binary).
nlohmann::json plistToJSON(const PlistValue& value);
std::optional<PlistValue> plistFromJSON(const nlohmann::json& value);

}  // namespace platform
