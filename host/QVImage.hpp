#pragma once
// The host's image routines for plugins that re-encode pictures: thin steps
// over platform/Image (libvips), which does the decoding, resampling,
// rotation and the pixel cap. Images are 8-bit RGBA buffers, one pixel a
// point. Safe to call from any thread; nothing throws.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Image.hpp"

using QVImage = platform::image::PixelBuffer;

// What the leading bytes of image data say it is. The numbering is the
// host's own.
enum QVImageFormat : int {
    QVImageFormatUndefined = 0,
    QVImageFormatJPEG = 1,
    QVImageFormatPNG = 2,
    // GIF is the one format the re-encoding pipeline refuses: it would keep
    // the first frame of an animation and silently drop the rest.
    QVImageFormatGIF = 3,
    QVImageFormatWebP = 4,
    QVImageFormatTIFF = 5,
    QVImageFormatHEIF = 6,
};

// Reads only the header of `data`; QVImageFormatUndefined when it is no image
// of the formats platform/Image reads.
int qv_imageFormat(const std::vector<std::uint8_t>& data);

// Widest picture the pipeline works on at full size.
inline constexpr int kQVImageMaxWidth = 4096;

// Whether the image is wider than kQVImageMaxWidth (as displayed, for a
// header).
bool shouldCompress(const QVImage& image);
bool shouldCompress(const platform::image::ImageHeader& header);

// The header of image data (size as stored and EXIF orientation), without
// decoding any pixel; nullopt when not an image.
std::optional<platform::image::ImageHeader> imageHeaderWithData(const std::vector<std::uint8_t>& data);

// Decodes with the EXIF orientation applied, refusing images over the pixel
// cap before any pixel is decoded. nullopt when not an image or over the cap.
std::optional<QVImage> imageWithData(const std::vector<std::uint8_t>& data);
// The same, resampled while decoding to `width` when wider (height in
// proportion), so the full-size picture is never held.
std::optional<QVImage> imageFromeData(const std::vector<std::uint8_t>& data, int width);

// Decoding here already turns pictures upright, so the image comes back as it
// is; kept as a step of its own for callers that take images from elsewhere.
QVImage adjustOrientationUp(QVImage image);

// Scales to `zoomWidth` x `zoomHeight` (rounded, at least 1 each), then turns
// clockwise by `angle` degrees (0, 90, 180 or 270). nullopt for any other
// angle, a non-finite or non-positive size, a size over the pixel cap, or a
// failure below.
std::optional<QVImage> rotationWithAngle(const QVImage& image, int angle, double zoomWidth, double zoomHeight);
