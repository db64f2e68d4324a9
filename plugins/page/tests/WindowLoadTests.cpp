// Page loads of the web engine model, as pages see them through window events.
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

#include "host/SLVLocalServer.hpp"
#include "platform/Bundle.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Sandbox.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "plugins/page/tests/WindowFixture.hpp"

namespace window_load_tests {

using nlohmann::json;

namespace {

// Adds a real package folder to the running application, so that loads read files from disk. A
// load finishes only when the main loop's clock is advanced by the local load time, which lets a
// test look at a window both during and after its load.
class WindowLoadTest : public WindowTest {
protected:
    void SetUp() override {
        // The base set-up comes first because it creates the application whose package folder is
        // set below.
        WindowTest::SetUp();
        www = root / "www";
        std::filesystem::create_directories(www / "sub");
        ctx->appInfo().wwwPath = www;
        // The upper-case tag and the spaces around the title are deliberate: the tests expect
        // "Package page" without them.
        write("page.html", "<html><head><TITLE> Package page </TITLE></head><body>hi</body></html>");
        write("sub/plain.html", "<p>no title</p>");
    }
    // The stream is a temporary, so the file is flushed and closed by the end of the statement and
    // a load started next sees all of it. The folder must already exist.
    void write(const std::string& name, const std::string& text) { std::ofstream(www / name) << text; }
    // Opens a window on `url` and listens to its load events.
    std::shared_ptr<SLVCoreAppFrame> openListening(const std::string& id, const std::string& url) {
        // Opening starts the load before any listener is added, so the "loading" event and the
        // first progress step of this load are never heard. Each window gets a callback of its
        // own, which keeps the answers of several windows apart.
        exec("NWindow", "NWindow", {id, {url, json::object(), "cb-" + id}});
        for (const char* e : {"loading", "progressChanged", "titleUpdate", "loaded", "rendered", "failed"})
            exec("UI", "addEventListener", {id, {e}});
        return ctx->appWindow().getFrameByID(id);
    }
    // The events a window's opener heard, with progress in percent.
    std::vector<std::string> heard(const std::string& id) const {
        std::vector<std::string> out;
        for (const auto& r : answersTo("cb-" + id)) {
            std::string e = r.payload.value("evt", "");
            // Progress is computed from a fraction and may be slightly off a whole number, so it
            // is rounded before it becomes part of the text.
            if (e == "progressChanged") e += " " + std::to_string(std::lround(r.payload["args"]["progress"].get<double>()));
            out.push_back(e);
        }
        return out;
    }
    std::filesystem::path www;
};

TEST_F(WindowLoadTest, APackagePageLoadsOnTheMainLoop) {
    auto w = openListening("p", "page.html");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->webEngine().loading);
    EXPECT_TRUE(heard("p").empty());  // the window was opened before its listeners
    // Runs what is already due without moving the clock.
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(heard("p").empty());  // a load takes time on the clock
    platform::MainLoop::shared().advance(SLVCoreAppFrame::kLocalLoadMs);
    EXPECT_EQ(heard("p"), (std::vector<std::string>{"titleUpdate", "progressChanged 100", "loaded", "rendered"}));
    EXPECT_EQ(w->docTitle(), "Package page");
    EXPECT_TRUE(w->isLoaded);
    EXPECT_FALSE(w->webEngine().loading);

