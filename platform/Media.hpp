#pragma once
// Audio and video files on FFmpeg (libavformat, libavcodec): what a file
// holds (duration, tracks, picture properties, metadata), and writing short
// test clips with FFmpeg's own encoders. Nothing throws; safe from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::media {

enum class TrackKind { Audio, Video, Subtitle, Data, Other };

// A track's preferred transform (a b / c d of the display matrix, the same
// layout as a QuickTime track header): (0, 1, -1, 0) is a picture shown
// turned 90 degrees clockwise, (1, 0, 0, 1) the identity.
struct Transform {
    double a = 1, b = 0, c = 0, d = 1;
    bool operator==(const Transform&) const = default;
};

struct Track {
    TrackKind kind = TrackKind::Other;
    std::string codec;           // FFmpeg codec name ("aac", "h264", "mpeg4", ...)
    double naturalWidth = 0;     // stored picture size (video)
    double naturalHeight = 0;
    Transform transform;         // video only
    double nominalFrameRate = 0; // frames per second (video)
    double estimatedDataRate = 0;  // bits per second (0 when unknown)
    int sampleRate = 0;          // audio
    int channels = 0;            // audio
};

struct MediaInfo {
    double duration = 0;  // seconds
    std::string container;  // FFmpeg's short format name ("mov,mp4,m4a,3gp,3g2,mj2", "mp3", "wav", ...)
    std::vector<Track> tracks;
    // Metadata by format identifier ("org.id3", "com.apple.itunes",
    // "com.apple.quicktime.mdta", or "org.ffmpeg.<container>"), each a map
    // from a common key ("title", "artist", "albumName", "creationDate",
    // "software", ...) to its text. Only tags with a common key appear.
    std::map<std::string, std::map<std::string, std::string>> metadata;

    const Track* firstTrack(TrackKind kind) const;
};

struct MediaError {
    int code = 0;         // the negative FFmpeg error code (or -1)
    std::string message;  // its description
};

struct InfoResult {
    std::optional<MediaInfo> info;
    MediaError error;  // set when `info` is empty
};

// Opens the file and reads its stream information.
InfoResult readInfo(const std::filesystem::path& file);

// Test clips. Audio: a sine tone. Video: moving colour bars, no audio.
struct AudioClipOptions {
    double seconds = 1.0;
    int sampleRate = 44100;
    int channels = 1;
    std::string codec = "aac";  // FFmpeg encoder name ("aac", "pcm_s16le", "libmp3lame", ...)
    std::int64_t bitRate = 64000;
    std::map<std::string, std::string> tags{};  // container metadata ("title", "artist", ...)
    // The samples to write, by frame index and channel, in [-1, 1]; a 440 Hz
    // tone when empty.
    std::function<double(std::int64_t frame, int channel)> signal{};
};
struct VideoClipOptions {
    int width = 64;
    int height = 48;
    int frames = 10;
    int fps = 10;
    std::string codec = "mpeg4";
    std::int64_t bitRate = 200000;
    int rotationClockwise = 0;  // 0, 90, 180 or 270: written as the track's display matrix
    std::map<std::string, std::string> tags{};
};
// The container follows the file extension. false on any failure (the
// partial file is removed).
bool writeAudioClip(const std::filesystem::path& file, const AudioClipOptions& options = {});
bool writeVideoClip(const std::filesystem::path& file, const VideoClipOptions& options = {});

// An audio file encoded as its samples arrive, so that what it holds in
// memory does not grow with its length: the container follows the file
// extension and the stream the options' codec, rate, channels, bit rate and
// tags (`seconds` and `signal` are not used). Fed the same samples, the
// file is the one writeAudioClip writes. One thread at a time.
class AudioFileWriter {
public:
    AudioFileWriter();
    ~AudioFileWriter();  // an unfinished file is removed
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Creates the file and writes its header; false on any failure (the
    // partial file is removed).
    bool open(const std::filesystem::path& file, const AudioClipOptions& options);
    // Interleaved samples in [-1, 1], `frames` of them per channel.
    bool write(const double* interleaved, std::size_t frames);
    // Encodes what is left and completes the file; false when it could not
    // be written whole (the partial file is removed).
    bool finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::media
