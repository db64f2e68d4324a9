/*
 * Drives the bitmap plugin through the page-call path and checks answers, files on disk and pixels
 * together. The fixture creates the plugin by class name and attaches it to a test page. A call
 * goes in through callObj, which returns the synchronous result; callback answers are read back by
 * callback id through only and codeOf. Loads and saves answer after the call has returned, so
 * several tests change or destroy things in between. Expected images come from generated gradients
 * run through the same encoders. The capture tests add a fake page snapshot whose pixels tell
 * their own position.
 */
#include <filesystem>
#include <fstream>

#include "host/PTPathUtil.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "platform/Crypto.hpp"
#include "platform/FileUtil.hpp"
#include "platform/Image.hpp"
#include "plugins/nativeui/PGBitmapObj.hpp"
#include "plugins/nativeui/PGNativeObj.hpp"
#include "plugins/nativeui/tests/NativeUIFixture.hpp"

namespace qvtest {
namespace {

namespace fs = std::filesystem;
namespace img = platform::image;
using nlohmann::json;

// Pixels that differ everywhere, so crops and offsets show.
img::PixelBuffer gradient(int w, int h) {
    img::PixelBuffer px;
    px.width = w;
    px.height = h;
    // Four bytes per pixel, row after row; the cast to size_t makes the whole product unsigned and
    // wide.
    px.rgba.resize(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = px.pixel(x, y);
            // The sizes used here stay below 256 in each channel: 20 pixels wide gives at most 19
            // * 7 = 133, and 12 high gives 11 * 11 = 121, so no value wraps round and repeats.
            p[0] = std::uint8_t(x * 7);
            p[1] = std::uint8_t(y * 11);
            p[2] = std::uint8_t((x + y) * 3);
            p[3] = 255;
        }
    return px;
}

// A file that can't be read comes back as an empty vector, so a comparison with real content fails
// instead of the test crashing.
std::vector<std::uint8_t> bytesOf(const fs::path& file) { return platform::readFile(file).value_or(std::vector<std::uint8_t>{}); }

class BitmapTest : public NativeUITest {
protected:
    void SetUp() override {
        // The base fixture goes first, because the frame and ctx used below belong to it.
        NativeUITest::SetUp();
        auto* cls = platform::classFromString("PGNativeObj");
        ASSERT_NE(cls, nullptr);
        obj = std::dynamic_pointer_cast<PGNativeObj>(cls->createInstance());
        obj->setFeatureName("NativeObj");
        obj->initWithWebView(frame, ctx);
        doc = ctx->appInfo().documentPath;
    }
    void TearDown() override {
        // The plugin goes before the base teardown, because its end still does work, such as
        // removing backup files.
        obj.reset();
        NativeUITest::TearDown();
    }

    // Returns what the page gets synchronously. Answers sent to a callback id are not in this
    // result; look them up with only or codeOf.
    SyncResult callObj(const std::string& name, json args) {
        return obj->callPageMethod(name, PGMethod(std::move(args), "page1"));
    }
    void writePNG(const fs::path& file, const img::PixelBuffer& px) {
        fs::create_directories(file.parent_path());
        auto png = img::encodePNG(px);
        // A failed ASSERT leaves this helper but not the calling test, which then goes on without
        // the file.
        ASSERT_TRUE(png);
        ASSERT_TRUE(platform::writeFileAtomically(file, *png));
    }
    // One answer expected for `cb`: its status and payload.
    SLVCallbackRecord only(const std::string& cb) {
        // Reading does not use the record up, so a test can check the code first and the message
        // afterwards.
        auto r = records(cb);
        EXPECT_EQ(r.size(), 1u) << cb;
        return r.empty() ? SLVCallbackRecord{} : r.front();
    }
    int codeOf(const std::string& cb) {
        auto r = only(cb);
        // A success carries the bare number as payload, a failure an object with a code field.
        // 12345 appears when that field is absent, so it matches no expected code.
        return r.status == 1 ? r.payload.get<int>() : r.payload.value("code", 12345);
    }
    // Looks up by the first argument given to "Bitmap", ignoring case, and not by the second one,
    // which the page's own getBitmapById uses.
    std::shared_ptr<PGBitmapObj> bitmap(const std::string& id) { return obj->__getBitmapById(id); }
    // A bitmap "b" holding `px` at scale 1, not backed by any file.
    void bitmapWith(const img::PixelBuffer& px, const std::string& id = "b") {
        callObj("Bitmap", json{id});
        auto png = img::encodePNG(px);
        ASSERT_TRUE(png);
        // Loads directly on the object, without a callback, so the image is in place when this
        // returns. Having no file behind it, the image counts as needing a backup.
        ASSERT_EQ(bitmap(id)->loadBase64Data(platform::crypto::base64Encode(*png)), 0);
    }
    std::vector<fs::path> tmpFiles() {
        std::vector<fs::path> out;
        std::error_code ec;
        // With the error code overload a missing folder yields an empty list rather than an
        // exception. The order of entries is unspecified, so the tests compare at most one.
        for (const auto& e : fs::directory_iterator(PTPathUtil::runtimeTmpPath(), ec)) out.push_back(e.path());
        return out;
    }

