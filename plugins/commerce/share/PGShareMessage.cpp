/*
 * Turns the loosely typed dictionary of a page into the typed fields of a message. Each field is
 * read on its own, so a missing or wrongly typed entry leaves that field unset or at its default
 * while the others are still read. Fields that a service later interprets, such as pictures and
 * miniProgram, are only checked for their outer shape here.
 */
#include "plugins/commerce/share/PGShareMessage.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "host/PGPluginParamHelper.hpp"
#include "host/SLVStrings.hpp"
#include "platform/AsciiText.hpp"

namespace {
namespace sharemsg_detail {

using nlohmann::json;

using PGPluginParamHelper::getStringFromDict;

// Missing, not an array and empty all give nullopt, so a caller that finds a value may take its
// first element without a further check.
std::optional<json> nonEmptyArrayAt(const json& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end() || !it->is_array() || it->empty()) return std::nullopt;
    return *it;
}

// A coordinate is kept as text: a string as it is, a number as its text.
std::optional<std::string> coordinateAt(const json& geo, const char* key) {
    auto it = geo.find(key);
    if (it == geo.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
    if (it->is_number_float()) {
        // A whole number reads as an integer ("116"), others as the shortest
        // text that reads back (39.9 → "39.9").
        const double v = it->get<double>();
        // The bound keeps the cast inside the int64 range. Without this branch 116.0 would be
        // dumped as "116.0".
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
            return std::to_string(static_cast<std::int64_t>(v));
        return it->dump();
    }
    return std::nullopt;
}

// Page scene names, compared without regard to case, first match wins.
// "WXSenceTimeline" is a spelling pages already use.
constexpr std::array<std::pair<const char*, std::int64_t>, 4> kScenes{{
    {"WXSceneSession", PGShareMessage::kSceneSession},
    {"WXSceneFavorite", PGShareMessage::kSceneFavorite},
    {"WXSenceTimeline", PGShareMessage::kSceneTimeline},
    {"WXSceneTimeline", PGShareMessage::kSceneTimeline},
}};

// Interface names ("slient" is the spelling pages use).
constexpr std::array<std::pair<const char*, std::int64_t>, 2> kInterfaces{{
    {"slient", 1},
    {"editable", 2},
}};

}  // namespace sharemsg_detail
}  // namespace

PGShareMessage::PGShareMessage(const nlohmann::json& dict) {
    using namespace sharemsg_detail;
    // Leaves the member defaults in place: type "none", session scene, interface 0.
    if (!dict.is_object()) return;
    content = getStringFromDict(dict, g_slv_string_content);
    pictures = nonEmptyArrayAt(dict, "pictures");
    thumbs = nonEmptyArrayAt(dict, "thumbs");
    // The two coordinates are read independently, so one can be set without the other.
    if (auto geo = dict.find("geo"); geo != dict.end() && geo->is_object()) {
        latitude = coordinateAt(*geo, "latitude");
        longitude = coordinateAt(*geo, "longitude");
    }
    title = getStringFromDict(dict, g_slv_string_title);
    media = getStringFromDict(dict, "media");
    if (auto mp = dict.find("miniProgram"); mp != dict.end() && mp->is_object()) miniProgram = *mp;
    msgType = getStringFromDict(dict, g_slv_string_type).value_or("none");
    href = getStringFromDict(dict, g_slv_string_href);
    if (auto extra = dict.find("extra"); extra != dict.end() && extra->is_object()) {
        if (auto s = getStringFromDict(*extra, "scene")) {
            const std::string lower = platform::asciiLower(*s);
            // Both sides are lowered because the table is in mixed case: "wxscenetimeline" matches
            // the fourth entry and gives 0. An unknown name keeps the session default.
            for (const auto& [name, value] : kScenes)
                if (lower == platform::asciiLower(name)) {
                    scene = value;
                    break;
                }
        }
    }
    if (auto s = getStringFromDict(dict, "interface")) {
        const std::string lower = platform::asciiLower(*s);
        // Only the page's text is lowered, so entries of kInterfaces must be written in lower case
        // to match. "Editable" gives 2.
        for (const auto& [name, value] : kInterfaces)
            if (lower == name) {
                interface = value;
                break;
            }
    }
}

// Unlike the constructor, this lets a caller tell a value that is no dictionary from an empty
// message.
std::shared_ptr<PGShareMessage> PGShareMessage::msgWithDict(const nlohmann::json& value) {
    if (!value.is_object()) return nullptr;
    return std::make_shared<PGShareMessage>(value);
}
