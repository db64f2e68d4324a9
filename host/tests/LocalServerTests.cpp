/*
 * Starts the local HTTP server on a temporary folder and sends it real requests over the loopback
 * address. They check which files it serves and with what type, that paths cannot lead out of the
 * folder, how the shortcut page is built from the JSON in its query, and what happens when a port
 * is taken. The last test leaves the server to the engine, which starts it only when asked and
 * stops it when destroyed. Servers here use port 0 or a port another one was given, so boundPort()
 * must be read after start().
 */
#include <fstream>

#include <httplib.h>

#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVLocalServer.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Bundle.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace local_server_tests {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class LocalServerTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        www = root / "www";
        fs::create_directories(www / "css");
        std::ofstream(www / "index.html") << "<p>home</p>";
        std::ofstream(www / "css" / "site.css") << "body{}";
        // Lies beside the served folder, not in it; the tests for paths that lead outside look for
        // its text in the answers.
        std::ofstream(root / "secret.txt") << "private";
        server.setPort(0);
    }
    void TearDown() override {
        server.stop();
        PlatformTest::TearDown();
    }
    // Port 0 stands for the fixture's own server. Another port has to be passed for the shared
    // server or for one already stopped.
    httplib::Result get(const std::string& path, int port = 0) {
        httplib::Client client("127.0.0.1", port ? port : server.boundPort());
        client.set_url_encode(false);  // the paths below are sent as written
        return client.Get(path.c_str());
    }
    fs::path www;
    SLVLocalServer server;
};

TEST_F(LocalServerTest, ServesWwwFilesWithTheirTypes) {
    ASSERT_TRUE(server.start(www));
    EXPECT_GT(server.boundPort(), 0);
    struct Case {
        const char* path;
        int status;
        const char* body;
        const char* type;
    };
    // A path with .. is fine as long as it ends inside the folder. Folders, the root included,
    // give 404 and no index page. A null body or type is not checked.
    const std::vector<Case> cases = {
        {"/index.html", 200, "<p>home</p>", "text/html; charset=utf-8"},
        {"/css/site.css", 200, "body{}", "text/css; charset=utf-8"},
        {"/css/../index.html", 200, "<p>home</p>", "text/html; charset=utf-8"},
        {"/missing.html", 404, nullptr, nullptr},
        {"/css", 404, nullptr, nullptr},
        {"/", 404, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto res = get(c.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (c.body) {
            EXPECT_EQ(res->body, c.body);
        }
        if (c.type) {
            EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
        }
    }
    // Read-only: nothing can be written.
    httplib::Client client("127.0.0.1", server.boundPort());
    auto put = client.Put("/index.html", "changed", "text/plain");
    ASSERT_TRUE(put);
    EXPECT_NE(put->status, 200);
    std::ifstream in(www / "index.html");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<p>home</p>");
}

TEST_F(LocalServerTest, PathsLeavingTheWwwFolderAreRefused) {
    // Both links have harmless names inside the folder but lead outside, so checking the path's
    // text alone would let them through.
    fs::create_symlink(root / "secret.txt", www / "link.txt");
    fs::create_directory_symlink(root, www / "up");
    ASSERT_TRUE(server.start(www));
    // Tries .. written plainly, percent-encoded in either case, with an encoded slash and with an
    // encoded backslash, then the two links. The answer is the same 404 as for a missing file.
    for (const char* path : {"/../secret.txt", "/css/../../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt",
                             "/link.txt", "/up/secret.txt", "/..%5csecret.txt"}) {
        SCOPED_TRACE(path);
        auto res = get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_EQ(res->body.find("private"), std::string::npos);
    }
    // The same rule without the server.
    EXPECT_FALSE(SLVLocalServer::containedFile(www, std::string("/index.html\0x", 12)));
    EXPECT_FALSE(SLVLocalServer::containedFile(www, "index.html"));
    EXPECT_FALSE(SLVLocalServer::containedFile({}, "/index.html"));
    // A file that is accepted comes back as its canonical path, with links and dots resolved.
    EXPECT_EQ(SLVLocalServer::containedFile(www, "/css/site.css"), fs::canonical(www / "css" / "site.css"));
}

TEST_F(LocalServerTest, ShortcutPageCarriesTheRequestEscaped) {
    ASSERT_TRUE(server.start(www));
    const json request = {{"appid", "app.demo"}, {"name", "Tom & <b>\"Jerry\"</b>"}, {"icon", "/apps/x/icon.png"},
                          {"stream", true}};
    // As the navigator sends it: pretty JSON with everything but unreserved characters escaped.
    auto res = get(std::string(SLVLocalServer::kShortcutPath) + "?" + platform::percentEscape(request.dump(2), "-._~"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    const std::string& page = res->body;
    // The name holds an ampersand, angle brackets and quotes; each must arrive as an entity, or
    // the name would become markup in the page.
    EXPECT_NE(page.find("<title>Tom &amp; &lt;b&gt;&quot;Jerry&quot;&lt;/b&gt;</title>"), std::string::npos) << page;
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("data-appid=\"app.demo\""), std::string::npos);
    EXPECT_NE(page.find("<link rel=\"apple-touch-icon\" href=\"/apps/x/icon.png\">"), std::string::npos);
    EXPECT_NE(page.find("data-stream=\"true\""), std::string::npos);

    // Without a name the application id titles the page; no icon, no link.
    auto plain = get(std::string(SLVLocalServer::kShortcutPath) + "?" +
                     platform::percentEscape(json{{"appid", "app.demo"}}.dump(), "-._~"));
    ASSERT_TRUE(plain);
    EXPECT_NE(plain->body.find("<title>app.demo</title>"), std::string::npos);
    EXPECT_EQ(plain->body.find("apple-touch-icon"), std::string::npos);

    // In turn: no query, an empty one, JSON cut off after {"appid", the array [1,2], which is
    // valid JSON but no object, an escape with letters that are not hex digits, and an escape cut
    // short. Each must give 400.
    for (const std::string query : {"", "?", "?%7B%22appid%22", "?%5B1%2C2%5D", "?%zz", "?%7"}) {
        SCOPED_TRACE(query);
        auto bad = get(std::string(SLVLocalServer::kShortcutPath) + query);
        ASSERT_TRUE(bad);
        EXPECT_EQ(bad->status, 400);
    }
}

// A query's "stream" of another kind than a boolean counts as absent (it
// used to throw out of the page, and out of the server as a 500).
TEST(ShortcutPage, StreamIsSetOnlyByTheBooleanTrue) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"stream":true})", true},      {R"({"stream":2})", false},    {R"({"stream":"true"})", false},
        {R"({"stream":1})", false},        {R"({"stream":null})", false}, {R"({"stream":[true]})", false},
        {R"({"stream":false})", false},    {R"({})", false},
    };
    // Calls the page builder directly, without a server or the leading question mark. A page must
    // come back for each row, even for {} with no application id.
    for (const auto& [query, streams] : cases) {
        const auto page = SLVLocalServer::shortcutPage(platform::percentEscape(query, "-._~"));
        ASSERT_TRUE(page) << query;
        EXPECT_EQ(page->find("data-stream") != std::string::npos, streams) << query;
    }
}

