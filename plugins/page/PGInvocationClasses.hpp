#pragma once
// Value classes the bridge hands to native methods and reads back: strings,
// numbers, arrays and dictionaries built from page values.
#include <cstddef>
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

// The deepest nesting of arrays and dictionaries the bridge reads from page
// values; deeper values are refused whole.
inline constexpr std::size_t kMaxValueDepth = 256;

// Whether `value` nests arrays and dictionaries at most `limit` levels deep
// (a scalar is 0 levels, `[]` one). Checked without recursion.
bool withinDepth(const nlohmann::json& value, std::size_t limit = kMaxValueDepth);

platform::Id makeString(const std::string& text);
// Dictionaries and arrays become NSMutableDictionary / NSMutableArray values,
// strings NSString, numbers and booleans NSNumber; null gives nullptr, and so
// does a value nested deeper than kMaxValueDepth.
platform::Id objectFromJSON(const nlohmann::json& value);
// The text of an NSString value.
std::optional<std::string> stringValue(const platform::Object* object);
// Text made safe for JSON (invalid UTF-8 sequences replaced).
std::string validUTF8(const std::string& text);
// Whether putting `item` into the array or dictionary `container` would make
// the container hold itself (through any chain of arrays and dictionaries).
bool wouldHoldItself(const platform::Object* container, const platform::Object* item);

}  // namespace reflection
