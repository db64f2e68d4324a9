/*
 * Converts between bytes and Base64 text. The public calls are thin wrappers that choose alphabet
 * and padding rule, then go through baseEncode or baseDecode. Decoding looks each character up in
 * a 256-entry table built once per alphabet. Failure travels as an empty optional, which asText
 * and the string decoders pass on unchanged.
 */
#include "APSecSecuritySDK/Sources/rpc/ASSSecurityGTMBase64.hpp"

#include <array>
#include <cstring>

#include "platform/Defect.hpp"

namespace apsec {

namespace {

constexpr std::uint8_t kPad = '=';
// Both markers lie above 63, so they cannot be mistaken for a six-bit value.
constexpr std::uint8_t kOutside = 99;  // table marker: not in the alphabet
constexpr std::uint8_t kSkip = 98;     // table marker: skipped while decoding

using DecodeTable = std::array<std::uint8_t, 256>;

// "=" gets no entry of its own and stays kOutside, which is why baseDecode must test for kPad
// before it rejects kOutside.
DecodeTable makeTable(const char* charset) {
    DecodeTable table;
    table.fill(kOutside);
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(charset[i])] = i;
    for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' '}) table[c] = kSkip;
    table[0xA0] = kSkip;
    table[0xFF] = kSkip;
    return table;
}

// Compares the text, not the pointer; a charset other than the web-safe one gets the standard
// table. The tables are function statics, so their first use is thread-safe.
const DecodeTable& tableFor(const char* charset) {
    static const DecodeTable standard = makeTable(ASSSecurityGTMBase64::kStandardCharset);
    static const DecodeTable webSafe = makeTable(ASSSecurityGTMBase64::kWebSafeCharset);
    return std::strcmp(charset, ASSSecurityGTMBase64::kWebSafeCharset) == 0 ? webSafe : standard;
}

std::size_t encodedLength(std::size_t length, bool padded) {
    // Rounds bits up to whole characters: one byte gives (8|4)/6 = 2, two give 20/6 = 3, three
    // give 28/6 = 4. Padding then rounds 2 or 3 up to 4.
    std::size_t chars = (length * 8 | 4) / 6;
    if (padded) chars = (chars + 3) / 4 * 4;
    return chars;
}

std::optional<std::string> asText(std::optional<Bytes> bytes) {
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// Refuses the whole text at the first byte of 0x80 or above, so the skipping of 0xA0 and 0xFF
// applies to the data and bytes calls but not to the string calls.
std::optional<Bytes> asciiBytes(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return std::nullopt;
    return Bytes(text.begin(), text.end());
}

}  // namespace

std::optional<Bytes> ASSSecurityGTMBase64::baseEncode(const void* bytes, std::size_t length, const char* charset,
                                                      bool padded) {
    if (length == 0 || bytes == nullptr || charset == nullptr) return std::nullopt;
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    const std::size_t expected = encodedLength(length, padded);
    Bytes out;
    out.reserve(expected);
    // The mask keeps the low six bits, so callers can pass a shifted group without clearing the
    // higher bits.
    auto put = [&](unsigned v) { out.push_back(static_cast<std::uint8_t>(charset[v & 0x3F])); };
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Three bytes form one 24-bit number, read as four six-bit values. "Man" is 0x4D616E,
        // giving 19, 22, 5 and 46, which is "TWFu".
        const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        put(v >> 18);
        put(v >> 12);
        put(v >> 6);
        put(v);
    }
    // One byte left over fills two characters, the second with four zero bits at its end: "M"
    // becomes "TQ", or "TQ==" when padded.
    if (length - i == 1) {
        const unsigned v = in[i] << 16;
        put(v >> 18);
        put(v >> 12);
        if (padded) out.insert(out.end(), 2, kPad);
    } else if (length - i == 2) {
        // Two bytes left over fill three characters, the last with two zero bits: "Ma" becomes
        // "TWE" or "TWE=".
        const unsigned v = (in[i] << 16) | (in[i + 1] << 8);
        put(v >> 18);
        put(v >> 12);
        put(v >> 6);
        if (padded) out.push_back(kPad);
    }
    // Cross-checks the written size against encodedLength, so a change to one of them without the
    // other gives nothing instead of text of the wrong length.
    if (out.size() != expected) {
        platform::reportDefect("Base64: our calc for encoded length was wrong");
        return std::nullopt;
    }
    return out;
}

