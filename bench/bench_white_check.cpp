// The pure-white check of a rendered web view against a plain memcmp of the
// same snapshot with a white row, on a 1284 x 2778 RGBA snapshot.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "host/SLVCoreAppFrame.hpp"

namespace {

constexpr int kWidth = 1284;
constexpr int kHeight = 2778;

const SLVSnapshot& whiteSnapshot() {
    static const SLVSnapshot s = SLVSnapshot::filled(kWidth, kHeight, 255, 255, 255);
    return s;
}

bool plainMemcmp(const SLVSnapshot& s) {
    static const std::vector<std::uint8_t> row(std::size_t(kWidth) * 4, 0xFF);
    const std::size_t rowBytes = row.size();
    for (int y = 0; y < s.height; ++y)
        if (std::memcmp(s.rgba.data() + std::size_t(y) * rowBytes, row.data(), rowBytes) != 0) return false;
    return true;
}

void BM_WhiteCheck(benchmark::State& state) {
    const auto& s = whiteSnapshot();
    for (auto _ : state) benchmark::DoNotOptimize(checkImageIsPureWhite(s, SLVWhiteCheckAll));
}
BENCHMARK(BM_WhiteCheck);

void BM_PlainMemcmp(benchmark::State& state) {
    const auto& s = whiteSnapshot();
    for (auto _ : state) benchmark::DoNotOptimize(plainMemcmp(s));
}
BENCHMARK(BM_PlainMemcmp);

// Both paths in the same run, alternating; reports the time ratio (goal <= 1.5).
void BM_WhiteCheckRatio(benchmark::State& state) {
    const auto& s = whiteSnapshot();
    using clock = std::chrono::steady_clock;
    clock::duration ours{}, plain{};
    for (auto _ : state) {
        auto t0 = clock::now();
        benchmark::DoNotOptimize(checkImageIsPureWhite(s, SLVWhiteCheckAll));
        auto t1 = clock::now();
        benchmark::DoNotOptimize(plainMemcmp(s));
        auto t2 = clock::now();
        ours += t1 - t0;
        plain += t2 - t1;
    }
    state.counters["ratio"] = plain.count() > 0 ? double(ours.count()) / double(plain.count()) : 0.0;
}
BENCHMARK(BM_WhiteCheckRatio);

}  // namespace

BENCHMARK_MAIN();
