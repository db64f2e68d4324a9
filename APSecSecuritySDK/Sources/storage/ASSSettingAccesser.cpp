/*
 * Turns the texts of a gateway answer into switch changes in ASSSettingModel, and compares the
 * answer's app-list version with the one in ASSApplistModel. Updates hold one mutex from the first
 * comparison to the save, so two answers cannot mix their switches.
 */
#include "APSecSecuritySDK/Sources/storage/ASSSettingAccesser.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSApplistModel.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSSettingModel.hpp"

namespace apsec {

using nlohmann::json;

namespace {

// The text's characters as UTF-16 code units (how the gateway's texts are
// counted); only ASCII units are compared, so a rough decoding suffices.
std::optional<std::u16string> answerTextUnits(const json& answer, const char* key) {
    auto text = ASSCommonUtils::getValueFromDictionary(answer, key, std::nullopt);
    if (!text) return std::nullopt;
    std::u16string units;
    for (unsigned char c : *text) {
        // Continuation bytes add nothing, so each character counts once by its lead byte, and a
        // four-byte one counts twice, like a surrogate pair. For example "1é1" gives three units,
        // the middle one never equal to "1".
        if ((c & 0xC0) == 0x80) continue;
        units.push_back(c < 0x80 ? c : u'\uFFFD');
        if (c >= 0xF0) units.push_back(u'\uFFFD');
    }
    return units;
}

// Allocated once and never destroyed, so it stays usable while static objects are torn down at
// exit.
std::mutex& updateMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

}  // namespace

bool ASSSettingAccesser::updateSettingModel(const json& answer) {
    std::lock_guard lock(updateMutex());
    bool changed = false;
    auto apply = [&changed](bool current, bool next, void (*set)(bool)) {
        if (current == next) return;
        set(next);
        changed = true;
    };
    // With the default switches, "101" leaves token mode on and data mode off and turns GID on:
    // one change, one save. Characters after the third are ignored.
    if (auto vkey = answerTextUnits(answer, "vkeyon"); vkey && vkey->size() >= 3) {
        apply(ASSSettingModel::getVkeySwitchInTokenMode(), (*vkey)[0] == u'1', ASSSettingModel::setVkeySwitchInTokenMode);
        apply(ASSSettingModel::getVkeySwitchInDataMode(), (*vkey)[1] == u'1', ASSSettingModel::setVkeySwitchInDataMode);
        apply(ASSSettingModel::getGidSwitch(), (*vkey)[2] == u'1', ASSSettingModel::setGidSwitch);
    }
    if (auto log = answerTextUnits(answer, "logon"); log && log->size() == 1)
        apply(ASSSettingModel::getLogUploadSwitch(), (*log)[0] == u'1', ASSSettingModel::setLogUploadSwitch);
    if (changed) ASSSettingModel::saveSetting();
    return changed;
}

// Tests for difference, not order, so an older version counts as updated too. It only reads:
// marking the request as under way is left to the caller.
bool ASSSettingAccesser::verifyVersionUpdated(const json& answer) {
    auto version = ASSCommonUtils::getValueFromDictionary(answer, "appver", std::nullopt);
    if (!version) return false;
    return *version != ASSApplistModel::getAppSchemeVersion() && !ASSApplistModel::isInRequest();
}

}  // namespace apsec
