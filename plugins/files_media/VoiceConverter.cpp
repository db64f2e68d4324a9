/*
 * Converts speech files between AMR-NB and WAV in both directions, with one entry point each way
 * that returns a frame count and a thin boolean wrapper over it. Decoding takes frame size and
 * header byte from the first AMR frame, turns each matching frame into 160 samples, and writes the
 * WAV header twice because the count is known only at the end. Encoding first finds the sample
 * data, then feeds a frame sink either straight from the file or through a resampler. Both
 * directions own files and codec states through scoped handles, and remove the output file when a
 * step after opening it fails.
 */
#include "plugins/files_media/VoiceConverter.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
}

#include "host/SLVLog.hpp"
#include "platform/ByteOrder.hpp"
#include "platform/ScopedFile.hpp"

namespace voice {

namespace {

using platform::openScopedFile;
using platform::putLittleEndian;
using platform::readLittleEndian16;
using platform::readLittleEndian32;
using platform::ScopedFile;

// Lets a unique_ptr own the codec's untyped state, so every return path releases it.
struct DecoderExit {
    void operator()(void* s) const { Decoder_Interface_exit(s); }
};
struct EncoderExit {
    void operator()(void* s) const { Encoder_Interface_exit(s); }
};
// swr_free wants the address of the pointer so it can null it; the by-value parameter supplies
// one.
struct SwrFree {
    void operator()(SwrContext* c) const { swr_free(&c); }
};

// The error_code overload keeps a failed removal from throwing, so callers can still return their
// own result.
void removeQuietly(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(path), ec);
}

// Called once with 0 frames to reserve the 48 bytes and again with the real count, hence the seek
// to the start. For 50 frames the data size is 50 × 160 × 2 = 16000 and the RIFF size is 16040.
// The 32-bit product cannot wrap as long as the count stays within kMaxWavFrames.
bool writeWavHeader(std::FILE* f, std::uint32_t frames) {
    const std::uint32_t dataBytes = frames * kPcmFrameSamples * 2;
    std::array<unsigned char, kWavHeaderBytes> h{};
    std::memcpy(&h[0], "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 48 - 8 = 40 header bytes plus the samples.
    putLittleEndian(&h[4], 40 + dataBytes, 4);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    // The format chunk is 4 bytes longer than the 16 used fields; the zeros at offset 36 fill it,
    // which puts "data" at 40 and the first sample at 48.
    putLittleEndian(&h[16], 20, 4);
    putLittleEndian(&h[20], 1, 2);
    putLittleEndian(&h[22], 1, 2);
    putLittleEndian(&h[24], 8000, 4);
    putLittleEndian(&h[28], 16000, 4);
    putLittleEndian(&h[32], 2, 2);
    putLittleEndian(&h[34], 16, 2);
    putLittleEndian(&h[36], 0, 4);
    std::memcpy(&h[40], "data", 4);
    putLittleEndian(&h[44], dataBytes, 4);
    return std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), f) == h.size();
}

// Stores each sample low byte first whatever the host's byte order, as WAV requires.
bool writeSamples(std::FILE* f, const short* samples) {
    unsigned char bytes[kPcmFrameSamples * 2];
    for (int i = 0; i < kPcmFrameSamples; ++i)
        putLittleEndian(bytes + 2 * i, static_cast<std::uint16_t>(samples[i]), 2);
    return std::fwrite(bytes, 1, sizeof bytes, f) == sizeof bytes;
}

// The largest size amrFrameSize returns (type 7), so any accepted frame fits the buffer.
constexpr int kMaxAmrFrame = 32;

// The rest of a frame after its header byte; false at the end of the file.
bool readFrameBody(std::FILE* f, unsigned char* frame, int size) {
    return std::fread(frame + 1, 1, static_cast<std::size_t>(size - 1), f) == static_cast<std::size_t>(size - 1);
}

