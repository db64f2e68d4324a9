#pragma once
// Keyed archives in the NSKeyedArchiver layout over binary property lists:
// {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": UID},
// "$objects": ["$null", ...]}, objects referenced by CF$UID. Plain values
// (strings, numbers, booleans, data) are stored as themselves; dictionaries
// (NSDictionary: "NS.keys"/"NS.objects"), arrays (NSArray: "NS.objects"),
// dates (NSDate: "NS.time") and objects of custom classes carry a "$class"
// reference to {"$classname", "$classes"}.
//
// Archives come from disk and are untrusted: every reference is checked,
// reference cycles and over-deep nesting are refused, and a value of the
// wrong type reads as absent.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/PropertyList.hpp"

namespace platform {

class KeyedArchiver;

// A class whose instances can be written into an archive.
class KeyedCoding {
public:
    virtual ~KeyedCoding() = default;
    // Class name first, then its superclasses ("NSObject" is added when missing).
    virtual std::vector<std::string> archiveClassHierarchy() const = 0;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

class KeyedArchiver {
public:
    KeyedArchiver();
    ~KeyedArchiver();
    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    // Keyed writes into the object being encoded. A JSON value is archived as
    // a string, number, boolean, data, NSArray, NSDictionary or NSDate
    // ({"$date": seconds}); null is skipped.
    void encodeObject(const std::string& key, const nlohmann::json& value);
    void encodeObject(const std::string& key, const KeyedCoding& object);
    void encodeBool(const std::string& key, bool value);
    void encodeInt32(const std::string& key, std::int32_t value);
    void encodeInt64(const std::string& key, std::int64_t value);
    void encodeInteger(const std::string& key, std::int64_t value);  // native integer (64-bit here)
    void encodeDouble(const std::string& key, double value);

    // Whole archives with the given root object.
    static std::optional<std::vector<std::uint8_t>> archivedData(const nlohmann::json& root);
    static std::optional<std::vector<std::uint8_t>> archivedData(const KeyedCoding& root);

private:
    struct State;
    std::unique_ptr<State> s_;
};

class KeyedUnarchiver {
public:
    // nullopt when the bytes aren't a keyed archive with a valid root reference.
    static std::optional<KeyedUnarchiver> fromData(const std::uint8_t* data, std::size_t size);
    static std::optional<KeyedUnarchiver> fromData(const std::vector<std::uint8_t>& bytes) {
        return fromData(bytes.data(), bytes.size());
    }

    // The root as a JSON value (NSDictionary, NSArray, NSString, NSNumber,
    // NSData, NSDate, and custom objects as dictionaries of their keys with
    // "$class" holding the class name). nullopt on a broken graph.
    std::optional<nlohmann::json> decodeRootObject() const;
    // Class name of the object under decoding ("" for plain values).
    std::string className() const;

    // Keyed reads from the object under decoding (the root at first).
    bool containsValueForKey(const std::string& key) const;
    std::optional<nlohmann::json> decodeObject(const std::string& key) const;
    bool decodeBool(const std::string& key) const;
    std::int32_t decodeInt32(const std::string& key) const;
    std::int64_t decodeInt64(const std::string& key) const;
    std::int64_t decodeInteger(const std::string& key) const;
    double decodeDouble(const std::string& key) const;
    // A decoder positioned on the custom object under the key.
    std::optional<KeyedUnarchiver> decoderForKey(const std::string& key) const;

private:
    struct Shared;
    KeyedUnarchiver(std::shared_ptr<const Shared> shared, std::uint64_t index);
    const PlistValue* keyed(const std::string& key) const;
    std::shared_ptr<const Shared> shared_;
    std::uint64_t index_ = 0;
};

// The common case: a dictionary of strings (NSDictionary<NSString*, NSString*>).
std::optional<std::vector<std::uint8_t>> archiveStringDictionary(const std::map<std::string, std::string>& values);
// Entries whose key or value isn't a string are skipped.
std::optional<std::map<std::string, std::string>> unarchiveStringDictionary(const std::uint8_t* data, std::size_t size);
inline std::optional<std::map<std::string, std::string>> unarchiveStringDictionary(const std::vector<std::uint8_t>& bytes) {
    return unarchiveStringDictionary(bytes.data(), bytes.size());
}

}  // namespace platform
