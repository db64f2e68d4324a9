#include "APSecSecuritySDK/Sources/storage/ASSStorageModel.hpp"

namespace apsec {

using nlohmann::json;

namespace {

constexpr const char* kApdid = "apdid";
constexpr const char* kStaticHash = "statichash";
constexpr const char* kToken = "token";
constexpr const char* kTime = "time";

std::optional<std::string> storedTextMember(const json& dict, const char* key) {
    if (!dict.is_object()) return std::nullopt;
    auto it = dict.find(key);
    if (it == dict.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

json ASSStorageModel::dictionaryDescription() const {
    return {{kApdid, apdid.value_or("")},
            {kStaticHash, staticInfoHash.value_or("")},
            {kToken, localToken.value_or("")},
            {kTime, timeStamp.value_or("")}};
}

std::string ASSStorageModel::jsonDescription() const {
    return dictionaryDescription().dump(-1, ' ', false, json::error_handler_t::replace);
}

ASSStorageModel ASSStorageModel::storageModelWithResponse(const json& answer, const std::optional<std::string>& hash) {
    ASSStorageModel m;
    m.apdid = storedTextMember(answer, kApdid);
    m.timeStamp = storedTextMember(answer, kTime);
    m.localToken = storedTextMember(answer, kToken);
    m.staticInfoHash = hash;
    return m;
}

ASSStorageModel ASSStorageModel::fromDictionary(const json& dictionary) {
    ASSStorageModel m;
    m.apdid = storedTextMember(dictionary, kApdid);
    m.staticInfoHash = storedTextMember(dictionary, kStaticHash);
    m.localToken = storedTextMember(dictionary, kToken);
    m.timeStamp = storedTextMember(dictionary, kTime);
    return m;
}

}  // namespace apsec