    // Tests reset this themselves to play the plugin's end; TearDown's second reset is then
    // harmless.
    std::shared_ptr<PGNativeObj> obj;
    // The folder that "_doc/" paths map to.
    fs::path doc;
};

TEST(BitmapSniffing, LeadingBytesNameTheType) {
    struct Case {
        std::vector<std::uint8_t> data;
        std::optional<std::string> type;
    };
    auto text = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    // Two bytes settle the first five cases, but RIFF is a container shared by several formats, so
    // WebP also needs the name at bytes 8 to 11. The explicit length 12 keeps the zero bytes
    // inside the literal, where the string would otherwise end after five characters. The empty
    // case may pass a null pointer with size 0.
    const Case cases[] = {
        {{0xFF, 0xD8}, "jpeg"},
        {{0x89, 'P'}, "png"},
        {{0x47, 'I'}, "gif"},
        {{0x49, 'I'}, "tiff"},
        {{0x4D, 'M'}, "tiff"},
        {text(std::string("RIFF\x10\0\0\0WEBP", 12)), "webp"},
        {text(std::string("RIFF\x10\0\0\0WAVE", 12)), std::nullopt},
        {text("RIFF"), std::nullopt},  // too short to be WebP
        {text("BM"), std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PGBitmapObj::contentTypeForImageData(c.data.data(), c.data.size()), c.type)
            << std::string(c.data.begin(), c.data.end());
}

TEST_F(BitmapTest, BitmapWithPathBacksItByTheFileOrItsScreenVariantWithoutReading) {
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.screenScale = 2; });
    writePNG(doc / "a.png", gradient(4, 2));
    writePNG(doc / "v@2x.png", gradient(8, 6));
    callObj("Bitmap", json{"A", "first", "_doc/a.png"});
    callObj("Bitmap", json{"V", nullptr, "_doc/v.png"});
    callObj("Bitmap", json{"R", nullptr, "/etc/hostname"});
    EXPECT_EQ(bitmap("a")->autoLoadResPath(), (doc / "a.png").string());
    // imageInMemory reports without loading, which is how the test can tell that creation read
    // nothing; bitmapImage and imgObj do load.
    EXPECT_EQ(bitmap("a")->imageInMemory(), nullptr);
    EXPECT_EQ(bitmap("v")->autoLoadResPath(), (doc / "v@2x.png").string());
    EXPECT_EQ(bitmap("r")->autoLoadResPath(), "");  // refused: no backing file

    // The first use loads it, at the scale its name gives.
    auto image = obj->bitmapImage("V");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale, 2);
    // The file is 8 x 6 pixels, and sizes are reported in points: 8 / 2 = 4 and 6 / 2 = 3.
    EXPECT_EQ(image->width(), 4);
    EXPECT_EQ(image->height(), 3);
    EXPECT_FALSE(bitmap("v")->imgObjNeedBackup());
}

