/*
 * Encodes a PCM recording to MP3 piece by piece with LAME. Every step continues from a saved byte
 * position, and finish runs the same loop before encoding the remainder, so buffer boundaries fall
 * in the same places however often step ran. A phase in the private state governs what a call may
 * still do: files are opened once, a failure stops further encoding, and finish or discard closes
 * everything for good.
 */
#include "plugins/files_media/PGMp3Worker.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <lame/lame.h>

#include "platform/ScopedFile.hpp"

namespace {

struct LameClose {
    void operator()(lame_global_flags* g) const { lame_close(g); }
};
using Lame = std::unique_ptr<lame_global_flags, LameClose>;

// Bytes beyond `pos` in the file as it is now.
long available(std::FILE* f, long pos) {
    if (std::fseek(f, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(f);
    // Leaves the file at `pos`, where encodeFrom reads next. A file still shorter than the header,
    // say 100 bytes with `pos` at 4096, yields 0.
    std::fseek(f, pos, SEEK_SET);
    return end > pos ? end - pos : 0;
}

class Encoder {
public:
    Encoder(lame_global_flags* lame, std::FILE* out, int channels) : lame_(lame), out_(out), channels_(channels) {
        pcm_.resize(static_cast<std::size_t>(mp3::kBufferFrames) * channels);
        // For 8192 frames this is 8192 + 2048 + 7200 = 17440 bytes.
        mp3_.resize(mp3::outputBytesFor(mp3::kBufferFrames));
    }
    // Reads up to `frames` frames at the file's position and encodes them.
    bool encodeFrom(std::FILE* in, int frames) {
        // The item size is one whole frame, so the result counts frames, not bytes or single
        // samples.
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
        // LAME reports errors as negative numbers. Zero is normal: it holds samples back until it
        // has enough for output.
        if (bytes < 0) return false;
        return bytes == 0 || std::fwrite(mp3_.data(), 1, static_cast<std::size_t>(bytes), out_) == std::size_t(bytes);
    }
    lame_global_flags* lame_;
    std::FILE* out_;
    int channels_;
    std::vector<short> pcm_;
    std::vector<unsigned char> mp3_;
};

}  // namespace

struct Mp3Encoding::State {
    // Failed is kept until finish or discard, which still clean up the files. Nothing leads out of
    // Ended.
    enum class Phase { New, Encoding, Failed, Ended } phase = Phase::New;
    Mp3Job job;
    platform::ScopedFile in;
    platform::ScopedFile out;
    Lame lame;
    std::unique_ptr<Encoder> encoder;
    // Starts past the header and moves on by full buffers: after one stereo buffer of 4 * 8192
    // bytes it is 4096 + 32768 = 36864.
    long pos = static_cast<long>(mp3::kPcmHeaderBytes);

    const std::string& written() const { return job.encodePath.empty() ? job.mp3Path : job.encodePath; }
    long frameBytes() const { return static_cast<long>(sizeof(short)) * job.channels; }

    bool open() {
        if (job.channels != 1 && job.channels != 2) return false;
        in = platform::openScopedFile(job.pcmPath, "rb");
        if (!in) return false;
        // Read back by the tag writer, so opened for update.
        out = platform::openScopedFile(written(), "w+b");
        if (!out) return false;
        lame.reset(lame_init());
        if (!lame) return false;
        lame_set_in_samplerate(lame.get(), job.sampleRate);
        lame_set_num_channels(lame.get(), job.channels);
        lame_set_VBR(lame.get(), vbr_default);
        // Applies the settings above, so it has to follow them and precede any encoding.
        if (lame_init_params(lame.get()) < 0) return false;
        encoder = std::make_unique<Encoder>(lame.get(), out.get(), job.channels);
        return true;
    }

    // Opens on the first call, then encodes the full buffers there are.
    void encodeFullBuffers() {
        if (phase == Phase::New) phase = open() ? Phase::Encoding : Phase::Failed;
        if (phase != Phase::Encoding) return;
        const long fullBuffer = frameBytes() * mp3::kBufferFrames;
        // Strictly more than a buffer, so an exactly full one waits for finish. In mono, 16384
        // unread bytes wait and 16386 encode one buffer. The size is measured again on every pass
        // because the recording may have grown.
        while (available(in.get(), pos) > fullBuffer) {
            if (!encoder->encodeFrom(in.get(), mp3::kBufferFrames)) {
                phase = Phase::Failed;
                return;
            }
            pos += fullBuffer;
        }
    }

    bool encodeRest() {
        encodeFullBuffers();
        if (phase != Phase::Encoding) return false;
        // The loop left at most one full buffer, so the frame count fits the Encoder's sample
        // buffer. The division drops an incomplete frame: 1001 mono bytes give 500 frames.
        if (!encoder->encodeFrom(in.get(), static_cast<int>(available(in.get(), pos) / frameBytes()))) return false;
        if (!encoder->flush()) return false;
        std::fflush(out.get());
        // Goes back to the start of the file to fill in the tag frame, which needs the totals of
        // the finished stream; hence it comes after the encoder's flush.
        lame_mp3_tags_fid(lame.get(), out.get());
        return std::fflush(out.get()) == 0 && !std::ferror(out.get());
    }

    void close() {
        // The Encoder holds plain pointers to the LAME handle and the output file, so it goes
        // first. Both files are closed before the callers rename or remove them.
        encoder.reset();
        lame.reset();
        in.reset();
        out.reset();
        phase = Phase::Ended;
    }
};

Mp3Encoding::Mp3Encoding(Mp3Job job) : state_(std::make_unique<State>()) { state_->job = std::move(job); }

Mp3Encoding::~Mp3Encoding() = default;

void Mp3Encoding::step() {
    if (state_->phase != State::Phase::Ended) state_->encodeFullBuffers();
}

bool Mp3Encoding::finish() {
    State& s = *state_;
    if (s.phase == State::Phase::Ended) return false;
    bool ok = s.encodeRest();
    s.close();
    std::error_code ec;
    std::filesystem::remove(s.job.pcmPath, ec);
    if (ok && s.written() != s.job.mp3Path) {
        // Sets ec afresh, so a PCM file that could not be removed does not count as a failure. If
        // the rename fails, the removal below drops the encoded file.
        std::filesystem::rename(s.written(), s.job.mp3Path, ec);
        ok = !ec;
    }
    if (!ok) std::filesystem::remove(s.written(), ec);
    return ok;
}

void Mp3Encoding::discard() {
    State& s = *state_;
    if (s.phase == State::Phase::Ended) return;
    s.close();
    std::error_code ec;
    std::filesystem::remove(s.job.pcmPath, ec);
    std::filesystem::remove(s.written(), ec);
}

// finish is enough because it opens the files itself when no step has run.
bool runMp3Conversion(const Mp3Job& job) { return Mp3Encoding(job).finish(); }
