// Start-up of the executable, as child processes on the same machine in the
// same run:
// - `app --help`, which returns before the application starts, against an
//   empty program linked with the same shared libraries (built beside this
//   benchmark), so the line shows what our own code adds to loading them;
// - the application started on the bundled demo package with an empty
//   script (`--script /dev/null`) against `app --help`;
// - the full demo run (every demo script, scripted waits included), reported
//   without a goal.
// Each pair alternates its two sides; both must exit with status 0.
//   bench_startup [--rounds=15] [--demo-rounds=3]
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"

namespace {

struct Run {
    double seconds = 0;
    long peakMB = 0;
    bool clean = true;
};

Run medianRun(const std::vector<bench::ChildRun>& runs) {
    Run r;
    std::vector<double> times;
    for (const auto& c : runs) {
        times.push_back(c.seconds);
        r.peakMB = std::max(r.peakMB, c.maxRssKB / 1024);
        r.clean = r.clean && c.status == 0;
    }
    r.seconds = bench::median(times);
    return r;
}

std::string describe(const std::string& name, const Run& r) {
    return name + " " + bench::ms(r.seconds) + " and " + std::to_string(r.peakMB) + " MB peak";
}

void startPair(const std::string& name, const std::vector<std::string>& ours, const std::string& anchorName,
               const std::vector<std::string>& anchor, int rounds, double goal, const std::string& note) {
    std::vector<bench::ChildRun> a, b;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            a.push_back(bench::runChild(ours));
            b.push_back(bench::runChild(anchor));
        } else {
            b.push_back(bench::runChild(anchor));
            a.push_back(bench::runChild(ours));
        }
    }
    const Run mine = medianRun(a), theirs = medianRun(b);
    bench::agree(mine.clean, name + " did not exit with status 0");
    bench::agree(theirs.clean, anchorName + " did not exit with status 0");
    bench::report(name + " start vs " + anchorName, theirs.seconds > 0 ? mine.seconds / theirs.seconds : 0, goal,
                  describe("ours", mine) + "; " + describe("anchor", theirs) + " (" + note + ")");
}

}  // namespace

int main(int argc, char** argv) {
    bench::Args args(argc, argv);
    const int rounds = static_cast<int>(args.get("rounds", 15));
    const std::vector<std::string> help = {QV_APP_EXE, "--help"};
    startPair("app --help", help, "an empty program with the same libraries", {QV_STARTUP_ANCHOR}, rounds, 1.2,
              "anchor changed from /bin/true: loading the libraries is not ours to cut");
    startPair("app --script /dev/null",
              {QV_APP_EXE, "--local-port", "0", "--package", QV_DEMO_DIR, "--script", "/dev/null"}, "app --help", help,
              rounds, 1.2, "the application started on the demo package, against the bare start of the executable");

    std::vector<bench::ChildRun> demo;
    for (int i = 0, n = static_cast<int>(args.get("demo-rounds", 3)); i < n; ++i)
        demo.push_back(bench::runChild({QV_APP_EXE, "--local-port", "0", "--package", QV_DEMO_DIR}));
    const Run full = medianRun(demo);
    bench::agree(full.clean, "the demo run did not exit with status 0");
    std::printf("TIME app demo run (every demo script, no goal): %s\n", describe("median", full).c_str());
    return bench::exitStatus();
}
