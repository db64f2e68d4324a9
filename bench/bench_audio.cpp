// Audio conversions against the bare codec loops on the same input in the
// same run:
//  - the recorder's MP3 worker on 60 s of 44.1 kHz stereo PCM (a finished
//    recording: header, samples) against a plain LAME encode loop with the
//    same settings and buffer size;
//  - the voice converter on a 10-minute 8 kHz mono WAV file, to AMR and back,
//    against plain opencore-amr encode and decode loops.
// The outputs must be byte for byte the same.
//   bench_audio [--seconds=60] [--minutes=10] [--rounds=3]
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <lame/lame.h>

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
}

#include "bench/BenchSupport.hpp"
#include "plugins/files_media/PGMp3Worker.hpp"
#include "plugins/files_media/VoiceConverter.hpp"

namespace fs = std::filesystem;

namespace {

// The static is set up once, so all callers share one folder; the process id in its name keeps
// parallel runs apart.
fs::path workDir() {
    static fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("bench-audio-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Appends the low `bytes` bytes of v, lowest first, as WAV headers need on any host: 16000
// (0x3E80) in four bytes gives 80 3E 00 00.
void le(std::string& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}

// Interleaved samples: a main tone of 440 Hz on the first channel and 550 Hz on the second, so
// stereo input really differs, plus a weaker 3100 Hz tone. The peak is at most 11,000, well inside
// a short.
std::vector<short> tone(long frames, int channels, int rate) {
    std::vector<short> s(static_cast<std::size_t>(frames) * channels);
    for (long i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[static_cast<std::size_t>(i) * channels + c] =
                static_cast<short>(9000 * std::sin(2 * M_PI * (440.0 + 110 * c) * i / rate) +
                                   2000 * std::sin(2 * M_PI * 3100.0 * i / rate));
    return s;
}

// The same loop the worker runs, without the worker: fread, encode, fwrite.
void bareLame(const fs::path& pcm, const fs::path& mp3, int rate, int channels) {
    std::FILE* in = std::fopen(pcm.c_str(), "rb");
    // Opened for reading as well as writing, because lame_mp3_tags_fid goes back over the finished
    // file at the end.
    std::FILE* out = std::fopen(mp3.c_str(), "w+b");
    lame_global_flags* g = lame_init();
    lame_set_in_samplerate(g, rate);
    lame_set_num_channels(g, channels);
    lame_set_VBR(g, vbr_default);
    // Settings take effect here, so rate, channels and VBR mode have to be set before it.
    lame_init_params(g);
    std::fseek(in, static_cast<long>(mp3::kPcmHeaderBytes), SEEK_SET);
    std::vector<short> buf(static_cast<std::size_t>(mp3::kBufferFrames) * channels);
    std::vector<unsigned char> enc(mp3::outputBytesFor(mp3::kBufferFrames));
    std::size_t n;
    // One element is a whole frame (4 bytes in stereo), so n counts samples per channel, the unit
    // LAME expects, and a short last read is still encoded.
    while ((n = std::fread(buf.data(), sizeof(short) * channels, mp3::kBufferFrames, in)) > 0) {
        const int bytes = lame_encode_buffer_interleaved(g, buf.data(), static_cast<int>(n), enc.data(),
                                                         static_cast<int>(enc.size()));
        std::fwrite(enc.data(), 1, static_cast<std::size_t>(bytes), out);
    }
    // LAME holds back samples between calls; without the flush the end of the recording would be
    // lost.
    const int bytes = lame_encode_flush(g, enc.data(), static_cast<int>(enc.size()));
    std::fwrite(enc.data(), 1, static_cast<std::size_t>(bytes), out);
    std::fflush(out);
    // Writes the VBR tag into the place reserved at the start of the file. The totals are known
    // only after the flush, and the encoder must still be open.
    lame_mp3_tags_fid(g, out);
    lame_close(g);
    std::fclose(out);
    std::fclose(in);
}

void bareAmrEncode(const fs::path& wav, const fs::path& amr) {
    std::FILE* in = std::fopen(wav.c_str(), "rb");
    std::FILE* out = std::fopen(amr.c_str(), "wb");
    // Skips the 44-byte WAV header that main writes: 12 bytes of RIFF, 24 of format and 8 of data
    // header.
    std::fseek(in, 44, SEEK_SET);
    std::fwrite("#!AMR\n", 1, 6, out);
    // The 0 turns off discontinuous transmission, so silence is coded as full frames too.
    void* e = Encoder_Interface_init(0);
    short pcm[160];
    unsigned char bits[64];
    // 160 samples are one 20 ms AMR frame at 8 kHz; ten minutes give 30,000 of them. A shorter
    // remainder is not encoded.
    while (std::fread(pcm, 2, 160, in) == 160) {
        const int n = Encoder_Interface_Encode(e, MR122, pcm, bits, 0);
        std::fwrite(bits, 1, static_cast<std::size_t>(n), out);
    }
    Encoder_Interface_exit(e);
    std::fclose(out);
    std::fclose(in);
}

void bareAmrDecode(const fs::path& amr, const fs::path& wav) {
    std::FILE* in = std::fopen(amr.c_str(), "rb");
    std::FILE* out = std::fopen(wav.c_str(), "wb");
    // Skips the 6-byte "#!AMR\n" mark.
    std::fseek(in, 6, SEEK_SET);
    // Zeros stand in for a header, so the result is not a playable WAV; main compares the samples
    // from byte 48 on.
    const char header[48] = {};
    std::fwrite(header, 1, 48, out);
    void* d = Decoder_Interface_init();
    unsigned char frame[32];
    short pcm[160];
    // MR122 frames are always 32 bytes, the type byte included. Other modes have other sizes, so
    // this loop reads only what bareAmrEncode's settings produce.
    while (std::fread(frame, 1, 32, in) == 32) {
        Decoder_Interface_Decode(d, frame, pcm, 0);
        std::fwrite(pcm, 2, 160, out);
    }
    Decoder_Interface_exit(d);
    std::fclose(out);
    std::fclose(in);
}

}  // namespace

int main(int argc, char** argv) {
    bench::Args args(argc, argv);
    const long seconds = args.get("seconds", 60);
    const long minutes = args.get("minutes", 10);
    const int rounds = static_cast<int>(args.get("rounds", 3));
    const fs::path dir = workDir();

    // MP3: a finished recording as the engine leaves it.
    {
        const int rate = 44100, channels = 2;
        const auto samples = tone(seconds * rate, channels, rate);
        const fs::path master = dir / "master.caf";
        {
            // The inner block closes the stream, so the master is fully on disk before a
            // conversion opens it.
            std::ofstream out(master, std::ios::binary);
            out << std::string(mp3::kPcmHeaderBytes, '\0');
            out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
        }
        const Mp3Job job{(dir / "rec.caf").string(), (dir / "ours.mp3").string(), rate, channels, ""};
        bool ok = true;
        const auto pair = bench::alternate(
            rounds,
            [&] {
                // The worker removes its recording: hand it a link to the master.
                fs::remove(job.pcmPath);
                // A link costs no copying inside the timed part, and removing it leaves the
                // samples in place under the master's name. The remove before it matters because
                // creating a link over an existing file throws.
                fs::create_hard_link(master, job.pcmPath);
                // The conversion stands first in the && so that it runs in every round, even after
                // a failure.
                ok = runMp3Conversion(job) && ok;
            },
            [&] { bareLame(master, dir / "bare.mp3", rate, channels); });
        bench::agree(ok, "the MP3 worker reported a failure");
        // Each round overwrites both files, so this compares the output of the last one.
        bench::agree(slurp(job.mp3Path) == slurp(dir / "bare.mp3"), "MP3 outputs differ");
        bench::report("mp3 worker, " + std::to_string(seconds) + " s 44.1 kHz stereo", pair.ratio(), 1.1,
                      bench::ms(pair.ours) + " against " + bench::ms(pair.anchor));
    }

    // AMR both ways on a long 8 kHz mono recording.
    {
        const long frames = minutes * 60 * 8000;
        const auto samples = tone(frames, 1, 8000);
        const fs::path wav = dir / "voice.wav";
        {
            std::string h = "RIFF";
            // RIFF counts what follows its first 8 bytes: the other 36 header bytes plus the
            // samples, 9,600,036 for ten minutes.
            le(h, static_cast<std::uint32_t>(36 + frames * 2), 4);
            h += "WAVEfmt ";
            le(h, 16, 4);
            // Format 1 is plain PCM; the next 1 is the channel count.
            le(h, 1, 2);
            le(h, 1, 2);
            le(h, 8000, 4);
            // Bytes per second: 8000 samples of 2 bytes. The block size of 2 and the 16 bits below
            // must agree with it.
            le(h, 16000, 4);
            le(h, 2, 2);
            le(h, 16, 2);
            h += "data";
            le(h, static_cast<std::uint32_t>(frames * 2), 4);
            std::ofstream out(wav, std::ios::binary);
            out << h;
            out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
        }
        const auto enc = bench::alternate(
            rounds, [&] { bench::agree(VoiceConverter::wavToAmr(wav.string(), (dir / "ours.amr").string()), "wavToAmr"); },
            [&] { bareAmrEncode(wav, dir / "bare.amr"); });
        bench::agree(slurp(dir / "ours.amr") == slurp(dir / "bare.amr"), "AMR outputs differ");
        bench::report("voice converter WAV to AMR, " + std::to_string(minutes) + " min 8 kHz", enc.ratio(), 1.1,
                      bench::ms(enc.ours) + " against " + bench::ms(enc.anchor));

        // Has to run after the encoding, whose files it reads. Each side decodes its own AMR file,
        // and the check above has compared the two.
        const auto dec = bench::alternate(
            rounds,
            [&] { bench::agree(VoiceConverter::amrToWav((dir / "ours.amr").string(), (dir / "ours.wav").string()), "amrToWav"); },
            [&] { bareAmrDecode(dir / "bare.amr", dir / "bare.wav"); });
        // Leaves out the first 48 bytes, where bareAmrDecode wrote zeros and not a header.
        bench::agree(slurp(dir / "ours.wav").substr(48) == slurp(dir / "bare.wav").substr(48), "decoded samples differ");
        bench::report("voice converter AMR to WAV, " + std::to_string(minutes) + " min 8 kHz", dec.ratio(), 1.1,
                      bench::ms(dec.ours) + " against " + bench::ms(dec.anchor));
    }
    // The error code keeps a failed clean-up from throwing and changing the exit status.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return bench::exitStatus();
}
