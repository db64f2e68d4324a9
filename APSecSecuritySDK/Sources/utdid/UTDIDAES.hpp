#pragma once
// The identifier library's cipher. Despite the names, AES-128 in ECB mode
// with PKCS#7 padding, keyed with the first 16 bytes of the key text (zero
// bytes stand in for a shorter text); the stored packed identifiers were
// written this way, so it stays.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace apsec {

class UTDIDAES {
public:
    static std::optional<std::vector<std::uint8_t>> AES256EncryptWithKey(const std::vector<std::uint8_t>& data,
                                                                         const std::string& key);
    // Nothing for data that is not whole blocks or whose padding is wrong.
    static std::optional<std::vector<std::uint8_t>> AES256DecryptWithKey(const std::vector<std::uint8_t>& data,
                                                                         const std::string& key);
};

}  // namespace apsec
