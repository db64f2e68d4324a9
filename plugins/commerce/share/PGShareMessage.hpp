#pragma once
// The typed form of the message dictionary a page hands to a share call.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class PGShareMessage {
public:
    // Scenes of this model (the WeChat service maps them to WeChat's numbers).
    static constexpr std::int64_t kSceneTimeline = 0;
    static constexpr std::int64_t kSceneSession = 1;
    static constexpr std::int64_t kSceneFavorite = 2;

    PGShareMessage() = default;
    // Reads a page dictionary; anything that is not a dictionary reads as an
    // empty one.
    explicit PGShareMessage(const nlohmann::json& dict);
    // nullptr unless `value` is a dictionary.
    static std::shared_ptr<PGShareMessage> msgWithDict(const nlohmann::json& value);

    std::optional<std::string> content;
    std::optional<nlohmann::json> pictures;  // a non-empty array when set
    std::optional<nlohmann::json> thumbs;    // a non-empty array when set
    // The first picture and thumb chosen for sending (set by the service).
    std::optional<std::string> sendPict;
    std::optional<std::string> sendThumb;
    std::optional<std::string> latitude;
    std::optional<std::string> longitude;
    std::optional<std::string> title;
    std::optional<std::string> media;
    std::optional<nlohmann::json> miniProgram;  // a dictionary when set
    std::string msgType = "none";
    std::optional<std::string> href;
    std::int64_t scene = kSceneSession;
    // 0 default, 1 silent, 2 editable.
    std::int64_t interface = 0;
};
