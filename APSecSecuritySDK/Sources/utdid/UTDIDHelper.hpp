#pragma once
// Packing of the 18-byte identifier record for the persistent store: AES-128
// (ECB, PKCS#7) of the 4-byte big-endian hash of the machine model followed
// by the record, 32 bytes. The key is made when the helper is created.
//
// `dePack` reads untrusted bytes (the store and the preferences can be
// written by others) and answers nothing for anything but a well-formed
// packed record of this machine model (or of model hash 0).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace apsec {

class UTDIDHelper {
public:
    UTDIDHelper();

    std::optional<std::vector<std::uint8_t>> pack(const std::vector<std::uint8_t>& record) const;
    std::optional<std::vector<std::uint8_t>> dePack(const std::vector<std::uint8_t>& packed) const;

    static constexpr std::size_t kRecordSize = 18;

    // Test handle: while set, every packing fails (as a failing cipher would).
    static void setPackingFailsForTesting(bool fails);

private:
    std::string key_;
};

}  // namespace apsec
