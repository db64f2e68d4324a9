#pragma once
// Integer helpers of the identifier library.
#include <array>
#include <cstdint>

namespace apsec {

class UTDIDIntUtils {
public:
    // The number's four bytes, most significant first.
    static std::array<std::uint8_t, 4> bytes(std::uint32_t value) {
        return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    }
    static std::array<std::uint8_t, 4> bytes(std::int32_t value) { return bytes(static_cast<std::uint32_t>(value)); }
};

}  // namespace apsec
