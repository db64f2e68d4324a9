/*
 * Builds the JSON answers that describe images and media files. Images get their displayed size
 * and an orientation text derived from the EXIF number. Media answers start with the duration,
 * metadata and file size, and stop there unless a video track exists; its transform then decides
 * orientation and whether width and height trade places.
 */
#include "plugins/files_media/PGFileInfoFormat.hpp"

#include <cmath>
#include <utility>

namespace pgfile {

namespace {
// Keys of the media information answer.
constexpr const char* kOrientationKey = "orientation";
constexpr const char* kWidthKey = "width";
constexpr const char* kHeightKey = "height";
constexpr const char* kTypeKey = "type";
constexpr const char* kBpsKey = "bps";
}  // namespace

const char* imageOrientationToString(int exif) {
    switch (exif) {
        case 2: return "up-mirrored";
        case 3: return "down";
        case 4: return "down-mirrored";
        case 5: return "left-mirrored";
        case 6: return "right";
        case 7: return "right-mirrored";
        case 8: return "left";
        default: return "up";
    }
}

nlohmann::json imageInformation(const platform::image::ImageHeader& header, const std::string& imagePath) {
    return nlohmann::json{{"path", imagePath.empty() ? "" : "file://" + imagePath},
                          {"width", static_cast<double>(header.orientedWidth())},
                          {"height", static_cast<double>(header.orientedHeight())},
                          {"orientation", imageOrientationToString(header.orientation)},
                          {"type", platform::image::formatName(header.format)}};
}

nlohmann::json mediaInformation(const platform::media::MediaInfo& mi, std::uint64_t fileSize,
                                const std::string& mimeType) {
    using platform::media::Transform;
    nlohmann::json info = nlohmann::json::object();
    // Rounded up, so a clip of 2.1 becomes 3.
    info["duration"] = std::ceil(mi.duration);
    for (const auto& [format, items] : mi.metadata) {
        nlohmann::json dict = nlohmann::json::object();
        for (const auto& [key, value] : items) dict[key] = value;
        // A format without items is left out of the answer.
        if (!dict.empty()) info[format] = dict;
    }
    info["size"] = fileSize;
    const auto* v = mi.firstTrack(platform::media::TrackKind::Video);
    if (!v) return info;
    const auto& t = v->transform;
    std::string orientation = "up";
    double w = v->naturalWidth, h = v->naturalHeight;
    // Only these three exact matrices are recognised. A 1920 by 1080 track with this one is
    // reported as "right", 1080 wide and 1920 high; any other matrix keeps "up" and the natural
    // size.
    if (t == Transform{0, 1, -1, 0}) {
        orientation = "right";
        std::swap(w, h);
    } else if (t == Transform{0, -1, 1, 0}) {
        orientation = "left";
        std::swap(w, h);
    } else if (t == Transform{-1, 0, 0, -1}) {
        orientation = "down";
    }
    info[kOrientationKey] = orientation;
    info[kWidthKey] = w;
    info[kHeightKey] = h;
    info[kTypeKey] = mimeType.empty() ? "unknown" : mimeType;
    // The cast binds before the division, so this rounds to whole bits and then drops the
    // remainder: 128499.6 becomes 128500, then 128.
    info[kBpsKey] = static_cast<std::int64_t>(v->estimatedDataRate + 0.5) / 1000;
    info["fps"] = v->nominalFrameRate;
    // Uses the natural size, so a turned 1920 by 1080 track still reads "1920*1080" here.
    info["resolution"] = std::to_string(static_cast<int>(v->naturalWidth)) + "*" +
                         std::to_string(static_cast<int>(v->naturalHeight));
    return info;
}

}  // namespace pgfile
