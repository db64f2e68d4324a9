#pragma once
// A camera-style photo for the image tests: a JPEG whose EXIF orientation
// says how to turn it upright, written through libvips directly (the image
// layer itself never writes an orientation).
#include <vips/vips.h>

#include <cstdint>
#include <vector>

#include "platform/Image.hpp"

namespace qvtest {

// A `width` x `height` JPEG, left half red and right half blue as stored,
// tagged with `orientation`; empty when libvips fails.
inline std::vector<std::uint8_t> rotatedPhoto(int width, int height, int orientation) {
    platform::image::probe(platform::image::Bytes{});  // starts libvips as the image layer does
    auto px = platform::image::solid(width, height, 0xFF0000FF);
    for (int y = 0; y < height; ++y)
        for (int x = width / 2; x < width; ++x) {
            auto* p = px.pixel(x, y);
            p[0] = 0;
            p[2] = 255;
        }
    VipsImage* rgba = vips_image_new_from_memory_copy(px.rgba.data(), px.rgba.size(), width, height, 4,
                                                      VIPS_FORMAT_UCHAR);
    if (!rgba) return {};
    VipsImage* rgb = nullptr;
    const int rc = vips_extract_band(rgba, &rgb, 0, "n", 3, nullptr);
    g_object_unref(rgba);
    if (rc != 0) return {};
    vips_image_set_int(rgb, VIPS_META_ORIENTATION, orientation);
    void* buf = nullptr;
    size_t len = 0;
    const int saved = vips_jpegsave_buffer(rgb, &buf, &len, "Q", 90, nullptr);
    g_object_unref(rgb);
    if (saved != 0) return {};
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
    g_free(buf);
    return out;
}

}  // namespace qvtest
