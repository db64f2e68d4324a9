#pragma once
// Property lists (binary and XML) through libplist, as JSON values:
// dictionaries, arrays, strings, booleans, integers, reals; data as JSON
// binary; dates as {"$date": seconds since 2001-01-01}. Input is untrusted:
// decoding failures are empty optionals, never exceptions.
#include <cstdint>
#include <optional>
#include <string>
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

}  // namespace platform
