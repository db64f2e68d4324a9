/*
 * Packs and unpacks zip archives with real files below the test's root folder and checks both the
 * returned status and what is on disk afterwards. Archives made by the code under test are also
 * read by Python's zipfile, and once by the unzip tool, so both programs must be installed.
 * Archives with bad or unusual entries are built by rawZip and go only to unzip. By convention
 * sources lie in src() and results in out().
 */
#include "platform/Zip.hpp"

#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/tests/support/TestEnvironment.hpp"
#include "platform/tests/support/ZipFixture.hpp"

namespace zip_tests {

namespace fs = std::filesystem;
using namespace platform::zip;

namespace {

// Creates the parent folders, so tests can name deep paths directly, and replaces content that is
// already there. The stream is a temporary, so the file is closed before the function returns.
void put(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// A missing file reads as "", so an empty result does not prove that the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every path below `dir`, relative, folders with a trailing "/".
std::set<std::string> tree(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    // The error code keeps a missing folder from throwing: the loop ends at once and the set is
    // empty.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string rel = fs::relative(it->path(), dir).string();
        // is_directory follows links, so a link to a folder needs the second test to be listed
        // without a slash.
        if (it->is_directory() && !it->is_symlink()) rel += "/";
        out.insert(rel);
    }
    return out;
}

// Returns the raw status from system, of which the callers use only whether it is 0. The output is
// thrown away to keep the test log readable.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The names in an archive, read by Python's zipfile after its own CRC check
// of every entry; "" when the check fails.
std::string pythonNames(const fs::path& archive) {
    // The script and its result are put beside the archive, which the tests keep outside src(), so
    // they are not packed themselves.
    const fs::path out = archive.string() + ".names";
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "open(sys.argv[2], 'w').write(','.join(sorted(z.namelist())))\n";
    put(archive.string() + ".py", script);
    if (run("python3 '" + archive.string() + ".py' '" + archive.string() + "' '" + out.string() + "'") != 0) return "";
    return slurp(out);
}

}  // namespace

class ZipTest : public qvtest::PlatformTest {
protected:
    fs::path src() const { return root / "src"; }
    fs::path out() const { return root / "out"; }
    void writeArchive(const fs::path& p, const std::vector<qvtest::RawZipEntry>& entries) {
        put(p, qvtest::rawZip(entries));
    }
};

TEST_F(ZipTest, FolderRoundTripKeepsNamesContentsAndEmptyFolders) {
    std::string big(3 << 20, '\0');
    // Gives 3 MiB of repeatable, varied bytes, so a lost or misplaced block shows in the
    // comparison; byte 1, for example, is 7919 >> 5 = 247.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
    put(src() / "a.txt", "alpha");
    put(src() / "sub" / "big.bin", big);
    put(src() / "sub" / "deeper" / "z.txt", "");
    // These folders hold no files, so they survive only if folders get entries of their own.
    fs::create_directories(src() / "empty" / "inner");

    const fs::path archive = root / "a.zip";
    ASSERT_TRUE(zipDirectory(src(), archive).ok());
    EXPECT_EQ(pythonNames(archive), "a.txt,empty/,empty/inner/,sub/,sub/big.bin,sub/deeper/,sub/deeper/z.txt");
    EXPECT_EQ(run("unzip -tq '" + archive.string() + "'"), 0);

    ASSERT_TRUE(unzip(archive, out(), true).ok());
    EXPECT_EQ(tree(out()), tree(src()));
    EXPECT_EQ(slurp(out() / "a.txt"), "alpha");
    EXPECT_EQ(slurp(out() / "sub" / "big.bin"), big);
}

TEST_F(ZipTest, EmptyFolderGivesAValidEmptyArchive) {
    fs::create_directories(src());
    const fs::path archive = root / "empty.zip";
    ASSERT_TRUE(zipDirectory(src(), archive).ok());
    EXPECT_EQ(pythonNames(archive), "");
    // An archive without entries is just the 22-byte end record. The size matters because
    // pythonNames gives "" both for an empty archive and for a failed check.
    EXPECT_EQ(fs::file_size(archive), 22u);
    ASSERT_TRUE(unzip(archive, out(), true).ok());
    // Unpacking creates the target folder even when there is nothing to put in it.
    EXPECT_TRUE(fs::is_directory(out()));
    EXPECT_TRUE(tree(out()).empty());
}

TEST_F(ZipTest, PackingNeverFollowsLinksOutOfTheFolder) {
    put(root / "secret.txt", "secret");
    fs::create_directories(root / "outside");
    put(root / "outside" / "o.txt", "o");
    put(src() / "real.txt", "real");
    fs::create_symlink(src() / "real.txt", src() / "inner-link.txt");
    fs::create_symlink(root / "secret.txt", src() / "secret-link.txt");
    fs::create_symlink(root / "outside", src() / "outside-dir");
    // This link points at the folder that contains it, so following it would never end.
    fs::create_symlink(src(), src() / "loop");

    const fs::path archive = root / "l.zip";
    ASSERT_TRUE(zipDirectory(src(), archive).ok());
    // A link to a file inside the folder is packed as a plain file with the target's content. The
    // links that lead outside and the one to a folder are left out, and packing still succeeds.
    EXPECT_EQ(pythonNames(archive), "inner-link.txt,real.txt");
    ASSERT_TRUE(unzip(archive, out(), true).ok());
    EXPECT_EQ(slurp(out() / "inner-link.txt"), "real");
    EXPECT_FALSE(fs::is_symlink(out() / "inner-link.txt"));
}

TEST_F(ZipTest, PackingRefusesTakenArchivePathsAndMissingSources) {
    put(src() / "a.txt", "a");
    put(root / "taken.zip", "keep");
    EXPECT_EQ(zipDirectory(src(), root / "taken.zip").status, Status::ArchiveExists);
    EXPECT_EQ(zipFiles({src() / "a.txt"}, root / "taken.zip").status, Status::ArchiveExists);
    EXPECT_EQ(slurp(root / "taken.zip"), "keep");

    EXPECT_EQ(zipDirectory(root / "none", root / "n.zip").status, Status::SourceMissing);
    EXPECT_EQ(zipFiles({root / "none.txt"}, root / "n.zip").status, Status::SourceMissing);
    // One missing file among good ones fails the whole call.
    EXPECT_EQ(zipFiles({src() / "a.txt", root / "x" / "a.txt"}, root / "n.zip").status, Status::SourceMissing);
    put(root / "x" / "a.txt", "other");
    // Both files exist now, but both would be stored as "a.txt", and two entries of one name are
    // not accepted.
    EXPECT_FALSE(zipFiles({src() / "a.txt", root / "x" / "a.txt"}, root / "n.zip").ok());
    EXPECT_FALSE(fs::exists(root / "n.zip"));
    // The folder for the archive has to exist already; packing does not create it.
    EXPECT_EQ(zipDirectory(src(), root / "no-folder" / "a.zip").status, Status::WriteFailed);
}

TEST_F(ZipTest, ListedFilesAreStoredUnderTheirNames) {
    put(src() / "deep" / "one.txt", "one");
    // A listed link is stored under its own name with the content of its target, and "deep" does
    // not become part of any name.
    fs::create_symlink(src() / "deep" / "one.txt", src() / "two.txt");
    const fs::path archive = root / "one.zip";
    ASSERT_TRUE(zipFiles({src() / "deep" / "one.txt", src() / "two.txt"}, archive).ok());
    EXPECT_EQ(pythonNames(archive), "one.txt,two.txt");
    ASSERT_TRUE(unzip(archive, out(), true).ok());
    EXPECT_EQ(slurp(out() / "two.txt"), "one");
}

// One refused entry refuses the archive before anything is written, wherever
// it stands among good entries.
TEST_F(ZipTest, HostileArchivesWriteNothing) {
    using E = qvtest::RawZipEntry;
    struct Case {
        const char* what;
        E entry;
    };
    // After name and content, an entry gives whether it is deflated, its Unix mode and the size it
    // declares. Mode 0120777 marks a symbolic link and 010644 a fifo. The last case holds one byte
    // but declares 2000, so the declared size alone must be enough to refuse it under the cap of
    // 1000.
    const Case cases[] = {
        {"parent", E{"../x", "x"}},
        {"parent deeper", E{"a/../../x", "x"}},
        {"absolute", E{"/abs", "x"}},
        {"backslashes", E{"..\\x", "x"}},
        {"drive", E{"C:/x", "x"}},
        {"empty name", E{"", "x"}},
        {"symbolic link", E{"link", "/etc/passwd", false, 0120777}},
        {"fifo", E{"fifo", "", false, 010644}},
        {"entry over the cap", E{"huge", "x", false, 0100644, 2000u}},
    };
    UnzipLimits limits;
    limits.maxEntryBytes = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path archive = root / "hostile.zip";
        // The bad entry stands in the middle, so good.txt would be left on disk if entries were
        // checked only as they are written.
        writeArchive(archive, {E{"good.txt", "good"}, c.entry, E{"after/also.txt", "later"}});
        const fs::path target = root / "t" / c.what;
        const Result r = unzip(archive, target, true, limits);
        EXPECT_EQ(r.status, Status::Refused) << r.message;
        EXPECT_FALSE(fs::exists(target));
        // The target is a folder inside "t", so "../x" and "a/../../x" both lead to "x" in "t";
        // the next check looks one folder higher.
        EXPECT_FALSE(fs::exists(root / "t" / "x"));
        EXPECT_FALSE(fs::exists(root / "x"));
    }
    // Each entry of 600 bytes passes the cap of 1000 for one entry, but together they make 1200
    // and exceed the total.
    writeArchive(root / "total.zip", {E{"a", std::string(600, 'a')}, E{"b", std::string(600, 'b')}});
    limits.maxTotalBytes = 1000;
    EXPECT_EQ(unzip(root / "total.zip", root / "t2", true, limits).status, Status::Refused);
    EXPECT_FALSE(fs::exists(root / "t2"));
}

