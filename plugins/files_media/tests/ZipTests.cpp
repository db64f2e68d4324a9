// Zip and unzip as pages call them: script paths, the sandbox rules, the
// answer codes and one answer per call.
#include <cstdlib>

#include "platform/tests/support/ZipFixture.hpp"
#include "plugins/files_media/PGZip.hpp"
#include "plugins/files_media/tests/FilesFixture.hpp"

namespace zip_tests {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Python's zipfile reads the archive and checks every entry's CRC; the sorted
// names, or "" when that fails.
std::string pythonNames(const fs::path& archive) {
    // The names come back through a file beside the archive, as std::system returns only a status.
    const fs::path out = archive.string() + ".names";
    // The shell sees the script in double quotes and the paths in single quotes, so the script
    // uses single quotes only and the paths must not contain one. A bad CRC trips the assert, and
    // a missing python3 also ends in "".
    const std::string command = "python3 -c \"import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "assert z.testzip() is None\n"
                                "open(sys.argv[2], 'w').write(','.join(sorted(z.namelist())))\" '" +
                                archive.string() + "' '" + out.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return "";
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Each test makes its calls through `call`, which takes paths as json so that a test can pass null
// for an absent one.
class ZipPluginTest : public qvtest::FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        zip = make<PGZip>("PGZip");
    }
    // Calls compress: or decompress: ([from, to, callback id]) and returns its
    // one answer.
    SLVCallbackRecord call(const std::string& method, json from, json to) {
        SLVCore::Instance().clearCallbacks();
        zip->callPageMethod(method, PGMethod(json::array({std::move(from), std::move(to), "cb"})));
        // The answer is read only after the main loop has run dry; a second answer to the same
        // call would show in the count below.
        platform::MainLoop::shared().runUntilIdle();
        const auto& all = SLVCore::Instance().callbacks();
        EXPECT_EQ(all.size(), 1u) << method;
        return all.empty() ? SLVCallbackRecord{} : all.back();
    }

    std::shared_ptr<PGZip> zip;
};

TEST_F(ZipPluginTest, ZipsAFolderAndUnzipsItBack) {
    put(fs::path(www()) / "index.html", "<html></html>");
    put(fs::path(www()) / "js" / "app.js", "let a = 1;");
    // A folder without files leaves a trace in the archive only if it gets an entry of its own.
    fs::create_directories(fs::path(www()) / "img" / "none");

    const auto zipped = call("compress", "_www/", "_doc/out/www.zip");
    EXPECT_EQ(zipped.status, 1);
    EXPECT_TRUE(zipped.payload.is_null()) << zipped.payload;
    const fs::path archive = fs::path(doc()) / "out" / "www.zip";
    // Names are relative to the zipped folder, with no leading "_www/", and folders end in a
    // slash.
    EXPECT_EQ(pythonNames(archive), "img/,img/none/,index.html,js/,js/app.js");

    const auto unzipped = call("decompress", "_doc/out/www.zip", "_doc/copy");
    EXPECT_EQ(unzipped.status, 1);
    // The two calls differ on success: zipping answers with a null payload, unzipping with 0.
    EXPECT_EQ(unzipped.payload, json(0));
    EXPECT_EQ(slurp(fs::path(doc()) / "copy" / "js" / "app.js"), "let a = 1;");
    EXPECT_TRUE(fs::is_directory(fs::path(doc()) / "copy" / "img" / "none"));
}

TEST_F(ZipPluginTest, ZipsOneFileAsOneEntry) {
    put(fs::path(doc()) / "notes" / "a.txt", "a");
    EXPECT_EQ(code(call("compress", "_doc/notes/a.txt", "_doc/a.zip")), 0);
    // The entry carries the bare file name, without the "notes" folder it came from.
    EXPECT_EQ(pythonNames(fs::path(doc()) / "a.zip"), "a.txt");
}

