#pragma once
// Digests, HMAC, ciphers, RSA, Base64 and secure random bytes on mbed TLS.
// Failures are empty optionals; nothing throws.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::crypto {

using Bytes = std::vector<std::uint8_t>;

enum class DigestKind { MD5, SHA1, SHA256 };

// Incremental digest (large files are fed in chunks).
class Digest {
public:
    explicit Digest(DigestKind kind);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    void update(const void* data, std::size_t size);
    Bytes finish();  // the object can't be fed afterwards

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

Bytes md5(const void* data, std::size_t size);
Bytes sha1(const void* data, std::size_t size);
Bytes sha256(const void* data, std::size_t size);
inline Bytes md5(std::string_view s) { return md5(s.data(), s.size()); }
inline Bytes sha1(std::string_view s) { return sha1(s.data(), s.size()); }
inline Bytes sha256(std::string_view s) { return sha256(s.data(), s.size()); }

Bytes hmac(DigestKind kind, const Bytes& key, const void* data, std::size_t size);

std::string hexLower(const Bytes& bytes);
std::string hexUpper(const Bytes& bytes);

// Block ciphers. Padding is PKCS#7 unless `padding` is false (then the input
// must be a whole number of blocks). An empty IV means ECB; otherwise CBC and
// the IV must be one block long. Wrong key or IV sizes, or bad padding on
// decryption, give nullopt.
enum class Cipher { AES, TripleDES };
std::optional<Bytes> encrypt(Cipher cipher, const Bytes& key, const Bytes& iv, const Bytes& plain, bool padding = true);
std::optional<Bytes> decrypt(Cipher cipher, const Bytes& key, const Bytes& iv, const Bytes& data, bool padding = true);

// RSA PKCS#1 v1.5 encryption with a public key given as PEM or DER
// (SubjectPublicKeyInfo or PKCS#1 RSAPublicKey).
std::optional<Bytes> rsaEncryptPKCS1(const Bytes& publicKey, const Bytes& plain);
// Decryption with a private key (PEM or DER), for peers in tests.
std::optional<Bytes> rsaDecryptPKCS1(const Bytes& privateKey, const Bytes& data);
// Generates a key pair (PEM texts), for tests.
struct RSAKeyPair {
    std::string publicPEM;
    std::string privatePEM;
};
std::optional<RSAKeyPair> rsaGenerate(unsigned bits);

// A strictly checked RSA public key given as Base64 (standard alphabet, no
// line breaks) of a DER SubjectPublicKeyInfo: one SEQUENCE spanning every
// byte, the algorithm rsaEncryption with no parameters or a NULL that ends
// them exactly, a BIT STRING without unused bits holding exactly the
// RSAPublicKey SEQUENCE of two non-negative INTEGERs, and a key that passes
// mbed TLS's public-key check. Untrusted text is fine; anything else is
// nullopt. `der` can go to `rsaEncryptPKCS1`.
struct RSAPublicKeyInfo {
    Bytes der;
    std::size_t modulusBytes = 0;
};
std::optional<RSAPublicKeyInfo> parseRSAPublicKeyBase64(std::string_view base64);

// Base64 (standard alphabet, with padding). Decoding is strict: characters
// outside the alphabet, bad padding or a wrong length give nullopt.
// `ignoreWhitespace` skips spaces, tabs, CR and LF before checking.
std::string base64Encode(const void* data, std::size_t size);
inline std::string base64Encode(const Bytes& b) { return base64Encode(b.data(), b.size()); }
std::optional<Bytes> base64Decode(std::string_view text, bool ignoreWhitespace = false);

// Cryptographically secure random bytes.
Bytes randomBytes(std::size_t count);

// A random (version 4, RFC 4122 variant) UUID as 36 upper-case characters,
// "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX"; empty when the random source fails.
std::string uuidString();
// Test handle: while a source is set, uuidString() answers what it returns
// (nullptr puts the random source back).
void setUUIDSourceForTesting(std::function<std::string()> source);

}  // namespace platform::crypto
