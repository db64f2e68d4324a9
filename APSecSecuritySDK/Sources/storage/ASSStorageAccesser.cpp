#include "APSecSecuritySDK/Sources/storage/ASSStorageAccesser.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"
#include "APSecSecuritySDK/Sources/common/ASSCryptoRoutines.hpp"
#include "APSecSecuritySDK/Sources/common/ASSJsonWrapper.hpp"
#include "APSecSecuritySDK/Sources/rpc/ASSSecurityGTMBase64.hpp"
#include "APSecSecuritySDK/Sources/storage/VevUraDFileOp.hpp"
#include "APSecSecuritySDK/Sources/storage/VevUraDLocalStorage.hpp"
#include "platform/Crypto.hpp"
#include "platform/Utf8.hpp"

namespace apsec {

using nlohmann::json;

namespace {

std::optional<std::string> loadDecrypted(const char* account) {
    return ASSCommonUtils::decryptStringWithBASE64andAES(VevUraDLocalStorage::loadStringFromKeychain(account));
}

// A field at its bound (ASSStorageModel::kMaxFieldBytes) is 1388 characters
// sealed; a sealed id past this is not even opened.
constexpr std::size_t kMaxSealedFieldBytes = 2 * 1024;

// An id record of our own (the client id, the random id): D of the record
// when it holds a storable field. A record past the bound, or whose text
// holds a control character, no accepted write could have left: it is
// deleted, so that it costs nothing again. One that does not decipher is
// left alone.
std::optional<std::string> loadBoundedId(const char* account) {
    auto sealed = VevUraDLocalStorage::loadStringFromKeychain(account);
    if (!sealed) return std::nullopt;
    std::optional<std::string> text;
    if (sealed->size() <= kMaxSealedFieldBytes) {
        text = ASSCommonUtils::decryptStringWithBASE64andAES(sealed);
        if (!text || ASSStorageModel::isStorableField(*text)) return text;
    }
    VevUraDLocalStorage::deleteItemFromKeychain(account);
    return std::nullopt;
}

bool saveEncrypted(const char* account, const std::optional<std::string>& value) {
    auto sealed = ASSCommonUtils::encryptWithAESandBASE64(value);
    if (!sealed) return false;
    return VevUraDLocalStorage::saveStringToKeychain(account, *sealed) > 0;
}

// A stored result whose fields keep their bounds is about 11 KB sealed at
// most; a larger record, left by an earlier version, is not even opened.
constexpr std::size_t kMaxSealedStorageBytes = 16 * 1024;

// The legacy file of a sibling component: a client id at its bound, with
// whatever else the component keeps beside it, is a few KB. A larger file
// is not read.
constexpr std::uintmax_t kMaxLegacyFileBytes = 64 * 1024;

// The client id is created at most once, even when several threads ask for
// it on a fresh keychain.
std::recursive_mutex& clientIdMutex() {
    static std::recursive_mutex* m = new std::recursive_mutex();
    return *m;
}

}  // namespace

std::optional<std::string> ASSStorageAccesser::decryptWebSafeRecord(std::string_view text) {
    auto cipher = ASSSecurityGTMBase64::webSafeDecodeString(text);
    if (!cipher) return std::nullopt;
    auto plain = routines::componentDecrypt(*cipher);
    if (!plain) return std::nullopt;
    std::string out(plain->begin(), plain->end());
    if (!platform::isValidUTF8(out)) return std::nullopt;
    return out;
}

bool ASSStorageAccesser::saveStorageModel(const ASSStorageModel& model) {
    return saveEncrypted(kStorageAccount, model.jsonDescription());
}

std::optional<ASSStorageModel> ASSStorageAccesser::loadStorageModelFromKeychain() {
    auto sealed = VevUraDLocalStorage::loadStringFromKeychain(kStorageAccount);
    if (!sealed) return std::nullopt;
    // A record past the bounds reads as none and is deleted: the gateway
    // would refuse it on every launch. A damaged JSON stays (it reads as an
    // empty model, which the next accepted report writes over).
    auto pastBounds = [] {
        VevUraDLocalStorage::deleteItemFromKeychain(kStorageAccount);
        return std::nullopt;
    };
    if (sealed->size() > kMaxSealedStorageBytes) return pastBounds();
    auto text = ASSCommonUtils::decryptStringWithBASE64andAES(sealed);
    if (!text) return std::nullopt;
    auto dict = ASSJsonWrapper::convertoDictionaryWithJsonString(text);
    ASSStorageModel model = ASSStorageModel::fromDictionary(dict.value_or(json()));
    // A field past its bound or holding a control character reads as no record.
    if (!model.isWithinBounds()) return pastBounds();
    return model;
}

std::optional<std::string> ASSStorageAccesser::loadPreviousApdid() {
    auto sealed = VevUraDLocalStorage::loadStringFromKeychain(kSharedAccount, std::string(kSharedService));
    if (!sealed) return std::nullopt;
    auto text = decryptWebSafeRecord(*sealed);
    if (!text) return std::nullopt;
    auto dict = ASSJsonWrapper::convertoDictionaryWithJsonString(text);
    if (!dict || !dict->is_object()) return std::nullopt;
    auto apdid = dict->find("apdid");
    if (apdid == dict->end() || !apdid->is_object()) return std::nullopt;
    auto value = ASSCommonUtils::getValueFromDictionary(*apdid, "value", std::nullopt);
    if (value && !ASSStorageModel::isStorableField(*value)) return std::nullopt;  // as for the stored result
    return value;
}

std::string ASSStorageAccesser::getRandomizedID() {
    std::lock_guard lock(clientIdMutex());
    if (auto stored = loadApdidc()) return *stored;
    auto legacy = getApdidcFromFile();
    if (!legacy) return getNewRadomizedID();
    if (!legacy->empty()) saveApdidc(*legacy);
    return *legacy;
}

std::string ASSStorageAccesser::getNewRadomizedID() {
    std::lock_guard lock(clientIdMutex());
    if (auto stored = loadBoundedId(kRandomIdAccount)) return *stored;
    std::string fresh = platform::crypto::uuidString();
    saveEncrypted(kRandomIdAccount, fresh);
    return fresh;
}

std::optional<std::string> ASSStorageAccesser::loadBoundedSealedRecord(const char* account, std::size_t maxSealedBytes,
                                                                       ComponentError* error) {
    auto sealed = VevUraDLocalStorage::loadStringFromKeychain(account, error);
    if (!sealed || sealed->size() <= maxSealedBytes) return sealed;
    VevUraDLocalStorage::deleteItemFromKeychain(account);
    return std::nullopt;
}

std::optional<std::string> ASSStorageAccesser::loadLastLoginTime() {
    auto sealed = loadBoundedSealedRecord(kLastLoginTimeAccount, kMaxSealedLoginTimeBytes);
    if (!sealed) return std::nullopt;
    return ASSCommonUtils::decryptStringWithBASE64andAES(sealed);
}

bool ASSStorageAccesser::saveCurrentLoginTime(const std::string& seconds) {
    auto sealed = ASSCommonUtils::encryptWithAESandBASE64(seconds);
    if (!sealed || sealed->size() > kMaxSealedLoginTimeBytes) return false;
    return VevUraDLocalStorage::saveStringToKeychain(kLastLoginTimeAccount, *sealed) > 0;
}

std::optional<std::string> ASSStorageAccesser::loadApdidc() { return loadBoundedId(kApdidcAccount); }

bool ASSStorageAccesser::saveApdidc(const std::optional<std::string>& apdidc) {
    if (apdidc && !ASSStorageModel::isStorableField(*apdidc)) return false;
    return saveEncrypted(kApdidcAccount, apdidc);
}

std::optional<std::string> ASSStorageAccesser::getFromFile() {
    auto docs = VevUraDFileOp::getDocumentsPath();
    if (!docs) return std::nullopt;
    auto path = VevUraDFileOp::getFullPathWithFolderPath(*docs, "", kLegacyFileName);
    if (!path) return std::nullopt;
    std::error_code ec;
    const auto size = std::filesystem::file_size(*path, ec);
    if (ec || size > kMaxLegacyFileBytes) return std::nullopt;
    auto bytes = VevUraDFileOp::readFileAtPath(*path);
    if (!bytes || bytes->size() > kMaxLegacyFileBytes) return std::nullopt;  // grown since
    std::string text(bytes->begin(), bytes->end());
    if (!platform::isValidUTF8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> ASSStorageAccesser::getApdidcFromFile() {
    auto sealed = getFromFile();
    if (!sealed) return std::nullopt;
    auto text = decryptWebSafeRecord(*sealed);
    if (!text) return std::nullopt;
    auto dict = ASSJsonWrapper::convertoDictionaryWithJsonString(text);
    if (!dict) return std::nullopt;
    auto apdidc = ASSCommonUtils::getValueFromDictionary(*dict, "apdidc", std::nullopt);
    // The same bound as our own ids: a value past it is none, never stored.
    if (apdidc && !ASSStorageModel::isStorableField(*apdidc)) return std::nullopt;
    return apdidc;
}

std::optional<std::string> ASSStorageAccesser::loadTrustData() { return loadDecrypted(kTrustAccount); }

bool ASSStorageAccesser::saveTrustData(const std::optional<std::string>& trust) {
    return saveEncrypted(kTrustAccount, trust);
}

std::optional<std::string> ASSStorageAccesser::loadGID() { return loadDecrypted(kGidAccount); }

bool ASSStorageAccesser::saveGID(const std::optional<std::string>& gid) { return saveEncrypted(kGidAccount, gid); }

std::optional<std::string> ASSStorageAccesser::loadJBErrorHistory() {
    return VevUraDLocalStorage::loadStringFromKeychain(kJBErrorAccount);
}

bool ASSStorageAccesser::saveJBErrorHistory(const std::optional<std::string>& history) {
    if (!history) return false;
    return VevUraDLocalStorage::saveStringToKeychain(kJBErrorAccount, *history) > 0;
}

void ASSStorageAccesser::clearStorage() {
    for (const char* account : {kStorageAccount, kLastLoginTimeAccount, kRandomIdAccount, kConfigAccount,
                                kListAccount, kDfpAccount, kGidAccount, kJBErrorAccount, kApdidcAccount})
        VevUraDLocalStorage::deleteItemFromKeychain(account);
    VevUraDLocalStorage::deleteItemFromKeychain(kSharedAccount, std::string(kSharedService));
}

}  // namespace apsec
