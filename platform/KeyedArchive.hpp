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
#include <optional>
#include <string>
#include <vector>

#include "platform/KeyedArchiver.hpp"
#include "platform/KeyedCoding.hpp"
#include "platform/KeyedUnarchiver.hpp"
#include "platform/PropertyList.hpp"

namespace platform {

// The common case: a dictionary of strings (NSDictionary<NSString*, NSString*>).
std::optional<std::vector<std::uint8_t>> archiveStringDictionary(const std::map<std::string, std::string>& values);
// Entries whose key or value isn't a string are skipped.
std::optional<std::map<std::string, std::string>> unarchiveStringDictionary(const std::uint8_t* data, std::size_t size);
inline std::optional<std::map<std::string, std::string>> unarchiveStringDictionary(const std::vector<std::uint8_t>& bytes) {
    return unarchiveStringDictionary(bytes.data(), bytes.size());
}

}  // namespace platform
