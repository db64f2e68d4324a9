// A long recording through the executable: the application runs as a child
// on a script that records ten virtual minutes of 48 kHz stereo and stops,
// once as AAC and once as WAV, and the peak memory of each run (from
// /usr/bin/time) is compared: what an AAC recording holds while it records
// does not grow with its length, so its peak stays near the WAV run's, which
// writes every sample as it comes. Both files are read back (the AAC one in
// MP4, whose duration is exact): each must last the whole recording.
//   bench_record_memory [--minutes=10] [--rounds=2]
#include <cmath>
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
};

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
        fs::remove_all(sandbox, ec);
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    bench::Args args(argc, argv);
    const long minutes = static_cast<long>(args.get("minutes", 10));
    const int rounds = static_cast<int>(args.get("rounds", 2));
    const fs::path dir = fs::temp_directory_path() / ("qv-bench-record-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const Recorded aac = record("aac", minutes, dir, rounds);
    const Recorded wav = record("wav", minutes, dir, rounds);
    bench::report("aac recording peak memory / wav recording (" + std::to_string(minutes) + " min, 48 kHz stereo)",
                  wav.peakKB > 0 ? double(aac.peakKB) / double(wav.peakKB) : 0, 1.2,
                  "aac " + std::to_string(aac.peakKB / 1024) + " MB, wav " + std::to_string(wav.peakKB / 1024) +
                      " MB; " + std::to_string(aac.seconds) + " s and " + std::to_string(wav.seconds) + " s recorded");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return bench::exitStatus();
}
