/*
 * Encodes bytes as Base64 in groups of three, four characters a group; NSData2Base64 is
 * newBase64Encode with line breaks on.
 */
#include "APSecSecuritySDK/Sources/utdid/UTDIDTypeConvert.hpp"

namespace apsec {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kBytesPerLine = 48;  // 64 output characters
}  // namespace

std::string UTDIDTypeConvert::NSData2Base64(const std::vector<std::uint8_t>& data) {
    return newBase64Encode(data.data(), data.size(), true);
}

std::string UTDIDTypeConvert::newBase64Encode(const void* data, std::size_t size, bool lineBreaks) {
    const auto* in = static_cast<const std::uint8_t*>(data);
    std::string out;
    if (!in || size == 0) return out;
    // An upper bound: 96 bytes reserve 128 + 4 characters, though one break (2 characters) is
    // written.
    out.reserve((size + 2) / 3 * 4 + (size / kBytesPerLine) * 2);
    for (std::size_t i = 0; i < size; i += 3) {
        // 48 is a multiple of 3, so i lands on it exactly: 48 bytes give one unbroken line, 49 put
        // a break before the last group.
        if (lineBreaks && i > 0 && i % kBytesPerLine == 0) out += "\r\n";
        const std::size_t left = size - i;
        const std::uint32_t b0 = in[i];
        const std::uint32_t b1 = left > 1 ? in[i + 1] : 0;
        const std::uint32_t b2 = left > 2 ? in[i + 2] : 0;
        const std::uint32_t group = (b0 << 16) | (b1 << 8) | b2;
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        out += left > 2 ? kAlphabet[group & 0x3F] : '=';
    }
    return out;
}

}  // namespace apsec
