/*
 * Keeps the four gateway switches in one locked in-memory record, with built-in defaults that a
 * stored keychain record can override. initializeSettings overlays the stored members on the
 * current values, setters change memory alone, and saveSetting writes all four back through
 * dictionary. Callers that set several switches therefore save once, after the last one.
 */
#include "APSecSecuritySDK/Sources/storage/ASSSettingModel.hpp"

#include <mutex>

#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"
#include "APSecSecuritySDK/Sources/common/ASSJsonWrapper.hpp"
#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSStorageAccesser.hpp"
#include "APSecSecuritySDK/Sources/storage/VevUraDLocalStorage.hpp"

namespace apsec {

using nlohmann::json;

namespace {

// These defaults stay in force for any switch that neither the stored record nor a setter has
// touched.
struct Switches {
    bool tokenMode = true;
    bool dataMode = false;
    bool logUpload = true;
    bool gid = false;
};

// One for the process: kept outside the template, whose every instance
// would have its own.
testing::ProcessWide<Switches>& switchesState() {
    static auto& state = testing::newProcessWide<Switches>();
    return state;
}

template <class F>
auto withSwitches(F&& f) {
    return switchesState().with(std::forward<F>(f));
}

// A stored member: on exactly when it equals the number 1; none for a
// missing member or one of another type.
std::optional<bool> storedSwitch(const json& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end()) return std::nullopt;
    // nlohmann does not count a boolean as a number, so true and false need their own branch.
    if (it->is_boolean()) return it->get<bool>();
    // Reading as double lets 1 and 1.0 both mean on. A 2 gives off, while the text "1" falls
    // through to none and changes nothing.
    if (it->is_number()) return it->get<double>() == 1.0;
    return std::nullopt;
}

}  // namespace

// Each getter locks separately, so a series of calls can straddle an update; dictionary reads all
// four under one lock.
bool ASSSettingModel::getVkeySwitchInTokenMode() { return withSwitches([](Switches& s) { return s.tokenMode; }); }
bool ASSSettingModel::getVkeySwitchInDataMode() { return withSwitches([](Switches& s) { return s.dataMode; }); }
bool ASSSettingModel::getLogUploadSwitch() { return withSwitches([](Switches& s) { return s.logUpload; }); }
bool ASSSettingModel::getGidSwitch() { return withSwitches([](Switches& s) { return s.gid; }); }
void ASSSettingModel::setVkeySwitchInTokenMode(bool on) { withSwitches([on](Switches& s) { s.tokenMode = on; }); }
void ASSSettingModel::setVkeySwitchInDataMode(bool on) { withSwitches([on](Switches& s) { s.dataMode = on; }); }
void ASSSettingModel::setLogUploadSwitch(bool on) { withSwitches([on](Switches& s) { s.logUpload = on; }); }
void ASSSettingModel::setGidSwitch(bool on) { withSwitches([on](Switches& s) { s.gid = on; }); }

void ASSSettingModel::initializeSettings() {
    ComponentError error;
    error.code = 0;
    // A record past its bound is deleted and leaves the defaults.
    auto sealed = ASSStorageAccesser::loadBoundedSealedRecord(ASSStorageAccesser::kConfigAccount,
                                                              ASSStorageAccesser::kMaxSealedConfigBytes, &error);
    if (!sealed || error.code != 0) return;
    auto dict = ASSJsonWrapper::convertoDictionaryWithJsonString(ASSCommonUtils::decryptStringWithBASE64andAES(sealed));
    if (!dict || !dict->is_object()) return;
    // The four members are applied under one lock and independently: {"gidon": 1, "vkeydataon":
    // "1"} turns GID on and leaves the other three as they were.
    withSwitches([&](Switches& s) {
        if (auto v = storedSwitch(*dict, kVkeyTokenOn)) s.tokenMode = *v;
        if (auto v = storedSwitch(*dict, kVkeyDataOn)) s.dataMode = *v;
        if (auto v = storedSwitch(*dict, kLogUploadOn)) s.logUpload = *v;
        if (auto v = storedSwitch(*dict, kGidOn)) s.gid = *v;
    });
}

// Writes 1 and 0, the numbers storedSwitch reads back as on and off, so a saved record restores
// the same switches.
json ASSSettingModel::dictionary() {
    return withSwitches([](Switches& s) {
        return json{{kVkeyTokenOn, s.tokenMode ? 1 : 0},
                    {kVkeyDataOn, s.dataMode ? 1 : 0},
                    {kLogUploadOn, s.logUpload ? 1 : 0},
                    {kGidOn, s.gid ? 1 : 0}};
    });
}

// dictionary has released the lock before the sealing and the keychain write begin, so other
// threads can use the switches meanwhile. A switch set after that snapshot needs another save.
bool ASSSettingModel::saveSetting() {
    auto text = ASSJsonWrapper::convertToJsonStringWithDictionary(dictionary());
    if (!text) return false;
    auto sealed = ASSCommonUtils::encryptWithAESandBASE64(text);
    if (!sealed) return false;
    return VevUraDLocalStorage::saveStringToKeychain(ASSStorageAccesser::kConfigAccount, *sealed) > 0;
}

// Replaces all four at once, so no reader sees a half-reset state. The keychain record is
// untouched and would be applied again by initializeSettings.
void ASSSettingModel::clearSetting() {
    withSwitches([](Switches& s) { s = Switches{}; });
}

}  // namespace apsec
