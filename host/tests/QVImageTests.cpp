/*
 * Checks format sniffing, width-limited decoding and rotation on pictures built in memory, so no
 * test needs an image file. Solid pictures are encoded to PNG or JPEG and the bytes go back
 * through the code under test, while the rotation tests work on unencoded pixels. An empty result
 * stands for refused input, so each optional is tested before it is read.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "host/QVImage.hpp"

namespace qv_image_tests {

namespace img = platform::image;

namespace {

// The smallest GIF: one transparent pixel.
const std::vector<std::uint8_t> kGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff,
                                        0,   0,   0,   '!', 0xf9, 4, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0,
                                        0,   2,   2,   'D', 1,    0, ';'};

}  // namespace

TEST(QVImageTest, FormatTestNamesTheFormatFromTheBytes) {
    const auto png = img::encodePNG(img::solid(3, 2, 0xFF0000FF));
    const auto jpeg = img::encodeJPEG(img::solid(3, 2, 0xFF0000FF), 0.8);
    ASSERT_TRUE(png && jpeg);
    EXPECT_EQ(qv_imageFormat(*png), QVImageFormatPNG);
    EXPECT_EQ(qv_imageFormat(*jpeg), QVImageFormatJPEG);
    EXPECT_EQ(qv_imageFormat(kGif), QVImageFormatGIF);
    EXPECT_EQ(qv_imageFormat({'n', 'o', 'p', 'e'}), QVImageFormatUndefined);
    EXPECT_EQ(qv_imageFormat({}), QVImageFormatUndefined);
}

// A 5000-pixel-wide picture counts as needing compression only when decoded without a limit. With
// the limit its width becomes 4096 and its height follows in proportion.
TEST(QVImageTest, WideImagesAreDecodedStraightToTheMaximumWidth) {
    const auto wide = img::encodePNG(img::solid(5000, 10, 0x336699FF));
    ASSERT_TRUE(wide);
    const auto full = imageWithData(*wide);
    ASSERT_TRUE(full);
    EXPECT_TRUE(shouldCompress(*full));
    const auto narrowed = imageFromeData(*wide, kQVImageMaxWidth);
    ASSERT_TRUE(narrowed);
    EXPECT_EQ(narrowed->width, 4096);
    EXPECT_EQ(narrowed->height, 8);  // 10 × 4096 / 5000, rounded
    EXPECT_FALSE(shouldCompress(*narrowed));

    // A narrower picture keeps its size.
    const auto small = img::encodePNG(img::solid(30, 12, 0x336699FF));
    ASSERT_TRUE(small);
    const auto kept = imageFromeData(*small, kQVImageMaxWidth);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->width, 30);
    EXPECT_EQ(kept->height, 12);
}

// The requested size is the one before the turn, so 20x10 at 90 degrees comes out as 10x20.
// Fractions are rounded first: 20.4x9.6 at 270 degrees becomes 20x10, then 10x20. Angles off the
// quarter turns, sizes that are zero, negative or not a number, and huge sizes are refused.
TEST(QVImageTest, RotationScalesToTheZoomThenTurns) {
    const QVImage src = img::solid(40, 20, 0x00FF00FF);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        int angle;
        double w, h;
        int expectW, expectH;  // 0: refused
    } cases[] = {
        {0, 40, 20, 40, 20},   {0, 20, 10, 20, 10},   {90, 20, 10, 10, 20}, {180, 20, 10, 20, 10},
        {270, 20.4, 9.6, 10, 20}, {45, 20, 10, 0, 0},   {90, 0, 10, 0, 0},    {90, -5, 10, 0, 0},
        {90, nan, 10, 0, 0},   {0, 100000, 100000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angle << " " << c.w << "x" << c.h);
        const auto out = rotationWithAngle(src, c.angle, c.w, c.h);
        ASSERT_EQ(out.has_value(), c.expectW != 0);
        // The assertion above has already matched the refusal, so there is no size left to
        // compare.
        if (!out) continue;
        EXPECT_EQ(out->width, c.expectW);
        EXPECT_EQ(out->height, c.expectH);
    }
}

TEST(QVImageTest, QuarterTurnsMovePixelsClockwise) {
    // 3 x 2: red in the top-left corner, the rest blue.
    QVImage src = img::solid(3, 2, 0x0000FFFF);
    // The color is given as RGBA, so channel 0 is red and channel 2 is blue. Alpha stays at 255.
    src.pixel(0, 0)[0] = 255;
    src.pixel(0, 0)[2] = 0;
    const struct {
        int angle;
        int x, y;  // where the red pixel lands
    } cases[] = {{90, 1, 0}, {180, 2, 1}, {270, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        const auto out = rotationWithAngle(src, c.angle, 3, 2);
        ASSERT_TRUE(out);
        // The whole output is scanned, so a second red pixel fails as surely as a misplaced one.
        // At 90 degrees the 3x2 picture becomes 2x3 and its top-left corner lands top-right, at
        // (1, 0).
        for (int y = 0; y < out->height; ++y)
            for (int x = 0; x < out->width; ++x) EXPECT_EQ(out->pixel(x, y)[0], x == c.x && y == c.y ? 255 : 0);
    }
}

}  // namespace qv_image_tests