TEST_F(BitmapTest, ListsAndLookUpsFollowCreationOrderIgnoringCase) {
    callObj("Bitmap", json{"One", "Named"});
    callObj("Bitmap", json{"two"});
    callObj("Bitmap", json{42, "named"});  // no uuid: never listed
    // Differs from "One" only in case, yet adds a second bitmap instead of replacing the first.
    callObj("Bitmap", json{"ONE", "other"});
    EXPECT_EQ(callObj("getItems", json::array()).value(),
              json::parse(R"([{"__id__":"One","id":"Named"},{"__id__":"two","id":null},{"__id__":"ONE","id":"other"}])"));
    // This lookup goes by the second argument, so "NAMED" finds the bitmap "One". The one created
    // with 42 has a matching name too but stays out of the result.
    EXPECT_EQ(callObj("getBitmapById", json{"NAMED"}).value(), json::parse(R"({"__id__":"One","id":"Named"})"));
    EXPECT_EQ(callObj("getBitmapById", json{"nobody"}).kind(), SyncResult::Kind::Undefined);
    EXPECT_EQ(obj->__getBitmapById("one")->createId, "Named");  // first match

    // Removes the first match only: "One" goes and "ONE" stays, leaving two of the three listed
    // bitmaps.
    callObj("clear", json{"one"});
    EXPECT_EQ(obj->__getBitmapById("one")->createId, "other");
    EXPECT_EQ(callObj("getItems", json::array()).value().size(), 2u);
}

TEST_F(BitmapTest, LoadAnswersByWhatThePathHolds) {
    writePNG(doc / "ok.png", gradient(6, 4));
    std::ofstream(doc / "text.png") << "not an image";
    callObj("Bitmap", json{"b"});
    struct Case {
        json args;
        int code;
    };
    // -1 covers arguments that can't be used at all, -4 a valid path without a file, and 10 a file
    // that is no image. The success comes last, so the state checked below shows that earlier
    // failures do not block a later load.
    const Case cases[] = {
        {json{42, "_doc/ok.png", "c1"}, -1},
        {json{"b", "", "c2"}, -1},
        {json{"b", nullptr, "c3"}, -1},
        {json{"b", "/etc/hostname", "c4"}, -1},  // refused path counts as unmappable
        {json{"b", "_doc/missing.png", "c5"}, -4},
        {json{"b", "_doc/text.png", "c6"}, 10},
        {json{"B", "_doc/ok.png", "c7"}, 0},
    };
    for (const auto& c : cases) {
        callObj("load", c.args);
        EXPECT_EQ(codeOf(c.args[2]), c.code) << c.args.dump();
    }
    EXPECT_EQ(only("c6").payload["message"], "Unsupported image data");
    auto b = bitmap("b");
    ASSERT_TRUE(b->imageInMemory());
    EXPECT_EQ(b->imageInMemory()->pixels.rgba, gradient(6, 4).rgba);
    // A loaded file becomes the backing, so the image can be dropped and read again; that is why
    // no backup is needed.
    EXPECT_EQ(b->autoLoadResPath(), (doc / "ok.png").string());
    EXPECT_EQ(b->imageType(), "png");
    EXPECT_FALSE(b->imgObjNeedBackup());

    // A string that names no bitmap gives 13, while the number 42 above is a bad argument and
    // gives -1.
    callObj("load", json{"unknown", "_doc/ok.png", "c8"});
    EXPECT_EQ(codeOf("c8"), 13);
}

TEST_F(BitmapTest, LoadFinishingAfterClearOrPluginEndHarmsNothing) {
    writePNG(doc / "ok.png", gradient(6, 4));
    callObj("Bitmap", json{"b"});
    callObj("load", json{"b", "_doc/ok.png", "cleared"});
    // The bitmap leaves the list while its load is still pending; the load must still answer, and
    // with success.
    callObj("clear", json{"b"});
    EXPECT_EQ(codeOf("cleared"), 0);

    callObj("Bitmap", json{"c"});
    callObj("load", json{"c", "_doc/ok.png", "gone"});
    // Ends the plugin with the load pending. Its completion must neither touch the dead plugin nor
    // send an answer.
    obj.reset();
    EXPECT_TRUE(records("gone").empty());
}

