#pragma once
// The stored report result: apdid, static-information hash, token and time.
#include <cstddef>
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

    // The longest apdid, token or time kept, in bytes of UTF-8. The gateway's
    // are a few dozen characters; what passes this bound, or holds a control
    // character (U+0000 to U+001F, U+007F), is never stored or used.
    static constexpr std::size_t kMaxFieldBytes = 1024;
    static bool isStorableField(const std::string& text);
    // Whether every field present is storable.
    bool isWithinBounds() const;

    bool operator==(const ASSStorageModel&) const = default;
};

}  // namespace apsec
