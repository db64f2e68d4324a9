#pragma once
// Typed reads of page arguments. A value of the wrong type counts as absent;
// nothing reads past the end of an array.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Views.hpp"

namespace PGPluginParamHelper {

using nlohmann::json;

const json* at(const json& array, std::size_t index);
const json* member(const json& object, const std::string& key);

std::optional<std::string> getString(const json& array, std::size_t index);
std::optional<double> getNumber(const json& array, std::size_t index);     // numbers only, not booleans
std::optional<bool> getBool(const json& array, std::size_t index);         // booleans only
std::optional<json> getObject(const json& array, std::size_t index);       // dictionaries only
std::optional<json> getArray(const json& array, std::size_t index);        // arrays only

std::optional<std::string> getStringFromDict(const json& object, const std::string& key);
std::optional<double> getNumberFromDict(const json& object, const std::string& key);
std::optional<bool> getBoolFromDict(const json& object, const std::string& key);
std::optional<json> getObjectFromDict(const json& object, const std::string& key);
std::optional<json> getArrayFromDict(const json& object, const std::string& key);

// A call's second argument as a list (where most calls carry their
// parameters): an empty list when it is absent or not a list.
json listArgument(const json& arguments);

// Converts a page number to an integer: NaN and infinities give nullopt,
// anything past the range is clamped.
std::optional<std::int64_t> toInt64(double value);
std::optional<std::int64_t> toInt64(const json& value);
// A number, or a string whose leading part reads as a number ("500" → 500).
std::optional<double> numberOrNumericString(const json& value);

// A rectangle {"left", "top", "width", "height"}, each a measurement
// (PT_Parse_GetMeasurement) against the reference width or height; left and
// top default to 0, width and height to what is left of the reference.
// `error` (when given) is set, and a zero rectangle returned, when the value
// is not a dictionary or a given key does not read. Defined in PGPluginParamRect.cpp.
platform::CGRect getValueFromJSRect(const json& value, const platform::CGSize& reference, bool* error);

}  // namespace PGPluginParamHelper