// The next frame with the first frame's header byte; bytes before it are
// skipped. false at the end of the file (a cut-off last frame included).
bool readNextAmrFrame(std::FILE* f, unsigned char* frame, int size, unsigned char header) {
    // An int keeps EOF distinct from a 0xFF byte.
    int c;
    while ((c = std::fgetc(f)) != EOF)
        if (static_cast<unsigned char>(c) == header) break;
    if (c == EOF) return false;
    // An equal header byte means the same frame type, so the size worked out for the first frame
    // holds here too.
    frame[0] = header;
    return readFrameBody(f, frame, size);
}

// On success the file is left positioned at the first sample byte, and the encoders read on from
// there without seeking.
bool parseWavLayout(std::FILE* f, WavLayout& out) {
    if (std::fseek(f, 0, SEEK_END) != 0) return false;
    const long end = std::ftell(f);
    if (end < 0 || std::fseek(f, 0, SEEK_SET) != 0) return false;
    unsigned char riff[12];
    if (std::fread(riff, 1, 12, f) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return false;
    std::int64_t pos = 12;
    bool haveFormat = false;
    while (pos + 8 <= end) {
        unsigned char ch[8];
        if (std::fseek(f, static_cast<long>(pos), SEEK_SET) != 0 || std::fread(ch, 1, 8, f) != 8) return false;
        const std::int64_t size = readLittleEndian32(ch + 4);
        const std::int64_t body = pos + 8;
        if (std::memcmp(ch, "fmt ", 4) == 0) {
            // Both the declared size and the bytes really present must cover the 16 basic fields.
            if (size < 16 || body + 16 > end) return false;
            unsigned char fmt[40]{};
            // 40 bytes reach through the extensible form's sub-format; anything longer is skipped
            // by the chunk step below.
            const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size, 40));
            if (std::fread(fmt, 1, want, f) != want && want > 16) return false;
            out.formatTag = readLittleEndian16(fmt);
            out.channels = readLittleEndian16(fmt + 2);
            // The clamp keeps a huge declared rate from turning negative as an int.
            out.sampleRate = static_cast<int>(std::min<std::uint32_t>(readLittleEndian32(fmt + 4), 1u << 30));
            out.bitsPerSample = readLittleEndian16(fmt + 14);
            // The extensible form names the real format in its sub-format.
            if (out.formatTag == 0xFFFE && size >= 40) out.formatTag = readLittleEndian16(fmt + 24);
            haveFormat = true;
        } else if (std::memcmp(ch, "data", 4) == 0) {
            if (!haveFormat) return false;
            out.dataOffset = body;
            // A declared size larger than the file is cut to what is there: 4294967295 declared at
            // offset 48 of a 16048-byte file gives 16000.
            out.dataBytes = std::min<std::int64_t>(size, end - body);
            return std::fseek(f, static_cast<long>(body), SEEK_SET) == 0;
        }
        // An odd chunk is padded to even length: a 5-byte body at 20 puts the next chunk at 26.
        // The 64-bit sum cannot overflow with 32-bit sizes.
        pos = body + size + (size & 1);
    }
    return false;
}

// Gives the interleaved sample format for the resampler. AV_SAMPLE_FMT_NONE, for example for
// 24-bit integers, makes encodeResampled refuse the file.
AVSampleFormat sampleFormatOf(const WavLayout& w) {
    if (w.formatTag == 1) {
        switch (w.bitsPerSample) {
        case 8: return AV_SAMPLE_FMT_U8;
        case 16: return AV_SAMPLE_FMT_S16;
        case 32: return AV_SAMPLE_FMT_S32;
        default: return AV_SAMPLE_FMT_NONE;
        }
    }
    if (w.formatTag == 3) {
        if (w.bitsPerSample == 32) return AV_SAMPLE_FMT_FLT;
        if (w.bitsPerSample == 64) return AV_SAMPLE_FMT_DBL;
    }
    return AV_SAMPLE_FMT_NONE;
}

