#pragma once
// MP3 encoding of a recording while it is made: the engine appends 16-bit
// PCM to its file (after a 4096-byte header) and each step encodes the full
// buffers that are there by then with LAME into the MP3 file; once the
// recording stopped, the last step encodes what is left, flushes, writes the
// MP3 tag and removes the PCM file.
#include <cstddef>
#include <memory>
#include <string>

struct Mp3Job {
    std::string pcmPath;  // the recording: kPcmHeaderBytes of header, then samples
    std::string mp3Path;
    int sampleRate = 8000;
    int channels = 1;
    // When given, the file the encoder writes, renamed to `mp3Path` once it
    // is complete: a later recording to the same path is never written over
    // or removed by this one's encoding.
    std::string encodePath;
};

namespace mp3 {
inline constexpr std::size_t kPcmHeaderBytes = 4096;
inline constexpr int kBufferFrames = 8192;
// LAME's worst case for `samples` samples per channel.
inline constexpr std::size_t outputBytesFor(std::size_t samples) { return samples + samples / 4 + 7200; }
}  // namespace mp3

// One recording's encoding. Its calls run one at a time, off the main queue
// (the recorder's serial queue); the result depends only on the samples,
// never on when the steps ran.
class Mp3Encoding {
public:
    explicit Mp3Encoding(Mp3Job job);
    ~Mp3Encoding();
    Mp3Encoding(const Mp3Encoding&) = delete;
    Mp3Encoding& operator=(const Mp3Encoding&) = delete;

    // While recording: opens the files and the encoder on the first call,
    // then encodes every full buffer the recording holds beyond what is
    // encoded. A failure is kept for `finish`.
    void step();
    // The recording stopped and its file is complete: encodes the rest,
    // flushes and writes the tag. The PCM file is removed either way; on
    // success the MP3 file is in place, on failure the file this encoding
    // wrote is removed. False when a file could not be opened, the encoder
    // refused its settings, or encoding or writing failed. Later calls do
    // nothing and answer false.
    bool finish();
    // A refused recording: nothing it captured is kept. Its files are
    // removed; with an `encodePath`, `mp3Path` is never touched.
    void discard();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A complete recording in one pass: Mp3Encoding's finish alone.
bool runMp3Conversion(const Mp3Job& job);
