#pragma once
// The shapes of the file plugin's information answers: image information,
// media information and the orientation texts. Pure functions, any thread.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Image.hpp"
#include "platform/Media.hpp"

namespace pgfile {

// The host's text of an EXIF orientation (1 to 8): "up", "up-mirrored",
// "down", "down-mirrored", "left-mirrored", "right", "right-mirrored",
// "left"; "up" for anything else.
const char* imageOrientationToString(int exifOrientation);

// {"path", "width", "height", "orientation", "type"}: the size as displayed,
// "path" the file URL of `imagePath` or "" when there is none.
nlohmann::json imageInformation(const platform::image::ImageHeader& header, const std::string& imagePath);

// The media information answer: the duration rounded up, each metadata
// format with its items, the file size, and the picture properties of the
// first video track when there is one. `mimeType` ("" when unknown) is
// reported for video only.
nlohmann::json mediaInformation(const platform::media::MediaInfo& info, std::uint64_t fileSize,
                                const std::string& mimeType);

}  // namespace pgfile
