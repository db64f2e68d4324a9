#pragma once
// Property lists (binary and XML) as JSON values: dictionaries, arrays,
// strings, booleans, integers, reals; data as JSON binary; dates as
// {"$date": seconds since 2001-01-01}; keyed-archive references as
// {"CF$UID": n}. Input is untrusted: decoding failures are empty optionals,
// never exceptions.
//
// Binary property lists are read by our own strict reader
// (BinaryPropertyList.hpp). XML goes through libplist with the same depth
// cap; text holding NUL or that is not UTF-8 is refused before or instead of
// reaching the library's asserting getters.
//
// `PlistValue` (PlistValue.hpp) is the tree form used where byte payloads
// must not be copied.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/BinaryPropertyList.hpp"
#include "platform/PlistValue.hpp"

namespace platform {

std::optional<nlohmann::json> parsePropertyList(const std::uint8_t* data, std::size_t size);
inline std::optional<nlohmann::json> parsePropertyList(const std::vector<std::uint8_t>& bytes) {
    return parsePropertyList(bytes.data(), bytes.size());
}
std::optional<nlohmann::json> readPropertyListFile(const std::string& path);

std::optional<std::vector<std::uint8_t>> writeBinaryPropertyList(const nlohmann::json& value);
std::optional<std::string> writeXMLPropertyList(const nlohmann::json& value);

// ---- Tree form ----

// Binary or XML; XML trees are converted from JSON form.
std::optional<PlistValue> parsePropertyListValue(const std::uint8_t* data, std::size_t size,
                                                 const PlistLimits& limits = {});

// Conversions between the two forms (data copied into / out of JSON binary).
nlohmann::json plistToJSON(const PlistValue& value);
std::optional<PlistValue> plistFromJSON(const nlohmann::json& value);

}  // namespace platform
