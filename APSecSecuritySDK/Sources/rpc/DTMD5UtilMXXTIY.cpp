/*
 * Rejects empty input, then hashes the bytes and writes the digest in hexadecimal; binary data is
 * hashed whole, zero bytes included.
 */
#include "APSecSecuritySDK/Sources/rpc/DTMD5UtilMXXTIY.hpp"

#include "platform/Crypto.hpp"

namespace apsec {

std::optional<std::string> DTMD5UtilMXXTIY::MD5StringFromString(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto nul = text.find('\0');
    // Text that starts with a zero byte has already passed the empty check, so it gives the digest
    // of no bytes.
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    return platform::crypto::hexLower(platform::crypto::md5(text));
}

std::optional<std::string> DTMD5UtilMXXTIY::MD5StringFromData(const std::vector<std::uint8_t>& data) {
    if (data.empty()) return std::nullopt;
    return platform::crypto::hexLower(platform::crypto::md5(data.data(), data.size()));
}

}  // namespace apsec
