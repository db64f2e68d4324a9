/*
 * Tests the compressImage page call in two ways. The table tests hand options straight to
 * PGZCompressImgOptions and check the parsed format, quality, size and clip numbers. The others
 * send the call through the plugin, run the main loop until it is idle, then open the output file
 * and compare it with the answer. The source pictures are red on the left and blue on the right,
 * so a colour check shows which way a result was turned or cut. Each test starts from a fresh
 * photo.jpg and photo.png written by SetUp.
 */
#include <cmath>
#include <filesystem>

#include <zlib.h>

#include "host/PTPathUtil.hpp"
#include "platform/Image.hpp"
#include "platform/tests/support/RotatedPhoto.hpp"
#include "plugins/files_media/PGZCompressImgOptions.hpp"
#include "plugins/files_media/PGZip.hpp"
#include "plugins/files_media/tests/CompressFixture.hpp"

namespace compress_image_tests {

using nlohmann::json;
namespace fs = std::filesystem;
namespace img = platform::image;
using Size = PGZCompressImgOptions::Size;
using Rect = PGZCompressImgOptions::Rect;

namespace {

// 40 x 20: left half red, right half blue.
img::PixelBuffer twoTone() {
    // The colour is RGBA, so this is opaque red; the loop then repaints columns 20 to 39.
    auto b = img::solid(40, 20, 0xFF0000FF);
    for (int y = 0; y < 20; ++y)
        for (int x = 20; x < 40; ++x) {
            // Swapping red for blue is enough, since green is already 0 and alpha must stay
            // opaque.
            auto* p = b.pixel(x, y);
            p[0] = 0;
            p[2] = 255;
        }
    return b;
}

// Goes through iterators, so zero bytes inside the image data are kept.
std::string bytesOf(const img::Bytes& b) { return std::string(b.begin(), b.end()); }

// A PNG whose header declares width x height over a few bytes of pixel data.
std::string pngDeclaring(std::uint32_t width, std::uint32_t height) {
    // The PNG signature; the chunks below are appended to it in file order.
    std::string out = "\x89PNG\r\n\x1A\n";
    // PNG integers are stored most significant byte first: 20000 (0x4E20) becomes 00 00 4E 20.
    auto be32 = [](std::string& s, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
    };
    // Appends one chunk: length, type, data, CRC. The length counts the data alone, while the CRC
    // covers type and data, which is why those two are joined in body first.
    auto chunk = [&](const char* type, const std::string& data) {
        be32(out, static_cast<std::uint32_t>(data.size()));
        const std::string body = std::string(type, 4) + data;
        out += body;
        be32(out, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::string ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    // Bit depth 1, greyscale, then the compression, filter and interlace bytes at 0. The explicit
    // length 5 is needed because the literal holds zero bytes, where a plain C string would end.
    ihdr += std::string("\x01\x00\x00\x00\x00", 5);
    chunk("IHDR", ihdr);
    // 64 bytes are far less than the declared picture needs: 20000 pixels at one bit each already
    // take 2500 bytes for a single row. The large size exists in the header alone, so the test
    // file stays tiny.
    std::string zeros(64, '\0'), packed(compressBound(64), '\0');
    uLongf packedSize = packed.size();
    // packedSize goes in as the room available and comes out as the bytes written; the resize
    // below cuts the unused tail so that the chunk length is right.
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(zeros.data()),
             zeros.size());
    packed.resize(packedSize);
    chunk("IDAT", packed);
    chunk("IEND", "");
    return out;
}

// The length 43 is given because the data contains zero bytes. The literal is split before "D"
// because D is a hex digit and would otherwise be read as part of the \x02 escape.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;",
                       43);

}  // namespace

// Adds the two source photos to the zip fixture, plus shortcuts for sending one compressImage call
// and for parsing options without sending anything.
class CompressImageTest : public qvtest::CompressTest {
protected:
    // The base SetUp has to come first: it prepares the plugin and the application that the tests
    // use.
    void SetUp() override {
        CompressTest::SetUp();
        // JPEG is lossy, so colour checks on JPEG results use a threshold of 200, while the PNG
        // crop test can ask for exactly 255.
        const auto jpeg = img::encodeJPEG(twoTone(), 0.95);
        const auto png = img::encodePNG(twoTone());
        ASSERT_TRUE(jpeg && png);
        put(doc() + "/photo.jpg", bytesOf(*jpeg));
        put(doc() + "/photo.png", bytesOf(*png));
    }

