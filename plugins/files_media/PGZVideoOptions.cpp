/*
 * Reads the video options into plain fields, where 0 stands for an absent number, and derives the
 * encoder settings from them. A known quality name outranks the page's resolution and frame rate,
 * but not its bit rate.
 */
#include "plugins/files_media/PGZVideoOptions.hpp"

#include <algorithm>

#include "host/PGPluginParamHelper.hpp"

namespace {

namespace P = PGPluginParamHelper;

// An unsigned integer option: numbers only, negative ones as 0.
std::int64_t unsignedOf(const nlohmann::json& options, const char* key) {
    const auto n = P::getNumberFromDict(options, key);
    if (!n) return 0;
    // A number that does not convert becomes 0 as well, and so selects the default.
    return std::max<std::int64_t>(0, P::toInt64(*n).value_or(0));
}

}  // namespace

PGZVideoOptions PGZVideoOptions::read(const nlohmann::json& options) {
    PGZVideoOptions o;
    o.src = P::getStringFromDict(options, "src").value_or("");
    o.quality = P::getStringFromDict(options, "quality").value_or("");
    o.bitrate = unsignedOf(options, "bitrate");
    o.fps = unsignedOf(options, "fps");
    // A negative resolution is kept as it is; compressVideo refuses it before the encoder starts.
    o.resolution = P::getNumberFromDict(options, "resolution").value_or(0);
    o.filename = P::getStringFromDict(options, "filename");
    return o;
}

PGZVideoOptions::Encoding PGZVideoOptions::encoding() const {
    Encoding e;
    e.bitRate = bitrate == 0 ? 1500000 : bitrate;
    // "high" sets the defaults over given numbers: fps 60 with "high" gives 48, and without a
    // quality it gives 60.
    const bool high = quality == "high";
    // Compression never enlarges: a resolution above 1 is taken as 1.
    e.resolution = resolution == 0 || high ? 0.8 : std::min(resolution, 1.0);
    e.frameRate = fps == 0 || high ? 48 : fps;
    if (quality == "medium") {
        e.resolution = 0.5;
        e.frameRate = 30;
    } else if (quality == "low") {
        e.resolution = 0.3;
        e.frameRate = 25;
    }
    return e;
}
