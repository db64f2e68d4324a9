// The pure-white check of a rendered web view against a different code path
// over the same snapshot: a word-wise AND over the whole buffer in 4 KiB
// blocks (which the compiler vectorises), stopping at the first block that is
// not all white. Two cases: an all-white snapshot (the whole buffer is read)
// and one with a grey pixel a third of the way down (both must stop early).
//   bench_white_check [--width=1284] [--height=2778] [--rounds=51]
#include <cstdint>
#include <cstring>
#include <string>

#include "bench/BenchSupport.hpp"
#include "host/SLVCoreAppFrame.hpp"

namespace {

bool allOnesAnchor(const SLVSnapshot& s) {
    const std::uint8_t* p = s.rgba.data();
    const std::size_t size = s.rgba.size();
    constexpr std::size_t kBlock = 4096;
    std::size_t at = 0;
    for (; at + kBlock <= size; at += kBlock) {
        std::uint64_t acc = ~std::uint64_t{0};
        for (std::size_t i = 0; i < kBlock; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + at + i, 8);
            acc &= w;
        }
        if (acc != ~std::uint64_t{0}) return false;
    }
    for (; at < size; ++at)
        if (p[at] != 0xFF) return false;
    return true;
}

void run(const std::string& name, const SLVSnapshot& s, bool expected, int rounds) {
    const bool ours = checkImageIsPureWhite(s, SLVWhiteCheckAll);
    const bool anchor = allOnesAnchor(s);
    bench::agree(ours == expected && anchor == expected, name + ": the checks disagree on the answer");
    int sink = 0;
    constexpr int kInner = 20;
    auto pair = bench::alternate(
        rounds, [&] { for (int i = 0; i < kInner; ++i) sink += checkImageIsPureWhite(s, SLVWhiteCheckAll); },
        [&] { for (int i = 0; i < kInner; ++i) sink += allOnesAnchor(s); });
    if (sink < 0) std::puts("");
    bench::report("white check " + name + " vs word-wise AND", pair.ratio(), 1.5,
                  "ours " + bench::ms(pair.ours / kInner) + ", anchor " + bench::ms(pair.anchor / kInner));
}

}  // namespace

int main(int argc, char** argv) {
    bench::Args args(argc, argv);
    const int width = static_cast<int>(args.get("width", 1284));
    const int height = static_cast<int>(args.get("height", 2778));
    const int rounds = static_cast<int>(args.get("rounds", 51));
    const SLVSnapshot white = SLVSnapshot::filled(width, height, 255, 255, 255);
    SLVSnapshot marked = white;
    marked.setPixel(width / 2, height / 3, 250, 250, 250);
    run("all white", white, true, rounds);
    run("grey pixel at one third", marked, false, rounds);
    return bench::exitStatus();
}