// Encodes 160-sample frames into the AMR file; counts them.
class AmrSink {
public:
    // Both pointers are borrowed; the caller must keep the file and encoder alive longer than the
    // sink and release them itself.
    AmrSink(std::FILE* out, void* encoder) : out_(out), encoder_(encoder) {}
    bool frame(const short* samples) {
        unsigned char bits[64];
        const int n = Encoder_Interface_Encode(encoder_, MR122, samples, bits, 0);
        if (n <= 0 || n > static_cast<int>(sizeof bits)) return false;
        if (std::fwrite(bits, 1, static_cast<std::size_t>(n), out_) != static_cast<std::size_t>(n)) return false;
        // Counted only after the whole frame was written, so the total matches the complete frames
        // handed to the file.
        ++frames_;
        return true;
    }
    int frames() const { return frames_; }

private:
    std::FILE* out_;
    void* encoder_;
    int frames_ = 0;
};

// Mono 16-bit 8000 Hz: the samples go to the encoder as they are.
bool encodeDirect(std::FILE* in, std::int64_t dataBytes, AmrSink& sink) {
    unsigned char bytes[kPcmFrameSamples * 2];
    short samples[kPcmFrameSamples];
    // Only whole 320-byte frames are encoded: 1000 data bytes give 3 frames and the last 40 bytes
    // are dropped. A short read ends the loop without failing, keeping the frames made so far.
    while (dataBytes >= static_cast<std::int64_t>(sizeof bytes)) {
        if (std::fread(bytes, 1, sizeof bytes, in) != sizeof bytes) break;
        dataBytes -= sizeof bytes;
        for (int i = 0; i < kPcmFrameSamples; ++i) samples[i] = static_cast<short>(readLittleEndian16(bytes + 2 * i));
        if (!sink.frame(samples)) return false;
    }
    return true;
}

// Any other layout goes through libswresample to 8000 Hz mono first.
bool encodeResampled(std::FILE* in, const WavLayout& w, AmrSink& sink) {
    const AVSampleFormat inFormat = sampleFormatOf(w);
    // These limits also bound the input buffer: at most 16 channels × 8 bytes × 4096 frames, or
    // 524288 bytes.
    if (inFormat == AV_SAMPLE_FMT_NONE || w.channels < 1 || w.channels > 16 || w.sampleRate < 1000 ||
        w.sampleRate > 768000)
        return false;
    AVChannelLayout inLayout{}, outLayout{};
    av_channel_layout_default(&inLayout, w.channels);
    av_channel_layout_default(&outLayout, 1);
    SwrContext* raw = nullptr;
    const int rc = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_S16, 8000, &inLayout, inFormat, w.sampleRate, 0,
                                       nullptr);
    // Ownership is taken before rc is checked, so each return below frees the context.
    std::unique_ptr<SwrContext, SwrFree> swr(raw);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0 || !swr || swr_init(swr.get()) < 0) return false;

    // Bytes of one sample across all channels, 4 for 16-bit stereo. It is derived from the checked
    // fields, so it is at least 1 and can be divided by.
    const int blockAlign = w.channels * (w.bitsPerSample / 8);
    constexpr int kInFrames = 4096;
    std::vector<std::uint8_t> input(static_cast<std::size_t>(kInFrames) * blockAlign);
    std::vector<short> pending;
    std::vector<short> converted;
    std::int64_t left = w.dataBytes;
    // Converts one block and encodes every full 160-sample frame; the rest stays in `pending` for
    // the next call. With 2048 samples pending, 12 frames use 1920 and 128 remain. Null data with
    // 0 frames asks the resampler for the samples it still holds.
    auto drain = [&](const std::uint8_t* data, int frames) {
        const int room = swr_get_out_samples(swr.get(), frames);
        if (room < 0) return false;
        // `room` is an upper bound on the output; the extra element keeps the buffer non-empty
        // when it is 0.
        converted.resize(static_cast<std::size_t>(room) + 1);
        std::uint8_t* outPlanes[1] = {reinterpret_cast<std::uint8_t*>(converted.data())};
        const std::uint8_t* inPlanes[1] = {data};
        const int got = swr_convert(swr.get(), outPlanes, room + 1, data ? inPlanes : nullptr, frames);
        if (got < 0) return false;
        pending.insert(pending.end(), converted.begin(), converted.begin() + got);
        std::size_t used = 0;
        while (pending.size() - used >= static_cast<std::size_t>(kPcmFrameSamples)) {
            if (!sink.frame(pending.data() + used)) return false;
            used += kPcmFrameSamples;
        }
        // Erased once after the loop, so leftover samples are moved once per block and not once
        // per frame.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
        return true;
    };
    while (left >= blockAlign) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left / blockAlign, kInFrames));
        // Reading in units of blockAlign makes `got` count whole multi-channel samples, so
        // channels never shift between blocks.
        const std::size_t got = std::fread(input.data(), static_cast<std::size_t>(blockAlign), want, in);
        if (got == 0) break;
        left -= static_cast<std::int64_t>(got) * blockAlign;
        if (!drain(input.data(), static_cast<int>(got))) return false;
        if (got < want) break;
    }
    // Without this flush the resampler's delayed tail would be lost. Fewer than 160 samples left
    // after it are not encoded.
    return drain(nullptr, 0);
}

}  // namespace

