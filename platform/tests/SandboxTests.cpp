#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/Sandbox.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace sandbox_tests {

namespace fs = std::filesystem;
using platform::Sandbox;

namespace {

class SandboxTest : public qvtest::PlatformTest {
protected:
    static void put(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    static std::string read(const fs::path& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(SandboxTest, EarlierLayoutMovesOnceToPlainFolders) {
    const fs::path dir = root / "kept";
    const fs::path docs = dir / "Documents", lib = dir / "Library";
    put(docs / "Pandora" / "documents" / "shared.txt", "shared");
    put(docs / "Pandora" / "downloads" / "file.bin", "downloaded");
    put(lib / "Pandora" / "apps" / "app.one" / "doc" / "note.txt", "note");
    put(lib / "Pandora" / "apps" / "app.one" / "data" / "storage.sqlite3", "store");
    put(lib / "Pandora" / "apps" / "app.one" / "log" / "2026-01-01.log", "log");
    put(lib / "Pandora" / "data" / "loose.txt", "no application");
    // The new place of this one is taken already: it stays where it is.
    put(lib / "Pandora" / "apps" / "app.two" / "data" / "old.txt", "old");
    put(lib / "Applications" / "app.two" / "Data" / "new.txt", "new");

    auto& sandbox = Sandbox::shared();
    sandbox.setRoot(dir);
    const std::vector<std::pair<fs::path, std::string>> moved = {
        {sandbox.publicDocuments() / "shared.txt", "shared"},
        {sandbox.downloads() / "file.bin", "downloaded"},
        {sandbox.applicationDocuments("app.one") / "note.txt", "note"},
        {sandbox.applicationData("app.one") / "storage.sqlite3", "store"},
        {sandbox.applicationLogs("app.one") / "2026-01-01.log", "log"},
        {sandbox.applicationData("") / "loose.txt", "no application"},
        {sandbox.applicationData("app.two") / "new.txt", "new"},
        {lib / "Pandora" / "apps" / "app.two" / "data" / "old.txt", "old"},
    };
    for (const auto& [file, text] : moved) EXPECT_EQ(read(file), text) << file;
    EXPECT_FALSE(fs::exists(docs / "Pandora"));
    EXPECT_FALSE(fs::exists(lib / "Pandora" / "apps" / "app.one"));

    // A later start finds the new layout and changes nothing.
    put(sandbox.applicationDocuments("app.one") / "later.txt", "later");
    sandbox.setRoot(dir);
    EXPECT_EQ(read(sandbox.applicationDocuments("app.one") / "later.txt"), "later");
    EXPECT_EQ(read(sandbox.applicationDocuments("app.one") / "note.txt"), "note");
    fs::remove_all(root);  // a root set by hand is not removed as a temporary one
}

// A root that cannot hold the sandbox is refused with a reason before
// anything moves, and the sandbox stays where it was.
TEST_F(SandboxTest, ARootThatCannotHoldTheSandboxIsRefusedBeforeAnythingMoves) {
    auto& sandbox = Sandbox::shared();
    const fs::path before = sandbox.root();
    put(root / "file", "a file");
    fs::create_symlink("loop", root / "loop");
    const std::vector<fs::path> refused = {root / "file", "/dev/null", "/proc/self/nope", root / "loop",
                                           root / "loop" / "below", root / "file" / "below",
                                           root / std::string(5000, 'x')};
    for (const auto& dir : refused) {
        SCOPED_TRACE(dir.string().substr(0, 80));
        std::string error;
        EXPECT_FALSE(sandbox.setRoot(dir, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(sandbox.root(), before);
    }
    EXPECT_EQ(read(root / "file"), "a file");

    // A usable root with an earlier layout is refused when it cannot be
    // written: the earlier folders stay where they were.
    if (::geteuid() != 0) {
        const fs::path kept = root / "read-only";
        put(kept / "Documents" / "Pandora" / "documents" / "shared.txt", "shared");
        fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(sandbox.setRoot(kept));
        fs::permissions(kept, fs::perms::owner_all);
        EXPECT_EQ(read(kept / "Documents" / "Pandora" / "documents" / "shared.txt"), "shared");
    }

    // A missing one is made.
    EXPECT_TRUE(sandbox.setRoot(root / "new" / "box"));
    EXPECT_TRUE(fs::is_directory(sandbox.privateStore()));
    fs::remove_all(root);  // a root set by hand is not removed as a temporary one
}

TEST_F(SandboxTest, ApplicationIdsNeverLeaveTheirFolder) {
    auto& sandbox = Sandbox::shared();
    const fs::path apps = sandbox.library() / "Applications";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"app.one", "app.one"}, {"", "_"},           {".", "%2E"},       {"..", "%2E%2E"},
        {"../x", "..%2Fx"},     {"a/b", "a%2Fb"},    {"50%", "50%25"},   {std::string("a\0b", 3), "a%00b"},
    };
    for (const auto& [id, folder] : cases) {
        const fs::path p = sandbox.applicationFolder(id);
        EXPECT_EQ(p, apps / folder) << id;
        EXPECT_EQ(p.parent_path(), apps) << id;
    }
}

}  // namespace

}  // namespace sandbox_tests
