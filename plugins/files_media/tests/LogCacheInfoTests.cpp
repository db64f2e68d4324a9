/*
 * Drives the log, cache, file information and document chooser plugins against real files in the
 * test folders. Calls enter through the plugin methods as a page would make them, answers are
 * collected by the shared `SLVCore`, and queued work runs when the main loop is drained, so most
 * checks follow `runUntilIdle`. The log writer, cookie store, URL cache and presenter are shared
 * by the whole process, so tests must reset or restore what they change. Log tests read the files
 * back byte by byte, because the links between files are part of the format.
 */
#include <filesystem>
#include <functional>
#include <thread>

#include <zlib.h>

#include "host/PTPathUtil.hpp"
#include "platform/CookieStore.hpp"
#include "host/SLVLog.hpp"
#include "host/UserActors.hpp"
#include "platform/DocumentPicker.hpp"
#include "platform/FileUtil.hpp"
#include "platform/Image.hpp"
#include "platform/Media.hpp"
#include "platform/Sandbox.hpp"
#include "platform/UIApplication.hpp"
#include "platform/URLCache.hpp"
#include "plugins/files_media/PGCache.hpp"
#include "plugins/files_media/PGFile.hpp"
#include "plugins/files_media/PGLog.hpp"
#include "plugins/files_media/PXLog.hpp"
#include "plugins/files_media/tests/FilesFixture.hpp"

namespace log_cache_info_tests {

using nlohmann::json;
namespace fs = std::filesystem;

// `PXLog` is one shared writer that keeps the first path it is given. It is therefore forgotten
// both before and after a test; otherwise a test would go on writing into the folder of the one
// before it.
class LogTest : public qvtest::FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        PXLog::resetForTesting();
    }
    void TearDown() override {
        // Queued main loop work runs while the writer and the fixture's folders still exist; only
        // then is the writer forgotten and the base fixture taken down.
        platform::MainLoop::shared().runUntilIdle();
        PXLog::resetForTesting();
        FilesTest::TearDown();
    }
    std::string logDir() const { return ctx->appInfo().logPath.string(); }
    // Builds the marker that ends a full log file and names the one to read next: four 0xFF bytes,
    // the file name, four 0xFF bytes. For "px0.log" that is 4 + 7 + 4 = 15 bytes.
    static std::string link(const std::string& name) {
        return std::string("\xFF\xFF\xFF\xFF", 4) + name + std::string("\xFF\xFF\xFF\xFF", 4);
    }
    // The system tells the application it is about to resign active; the
    // application object passes it to its delegate, then posts the notification.
    static void resignActive() {
        struct Delegate : platform::UIApplicationDelegate {
            bool didFinishLaunchingWithOptions(const json&) override { return true; }
        };
        auto& app = platform::UIApplication::shared();
        // The application object is shared by the process, so a delegate that is already set is
        // kept. The local one only has to exist so that the event can be delivered.
        if (!app.delegate()) app.setDelegate(std::make_shared<Delegate>());
        ASSERT_EQ(app.deliverEvent("resignActive", json::object()), nullptr);
    }
};

TEST_F(LogTest, HundredByteLinesFillTheChain) {
    auto& log = PXLog::sharedInstanceWithPath(logDir());
    PXLog::sharedInstanceWithPath((root / "elsewhere").string());  // later paths are ignored
    // 98 characters plus "\r\n" make exactly 100 bytes, which keeps the sizes below easy to count.
    const std::string line(98, 'x');
    for (int i = 0; i < 104; ++i) log.logToPXDebugConsole(line + "\r\n");
    platform::MainLoop::shared().runUntilIdle();
    const std::string first = slurp(logDir() + "/px.log");
    // Of the 104 lines, 103 fit into px.log: 10300 bytes, followed by the 15-byte link, 10315 in
    // all. The last line is not split; it goes whole into px0.log.
    EXPECT_EQ(first.size(), 103 * 100 + link("px0.log").size());
    EXPECT_EQ(first.substr(103 * 100), link("px0.log"));
    EXPECT_EQ(slurp(logDir() + "/px0.log"), line + "\r\n");
    EXPECT_FALSE(fs::exists(root / "elsewhere"));
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().stringForKey(kPXLogCurrentFileNameKey), "px0.log");
    platform::UserDefaults::standardUserDefaults().reloadFromDisk();  // saved once the lines were written
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().stringForKey(kPXLogCurrentFileNameKey), "px0.log");

    // Resigning active while a numbered file is current links it back.
    resignActive();
    EXPECT_EQ(slurp(logDir() + "/px0.log"), line + "\r\n" + link("px.log"));
    // With px.log current again, its old 10315 bytes must be gone: the new line is the whole
    // content, not an addition behind the old link.
    log.logToPXDebugConsole("next\r\n");
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(slurp(logDir() + "/px.log"), "next\r\n");
    // While px.log is current nothing changes.
    resignActive();
    EXPECT_EQ(slurp(logDir() + "/px.log"), "next\r\n");
}