TEST_F(ZipTest, LinksAlreadyInTheTargetAreNeitherWrittenThroughNorEntered) {
    using E = qvtest::RawZipEntry;
    put(root / "victim.txt", "untouched");
    fs::create_directories(out());
    fs::create_symlink(root / "victim.txt", out() / "file.txt");
    writeArchive(root / "a.zip", {E{"file.txt", "new"}});
    ASSERT_TRUE(unzip(root / "a.zip", out(), true).ok());
    // The link itself is replaced by a regular file, so the file it pointed to keeps its content.
    EXPECT_FALSE(fs::is_symlink(out() / "file.txt"));
    EXPECT_EQ(slurp(out() / "file.txt"), "new");
    EXPECT_EQ(slurp(root / "victim.txt"), "untouched");

    fs::create_directories(root / "elsewhere");
    fs::create_symlink(root / "elsewhere", out() / "dir");
    writeArchive(root / "b.zip", {E{"ok.txt", "ok"}, E{"dir/x.txt", "x"}});
    EXPECT_EQ(unzip(root / "b.zip", out(), true).status, Status::Refused);
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
    // ok.txt comes first in the archive and is harmless, yet it is not written either: the linked
    // folder is noticed before any entry is placed.
    EXPECT_FALSE(fs::exists(out() / "ok.txt"));
}

