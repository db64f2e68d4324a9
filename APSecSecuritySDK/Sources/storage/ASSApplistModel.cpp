/*
 * Holds the app-list setting in one locked in-memory record and carries its version and list to
 * and from an enciphered keychain record. Getters and setters touch memory alone, so a new value
 * outlives the process once saveSetting has run. Each call takes the lock by itself, which means a
 * version and a list read by two calls may come from different updates.
 */
#include "APSecSecuritySDK/Sources/storage/ASSApplistModel.hpp"

#include <mutex>

#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"
#include "APSecSecuritySDK/Sources/common/ASSJsonWrapper.hpp"
#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSStorageAccesser.hpp"
#include "APSecSecuritySDK/Sources/storage/VevUraDLocalStorage.hpp"

namespace apsec {

using nlohmann::json;

namespace {

struct Setting {
    std::string version;
    json list = "";
    bool inRequest = false;
};

// One for the process: kept outside the template, whose every instance
// would have its own.
testing::ProcessWide<Setting>& state() {
    static auto& state = testing::newProcessWide<Setting>();
    return state;
}

// The plain auto return type drops references, so getters hand out copies instead of references
// into the guarded state.
template <class F>
auto withSetting(F&& f) {
    return state().with(std::forward<F>(f));
}

}  // namespace

std::string ASSApplistModel::getAppSchemeVersion() { return withSetting([](Setting& s) { return s.version; }); }
void ASSApplistModel::setAppSchemeVersion(const std::string& version) {
    withSetting([&](Setting& s) { s.version = version; });
}
json ASSApplistModel::getAppSchemeList() { return withSetting([](Setting& s) { return s.list; }); }
void ASSApplistModel::setAppSchemeList(const json& list) { withSetting([&](Setting& s) { s.list = list; }); }
bool ASSApplistModel::isInRequest() { return withSetting([](Setting& s) { return s.inRequest; }); }
void ASSApplistModel::setIsInRequest(bool inRequest) { withSetting([&](Setting& s) { s.inRequest = inRequest; }); }

void ASSApplistModel::initializeSettings() {
    ComponentError error;
    error.code = 0;
    // A record past its bound is deleted and leaves the defaults.
    auto sealed = ASSStorageAccesser::loadBoundedSealedRecord(ASSStorageAccesser::kListAccount,
                                                              ASSStorageAccesser::kMaxSealedListBytes, &error);
    if (!sealed || error.code != 0) return;
    auto dict = ASSJsonWrapper::convertoDictionaryWithJsonString(ASSCommonUtils::decryptStringWithBASE64andAES(sealed));
    if (!dict || !dict->is_object()) return;
    // Deciphering and parsing are finished by now, so the lock is held just for the assignments.
    // The in-request flag is not part of the record and keeps its value.
    withSetting([&](Setting& s) {
        if (auto version = ASSCommonUtils::getValueFromDictionary(*dict, kAppSchemeVersion, std::nullopt))
            s.version = *version;
        // Unlike the version, the list is taken over whatever its JSON type.
        auto list = dict->find(kAppSchemeList);
        if (list != dict->end()) s.list = *list;
    });
}

bool ASSApplistModel::saveSetting() {
    // One locked snapshot keeps version and list a matching pair, and the slower sealing and
    // storing run after the lock is released.
    const json dict = withSetting([](Setting& s) { return json{{kAppSchemeVersion, s.version}, {kAppSchemeList, s.list}}; });
    auto text = ASSJsonWrapper::convertToJsonStringWithDictionary(dict);
    if (!text) return false;
    // The bound is inclusive, as on loading: 65536 sealed bytes are stored, 65537 are refused.
    auto sealed = ASSCommonUtils::encryptWithAESandBASE64(text);
    // Nothing is stored that the next launch would read as none.
    if (!sealed || sealed->size() > ASSStorageAccesser::kMaxSealedListBytes) return false;
    return VevUraDLocalStorage::saveStringToKeychain(ASSStorageAccesser::kListAccount, *sealed) > 0;
}

// Also drops the in-request flag. The keychain record stays, so a later initializeSettings brings
// its values back.
void ASSApplistModel::clearSetting() {
    withSetting([](Setting& s) { s = Setting{}; });
}

}  // namespace apsec
