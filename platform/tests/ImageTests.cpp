/*
 * Feeds small generated images, hand-built files and non-image text to the image functions and
 * checks sizes, formats, orientation and pixels. The helpers build inputs the encoders under test
 * don't provide, such as a JPEG with an orientation tag or a PNG with a huge declared size. Most
 * cases go through probe, which answers from the header, and decode, which yields RGBA pixels,
 * either from bytes or from a file under the fixture's root. Lossless PNG results are compared
 * exactly, while JPEG and resampled ones get a tolerance.
 */
#include "platform/Image.hpp"

#include <vips/vips.h>

#include <fstream>

#include <zlib.h>

#include "platform/tests/support/RotatedPhoto.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace image_tests {

using namespace platform::image;

namespace {

// A 4x2 image: left half red, right half blue.
PixelBuffer twoTone() {
    // Colours are packed as 0xRRGGBBAA, so this is opaque red. The loop rewrites only the three
    // colour bytes of columns 2 and 3 and leaves their alpha at 255.
    PixelBuffer b = solid(4, 2, 0xFF0000FF);
    for (int y = 0; y < 2; ++y)
        for (int x = 2; x < 4; ++x) {
            auto* p = b.pixel(x, y);
            p[0] = 0;
            p[1] = 0;
            p[2] = 255;
        }
    return b;
}

void writeFile(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A JPEG carrying EXIF orientation `o`, written through libvips directly.
Bytes jpegWithOrientation(const PixelBuffer& px, int o) {
    VipsImage* img = vips_image_new_from_memory_copy(px.rgba.data(), px.rgba.size(), px.width, px.height, 4, VIPS_FORMAT_UCHAR);
    VipsImage* rgb = nullptr;
    // Keeps bands 0 to 2 and drops alpha, which JPEG can't store.
    vips_extract_band(img, &rgb, 0, "n", 3, nullptr);
    g_object_unref(img);
    // Only the tag is set; the pixels stay as stored, so a reader has to apply the rotation
    // itself.
    vips_image_set_int(rgb, VIPS_META_ORIENTATION, o);
    void* buf = nullptr;
    size_t len = 0;
    vips_jpegsave_buffer(rgb, &buf, &len, "Q", 95, nullptr);
    g_object_unref(rgb);
    // libvips allocates the buffer through GLib, so it is copied out and then released with
    // g_free.
    Bytes out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
    g_free(buf);
    return out;
}

// A PNG whose header declares width x height (1-bit grey) over a few bytes of
// pixel data: cheap to write, huge if it were decoded.
Bytes pngDeclaring(std::uint32_t width, std::uint32_t height) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // PNG stores its integers with the most significant byte first.
    auto be32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    // Appends one chunk: length, type, data, CRC. The length counts the data alone, whereas the
    // CRC covers type and data, which is why those two are first joined in body.
    auto chunk = [&](const char* type, const Bytes& data) {
        be32(static_cast<std::uint32_t>(data.size()));
        Bytes body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        be32(static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    };
    Bytes ihdr;
    for (auto v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
    // Bit depth 1 and colour type 0 (grey), followed by the compression, filter and interlace
    // methods, all 0.
    ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});
    chunk("IHDR", ihdr);
    Bytes zeros(64, 0), packed(compressBound(64));
    // packedSize goes in as the buffer's capacity and comes back as the number of bytes used, to
    // which packed is then cut.
    uLongf packedSize = packed.size();
    compress(packed.data(), &packedSize, zeros.data(), zeros.size());
    packed.resize(packedSize);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return out;
}

// Each colour channel may be off by up to 39: against 255, a value of 216 passes and 215 does not.
// Alpha is not looked at, so tests that care check it separately.
bool near(const uint8_t* p, int r, int g, int b) {
    return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
}

}  // namespace

class ImageTest : public qvtest::PlatformTest {};

TEST_F(ImageTest, PNGRoundTripKeepsPixelsAndProbeReadsHeader) {
    auto src = twoTone();
    // One nearly transparent pixel makes the exact comparison below fail if alpha were dropped or
    // blended into the colour.
    src.pixel(0, 0)[3] = 10;
    auto png = encodePNG(src);
    ASSERT_TRUE(png);
    auto h = probe(*png);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->width, 4);
    EXPECT_EQ(h->height, 2);
    EXPECT_EQ(h->format, Format::PNG);
    // An image without an orientation tag reports 1, meaning upright.
    EXPECT_EQ(h->orientation, 1);
    auto back = decode(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgba, src.rgba);

    auto file = root / "a.png";
    // The same bytes again, this time through the overloads that take a path.
    writeFile(file, *png);
    auto fh = probe(file);
    ASSERT_TRUE(fh);
    EXPECT_EQ(fh->format, Format::PNG);
    EXPECT_EQ(decode(file)->rgba, src.rgba);
}