std::optional<Bytes> ASSSecurityGTMBase64::baseDecode(const void* bytes, std::size_t length, const char* charset,
                                                      bool requirePadding) {
    if (length == 0 || bytes == nullptr || charset == nullptr) return std::nullopt;
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    const DecodeTable& table = tableFor(charset);
    // Reserves three bytes for each started group of four characters. This upper bound keeps
    // out[o] in range even while a group is incomplete; the final resize cuts it down.
    Bytes out(((length + 3) / 4) * 3);
    std::size_t o = 0;     // next output byte
    std::size_t used = 0;  // characters of the alphabet taken so far
    std::size_t pos = 0;
    bool sawPad = false;
    for (; pos < length && in[pos] != 0; ++pos) {
        const std::uint8_t c = in[pos];
        const std::uint8_t v = table[c];
        if (v == kSkip) continue;
        if (c == kPad) {
            sawPad = true;
            break;
        }
        if (v == kOutside) return std::nullopt;
        // A character's six bits are spread over output bytes by its place in the group, and `o`
        // moves on only when a byte is complete. For "TWFu": 19<<2 is 0x4C, 22 adds 1 for 0x4D and
        // leaves 0x60, 5 adds 1 for 0x61 and leaves 0x40, and 46 completes 0x6E.
        switch (used % 4) {
            case 0: out[o] = static_cast<std::uint8_t>(v << 2); break;
            case 1:
                out[o++] |= static_cast<std::uint8_t>(v >> 4);
                out[o] = static_cast<std::uint8_t>((v & 0x0F) << 4);
                break;
            case 2:
                out[o++] |= static_cast<std::uint8_t>(v >> 2);
                out[o] = static_cast<std::uint8_t>((v & 0x03) << 6);
                break;
            case 3: out[o++] |= v; break;
        }
        // Skipped characters do not get here, so white space inside a group does not disturb the
        // position.
        ++used;
    }
    const std::size_t inGroup = used % 4;
    if (sawPad) {
        // Padding completes a group of two (==) or three (=) characters.
        if (inGroup < 2) return std::nullopt;
        std::size_t padsLeft = inGroup == 2 ? 1 : 0;  // the one at `pos` is taken
        for (++pos; pos < length && in[pos] != 0; ++pos) {
            const std::uint8_t c = in[pos];
            if (table[c] == kSkip) continue;
            if (c == kPad && padsLeft > 0) {
                --padsLeft;
                continue;
            }
            return std::nullopt;
        }
        // "TQ=" fails here because two characters need two pads.
        if (padsLeft > 0) return std::nullopt;
    } else if (inGroup == 1 || (inGroup != 0 && requirePadding)) {
        return std::nullopt;
    }
    // The bits of an incomplete last byte must all be zero.
    if (inGroup != 0 && out[o] != 0) return std::nullopt;
    // Drops the unfinished byte at out[o]. "TQ==" passes the check above, while "TR==" fails it,
    // since R is 17 and leaves 0x10. Input made up of skipped characters alone ends here as an
    // empty vector, not as nothing.
    out.resize(o);
    return out;
}

std::optional<Bytes> ASSSecurityGTMBase64::encodeData(const Bytes& data) {
    return baseEncode(data.data(), data.size(), kStandardCharset, true);
}
std::optional<Bytes> ASSSecurityGTMBase64::encodeBytes(const void* bytes, std::size_t length) {
    return baseEncode(bytes, length, kStandardCharset, true);
}
std::optional<std::string> ASSSecurityGTMBase64::stringByEncodingData(const Bytes& data) {
    return asText(encodeData(data));
}
std::optional<std::string> ASSSecurityGTMBase64::stringByEncodingBytes(const void* bytes, std::size_t length) {
    return asText(encodeBytes(bytes, length));
}

std::optional<Bytes> ASSSecurityGTMBase64::decodeData(const Bytes& data) {
    return baseDecode(data.data(), data.size(), kStandardCharset, true);
}
std::optional<Bytes> ASSSecurityGTMBase64::decodeBytes(const void* bytes, std::size_t length) {
    return baseDecode(bytes, length, kStandardCharset, true);
}
std::optional<Bytes> ASSSecurityGTMBase64::decodeString(std::string_view text) {
    auto ascii = asciiBytes(text);
    if (!ascii) return std::nullopt;
    return decodeData(*ascii);
}

std::optional<Bytes> ASSSecurityGTMBase64::webSafeEncodeData(const Bytes& data, bool padded) {
    return baseEncode(data.data(), data.size(), kWebSafeCharset, padded);
}
std::optional<Bytes> ASSSecurityGTMBase64::webSafeEncodeBytes(const void* bytes, std::size_t length, bool padded) {
    return baseEncode(bytes, length, kWebSafeCharset, padded);
}
std::optional<std::string> ASSSecurityGTMBase64::stringByWebSafeEncodingData(const Bytes& data, bool padded) {
    return asText(webSafeEncodeData(data, padded));
}
std::optional<std::string> ASSSecurityGTMBase64::stringByWebSafeEncodingBytes(const void* bytes, std::size_t length,
                                                                              bool padded) {
    return asText(webSafeEncodeBytes(bytes, length, padded));
}

std::optional<Bytes> ASSSecurityGTMBase64::webSafeDecodeData(const Bytes& data) {
    // Padding is optional here, but once a "=" appears it must still complete its group.
    return baseDecode(data.data(), data.size(), kWebSafeCharset, false);
}
std::optional<Bytes> ASSSecurityGTMBase64::webSafeDecodeBytes(const void* bytes, std::size_t length) {
    return baseDecode(bytes, length, kWebSafeCharset, false);
}
std::optional<Bytes> ASSSecurityGTMBase64::webSafeDecodeString(std::string_view text) {
    auto ascii = asciiBytes(text);
    if (!ascii) return std::nullopt;
    return webSafeDecodeData(*ascii);
}

}  // namespace apsec
