#pragma once
// The stored report result: apdid, static-information hash, token and time.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace apsec {

class ASSStorageModel {
public:
    std::optional<std::string> apdid;
    std::optional<std::string> staticInfoHash;
    std::optional<std::string> localToken;
    std::optional<std::string> timeStamp;

    // {"apdid", "statichash", "token", "time"}, "" for a missing field.
    nlohmann::json dictionaryDescription() const;
    std::string jsonDescription() const;

    // From a gateway answer: "apdid", "time" and "token" (texts; another type
    // counts as absent) and the given hash.
    static ASSStorageModel storageModelWithResponse(const nlohmann::json& answer,
                                                    const std::optional<std::string>& hash);
    // From a stored record's JSON: the text members present; anything that is
    // not an object gives a model with every field missing.
    static ASSStorageModel fromDictionary(const nlohmann::json& dictionary);

    bool operator==(const ASSStorageModel&) const = default;
};

}  // namespace apsec