TEST_F(BitmapTest, LoadBase64AcceptsDataURLsAndPlainBase64AtScaleOne) {
    const auto px = gradient(5, 3);
    const std::string b64 = platform::crypto::base64Encode(*img::encodePNG(px));
    callObj("Bitmap", json{"b"});
    struct Case {
        std::string data;
        int code;
    };
    // Code 9 means the text could not be turned into bytes: a data URL without the ";base64"
    // marker, or characters outside the alphabet. Code 10 means the bytes decoded but hold no
    // image, as with "hi!".
    const Case cases[] = {
        {"data:image/png;base64," + b64, 0},
        {b64, 0},
        {"data:image/png," + b64, 9},
        {"%%%not base64", 9},
        {platform::crypto::base64Encode(std::vector<std::uint8_t>{'h', 'i', '!'}), 10},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string cb = "c" + std::to_string(n++);
        callObj("loadBase64Data", json{"b", c.data, cb});
        EXPECT_EQ(codeOf(cb), c.code) << c.data.substr(0, 30);
    }
    EXPECT_EQ(only("c2").payload["message"], "Not 'DataUrl' data");
    callObj("loadBase64Data", json{"b", "", "empty"});
    EXPECT_EQ(codeOf("empty"), -1);
    callObj("loadBase64Data", json{"unknown", b64, "unknown"});
    EXPECT_EQ(codeOf("unknown"), 13);

    // The last successful load was the second case, so the image checked here has also survived
    // all the failures after it.
    auto b = bitmap("b");
    EXPECT_EQ(b->imageInMemory()->scale, 1);
    EXPECT_EQ(b->imageInMemory()->pixels.rgba, px.rgba);
    EXPECT_TRUE(b->imgObjNeedBackup());
    // The type stays unset although the data was PNG. That decides the format toBase64Data uses
    // for such a bitmap, which is JPEG.
    EXPECT_EQ(b->imageType(), std::nullopt);
}

TEST_F(BitmapTest, SaveOptionsPickFormatQualityAndTarget) {
    const auto px = gradient(16, 12);
    bitmapWith(px);
    // Encodes the same pixels with the plugin's encoder, so files can be compared byte for byte
    // without storing samples.
    auto jpeg = [&](double q) { return *img::encodeJPEG(px, q); };
    const auto png = *img::encodePNG(px);
    struct Case {
        std::string path;
        json options;
        std::vector<std::uint8_t> bytes;
    };
    // Quality is a percentage held between 0.2 and 1.0: 10 would be 0.1 and is raised to 0.2, 150
    // is cut to 1.0, and 0.5 applies when none is given. PNG is chosen when either the format
    // option or the extension asks for it, so "jpg" does not override ".png". The last case also
    // needs its folders created.
    const Case cases[] = {
        {"_doc/q10.jpg", {{"quality", 10}}, jpeg(0.2)},
        {"_doc/q150.jpg", {{"quality", 150}}, jpeg(1.0)},
        {"_doc/q70.jpg", {{"quality", 70}}, jpeg(0.7)},
        {"_doc/default.jpg", json::object(), jpeg(0.5)},
        {"_doc/none.png", nullptr, jpeg(0.5)},  // no options: JPEG even for ".png"
        {"_doc/ext.png", json::object(), png},
        {"_doc/jpg.png", {{"format", "jpg"}}, png},
        {"_doc/fmt.jpg", {{"format", "PNG"}}, png},
        {"_doc/deep/er/file.jpg", json::object(), jpeg(0.5)},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string cb = "s" + std::to_string(n++);
        callObj("save", json{"b", c.path, c.options, cb});
        auto r = only(cb);
        // Stops at the first failure, because the checks below rely on the payload of a success.
        ASSERT_EQ(r.status, 1) << c.path << r.payload.dump();
        // Drops the five characters of "_doc/".
        const fs::path file = doc / c.path.substr(5);
        EXPECT_EQ(r.payload, json({{"path", "file://" + file.string()}, {"w", 16}, {"h", 12}, {"size", c.bytes.size()}}))
            << c.path;
        EXPECT_EQ(bytesOf(file), c.bytes) << c.path;
    }
}