TEST_F(LogTest, PluginLinesAndTheDroppedFrameworkError) {
    auto plugin = make<PGLog>("PGLog");
    // Page calls pass the level first and the text second. This framework error is kept out of
    // px.log but still reaches the host logger, so the two files are checked separately.
    plugin->callPageMethod("logLevel", PGMethod(json::array({"ERROR", "Error: [JS Framework] Using invalid instance id 3"})));
    plugin->callPageMethod("logLevel", PGMethod(json::array({"LOG", "hello"})));
    // The host route takes an object, with the text under "m" and the level under "l", and must
    // give the same "[LEVEL] : text" form as a page call.
    plugin->onMessage(json{{"m", "from host"}, {"l", "INFO"}});
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(slurp(logDir() + "/px.log"), "[LOG] : hello\r\n[INFO] : from host\r\n");
    ASSERT_NE(plugin->logger(), nullptr);
    const std::string hostLog = slurp(plugin->logger()->logFile());
    EXPECT_NE(hostLog.find("Using invalid instance id"), std::string::npos);  // the host logger still has it
    EXPECT_NE(hostLog.find("[LOG] : hello"), std::string::npos);
    // No main loop run follows, so the host log file must already be empty when the call returns.
    plugin->callPageMethod("clear", PGMethod(json::array({"cb"})));
    EXPECT_EQ(slurp(plugin->logger()->logFile()), "");
}

TEST_F(LogTest, ConcurrentWritersNeverTearALine) {
    auto& log = PXLog::sharedInstanceWithPath(logDir());
    std::vector<std::thread> threads;
    // Four threads write 150 lines of 89 bytes, 53400 bytes in all. That is far more than the
    // 10300 bytes of lines one file took in the chain test, so the writers also race while files
    // are being switched.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 150; ++i) log.logToPXDebugConsole("[T" + std::to_string(t) + "] : " + std::string(80, 'a' + t) + "\r\n");
        });
    for (auto& th : threads) th.join();
    platform::MainLoop::shared().runUntilIdle();
    // Follow the chain and count whole lines.
    std::string name = "px.log";
    int lines = 0;
    // The hop limit ends the walk if the links ever form a circle, as a link back to px.log could.
    for (int hops = 0; hops < 100 && !name.empty(); ++hops) {
        std::string content = slurp(logDir() + "/" + name);
        std::string next;
        auto mark = content.find(std::string("\xFF\xFF\xFF\xFF", 4));
        if (mark != std::string::npos) {
            // Takes the name from between the two markers. With 1000 bytes of lines and a link to
            // "px0.log", the size is 1015 and the mark 1000, so 1015 - 1000 - 8 = 7 characters are
            // read from position 1004.
            next = content.substr(mark + 4, content.size() - mark - 8);
            // The closing marker must be the last thing in the file; a line written after the link
            // would fail here.
            ASSERT_EQ(content.substr(content.size() - 4), std::string("\xFF\xFF\xFF\xFF", 4));
            content = content.substr(0, mark);
        }
        for (std::size_t pos = 0; pos < content.size();) {
            // The search stays within one file, so a line cut in two by a file switch fails as
            // well as one torn by another thread.
            auto end = content.find("\r\n", pos);
            ASSERT_NE(end, std::string::npos);
            const std::string l = content.substr(pos, end - pos);
            // "[T0] : " is 7 characters and the filler 80, so a whole line is 87 without its line
            // end.
            ASSERT_EQ(l.size(), 87u) << l;
            // Each thread fills its lines with its own letter, starting at position 7. A different
            // character after that means two threads' lines were mixed.
            ASSERT_EQ(l.find_first_not_of(l[7], 7), std::string::npos);
            ++lines;
            pos = end + 2;
        }
        name = next;
    }
    // 4 threads times 150 lines: nothing lost and nothing written twice.
    EXPECT_EQ(lines, 600);
}