TEST_F(ZipPluginTest, RefusedZipsAnswerTheirCodeAndWriteNothing) {
    put(fs::path(doc()) / "a.txt", "a");
    put(fs::path(doc()) / "taken.zip", "keep");
    put(root / "outside" / "secret.txt", "secret");
    const std::string outside = (root / "outside").string();
    struct Case {
        const char* what;
        json from, to;
        int code;
    };
    // Trouble with the source gives -4 whether it is missing, not given or unreadable for the
    // page, so the answer does not reveal that an outside file exists. Codes for the archive path
    // tell its cases apart.
    const Case cases[] = {
        {"missing source", "_doc/none", "_doc/n.zip", -4},
        {"no source", nullptr, "_doc/n.zip", -4},
        {"source the page may not read", outside, "_doc/n.zip", -4},
        {"no archive path", "_doc/a.txt", nullptr, -1},
        {"archive in the read-only www", "_doc/a.txt", "_www/n.zip", 5},
        {"archive outside the sandbox", "_doc/a.txt", outside + "/n.zip", 5},
        {"archive exists", "_doc/a.txt", "_doc/taken.zip", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = call("compress", c.from, c.to);
        EXPECT_EQ(code(r), c.code);
        EXPECT_EQ(r.payload.value("message", ""), "failed");
    }
    // An existing archive is neither replaced nor added to.
    EXPECT_EQ(slurp(fs::path(doc()) / "taken.zip"), "keep");
    EXPECT_FALSE(fs::exists(fs::path(doc()) / "n.zip"));
    EXPECT_FALSE(fs::exists(fs::path(www()) / "n.zip"));
    EXPECT_FALSE(fs::exists(root / "outside" / "n.zip"));
}

TEST_F(ZipPluginTest, RefusedUnzipsAnswerTheirCode) {
    using E = qvtest::RawZipEntry;
    put(fs::path(doc()) / "junk.zip", "not an archive");
    put(fs::path(doc()) / "zero.zip", "");
    // The same archive as the one in the documents folder, so only its location can cause the
    // refusal.
    put(root / "outside" / "ok.zip", qvtest::rawZip({E{"a.txt", "a"}}));
    put(fs::path(doc()) / "ok.zip", qvtest::rawZip({E{"a.txt", "a"}}));
    struct Case {
        const char* what;
        json from, to;
        int code;
    };
    // Problems with the archive answer 4 and problems with the target 5; the target cases use a
    // valid archive so that the code can only come from the target.
    const Case cases[] = {
        {"corrupt archive", "_doc/junk.zip", "_doc/t", 4},
        {"zero-byte file", "_doc/zero.zip", "_doc/t", 4},
        {"missing archive", "_doc/none.zip", "_doc/t", 4},
        {"archive the page may not read", (root / "outside" / "ok.zip").string(), "_doc/t", 4},
        {"target in the read-only www", "_doc/ok.zip", "_www/t", 5},
        {"no target", "_doc/ok.zip", nullptr, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(code(call("decompress", c.from, c.to)), c.code);
    }
    EXPECT_FALSE(fs::exists(fs::path(doc()) / "t"));
    EXPECT_FALSE(fs::exists(fs::path(www()) / "t"));
}

TEST_F(ZipPluginTest, ZipSlipArchivesWriteNothingAnywhere) {
    using E = qvtest::RawZipEntry;
    // A climb to the parent, an absolute path, and a symbolic link, which the octal mode 0120777
    // marks. Each stands between two harmless entries, so extracting up to the bad one would be
    // noticed.
    for (const auto& bad : {E{"../x", "x"}, E{"/abs", "x"}, E{"link", "/etc", false, 0120777}}) {
        SCOPED_TRACE(bad.name);
        put(fs::path(doc()) / "slip.zip", qvtest::rawZip({E{"fine.txt", "fine"}, bad, E{"z.txt", "z"}}));
        EXPECT_EQ(code(call("decompress", "_doc/slip.zip", "_doc/in/t")), 4);
        // Not even the target's parent folder may appear. This also covers "../x", which from
        // _doc/in/t would land in _doc/in.
        EXPECT_FALSE(fs::exists(fs::path(doc()) / "in"));
        EXPECT_FALSE(fs::exists(fs::path(doc()) / "x"));
        EXPECT_FALSE(fs::exists("/abs"));
    }
}

TEST_F(ZipPluginTest, UnzipNeverEntersALinkOutOfTheTarget) {
    using E = qvtest::RawZipEntry;
    fs::create_directories(root / "outside");
    fs::create_directories(fs::path(doc()) / "t");
    // The link is already on disk and the entry name "out/x.txt" looks harmless, so checking names
    // alone would not catch it.
    fs::create_symlink(root / "outside", fs::path(doc()) / "t" / "out");
    put(fs::path(doc()) / "a.zip", qvtest::rawZip({E{"fine.txt", "fine"}, E{"out/x.txt", "x"}}));
    EXPECT_EQ(code(call("decompress", "_doc/a.zip", "_doc/t")), 4);
    EXPECT_TRUE(fs::is_empty(root / "outside"));
    // This entry comes before the one behind the link, yet it is not written either: the archive
    // is refused as a whole.
    EXPECT_FALSE(fs::exists(fs::path(doc()) / "t" / "fine.txt"));
}

TEST_F(ZipPluginTest, ClipErrorHasItsOwnText) {
    EXPECT_EQ(zip->errorMsgWithCode(9), "The left or top parameter of the clip area is wrong");
    // Code 4 has no text of its own and gets the general one.
    EXPECT_EQ(zip->errorMsgWithCode(4), "failed");
}

}  // namespace zip_tests
