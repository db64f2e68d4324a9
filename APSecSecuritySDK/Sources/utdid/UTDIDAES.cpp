/*
 * Fits the key text to 16 bytes and runs the platform AES over the data, using the same key rule
 * in both directions.
 */
#include "APSecSecuritySDK/Sources/utdid/UTDIDAES.hpp"

#include <algorithm>

#include "platform/Crypto.hpp"

namespace apsec {

namespace {

::platform::crypto::Bytes keyBytes(const std::string& key) {
    ::platform::crypto::Bytes bytes(16, 0);
    // A 20-byte key is cut to its first 16 bytes, and a 5-byte key leaves 11 zeros.
    std::copy_n(key.begin(), std::min<std::size_t>(key.size(), bytes.size()), bytes.begin());
    return bytes;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> UTDIDAES::AES256EncryptWithKey(const std::vector<std::uint8_t>& data,
                                                                        const std::string& key) {
    return ::platform::crypto::encrypt(::platform::crypto::Cipher::AES, keyBytes(key), {}, data);
}

std::optional<std::vector<std::uint8_t>> UTDIDAES::AES256DecryptWithKey(const std::vector<std::uint8_t>& data,
                                                                        const std::string& key) {
    // Padding makes even an empty plaintext encrypt to one block, so empty data cannot be a
    // ciphertext.
    if (data.empty()) return std::nullopt;
    return ::platform::crypto::decrypt(::platform::crypto::Cipher::AES, keyBytes(key), {}, data);
}

}  // namespace apsec
