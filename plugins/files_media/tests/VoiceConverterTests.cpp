// AMR and WAV conversion: file layouts, the frame walk, format chunks and
// input layouts, on synthetic tones.
#include <cmath>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/support/TestEnvironment.hpp"
#include "plugins/files_media/VoiceConverter.hpp"

namespace voice_converter_tests {

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

// Low byte first, whatever the host's byte order: 0x1234 is appended as 34 12.
void le16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<char>(v));
    b.push_back(static_cast<char>(v >> 8));
}
void le32(Bytes& b, std::uint32_t v) {
    le16(b, static_cast<std::uint16_t>(v));
    le16(b, static_cast<std::uint16_t>(v >> 16));
}
// Each byte goes through uint8_t because a signed char of 0xFF would be sign-extended and
// overwrite the higher bytes. The caller makes sure that four bytes exist at `at`.
std::uint32_t readLE32(const Bytes& b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

// A sine with the same pitch at whatever rate is asked for, so tones made at different rates
// describe the same sound. The default amplitude of 8000 stays well inside the 16-bit range.
std::vector<std::int16_t> tone(int rate, int samples, double hz = 440, double amplitude = 8000) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * hz * i / rate));
    return out;
}

// The defaults describe 8 kHz mono 16-bit PCM with the plain 16-byte format chunk; a test changes
// just the fields it is about. Tag 1 is PCM and tag 3 is IEEE float.
struct WavLayout {
    std::uint32_t fmtSize = 16;
    std::uint16_t tag = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 8000;
    std::uint16_t bits = 16;
    Bytes chunkBeforeData;  // a whole chunk, header included
    bool withData = true;
};

