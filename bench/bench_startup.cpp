// Start-up of the executable: wall time and peak memory of `app --help` and
// of the bundled demo, as child processes, against /bin/true (a process that
// loads only the C library) on the same machine in the same run.
//   bench_startup [--rounds=15]
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"

int main(int argc, char** argv) {
    bench::Args args(argc, argv);
    const int rounds = static_cast<int>(args.get("rounds", 15));
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        double goal;
    };
    const std::vector<Case> cases = {
        {"app --help", {QV_APP_EXE, "--help"}, 10.0},
        {"app demo", {QV_APP_EXE, "--package", QV_DEMO_DIR}, 60.0},
    };
    const std::vector<std::string> anchor = {"/bin/true"};
    for (const auto& c : cases) {
        std::vector<double> ours, base;
        long rss = 0, baseRss = 0;
        bool clean = true;
        for (int i = 0; i < rounds; ++i) {
            const auto a = bench::runChild(c.argv);
            const auto b = bench::runChild(anchor);
            clean = clean && a.status == 0 && b.status == 0;
            ours.push_back(a.seconds);
            base.push_back(b.seconds);
            rss = std::max(rss, a.maxRssKB);
            baseRss = std::max(baseRss, b.maxRssKB);
        }
        bench::agree(clean, std::string(c.name) + " did not exit with status 0");
        const double t = bench::median(ours), tb = bench::median(base);
        bench::report(std::string(c.name) + " start vs /bin/true", tb > 0 ? t / tb : 0, c.goal,
                      bench::ms(t) + " and " + std::to_string(rss / 1024) + " MB peak; /bin/true " + bench::ms(tb) +
                          " and " + std::to_string(baseRss / 1024) + " MB");
    }
    return bench::exitStatus();
}
