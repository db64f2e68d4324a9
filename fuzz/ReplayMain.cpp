// Replays inputs through a fuzz target without libFuzzer, so that the normal
// (gcc, sanitizer) test build runs every target over its seed corpus.
// Usage: fuzz_replay [--seconds N] <target> <files or folders>. Every target
// is linked into this one executable; the first argument names the one to
// run. The others are files or folders; a folder contributes each regular
// file in it, in name order. No input at all is an error: a corpus that went
// missing must not pass as a clean run.
//
// Each input runs under an alarm of N seconds (default: the fuzz build's
// per-input limit); an input that runs past it ends the replay with its name.
// The time each input took is printed after it (to set that limit from).
// Under the sanitizers, a fault (an allocation past the limit the test sets
// in ASAN_OPTIONS included) is followed by the name of the input that caused
// it.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QV_REPLAY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_REPLAY_SANITIZED 1
#endif
#endif
#ifdef QV_REPLAY_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

#include "fuzz/ReplayTargets.hpp"

namespace replay_main {

namespace {

#ifdef QV_FUZZ_INPUT_SECONDS
constexpr unsigned kDefaultSeconds = QV_FUZZ_INPUT_SECONDS;
#else
constexpr unsigned kDefaultSeconds = 5;
#endif

// What the signal handler and the sanitizer's death callback print: set
// before each input, read only there.
char gCurrentInput[4096];
unsigned gSeconds = kDefaultSeconds;

void writeAll(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

void onAlarm(int) {
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%u", gSeconds);
    writeAll("input ");
    writeAll(gCurrentInput);
    writeAll(" ran past the ");
    writeAll(seconds);
    writeAll("-second limit\n");
    ::_exit(3);
}

[[maybe_unused]] void onSanitizerDeath() {
    if (gCurrentInput[0] == '\0') return;
    writeAll("failed on input ");
    writeAll(gCurrentInput);
    writeAll("\n");
}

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

int usage(const char* self) {
    std::fprintf(stderr, "usage: %s [--seconds N] <target> <files or folders>; targets:\n", self);
    for (std::size_t t = 0; t < kReplayTargetCount; ++t) std::fprintf(stderr, "  %s\n", kReplayTargets[t].name);
    return 1;
}

}  // namespace

}  // namespace replay_main

int main(int argc, char** argv) {
    using namespace replay_main;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--seconds") {
        const long seconds = std::strtol(argv[2], nullptr, 10);
        if (seconds <= 0) return usage(argv[0]);
        gSeconds = static_cast<unsigned>(seconds);
        first = 3;
    }
    const ReplayTarget* target = nullptr;
    for (std::size_t t = 0; argc > first && t < kReplayTargetCount; ++t)
        if (std::string(argv[first]) == kReplayTargets[t].name) target = &kReplayTargets[t];
    if (target == nullptr) return usage(argv[0]);
#ifdef QV_REPLAY_SANITIZED
    __sanitizer_set_death_callback(&onSanitizerDeath);
#endif
    struct sigaction action {};
    action.sa_handler = &onAlarm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);

    std::size_t replayed = 0;
    for (int i = first + 1; i < argc; ++i) {
        for (const auto& path : inputsOf(argv[i])) {
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", path.c_str());
                return 1;
            }
            std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
            std::snprintf(gCurrentInput, sizeof gCurrentInput, "%s", path.c_str());
            // A fresh heap copy of exactly the input's size, so that a read past
            // its end reaches the sanitizer's red zone.
            std::vector<std::uint8_t> exact(bytes);
            static std::uint8_t none = 0;
            const auto started = std::chrono::steady_clock::now();
            ::alarm(gSeconds);
            target->entry(exact.empty() ? &none : exact.data(), exact.size());
            ::alarm(0);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            std::fprintf(stderr, "  done in %lld ms\n", static_cast<long long>(ms.count()));
            gCurrentInput[0] = '\0';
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

#undef QV_REPLAY_SANITIZED
