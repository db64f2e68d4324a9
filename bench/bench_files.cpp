// File digests, the folder-size walk and debug log lines against the plain
// tools and a plain stdio writer of the same log chain, on the same input in the same run, each
// output checked against the anchor's.
//   bench_files [--digest-mb=8] [--tree-files=100000] [--log-lines=20000] [--rounds=5]
// Digests run at the given size and at 8 times it.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "bench/BenchSupport.hpp"
#include "host/PTFSUtil.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Sandbox.hpp"
#include "plugins/files_media/PGFile.hpp"
#include "plugins/files_media/PXLog.hpp"

namespace fs = std::filesystem;

namespace {

// Inside the sandbox's temporary root, which goes away when the process exits.
fs::path workDir() {
    static fs::path dir = [] {
        auto d = platform::Sandbox::shared().tmp() / "bench-files";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

fs::path makeFile(const std::string& name, long mb) {
    auto f = workDir() / name;
    std::ofstream out(f, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) & 0xFF);
    for (long i = 0; i < mb; ++i) {
        block[0] = static_cast<char>(i);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return f;
}

fs::path makeTree(long files) {
    auto t = workDir() / "tree";
    for (long i = 0; i < files; ++i) {
        auto dir = t / ("d" + std::to_string(i % 50)) / ("e" + std::to_string(i % 7));
        if (i < 350) fs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(i))) << std::string(static_cast<std::size_t>(i % 512), 'x');
    }
    return t;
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
std::string firstWord(const std::string& text) { return text.substr(0, text.find_first_of(" \t\n")); }

bench::Pair digest(const std::string& tool, const fs::path& f, int rounds) {
    auto ours = [&] {
        return tool == "md5sum" ? PGFile::fileMD5HashWithPath(f.string()) : PGFile::fileSha1HashWithPath(f.string());
    };
    const std::string command = tool + " '" + f.string() + "'";
    const auto mine = ours();
    const std::string theirs = firstWord(run(command));
    bench::agree(mine && *mine == theirs, tool + " of " + f.filename().string() + ": ours " + mine.value_or("none") +
                                              ", tool " + theirs);
    return bench::alternate(rounds, [&] { (void)ours(); }, [&] { (void)run(command); });
}

void digests(long mb, int rounds) {
    const auto small = makeFile("small.bin", mb);
    const auto large = makeFile("large.bin", mb * 8);
    for (const std::string tool : {"md5sum", "sha1sum"}) {
        const auto s = digest(tool, small, rounds);
        const auto l = digest(tool, large, rounds);
        bench::report("digest vs " + tool, l.ratio(), 1.2,
                      "ours " + bench::ms(l.ours) + ", " + tool + " " + bench::ms(l.anchor) + " on " +
                          std::to_string(mb * 8) + " MB");
        bench::reportScaling("digest " + tool, s.ours, double(mb << 20), l.ours, double((mb * 8) << 20));
    }
    fs::remove(small);
    fs::remove(large);
}

// `du -sb` adds the apparent size of every directory; the walk counts only
// regular files. Their difference must be exactly the directories' sizes.
void folderWalk(long files, int rounds) {
    const auto t = makeTree(files);
    std::int64_t dirs = 0, fileCount = 0;
    const std::int64_t ours = PTFSUtil::folderSizeAtPath(t.string(), true, &dirs, &fileCount);
    const long long du = std::atoll(firstWord(run("du -sb '" + t.string() + "'")).c_str());
    long long dirBytes = 0;
    long long dirsSeen = 0;
    struct stat st {};
    if (::lstat(t.c_str(), &st) == 0) dirBytes += st.st_size, ++dirsSeen;
    for (const auto& e : fs::recursive_directory_iterator(t))
        if (e.is_directory() && ::lstat(e.path().c_str(), &st) == 0) dirBytes += st.st_size, ++dirsSeen;
    bench::agree(fileCount == files, "walk counted " + std::to_string(fileCount) + " files of " + std::to_string(files));
    bench::agree(ours + dirBytes == du, "walk " + std::to_string(ours) + " + directories " + std::to_string(dirBytes) +
                                            " != du -sb " + std::to_string(du));
    const auto pair = bench::alternate(
        rounds, [&] { (void)PTFSUtil::folderSizeAtPath(t.string(), true, &dirs, &fileCount); },
        [&] { (void)run("du -sb '" + t.string() + "'"); });
    bench::report("folder walk vs du -sb", pair.ratio(), 1.2,
                  "ours " + bench::ms(pair.ours) + ", du " + bench::ms(pair.anchor) + " at " + std::to_string(files) +
                      " files; sizes: files " + std::to_string(ours) + " B (both count), directories " +
                      std::to_string(dirBytes) + " B in " + std::to_string(dirsSeen) + " (du only)");
    fs::remove_all(t);
}

// Every file under `dir` by name, with its bytes.
std::map<std::string, std::string> filesUnder(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        files[e.path().filename().string()].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// The chain written with plain stdio: lines buffered by fwrite, one stat of
// the current path a line (a deleted file is re-created), and once 10240
// bytes of lines are in, the link to the next numbered file, fclose and fopen.
void plainChain(const fs::path& dir, const std::string& line, long lines) {
    static const char marker[4] = {'\xFF', '\xFF', '\xFF', '\xFF'};
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string path = (dir / "px.log").string();
    FILE* f = std::fopen(path.c_str(), "wb");
    std::uint64_t bytes = 0;
    long index = 0;
    for (long i = 0; i < lines; ++i) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            std::fclose(f);
            f = std::fopen(path.c_str(), "wb");
            bytes = 0;
        }
        if (bytes >= PXLog::kFileLimit) {
            const std::string next = "px" + std::to_string(index++) + ".log";
            std::fwrite(marker, 1, 4, f);
            std::fwrite(next.data(), 1, next.size(), f);
            std::fwrite(marker, 1, 4, f);
            std::fclose(f);
            path = (dir / next).string();
            f = std::fopen(path.c_str(), "wb");
            bytes = 0;
        }
        bytes += line.size();
        std::fwrite(line.data(), 1, line.size(), f);
    }
    std::fclose(f);
}

// Lines through the debug log (queued, written by a background drain, files
// rolled at their limit) until the log is closed, against the same chain
// written with plain stdio; both start from an empty folder.
void logLines(long lines, int rounds) {
    const std::string line = "[LOG] : " + std::string(90, 'y') + "\r\n";
    const auto dir = workDir() / "log";
    const auto plainDir = workDir() / "plain-log";
    auto ours = [&] {
        fs::remove_all(dir);
        auto& log = PXLog::sharedInstanceWithPath(dir.string());
        for (long i = 0; i < lines; ++i) log.logToPXDebugConsole(line);
        platform::MainLoop::shared().runUntilIdle();
        PXLog::resetForTesting();  // waits for the drain and closes the file
    };
    auto plain = [&] { plainChain(plainDir, line, lines); };
    ours();
    plain();
    const auto mine = filesUnder(dir), theirs = filesUnder(plainDir);
    bench::agree(mine == theirs && !mine.empty(), "the log's " + std::to_string(mine.size()) +
                                                      " files differ from the plain chain's " +
                                                      std::to_string(theirs.size()));
    const auto pair = bench::alternate(rounds, ours, plain);
    bench::report("log lines vs fwrite rolling the same chain", pair.ratio(), 3.0,
                  "ours " + bench::ms(pair.ours) + ", fwrite " + bench::ms(pair.anchor) + " for " +
                      std::to_string(lines) + " lines in " + std::to_string(mine.size()) +
                      " files (the anchor now rolls its files and checks its path a line as ours does)");
}

}  // namespace

int main(int argc, char** argv) {
    bench::Args args(argc, argv);
    const int rounds = static_cast<int>(args.get("rounds", 5));
    platform::MainLoop::shared().bindToCurrentThread();
    platform::Sandbox::shared().useTemporaryRoot();
    digests(args.get("digest-mb", 8), rounds);
    folderWalk(args.get("tree-files", 100000), rounds);
    logLines(args.get("log-lines", 20000), rounds);
    platform::Sandbox::shared().removeTemporaryRoot();
    return bench::exitStatus();
}
