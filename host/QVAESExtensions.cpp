/*
 * Turns a key text into a fixed 16-byte key and runs the platform's AES over the whole buffer in
 * one call.
 */
#include "host/QVAESExtensions.hpp"

#include "platform/Crypto.hpp"

namespace {
std::vector<std::uint8_t> keyBytes(const std::string& key) {
    std::vector<std::uint8_t> k(16, 0);
    // A 3-byte key leaves thirteen trailing zeros; bytes after the sixteenth are ignored.
    for (std::size_t i = 0; i < key.size() && i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(key[i]);
    return k;
}
}  // namespace

std::optional<std::vector<std::uint8_t>> qv_AESEncryptWithKey(const std::vector<std::uint8_t>& data,
                                                              const std::string& key) {
    return platform::crypto::encrypt(platform::crypto::Cipher::AES, keyBytes(key), {}, data);
}

std::optional<std::vector<std::uint8_t>> qv_AESDecryptWithKey(const std::vector<std::uint8_t>& data,
                                                              const std::string& key) {
    // PKCS#7 padding makes ciphertext at least one block long.
    if (data.empty()) return std::nullopt;
    return platform::crypto::decrypt(platform::crypto::Cipher::AES, keyBytes(key), {}, data);
}
