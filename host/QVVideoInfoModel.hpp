#pragma once
// The host's video encoder: re-encodes a video file to an H.264/AAC MP4 at a
// given bit rate, frame rate and picture size (platform/MediaReencode.hpp).
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

class QVVideoInfoModel {
public:
    using Completion = std::function<void(const nlohmann::json& result)>;

    // `videoUrl` is the source's "file://" URL. The work runs on the
    // background pool; `compressComplete` runs once, on the main queue, with
    // {"tempFilePath": the output path, "size": its byte length} on success
    // and {} when nothing was written (no video track, not a media file,
    // a refused size or rate, an encoder failure). The size is the stored
    // picture's; each side is rounded down to an even number, and the frame
    // rate is never raised above the source's.
    static void compressVideoWithVideoUrl(const std::string& videoUrl, const std::string& outputPath,
                                          std::int64_t biteRate, std::int64_t frameRate, double videoWidth,
                                          double videoHeight, Completion compressComplete);
};
