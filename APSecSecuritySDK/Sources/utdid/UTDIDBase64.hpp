#pragma once
// Standard Base64 of the identifier library. Decoding is the component's
// strict standard decoder (padding required; stops at a zero byte) because
// the texts it reads come from preferences other code can write.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apsec {

class UTDIDBase64 {
public:
    // Empty input gives nothing.
    static std::optional<std::string> encodeData(const std::vector<std::uint8_t>& data);
    static std::optional<std::vector<std::uint8_t>> decodeData(const std::vector<std::uint8_t>& data);
    static std::optional<std::vector<std::uint8_t>> decodeString(std::string_view text);
};

}  // namespace apsec
