#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "host/QVImageCompress.hpp"

namespace image_compress_tests {

namespace img = platform::image;

namespace {
namespace imagecompress_test {

// Gradients and per-pixel noise: compresses about as badly as a photo.
img::PixelBuffer noisyPicture(int width, int height, int noiseAmplitude) {
    auto px = img::solid(width, height, 0x000000FF);
    std::uint32_t seed = 99;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = noiseAmplitude ? static_cast<int>((seed >> 16) % (2 * noiseAmplitude)) - noiseAmplitude : 0;
            auto* p = px.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + noise, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / height + noise, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(((x / 16 + y / 16) % 2 ? 200 : 50) + noise, 0, 255));
        }
    return px;
}

}  // namespace imagecompress_test
}  // namespace

// Each result is read back by libvips' own decoder: a JPEG, within the limit,
// with the picture's proportions.
TEST(ImageCompressTest, OversizedPicturesComeBackAsDecodableJPEGWithinTheLimit) {
    struct Case {
        const char* name;
        int width, height, noise;
        bool png;
        std::size_t maxBytes;
    };
    const Case cases[] = {
        {"photo-like JPEG to a thumb", 1600, 1200, 24, false, 32768},
        {"photo-like JPEG to a preview", 1600, 1200, 24, false, 131072},
        {"pure-noise PNG needs shrinking", 700, 500, 120, true, 8192},
        {"tall PNG", 300, 2400, 40, true, 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = imagecompress_test::noisyPicture(c.width, c.height, c.noise);
        const auto input = c.png ? img::encodePNG(picture) : img::encodeJPEG(picture, 0.98);
        ASSERT_TRUE(input);
        ASSERT_GT(input->size(), c.maxBytes);
        const auto out = compressImageData(*input, c.maxBytes);
        ASSERT_TRUE(out);
        EXPECT_LE(out->size(), c.maxBytes);
        const auto header = img::probe(*out);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->format, img::Format::JPEG);
        const auto decoded = img::decode(*out);
        ASSERT_TRUE(decoded);
        EXPECT_NEAR(double(decoded->width) / decoded->height, double(c.width) / c.height, 0.05);
        EXPECT_LE(decoded->width, c.width);
    }
}

TEST(ImageCompressTest, DataWithinTheLimitIsKeptAsItIs) {
    const auto png = img::encodePNG(img::solid(20, 10, 0x336699FF));
    ASSERT_TRUE(png);
    const auto out = compressImageData(*png, png->size());
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, *png);
}

// Nothing is ever handed back that is not an image within the limit.
TEST(ImageCompressTest, WhatCannotBeDecodedOrMadeSmallEnoughGivesNothing) {
    const auto big = img::encodeJPEG(imagecompress_test::noisyPicture(400, 300, 24), 0.95);
    ASSERT_TRUE(big);
    std::vector<std::uint8_t> notAnImage(50000, 'x');
    std::vector<std::uint8_t> truncated(big->begin(), big->begin() + 200);

    EXPECT_FALSE(compressImageData(notAnImage, 32768));
    EXPECT_FALSE(compressImageData({}, 32768));
    EXPECT_FALSE(compressImageData(*big, 0));
    EXPECT_FALSE(compressImageData(truncated, 100));
    // A JPEG's own headers take more than this; the picture is given up, not sent oversize.
    EXPECT_FALSE(compressImageData(*big, 60));
    // Over the pixel cap: refused on the header, before any pixel is decoded.
    EXPECT_FALSE(compressImageData(*big, 32768, 400 * 300 - 1));
    EXPECT_TRUE(compressImageData(*big, 32768, 400 * 300));
}

TEST(ImageCompressTest, TheStartSizeKeepsAboutFourPixelsPerByte) {
    img::ImageHeader header;
    header.width = 4000;
    header.height = 3000;
    const auto [w, h] = compressStartSize(header, 32768);
    EXPECT_NEAR(double(w) * h, 32768.0 * 4, 32768.0 * 0.05);
    EXPECT_EQ(h, static_cast<int>(std::lround(3000.0 * w / 4000)));
    // Small pictures start whole; EXIF quarter turns swap the sides.
    header.width = 100;
    header.height = 50;
    header.orientation = 6;
    EXPECT_EQ(compressStartSize(header, 32768), std::make_pair(50, 100));
}

}  // namespace image_compress_tests
