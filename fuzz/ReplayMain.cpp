// Replays inputs through a fuzz target without libFuzzer, so that the normal
// (gcc, sanitizer) test build runs every target over its seed corpus.
// Usage: fuzz_replay <target> <files or folders>. Every target is linked into
// this one executable; the first argument names the one to run. The others
// are files or folders; a folder contributes each regular file in it, in name
// order. No input at all is an error: a corpus that went missing must not pass
// as a clean run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/ReplayTargets.hpp"

namespace {

std::vector<std::filesystem::path> inputsOf(const std::filesystem::path& arg) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
        for (const auto& entry : std::filesystem::directory_iterator(arg, ec))
            if (entry.is_regular_file(ec)) out.push_back(entry.path());
        std::sort(out.begin(), out.end());
    } else if (std::filesystem::is_regular_file(arg, ec)) {
        out.push_back(arg);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const ReplayTarget* target = nullptr;
    for (std::size_t t = 0; argc > 1 && t < kReplayTargetCount; ++t)
        if (std::string(argv[1]) == kReplayTargets[t].name) target = &kReplayTargets[t];
    if (target == nullptr) {
        std::fprintf(stderr, "usage: %s <target> <files or folders>; targets:\n", argv[0]);
        for (std::size_t t = 0; t < kReplayTargetCount; ++t) std::fprintf(stderr, "  %s\n", kReplayTargets[t].name);
        return 1;
    }
    std::size_t replayed = 0;
    for (int i = 2; i < argc; ++i) {
        for (const auto& path : inputsOf(argv[i])) {
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", path.c_str());
                return 1;
            }
            std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
            // A fresh heap copy of exactly the input's size, so that a read past
            // its end reaches the sanitizer's red zone.
            std::vector<std::uint8_t> exact(bytes);
            static std::uint8_t none = 0;
            target->entry(exact.empty() ? &none : exact.data(), exact.size());
            ++replayed;
        }
    }
    if (replayed == 0) {
        std::fprintf(stderr, "no inputs found\n");
        return 1;
    }
    std::fprintf(stderr, "%zu inputs replayed\n", replayed);
    return 0;
}