TEST_F(BitmapTest, SaveRefusesWhatItMustNot) {
    const auto px = gradient(8, 8);
    bitmapWith(px);
    // Created but never given an image, for the "No image data" case.
    callObj("Bitmap", json{"empty"});
    std::ofstream(doc / "old.jpg") << "old";
    struct Case {
        json args;
        int code;
    };
    // An existing target is refused with or without an options object. In the last case the clip
    // starts at column 20 of an image 8 wide, so nothing is left to encode and the save fails with
    // 12.
    const Case cases[] = {
        {json{"b", "_doc/old.jpg", json::object(), "e1"}, 1},
        {json{"b", "_doc/old.jpg", nullptr, "e2"}, 1},
        {json{"nobody", "_doc/x.jpg", nullptr, "e3"}, 13},
        {json{"empty", "_doc/x.jpg", nullptr, "e4"}, 11},
        {json{"b", "", nullptr, "e5"}, -1},
        {json{7, "_doc/x.jpg", nullptr, "e6"}, -1},
        {json{"b", "_www/x.jpg", nullptr, "e7"}, -1},  // readable, not writable
        {json{"b", "_doc/clip.png", {{"clip", {{"left", 20}, {"top", 0}, {"width", 4}, {"height", 4}}}}, "e8"}, 12},
    };
    for (const auto& c : cases) {
        callObj("save", c.args);
        EXPECT_EQ(codeOf(c.args[3]), c.code) << c.args.dump();
    }
    EXPECT_EQ(only("e3").payload["message"], "The specified bitmap object was not found");
    EXPECT_EQ(only("e4").payload["message"], "No image data");
    EXPECT_EQ(only("e8").payload["message"], "Image data conversion failed");
    // The refused saves must leave the existing file as it was, not emptied or half written.
    EXPECT_EQ(bytesOf(doc / "old.jpg"), std::vector<std::uint8_t>({'o', 'l', 'd'}));

    callObj("save", json{"b", "_doc/old.jpg", {{"overwrite", true}}, "over"});
    EXPECT_EQ(only("over").status, 1);
    EXPECT_EQ(bytesOf(doc / "old.jpg"), *img::encodeJPEG(px, 0.5));
}

