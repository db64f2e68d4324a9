#include "APSecSecuritySDK/Sources/storage/ASSSettingAccesser.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "APSecSecuritySDK/Sources/storage/ASSApplistModel.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSSettingModel.hpp"

namespace apsec {

using nlohmann::json;

namespace {

// The text's characters as UTF-16 code units (how the gateway's texts are
// counted); only ASCII units are compared, so a rough decoding suffices.
std::optional<std::u16string> answerTextMember(const json& answer, const char* key) {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_string()) return std::nullopt;
    std::u16string units;
    for (unsigned char c : it->get_ref<const std::string&>()) {
        if ((c & 0xC0) == 0x80) continue;
        units.push_back(c < 0x80 ? c : u'\uFFFD');
        if (c >= 0xF0) units.push_back(u'\uFFFD');
    }
    return units;
}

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
    if (auto vkey = answerTextMember(answer, "vkeyon"); vkey && vkey->size() >= 3) {
        apply(ASSSettingModel::getVkeySwitchInTokenMode(), (*vkey)[0] == u'1', ASSSettingModel::setVkeySwitchInTokenMode);
        apply(ASSSettingModel::getVkeySwitchInDataMode(), (*vkey)[1] == u'1', ASSSettingModel::setVkeySwitchInDataMode);
        apply(ASSSettingModel::getGidSwitch(), (*vkey)[2] == u'1', ASSSettingModel::setGidSwitch);
    }
    if (auto log = answerTextMember(answer, "logon"); log && log->size() == 1)
        apply(ASSSettingModel::getLogUploadSwitch(), (*log)[0] == u'1', ASSSettingModel::setLogUploadSwitch);
    if (changed) ASSSettingModel::saveSetting();
    return changed;
}

bool ASSSettingAccesser::verifyVersionUpdated(const json& answer) {
    if (!answer.is_object()) return false;
    auto it = answer.find("appver");
    if (it == answer.end() || !it->is_string()) return false;
    return it->get<std::string>() != ASSApplistModel::getAppSchemeVersion() && !ASSApplistModel::isInRequest();
}

}  // namespace apsec