    // This overload hides the two-argument ask of the base class, hence the qualified call.
    SLVCallbackRecord ask(const json& options) { return CompressTest::ask("compressImage", options); }
    // The output file of a success answer ("file://" stripped).
    static std::string outputOf(const SLVCallbackRecord& r) {
        const std::string url = r.payload.value("path", "");
        EXPECT_EQ(url.rfind("file://", 0), 0u) << url;
        return url.size() > 7 ? url.substr(7) : "";
    }
    // Uses the www folder as the page's base address, so a relative source such as img/a.jpg
    // resolves below www().
    std::shared_ptr<PGZCompressImgOptions> parsed(json options) {
        return PGZCompressImgOptions::parse(options, ctx, "file://" + www());
    }
};

// Quality arrives on a 0 to 100 scale and is stored as a fraction: "80" gives 0.8, 150 is capped
// at 1.0, -20 becomes 0.001, 0 stays 0.0 and unreadable text gives the default 0.5. A format that
// is not recognised falls back to the source extension, and to JPEG if that does not help. Of the
// rotations tried, 90 and 270 are kept, while 45 and -90 become 0.
TEST_F(CompressImageTest, OptionsTable) {
    const struct {
        json options;
        int format;
        double quality;
        int transform;
    } cases[] = {
        {{{"src", "_doc/photo.jpg"}}, PGZCompressImgOptions::JPEG, 0.5, 0},
        {{{"src", "_doc/photo.jpg"}, {"format", "PNG"}}, PGZCompressImgOptions::PNG, 0.5, 0},
        {{{"src", "_doc/photo.png"}}, PGZCompressImgOptions::PNG, 0.5, 0},         // from the extension
        {{{"src", "_doc/photo.PNG"}, {"format", "gif"}}, PGZCompressImgOptions::PNG, 0.5, 0},
        {{{"src", "_doc/photo.bmp"}}, PGZCompressImgOptions::JPEG, 0.5, 0},
        {{{"src", "_doc/photo.png"}, {"format", "jpeg"}}, PGZCompressImgOptions::JPEG, 0.5, 0},
        {{{"src", "_doc/a.jpg"}, {"quality", 150}}, PGZCompressImgOptions::JPEG, 1.0, 0},
        {{{"src", "_doc/a.jpg"}, {"quality", -20}}, PGZCompressImgOptions::JPEG, 0.001, 0},
        {{{"src", "_doc/a.jpg"}, {"quality", 0}}, PGZCompressImgOptions::JPEG, 0.0, 0},
        {{{"src", "_doc/a.jpg"}, {"quality", "80"}}, PGZCompressImgOptions::JPEG, 0.8, 0},
        {{{"src", "_doc/a.jpg"}, {"quality", "many"}}, PGZCompressImgOptions::JPEG, 0.5, 0},
        {{{"src", "_doc/a.jpg"}, {"quality", 1e300}}, PGZCompressImgOptions::JPEG, 1.0, 0},
        {{{"src", "_doc/a.jpg"}, {"rotate", 45}}, PGZCompressImgOptions::JPEG, 0.5, 0},
        {{{"src", "_doc/a.jpg"}, {"rotate", "90"}}, PGZCompressImgOptions::JPEG, 0.5, 90},
        {{{"src", "_doc/a.jpg"}, {"rotate", 270}}, PGZCompressImgOptions::JPEG, 0.5, 270},
        {{{"src", "_doc/a.jpg"}, {"rotate", -90}}, PGZCompressImgOptions::JPEG, 0.5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.dump());
        const auto o = parsed(c.options);
        EXPECT_EQ(o->outputFormat(), c.format);
        EXPECT_DOUBLE_EQ(o->outputQuality(), c.quality);
        EXPECT_EQ(o->transform(), c.transform);
        // No case here names a dst, so this is the generated path, whose extension has to follow
        // the chosen format and not the source: photo.jpg with format PNG ends in png.
        EXPECT_EQ(PTPathUtil::pathExtension(o->outputPath()), c.format == PGZCompressImgOptions::PNG ? "png" : "jpg");
    }
    // Paths: a relative source resolves next to the page; no source, no paths.
    EXPECT_EQ(parsed({{"src", "img/a.jpg"}})->inputPath(), www() + "/img/a.jpg");
    EXPECT_EQ(parsed({{"src", doc() + "/a.jpg"}})->inputPath(), doc() + "/a.jpg");
    // A dst on its own is not enough: without a source the output path stays empty too.
    const auto none = parsed({{"dst", "_doc/x.jpg"}});
    EXPECT_EQ(none->inputPath(), "");
    EXPECT_EQ(none->outputPath(), "");
    // Options that are not an object still parse, and give empty paths.
    EXPECT_EQ(parsed(json::array())->outputPath(), "");
    // "overwrite" counts only as a number or a boolean.
    EXPECT_TRUE(parsed({{"src", "_doc/a.jpg"}, {"overwrite", 1}})->isOverwrite());
    EXPECT_TRUE(parsed({{"src", "_doc/a.jpg"}, {"overwrite", true}})->isOverwrite());
    EXPECT_FALSE(parsed({{"src", "_doc/a.jpg"}, {"overwrite", "yes"}})->isOverwrite());
}

// Percentages are taken of s, and a missing side follows from its 2:1 aspect: "50%" of 40 is 20,
// which gives height 10. When both sides are usable they are taken as they are, even if that
// distorts the picture, as 10 x 10 does.
TEST_F(CompressImageTest, SizeComputationTable) {
    // rest has the same 2:1 shape as s and serves as both the default size and the overflow limit
    // in the call below.
    const Size s{40, 20}, rest{30, 15};
    const struct {
        json w, h;
        // When true, a side larger than the limit is dropped and the other one decides: 20 x 16
        // loses its height, because 16 is over 15, and becomes 20 x 10. A side equal to the limit
        // is still accepted.
        bool overflow;
        Size expected;
    } cases[] = {
        {"50%", nullptr, false, {20, 10}},  // the width alone keeps the aspect
        {nullptr, 5, false, {10, 5}},
        {10, 10, false, {10, 10}},
        {nullptr, nullptr, false, rest},    // neither: the default
        {0, nullptr, false, {40, 20}},      // 0 is the whole width
        {"abc", "-3", false, rest},
        {35, nullptr, true, rest},          // over the overflow width: not usable
        {35, 10, true, {20, 10}},           // ... the height decides
        {30, 15, true, {30, 15}},
        {20, 16, true, {20, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w.dump() + " " + c.h.dump());
        EXPECT_EQ(PGZCompressImgOptions::parseWidth(c.w, c.h, s, rest, rest, c.overflow), c.expected);
    }
}

// Left and top must lie inside the image, from 0 up to but not including its size. A width or
// height that is not given extends to the edge: left and top at 50% leave 20 x 10. With left 30
// there are 10 columns remaining, so width 20 does not fit and height 4 gives width 8 by the 2:1
// aspect.
TEST_F(CompressImageTest, ClipTable) {
    const Size s{40, 20};
    const struct {
        json clip;
        bool valid;
        Rect rect;
    } cases[] = {
        {nullptr, true, {0, 0, 40, 20}},
        {"clip", true, {0, 0, 40, 20}},
        {json::object(), true, {0, 0, 40, 20}},
        {{{"left", 10}, {"top", 5}, {"width", 20}, {"height", 10}}, true, {10, 5, 20, 10}},
        {{{"left", "50%"}, {"top", "50%"}}, true, {20, 10, 20, 10}},
        {{{"left", 40}}, false, {0, 0, 40, 20}},  // left equal to the width
        {{{"top", 20}}, false, {0, 0, 40, 20}},
        {{{"left", -1}}, false, {0, 0, 40, 20}},
        {{{"left", "x"}}, false, {0, 0, 40, 20}},
        // Wider than the rest: the width follows from the height...
        {{{"left", 30}, {"width", 20}, {"height", 4}}, true, {30, 0, 8, 4}},
        // ... or, when neither fits, the rest of the image.
        {{{"left", 30}, {"top", 10}, {"width", 20}, {"height", 15}}, true, {30, 10, 10, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip.dump());
        const auto o = parsed({{"src", "_doc/photo.jpg"}, {"clip", c.clip}});
        // The clip can be worked out only once the image size is known, so this must run before
        // the two getters are read.
        o->parseClipSize(s);
        // A refused clip leaves the rectangle at the full image, so the rectangle alone does not
        // reveal the error; the flag must be checked as well.
        EXPECT_EQ(o->isClipValid(), c.valid);
        EXPECT_EQ(o->clipRect(), c.rect);
    }
}

// The resize comes before the turn: 50% of the width makes 40 x 20 into 20 x 10, and the quarter
// turn then gives 10 x 20.
TEST_F(CompressImageTest, HalfWidthRotatedAndEncodedMatchesItsAnswer) {
    const auto r = ask({{"src", "_doc/photo.jpg"}, {"width", "50%"}, {"rotate", "90"}, {"quality", 80}});
    ASSERT_EQ(code(r), 0) << r.payload.dump();
    const std::string out = outputOf(r);
    // Without a dst the file goes into the documents folder under a generated name.
    EXPECT_EQ(fs::path(out).parent_path(), fs::path(doc()));
    EXPECT_EQ(fs::path(out).filename().string().rfind("compressImg_", 0), 0u);
    EXPECT_EQ(r.payload["w"], 10.0);  // 20 x 10, turned
    EXPECT_EQ(r.payload["h"], 20.0);
    EXPECT_EQ(r.payload["size"], fs::file_size(out));
    const std::string bytes = slurp(out);
    EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
    // Decoding the file shows that the size in the answer is that of the picture really written.
    const auto decoded = img::decode(img::Bytes(bytes.begin(), bytes.end()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 10);
    EXPECT_EQ(decoded->height, 20);
    // A quarter turn clockwise puts the red left half on top.
    EXPECT_GT(decoded->pixel(5, 2)[0], 200);
    // After the turn red fills rows 0 to 9 and blue rows 10 to 19. Rows 2 and 17 keep away from
    // the border, where JPEG blends the colours.
    EXPECT_GT(decoded->pixel(5, 17)[2], 200);
}

// A phone photo: stored sideways, with the EXIF orientation that turns it upright.
TEST_F(CompressImageTest, ARotatedPhotoCompressesUpright) {
    // Stored as 2000 x 1000; orientation 6 makes it 1000 x 2000 when shown upright.
    const auto photo = qvtest::rotatedPhoto(2000, 1000, 6);
    ASSERT_FALSE(photo.empty());
    put(doc() + "/phone.jpg", bytesOf(photo));
    // A null entry stands for a request without a width.
    for (const json& width : {json(), json("50%")}) {
        json options{{"src", "_doc/phone.jpg"}};
        if (!width.is_null()) options["width"] = width;
        const auto r = ask(options);
        ASSERT_EQ(code(r), 0) << options << r.payload.dump();
        // The percentage applies to the upright width: 50% of 1000 is 500, whereas half the stored
        // width would be 1000.
        const double scale = width.is_null() ? 1 : 0.5;
        EXPECT_EQ(r.payload["w"], 1000 * scale) << options;
        EXPECT_EQ(r.payload["h"], 2000 * scale) << options;
        const std::string bytes = slurp(outputOf(r));
        const auto decoded = img::decode(img::Bytes(bytes.begin(), bytes.end()));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, static_cast<int>(1000 * scale));
        EXPECT_GT(decoded->pixel(decoded->width / 2, 5)[0], 200);  // the red half on top
    }
}

TEST_F(CompressImageTest, OutputFormatAndNaming) {
    // Plain text in place of a picture, so that any write to this file is noticed below.
    put(doc() + "/taken.jpg", "old");
    fs::create_directories(doc() + "/out");
    const struct {
        json options;
        std::string expectedPath;  // "" = a generated name, checked below
        bool png;
    } cases[] = {
        {{{"src", "_doc/photo.jpg"}, {"format", "PNG"}, {"dst", "_doc/p.png"}}, doc() + "/p.png", true},
        {{{"src", "_doc/photo.png"}, {"dst", "_doc/q.png"}}, doc() + "/q.png", true},
        {{{"src", "_doc/photo.jpg"}, {"dst", "_doc/taken.jpg"}}, doc() + "/taken(1).jpg", false},
        {{{"src", "_doc/photo.jpg"}, {"dst", "_doc/out/"}}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.dump());
        const auto r = ask(c.options);
        ASSERT_EQ(code(r), 0) << r.payload.dump();
        const std::string out = outputOf(r);
        if (!c.expectedPath.empty()) {
            EXPECT_EQ(out, c.expectedPath);
        } else {
            EXPECT_EQ(fs::path(out).parent_path(), fs::path(doc() + "/out"));
            EXPECT_EQ(fs::path(out).filename().string().rfind("compressImg_", 0), 0u);
        }
        const std::string bytes = slurp(out);
        EXPECT_EQ(bytes.substr(0, 3), c.png ? "\x89PN" : "\xFF\xD8\xFF");
        EXPECT_EQ(r.payload["size"], bytes.size());
    }
    // Has to be checked before the next request, which does replace this file.
    EXPECT_EQ(slurp(doc() + "/taken.jpg"), "old");
    // With "overwrite" the file named is replaced.
    const auto r = ask({{"src", "_doc/photo.jpg"}, {"dst", "_doc/taken.jpg"}, {"overwrite", true}});
    ASSERT_EQ(code(r), 0);
    EXPECT_EQ(outputOf(r), doc() + "/taken.jpg");
    EXPECT_EQ(slurp(doc() + "/taken.jpg").substr(0, 3), "\xFF\xD8\xFF");
}

// A dst that already exists on disk gets a numbered name, but one that an earlier request is still
// producing is refused with code 1.
TEST_F(CompressImageTest, AFileAnotherRequestIsWritingCountsAsThere) {
    SLVCore::Instance().clearCallbacks();
    const json options = {{"src", "_doc/photo.jpg"}, {"dst", "_doc/once.jpg"}};
    // Both calls are made before the main loop runs, so the second arrives while the first has not
    // been answered yet.
    zip->callPageMethod("compressImage", PGMethod(json::array({options, "a"})));
    zip->callPageMethod("compressImage", PGMethod(json::array({options, "b"})));
    platform::MainLoop::shared().runUntilIdle();
    const auto& all = SLVCore::Instance().callbacks();
    ASSERT_EQ(all.size(), 2u);
    // Keyed by callback id, so the order in which the answers arrive does not matter.
    std::map<std::string, int> codes;
    for (const auto& r : all) codes[r.callbackId] = code(r);
    EXPECT_EQ(codes, (std::map<std::string, int>{{"a", 0}, {"b", 1}}));
    EXPECT_EQ(slurp(doc() + "/once.jpg").substr(0, 3), "\xFF\xD8\xFF");
}

TEST_F(CompressImageTest, CropStaysInsideTheImage) {
    // The width gives a height past the bottom: the cut is intersected.
    const auto r = ask({{"src", "_doc/photo.png"}, {"clip", {{"top", 15}, {"width", 20}}}});
    // Width 20 implies height 10, which from row 15 would reach row 25; the image ends at 20, so 5
    // rows remain.
    ASSERT_EQ(code(r), 0) << r.payload.dump();
    EXPECT_EQ(r.payload["w"], 20.0);
    EXPECT_EQ(r.payload["h"], 5.0);
    const auto decoded = img::decode(fs::path(outputOf(r)));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixel(10, 2)[0], 255);  // the red half

    // Left equal to the width leaves no column to cut, so the request fails instead of being
    // adjusted.
    const auto bad = ask({{"src", "_doc/photo.png"}, {"clip", {{"left", 40}}}});
    EXPECT_EQ(code(bad), 9);
    EXPECT_EQ(bad.payload.value("message", ""), "The left or top parameter of the clip area is wrong");
}

// Here -1 stands for unusable options, -4 for a source that cannot be used, 5 for a destination
// that may not be written, 3 for the GIF and -99 for a target that is too large. A format of gif
// is refused here although the parser alone falls back to the extension.
TEST_F(CompressImageTest, RefusalsAnswerTheirCodes) {
    put(doc() + "/anim.gif", kGif);
    // 20000 x 10000 declares 200 million pixels.
    put(doc() + "/huge.png", pngDeclaring(20000, 10000));
    put(doc() + "/text.jpg", "not an image");
    fs::create_directories(doc() + "/folder.jpg");
    // A copy of a valid photo, so its location is the one reason to refuse it.
    put(root / "outside.jpg", slurp(doc() + "/photo.jpg"));
    const struct {
        json options;
        int code;
    } cases[] = {
        {{{"src", "_doc/photo.jpg"}, {"format", "gif"}}, -1},
        {{{"dst", "_doc/x.jpg"}}, -1},
        {json::array(), -1},
        {{{"src", "_doc/photo.jpg"}, {"dst", ""}}, -1},
        {{{"src", "_doc/missing.jpg"}}, -4},
        {{{"src", "_doc/folder.jpg"}}, -4},
        {{{"src", (root / "outside.jpg").string()}}, -4},
        {{{"src", "_doc/text.jpg"}}, -4},
        {{{"src", "_doc/huge.png"}}, -4},  // over the pixel cap
        {{{"src", "_doc/photo.jpg"}, {"dst", "_www/x.jpg"}}, 5},
        {{{"src", "_doc/photo.jpg"}, {"dst", (root / "x.jpg").string()}}, 5},
        {{{"src", "_doc/anim.gif"}}, 3},
        {{{"src", "_doc/photo.jpg"}, {"width", 100000}, {"height", 100000}}, -99},  // target over the cap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.dump());
        EXPECT_EQ(code(ask(c.options)), c.code);
    }
    // A refused destination must not leave a file behind either.
    EXPECT_FALSE(fs::exists(www() + "/x.jpg"));
    EXPECT_FALSE(fs::exists(root / "x.jpg"));
}

// The 5000 x 10 source is reduced to 4096 x 8 first (10 * 4096 / 5000 = 8.19), and percentages
// count from there: 50% gives 2048 x 4. A width in pixels may still exceed 4096, as 5000 does.
TEST_F(CompressImageTest, WideSourcesAreWorkedOnAtMost4096PixelsWide) {
    const auto wide = img::encodePNG(img::solid(5000, 10, 0x336699FF));
    ASSERT_TRUE(wide);
    put(doc() + "/wide.png", bytesOf(*wide));
    const struct {
        json width;
        double w, h;
    } cases[] = {{nullptr, 4096, 8}, {"50%", 2048, 4}, {5000, 5000, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width.dump());
        json options = {{"src", "_doc/wide.png"}};
        if (!c.width.is_null()) options["width"] = c.width;
        const auto r = ask(options);
        ASSERT_EQ(code(r), 0) << r.payload.dump();
        EXPECT_EQ(r.payload["w"], c.w);
        EXPECT_EQ(r.payload["h"], c.h);
        const auto decoded = img::decode(fs::path(outputOf(r)));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, int(c.w));
    }
}

}  // namespace compress_image_tests
