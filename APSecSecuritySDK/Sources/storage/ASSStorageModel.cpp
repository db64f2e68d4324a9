/*
 * Turns the four-field record into JSON and back, and decides which texts are fit to keep. Both
 * factories read members through the same helper, but a gateway answer supplies no hash, so the
 * caller passes that one in. Neither factory applies the bounds, so a caller has to ask
 * isWithinBounds itself before it stores or uses a model.
 */
#include "APSecSecuritySDK/Sources/storage/ASSStorageModel.hpp"

#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"

namespace apsec {

using nlohmann::json;

namespace {

constexpr const char* kApdid = "apdid";
constexpr const char* kStaticHash = "statichash";
constexpr const char* kToken = "token";
constexpr const char* kTime = "time";

}  // namespace

json ASSStorageModel::dictionaryDescription() const {
    return {{kApdid, apdid.value_or("")},
            {kStaticHash, staticInfoHash.value_or("")},
            {kToken, localToken.value_or("")},
            {kTime, timeStamp.value_or("")}};
}

std::string ASSStorageModel::jsonDescription() const {
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw; indent -1 keeps the result on one line.
    return dictionaryDescription().dump(-1, ' ', false, json::error_handler_t::replace);
}

ASSStorageModel ASSStorageModel::storageModelWithResponse(const json& answer, const std::optional<std::string>& hash) {
    ASSStorageModel m;
    m.apdid = ASSCommonUtils::getValueFromDictionary(answer, kApdid, std::nullopt);
    m.timeStamp = ASSCommonUtils::getValueFromDictionary(answer, kTime, std::nullopt);
    m.localToken = ASSCommonUtils::getValueFromDictionary(answer, kToken, std::nullopt);
    m.staticInfoHash = hash;
    return m;
}

bool ASSStorageModel::isStorableField(const std::string& text) {
    if (text.size() > kMaxFieldBytes) return false;
    // The byte must be unsigned: as a signed char, a UTF-8 byte such as 0xC3 would be negative,
    // fall below 0x20 and get non-ASCII text refused.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

bool ASSStorageModel::isWithinBounds() const {
    // Absent fields are skipped, so a model with no fields at all is within bounds.
    for (const auto* field : {&apdid, &staticInfoHash, &localToken, &timeStamp})
        if (*field && !isStorableField(**field)) return false;
    return true;
}

ASSStorageModel ASSStorageModel::fromDictionary(const json& dictionary) {
    ASSStorageModel m;
    m.apdid = ASSCommonUtils::getValueFromDictionary(dictionary, kApdid, std::nullopt);
    m.staticInfoHash = ASSCommonUtils::getValueFromDictionary(dictionary, kStaticHash, std::nullopt);
    m.localToken = ASSCommonUtils::getValueFromDictionary(dictionary, kToken, std::nullopt);
    m.timeStamp = ASSCommonUtils::getValueFromDictionary(dictionary, kTime, std::nullopt);
    return m;
}

}  // namespace apsec
