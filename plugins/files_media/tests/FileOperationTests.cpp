/*
 * Drives the page-callable file methods end to end. Each test puts files on disk, sends a JSON
 * argument list through the fixture's ask, compares the answered code or payload, and often checks
 * the bytes left behind. The fixture's code() gives 0 for success, and otherwise the number
 * carried in the failure answer. Steps inside a test share one document folder and build on what
 * earlier steps left there, so rows that create, move or delete entries cannot be reordered
 * freely.
 */
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "host/PTPathUtil.hpp"
#include "platform/Crypto.hpp"
#include "platform/FileRange.hpp"
#include "plugins/files_media/PGFile.hpp"
#include "plugins/files_media/tests/FilesFixture.hpp"

namespace file_operation_tests {

using nlohmann::json;
namespace fs = std::filesystem;

class FileOperationTest : public qvtest::FilesTest {
protected:
    void SetUp() override {
        // The base set-up has to come first: it registers the plugin classes and creates the
        // context and frame that make hands to the new plugin.
        FilesTest::SetUp();
        file = make<PGFile>("PGFile");
    }
    std::shared_ptr<PGFile> file;
};

TEST_F(FileOperationTest, GetFileAndDirectoryDecisions) {
    const std::string d = doc();
    fs::create_directories(d + "/dir");
    put(d + "/f.txt", "x");
    // The document folder is root/app/doc, so "../../secret.txt" seen from there names this
    // existing file. The row that expects 4 therefore shows a refusal and not a missing file.
    put(root / "secret.txt", "s");
    const json create = {{"create", true}};
    const json exclusive = {{"create", true}, {"exclusive", true}};
    // One row per call: name is resolved against the document folder, options may be null, and
    // code is the expected answer with 0 for success.
    struct Case {
        const char* op;
        std::string name;
        json options;
        int code;
    };
    // The rows rely on "dir" and "f.txt" made above. The exclusive row answers 12 because "dir" is
    // already there, while the same request without options simply returns it.
    const std::vector<Case> cases = {
        {"getDirectory", "dir", json(), 0},
        {"getDirectory", "dir", exclusive, 12},
        {"getFile", "dir", json(), 11},
        {"getFile", "dir", create, 11},       // never answers a directory as a file
        {"getFile", "missing.txt", json(), 1},
        {"getFile", "new/deep/n.txt", create, 0},   // parents made
        {"getFile", d + "/f.txt", json(), 0},       // a second parameter holding the directory is the target
        {"getFile", "/f.txt", json(), 0},           // a leading "/" is still a name under the directory
        {"getFile", "/etc/hostname", json(), 1},    // ... so it never reaches outside
        {"getFile", "../../secret.txt", json(), 4}, // permission before existence
        {"getFile", "../../nope.txt", create, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.name);
        auto r = ask(*file, c.op, json::array({d, c.name, c.options}));
        EXPECT_EQ(code(r), c.code) << r.payload.dump();
    }
    // The www folder may be read but not written, so creating there answers 6, whereas a path
    // outside the readable folders answers 4.
    EXPECT_EQ(code(ask(*file, "getFile", json::array({www(), "x.js", create}))), 6);  // readable, not writable
    // Left by the "new/deep/n.txt" row, whose two missing parent folders had to be created on the
    // way.
    EXPECT_TRUE(fs::is_regular_file(d + "/new/deep/n.txt"));
    auto r = ask(*file, "getDirectory", json::array({d, "made", create}));
    // A directory's fullPath ends in a slash, although the name was passed without one.
    EXPECT_EQ(r.payload["fullPath"], d + "/made/");
    EXPECT_TRUE(fs::is_directory(d + "/made"));
}

TEST_F(FileOperationTest, ReadRangesWriteAndTruncate) {
    const std::string f = doc() + "/ten.txt";
    put(f, "0123456789");
    // The end offset is inclusive: 2 to 4 covers three bytes, "234". The text call carries an
    // extra second argument, null here, ahead of the range; the Base64 and data URL calls do not.
    EXPECT_EQ(ask(*file, "readAsText", json::array({f, nullptr, 2, 4})).payload, "234");
    EXPECT_EQ(ask(*file, "readAsText", json::array({f, nullptr, 8, 1000})).payload, "89");  // clamped
    EXPECT_EQ(ask(*file, "readAsText", json::array({f})).payload, "0123456789");
    // 1e300 fits no 64-bit integer, and converting such a double is undefined in C++, so the
    // bounds have to be limited before they become offsets.
    EXPECT_EQ(ask(*file, "readAsText", json::array({f, nullptr, 0, 1e300})).payload, "0123456789");  // huge end
    // A start below zero counts as 0, and with the inclusive end 1 that leaves the two bytes "01".
    EXPECT_EQ(ask(*file, "readAsText", json::array({f, nullptr, -1e300, 1})).payload, "01");
    // A range that ends before it starts gives an empty string, not a negative length.
    EXPECT_EQ(ask(*file, "readAsText", json::array({f, nullptr, 4, 2})).payload, "");
    // Offsets 0 to 2 are the three bytes "012", which encode to exactly four Base64 characters
    // without padding.
    EXPECT_EQ(ask(*file, "readAsBase64", json::array({f, 0, 2})).payload, "MDEy");
    EXPECT_EQ(ask(*file, "readAsDataURL", json::array({f, 0, 2})).payload, "data:text/plain;base64,MDEy");
    // The bytes 0xff and 0xfe never occur in valid UTF-8, so the text read has to answer an error
    // instead of handing broken text to the page.
    put(doc() + "/bad.txt", "\xff\xfe");
    EXPECT_EQ(code(ask(*file, "readAsText", json::array({doc() + "/bad.txt"}))), 5);
    EXPECT_EQ(code(ask(*file, "readAsText", json::array({doc() + "/none.txt"}))), 1);
    EXPECT_EQ(code(ask(*file, "readAsBase64", json::array({doc() + "/blob.nomime"}))), 5);
    // This file exists, so the 4 below comes from the permission check.
    put(root / "outside.txt", "secret");
    EXPECT_EQ(code(ask(*file, "readAsText", json::array({(root / "outside.txt").string()}))), 4);

    // write answers the UTF-8 byte count and cuts the file at the position.
    auto w = ask(*file, "write", json::array({f, "héllo", 3}));
    // "é" takes two bytes in UTF-8: 1 + 2 + 3 makes 6, although the text has five characters.
    EXPECT_EQ(w.payload, 6);
    // Position 3 keeps "012"; the old tail "3456789" is gone even though the new text is shorter
    // than it.
    EXPECT_EQ(slurp(f), "012héllo");
    EXPECT_EQ(ask(*file, "write", json::array({f, "ab", 0})).payload, 2);
    EXPECT_EQ(slurp(f), "ab");
    // write does not create a file; the target has to be made first, for instance through getFile
    // with create.
    EXPECT_EQ(code(ask(*file, "write", json::array({doc() + "/missing.txt", "x", 0}))), 9);
    EXPECT_EQ(code(ask(*file, "write", json::array({f, 5, 0}))), 11);
    EXPECT_EQ(code(ask(*file, "write", json::array({www() + "/i.html", "x", 0}))), 6);
    // "AAEC" decodes to the bytes 0, 1 and 2, and the answer counts decoded bytes, not the four
    // characters sent.
    EXPECT_EQ(ask(*file, "writeAsBinary", json::array({f, "AAEC", 0})).payload, 3);
    // The explicit length is needed because the literal starts with a zero byte, which would
    // otherwise end the string at once.
    EXPECT_EQ(slurp(f), std::string("\0\1\2", 3));
    EXPECT_EQ(code(ask(*file, "writeAsBinary", json::array({f, "not base64!", 0}))), 11);

    put(f, "ABCDEFGH");
    // The arguments are size, then start: four bytes from offset 2 of "ABCDEFGH" are kept and
    // moved to the front, giving "CDEF".
    EXPECT_EQ(ask(*file, "truncate", json::array({f, 4, 2})).payload, 4);
    EXPECT_EQ(slurp(f), "CDEF");
    // Asking for more than the file holds pads it with zero bytes, here two after the four that
    // exist.
    EXPECT_EQ(ask(*file, "truncate", json::array({f, 6, 0})).payload, 6);
    EXPECT_EQ(slurp(f), std::string("CDEF\0\0", 6));
    EXPECT_EQ(code(ask(*file, "truncate", json::array({doc() + "/missing", 1, 0}))), 1);
    // A size the file system refuses fails without touching the file.
    put(f, "ABCDEFGH");
    auto huge = ask(*file, "truncate", json::array({f, 1e300, 2}));
    // Whether such a size is accepted may differ between systems, so success is tolerated; a
    // failure must be code 9 with the content unchanged.
    if (code(huge) != 0) {
        EXPECT_EQ(code(huge), 9);
        EXPECT_EQ(slurp(f), "ABCDEFGH");
    }
    put(f, "ABCDEFGH");
    fs::create_directories(doc() + "/adir");
    EXPECT_EQ(code(ask(*file, "truncate", json::array({doc() + "/adir", 1, 0}))), 9);
}

TEST_F(FileOperationTest, ReadsAndSizesPastTheLimitsAnswerErrors) {
    // Sparse files: their sizes cost no disk, and nothing may be allocated for them.
    auto sparse = [&](const std::string& name, std::int64_t size) {
        const std::string p = doc() + "/" + name;
        put(p, "");
        // Growing an empty file this way leaves a hole, so the size is real while hardly any
        // blocks are used.
        fs::resize_file(p, static_cast<std::uintmax_t>(size));
        return p;
    };
    const std::int64_t limit = static_cast<std::int64_t>(PGFile::kMaxReadAnswerBytes);
    // The 64-bit type is needed before the shift, since 3 << 30 does not fit a 32-bit int.
    const std::string huge = sparse("huge.txt", std::int64_t(3) << 30);
    // This is seven eighths of the limit. Base64 grows data by a third, and 7/8 times 4/3 is 7/6,
    // which is over it.
    const std::string sixty = sparse("sixty.txt", limit - (limit >> 3));  // fits as text, not as Base64
    struct Case {
        const char* op;
        json params;
        int code;
    };
    // The last two rows read three and two bytes from the 3 GiB file and succeed, so the limit
    // applies to the requested range and not to the size of the file.
    for (const Case& c : {Case{"readAsBase64", json::array({huge}), 4}, Case{"readAsText", json::array({huge}), 4},
                          Case{"readAsDataURL", json::array({huge, 0, 1e18}), 4},
                          Case{"readAsBase64", json::array({sixty}), 4},
                          Case{"readAsBase64", json::array({huge, 1 << 30, (1 << 30) + 2}), 0},
                          Case{"readAsText", json::array({huge, nullptr, 5, 6}), 0}}) {
        SCOPED_TRACE(std::string(c.op) + " " + c.params.dump());
        auto r = ask(*file, c.op, c.params);
        // The dump is cut to 200 characters so that an unexpected success with a huge payload does
        // not flood the log.
        EXPECT_EQ(code(r), c.code) << r.payload.dump().substr(0, 200);
    }

    const std::string f = doc() + "/small.txt";
    put(f, "ABCDEFGH");
    const double past = static_cast<double>(platform::filerange::kMaxFileBytes) + 1;
    EXPECT_EQ(code(ask(*file, "truncate", json::array({f, past, 0}))), 9);
    EXPECT_EQ(code(ask(*file, "write", json::array({f, "x", past}))), 9);
    // The position itself is still in range at one below the maximum, but three decoded bytes
    // would end two past it, so the end of the write has to be checked as well.
    EXPECT_EQ(code(ask(*file, "writeAsBinary", json::array({f, "AAEC", past - 2}))), 9);
    EXPECT_EQ(slurp(f), "ABCDEFGH");

    // A truncation whose write fails half-way leaves the bytes and answers the error.
    platform::filerange::testing::failWritesAfter(2);
    // Moving "CDEF" to the front in place and stopping after two bytes would leave "CDCDEFGH"; the
    // check below expects the original bytes instead.
    auto failed = ask(*file, "truncate", json::array({f, 4, 2}));
    // Reset straight after the call, because the setting does not belong to this test's objects
    // and would otherwise affect later writes.
    platform::filerange::testing::failWritesAfter(-1);
    EXPECT_EQ(code(failed), 9);
    EXPECT_EQ(slurp(f), "ABCDEFGH");
}

TEST_F(FileOperationTest, CopyMoveAndRemove) {
    const std::string d = doc();
    put(d + "/a/one.txt", "1");
    put(d + "/b.txt", "bee");
    put(d + "/c.txt", "sea");
    fs::create_directories(d + "/empty");
    fs::create_directories(d + "/full/x");
    struct Case {
        const char* op;
        std::string src, dir, name;
        int code;
    };
    // The order matters. The copy "ab" made here is later moved onto "empty", and "b.txt" must
    // survive the refused copies before it replaces "c.txt". The path "a/./x/.." comes down to "a"
    // although "a" has no "x", so it counts as the source's own subtree.
    const std::vector<Case> cases = {
        {"copyTo", d + "/a", d + "/a", "inner", 9},          // into its own subtree
        {"copyTo", d + "/a/", d + "/a/./x/..", "in2", 9},
        {"copyTo", d + "/a", d, "ab", 0},                     // sibling sharing a prefix
        {"copyTo", d + "/b.txt", d, "c.txt", 9},              // existing destination
        {"copyTo", d + "/b.txt", www(), "b.txt", 6},
        {"copyTo", (root / "x").string(), d, "x", 4},
        {"copyTo", d + "/none", d, "n2", 1},
        {"copyTo", "7", d, "n", 1},
        {"moveTo", www() + "/index.html", d, "i.html", 6},
        {"moveTo", d + "/b.txt", d, "c.txt", 0},              // replaces the file
        {"moveTo", d + "/ab", d, "empty", 0},                 // replaces an empty directory
        {"moveTo", d + "/a", d, "full", 9},                   // a non-empty one is kept
        {"moveTo", d + "/c.txt", d, "full", 9},               // file onto a directory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.src + " -> " + c.name);
        // The row holds strings only, so "7" stands for the JSON number 7 and checks a source that
        // is not a string.
        json src = c.src == "7" ? json(7) : json(c.src);
        EXPECT_EQ(code(ask(*file, c.op, json::array({src, c.dir, c.name}))), c.code);
    }
    EXPECT_EQ(slurp(d + "/c.txt"), "bee");
    EXPECT_FALSE(fs::exists(d + "/b.txt"));
    // "ab" was a copy of "a", so its content shows that the copy and the following move both
    // carried the file along.
    EXPECT_EQ(slurp(d + "/empty/one.txt"), "1");
    EXPECT_TRUE(fs::exists(d + "/full/x"));  // the failed move lost nothing
    EXPECT_TRUE(fs::exists(d + "/a/one.txt"));

    // The document root itself cannot be removed. The next line shows that plain remove also
    // refuses a folder with content, which needs removeRecursively.
    EXPECT_EQ(code(ask(*file, "remove", json::array({d}))), 6);
    EXPECT_EQ(code(ask(*file, "remove", json::array({d + "/full"}))), 13);
    EXPECT_EQ(code(ask(*file, "remove", json::array({d + "/gone"}))), 1);
    EXPECT_EQ(code(ask(*file, "remove", json::array({d + "/c.txt"}))), 0);
    EXPECT_EQ(code(ask(*file, "removeRecursively", json::array({www() + "/sub"}))), 6);
    // The path comes down to the document root. The call empties that folder but keeps the folder
    // itself, as the two checks below confirm.
    EXPECT_EQ(code(ask(*file, "removeRecursively", json::array({d + "/../doc/"}))), 0);
    EXPECT_TRUE(fs::is_directory(d));
    EXPECT_TRUE(fs::is_empty(d));
}

TEST_F(FileOperationTest, MetadataParentAndEntries) {
    const std::string d = doc();
    put(d + "/t/a.txt", "abc");
    put(d + "/t/s/b.txt", "12345");
    auto deep = ask(*file, "getMetadata", json::array({d + "/t", true}));
    // The sum covers the whole tree, 3 bytes in "a.txt" plus 5 in "s/b.txt". The directory count
    // of 1 is "s" alone, without the folder asked about.
    EXPECT_EQ(deep.payload["size"], 8);
    EXPECT_EQ(deep.payload["fileCount"], 2);
    EXPECT_EQ(deep.payload["directoryCount"], 1);
    EXPECT_TRUE(deep.payload["lastModifiedDate"].is_number_float());
    EXPECT_EQ(code(ask(*file, "getMetadata", json::array({d + "/none"}))), 1);
    EXPECT_EQ(code(ask(*file, "getMetadata", json::array({"/etc"}))), 4);

    auto fm = ask(*file, "getFileMetadata", json::array({d + "/t/a.txt"}));
    EXPECT_EQ(fm.payload["size"], 3);
    EXPECT_EQ(fm.payload["type"], "text/plain");
    EXPECT_EQ(fm.payload["name"], "a.txt");
    // A directory is treated as a missing file here, while getMetadata accepts it.
    EXPECT_EQ(code(ask(*file, "getFileMetadata", json::array({d + "/t"}))), 1);

    // The trailing slash adds no path component, so the parent of "t/s/" is "t" and not "t/s".
    EXPECT_EQ(ask(*file, "getParent", json::array({d + "/t/s/"})).payload["fullPath"], d + "/t/");
    EXPECT_EQ(code(ask(*file, "getParent", json::array({d + "/"}))), 4);
    EXPECT_EQ(code(ask(*file, "getParent", json::array({www()}))), 4);

    auto list = ask(*file, "readEntries", json::array({d + "/t"}));
    // The size is asserted, so the indexed reads below do not run on a shorter list.
    ASSERT_EQ(list.payload.size(), 2u);
    EXPECT_EQ(list.payload[0]["name"], "a.txt");
    EXPECT_EQ(list.payload[1]["isDirectory"], true);
    // This folder exists and contains www, but being the parent of a readable root does not make
    // it readable.
    EXPECT_EQ(code(ask(*file, "readEntries", json::array({(root / "bundle").string()}))), 4);
}

TEST_F(FileOperationTest, FileDigests) {
    put(doc() + "/abc.txt", "abc");
    put(doc() + "/empty.txt", "");
    struct Case {
        std::string file;
        json algorithm;
        std::string digest;
    };
    // With no algorithm the digest is MD5. The "sha256" row expects that same digest, and "SHA1"
    // and "sha1" show that letter case does not matter.
    for (const Case& c : {Case{"_doc/abc.txt", json(), "900150983cd24fb0d6963f7d28e17f72"},
                          Case{"_doc/abc.txt", "SHA1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
                          Case{"_doc/abc.txt", "sha256", "900150983cd24fb0d6963f7d28e17f72"},
                          Case{"_doc/empty.txt", "md5", "d41d8cd98f00b204e9800998ecf8427e"},
                          Case{"_doc/empty.txt", "sha1", "da39a3ee5e6b4b0d3255bfef95601890afd80709"}}) {
        SCOPED_TRACE(c.file + " " + c.algorithm.dump());
        json opts = {{"filePath", c.file}};
        // A null in the table means the key is left out entirely, not sent as null.
        if (!c.algorithm.is_null()) opts["digestAlgorithm"] = c.algorithm;
        auto r = ask(*file, "getFileInfo", opts);
        ASSERT_EQ(code(r), 0);
        EXPECT_EQ(r.payload["digest"], c.digest);
        EXPECT_EQ(r.payload["size"], c.file == "_doc/abc.txt" ? 3 : 0);
    }
    // A file whose attributes cannot be read answers the system's error.
    auto missing = ask(*file, "getFileInfo", json{{"filePath", "_doc/none"}});
    // The whole payload is compared, so an additional key would fail too. A missing file gives 4
    // here, unlike the 1 of the other methods.
    EXPECT_EQ(missing.payload, (json{{"code", 4}, {"message", std::generic_category().message(ENOENT)}}));
    EXPECT_EQ(code(ask(*file, "getFileInfo", json{{"filePath", "/etc/hostname"}})), 4);
    fs::create_directories(doc() + "/dir");
    // The attributes of a directory can be read but its content cannot be digested, hence a code
    // different from the missing file's.
    EXPECT_EQ(code(ask(*file, "getFileInfo", json{{"filePath", "_doc/dir"}})), 10);  // unreadable stream
}

}  // namespace file_operation_tests
