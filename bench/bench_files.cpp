// File digests, folder sizes and debug log lines against the plain tools and
// a plain buffered writer, on the same input in the same run.
// Knobs: QV_BENCH_FILE_MB (digest file size, default 32), QV_BENCH_TREE_FILES
// (files in the measured tree, default 2000), QV_BENCH_LOG_LINES (default 20000).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "host/PTFSUtil.hpp"
#include "host/SLVCore.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Sandbox.hpp"
#include "plugins/files_media/PGFile.hpp"
#include "plugins/files_media/PXLog.hpp"

namespace fs = std::filesystem;

namespace {

long knob(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && std::atol(v) > 0 ? std::atol(v) : fallback;
}

// Inside the sandbox's temporary root, which goes away when the process exits.
fs::path workDir() {
    static fs::path dir = [] {
        auto d = platform::Sandbox::shared().tmp() / "bench-files";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

const fs::path& bigFile() {
    static fs::path p = [] {
        auto f = workDir() / "big.bin";
        std::ofstream out(f, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) & 0xFF);
        for (long i = 0; i < knob("QV_BENCH_FILE_MB", 32); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
        return f;
    }();
    return p;
}

const fs::path& tree() {
    static fs::path p = [] {
        auto t = workDir() / "tree";
        const long files = knob("QV_BENCH_TREE_FILES", 2000);
        for (long i = 0; i < files; ++i) {
            auto dir = t / ("d" + std::to_string(i % 50)) / ("e" + std::to_string(i % 7));
            fs::create_directories(dir);
            std::ofstream(dir / ("f" + std::to_string(i))) << std::string(static_cast<std::size_t>(i % 4096), 'x');
        }
        return t;
    }();
    return p;
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* f = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, f)) out += buf;
        ::pclose(f);
    }
    return out;
}

double seconds(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DigestMD5(benchmark::State& state) {
    const auto& f = bigFile();
    double ours = 0, tool = 0;
    for (auto _ : state) {
        ours += seconds([&] { benchmark::DoNotOptimize(PGFile::fileMD5HashWithPath(f.string())); });
        tool += seconds([&] { benchmark::DoNotOptimize(run("md5sum '" + f.string() + "'")); });
    }
    state.counters["ratio_vs_md5sum"] = tool > 0 ? ours / tool : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(f)));
}
BENCHMARK(BM_DigestMD5)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DigestSHA1(benchmark::State& state) {
    const auto& f = bigFile();
    double ours = 0, tool = 0;
    for (auto _ : state) {
        ours += seconds([&] { benchmark::DoNotOptimize(PGFile::fileSha1HashWithPath(f.string())); });
        tool += seconds([&] { benchmark::DoNotOptimize(run("sha1sum '" + f.string() + "'")); });
    }
    state.counters["ratio_vs_sha1sum"] = tool > 0 ? ours / tool : 0;
}
BENCHMARK(BM_DigestSHA1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FolderSize(benchmark::State& state) {
    const auto& t = tree();
    double ours = 0, tool = 0;
    for (auto _ : state) {
        ours += seconds([&] {
            std::int64_t dirs = 0, files = 0;
            benchmark::DoNotOptimize(PTFSUtil::folderSizeAtPath(t.string(), true, &dirs, &files));
        });
        tool += seconds([&] { benchmark::DoNotOptimize(run("du -sb '" + t.string() + "'")); });
    }
    state.counters["ratio_vs_du"] = tool > 0 ? ours / tool : 0;
}
BENCHMARK(BM_FolderSize)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LogLines(benchmark::State& state) {
    const long lines = knob("QV_BENCH_LOG_LINES", 20000);
    const std::string line = "[LOG] : " + std::string(90, 'y') + "\r\n";
    double ours = 0, plain = 0;
    for (auto _ : state) {
        PXLog::resetForTesting();
        const auto dir = workDir() / "log";
        fs::remove_all(dir);
        auto& log = PXLog::sharedInstanceWithPath(dir.string());
        ours += seconds([&] {
            for (long i = 0; i < lines; ++i) log.logToPXDebugConsole(line);
            platform::MainLoop::shared().runUntilIdle();
        });
        plain += seconds([&] {
            FILE* f = std::fopen((workDir() / "plain.log").c_str(), "wb");
            for (long i = 0; i < lines; ++i) std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        });
    }
    PXLog::resetForTesting();
    state.counters["ratio_vs_buffered_writer"] = plain > 0 ? ours / plain : 0;
}
BENCHMARK(BM_LogLines)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
