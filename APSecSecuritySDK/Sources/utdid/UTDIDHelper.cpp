/*
 * Wraps an identifier record in an encrypted form tied to the machine model, and unwraps it again.
 * Both directions share the key made in the constructor and the same model hash, so bytes packed
 * by one helper open in another on the same model. Packing puts the hash in front of the record
 * and encrypts the two together; unpacking decrypts, checks length and hash, then strips the hash
 * off.
 */
#include "APSecSecuritySDK/Sources/utdid/UTDIDHelper.hpp"

#include <atomic>
#include <cstring>

#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDAES.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDBaseUtils.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDIntUtils.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDKeys.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDStringUtils.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDTypeConvert.hpp"

namespace apsec {

namespace {

constexpr std::size_t kModelHashSize = 4;
constexpr std::size_t kPlainSize = kModelHashSize + UTDIDHelper::kRecordSize;

std::atomic<bool>& packingFails() {
    static std::atomic<bool>* flag = [] {
        auto* f = new std::atomic<bool>(false);  // lives as long as the process
        testing::addProcessStateReset([f] { f->store(false); });
        return f;
    }();
    return *flag;
}

// Gives 0 when the model cannot be read, so packing still works then and marks the record with
// four zero bytes.
std::int32_t modelHash() {
    auto model = UTDIDBaseUtils::platform();
    return model ? UTDIDStringUtils::hashCode(*model) : 0;
}

}  // namespace

UTDIDHelper::UTDIDHelper() {
    const std::string keyText =
        UTDIDTypeConvert::newBase64Encode(utdid_keys::kPackingSeed, sizeof utdid_keys::kPackingSeed - 1, true);
    key_ = keyText.substr(0, 16);
}

void UTDIDHelper::setPackingFailsForTesting(bool fails) { packingFails().store(fails); }

std::optional<std::vector<std::uint8_t>> UTDIDHelper::pack(const std::vector<std::uint8_t>& record) const {
    if (record.size() != kRecordSize || packingFails().load()) return std::nullopt;
    std::vector<std::uint8_t> plain;
    plain.reserve(kPlainSize);
    const auto hash = UTDIDIntUtils::bytes(modelHash());
    plain.insert(plain.end(), hash.begin(), hash.end());
    plain.insert(plain.end(), record.begin(), record.end());
    return UTDIDAES::AES256EncryptWithKey(plain, key_);
}

std::optional<std::vector<std::uint8_t>> UTDIDHelper::dePack(const std::vector<std::uint8_t>& packed) const {
    auto plain = UTDIDAES::AES256DecryptWithKey(packed, key_);
    // A packed record decrypts to 4 + 18 = 22 bytes; another length is refused before the
    // fixed-offset reads below.
    if (!plain || plain->size() != kPlainSize) return std::nullopt;
    // With no readable model there is nothing to compare, so the hash is ignored. Otherwise a zero
    // hash is accepted beside the matching one, since a record packed while the model was
    // unreadable carries it.
    if (UTDIDBaseUtils::platform()) {
        const auto expected = UTDIDIntUtils::bytes(modelHash());
        static constexpr std::uint8_t zero[kModelHashSize] = {};
        if (std::memcmp(plain->data(), expected.data(), kModelHashSize) != 0 &&
            std::memcmp(plain->data(), zero, kModelHashSize) != 0)
            return std::nullopt;
    }
    return std::vector<std::uint8_t>(plain->begin() + kModelHashSize, plain->end());
}

}  // namespace apsec
