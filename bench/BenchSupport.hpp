#pragma once
// Shared pieces of the benchmarks: command-line sizes, alternating timing of
// the project's path and its anchor on the same input, agreement checks and
// the one-line report of a ratio against its goal.
//
// Every benchmark prints one line per measured pair:
//   RATIO <name>: <ratio> (goal <= <goal>) [met|MISSED] ...details
// and exits non-zero only when it could not run or when the two outputs
// disagree (a missed goal is reported, not a failure).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Sizes and counts from "--name=value" arguments; `fallback` otherwise.
class Args {
public:
    Args(int argc, char** argv) : args_(argv + 1, argv + argc) {}
    long get(const std::string& name, long fallback) const {
        const std::string prefix = "--" + name + "=";
        for (const auto& a : args_) {
            if (a.rfind(prefix, 0) == 0) {
                char* end = nullptr;
                const long v = std::strtol(a.c_str() + prefix.size(), &end, 10);
                if (end && *end == '\0' && v > 0) return v;
                std::fprintf(stderr, "bad value in %s\n", a.c_str());
                std::exit(2);
            }
        }
        return fallback;
    }
    bool has(const std::string& flag) const { return std::find(args_.begin(), args_.end(), "--" + flag) != args_.end(); }

private:
    std::vector<std::string> args_;
};

inline double secondsOf(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Median seconds of each side over `rounds` rounds, project and anchor
// alternating (the order flips every round, so neither always runs warm).
struct Pair {
    double ours = 0;
    double anchor = 0;
    double ratio() const { return anchor > 0 ? ours / anchor : 0; }
};
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
inline Pair alternate(int rounds, const std::function<void()>& ours, const std::function<void()>& anchor) {
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            a.push_back(secondsOf(ours));
            b.push_back(secondsOf(anchor));
        } else {
            b.push_back(secondsOf(anchor));
            a.push_back(secondsOf(ours));
        }
    }
    return {median(a), median(b)};
}

// Failures of agreement: counted, printed, and turned into the exit status.
inline int& failures() {
    static int n = 0;
    return n;
}
inline bool agree(bool same, const std::string& what) {
    if (!same) {
        std::printf("DISAGREE %s\n", what.c_str());
        ++failures();
    }
    return same;
}
inline int exitStatus() { return failures() == 0 ? 0 : 1; }

inline void report(const std::string& name, double ratio, double goal, const std::string& details = "") {
    std::printf("RATIO %s: %.3f (goal <= %.2f) %s%s%s\n", name.c_str(), ratio, goal, ratio <= goal ? "met" : "MISSED",
                details.empty() ? "" : "  ", details.c_str());
    std::fflush(stdout);
}

// Data paths are measured at two sizes a factor apart: the ratio of their
// per-byte costs shows whether the cost grows linearly (1.0) or faster.
inline void reportScaling(const std::string& name, double smallSeconds, double smallBytes, double largeSeconds,
                          double largeBytes, double goal = 1.5) {
    const double perByteSmall = smallBytes > 0 ? smallSeconds / smallBytes : 0;
    const double perByteLarge = largeBytes > 0 ? largeSeconds / largeBytes : 0;
    char details[160];
    std::snprintf(details, sizeof details, "per-byte %.3g ns at %.0f bytes, %.3g ns at %.0f bytes",
                  perByteSmall * 1e9, smallBytes, perByteLarge * 1e9, largeBytes);
    report(name + " per-byte growth", perByteSmall > 0 ? perByteLarge / perByteSmall : 0, goal, details);
}

// The same two sizes through the anchor too: where the bare library's own
// per-byte cost grows (the allocator and page faults on fresh large buffers),
// the goal is on our growth over the anchor's, both printed.
inline void reportScalingAgainstAnchor(const std::string& name, const Pair& small, double smallBytes, const Pair& large,
                                       double largeBytes, double goal = 1.5) {
    auto growth = [&](double s, double l) { return s > 0 && smallBytes > 0 ? (l / largeBytes) / (s / smallBytes) : 0; };
    const double ours = growth(small.ours, large.ours), anchor = growth(small.anchor, large.anchor);
    char details[200];
    std::snprintf(details, sizeof details, "growth ours %.2f, anchor %.2f (per-byte %.3g ns at %.0f bytes, %.3g ns at %.0f bytes)",
                  ours, anchor, small.ours / smallBytes * 1e9, smallBytes, large.ours / largeBytes * 1e9, largeBytes);
    report(name + " per-byte growth over the anchor's", anchor > 0 ? ours / anchor : 0, goal, details);
}

// Paints a photo-like picture (gradients, a grid and some noise, the same
// for the same size) into `px`, any RGBA buffer whose `pixel(x, y)` gives the
// pixel's four bytes.
template <class Pixels>
void paintPhoto(Pixels& px, int width, int height) {
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) & 31) - 16;
            auto* p = px.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + noise, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / height + noise, 0, 255));
            p[2] = static_cast<std::uint8_t>(((x / 64 + y / 64) % 2) ? 200 : 50);
        }
}

inline std::string ms(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f ms", seconds * 1e3);
    return buf;
}

// A child process run to its end: wall time, peak resident set (from wait4)
// and exit status. Its standard output goes to `stdoutPath` (or /dev/null),
// its standard error to /dev/null.
struct ChildRun {
    double seconds = 0;
    long maxRssKB = 0;
    int status = -1;  // exit status, -1 when it did not exit normally
};
inline ChildRun runChild(const std::vector<std::string>& argv, const std::string& stdoutPath = "/dev/null") {
    ChildRun result;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDWR);
        if (out >= 0) ::dup2(out, 1);
        if (null >= 0) ::dup2(null, 2), ::dup2(null, 0);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (pid < 0) return result;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) == pid) {
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        result.maxRssKB = usage.ru_maxrss;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

}  // namespace bench