// A frame lasts 1/50 s, so its bytes are rate / 50 / 8, rounded to nearest, plus the header. Type
// 7: 12200 / 400 = 30.5, rounded to 31, plus 1 is 32. Type 0: 11.875 becomes 12, plus 1 is 13.
int amrFrameSize(int frameType) {
    static constexpr int kRates[8] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
    if (frameType < 0 || frameType > 7) return 0;
    return static_cast<int>(kRates[frameType] / 50.0 / 8.0 + 0.5) + 1;
}

bool readWavLayout(const std::string& path, WavLayout& out) {
    ScopedFile f = openScopedFile(path, "rb");
    return f && parseWavLayout(f.get(), out);
}

int decodeAmrFileToWav(const std::string& amrPath, const std::string& wavPath) {
    ScopedFile in = openScopedFile(amrPath, "rb");
    if (!in) return 0;
    char magic[kAmrMagicBytes];
    if (std::fread(magic, 1, kAmrMagicBytes, in.get()) != kAmrMagicBytes ||
        std::memcmp(magic, kAmrMagic, kAmrMagicBytes) != 0)
        return 0;

    // The first frame fixes the size and header byte of the rest. A file
    // holding only the magic decodes one frame of silence input (zeros).
    unsigned char frame[kMaxAmrFrame]{};
    const int first = std::fgetc(in.get());
    int size = amrFrameSize(0);
    if (first != EOF) {
        frame[0] = static_cast<unsigned char>(first);
        // Header 0x3C gives type 7 and so 32 bytes; 0x04 gives type 0 and 13 bytes.
        size = amrFrameSize((frame[0] >> 3) & 0x0F);
        if (size == 0) return 0;
        // The result is ignored on purpose of the flow: a first frame cut short is still decoded,
        // its missing bytes being the zeros set above.
        readFrameBody(in.get(), frame, size);
    }
    const unsigned char header = frame[0];
    // Every later frame takes `size` bytes at least, so the file's length
    // bounds the count; past what the header can describe it is refused
    // before anything is written.
    std::error_code ec;
    const auto length = std::filesystem::file_size(std::filesystem::path(amrPath), ec);
    if (ec) return 0;
    const std::uintmax_t firstEnd = kAmrMagicBytes + static_cast<std::uintmax_t>(size);
    const std::uintmax_t later = length > firstEnd ? (length - firstEnd) / static_cast<std::uintmax_t>(size) : 0;
    // `>=` leaves room for the first frame, which `later` does not count. With 32-byte frames a
    // 1638-byte file has (1638 - 38) / 32 = 50 later frames, 51 at most in all.
    if (later >= static_cast<std::uintmax_t>(kMaxWavFrames)) return 0;

    ScopedFile out = openScopedFile(wavPath, "wb");
    if (!out) return 0;
    std::unique_ptr<void, DecoderExit> decoder(Decoder_Interface_init());
    if (!decoder || !writeWavHeader(out.get(), 0)) {
        // The file is closed before it is removed, since some platforms refuse to delete an open
        // file.
        out.reset();
        removeQuietly(wavPath);
        return 0;
    }
    short samples[kPcmFrameSamples]{};
    int frames = 0;
    bool ok = true;
    // The first frame is already loaded, so the body runs before another is read and a successful
    // decode has at least one frame.
    do {
        std::memset(samples, 0, sizeof samples);
        Decoder_Interface_Decode(decoder.get(), frame, samples, 0);
        if (!writeSamples(out.get(), samples)) {
            ok = false;
            break;
        }
        ++frames;
        std::memset(frame, 0, sizeof frame);
    } while (readNextAmrFrame(in.get(), frame, size, header));
    SLVLOG::shared().debug("frame = " + std::to_string(frames));
    ok = ok && writeWavHeader(out.get(), static_cast<std::uint32_t>(frames));
    // fclose stands first so that it runs even after a failure, and its result catches buffered
    // writes that fail late. release() keeps the scoped handle from closing the file again.
    ok = std::fclose(out.release()) == 0 && ok;
    if (!ok) {
        removeQuietly(wavPath);
        return 0;
    }
    return frames;
}

