/*
 * Supplies the model name, random identifiers and keyed check values, with UTDIDTypeConvert
 * turning the raw bytes into text.
 */
#include "APSecSecuritySDK/Sources/utdid/UTDIDBaseUtils.hpp"

#include <cstring>

#include "APSecSecuritySDK/Sources/utdid/UTDIDTypeConvert.hpp"
#include "platform/Crypto.hpp"
#include "platform/Device.hpp"

namespace apsec {

std::optional<std::string> UTDIDBaseUtils::platform() {
    std::string machine = ::platform::Device::currentDevice().profile().machine;
    if (machine.empty()) return std::nullopt;
    return machine;
}

std::uint32_t UTDIDBaseUtils::random32() {
    auto bytes = ::platform::crypto::randomBytes(4);
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    // Only 4294967295 changes, to 0; 4294967294 stays as it is.
    return value % 4294967295u;
}

std::string UTDIDBaseUtils::uniqueID() {
    std::uint8_t raw[16];
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t value = random32();
        std::memcpy(raw + 4 * i, &value, sizeof value);  // machine byte order
    }
    // Sixteen bytes make five groups of three and one byte over, so six groups of four characters,
    // 24 in all.
    return UTDIDTypeConvert::newBase64Encode(raw, sizeof raw, true);
}

std::string UTDIDBaseUtils::hmacBase64Value(const std::vector<std::uint8_t>& data, const std::string& key) {
    const ::platform::crypto::Bytes keyBytes(key.begin(), key.end());
    auto mac = ::platform::crypto::hmac(::platform::crypto::DigestKind::SHA1, keyBytes, data.data(), data.size());
    // The 20-byte SHA-1 result fills seven groups, the last one byte short, hence 28 characters
    // with one "=".
    return UTDIDTypeConvert::NSData2Base64(mac);
}

}  // namespace apsec