    // Loading another page of the package: the whole sequence again, and the
    // title stays when the new page has none.
    exec("UI", "load", {"p", {"sub/plain.html"}});
    platform::MainLoop::shared().advance(SLVCoreAppFrame::kLocalLoadMs);
    // The first load was heard as four events. The second is heard from its start, as loading, 10,
    // 100, loaded and rendered; it has no title event because plain.html has no title.
    EXPECT_EQ(heard("p").size(), 4u + 5u);
    EXPECT_EQ(heard("p").back(), "rendered");
    EXPECT_EQ(w->docTitle(), "Package page");
}

TEST_F(WindowLoadTest, AddressesThatFindNoPageFail) {
    // The fixture's page fetch never answers, so a page at this address can only finish if it is
    // served from the package without that fetch.
    const std::string loopback = "http://127.0.0.1:" + std::to_string(SLVLocalServer::kDefaultPort);
    // A folder is not a page. A query and a fragment are cut off before the file is looked up, and
    // %61 is decoded to "a", which gives plain.html, while the incomplete escape "%2" fails the
    // load. The address with ".." leads back to a file that exists and must fail all the same,
    // since the path leaves the package folder on its way.
    struct Case {
        const char* id;
        std::string url;
        bool loads;
    } cases[] = {
        {"missing", "nope.html", false},
        {"dir", "sub", false},
        {"abs", "file://" + (www / "page.html").string() + "?q=1#top", true},
        {"escaped", "file://" + (www / "sub").string() + "/pl%61in.html", true},
        {"badEscape", "file://" + (www / "sub").string() + "/plain%2", false},
        {"server", loopback + "/page.html?x=1", true},
        {"serverMissing", loopback + "/nope.html", false},
        {"serverEscape", loopback + "/../www/page.html", false},
        {"blank", "about:blank", true},
        {"scheme", "ftp://example.com/page.html", false},
    };
    // The loads are all started before the clock moves, so a single advance finishes them
    // together.
    for (const auto& c : cases) openListening(c.id, c.url);
    platform::MainLoop::shared().advance(SLVCoreAppFrame::kLocalLoadMs);
    for (const auto& c : cases) {
        const auto events = heard(c.id);
        // Stops the test here if nothing was heard, since back() on an empty list is undefined.
        ASSERT_FALSE(events.empty()) << c.url;
        EXPECT_EQ(events.back(), c.loads ? "rendered" : "failed") << c.url;
        EXPECT_EQ(std::count(events.begin(), events.end(), "loaded"), c.loads ? 1 : 0) << c.url;
    }
}

// A window reads files the way a phone's web view does: only what the
// application may read, its package and the pages' folders, links resolved.
TEST_F(WindowLoadTest, LocalFilesLoadOnlyFromTheApplicationsOwnFolders) {
    namespace fs = std::filesystem;
    // The outside file lies right next to the package folder, so a single ".." reaches it and only
    // the folder check can keep it out.
    const fs::path package = root / "package", outside = root / "outside.html";
    const fs::path docs = platform::Sandbox::shared().publicDocuments();
    // The main bundle is shared by the whole process, so its path is saved here and put back at
    // the end of the test.
    const fs::path savedPackage = platform::Bundle::mainBundle().path();
    platform::Bundle::mainBundle().setPath(package);
    fs::create_directories(package);
    fs::create_directories(docs);
    std::ofstream(package / "extra.html") << "<title>Package extra</title>";
    std::ofstream(docs / "saved.html") << "<title>Saved</title>";
    std::ofstream(outside) << "<title>Outside</title>";
    // Links are judged by where they lead: the first two sit in allowed folders but point outside
    // them and must fail, while the third points from the documents into the package and must
    // load.
    fs::create_symlink(outside, www / "out.html");
    fs::create_symlink("/etc/passwd", docs / "passwd.html");
    fs::create_symlink(www / "page.html", docs / "in.html");
    struct Case {
        const char* id;
        std::string url;
        bool loads;
    } cases[] = {
        {"passwd", "file:///etc/passwd", false},
        {"barePasswd", "/etc/passwd", false},
        {"climb", "file://" + www.string() + "/../outside.html", false},
        {"linkOut", "out.html", false},
        {"docLinkOut", (docs / "passwd.html").string(), false},
        {"docLinkIn", "file://" + (docs / "in.html").string(), true},
        {"docs", (docs / "saved.html").string(), true},
        {"package", "file://" + (package / "extra.html").string(), true},
    };
    for (const auto& c : cases) openListening(c.id, c.url);
    platform::MainLoop::shared().advance(SLVCoreAppFrame::kLocalLoadMs);
    for (const auto& c : cases) {
        const auto events = heard(c.id);
        ASSERT_FALSE(events.empty()) << c.url;
        EXPECT_EQ(events.back(), c.loads ? "rendered" : "failed") << c.url;
        // An empty title shows that nothing of the refused file reached the window, not just that
        // "failed" was reported.
        if (!c.loads) { EXPECT_EQ(ctx->appWindow().getFrameByID(c.id)->docTitle(), "") << c.url; }
    }
    // The title is that of the link's target, so the link was really followed.
    EXPECT_EQ(ctx->appWindow().getFrameByID("docLinkIn")->docTitle(), "Package page");
    platform::Bundle::mainBundle().setPath(savedPackage);
}

TEST_F(WindowLoadTest, AStoppedReplacedOrClosedLoadEndsUnanswered) {
    auto stopped = openListening("s", "page.html");
    exec("UI", "stop", {"s", nullptr});
    auto replaced = openListening("r", "nope.html");
    // No time has passed since the first load began, so its failure is still pending and must
    // never be reported.
    exec("UI", "load", {"r", {"page.html"}});  // the failing load is replaced
    auto closed = openListening("c", "page.html");
    exec("UI", "close", {"c", json::array()});
    // Ten times the load time, so that a load which was only delayed and not ended would show up.
    platform::MainLoop::shared().advance(10 * SLVCoreAppFrame::kLocalLoadMs);
    EXPECT_TRUE(heard("s").empty());
    EXPECT_FALSE(stopped->isLoaded);
    // One sequence and no "failed". It begins with "loading" because the listeners were already in
    // place when the second load started.
    EXPECT_EQ(heard("r"), (std::vector<std::string>{"loading", "progressChanged 10", "titleUpdate",
                                                    "progressChanged 100", "loaded", "rendered"}));
    // A closed window may still have been heard for other events; what must not come is the end of
    // its load.
    for (const auto& e : heard("c")) EXPECT_NE(e, "loaded");
}

TEST_F(WindowLoadTest, ABackListenerAddedBeforeTheLoadCountsOnceTheLaunchPageLoaded) {
    write("index.html", "<title>Launch</title>");
    // Starts a real load of the launch page, so the listener added below has to wait for it and
    // the count stays 0 until the clock is advanced.
    page->navigate("index.html");
    page->callBackHash["launch"] = "cbBack";
    SLVCore::Instance().openStream(page->frameID(), "cbBack");  // the page registered it
    exec("UI", "addEventListener", {"launch", {"back"}});
    EXPECT_EQ(ui->keyListenerCount("back"), 0);
    platform::MainLoop::shared().advance(SLVCoreAppFrame::kLocalLoadMs);
    EXPECT_EQ(ui->keyListenerCount("back"), 1);
    EXPECT_TRUE(page->dispatchKeyEvent(0, nullptr));
    EXPECT_EQ(answersTo("cbBack").size(), 1u);
}

TEST_F(WindowLoadTest, TheRenderedCheckReadsThePageImageOfTheLastFinishedLoad) {
    // Nothing in this page draws: it holds a title, a style, a comment and a script whose text
    // merely contains "<p>". A check that searched for tags without skipping scripts would take it
    // for drawn.
    write("empty.html", "<!DOCTYPE html>\n<html><head><title>T</title><style>p{}</style></head>\n"
                        "<body>\n  <!-- later -->\n<script>var x = '<p>';</script></body></html>");
    // An element counts as drawn even when it has no content.
    write("header.html", "<html><head></head><body><header></header></body></html>");
    std::vector<json> rendered;
    int n = 0;
    const auto check = [&](const std::string& id) {
        // The empty string stands for a call that leaves the type out.
        for (const char* type : {"top", "center", "bottom", ""}) {
            // A new callback name for each call, so that an answer can be matched to its question.
            const std::string cb = "cbR" + std::to_string(n++);
            exec("UI", "checkRenderedContent", {id, {id, cb, *type ? json{{"type", type}} : json::object()}});
            auto a = answersTo(cb);
            // A missing, repeated or unsuccessful answer is stored as a string, which equals
            // neither true nor false and so cannot pass for a white page.
            rendered.push_back(a.size() == 1 && a[0].status == 1 ? a[0].payload["rendered"] : json("no answer"));
        }
    };
    // Collects eight results for a page, four positions before its load ends and the same four
    // after it.
    const auto loadThenCheck = [&](const std::string& id, const std::string& url) {
        openListening(id, url);
        check(id);  // before the load finishes
        platform::MainLoop::shared().advance(SLVCoreAppFrame::kLocalLoadMs);
        check(id);
    };
    // Every position answers alike: white before the load, then the page's image.
    struct Case {
        const char* url;
        bool drawn;
    } cases[] = {{"page.html", true}, {"empty.html", false}, {"about:blank", false}, {"header.html", true}};
    for (const auto& c : cases) {
        rendered.clear();
        loadThenCheck(std::string("w-") + c.url, c.url);
        // For page.html this gives four times false and then four times true; for empty.html it is
        // false eight times.
        std::vector<json> expected(4, false);
        expected.insert(expected.end(), 4, c.drawn);
        EXPECT_EQ(rendered, expected) << c.url;
    }

    // A failed load keeps what the window showed.
    exec("UI", "load", {"w-page.html", {"nope.html"}});
    platform::MainLoop::shared().advance(SLVCoreAppFrame::kLocalLoadMs);
    EXPECT_EQ(heard("w-page.html").back(), "failed");
    rendered.clear();
    check("w-page.html");
    // The window still holds page.html, so all four positions answer true although the latest load
    // failed.
    EXPECT_EQ(rendered, std::vector<json>(4, true));
}

TEST_F(WindowLoadTest, RemotePagesComeThroughTheHttpClient) {
    // Passing null takes away the fixture's silent fetch. This has to happen before the remote
    // loads start.
    SLVCoreAppFrame::setPageFetch(nullptr);  // the real client, against a loopback server
    httplib::Server server;
    // The server puts the X-Page request header into the title, so the title shows whether the
    // header given to the load was sent. The padding makes the body about 200 KB long.
    server.Get("/ok.html", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("<title>" + req.get_header_value("X-Page") + "</title>" + std::string(200000, ' '),
                        "text/html");
    });
    server.Get("/gone.html", [](const httplib::Request&, httplib::Response& res) {
        // The error page has a title of its own, to show that the body of a failed response is not
        // taken as the page.
        res.status = 404;
        res.set_content("<title>Not here</title>", "text/html");
    });
    std::thread thread;
    const int port = qvtest::startLoopback(server, thread);
    ASSERT_GT(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // Both windows finish a blank page first, so their listeners are in place before the remote
    // loads begin.
    auto ok = openListening("ok", "about:blank");
    auto gone = openListening("gone", "about:blank");
    platform::MainLoop::shared().advance(SLVCoreAppFrame::kLocalLoadMs);
    // The extra request headers are the third entry of the parameter array, after the address and
    // an unused slot.
    exec("UI", "load", {"ok", {base + "/ok.html", nullptr, {{"X-Page", "Remote"}}}});
    exec("UI", "load", {"gone", {base + "/gone.html"}});
    // Real transfers: let both run to their end (bounded).
    EXPECT_TRUE(platform::MainLoop::shared().settle(20000));
    EXPECT_FALSE(ok->webEngine().loading);
    EXPECT_FALSE(gone->webEngine().loading);
    // The server may only stop once both transfers have ended, or a cut connection could be
    // mistaken for the result under test.
    qvtest::stopLoopback(server, thread);
    EXPECT_EQ(heard("ok").back(), "rendered");
    EXPECT_EQ(ok->docTitle(), "Remote");
    EXPECT_EQ(heard("gone").back(), "failed");
    EXPECT_NE(gone->docTitle(), "Not here");
}

}  // namespace