TEST_F(BitmapTest, ScaledBitmapSavesToItsVariantAndChecksThatFile) {
    writePNG(doc / "in@2x.png", gradient(8, 6));
    callObj("Bitmap", json{"b", nullptr, "_doc/in@2x.png"});
    std::ofstream(doc / "out@2x.png") << "keep";
    callObj("save", json{"b", "_doc/out.png", {{"format", "png"}}, "kept"});
    EXPECT_EQ(codeOf("kept"), 1);
    EXPECT_EQ(bytesOf(doc / "out@2x.png"), std::vector<std::uint8_t>({'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fs::exists(doc / "out.png"));

    callObj("save", json{"b", "_doc/new.png", {{"format", "png"}}, "saved"});
    auto r = only("saved");
    // The answer names the file actually written, not the path the page passed; the size is in
    // points, 8 / 2 by 6 / 2.
    EXPECT_EQ(r.payload["path"], "file://" + (doc / "new@2x.png").string());
    EXPECT_EQ(r.payload["w"], 4);
    EXPECT_EQ(r.payload["h"], 3);
    EXPECT_FALSE(fs::exists(doc / "new.png"));
}

TEST_F(BitmapTest, ClippedSaveCutsInPixelsAndReportsTheWholeSize) {
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.screenScale = 2; });
    const auto px = gradient(20, 10);
    writePNG(doc / "in@2x.png", px);
    callObj("Bitmap", json{"b", nullptr, "_doc/in.png"});  // the screen variant backs it
    // The clip is in points and is multiplied by the scale: 1, 1, 3, 10 becomes 2, 2, 6, 20
    // pixels. Only 10 - 2 = 8 rows remain below the top edge, so the height shrinks to 8 instead
    // of the save failing.
    callObj("save", json{"b", "_doc/cut.png",
                         {{"format", "png"}, {"clip", {{"left", 1}, {"top", 1}, {"width", 3}, {"height", 10}}}}, "c"});
    auto r = only("c");
    ASSERT_EQ(r.status, 1) << r.payload.dump();
    // The size of the whole bitmap, 20 / 2 by 10 / 2, and not that of the piece written.
    EXPECT_EQ(r.payload["w"], 10);
    EXPECT_EQ(r.payload["h"], 5);
    auto cut = img::decode(doc / "cut@2x.png");
    ASSERT_TRUE(cut);
    // Left 2, top 2, width 6 pixels; the height is cut at the image's edge.
    EXPECT_EQ(cut->width, 6);
    EXPECT_EQ(cut->height, 8);
    EXPECT_EQ(cut->rgba, img::crop(px, 2, 2, 6, 8)->rgba);
    // A clipped save is not the bitmap's image: its backing stays.
    EXPECT_EQ(bitmap("b")->autoLoadResPath(), (doc / "in@2x.png").string());
}

TEST_F(BitmapTest, RecycleBacksUpToItsOwnTemporaryFileAndReloads) {
    const auto original = gradient(6, 6);
    writePNG(doc / "src.png", original);
    // Kept to prove at each later step that no backup or cleanup has touched the page's own file.
    const auto sourceBytes = bytesOf(doc / "src.png");
    callObj("Bitmap", json{"b", nullptr, "_doc/src.png"});
    auto b = bitmap("b");

    // Unchanged since its file: dropped without writing anything.
    ASSERT_TRUE(b->imgObj());
    callObj("bitmapRecycle", json{"b"});
    EXPECT_EQ(b->imageInMemory(), nullptr);
    EXPECT_TRUE(tmpFiles().empty());
    EXPECT_EQ(obj->bitmapImage("b")->pixels.rgba, original.rgba);

    // Changed: backed up to a fresh file of its own, never over the source.
    const auto changed = gradient(3, 9);
    // The new image matches no file on disk, so dropping it without a backup would lose it.
    ASSERT_EQ(b->loadBase64Data(platform::crypto::base64Encode(*img::encodePNG(changed))), 0);
    callObj("bitmapRecycle", json{"b"});
    EXPECT_EQ(b->imageInMemory(), nullptr);
    EXPECT_EQ(bytesOf(doc / "src.png"), sourceBytes);
    ASSERT_EQ(tmpFiles().size(), 1u);
    const fs::path backup = tmpFiles().front();
    // The backing moves from the source to the backup; otherwise the next use would bring back the
    // old picture.
    EXPECT_EQ(b->autoLoadResPath(), backup.string());
    EXPECT_EQ(obj->bitmapImage("b")->pixels.rgba, changed.rgba);

    // A later recycle reuses that file.
    ASSERT_EQ(b->loadBase64Data(platform::crypto::base64Encode(*img::encodePNG(original))), 0);
    callObj("bitmapRecycle", json{"b"});
    // Same path and still one file, so repeated recycling does not fill the temporary folder.
    EXPECT_EQ(tmpFiles(), std::vector<fs::path>{backup});
    EXPECT_EQ(obj->bitmapImage("b")->pixels.rgba, original.rgba);

    // Clearing deletes the backup only.
    callObj("clear", json{"b"});
    // The test's own pointer keeps the bitmap alive after clear, so it is released before the
    // folder is checked.
    b.reset();
    EXPECT_TRUE(tmpFiles().empty());
    EXPECT_EQ(bytesOf(doc / "src.png"), sourceBytes);
}

TEST_F(BitmapTest, ScaledBackupKeepsTheScaleAndGoesWithThePlugin) {
    writePNG(doc / "s@3x.png", gradient(9, 6));
    callObj("Bitmap", json{"b", nullptr, "_doc/s@3x.png"});
    auto b = bitmap("b");
    auto image = b->imgObj();
    ASSERT_TRUE(image);
    // A change is recognised by the image object, not by comparing pixels, so even an equal copy
    // needs a backup.
    b->setImgObj(std::make_shared<SLVImage>(*image));  // same pixels, a different image
    callObj("bitmapRecycle", json{"b"});
    // The file name is what carries the scale to the reload. Without "@3x" the 9 x 6 pixels would
    // come back as 9 x 6 points instead of 3 x 2.
    EXPECT_NE(b->autoLoadResPath().find("@3x"), std::string::npos);
    EXPECT_EQ(obj->bitmapImage("b")->scale, 3);
    EXPECT_EQ(tmpFiles().size(), 1u);
    // Released first, so that the plugin's end is what lets go of the bitmap and its backup.
    b.reset();
    obj.reset();
    EXPECT_TRUE(tmpFiles().empty());
    EXPECT_TRUE(fs::exists(doc / "s@3x.png"));
}

TEST_F(BitmapTest, OnlyAnUnclippedPngSaveOfTheHeldImageBecomesTheBacking) {
    const auto px = gradient(8, 8);
    struct Case {
        const char* name;
        json options;
        bool changeMeanwhile;
        bool adopts;
    };
    // A saved file may replace the held image only if reading it gives the same image back. JPEG
    // loses detail, a clip loses area, and in the last case the bitmap holds another image by the
    // time the save finishes. The ".img" extension leaves the choice of format to the option.
    const Case cases[] = {
        {"png", {{"format", "png"}}, false, true},
        {"jpeg", {{"format", "jpeg"}}, false, false},
        {"clipped", {{"format", "png"}, {"clip", {{"width", 2}}}}, false, false},
        {"changed", {{"format", "png"}}, true, false},
    };
    for (const auto& c : cases) {
        bitmapWith(px, c.name);
        auto b = bitmap(c.name);
        callObj("save", json{c.name, std::string("_doc/") + c.name + ".img", c.options, c.name});
        // Replaces the image after the save was called but before its answer is read. The save
        // still succeeds with the old pixels, but its file must not become the backing of the new
        // image.
        if (c.changeMeanwhile) { ASSERT_EQ(b->loadBase64Data(platform::crypto::base64Encode(*img::encodePNG(gradient(2, 2)))), 0); }
        EXPECT_EQ(only(c.name).status, 1) << c.name;
        EXPECT_EQ(!b->imgObjNeedBackup(), c.adopts) << c.name;
        EXPECT_EQ(b->autoLoadResPath() == (doc / (std::string(c.name) + ".img")).string(), c.adopts) << c.name;
    }
    // The adopted file backs the bitmap: a recycle writes nothing, the reload matches.
    callObj("bitmapRecycle", json{"png"});
    EXPECT_TRUE(tmpFiles().empty());
    EXPECT_EQ(obj->bitmapImage("png")->pixels.rgba, px.rgba);
}

TEST_F(BitmapTest, DataURLNamesTheEncodedBytes) {
    const auto px = gradient(4, 4);
    writePNG(doc / "p.png", px);
    callObj("Bitmap", json{"p"});
    // Loading from a file records the type, which makes the data URL below a PNG one.
    callObj("load", json{"p", "_doc/p.png", "l"});
    ASSERT_EQ(codeOf("l"), 0);
    const std::string url = callObj("toBase64Data", json{"P"}).value().get<std::string>();
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(url.rfind(prefix, 0), 0u);
    // Compares decoded pixels rather than bytes, which is enough because PNG is lossless.
    EXPECT_EQ(img::decode(*platform::crypto::base64Decode(url.substr(prefix.size())))->rgba, px.rgba);

    bitmapWith(px, "b64");  // no recorded type: JPEG, named as such
    const std::string jurl = callObj("toBase64Data", json{"b64"}).value().get<std::string>();
    ASSERT_EQ(jurl.rfind("data:image/jpeg;base64,", 0), 0u);
    // 23 is the length of "data:image/jpeg;base64,".
    EXPECT_EQ(*platform::crypto::base64Decode(jurl.substr(23)), *img::encodeJPEG(px, 0.5));

    callObj("Bitmap", json{"empty"});
    // With no image, no such bitmap or a bad argument, the page gets undefined rather than an
    // error or an empty URL.
    EXPECT_EQ(callObj("toBase64Data", json{"empty"}).kind(), SyncResult::Kind::Undefined);
    EXPECT_EQ(callObj("toBase64Data", json{"nobody"}).kind(), SyncResult::Kind::Undefined);
    EXPECT_EQ(callObj("toBase64Data", json{3}).kind(), SyncResult::Kind::Undefined);
}

// Gives the page a known geometry and snapshot. The frame is 40 x 30 points with the web content
// starting at y = 10, and the snapshot is 80 x 60 pixels, so the scale is 2 and the content begins
// at pixel row 20.
class CaptureTest : public BitmapTest {
protected:
    void SetUp() override {
        BitmapTest::SetUp();
        platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.screenScale = 2; });
        frame->frame = platform::CGRectMake(0, 0, 40, 30);
        frame->webEngine().qvWebFrame = platform::CGRectMake(0, 10, 40, 20);
        // 80 x 60 pixels; each row its own green value.
        auto& snap = frame->webEngine().snapshot;
        snap = SLVSnapshot::filled(80, 60, 255, 255, 255);
        // Red holds the column and green the row, so a single pixel of a capture shows where it
        // was cut from.
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x) snap.setPixel(x, y, std::uint8_t(x), std::uint8_t(y), 0);
        callObj("Bitmap", json{"b"});
    }
};

