// A long recording through the executable: the application runs as a child
// on a script that records ten virtual minutes of 48 kHz stereo AAC and
// stops, and its peak memory (from /usr/bin/time) is compared with that of
// a child that encodes the same tone with the bare libraries (FFmpeg, by
// `writeAudioClip`) in one go: what an AAC recording holds while it records
// does not grow with its length. The two files must be the same bytes. A WAV
// recording's peak is printed beside them.
//   bench_record_memory [--minutes=10] [--rounds=2]
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "platform/Media.hpp"

namespace fs = std::filesystem;

namespace {

// The file a format's recording is written to.
std::string fileNameFor(const std::string& format) { return "long." + std::string(format == "aac" ? "m4a" : format); }

std::string recordScript(const std::string& format, long minutes) {
    const std::string file = "_doc/" + fileNameFor(format);
    std::string s = R"({"event": "microphone", "permission": "granted", "grant": true, "tone": 440})" "\n";
    s += R"({"feature": "Audio", "action": "RecorderExecMethod", "args": ["record", ["long", "rec", {"format": ")" +
         format + R"(", "filename": ")" + file + R"(", "samplerate": 48000, "channels": "stereo"}]]})" "\n";
    s += R"({"wait": )" + std::to_string(minutes * 60000) + "}\n";
    s += R"({"feature": "Audio", "action": "RecorderExecMethod", "args": ["stop", ["long"]]})" "\n";
    s += R"({"wait": 500})" "\n";
    return s;
}

// A child run through /usr/bin/time, its peak read from time's report.
bench::ChildRun runMeasured(std::vector<std::string> argv, const fs::path& dir) {
    const std::string report = (dir / "peak.txt").string();
    argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", report});
    auto run = bench::runChild(argv);
    std::ifstream in(report);
    long kb = -1;
    if (!(in >> kb)) run.status = -1;
    run.maxRssKB = kb;
    return run;
}

// The file's duration as FFmpeg reads it; -1 when it cannot.
double probedSeconds(const fs::path& file) {
    const auto info = platform::media::readInfo(file);
    return info.info ? info.info->duration : -1;
}

struct Recorded {
    long peakKB = 0;
    double seconds = 0;
    std::string bytes;  // the file, kept from the last round
};

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The tone the simulated microphone gives, as the recorder quantises it.
double tone(std::int64_t frame, int) {
    return static_cast<std::int16_t>(0.3 * 32767 * std::sin(2 * M_PI * 440 * double(frame) / 48000)) / 32768.0;
}

// The bare libraries' run: the same minutes of the same tone, encoded in one go.
int writeWithTheLibrary(const fs::path& file, long minutes) {
    platform::media::AudioClipOptions clip;
    clip.seconds = double(minutes) * 60;
    clip.sampleRate = 48000;
    clip.channels = 2;
    clip.signal = tone;
    return platform::media::writeAudioClip(file, clip) ? 0 : 1;
}

Recorded library(const char* self, long minutes, const fs::path& dir, int rounds) {
    Recorded r;
    const fs::path file = dir / "library.m4a";
    for (int i = 0; i < rounds; ++i) {
        const auto run = runMeasured({self, "--library-file", file.string(), std::to_string(minutes)}, dir);
        bench::agree(run.status == 0, "the library run did not exit cleanly");
        r.seconds = probedSeconds(file);
        r.peakKB = std::max(r.peakKB, run.maxRssKB);
    }
    r.bytes = readAll(file);
    return r;
}

Recorded record(const std::string& format, long minutes, const fs::path& dir, int rounds) {
    std::ofstream(dir / (format + ".jsonl")) << recordScript(format, minutes);
    Recorded r;
    for (int i = 0; i < rounds; ++i) {
        const fs::path sandbox = dir / ("sandbox-" + format);
        std::error_code ec;
        fs::remove_all(sandbox, ec);
        const auto run = runMeasured({QV_APP_EXE, "--local-port", "0", "--package", QV_DEMO_DIR, "--sandbox",
                                      sandbox.string(), "--script", (dir / (format + ".jsonl")).string()},
                                     dir);
        bench::agree(run.status == 0, "the " + format + " run did not exit cleanly");
        const fs::path file = sandbox / "Library" / "Applications" / "Quorvel" / "Documents" / fileNameFor(format);
        r.seconds = probedSeconds(file);
        bench::agree(std::abs(r.seconds - double(minutes) * 60) < 1.0,
                     "the " + format + " file lasts " + std::to_string(r.seconds) + " s");
        r.peakKB = std::max(r.peakKB, run.maxRssKB);
        r.bytes = readAll(file);
        fs::remove_all(sandbox, ec);
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--library-file") return writeWithTheLibrary(argv[2], std::atol(argv[3]));
    bench::Args args(argc, argv);
    const long minutes = static_cast<long>(args.get("minutes", 10));
    const int rounds = static_cast<int>(args.get("rounds", 2));
    const fs::path dir = fs::temp_directory_path() / ("qv-bench-record-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const Recorded aac = record("aac", minutes, dir, rounds);
    const Recorded bare = library(argv[0], minutes, dir, rounds);
    const Recorded wav = record("wav", minutes, dir, 1);
    bench::agree(!aac.bytes.empty() && aac.bytes == bare.bytes,
                 "the recording and the library's file differ (" + std::to_string(aac.bytes.size()) + " and " +
                     std::to_string(bare.bytes.size()) + " bytes)");
    bench::report("aac recording peak memory / the libraries encoding it in one go (" + std::to_string(minutes) +
                      " min, 48 kHz stereo)",
                  bare.peakKB > 0 ? double(aac.peakKB) / double(bare.peakKB) : 0, 1.2,
                  "recording " + std::to_string(aac.peakKB / 1024) + " MB, library " +
                      std::to_string(bare.peakKB / 1024) + " MB, wav recording " + std::to_string(wav.peakKB / 1024) +
                      " MB; " + std::to_string(aac.seconds) + " s recorded");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return bench::exitStatus();
}