namespace {

TEST_F(WindowLoadTest, LoadDataHandsTheTextOverInTheCharsetItNames) {
    auto w = openListening("d", "about:blank");
    platform::MainLoop::shared().advance(SLVCoreAppFrame::kLocalLoadMs);
    // The text is given as UTF-8 and must be stored in the named charset: the two bytes c3 a9 of
    // the accented letter become the single byte e9 in ISO-8859-1, and the two Chinese characters
    // become d6 d0 ce c4 in GBK. For utf-16 only the way back to the same text is compared.
    struct Case {
        std::string text;
        std::string charset;
        std::string bytes;  // "" when not checked
    } cases[] = {
        {"caf\xc3\xa9", "ISO-8859-1", "caf\xe9"},
        {"\xe4\xb8\xad\xe6\x96\x87", "GBK", "\xd6\xd0\xce\xc4"},
        {"\xe4\xb8\xad caf\xc3\xa9", "utf-16", ""},
        {"<p>plain</p>", "utf-8", "<p>plain</p>"},
    };
    for (const auto& c : cases) {
        // The window keeps its answers from one case to the next, so only the events after this
        // position belong to the current one.
        const auto before = heard("d").size();
        exec("UI", "loadData", {"d", {c.text, {{"encoding", c.charset}, {"mimeType", "text/plain"}}}});
        const auto& load = w->webEngine().dataLoads().back();
        EXPECT_EQ(load.encodingName, c.charset);
        EXPECT_EQ(load.mimeType, "text/plain");
        if (!c.bytes.empty()) {
            EXPECT_EQ(load.data, c.bytes) << c.charset;
        }
        EXPECT_TRUE(load.decoded) << c.charset;
        EXPECT_EQ(load.text, c.text) << c.charset;  // the engine reads the same characters
        platform::MainLoop::shared().advance(SLVCoreAppFrame::kLocalLoadMs);
        const auto events = heard("d");
        // Counts from the remembered position, and exactly one finished load is expected for each
        // text.
        EXPECT_EQ(std::count(events.begin() + static_cast<std::ptrdiff_t>(before), events.end(), "loaded"), 1)
            << c.charset;
    }

    // Text the charset cannot hold, bytes that are not text, and names that
    // are not plain charsets: nothing is loaded.
    const auto loads = w->webEngine().dataLoads().size();
    // The first two hold characters their charset lacks, and the byte ff never occurs in valid
    // UTF-8. The last name carries an iconv suffix that would replace the letter with a similar
    // one instead of failing, so the name itself must be turned down.
    const std::pair<std::string, std::string> refused[] = {
        {"\xe4\xb8\xad", "ISO-8859-1"}, {"caf\xc3\xa9", "us-ascii"},  {"caf\xff", "utf-8"},
        {"caf\xc3\xa9", "x-no-such"},    {"caf\xc3\xa9", "ascii//TRANSLIT"},
    };
    for (const auto& [text, charset] : refused) {
        exec("UI", "loadData", {"d", {text, {{"encoding", charset}}}});
        // A refused text must not even be recorded as a data load, so the count stays at its
        // earlier value.
        EXPECT_EQ(w->webEngine().dataLoads().size(), loads) << charset;
    }
    EXPECT_TRUE(w->didOp("loadDataRefused"));
}

TEST_F(WindowLoadTest, DataThatIsNotTextInItsCharsetFailsTheLoad) {
    auto w = openListening("d", "about:blank");
    platform::MainLoop::shared().advance(SLVCoreAppFrame::kLocalLoadMs);
    // Hands raw bytes to the window directly, past the plugin's conversion from text. The byte d6
    // opens a two-byte GBK character, as in d6 d0 above, and its second half is missing.
    EXPECT_FALSE(w->loadData("\xd6", "text/html", "GBK", ""));  // a GBK character cut short
    // Unlike a text refused by the plugin, this load is recorded, marked as not decoded, and ends
    // in "failed" once the clock moves on.
    EXPECT_FALSE(w->webEngine().dataLoads().back().decoded);
    platform::MainLoop::shared().advance(SLVCoreAppFrame::kLocalLoadMs);
    EXPECT_EQ(heard("d").back(), "failed");
}

}  // namespace

}  // namespace window_load_tests
