#pragma once
// Makes, packs, stores and finds the device identifier record.
//
// The identifier text is the record's standard Base64 (24 characters). It
// is looked for, in order: the preference "PK_455469921" (read only), the
// persistent store "Tavel" under "c"; when neither unpacks, a new record is
// made, packed, checked and stored. The last text made or read is kept for
// the process. Every `data` call of every instance holds one process-wide
// lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace apsec {

class UTDIDHelper;
class UTDIDPersistentConf;

class UTDIDMain {
public:
    static constexpr const char* kStoreIdentifier = "Tavel";
    static constexpr const char* kStoreKey = "c";
    static constexpr const char* kPackedPreferenceKey = "PK_455469921";

    UTDIDMain();
    ~UTDIDMain();

    // The identifier text, or nothing when none could be found or made.
    std::optional<std::string> data();
    // Opens the store and makes the packing helper (once per instance).
    void preInit();
    // A new record, packed and stored; nothing when packing fails.
    std::optional<std::vector<std::uint8_t>> generateUtdidAndSave();
    bool isUtdidValid(const std::vector<std::uint8_t>& packed);
    void saveUtdid(const std::vector<std::uint8_t>& packed);
    // Removes the stored record and forgets the process's text.
    void removeUtdid();

    // A fresh 18-byte record.
    static std::vector<std::uint8_t> generateUtdid();
    // A UUID text (upper-case hexadecimal with hyphens).
    static std::string uniqueGlobalDeviceIdentifier();

private:
    std::optional<std::vector<std::uint8_t>> unpackedText(const std::vector<std::uint8_t>& packed);

    std::shared_ptr<UTDIDPersistentConf> conf_;
    std::unique_ptr<UTDIDHelper> helper_;
};

}  // namespace apsec
