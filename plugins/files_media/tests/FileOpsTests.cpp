/*
 * Tests pgfile::moveEntry directly, without a plugin, on a small tree that is moved into a
 * destination folder under the test root. Where /dev/shm exists the tree starts there, so a plain
 * rename may not be possible. Elsewhere both ends lie under the root and the same expectations
 * apply to an ordinary move.
 */
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/tests/support/TestEnvironment.hpp"
#include "plugins/files_media/PGFileOps.hpp"

namespace file_ops_tests {

namespace fs = std::filesystem;
using pgfile::FileError;

// Moves between file systems go through a staging copy beside the
// destination; /dev/shm is a separate memory file system where there is one.
class FileOpsTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The process id keeps test processes that run at the same time out of each other's folder
        // in the shared location.
        other = fs::path(fs::is_directory("/dev/shm") ? "/dev/shm" : root.string()) /
                ("fileops-" + std::to_string(::getpid()));
        fs::create_directories(other / "tree" / "sub");
        std::ofstream(other / "tree" / "sub" / "f.txt") << "data";
    }
    void TearDown() override {
        // The error_code overload keeps a failed clean-up from throwing, so the base tear-down
        // still runs.
        std::error_code ec;
        fs::remove_all(other, ec);
        PlatformTest::TearDown();
    }
    // Sorted because directory iteration has no defined order, which lets callers compare whole
    // lists.
    std::vector<std::string> names(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path other;
};

TEST_F(FileOpsTest, MoveAcrossFileSystemsReplacesOrKeepsTheDestination) {
    const fs::path dest = root / "dest";
    fs::create_directories(dest / "full" / "x");
    fs::create_directories(dest / "empty");

    // A non-empty destination directory stays, the source too, and no staging copy is left.
    EXPECT_EQ(pgfile::moveEntry((other / "tree").string(), (dest / "full").string(), dest.string()),
              FileError::InvalidModification);
    EXPECT_TRUE(fs::exists(dest / "full" / "x"));
    EXPECT_TRUE(fs::exists(other / "tree" / "sub" / "f.txt"));
    EXPECT_EQ(names(dest), (std::vector<std::string>{"empty", "full"}));

    // An empty optional means success. This second move uses the same source, so it also depends
    // on the refused one having left the tree whole.
    EXPECT_EQ(pgfile::moveEntry((other / "tree").string(), (dest / "empty").string(), dest.string()), std::nullopt);
    std::ifstream in(dest / "empty" / "sub" / "f.txt");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "data");
    EXPECT_FALSE(fs::exists(other / "tree"));
    EXPECT_EQ(names(dest), (std::vector<std::string>{"empty", "full"}));
}

}  // namespace file_ops_tests
