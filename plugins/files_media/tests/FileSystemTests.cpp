/*
 * Checks how paths and file system numbers map to the application's folders: which roots a page
 * can request, which paths may be read or written, and how URLs are resolved and converted. Some
 * tests ask through the page interface and others call the plugin's own methods. Permission and
 * type checks have to agree on one rule, comparing whole path components after "." and ".." are
 * taken out.
 */
#include <filesystem>

#include "host/PTPathUtil.hpp"
#include "plugins/files_media/PGFile.hpp"
#include "plugins/files_media/tests/FilesFixture.hpp"

namespace file_system_tests {

using nlohmann::json;
namespace fs = std::filesystem;

class FileSystemTest : public qvtest::FilesTest {
protected:
    void SetUp() override {
        // Must run before make, which needs the registered classes, the context and the frame.
        FilesTest::SetUp();
        file = make<PGFile>("PGFile");
    }
    std::shared_ptr<PGFile> file;
};

TEST_F(FileSystemTest, RequestFileSystemTable) {
    struct Case {
        json param;
        int code;
        const char* name;
    };
    for (const Case& c : {Case{2, 0, "PRIVATE_DOCUMENTS"}, Case{"2", 0, "PRIVATE_WWW"}, Case{json(), 0, "PRIVATE_WWW"},
                          Case{4, 0, "PUBLIC_DOWNLOADS"}, Case{0, 8, ""}, Case{5, 8, ""}}) {
        SCOPED_TRACE(c.param.dump());
        auto r = ask(*file, "requestFileSystem", json::array({c.param}));
        EXPECT_EQ(code(r), c.code);
        if (c.code) {
            EXPECT_EQ(r.payload["message"], "Grammatical errors");
            // A refused request has no root to inspect, so the remaining checks are skipped.
            continue;
        }
        EXPECT_EQ(r.payload["name"], c.name);
        const json& root = r.payload["root"];
        EXPECT_EQ(root.size(), 5u);  // exactly the entry's keys
        EXPECT_EQ(root["isDirectory"], true);
        EXPECT_EQ(root["isFile"], false);
        EXPECT_EQ(root["fullPath"].get<std::string>().back(), '/');
        // The expected type comes from the answered name first, because the fallback rows have no
        // usable number: www is 1, the numeric 2 stays 2, and the one row left is 4.
        EXPECT_EQ(root["fullPath"], file->getFSTypeRoot(r.payload["name"] == "PRIVATE_WWW" ? 1 : (c.param == 2 ? 2 : 4)) + "/");
    }
    auto d = ask(*file, "requestFileSystem", json::array({2}));
    EXPECT_EQ(d.payload["root"]["name"], "doc");
    EXPECT_EQ(d.payload["root"]["remoteURL"], "_doc/");
    EXPECT_EQ(PGFile::getFSTypeName(0), "Unkown File System");
    EXPECT_EQ(PGFile::getErrorMeassge(42), "Unknown Error");
}

TEST_F(FileSystemTest, ReadAndWritePermissionsAreComponentWise) {
    const std::string d = doc();
    fs::create_directories(d + "/sub");
    fs::create_directories(root / "outside");
    // As text the link lies inside the document folder, but it leads to root/outside, so a check
    // on the spelling alone would accept it.
    fs::create_symlink(root / "outside", d + "/escape");
    struct Case {
        std::string path;
        bool read, write;
    };
    // Most of the files named here do not exist, since permission is decided from the path alone.
    // The row with "x" appended to the root would pass a plain prefix comparison that ignores the
    // separator.
    const std::vector<Case> cases = {
        {d, true, false},                        // a root itself is not writable
        {d + "/", true, false},
        {d + "/a.txt", true, true},
        {d + "/sub/../a.txt", true, true},
        {d + "x", false, false},                  // sibling sharing the text prefix
        {d + "x/a.txt", false, false},
        {d + "/../doc2/a", false, false},
        {d + "/../../../../../etc/passwd", false, false},
        {d + "//sub//./b", true, true},
        {d + "/escape/a.txt", false, false},     // a link out of the sandbox
        {www() + "/index.html", true, false},    // nothing under www is writable
        {PTPathUtil::runtimeDownloadPath() + "/f", true, true},
        {PTPathUtil::runtimeDocumentPath(), true, false},
        {PTPathUtil::runtimeTmpPath() + "/out.wav", true, false},  // plugin outputs stay readable
        {"relative/a.txt", false, false},
        {"", false, false},
        {"/etc/passwd", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file->allowRead(c.path), c.read);
        EXPECT_EQ(file->allowWrite(c.path), c.write);
    }
    // The type of a path follows the same component-wise rule.
    EXPECT_EQ(file->getFSTypeWithAPath(d + "/sub/b"), 2);
    // The root itself belongs to its file system, even though it is not writable.
    EXPECT_EQ(file->getFSTypeWithAPath(d), 2);
    EXPECT_EQ(file->getFSTypeWithAPath(d + "x/a"), 0);
    // Leaving www through ".." leads to bundle/doc, not to the document folder under app, so the
    // path has no type.
    EXPECT_EQ(file->getFSTypeWithAPath(www() + "/../doc/a"), 0);
    EXPECT_EQ(file->getFSTypeWithAPath(PTPathUtil::runtimeDownloadPath() + "/f"), 4);
    // "ab" starts with the same text as "a" but is its sibling, so the copy is allowed. The three
    // refused targets all come down to "a/b", inside the source.
    EXPECT_TRUE(PGFile::canCopyMoveSrc(d + "/a", d + "/ab"));
    EXPECT_FALSE(PGFile::canCopyMoveSrc(d + "/a", d + "/a/b"));
    EXPECT_FALSE(PGFile::canCopyMoveSrc(d + "/a/", d + "/a/./b"));
    EXPECT_FALSE(PGFile::canCopyMoveSrc(d + "/a", d + "/x/../a/b"));
}

TEST_F(FileSystemTest, ResolveLocalFileSystemURL) {
    put(doc() + "/notes/a.txt", "hello");
    auto ok = ask(*file, "resolveLocalFileSystemURL", json::array({"file://" + doc() + "/notes/a.txt"}));
    ASSERT_EQ(code(ok), 0);
    EXPECT_EQ(ok.payload["isFile"], true);
    EXPECT_EQ(ok.payload["type"], 2);
    EXPECT_EQ(ok.payload["fsName"], "PRIVATE_DOCUMENTS");
    EXPECT_EQ(ok.payload["fsRoot"]["fullPath"], doc() + "/");
    EXPECT_EQ(ok.payload["remoteURL"], "_doc/notes/a.txt");

    // The short "_doc/" form resolves to the same folder as the absolute path, and the answer
    // gives the full path with a closing slash.
    auto script = ask(*file, "resolveLocalFileSystemURL", json::array({"_doc/notes"}));
    EXPECT_EQ(script.payload["isDirectory"], true);
    EXPECT_EQ(script.payload["fullPath"], doc() + "/notes/");

    struct Case {
        json text;
        int code;
    };
    // In the last row the scheme and host are dropped and "%2E" decodes to a dot, which leads to
    // the existing "a.txt". Paths outside answer 4 and a missing file inside answers 1.
    for (const Case& c : {Case{"", 5}, Case{json(), 5}, Case{"file:///etc/passwd", 4}, Case{"_doc/../../../etc", 4},
                          Case{"file://" + doc() + "/missing", 1}, Case{"x", 5},
                          Case{"http://host" + doc() + "/notes/a%2Etxt", 0}}) {
        SCOPED_TRACE(c.text.dump());
        EXPECT_EQ(code(ask(*file, "resolveLocalFileSystemURL", json::array({c.text}))), c.code);
    }
    // Conversions.
    EXPECT_EQ(file->callPageMethod("convertLocalFileSystemURL", PGMethod(json::array({"_doc/a.txt"}))).value(),
              doc() + "/a.txt");
    // The conversions return their value directly, so no callback id is passed. An argument that
    // is not a string gives null.
    EXPECT_TRUE(file->callPageMethod("convertLocalFileSystemURL", PGMethod(json::array({5}))).value().is_null());
    EXPECT_EQ(file->callPageMethod("convertAbsoluteFileSystem", PGMethod(json::array({doc() + "/a.txt"}))).value(),
              "_doc/a.txt");
}

TEST_F(FileSystemTest, UpgradeHookTakesTheRootsFromTheirSourcesAgain) {
    const fs::path moved = root / "app2" / "doc";
    // Only the context changes here. The plugin keeps the root it took earlier until the upgrade
    // hook makes it read the context again.
    ctx->appInfo().documentPath = moved;
    EXPECT_NE(file->privateDocuments(), moved.string());  // kept until the hook
    file->onAppUpgradesNoClose();
    EXPECT_EQ(file->privateDocuments(), moved.string());
    // Nothing in the test creates this folder, so the hook has to.
    EXPECT_TRUE(fs::is_directory(moved));
    // Creating a file shows that the write permission follows the new root as well, not just the
    // getter.
    auto r = ask(*file, "getFile", json::array({moved.string(), "n.txt", json{{"create", true}}}));
    EXPECT_EQ(code(r), 0) << r.payload.dump();
    EXPECT_TRUE(fs::exists(moved / "n.txt"));
}

}  // namespace file_system_tests
