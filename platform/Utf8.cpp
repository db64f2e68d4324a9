#include "platform/Utf8.hpp"

#include "platform/AsciiText.hpp"

#include <cstddef>
#include <cstdint>

namespace platform {

bool isValidUTF8(std::string_view b) {
    std::size_t i = 0;
    while (i < b.size()) {
        const unsigned char c = static_cast<unsigned char>(b[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int n = 0;
        std::uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            if (c < 0xC2) return false;
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<std::size_t>(n) >= b.size()) return false;
        for (int k = 1; k <= n; ++k) {
            const unsigned char cc = static_cast<unsigned char>(b[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += static_cast<std::size_t>(n) + 1;
    }
    return true;
}

std::optional<std::string> percentDecodeUTF8(std::string_view text) {
    auto out = percentDecode(std::string(text));
    if (!out || !isValidUTF8(*out)) return std::nullopt;
    return out;
}

}  // namespace platform