TEST_F(LogTest, ForgettingTheWriterWaitsForLinesInFlight) {
    auto& log = PXLog::sharedInstanceWithPath(logDir());
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        const std::string line = "[LOG] : " + std::to_string(i) + "\r\n";
        log.logToPXDebugConsole(line);
        expected += line;
    }
    // The file is read straight after this call, so the reset may return only when all 200 lines
    // are on disk and in order.
    PXLog::resetForTesting();  // no draining of the main loop first
    EXPECT_EQ(slurp(logDir() + "/px.log"), expected);
}

TEST_F(LogTest, ADeletedFileIsRecreatedEmptyBeforeTheNextLine) {
    auto& log = PXLog::sharedInstanceWithPath(logDir());
    const fs::path current = fs::path(logDir()) / "px.log";
    // The removals run one after another on the same writer, so each round starts from the file
    // the round before had recreated. The lambdas refer to `current`, which has to outlive the
    // loop.
    const std::pair<const char*, std::function<void()>> removals[] = {
        {"file deleted", [&] { fs::remove(current); }},
        {"folder deleted", [&] { fs::remove_all(logDir()); }},
        // Another file now stands at the path: lines must not go on into the deleted one.
        {"file replaced", [&] {
             fs::remove(current);
             put(current, "other\n");
         }},
    };
    for (const auto& [what, remove] : removals) {
        SCOPED_TRACE(what);
        log.logToPXDebugConsole("[LOG] : before\r\n");
        platform::MainLoop::shared().runUntilIdle();
        // The main loop was drained just before, so the "before" line is already written and the
        // file goes away between two writes, not during one.
        remove();
        log.logToPXDebugConsole("[LOG] : after\r\n");
        platform::MainLoop::shared().runUntilIdle();
        EXPECT_EQ(slurp(current.string()), "[LOG] : after\r\n");
        // "[LOG] : after\r\n" is 8 + 5 + 2 = 15 bytes. The count has to restart with the new file;
        // if it carried on, the next switch to another file would come too early.
        EXPECT_EQ(log.writeByteLength(), 15u);
    }
}

class CacheTest : public qvtest::FilesTest {};

TEST_F(CacheTest, ClearEmptiesCachesCookiesAndURLCache) {
    auto cache = make<PGCache>("PGCache");
    // One file lies in a subfolder and one at the top, so the sum 1000 + 24 = 1024 is reached only
    // if folders are walked to the bottom.
    put(platform::Sandbox::shared().caches() / "a" / "b.bin", std::string(1000, 'z'));
    put(platform::Sandbox::shared().caches() / "c.bin", std::string(24, 'z'));
    platform::CookieStore::shared().setCookieText("sid=1; Path=/", "https://example.com/");
    ASSERT_FALSE(platform::CookieStore::shared().cookies().empty());
    // The cookie set above is not counted. The URL cache entry is stored after this check, so it
    // has no part in the sum either.
    EXPECT_EQ(ask(*cache, "calculate", json()).payload, 1024);
    platform::URLCache::shared().storeCachedResponse({"https://example.com/a.js", 200, {}, {'j', 's'}});
    ASSERT_TRUE(platform::URLCache::shared().cachedResponseForURL("https://example.com/a.js"));
    auto r = ask(*cache, "clear", json());
    EXPECT_EQ(r.payload, "sucess");
    // The caches folder itself must survive; only its contents go.
    EXPECT_TRUE(fs::is_directory(platform::Sandbox::shared().caches()));
    EXPECT_TRUE(fs::is_empty(platform::Sandbox::shared().caches()));
    EXPECT_TRUE(platform::CookieStore::shared().cookies().empty());
    EXPECT_FALSE(platform::URLCache::shared().cachedResponseForURL("https://example.com/a.js"));
    EXPECT_EQ(platform::URLCache::shared().currentMemoryUsage(), 0u);
    EXPECT_EQ(ask(*cache, "calculate", json()).payload, 0);
}

// Gives each test a fresh `PGFile`, made after the base fixture has set up the folders and context
// it works in.
class InfoTest : public qvtest::FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        file = make<PGFile>("PGFile");
    }
    std::shared_ptr<PGFile> file;
};