TEST_F(ImageTest, JPEGQualityAndFlattening) {
    auto src = solid(16, 16, 0x00FF0000);  // fully transparent green
    auto low = encodeJPEG(solid(64, 64, 0x336699FF), 0.05);
    auto high = encodeJPEG(solid(64, 64, 0x336699FF), 1.0);
    ASSERT_TRUE(low && high);
    // The added 1 makes this "not larger than", since a single flat colour may compress to the
    // same size at both qualities.
    EXPECT_LT(low->size(), high->size() + 1);
    auto flat = encodeJPEG(src, 2.0 /* clamped */);
    ASSERT_TRUE(flat);
    EXPECT_EQ(probe(*flat)->format, Format::JPEG);
    auto d = decode(*flat);
    ASSERT_TRUE(d);
    // Merely dropping the alpha would leave green here; white shows that the pixel was blended.
    EXPECT_TRUE(near(d->pixel(8, 8), 255, 255, 255));  // transparent over white
    EXPECT_EQ(d->pixel(8, 8)[3], 255);
}

// Past libvips' sequential read-ahead, turning a photo upright needs the
// whole image at once.
TEST_F(ImageTest, LargeRotatedPhotosDecodeUprightFromFilesAndBuffers) {
    // Stored as 2000x1000 with orientation 6, so the upright result swaps the sides to 1000x2000.
    const Bytes photo = qvtest::rotatedPhoto(2000, 1000, 6);
    ASSERT_FALSE(photo.empty());
    writeFile(root / "photo.jpg", photo);
    // Both overloads must pass the same checks, and `what` names the failing one.
    for (const auto& [what, decoded] : {std::pair{"file", decode(root / "photo.jpg")}, std::pair{"buffer", decode(photo)}}) {
        ASSERT_TRUE(decoded) << what;
        EXPECT_EQ(decoded->width, 1000) << what;
        EXPECT_EQ(decoded->height, 2000) << what;
        EXPECT_TRUE(near(decoded->pixel(500, 10), 255, 0, 0)) << what;  // the red half on top
        EXPECT_TRUE(near(decoded->pixel(500, 1990), 0, 0, 255)) << what;
    }
}

TEST_F(ImageTest, ExifOrientationIsReportedAndApplied) {
    auto jpeg = jpegWithOrientation(twoTone(), 6);  // display rotated 90 clockwise
    auto h = probe(jpeg);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->orientation, 6);
    // The header keeps the stored 4x2 size; only the oriented accessors swap the sides.
    EXPECT_EQ(h->width, 4);
    EXPECT_EQ(h->orientedWidth(), 2);
    EXPECT_EQ(h->orientedHeight(), 4);

    auto up = decode(jpeg);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->width, 2);
    EXPECT_EQ(up->height, 4);
    EXPECT_TRUE(near(up->pixel(0, 0), 255, 0, 0));  // red half now on top
    EXPECT_TRUE(near(up->pixel(0, 3), 0, 0, 255));

    // With the first option false the orientation is not applied and the stored width of 4
    // remains.
    auto raw = decode(jpeg, DecodeOptions{false, kDefaultPixelCap});
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->width, 4);
}

TEST_F(ImageTest, PixelCapRefusesBeforeDecodingAndGarbageIsRejected) {
    auto png = encodePNG(solid(100, 100, 0xFFFFFFFF));
    ASSERT_TRUE(png);
    // The cap counts pixels and is inclusive: 100 x 100 is 10000, so 9999 refuses and 10000
    // passes.
    EXPECT_FALSE(decode(*png, DecodeOptions{true, 9999}));
    EXPECT_TRUE(decode(*png, DecodeOptions{true, 10000}));
    EXPECT_TRUE(probe(*png));  // the header alone is still readable

    Bytes garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    EXPECT_FALSE(probe(garbage));
    EXPECT_FALSE(decode(garbage));
    EXPECT_FALSE(probe(Bytes{}));
    EXPECT_FALSE(probe(root / "missing.png"));
    // A truncated PNG: the header may be read, but decoding fails cleanly.
    Bytes cut(png->begin(), png->begin() + 40);
    // The 40 bytes hold the 8-byte signature, the 25-byte IHDR chunk and 7 bytes of the next
    // chunk, so no complete pixel data.
    EXPECT_FALSE(decode(cut));
}

