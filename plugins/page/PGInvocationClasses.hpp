#pragma once
// Value classes the bridge hands to native methods and reads back: strings,
// numbers, arrays and dictionaries built from page values.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGObject.hpp"

class NSStringValue : public PGObject {
public:
    std::string value;
};

class NSNumberValue : public PGObject {
public:
    double value = 0;
    bool isBool = false;
};

class NSArrayValue : public PGObject {
public:
    std::vector<platform::Id> items;
};

class NSDictionaryValue : public PGObject {
public:
    std::map<std::string, platform::Id> items;
};

namespace reflection {
platform::Id makeString(const std::string& text);
// Dictionaries and arrays become NSMutableDictionary / NSMutableArray values,
// strings NSString, numbers and booleans NSNumber; null gives nullptr.
platform::Id objectFromJSON(const nlohmann::json& value);
// The text of an NSString value.
std::optional<std::string> stringValue(const platform::Object* object);
// Text made safe for JSON (invalid UTF-8 sequences replaced).
std::string validUTF8(const std::string& text);
}  // namespace reflection
