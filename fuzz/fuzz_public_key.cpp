// Gateway public keys arrive in gateway replies and on the command line: the
// strict parse takes untrusted Base64 text. Input layout: the whole input is
// tried as the key text, and its Base64 form as DER, so the fuzzer reaches
// the DER walk directly. A key that parses encrypts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Crypto.hpp"

namespace fuzz_public_key {

namespace {

void check(const std::optional<platform::crypto::RSAPublicKeyInfo>& key) {
    if (!key) return;
    if (key->modulusBytes == 0 || key->der.empty()) std::abort();
    if (key->modulusBytes <= 512) {
        const auto wrapped = platform::crypto::rsaEncryptPKCS1(key->der, platform::crypto::Bytes(1, 'k'));
        if (!wrapped || wrapped->size() != key->modulusBytes) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(platform::crypto::parseRSAPublicKeyBase64(std::string(reinterpret_cast<const char*>(data), size)));
    check(platform::crypto::parseRSAPublicKeyBase64(platform::crypto::base64Encode(data, size)));
    return 0;
}

}  // namespace fuzz_public_key