TEST_F(InfoTest, ImageInformation) {
    auto png = platform::image::encodePNG(platform::image::solid(30, 20, 0xFF0000FF));
    auto jpg = platform::image::encodeJPEG(platform::image::solid(8, 6, 0x00FF00FF), 0.8);
    ASSERT_TRUE(png && jpg);
    fs::create_directories(doc());
    platform::writeFileAtomically(doc() + "/a.png", *png);
    platform::writeFileAtomically(www() + "/b.jpg", *jpg);
    // "_doc/" stands for the page's document folder. The answer carries the full path as a file
    // URL, not the short form that was asked for.
    auto p = ask(*file, "getImageInfo", "_doc/a.png");
    EXPECT_EQ(p.payload, (json{{"path", "file://" + doc() + "/a.png"}, {"width", 30.0}, {"height", 20.0},
                               {"orientation", "up"}, {"type", "png"}}));
    auto j = ask(*file, "getImageInfo", "b.jpg");  // relative to the page
    EXPECT_EQ(j.payload["type"], "jpeg");
    EXPECT_EQ(j.payload["width"], 8.0);
    auto missing = ask(*file, "getImageInfo", "_doc/none.png");
    // A picture missing from a permitted folder and a path outside the page's folders fail
    // differently: -1 here, 4 for the path below.
    EXPECT_EQ(code(missing), -1);
    EXPECT_EQ(missing.payload["message"], "Failed to read picture information");
    EXPECT_EQ(code(ask(*file, "getImageInfo", "/etc/hostname")), 4);

    // Information comes from the header alone: an image far over the decoding
    // pixel cap still answers its size.
    std::string big("\x89PNG\r\n\x1a\n", 8);
    // Appends one PNG chunk: length, type, data, checksum. Both numbers are written high byte
    // first, so a length of 13 becomes 00 00 00 0D. The checksum covers type and data but not the
    // length, which is why `body` is built separately.
    auto chunk = [&](const std::string& type, const std::string& data) {
        for (int shift = 24; shift >= 0; shift -= 8) big.push_back(char((data.size() >> shift) & 0xFF));
        const std::string body = type + data;
        big += body;
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
        for (int shift = 24; shift >= 0; shift -= 8) big.push_back(char((crc >> shift) & 0xFF));
    };
    // 10000 x 10000 one-bit grey: small on disk, over the cap once decoded.
    chunk("IHDR", std::string("\x00\x00\x27\x10\x00\x00\x27\x10\x01\x00\x00\x00\x00", 13));
    // Each row is one filter byte plus 10000 / 8 = 1250 bytes of pixels, so 10000 rows need
    // 12,510,000 bytes. All zeros, they pack into a small file.
    std::vector<Bytef> raw(std::size_t(10000) * (1 + 1250), 0);
    std::vector<Bytef> packed(compressBound(static_cast<uLong>(raw.size())));
    // Holds the room available going in and the packed length coming out. The chunk must take this
    // length, not the larger size of the buffer.
    uLongf packedSize = static_cast<uLongf>(packed.size());
    ASSERT_EQ(compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
    chunk("IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedSize));
    chunk("IEND", "");
    put(doc() + "/big.png", big);
    auto big10k = ask(*file, "getImageInfo", "_doc/big.png");
    ASSERT_EQ(code(big10k), 0) << big10k.payload.dump();
    EXPECT_EQ(big10k.payload["width"], 10000.0);
    EXPECT_EQ(big10k.payload["height"], 10000.0);
}

TEST_F(InfoTest, MediaInformation) {
    platform::media::AudioClipOptions a;
    a.seconds = 1.2;
    a.tags = {{"title", "Tone"}};
    ASSERT_TRUE(platform::media::writeAudioClip(doc() + "/a.m4a", a));
    auto audio = ask(*file, "getAudioInfo", json{{"filePath", "_doc/a.m4a"}});
    ASSERT_EQ(code(audio), 0) << audio.payload.dump();
    // The clip was asked for with 1.2 seconds; whole seconds are reported, and a started second
    // counts.
    EXPECT_EQ(audio.payload["duration"], 2.0);  // rounded up
    EXPECT_EQ(audio.payload["size"], fs::file_size(doc() + "/a.m4a"));
    EXPECT_EQ(audio.payload["com.apple.itunes"]["title"], "Tone");
    // Picture keys must be absent, not present with zero or null, so a page can test for them.
    for (const char* key : {"fps", "resolution", "width", "height", "orientation"}) EXPECT_FALSE(audio.payload.contains(key)) << key;

    platform::media::VideoClipOptions v;
    v.width = 64;
    v.height = 32;
    v.frames = 20;
    v.fps = 20;
    // The frames are stored as 64 x 32 and marked as turned by 90 degrees. Width and height are
    // then answered as displayed, 32 and 64, while the resolution stays at the stored "64*32".
    v.rotationClockwise = 90;
    ASSERT_TRUE(platform::media::writeVideoClip(doc() + "/v.mp4", v));
    auto video = ask(*file, "getVideoInfo", json{{"filePath", "_doc/v.mp4"}});
    ASSERT_EQ(code(video), 0) << video.payload.dump();
    EXPECT_EQ(video.payload["orientation"], "right");
    EXPECT_EQ(video.payload["width"], 32.0);
    EXPECT_EQ(video.payload["height"], 64.0);
    EXPECT_EQ(video.payload["resolution"], "64*32");
    EXPECT_EQ(video.payload["type"], "video/mp4");
    EXPECT_DOUBLE_EQ(video.payload["fps"].get<double>(), 20.0);
    // Only the kind of number is checked, since its value depends on how the clip was encoded.
    EXPECT_TRUE(video.payload["bps"].is_number_integer());

    EXPECT_EQ(code(ask(*file, "getAudioInfo", json{{"filePath", "/etc/hostname"}})), 4);
    EXPECT_EQ(ask(*file, "getAudioInfo", json{{"filePath", "_doc/none.mp3"}}).status, 2);
}

TEST_F(InfoTest, DocumentChooser) {
    put(root / "picked" / "report.pdf", "PDF");
    put(root / "other" / "report.pdf", "PDF2");
    // Opens a chooser and returns its picker, or null when none is shown. Earlier answers are
    // cleared first, so the callback counts below belong to this call alone. Expecting one picker
    // on screen also shows that the one before it was closed.
    auto choose = [&](json options) {
        SLVCore::Instance().clearCallbacks();
        file->callPageMethod("chooseFile", PGMethod(json::array({"pick", options})));
        auto shown = platform::UIDocumentPickerViewController::presented();
        EXPECT_EQ(shown.size(), 1u);
        return shown.empty() ? nullptr : shown.back();
    };
    auto picker = choose(json{{"multiple", true}});
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->documentTypes().size(), 12u);
    EXPECT_EQ(picker->mode(), platform::UIDocumentPickerViewController::Open);
    // Both documents are called report.pdf, so copying them under their plain names would let the
    // second overwrite the first.
    picker->pickDocuments({(root / "picked" / "report.pdf").string(), (root / "other" / "report.pdf").string()});
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(SLVCore::Instance().callbacks().size(), 1u);
    auto files = SLVCore::Instance().callbacks()[0].payload["files"];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0], files[1]);  // unique targets
    // The answers keep the order of the pick: the first path holds the first document.
    EXPECT_EQ(slurp(files[0].get<std::string>()), "PDF");
    EXPECT_EQ(slurp(files[1].get<std::string>()), "PDF2");
    EXPECT_TRUE(PTPathUtil::isInside(files[0], PTPathUtil::runtimeDownloadPath(), false));

    // Names the picker hands over as escaped URLs come back as they were.
    const std::string odd = "my report 100% \xE5\xB9\xB4#1.pdf";
    put(root / "picked" / odd, "ODD");
    // (This pick is the user's line, as a script plays it.)
    picker = choose(json::object());
    const auto inspected = host::UserActors::inspect();
    // The search depends on the order of keys in the text: `nlohmann::json` writes them sorted, so
    // kind, multiple and types follow each other. Without options, "multiple" must come out as
    // false.
    EXPECT_NE(inspected.dump().find(R"("kind":"documentPicker","multiple":false,"types":["public.content")"),
              std::string::npos) << inspected.dump();
    // A refused action must leave the picker open, since the next line picks from the same one.
    EXPECT_FALSE(host::UserActors::act(json{{"user", "pick"}, {"files", json::array({7})}}));  // not a path
    ASSERT_TRUE(host::UserActors::act(json{{"user", "pick"}, {"files", json::array({(root / "picked" / odd).string()})}}));
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(SLVCore::Instance().callbacks().size(), 1u);
    files = SLVCore::Instance().callbacks()[0].payload["files"];
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0].get<std::string>()).filename().string(), odd);
    EXPECT_EQ(slurp(files[0].get<std::string>()), "ODD");

    // A hostile save name is refused, answered once.
    picker = choose(json{{"filename", "_doc/../../../escape.txt"}});
    picker->pickDocuments({(root / "picked" / "report.pdf").string()});
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(SLVCore::Instance().callbacks().size(), 1u);
    EXPECT_EQ(SLVCore::Instance().callbacks()[0].payload["code"], 6);
    EXPECT_FALSE(fs::exists(root / "escape.txt"));

    // A missing document fails the pick once, never followed by success.
    picker = choose(json{{"multiple", true}, {"filename", "_doc/"}});
    // The second document exists on purpose: if copying went on after the missing one, a success
    // could follow the failure. A single callback with code 10 rules that out.
    picker->pickDocuments({(root / "gone.txt").string(), (root / "picked" / "report.pdf").string()});
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(SLVCore::Instance().callbacks().size(), 1u);
    EXPECT_EQ(SLVCore::Instance().callbacks()[0].payload["code"], 10);

    picker = choose(json::object());
    ASSERT_TRUE(host::UserActors::act(json{{"user", "dismiss"}, {"kind", "documentPicker"}}));
    // The picker must be gone at once, before the main loop runs; the answer is counted after it
    // has run.
    EXPECT_TRUE(platform::UIDocumentPickerViewController::presented().empty());
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(SLVCore::Instance().callbacks().size(), 1u);
    EXPECT_EQ(SLVCore::Instance().callbacks()[0].payload, (json{{"code", 3}, {"message", "Cancel"}}));

    // A dialog already on screen stays there under the chooser, and is back once it closes.
    const auto savedPresenter = SLVCore::Instance().persentViewController();
    // From here on `root` is a view controller and hides the fixture's folder of the same name, so
    // no test path can be built from it below.
    auto root = std::make_shared<platform::UIViewController>();
    SLVCore::Instance().setPersentViewController(root);
    auto dialog = std::make_shared<platform::UIViewController>();
    ASSERT_TRUE(root->presentViewController(dialog, false, nullptr));
    picker = choose(json::object());
    ASSERT_TRUE(picker);
    // The chooser goes on top of the chain, root to dialog to picker. Presenting it from the root
    // would conflict with the dialog already there.
    EXPECT_EQ(root->presentedViewController(), dialog);
    EXPECT_EQ(dialog->presentedViewController(), picker);
    picker->cancel();
    EXPECT_EQ(root->presentedViewController(), dialog);
    EXPECT_EQ(dialog->presentedViewController(), nullptr);
    SLVCore::Instance().setPersentViewController(savedPresenter);
}