TEST_F(CaptureTest, CapturesBelowTheContentTopAtTheSnapshotScale) {
    callObj("captureWebview", json{"b", "page1", "whole"});
    EXPECT_EQ(codeOf("whole"), 0);
    auto image = bitmap("b")->imageInMemory();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale, 2);
    // All 80 columns give 40 points; of the 60 rows, the 20 above the content are left out, and
    // the other 40 give 20 points.
    EXPECT_EQ(image->width(), 40);
    EXPECT_EQ(image->height(), 20);
    EXPECT_EQ(image->pixels.pixel(0, 0)[1], 20);  // first row below the content top
    EXPECT_TRUE(bitmap("b")->imgObjNeedBackup());

    // The clip counts from the content top, not the frame top: the first row is (10 + 2) * 2 = 24
    // and the first column 1.5 * 2 = 3, with a size of 6 x 8 pixels.
    callObj("captureWebview", json{"b", "page1", "clip", {{"clip", {{"left", 1.5}, {"top", 2}, {"width", 3}, {"height", 4}}}}});
    EXPECT_EQ(codeOf("clip"), 0);
    image = bitmap("b")->imageInMemory();
    EXPECT_EQ(image->pixels.width, 6);
    EXPECT_EQ(image->pixels.height, 8);
    EXPECT_EQ(image->pixels.pixel(0, 0)[0], 3);
    EXPECT_EQ(image->pixels.pixel(0, 0)[1], 24);
}