int encodeWavFileToAmr(const std::string& wavPath, const std::string& amrPath) {
    ScopedFile in = openScopedFile(wavPath, "rb");
    if (!in) return 0;
    WavLayout w;
    const bool readable = parseWavLayout(in.get(), w);
    // Opened even when the WAV could not be parsed, so an existing file at this path is emptied
    // and then removed by the failure branch. Decoding instead checks its input before touching
    // the output.
    ScopedFile out = openScopedFile(amrPath, "wb");
    if (!out) return 0;
    int frames = 0;
    bool ok = readable && std::fwrite(kAmrMagic, 1, kAmrMagicBytes, out.get()) == kAmrMagicBytes;
    if (ok) {
        // The 0 turns off discontinuous transmission, so silence is encoded as ordinary speech
        // frames.
        std::unique_ptr<void, EncoderExit> encoder(Encoder_Interface_init(0));
        ok = encoder != nullptr;
        if (ok) {
            AmrSink sink(out.get(), encoder.get());
            // Only this exact layout matches what the encoder takes; one different field sends the
            // file through the resampler.
            if (w.formatTag == 1 && w.channels == 1 && w.bitsPerSample == 16 && w.sampleRate == 8000)
                ok = encodeDirect(in.get(), w.dataBytes, sink);
            else
                ok = encodeResampled(in.get(), w, sink);
            frames = sink.frames();
        }
    }
    // No frames counts as failure, so a WAV with under 160 samples at 8000 Hz mono leaves no file
    // holding just the magic.
    ok = std::fclose(out.release()) == 0 && ok && frames > 0;
    if (!ok) {
        removeQuietly(amrPath);
        return 0;
    }
    return frames;
}

}  // namespace voice

bool VoiceConverter::amrToWav(const std::string& amrPath, const std::string& wavPath) {
    return voice::decodeAmrFileToWav(amrPath, wavPath) > 0;
}

bool VoiceConverter::wavToAmr(const std::string& wavPath, const std::string& amrPath) {
    return voice::encodeWavFileToAmr(wavPath, amrPath) > 0;
}