// A closing page cancels its chooser without an answer (the host lets the
// call go with the page); what is shown above the chooser leaves with it.
TEST_F(InfoTest, AClosingPageTakesItsChooserAlongUnanswered) {
    // Counts how often the controller shown above the chooser is taken off the screen, so a second
    // notice would be noticed.
    struct Owner : platform::UIPresentationOwner {
        int taken = 0;
        void presentationTakenAway(platform::UIViewController&) override { ++taken; }
    };
    const auto savedPresenter = SLVCore::Instance().persentViewController();
    auto root = std::make_shared<platform::UIViewController>();
    SLVCore::Instance().setPersentViewController(root);
    SLVCore::Instance().clearCallbacks();
    file->callPageMethod("chooseFile", PGMethod(json::array({"pick", json::object()})));
    ASSERT_EQ(platform::UIDocumentPickerViewController::presented().size(), 1u);
    auto picker = platform::UIDocumentPickerViewController::presented().back();
    auto owner = std::make_shared<Owner>();
    auto above = std::make_shared<platform::UIViewController>();
    above->presentationOwner = owner;
    ASSERT_TRUE(picker->presentViewController(above, false, nullptr));
    file->onOwnFrameWillClose();
    // Gives a late answer the chance to arrive, so the empty callback list below means none was
    // sent rather than none yet.
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(platform::UIDocumentPickerViewController::presented().empty());
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // The controller above the picker goes with it, and its owner is told exactly once.
    EXPECT_EQ(owner->taken, 1);
    EXPECT_TRUE(SLVCore::Instance().callbacks().empty());
    SLVCore::Instance().setPersentViewController(savedPresenter);
}

