#pragma once
// Live MP3 encoding of a recording: while the engine appends 16-bit PCM to
// its file (after a 4096-byte header), the worker encodes each full buffer
// with LAME into the MP3 file; once told the recording stopped it encodes
// what is left, flushes, writes the MP3 tag and removes the PCM file.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

// What one recording's worker and its stop share.
class Mp3StopSignal {
public:
    // Main queue (stop, release): the recording has ended and its file is complete.
    void stop();
    bool stopped() const { return stopped_.load(); }
    // Main queue (a refused recording): as `stop`, and nothing the worker
    // encoded may be kept.
    void discard();
    bool discarded() const { return discarded_.load(); }
    // Worker: waits up to `ms` or until stopped.
    void waitFor(int ms);

private:
    std::atomic<bool> stopped_{false};
    std::atomic<bool> discarded_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
};

struct Mp3Job {
    std::string pcmPath;  // the recording: kPcmHeaderBytes of header, then samples
    std::string mp3Path;
    int sampleRate = 8000;
    int channels = 1;
    // When given, the file the encoder writes, renamed to `mp3Path` once it
    // is complete: a later recording to the same path is never written over
    // or removed by this one's worker.
    std::string encodePath;
};

namespace mp3 {
inline constexpr std::size_t kPcmHeaderBytes = 4096;
inline constexpr int kBufferFrames = 8192;
// LAME's worst case for `samples` samples per channel.
inline constexpr std::size_t outputBytesFor(std::size_t samples) { return samples + samples / 4 + 7200; }
}  // namespace mp3

// Runs on a background thread until the recording stopped and every sample
// is encoded. false when a file could not be opened, the encoder refused
// its settings, or encoding or writing failed; the PCM file is removed
// either way once the recording stopped, and on failure the file the
// worker wrote. A signal already stopped encodes
// a complete file in one pass. A discarded recording ends at once, false,
// its files removed: with an `encodePath`, `mp3Path` is never touched.
bool runMp3Conversion(const Mp3Job& job, Mp3StopSignal& signal);

