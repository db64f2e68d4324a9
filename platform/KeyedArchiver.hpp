#pragma once
// Writes keyed archives (the layout is described in KeyedArchive.hpp).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/KeyedCoding.hpp"

namespace platform {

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

}  // namespace platform