TEST_F(ImageTest, ScaleRotateCrop) {
    auto src = twoTone();
    // The proportions need not be kept: 4x2 becomes 8x3. A target side of 0 is refused.
    auto s = scale(src, 8, 3);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->width, 8);
    EXPECT_EQ(s->height, 3);
    EXPECT_TRUE(near(s->pixel(0, 1), 255, 0, 0));
    EXPECT_TRUE(near(s->pixel(7, 1), 0, 0, 255));
    EXPECT_FALSE(scale(src, 0, 3));

    // Positive angles turn clockwise, so the red left half ends up on top; with -90 the blue half
    // does.
    auto r = rotate(src, 90);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, 2);
    EXPECT_EQ(r->height, 4);
    EXPECT_TRUE(near(r->pixel(0, 0), 255, 0, 0));
    EXPECT_TRUE(near(r->pixel(1, 3), 0, 0, 255));
    auto r270 = rotate(src, -90);
    ASSERT_TRUE(r270);
    EXPECT_TRUE(near(r270->pixel(0, 0), 0, 0, 255));
    auto r45 = rotate(solid(10, 10, 0xFFFFFFFF), 45);
    ASSERT_TRUE(r45);
    // A 10-pixel square turned by 45 degrees needs a box about 14 pixels wide, and the corners it
    // doesn't cover are transparent.
    EXPECT_GT(r45->width, 10);
    EXPECT_EQ(r45->pixel(0, 0)[3], 0);

    // Columns 1 and 2 are kept, one red and one blue. Rows -5 to 94 shrink to the two that exist.
    auto c = crop(src, 1, -5, 2, 100);  // clipped to the image
    ASSERT_TRUE(c);
    EXPECT_EQ(c->width, 2);
    EXPECT_EQ(c->height, 2);
    EXPECT_TRUE(near(c->pixel(0, 0), 255, 0, 0));
    EXPECT_TRUE(near(c->pixel(1, 0), 0, 0, 255));
    // Column 4 lies just past the last column, so nothing is left after clipping; an empty result
    // is refused, as is a width of 0.
    EXPECT_FALSE(crop(src, 4, 0, 2, 2));
    EXPECT_FALSE(crop(src, 0, 0, 0, 2));
}

TEST_F(ImageTest, HeaderOfAnImageFarOverThePixelCapAnswersItsSize) {
    // 200 megapixels declared in a file of about a hundred bytes.
    const auto file = root / "huge.png";
    writeFile(file, pngDeclaring(20000, 10000));
    auto h = probe(file);
    ASSERT_TRUE(h);
    // The size has to come from the header, as the file holds only 64 bytes' worth of packed pixel
    // data.
    EXPECT_EQ(h->width, 20000);
    EXPECT_EQ(h->height, 10000);
    EXPECT_EQ(h->format, Format::PNG);
    // Decoding is what the cap refuses.
    EXPECT_FALSE(decode(file));
}

TEST_F(ImageTest, OnlyTheKnownFormatsAreReadWhateverTheName) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"PostScript", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 10 10\nnewpath 0 0 moveto 10 10 lineto stroke showpage\n"},
        {"PDF", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"},
        {"X pixmap", "/* XPM */\nstatic char *x[] = {\"2 1 1 1\", \"a c #FF0000\", \"aa\"};\n"},
        {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"8\" height=\"8\"/></svg>"},
        {"portable pixmap", "P3\n1 1\n255\n255 0 0\n"},
        {"CSV matrix", "1,2\n3,4\n"},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same .jpg file, so only the content can give the format away.
        const auto file = root / "picture.jpg";
        const Bytes bytes(c.bytes.begin(), c.bytes.end());
        writeFile(file, bytes);
        EXPECT_FALSE(probe(file)) << c.name;
        EXPECT_FALSE(decode(file)) << c.name;
        EXPECT_FALSE(probe(bytes)) << c.name;
    }
    // The untrusted loaders stay blocked for direct library use too.
    const auto xpm = root / "picture.xpm";
    // Index 2 is the X pixmap entry, so reordering the table would change what is tested here. The
    // file now has its matching extension.
    writeFile(xpm, Bytes(cases[2].bytes.begin(), cases[2].bytes.end()));
    VipsImage* img = vips_image_new_from_file(xpm.c_str(), nullptr);
    EXPECT_EQ(img, nullptr);
    // The check above doesn't end the test, so an image that did load is still released.
    if (img) g_object_unref(img);
    // Drops the message the failed load left in libvips' shared error buffer, which would
    // otherwise show up in a later error.
    vips_error_clear();
}

}  // namespace image_tests
