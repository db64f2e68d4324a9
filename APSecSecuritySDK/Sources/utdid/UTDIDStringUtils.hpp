#pragma once
// Text helpers of the identifier library.
#include <cstdint>
#include <string_view>

namespace apsec {

class UTDIDStringUtils {
public:
    static bool isEmpty(std::string_view text) { return text.empty(); }

    // The library's text hash: h = 31 * h + b over the text's bytes, each byte
    // taken as signed, wrapping as a signed 32-bit number; the empty text
    // gives 0. Stored records carry this value, so it never changes.
    static std::int32_t hashCode(std::string_view text) {
        std::uint32_t h = 0;
        for (char c : text) {
            const std::int32_t b = static_cast<signed char>(c);
            h = 31u * h + static_cast<std::uint32_t>(b);
        }
        return static_cast<std::int32_t>(h);
    }
};

}  // namespace apsec
