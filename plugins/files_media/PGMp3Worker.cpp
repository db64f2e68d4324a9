#include "plugins/files_media/PGMp3Worker.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <lame/lame.h>

#include "platform/ScopedFile.hpp"

void Mp3StopSignal::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_.store(true);
    }
    cv_.notify_all();
}

void Mp3StopSignal::discard() {
    discarded_.store(true);
    stop();
}

void Mp3StopSignal::waitFor(int ms) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_.load(); });
}

namespace {

struct LameClose {
    void operator()(lame_global_flags* g) const { lame_close(g); }
};
using Lame = std::unique_ptr<lame_global_flags, LameClose>;

// Bytes beyond `pos` in the file as it is now.
long available(std::FILE* f, long pos) {
    if (std::fseek(f, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(f);
    std::fseek(f, pos, SEEK_SET);
    return end > pos ? end - pos : 0;
}

class Encoder {
public:
    Encoder(lame_global_flags* lame, std::FILE* out, int channels) : lame_(lame), out_(out), channels_(channels) {
        pcm_.resize(static_cast<std::size_t>(mp3::kBufferFrames) * channels);
        mp3_.resize(mp3::outputBytesFor(mp3::kBufferFrames));
    }
    // Reads up to `frames` frames at the file's position and encodes them.
    bool encodeFrom(std::FILE* in, int frames) {
        const std::size_t got = std::fread(pcm_.data(), sizeof(short) * channels_, static_cast<std::size_t>(frames), in);
        if (got == 0) return true;
        const int n = static_cast<int>(got);
        const int bytes =
            channels_ == 2
                ? lame_encode_buffer_interleaved(lame_, pcm_.data(), n, mp3_.data(), static_cast<int>(mp3_.size()))
                : lame_encode_buffer(lame_, pcm_.data(), pcm_.data(), n, mp3_.data(), static_cast<int>(mp3_.size()));
        return write(bytes);
    }
    bool flush() { return write(lame_encode_flush(lame_, mp3_.data(), static_cast<int>(mp3_.size()))); }

private:
    bool write(int bytes) {
        if (bytes < 0) return false;
        return bytes == 0 || std::fwrite(mp3_.data(), 1, static_cast<std::size_t>(bytes), out_) == std::size_t(bytes);
    }
    lame_global_flags* lame_;
    std::FILE* out_;
    int channels_;
    std::vector<short> pcm_;
    std::vector<unsigned char> mp3_;
};

bool convert(const Mp3Job& job, Mp3StopSignal& signal) {
    if (job.channels != 1 && job.channels != 2) return false;
    platform::ScopedFile in = platform::openScopedFile(job.pcmPath, "rb");
    if (!in) return false;
    // Read back by the tag writer, so opened for update.
    platform::ScopedFile out = platform::openScopedFile(job.encodePath.empty() ? job.mp3Path : job.encodePath, "w+b");
    if (!out) return false;
    Lame lame(lame_init());
    if (!lame) return false;
    lame_set_in_samplerate(lame.get(), job.sampleRate);
    lame_set_num_channels(lame.get(), job.channels);
    lame_set_VBR(lame.get(), vbr_default);
    if (lame_init_params(lame.get()) < 0) return false;

    Encoder encoder(lame.get(), out.get(), job.channels);
    const long frameBytes = static_cast<long>(sizeof(short)) * job.channels;
    const long fullBuffer = frameBytes * mp3::kBufferFrames;
    long pos = static_cast<long>(mp3::kPcmHeaderBytes);
    for (;;) {
        if (signal.discarded()) return false;
        // Read the flag first: once it is set the file is complete, so what
        // is measured after it is all there will be.
        const bool stopped = signal.stopped();
        const long avail = available(in.get(), pos);
        if (avail > fullBuffer) {
            if (!encoder.encodeFrom(in.get(), mp3::kBufferFrames)) return false;
            pos += fullBuffer;
            continue;
        }
        if (stopped) {
            if (!encoder.encodeFrom(in.get(), static_cast<int>(avail / frameBytes))) return false;
            break;
        }
        signal.waitFor(50);
    }
    if (!encoder.flush()) return false;
    std::fflush(out.get());
    lame_mp3_tags_fid(lame.get(), out.get());
    return std::fflush(out.get()) == 0 && !std::ferror(out.get());
}

}  // namespace

bool runMp3Conversion(const Mp3Job& job, Mp3StopSignal& signal) {
    bool ok = convert(job, signal);
    // The recording is not needed once it ended, whatever happened here;
    // a failure before the stop still waits for it, so the engine is not
    // left writing into a removed file.
    while (!signal.stopped()) signal.waitFor(50);
    if (signal.discarded()) ok = false;
    std::error_code ec;
    std::filesystem::remove(job.pcmPath, ec);
    const std::string& written = job.encodePath.empty() ? job.mp3Path : job.encodePath;
    if (ok && written != job.mp3Path) {
        std::filesystem::rename(written, job.mp3Path, ec);
        ok = !ec;
    }
    if (!ok) std::filesystem::remove(written, ec);
    return ok;
}