TEST_F(InfoTest, ChooserAnswersEachCallOnceAndKeepsPickedNamesInDownloads) {
    put(root / "picked" / "sub" / "keep.txt", "KEEP");
    // Unlike the helper in the test before, this one does not clear earlier answers, so the
    // replies to two overlapping calls can be collected together.
    auto call = [&](const std::string& cb, json options) {
        file->callPageMethod("chooseFile", PGMethod(json::array({cb, options})));
    };
    SLVCore::Instance().clearCallbacks();
    call("first", json::object());
    call("second", json::object());
    auto shown = platform::UIDocumentPickerViewController::presented();
    ASSERT_EQ(shown.size(), 1u);  // the first chooser was cancelled
    shown.back()->pickDocuments({(root / "picked" / "sub" / "keep.txt").string()});
    platform::MainLoop::shared().runUntilIdle();
    const auto& answers = SLVCore::Instance().callbacks();
    ASSERT_EQ(answers.size(), 2u);
    // The first call is answered with the cancel code 3 before the second gets its files, and each
    // answer carries its own callback id.
    EXPECT_EQ(answers[0].callbackId, "first");
    EXPECT_EQ(answers[0].payload["code"], 3);
    EXPECT_EQ(answers[1].callbackId, "second");
    EXPECT_EQ(answers[1].status, 1);

    // Escaped separators and dot names in a picked URL never leave the downloads folder.
    const std::string base = "file://" + (root / "picked" / "sub").string() + "/";
    // %2F is an escaped slash and %5C an escaped backslash. Decoded, the first name climbs from
    // picked/sub two folders up and back down to the same keep.txt, so the source exists and only
    // the target name is at stake.
    for (const std::string& tail : {std::string("..%2F..%2Fpicked%2Fsub%2Fkeep.txt"), std::string("a%5C..%5Ckeep.txt")}) {
        SCOPED_TRACE(tail);
        // Here a backslash is an ordinary character in a file name, so a file with this odd name
        // has to exist for the pick to succeed.
        if (tail[0] == 'a') put(root / "picked" / "sub" / "a\\..\\keep.txt", "KEEP");
        SLVCore::Instance().clearCallbacks();
        call("pick", json::object());
        auto picker = platform::UIDocumentPickerViewController::presented().back();
        // The delegate method is called directly because the escapes must arrive untouched;
        // `pickDocuments` is given plain paths.
        file->documentPickerDidPickDocumentsAtURLs(*picker, {base + tail});
        platform::MainLoop::shared().runUntilIdle();
        ASSERT_EQ(SLVCore::Instance().callbacks().size(), 1u);
        const auto& r = SLVCore::Instance().callbacks()[0];
        ASSERT_EQ(r.status, 1) << r.payload.dump();
        const std::string saved = r.payload["files"][0];
        EXPECT_TRUE(PTPathUtil::isInside(saved, PTPathUtil::runtimeDownloadPath(), false)) << saved;
        // Only the part after the last separator is kept, and a backslash counts as one too:
        // "a\..\keep.txt" is saved as keep.txt.
        EXPECT_EQ(fs::path(saved).filename().string(), "keep.txt");
        EXPECT_EQ(slurp(saved), "KEEP");
        // Calling the delegate directly did not close the picker, so this cancel still reaches the
        // plugin and must find nothing left to answer.
        picker->cancel();  // already answered: no second answer
        platform::MainLoop::shared().runUntilIdle();
        EXPECT_EQ(SLVCore::Instance().callbacks().size(), 1u);
    }
}

TEST_F(LogTest, HostLogRetentionRemovesOnlyItsOwnOldDatedFiles) {
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    for (const char* name : {"2020-01-01.log", "px3.log", "px.log", "notes.log", "2020-01-01.txt"}) {
        // The file is written before its time is set back, since writing would make it new again.
        put(fs::path(logDir()) / name, "old");
        fs::last_write_time(fs::path(logDir()) / name, old);
    }
    // The date in this name is old but the file was written just now, so it must stay: age comes
    // from the modification time, not from the name. A file is removed only when it is old and
    // also has a dated .log name.
    put(fs::path(logDir()) / "2020-01-02.log", "recent");
    auto plugin = make<PGLog>("PGLog");
    plugin->callPageMethod("clear", PGMethod(json::array({"cb"})));  // makes the logger, which clears old files
    EXPECT_FALSE(fs::exists(fs::path(logDir()) / "2020-01-01.log"));
    for (const char* kept : {"px3.log", "px.log", "notes.log", "2020-01-01.txt", "2020-01-02.log"})
        EXPECT_TRUE(fs::exists(fs::path(logDir()) / kept)) << kept;
}

}  // namespace log_cache_info_tests