TEST_F(ZipTest, DamagedEntriesAreReportedAndNotPlaced) {
    using E = qvtest::RawZipEntry;
    const std::string text = "a line that deflates well, a line that deflates well, a line that deflates well";
    struct Case {
        const char* what;
        E entry;
    };
    // The text has 79 characters, so a declared size of 10 is too small and 500 too large. The
    // wrong CRC is tried both stored and deflated, since the two are read in different ways.
    const Case cases[] = {
        {"wrong CRC, stored", E{"f.txt", text, false, 0100644, std::nullopt, 0x12345678u}},
        {"wrong CRC, deflated", E{"f.txt", text, true, 0100644, std::nullopt, 0x12345678u}},
        {"inflates past its size", E{"f.txt", text, true, 0100644, 10u}},
        {"shorter than its size", E{"f.txt", text, true, 0100644, 500u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeArchive(root / "bad.zip", {c.entry});
        const Result r = unzip(root / "bad.zip", out(), true);
        EXPECT_FALSE(r.ok());
        // Refused means the archive was turned down by its entries' names, kinds or sizes; damage
        // in the data must be reported as something else.
        EXPECT_NE(r.status, Status::Refused) << r.message;
        EXPECT_FALSE(fs::exists(out() / "f.txt"));
    }
    put(root / "junk.zip", "not an archive at all");
    EXPECT_EQ(unzip(root / "junk.zip", out(), true).status, Status::OpenFailed);
    EXPECT_EQ(unzip(root / "missing.zip", out(), true).status, Status::OpenFailed);
    // An empty tree also shows that no partly written file was left behind under another name.
    EXPECT_TRUE(tree(out()).empty());
}

TEST_F(ZipTest, WithoutOverwriteExistingFilesAreKept) {
    using E = qvtest::RawZipEntry;
    put(out() / "a.txt", "mine");
    writeArchive(root / "a.zip", {E{"a.txt", "theirs"}, E{"b.txt", "b"}});
    // Keeping an existing file counts as success and does not stop the entries after it, so b.txt
    // still arrives.
    ASSERT_TRUE(unzip(root / "a.zip", out(), false).ok());
    EXPECT_EQ(slurp(out() / "a.txt"), "mine");
    EXPECT_EQ(slurp(out() / "b.txt"), "b");
    ASSERT_TRUE(unzip(root / "a.zip", out(), true).ok());
    EXPECT_EQ(slurp(out() / "a.txt"), "theirs");
}

}  // namespace zip_tests
