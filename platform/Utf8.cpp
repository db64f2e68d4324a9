/*
 * Finds how far a text is well-formed UTF-8 in one forward pass and builds the other checks on
 * that. A text is valid when its good prefix is all of it, and percent-decoding checks the decoded
 * bytes, since escapes can spell any byte. Counting UTF-16 units looks at lead bytes alone and
 * checks nothing.
 */
#include "platform/Utf8.hpp"

#include "platform/AsciiText.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

bool isValidUTF8(std::string_view b) { return validUTF8Prefix(b) == b.size(); }

std::size_t validUTF8Prefix(std::string_view b) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data());
    const std::size_t n = b.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII, sixteen bytes at a time.
        while (i + 16 <= n) {
            std::uint64_t w0, w1;
            std::memcpy(&w0, p + i, 8);
            std::memcpy(&w1, p + i + 8, 8);
            // The mask holds the top bit of each byte, which ASCII never sets; the code below then
            // goes on byte by byte.
            if ((w0 | w1) & 0x8080808080808080ull) break;
            i += 16;
        }
        if (i >= n) break;
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Lead byte: sequence length and the range of the second byte, which
        // rules out overlong forms, surrogates and code points past U+10FFFF.
        std::size_t len;
        unsigned lo = 0x80, hi = 0xBF;
        if (c < 0xC2) return i;
        if (c < 0xE0) len = 2;
        else if (c < 0xF0) len = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        else if (c < 0xF5) len = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        else return i;
        if (n - i < len) return i;
        // ED A0 80, a surrogate, stops here: ED caps the second byte at 9F. The index still points
        // at the lead byte, so the result excludes the whole sequence.
        if (p[i + 1] < lo || p[i + 1] > hi) return i;
        for (std::size_t k = 2; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return i;
        i += len;
    }
    return n;
}

std::optional<std::string> percentDecodeUTF8(std::string_view text) {
    auto out = percentDecode(std::string(text));
    if (!out || !isValidUTF8(*out)) return std::nullopt;
    return out;
}

std::size_t utf16Length(const std::string& utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80) continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace platform
