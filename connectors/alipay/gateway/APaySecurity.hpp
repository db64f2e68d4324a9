#pragma once
// The gateway request envelope: the request key wrapped with the gateway's
// RSA public key, then the parameter piece enciphered with 3DES-ECB under
// that key.
//
//   "%05d" K (always 00128) | K bytes: RSA PKCS#1 v1.5 of the 24 key characters
//   "%05d" D                | D bytes: 3DES-ECB, PKCS#7, 24-byte key = the key characters
//
// The public key is read each time: the one stored under "public_key" in the
// keychain bindings, else the configured one (ServiceEndpoints), else the
// built-in one. Keys of other sizes than 1024 bits, texts over 1023
// characters and keys that fail the strict parse are not used. Any thread.
#include <optional>
#include <string>
#include <vector>

#include "connectors/alipay/gateway/APTaskInfoData.hpp"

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
    // Stores the text under "public_key"; no text is ignored.
    void savePublicKey(const std::optional<std::string>& text);

private:
    APaySecurity() = default;
};

}  // namespace alipay