// A WAV file around `data`, which already holds samples in the layout `s` describes.
Bytes wavFile(const WavLayout& s, const Bytes& data) {
    Bytes fmt;
    // From 40 bytes on, the chunk takes the extensible form: its tag becomes 0xFFFE and the real
    // one moves to the start of the sub-format GUID, so a reader has to look there.
    const bool extensible = s.fmtSize >= 40;
    le16(fmt, extensible ? 0xFFFE : s.tag);
    le16(fmt, s.channels);
    le32(fmt, s.rate);
    // Bytes per second, then bytes per sample frame: 16 kHz stereo at 16 bits gives 64000 and 4.
    le32(fmt, s.rate * s.channels * s.bits / 8);
    le16(fmt, static_cast<std::uint16_t>(s.channels * s.bits / 8));
    le16(fmt, s.bits);
    if (extensible) {
        le16(fmt, 22);
        le16(fmt, s.bits);
        le32(fmt, 0);
        le16(fmt, s.tag);  // sub-format GUID, first two bytes
    }
    // Pads or cuts to the size asked for. At 18 the two added zeros read as an empty extension, at
    // 40 the last 14 bytes of the GUID stay zero, and at 14 the bits field is lost.
    fmt.resize(s.fmtSize, '\0');
    Bytes body = "WAVE";
    body += "fmt ";
    le32(body, s.fmtSize);
    body += fmt;
    body += s.chunkBeforeData;
    if (s.withData) {
        body += "data";
        le32(body, static_cast<std::uint32_t>(data.size()));
        body += data;
    }
    Bytes out = "RIFF";
    // The RIFF size counts "WAVE" and the chunks but not the eight bytes before them, so a default
    // file with n data bytes has 36 + n here.
    le32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

Bytes pcm16(const std::vector<std::int16_t>& samples) {
    Bytes b;
    for (auto s : samples) le16(b, static_cast<std::uint16_t>(s));
    return b;
}

// Reads from `offset` to the end of the file without parsing chunks, so it suits files whose data
// chunk comes last. A single odd byte at the end is dropped.
std::vector<std::int16_t> samplesOf(const Bytes& wav, std::size_t offset) {
    std::vector<std::int16_t> out;
    for (std::size_t i = offset; i + 1 < wav.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(std::uint8_t(wav[i]) | std::uint8_t(wav[i + 1]) << 8));
    return out;
}

// Best normalised correlation of `b` against `a` over small lags (the codec
// delays its output a little).
double correlation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
    // Starting at 0 means that silence, or a signal that is inverted at every lag, scores 0 and
    // fails a threshold.
    double best = 0;
    // At 8 kHz, 400 lags cover delays of just under 50 ms.
    for (int lag = 0; lag < 400; ++lag) {
        // The energies are summed anew for each lag because the overlapping part changes. Dividing
        // by them makes the score independent of loudness.
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i + lag < b.size() && i < a.size(); ++i) {
            ab += double(a[i]) * b[i + lag];
            aa += double(a[i]) * a[i];
            bb += double(b[i + lag]) * b[i + lag];
        }
        // A silent overlap would divide zero by zero.
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

class VoiceConverterTest : public qvtest::PlatformTest {
protected:
    std::string path(const std::string& name) const { return (root / name).string(); }
    void put(const std::string& name, const Bytes& b) const {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a converter opens it.
        std::ofstream(root / name, std::ios::binary) << b;
    }
    Bytes get(const std::string& name) const {
        std::ifstream in(root / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& name) const { return fs::exists(root / name); }
};

TEST(VoiceConverterFrames, FrameSizesFollowTheRateTable) {
    // Sizes include the header byte, from 13 bytes for type 0 to 32 for type 7. Types 8 to 15 have
    // no size, which is why the reader cannot step over them.
    const int expected[16] = {13, 14, 16, 18, 20, 21, 27, 32, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int t = 0; t < 16; ++t) EXPECT_EQ(voice::amrFrameSize(t), expected[t]) << "type " << t;
}

TEST_F(VoiceConverterTest, ToneRoundTripsThroughAmrWithTheDocumentedSizes) {
    // 50 frames of 160 samples are 8000 samples, one second at 8 kHz.
    const int n = 50;
    const auto input = tone(8000, n * 160);
    put("in.wav", wavFile({}, pcm16(input)));

    ASSERT_TRUE(VoiceConverter::wavToAmr(path("in.wav"), path("out.amr")));
    const Bytes amr = get("out.amr");
    // Six bytes of magic and 32 per frame: 1606 in all.
    ASSERT_EQ(amr.size(), 6u + n * 32u);
    EXPECT_EQ(amr.substr(0, 6), "#!AMR\n");
    // The frame type sits in bits 3 to 6 of the header byte; 7 is the type with 32-byte frames.
    EXPECT_EQ((std::uint8_t(amr[6]) >> 3) & 15, 7);

    ASSERT_EQ(voice::decodeAmrFileToWav(path("out.amr"), path("back.wav")), n);
    const Bytes wav = get("back.wav");
    // The 48 bytes are 12 of RIFF header, 8 + 20 of format chunk and 8 of data chunk header. Each
    // frame adds 160 samples of two bytes.
    ASSERT_EQ(wav.size(), 48u + n * 320u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(readLE32(wav, 4), 40u + n * 320u);
    EXPECT_EQ(wav.substr(12, 4), "fmt ");
    EXPECT_EQ(readLE32(wav, 16), 20u);
    EXPECT_EQ(readLE32(wav, 24), 8000u);
    EXPECT_EQ(wav.substr(40, 4), "data");
    EXPECT_EQ(readLE32(wav, 44), n * 320u);
    // The codec is lossy, so the tone is compared by shape and not sample by sample.
    EXPECT_GT(correlation(input, samplesOf(wav, 48)), 0.8);

    // Our own WAV (20-byte format chunk) reads back as input.
    EXPECT_EQ(voice::encodeWavFileToAmr(path("back.wav"), path("again.amr")), n);
}

TEST_F(VoiceConverterTest, AmrReaderSkipsGarbageAndRefusesUnknownFrameTypes) {
    put("in.wav", wavFile({}, pcm16(tone(8000, 10 * 160))));
    ASSERT_TRUE(VoiceConverter::wavToAmr(path("in.wav"), path("clean.amr")));
    const Bytes clean = get("clean.amr");
    // Bytes other than the frame header between frames 3 and 4, and a cut-off
    // frame at the end.
    Bytes dirty = clean.substr(0, 6 + 3 * 32) + Bytes("\x01\x02\xff\x00", 4) + clean.substr(6 + 3 * 32) +
                  clean.substr(6, 10);
    // The garbage sits at byte 102, after the magic and three frames, and the tail is the first 10
    // bytes of a 32-byte frame. Neither may add a frame or alter its neighbours, hence the equal
    // WAV files below.
    put("dirty.amr", dirty);
    ASSERT_EQ(voice::decodeAmrFileToWav(path("clean.amr"), path("clean.wav")), 10);
    ASSERT_EQ(voice::decodeAmrFileToWav(path("dirty.amr"), path("dirty.wav")), 10);
    EXPECT_EQ(get("clean.wav"), get("dirty.wav"));

    // Only the magic: one decoded frame of a zeroed buffer.
    put("magic.amr", "#!AMR\n");
    EXPECT_TRUE(VoiceConverter::amrToWav(path("magic.amr"), path("magic.wav")));
    EXPECT_EQ(get("magic.wav").size(), 48u + 320u);

    for (int type = 8; type < 16; ++type) {
        // The type goes where the reader looks for it: type 8 gives 0x44, and 0x44 >> 3 & 15 is 8
        // again. The 40 bytes after it make sure that the refusal is not due to a short file.
        put("odd.amr", "#!AMR\n" + Bytes(1, static_cast<char>(type << 3 | 4)) + Bytes(40, '\x55'));
        EXPECT_FALSE(VoiceConverter::amrToWav(path("odd.amr"), path("odd.wav"))) << type;
        EXPECT_FALSE(exists("odd.wav"));
    }
    // Shares its first five characters with the AMR magic and differs at the sixth, where the
    // newline belongs.
    put("nomagic.amr", "#!AMR-WB\n");
    EXPECT_FALSE(VoiceConverter::amrToWav(path("nomagic.amr"), path("x.wav")));
    EXPECT_FALSE(VoiceConverter::amrToWav(path("missing.amr"), path("x.wav")));
    EXPECT_FALSE(exists("x.wav"));

    // More 13-byte frames than a WAV header's 32-bit sizes can count (a
    // sparse file of zeros: frame type 0 throughout).
    put("long.amr", "#!AMR\n");
    // Growing the file fills it with zeros, and a zero header byte means a 13-byte frame, so the
    // file holds exactly one frame more than allowed.
    std::filesystem::resize_file(path("long.amr"), 6 + 13 * static_cast<std::uintmax_t>(voice::kMaxWavFrames + 1));
    EXPECT_FALSE(VoiceConverter::amrToWav(path("long.amr"), path("long.wav")));
    EXPECT_FALSE(exists("long.wav"));
}

TEST_F(VoiceConverterTest, WavReaderWalksChunksWhateverTheFormatChunkSize) {
    const Bytes data = pcm16(tone(8000, 1000));
    Bytes list = "LIST";
    // The size field says 5 although 6 bytes follow. A reader that forgets the pad byte would look
    // for the next chunk one byte early.
    le32(list, 5);
    list += Bytes("INFOx", 5) + Bytes(1, '\0');  // odd size, then the pad byte
    put("ref.wav", wavFile({}, data));
    ASSERT_EQ(voice::encodeWavFileToAmr(path("ref.wav"), path("ref.amr")), 6);  // 40 samples dropped
    const Bytes reference = get("ref.amr");
    for (std::uint32_t fmtSize : {16u, 18u, 20u, 40u}) {
        for (bool withList : {false, true}) {
            WavLayout s;
            s.fmtSize = fmtSize;
            if (withList) s.chunkBeforeData = list;
            put("v.wav", wavFile(s, data));
            EXPECT_EQ(voice::encodeWavFileToAmr(path("v.wav"), path("v.amr")), 6) << fmtSize << " " << withList;
            // Compared byte for byte, so neither the size of the format chunk nor an extra chunk
            // may influence the audio.
            EXPECT_EQ(get("v.amr"), reference) << fmtSize << " " << withList;
        }
    }

    struct Bad {
        const char* what;
        Bytes file;
    };
    WavLayout noData;
    noData.withData = false;
    noData.chunkBeforeData = list;
    WavLayout shortFmt;
    // Cuts the format chunk just before its bits field.
    shortFmt.fmtSize = 14;
    WavLayout tooFew;
    const Bad bad[] = {
        {"no data chunk", wavFile(noData, "")},
        {"format chunk under 16 bytes", wavFile(shortFmt, data)},
        {"fewer samples than a frame", wavFile(tooFew, pcm16(tone(8000, 159)))},
        {"not RIFF", "RIFX" + wavFile({}, data).substr(4)},
        {"empty", ""},
    };
    for (const auto& b : bad) {
        put("bad.wav", b.file);
        EXPECT_FALSE(VoiceConverter::wavToAmr(path("bad.wav"), path("bad.amr"))) << b.what;
        // The cases share one output name, so this also shows that none of the earlier ones left a
        // file.
        EXPECT_FALSE(exists("bad.amr")) << b.what;
    }
}

TEST_F(VoiceConverterTest, OtherInputLayoutsAreResampledToNarrowbandMono) {
    const auto mono8k = tone(8000, 8000);
    struct Case {
        const char* what;
        WavLayout layout;
        Bytes data;
    };
    // The second channel is inverted at half level, so mixing weakens the tone without cancelling
    // it: 8000 and -4000 still sum to 4000.
    auto interleave = [](const std::vector<std::int16_t>& s) {
        Bytes b;
        for (auto v : s) {
            le16(b, static_cast<std::uint16_t>(v));
            le16(b, static_cast<std::uint16_t>(-v / 2));
        }
        return b;
    };
    // Scales to the -1 to 1 range of float WAV data, 8000 becoming about 0.244. The bits are
    // copied with memcpy since le32 takes an integer.
    auto floats = [](const std::vector<std::int16_t>& s) {
        Bytes b;
        for (auto v : s) {
            const float f = v / 32768.0f;
            std::uint32_t u;
            std::memcpy(&u, &f, 4);
            le32(b, u);
        }
        return b;
    };
    WavLayout stereo16k;
    stereo16k.channels = 2;
    stereo16k.rate = 16000;
    WavLayout float44k;
    float44k.tag = 3;
    float44k.bits = 32;
    float44k.rate = 44100;
    const Case cases[] = {
        {"16 kHz stereo", stereo16k, interleave(tone(16000, 16000))},
        {"44.1 kHz float mono", float44k, floats(tone(44100, 44100))},
    };
    for (const auto& c : cases) {
        put("in.wav", wavFile(c.layout, c.data));
        const int frames = voice::encodeWavFileToAmr(path("in.wav"), path("out.amr"));
        EXPECT_GE(frames, 49) << c.what;  // one second, less the resampler's delay
        EXPECT_LE(frames, 50) << c.what;
        ASSERT_GT(voice::decodeAmrFileToWav(path("out.amr"), path("out.wav")), 0) << c.what;
        // The reference is the same tone made at 8 kHz. If the input rate were ignored the pitch
        // would be off and no lag would match.
        EXPECT_GT(correlation(mono8k, samplesOf(get("out.wav"), 48)), 0.7) << c.what;
    }
}

TEST_F(VoiceConverterTest, Utf8FileNames) {
    put("声音 é.wav", wavFile({}, pcm16(tone(8000, 1600))));
    EXPECT_TRUE(VoiceConverter::wavToAmr(path("声音 é.wav"), path("语音.amr")));
    EXPECT_TRUE(VoiceConverter::amrToWav(path("语音.amr"), path("回放.wav")));
    // 1600 samples make 10 frames, so the whole tone came through both conversions.
    EXPECT_EQ(get("回放.wav").size(), 48u + 10 * 320u);
}

}  // namespace

}  // namespace voice_converter_tests
