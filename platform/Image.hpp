#pragma once
// Still images on libvips: header probe without decoding, decode with the
// EXIF orientation applied, scale, rotate, crop, JPEG and PNG encoding.
// Pixels are 8-bit RGBA, rows packed top to bottom. Failures are empty
// optionals; nothing throws. Safe to call from any thread.
//
// Input is untrusted: only JPEG, PNG, GIF, WebP, TIFF and HEIF are read, each
// by its own loader picked from the leading bytes (never from the name), and
// libvips' loaders for untrusted input (PostScript, PDF, ImageMagick...) are
// blocked for the whole process.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::image {

using Bytes = std::vector<std::uint8_t>;

// Images larger than this many pixels are refused before decoding.
inline constexpr std::uint64_t kDefaultPixelCap = 50'000'000;

// The formats that are read; anything else is refused and never decoded.
enum class Format { Unknown, JPEG, PNG, GIF, WebP, TIFF, HEIF };

// "jpeg", "png", "gif", "webp", "tiff", "heif", "unknown".
const char* formatName(Format format);

struct ImageHeader {
    int width = 0;        // as stored, before orientation
    int height = 0;
    Format format = Format::Unknown;
    int orientation = 1;  // EXIF orientation 1..8 (1 when absent)
    // Size as displayed: width and height swapped for orientations 5..8.
    int orientedWidth() const { return orientation >= 5 && orientation <= 8 ? height : width; }
    int orientedHeight() const { return orientation >= 5 && orientation <= 8 ? width : height; }
};

// Reads only the header: no pixel is decoded and no pixel cap applies, so a
// huge image still answers its size. The file is read lazily from disk, not
// loaded whole. nullopt when not an image of the formats above.
std::optional<ImageHeader> probe(const std::filesystem::path& file);
std::optional<ImageHeader> probe(const Bytes& data);

// 8-bit RGBA pixels.
struct PixelBuffer {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4
    bool empty() const { return width <= 0 || height <= 0; }
    std::uint8_t* pixel(int x, int y) { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
    const std::uint8_t* pixel(int x, int y) const { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

struct DecodeOptions {
    bool applyOrientation = true;           // rotate/flip per EXIF so pixels display upright
    std::uint64_t pixelCap = kDefaultPixelCap;  // checked on the header before decoding
    // When above 0, an image wider than this (as displayed) is resampled to
    // exactly this width while decoding, its height in proportion (at least
    // 1); narrower images are left as they are. The cap still applies to the
    // stored size.
    int targetWidth = 0;
    // With a targetWidth, lets a JPEG be scaled down by the decoder itself
    // (by 1/2, 1/4 or 1/8, never below the target) before the resampling:
    // much faster on large photos, slightly different pixels.
    bool shrinkOnLoad = false;
};

// Decodes to RGBA. nullopt on a decode failure or when width*height exceeds the cap.
std::optional<PixelBuffer> decode(const std::filesystem::path& file, const DecodeOptions& options = {});
std::optional<PixelBuffer> decode(const Bytes& data, const DecodeOptions& options = {});

// Resamples to exactly width x height (both > 0).
std::optional<PixelBuffer> scale(const PixelBuffer& image, int width, int height);
// Rotates clockwise by any angle in degrees; multiples of 90 are exact,
// other angles grow the canvas and fill with transparent pixels.
std::optional<PixelBuffer> rotate(const PixelBuffer& image, double degreesClockwise);
// Cuts a rectangle; it is clipped to the image; nullopt when nothing is left.
std::optional<PixelBuffer> crop(const PixelBuffer& image, int x, int y, int width, int height);

// JPEG with quality 0..1 (clamped; mapped to libjpeg's 1..100). Alpha is
// flattened onto `background` (RGB, white by default).
std::optional<Bytes> encodeJPEG(const PixelBuffer& image, double quality, std::uint32_t backgroundRGB = 0xFFFFFF);
std::optional<Bytes> encodePNG(const PixelBuffer& image);

// Makes a buffer from a solid colour (tests, placeholders). rgba = 0xRRGGBBAA.
PixelBuffer solid(int width, int height, std::uint32_t rgba);

}  // namespace platform::image
