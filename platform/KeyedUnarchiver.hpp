#pragma once
// Reads keyed archives (the layout is described in KeyedArchive.hpp). The
// bytes are untrusted: every reference is checked, reference cycles and
// over-deep nesting are refused, and a value of the wrong type reads as absent.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/PlistValue.hpp"

namespace platform {

class KeyedUnarchiver {
public:
    // nullopt when the bytes aren't a keyed archive with a valid root reference.
    static std::optional<KeyedUnarchiver> fromData(const std::uint8_t* data, std::size_t size);
    static std::optional<KeyedUnarchiver> fromData(const std::vector<std::uint8_t>& bytes) {
        return fromData(bytes.data(), bytes.size());
    }

    // One decoding produces at most this many values: an object referenced
    // many times counts once per reference, so that a few hundred bytes
    // cannot decode into billions of values.
    static constexpr std::uint64_t kMaxDecodedValues = std::uint64_t{1} << 20;
    // Tests: a smaller budget for the decodings that follow (0 restores the default).
    static void setMaxDecodedValuesForTesting(std::uint64_t values);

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

}  // namespace platform
