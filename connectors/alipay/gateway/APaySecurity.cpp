/*
 * Seals request parameters for the gateway and opens its enciphered replies, using the key held in
 * the task info for both directions. Sealing picks a public key, wraps the request key with it,
 * enciphers the data and writes both parts with their lengths. The object keeps no state of its
 * own: a replaced public key goes to the keychain, and the next sealing reads it from there.
 */
#include "connectors/alipay/gateway/APaySecurity.hpp"

#include <cstdio>
#include <string.h>

#include "connectors/alipay/gateway/APKKeychainBindings.hpp"
#include "platform/Crypto.hpp"
#include "platform/ServiceEndpoints.hpp"

namespace alipay {

namespace {

// A key buffer that wipes itself.
struct WipedBytes {
    std::vector<std::uint8_t> bytes;
    // Runs on every way out, early returns included. explicit_bzero is used because a plain memset
    // on a dying buffer may be optimised away.
    ~WipedBytes() { explicit_bzero(bytes.data(), bytes.size()); }
};

}  // namespace

void APaySecurity::appendLength(Bytes& out, std::size_t n) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05zu", n);
    // 128 is written as "00128". Exactly five characters are copied, so a sixth digit would be
    // lost; encryptData refuses such a size before it gets here.
    out.insert(out.end(), digits, digits + 5);
}

const char* const APaySecurity::kBuiltInPublicKey =
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCtwJltXsxLRhLJpGH+3cl5C/3a1/mozTYStpp5Rm31hvSo2j1Pk51uUWl1w7+A1+6DiAlMaFQg"
    "eFkMolWoJfKobkIuSfn+GWbjLjINcp8WyJRZayy6rcjaeVi8Fwye5FtTepOoO2dJOvWkAVQPqgc8iQKcw6uLG0HTOHa9ABd6iwIDAQAB";

APaySecurity& APaySecurity::sharedSecurity() {
    static auto* security = new APaySecurity();
    return *security;
}

std::optional<platform::crypto::RSAPublicKeyInfo> APaySecurity::usableKey(const std::string& text) {
    // Checked first, so an overlong text never reaches the parser.
    if (text.size() > kMaxKeyText) return std::nullopt;
    auto key = platform::crypto::parseRSAPublicKeyBase64(text);
    if (!key || key->modulusBytes != kModulusBytes) return std::nullopt;
    return key;
}

bool APaySecurity::isUsableKey(const std::string& text) { return usableKey(text).has_value(); }

std::string APaySecurity::publicKey() {
    // A stored key that does not parse (kept by an earlier run, or changed
    // outside) is passed over rather than left to stop every request.
    if (auto stored = APKKeychainBindings::sharedKeychainBindings().objectForKey(kPublicKeyKey);
        stored && isUsableKey(*stored))
        return *stored;
    auto configured = platform::ServiceEndpointSettings::current().cashierPublicKey;
    return configured.empty() ? kBuiltInPublicKey : configured;
}

void APaySecurity::savePublicKey(const std::optional<std::string>& text) {
    if (!text || !isUsableKey(*text)) return;
    APKKeychainBindings::sharedKeychainBindings().setObject(*text, kPublicKeyKey);
}

std::optional<APaySecurity::Bytes> APaySecurity::encryptData(const Bytes& data, const APTaskInfoData& info) {
    if (!info.valid()) return std::nullopt;
    // PKCS#7 adds 1 to 8 bytes, a whole block when the data already fits: 13 bytes become 16, and
    // 16 become 24. The longest data accepted is 99991 bytes, padded to 99992.
    const std::size_t padded = data.size() + 8 - data.size() % 8;
    if (padded > 99999) return std::nullopt;
    // publicKey passes a configured key on without checking it, so an unusable one is caught here.
    const auto key = usableKey(publicKey());
    if (!key) return std::nullopt;

    WipedBytes secret{info.cipherKey()};
    const auto wrapped = platform::crypto::rsaEncryptPKCS1(key->der, secret.bytes);
    if (!wrapped || wrapped->size() != kModulusBytes) return std::nullopt;
    const auto payload = platform::crypto::encrypt(platform::crypto::Cipher::TripleDES, secret.bytes, {}, data);
    // The length must match the prediction, as the five-digit limit was checked against that and
    // not against the real output.
    if (!payload || payload->size() != padded) return std::nullopt;

    Bytes out;
    // The 10 covers the two five-digit length fields.
    out.reserve(kModulusBytes + payload->size() + 10);
    appendLength(out, wrapped->size());
    out.insert(out.end(), wrapped->begin(), wrapped->end());
    appendLength(out, payload->size());
    out.insert(out.end(), payload->begin(), payload->end());
    return out;
}

std::optional<APaySecurity::Bytes> APaySecurity::decryptData(const Bytes& data, const APTaskInfoData& info) {
    if (!info.valid() || data.empty() || data.size() % 8 != 0) return std::nullopt;
    WipedBytes secret{info.cipherKey()};
    return platform::crypto::decrypt(platform::crypto::Cipher::TripleDES, secret.bytes, {}, data);
}

}  // namespace alipay
