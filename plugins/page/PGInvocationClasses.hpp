#pragma once
// Value classes the bridge hands to native methods and reads back: strings,
// numbers, arrays and dictionaries built from page values.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/PGObject.hpp"
#include "plugins/page/NSArrayValue.hpp"
#include "plugins/page/NSDictionaryValue.hpp"
#include "plugins/page/NSNumberValue.hpp"
#include "plugins/page/NSStringValue.hpp"

namespace reflection {

platform::Id makeString(const std::string& text);
// Dictionaries and arrays become NSMutableDictionary / NSMutableArray values,
// strings NSString, numbers and booleans NSNumber; null gives nullptr, and so
// does a value nested deeper than host::kMaxPageDataDepth.
platform::Id objectFromJSON(const nlohmann::json& value);
// The text of an NSString value.
std::optional<std::string> stringValue(const platform::Object* object);
// Text made safe for JSON (invalid UTF-8 sequences replaced).
std::string validUTF8(const std::string& text);
// Whether putting `item` into the array or dictionary `container` would make
// the container hold itself (through any chain of arrays and dictionaries).
bool wouldHoldItself(const platform::Object* container, const platform::Object* item);

}  // namespace reflection
