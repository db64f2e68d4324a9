/*
 * Builds small directory trees with symbolic links in the test root and checks the byte, directory
 * and file counts that `PTFSUtil` reports for them.
 */
#include <filesystem>
#include <fstream>

#include "host/PTFSUtil.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace fs_util_tests {

namespace fs = std::filesystem;

namespace {

class FSUtilTest : public qvtest::PlatformTest {
protected:
    void put(const fs::path& p, std::size_t bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
    }
};

TEST_F(FSUtilTest, SizeWalkCountsEachEntryOnceWithoutFollowingLinks) {
    const fs::path t = root / "t";
    put(t / "a.txt", 3);
    put(t / "s" / "b.txt", 5);
    put(t / "s" / "deeper" / "c.txt", 7);
    fs::create_directories(t / "empty");
    put(root / "outside" / "big.bin", 1000);
    fs::create_directory_symlink(root / "outside", t / "linkdir");  // a file entry, never entered
    fs::create_symlink(root / "outside" / "big.bin", t / "linkfile");

    struct Case {
        fs::path path;
        bool deep;
        std::int64_t size, dirs, files;
    };
    // Deep on `t`: 3 + 5 + 7 = 15 bytes; `s`, `deeper` and `empty` are 3 directories; three files
    // and two links make 5. The root itself is not counted, and links add no bytes.
    for (const Case& c : {Case{t, true, 15, 3, 5}, Case{t, false, 3, 2, 3}, Case{t / "a.txt", true, 3, 0, 1},
                          Case{t / "linkdir", true, 0, 0, 1}, Case{root / "none", true, -1, 0, 0}}) {
        SCOPED_TRACE(c.path.string() + (c.deep ? " deep" : " shallow"));
        // Started at -7, so a missing path must actively write zeros.
        std::int64_t dirs = -7, files = -7;
        EXPECT_EQ(PTFSUtil::folderSizeAtPath(c.path.string(), c.deep, &dirs, &files), c.size);
        EXPECT_EQ(dirs, c.dirs);
        EXPECT_EQ(files, c.files);
    }
    // The short form gives 0 for a missing path, where the full one gives -1.
    EXPECT_EQ(PTFSUtil::folderSizeAtPath((root / "none").string()), 0u);
    EXPECT_EQ(PTFSUtil::folderSizeAtPath(t.string()), 15u);
}

}  // namespace

}  // namespace fs_util_tests
