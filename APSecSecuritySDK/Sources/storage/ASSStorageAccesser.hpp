#pragma once
// The token flow's records in the keychain (the component's service), most
// of them enciphered: E = record cipher then standard Base64, D its reverse
// (ASSCommonUtils). Records written by sibling components are read with W:
// web-safe Base64, then the record cipher.
//
// Every read fails closed: an absent record, bad Base64, a failed
// decryption, text that is not UTF-8, JSON that is not an object or a member
// of the wrong type all read as nothing. Empty values are never written.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "APSecSecuritySDK/Sources/common/ComponentError.hpp"

#include "APSecSecuritySDK/Sources/storage/ASSStorageModel.hpp"

namespace apsec {

class ASSStorageAccesser {
public:
    static constexpr const char* kStorageAccount = "com.alipay.securesdk.storage";
    static constexpr const char* kLastLoginTimeAccount = "com.alipay.asssecuritySDK.lastlogintime";
    static constexpr const char* kRandomIdAccount = "com.alipay.securesdk.ranstr";
    static constexpr const char* kApdidcAccount = "com.alipay.asssecuresdk.apdidc";
    static constexpr const char* kConfigAccount = "com.alipay.asssecuresdk.config";
    static constexpr const char* kListAccount = "com.alipay.asssecuresdk.list";
    static constexpr const char* kGidAccount = "com.alipay.asssecuresdk.gid";
    static constexpr const char* kJBErrorAccount = "com.alipay.asssecuresdk.jber";
    static constexpr const char* kTrustAccount = "com.alipay.asssecuresdk.trust";
    static constexpr const char* kDfpAccount = "com.alipay.asssecuresdk.dfp";
    static constexpr const char* kSharedService = "sec_sdk_shared";
    static constexpr const char* kSharedAccount = "password";
    static constexpr const char* kLegacyFileName = "SecureSdkPrivateStore.store";

    static bool saveStorageModel(const ASSStorageModel& model);
    // None when absent or D fails, and for a record with a field no accepted
    // report stores (ASSStorageModel::isStorableField) or one far larger than
    // any report writes: such a record is deleted. JSON that does not decode
    // gives a model with every field missing (the record stays).
    static std::optional<ASSStorageModel> loadStorageModelFromKeychain();
    // The apdid a sibling component shared ({"apdid": {"value": X}}); none
    // when it is not a storable field either.
    static std::optional<std::string> loadPreviousApdid();

    // The client id: the stored apdidc, else the legacy file's, else the
    // random id (created once and kept). Every one of them is a storable
    // field (ASSStorageModel::isStorableField) or counts as none.
    static std::string getRandomizedID();
    static std::string getNewRadomizedID();

    // None for a record larger than any accepted report writes (the record
    // is then deleted).
    static std::optional<std::string> loadLastLoginTime();
    static bool saveCurrentLoginTime(const std::string& seconds);
    // The client id and random id records read as none, and are deleted,
    // when they hold no storable field.
    static std::optional<std::string> loadApdidc();
    // Stores nothing for a value that is not a storable field.
    static bool saveApdidc(const std::optional<std::string>& apdidc);

    // The text of the legacy file in Documents, read by its full path; none
    // for a file larger than any client id makes. The file is another
    // component's and is never changed.
    static std::optional<std::string> getFromFile();
    // Its "apdidc", when that is a storable field.
    static std::optional<std::string> getApdidcFromFile();

    static std::optional<std::string> loadTrustData();
    static bool saveTrustData(const std::optional<std::string>& trust);
    static std::optional<std::string> loadGID();
    static bool saveGID(const std::optional<std::string>& gid);
    // Plain text (an MD5 text), not enciphered.
    static std::optional<std::string> loadJBErrorHistory();
    static bool saveJBErrorHistory(const std::optional<std::string>& history);

    // Deletes the component's records (not the trust data), then the shared
    // record.
    static void clearStorage();

    // The sealed text of one of the component's own records when it is at
    // most `maxSealedBytes` long. A longer one, which no write of ours could
    // have left, reads as none and is deleted, so that it costs nothing on
    // the next launch; what it holds is left to the caller (a record that
    // does not decipher stays). `error` as for the keychain load.
    static std::optional<std::string> loadBoundedSealedRecord(const char* account, std::size_t maxSealedBytes,
                                                              ComponentError* error = nullptr);
    // The bounds of the records read with it: the switches are four flags,
    // the last login time one "%f" number; the app-list setting, which the
    // gateway sends, gets room for a few hundred schemes.
    static constexpr std::size_t kMaxSealedConfigBytes = 1024;
    static constexpr std::size_t kMaxSealedLoginTimeBytes = 256;
    static constexpr std::size_t kMaxSealedListBytes = 64 * 1024;

    // W: web-safe Base64, record cipher, UTF-8 text; none on any failure.
    static std::optional<std::string> decryptWebSafeRecord(std::string_view text);
};

}  // namespace apsec
