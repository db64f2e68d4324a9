#pragma once
// The gateway request envelope: the request key wrapped with the gateway's
// RSA public key, then the parameter piece enciphered with 3DES-ECB under
// that key.
//
//   "%05d" K (always 00128) | K bytes: RSA PKCS#1 v1.5 of the 24 key characters
//   "%05d" D                | D bytes: 3DES-ECB, PKCS#7, 24-byte key = the key characters
//
// The public key is read each time: the one stored under "public_key" in the
// keychain bindings when it is usable, else the configured one
// (ServiceEndpoints), else the built-in one. Usable: a text of at most 1023
// characters that passes the strict parse as a 1024-bit RSA key. Only a
// usable key is stored, and an unusable one is never used. Any thread.
#include <optional>
#include <string>
#include <vector>

#include "connectors/alipay/gateway/APTaskInfoData.hpp"
#include "platform/Crypto.hpp"

namespace alipay {

class APaySecurity {
public:
    using Bytes = std::vector<std::uint8_t>;
    static constexpr std::size_t kMaxKeyText = 1023;
    static constexpr std::size_t kModulusBytes = 128;
    static constexpr const char* kPublicKeyKey = "public_key";
    // Base64 of the DER SubjectPublicKeyInfo of our own 1024-bit RSA key.
    static const char* const kBuiltInPublicKey;

    static APaySecurity& sharedSecurity();

    // The envelope, or none when the public key can't be used, the key is
    // not valid or D would not fit five digits.
    std::optional<Bytes> encryptData(const Bytes& data, const APTaskInfoData& info);
    // The deciphered bytes; none for an empty input, one that is not a
    // multiple of 8 bytes, or bad padding.
    std::optional<Bytes> decryptData(const Bytes& data, const APTaskInfoData& info);

    // Appends "%05d" of n: every length field of the frame (n ≤ 99999).
    static void appendLength(Bytes& out, std::size_t n);

    std::string publicKey();
    // Stores the text under "public_key" when it is a usable key; no text,
    // or one that is not, leaves the key in use as it is.
    void savePublicKey(const std::optional<std::string>& text);
    static bool isUsableKey(const std::string& text);

private:
    // The parsed key when `text` is usable.
    static std::optional<platform::crypto::RSAPublicKeyInfo> usableKey(const std::string& text);

    APaySecurity() = default;
};

}  // namespace alipay
