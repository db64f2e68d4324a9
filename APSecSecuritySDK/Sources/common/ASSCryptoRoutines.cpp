#include "APSecSecuritySDK/Sources/common/ASSCryptoRoutines.hpp"

#include <algorithm>

#include "platform/Crypto.hpp"

namespace apsec::routines {

namespace {

// The component key text. Records written by this component and by its
// sibling components are enciphered under it, so it never changes.
constexpr std::string_view kComponentKeyText =
    "Vb7)Kp2(Qm9<>tz,eR{#}WA%41N|h8D=OLfjS^=uXJcM[k|YT.EsPnbq.w&Gd5!x";

constexpr std::size_t kKeySize = 16;  // AES-128

// The key is the first 16 bytes of the key text, zero-filled when shorter.
// (The text is far longer than the 32 bytes a key buffer could take; we
// settle on its leading bytes, the same for writing and reading.)
Bytes keyFromText(std::string_view keyText) {
    Bytes key(kKeySize, 0);
    // A C string copy stops at a zero byte.
    const std::size_t end = std::min(keyText.find('\0'), keyText.size());
    std::copy_n(keyText.begin(), std::min(end, kKeySize), key.begin());
    return key;
}

const Bytes& zeroIV() {
    static const Bytes iv(16, 0);
    return iv;
}

std::optional<Bytes> run(bool encrypt, const std::optional<Bytes>& bytes, std::string_view keyText) {
    if (!bytes) return std::nullopt;
    if (bytes->empty()) return *bytes;
    if (keyText.empty()) return std::nullopt;
    Bytes key = keyFromText(keyText);
    auto out = encrypt ? platform::crypto::encrypt(platform::crypto::Cipher::AES, key, zeroIV(), *bytes)
                       : platform::crypto::decrypt(platform::crypto::Cipher::AES, key, zeroIV(), *bytes);
    std::fill(key.begin(), key.end(), 0);
    return out;
}

}  // namespace

std::optional<Bytes> aesEncrypt(const std::optional<Bytes>& bytes, std::string_view keyText) {
    return run(true, bytes, keyText);
}

std::optional<Bytes> aesDecrypt(const std::optional<Bytes>& bytes, std::string_view keyText) {
    return run(false, bytes, keyText);
}

std::optional<Bytes> componentEncrypt(const std::optional<Bytes>& bytes) {
    return aesEncrypt(bytes, kComponentKeyText);
}

std::optional<Bytes> componentDecrypt(const std::optional<Bytes>& bytes) {
    return aesDecrypt(bytes, kComponentKeyText);
}

}  // namespace apsec::routines
