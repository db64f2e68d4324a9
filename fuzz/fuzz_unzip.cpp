// Pages unzip archives they downloaded or wrote: any bytes reach the unzip.
// Whatever the archive holds, nothing may be written outside the target
// folder, and nothing may crash. Input: the archive's bytes.
//
// The work folder holds the archive, a bait file and the target, in which a
// symbolic link "up" points back out at the work folder (an entry may replace
// the link, never write through it); after each run the work folder must hold
// exactly those three, with the bait unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Zip.hpp"

namespace fuzz_unzip {

namespace fs = std::filesystem;

namespace {

const fs::path& work() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("qv-fuzz-unzip-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

const char kBait[] = "bait";

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "unzip wrote outside its target: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path archive = work() / "in.zip";
    const fs::path target = work() / "target";
    const fs::path bait = work() / "bait.txt";
    std::error_code ec;
    fs::remove_all(target, ec);
    fs::create_directories(target);
    fs::create_symlink(work(), target / "up", ec);
    std::ofstream(bait, std::ios::binary) << kBait;
    {
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    platform::zip::UnzipLimits limits;
    limits.maxEntryBytes = 1 << 20;
    limits.maxTotalBytes = 4 << 20;
    (void)platform::zip::unzip(archive, target, true, limits);

    int count = 0;
    for (const auto& e : fs::directory_iterator(work())) {
        ++count;
        const auto name = e.path().filename().string();
        check(name == "in.zip" || name == "target" || name == "bait.txt", name.c_str());
    }
    check(count == 3, "work folder");
    std::ifstream in(bait, std::ios::binary);
    check(std::string(std::istreambuf_iterator<char>(in), {}) == kBait, "bait.txt changed");
    return 0;
}

}  // namespace fuzz_unzip
