#pragma once
// Device facts, random values and the keyed check value of the identifier
// library.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace apsec {

class UTDIDBaseUtils {
public:
    // The hardware model identifier ("iPhone15,2"), or nothing when the
    // device reports none.
    static std::optional<std::string> platform();
    // Four random 32-bit numbers in the machine's byte order, in the
    // library's Base64: 24 characters.
    static std::string uniqueID();
    // HMAC-SHA1 of `data` keyed with the text's bytes, in the library's
    // Base64 (28 characters, one "=").
    static std::string hmacBase64Value(const std::vector<std::uint8_t>& data, const std::string& key);
    // A random 32-bit number reduced modulo 4294967295 (all ones reads 0).
    static std::uint32_t random32();
};

}  // namespace apsec
