#pragma once
// JSON in and out of the component's records and gateway answers. Parsed
// input is untrusted: text that is not JSON, whose top level is not an
// object or array, or that nests deeper than kMaxDepth gives none.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace apsec {

class ASSJsonWrapper {
public:
    static constexpr std::size_t kMaxDepth = 64;

    // Compact JSON bytes when the value is an object or an array that JSON
    // can carry (no binary values, valid UTF-8); else none.
    static std::optional<std::vector<std::uint8_t>> convertToJsonDataWithDictionary(const nlohmann::json& value);
    static std::optional<std::string> convertToJsonStringWithDictionary(const nlohmann::json& value);
    static std::optional<nlohmann::json> convertoDictionaryWithJsonData(
        const std::optional<std::vector<std::uint8_t>>& data);
    static std::optional<nlohmann::json> convertoDictionaryWithJsonString(const std::optional<std::string>& text);
    // Untrusted JSON text of any top level (a bare string or number too):
    // none when it is not JSON or nests deeper than kMaxDepth.
    static std::optional<nlohmann::json> parseCapped(std::string_view text);
};

}  // namespace apsec