TEST_F(LocalServerTest, AStreamOfTheWrongKindStillGetsThePage) {
    ASSERT_TRUE(server.start(www));
    auto res = get(std::string(SLVLocalServer::kShortcutPath) + "?%7B%22stream%22%3A2%7D");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // httplib sets this header when a handler throws, so its absence shows that the page was built
    // the normal way.
    EXPECT_FALSE(res->has_header("EXCEPTION_WHAT"));
}

TEST_F(LocalServerTest, APortInUseLeavesTheServerOff) {
    ASSERT_TRUE(server.start(www));
    SLVLocalServer second;
    second.setPort(server.boundPort());
    EXPECT_FALSE(second.start(www));
    EXPECT_FALSE(second.isRunning());
    EXPECT_EQ(second.boundPort(), 0);
    EXPECT_NE(second.lastError().find(std::to_string(server.boundPort())), std::string::npos);
    second.stop();  // harmless when off
    // The first one still answers; once it stops, the port is free again.
    auto res = get("/index.html");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // Saved before stopping, because a server that is off reports port 0 and get() would take 0 as
    // its default.
    const int port = server.boundPort();
    server.stop();
    EXPECT_FALSE(server.isRunning());
    EXPECT_FALSE(get("/index.html", port));
    EXPECT_TRUE(second.start(www));
    EXPECT_EQ(second.boundPort(), port);
}

TEST_F(LocalServerTest, EngineStartsItWhenAskedAndStopsItOnDestroy) {
    const auto pkg = root / "package";
    fs::create_directories(pkg / "www");
    std::ofstream(pkg / "www" / "manifest.json") << R"({"id": "ServedApp", "launchPage": "index.html"})";
    std::ofstream(pkg / "www" / "index.html") << "served";
    std::ofstream(pkg / "features.json") << "{}";
    platform::Bundle::mainBundle().setPath(pkg);
    // One instance for the whole process, separate from the fixture's server, so the settings
    // changed here have to be put back at the end.
    auto& shared = SLVLocalServer::shared();
    shared.setPort(0);

    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        SLVCore::resetForTesting();
        // Has to be set before the engine's start(), which is where the server is started or left
        // off.
        shared.setStartsWithEngine(asked);
        ASSERT_TRUE(SLVCore::initEngineWihtOptions(json::object(), 0, {}));
        ASSERT_TRUE(SLVCore::Instance().start());
        EXPECT_EQ(shared.isRunning(), asked);
        if (asked) {
            auto res = get("/index.html", shared.boundPort());
            ASSERT_TRUE(res);
            EXPECT_EQ(res->body, "served");
        }
        SLVCore::destoryEngine();
        EXPECT_FALSE(shared.isRunning());
    }
    shared.setStartsWithEngine(false);
    shared.setPort(SLVLocalServer::kDefaultPort);
    SLVCore::resetForTesting();
}

}  // namespace

}  // namespace local_server_tests
