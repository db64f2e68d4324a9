// Zip and unzip through the host's archive engine against `zip -r -6` and
// `unzip` on the same folders in the same run: wall time, archive size and
// peak resident memory (each side runs in a child process of its own).
// Agreement: `unzip` reads back our archive and we read back zip's, and both
// copies must equal the source folder (`diff -r`).
//   bench_zip [--mixed-mb=200] [--small-files=20000] [--rounds=3]
// The mixed folder also runs at an eighth of its size, so growth shows.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "host/QVZipArchive.hpp"

namespace fs = std::filesystem;

namespace {

// Made on the first call and kept in a static, so later calls share one folder; the process id
// keeps two runs at the same time apart.
fs::path workDir() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("qv-bench-zip-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Deterministic filler: `text` gives words (deflates well), otherwise bytes
// that do not compress.
void writeFile(const fs::path& p, std::size_t bytes, bool text, std::uint64_t seed) {
    std::ofstream out(p, std::ios::binary);
    static const char* const kWords[] = {"zip ",    "archive ", "entry ", "folder ", "page ",
                                         "native ", "plugin ",  "host\n", "data ",   "bench "};
    std::string block;
    block.reserve(1 << 16);
    // The + 1 makes seed 0 start from x = 1. The shifts and xors below turn 0 into 0, so a zero
    // state would repeat one word for the whole file.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    while (bytes > 0) {
        block.clear();
        while (block.size() < (1u << 16)) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            if (text) {
                block += kWords[x % 10];
            } else {
                block.append(reinterpret_cast<const char*>(&x), sizeof x);
            }
        }
        // A block is filled to at least 64 KiB whatever the file needs, so the last one is cut
        // here, perhaps in mid-word. A 100-byte file writes the first 100 bytes of its block; for
        // 0 bytes the loop is skipped and the open stream leaves an empty file.
        const std::size_t n = std::min(bytes, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        bytes -= n;
    }
}

// About `mb` MB: a third random bytes in large files, the rest text in large
// and middle-sized files.
fs::path makeMixed(const std::string& name, long mb) {
    const fs::path dir = workDir() / name;
    const std::size_t total = static_cast<std::size_t>(mb) << 20;
    std::size_t written = 0;
    for (int i = 0; written < total; ++i) {
        const fs::path sub = dir / ("d" + std::to_string(i % 5));
        fs::create_directories(sub);
        // Files come in threes: 8 MiB of random bytes, 4 MiB of text, 300 KiB of text, about 12.3
        // MiB a round. The next line trims the last file so the sum is exact: for 200 MB, 16
        // rounds give 196.7 MiB and file 48 gets the remaining 3.3.
        std::size_t size = (i % 3 == 0) ? (8u << 20) : (i % 3 == 1) ? (4u << 20) : (300u << 10);
        size = std::min(size, total - written);
        writeFile(sub / ("f" + std::to_string(i) + (i % 3 == 0 ? ".bin" : ".txt")), size, i % 3 != 0, i);
        written += size;
    }
    // A folder with no files is found by diff -r only if the archive stores directories as entries
    // of their own.
    fs::create_directories(dir / "empty");
    return dir;
}

fs::path makeSmall(long files) {
    const fs::path dir = workDir() / "small";
    for (long i = 0; i < files; ++i) {
        const fs::path sub = dir / ("d" + std::to_string(i % 100));
        // For i below 100, i % 100 is i itself, so the first hundred files each make their folder
        // and later ones find it there.
        if (i < 100) fs::create_directories(sub);
        // Sizes run from 0 to 4095 bytes: file 0 is empty, and file 111 gets 4107 % 4096 = 11. As
        // 37 is odd, 4096 files in a row have 4096 different sizes.
        writeFile(sub / ("f" + std::to_string(i) + ".txt"), static_cast<std::size_t>((i * 37) % 4096), true, i);
    }
    return dir;
}

// `work` run in a child process: wall time and peak resident set, like
// bench::runChild for the tools.
bench::ChildRun runForked(const std::function<bool()>& work) {
    bench::ChildRun r;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    // _exit skips the exit handlers and the flush of stdio buffers copied from the parent, which
    // would otherwise be written twice. The result of work travels back as the exit code, 0 for
    // true.
    if (pid == 0) ::_exit(work() ? 0 : 1);
    if (pid < 0) return r;
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this child, where getrusage for children would give the largest
    // peak of all those waited for so far.
    if (::wait4(pid, &status, 0, &usage) == pid) {
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.maxRssKB = usage.ru_maxrss;
        // A child killed by a signal has no exit code; -1 makes Side::add count it as failed.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return r;
}

bench::ChildRun shell(const std::string& command) { return bench::runChild({"/bin/sh", "-c", command}); }

// Inside single quotes the shell takes spaces and $ literally; the path itself must hold no single
// quote.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// The runs of one tool on one task: times are kept for a median, the peak is the highest of all
// runs, and one failure keeps ok false for good.
struct Side {
    std::vector<double> seconds;
    long maxRssKB = 0;
    bool ok = true;
    void add(const bench::ChildRun& r) {
        seconds.push_back(r.seconds);
        maxRssKB = std::max(maxRssKB, r.maxRssKB);
        ok = ok && r.status == 0;
    }
};

struct Measured {
    bench::Pair zip, unzip;
    std::uintmax_t oursBytes = 0, zipBytes = 0;
    // Index 0 is ours and 1 the tool's, in KB.
    long zipRss[2] = {0, 0}, unzipRss[2] = {0, 0};
};

std::string mb(double bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB", bytes / (1 << 20));
    return buf;
}

// The phases depend on each other: the archives of the last zip round feed every unzip round, and
// the folders of the last unzip round are what diff compares. All four are removed at the end, so
// the next call can use the same names.
Measured measure(const std::string& label, const fs::path& src, int rounds) {
    const fs::path ours = workDir() / "ours.zip", theirs = workDir() / "theirs.zip";
    const fs::path oursOut = workDir() / "ours-out", theirsOut = workDir() / "theirs-out";
    std::error_code ec;
    Side zipOurs, zipTool, unzipOurs, unzipTool;
    for (int i = 0; i < rounds; ++i) {
        // zip updates an archive that already exists, so a leftover would change the work being
        // timed.
        fs::remove(ours, ec);
        fs::remove(theirs, ec);
        auto a = [&] { zipOurs.add(runForked([&] { return QVZipArchive::createZipFileAtPath(ours.string(), src.string()); })); };
        // Running from inside src keeps entry names relative to it, so the unpacked tree lines up
        // with src in diff. exec replaces the shell with zip, leaving no shell waiting beside it.
        auto b = [&] { zipTool.add(shell("cd " + q(src) + " && exec zip -r -6 -q " + q(theirs) + " .")); };
        // The side that goes first changes each round, so that neither gains every time from files
        // the other has just read into the cache.
        if (i % 2 == 0) a(), b(); else b(), a();
    }
    for (int i = 0; i < rounds; ++i) {
        // Empty targets make both sides create their files, and no file from an earlier round can
        // hide one that is missing now.
        fs::remove_all(oursOut, ec);
        fs::remove_all(theirsOut, ec);
        // Each side unpacks the other's archive: both directions of agreement.
        auto a = [&] {
            unzipOurs.add(runForked(
                [&] { return QVZipArchive::unzipFileAtPath(theirs.string(), oursOut.string(), true, "", nullptr); }));
        };
        auto b = [&] { unzipTool.add(shell("exec unzip -q -o " + q(ours) + " -d " + q(theirsOut))); };
        if (i % 2 == 0) a(), b(); else b(), a();
    }
    bench::agree(zipOurs.ok && zipTool.ok && unzipOurs.ok && unzipTool.ok, label + ": a run failed");
    // diff exits with 0 only for equal trees; a difference and an error of diff itself both count
    // as disagreement.
    bench::agree(shell("exec diff -r " + q(src) + " " + q(oursOut)).status == 0,
                 label + ": our unzip of zip's archive differs from the folder");
    bench::agree(shell("exec diff -r " + q(src) + " " + q(theirsOut)).status == 0,
                 label + ": unzip of our archive differs from the folder");

    Measured m;
    m.zip = {bench::median(zipOurs.seconds), bench::median(zipTool.seconds)};
    m.unzip = {bench::median(unzipOurs.seconds), bench::median(unzipTool.seconds)};
    m.oursBytes = fs::file_size(ours, ec);
    m.zipBytes = fs::file_size(theirs, ec);
    m.zipRss[0] = zipOurs.maxRssKB, m.zipRss[1] = zipTool.maxRssKB;
    m.unzipRss[0] = unzipOurs.maxRssKB, m.unzipRss[1] = unzipTool.maxRssKB;
    fs::remove(ours, ec);
    fs::remove(theirs, ec);
    fs::remove_all(oursOut, ec);
    fs::remove_all(theirsOut, ec);
    return m;
}

void report(const std::string& label, const Measured& m) {
    bench::report("zip " + label + " vs zip -r -6", m.zip.ratio(), 1.2,
                  "ours " + bench::ms(m.zip.ours) + ", zip " + bench::ms(m.zip.anchor) + "; archive ours " +
                      mb(double(m.oursBytes)) + ", zip " + mb(double(m.zipBytes)) + "; peak RSS ours " +
                      mb(m.zipRss[0] * 1024.0) + ", zip " + mb(m.zipRss[1] * 1024.0));
    // An empty size for zip's archive gives 0 here instead of a division by zero.
    bench::report("zip " + label + " archive size vs zip -r -6", m.zipBytes ? double(m.oursBytes) / double(m.zipBytes) : 0,
                  1.2);
    bench::report("unzip " + label + " vs unzip", m.unzip.ratio(), 1.2,
                  "ours " + bench::ms(m.unzip.ours) + ", unzip " + bench::ms(m.unzip.anchor) + "; peak RSS ours " +
                      mb(m.unzipRss[0] * 1024.0) + ", unzip " + mb(m.unzipRss[1] * 1024.0));
}

}  // namespace

int main(int argc, char** argv) {
    bench::Args args(argc, argv);
    const int rounds = static_cast<int>(args.get("rounds", 3));
    const long mixedMb = args.get("mixed-mb", 200);
    const long smallFiles = args.get("small-files", 20000);
    // Checked before any folder is made, so this early return has nothing to clean up.
    if (shell("command -v zip && command -v unzip && command -v diff").status != 0) {
        std::fprintf(stderr, "bench_zip needs zip, unzip and diff\n");
        return 1;
    }

    // Below 8 MB the division gives 0 and the folder would hold no files, hence the minimum of 1.
    // The default of 200 gives 25.
    const auto smallMixed = makeMixed("mixed-small", std::max(1L, mixedMb / 8));
    const Measured s = measure("mixed " + std::to_string(std::max(1L, mixedMb / 8)) + " MB", smallMixed, rounds);
    // Removed before the large folder is built, so the two never take disk space together.
    fs::remove_all(smallMixed);
    const auto mixed = makeMixed("mixed", mixedMb);
    const Measured l = measure("mixed " + std::to_string(mixedMb) + " MB", mixed, rounds);
    report("mixed " + std::to_string(mixedMb) + " MB", l);
    // Only our own times go in, at 25 and 200 MB by default; the small run appears in no other
    // report.
    bench::reportScaling("zip mixed", s.zip.ours, double(mixedMb / 8) * (1 << 20), l.zip.ours,
                         double(mixedMb) * (1 << 20));
    bench::reportScaling("unzip mixed", s.unzip.ours, double(mixedMb / 8) * (1 << 20), l.unzip.ours,
                         double(mixedMb) * (1 << 20));
    fs::remove_all(mixed);

    const auto small = makeSmall(smallFiles);
    report(std::to_string(smallFiles) + " small files", measure("small files", small, rounds));
    std::error_code ec;
    // Takes the small-files folder with it; with ec, a failed removal does not throw and the exit
    // status still gets returned.
    fs::remove_all(workDir(), ec);
    return bench::exitStatus();
}
