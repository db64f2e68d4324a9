#pragma once
// Re-encoding a video file to a smaller MP4: H.264 (libx264) video at a
// given picture size, frame rate and bit rate, AAC audio. FFmpeg demuxes and
// decodes the source (libavformat, libavcodec), resizes pictures (libswscale)
// and converts audio (libswresample). Nothing throws; safe from any thread;
// it blocks until the output is written, so run it off the main thread.
//
// The source is untrusted and opened as platform/Media opens files. The
// output keeps the source's first video track (and its display matrix, so a
// turned picture stays turned) and its first audio track; other tracks are
// left out.
#include <cstdint>
#include <filesystem>

#include "platform/Image.hpp"
#include "platform/Media.hpp"

namespace platform::media {

struct ReencodeOptions {
    // Target picture size in the stored orientation. Each side is rounded
    // down to an even number, at least 2. Non-finite or non-positive sizes,
    // and sizes above `pixelCap`, are refused before anything is written.
    double width = 0;
    double height = 0;
    std::uint64_t pixelCap = platform::image::kDefaultPixelCap;
    // Frames per second; the source's rate when that is lower (frames are
    // dropped to slow down, never repeated). Must be above 0.
    double frameRate = 30;
    // Video bits per second, bounded to [kMinVideoBitRate, kMaxVideoBitRate].
    std::int64_t bitRate = 1'500'000;
    std::int64_t audioBitRate = 128'000;
    // libx264's speed preset; the same name gives the same output.
    std::string preset = "veryfast";
};

inline constexpr std::int64_t kMinVideoBitRate = 10'000;
inline constexpr std::int64_t kMaxVideoBitRate = 200'000'000;

struct ReencodeResult {
    bool ok = false;
    MediaError error;  // when not ok; -1 with a message for refusals of our own
};

// Writes `output` (an MP4 whatever its name). On failure no output file is
// left behind. A source without a video track fails.
ReencodeResult reencodeVideo(const std::filesystem::path& source, const std::filesystem::path& output,
                             const ReencodeOptions& options);

// The picture size the re-encoder makes of a target: each side rounded down
// to an even number, at least 2. {0, 0} when refused.
struct EvenSize {
    int width = 0, height = 0;
};
EvenSize evenTargetSize(double width, double height, std::uint64_t pixelCap = platform::image::kDefaultPixelCap);

}  // namespace platform::media