TEST_F(CaptureTest, CaptureErrors) {
    // Still null here, since "b" was only created; a failed capture must not leave an image
    // behind.
    const auto before = bitmap("b")->imageInMemory();
    callObj("captureWebview", json{"nobody", "page1", "e1"});
    callObj("captureWebview", json{"b", "no-such-page", "e2"});
    // The content is 20 points high, so a clip starting at 25 lies wholly below it.
    callObj("captureWebview", json{"b", "page1", "e3", {{"clip", {{"left", 0}, {"top", 25}, {"width", 5}, {"height", 5}}}}});
    EXPECT_EQ(codeOf("e1"), 13);
    EXPECT_EQ(codeOf("e2"), -99);
    EXPECT_EQ(codeOf("e3"), 12);
    EXPECT_EQ(bitmap("b")->imageInMemory(), before);
}

TEST_F(CaptureTest, WhiteCheckRefusesABlankPage) {
    callObj("captureWebview", json{"b", "page1", "drawn", {{"check", true}}});
    EXPECT_EQ(codeOf("drawn"), 0);
    const auto drawn = bitmap("b")->imageInMemory();
    ASSERT_TRUE(drawn);

    frame->webEngine().snapshot = SLVSnapshot::filled(80, 60, 255, 255, 255);
    callObj("captureWebview", json{"b", "page1", "blank", {{"check", true}}});
    auto r = only("blank");
    EXPECT_EQ(r.status, 2);
    // The same number as for an unknown bitmap; here the bitmap exists and 13 means the page was
    // all white.
    EXPECT_EQ(r.payload["code"], 13);
    // Compares the image object itself: a refused capture keeps the earlier picture.
    EXPECT_EQ(bitmap("b")->imageInMemory(), drawn);

    callObj("captureWebview", json{"b", "page1", "unchecked", {{"check", false}}});
    EXPECT_EQ(codeOf("unchecked"), 0);
    // Without the check, the same white page is accepted and replaces the picture.
    EXPECT_NE(bitmap("b")->imageInMemory(), drawn);
}

}  // namespace
}  // namespace qvtest
