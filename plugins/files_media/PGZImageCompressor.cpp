/*
 * Carries one image from source file to output file: it reads the bytes, decodes them close to the
 * target size, turns the picture upright, scales and rotates it, crops, encodes and writes. run
 * completes the options object on the way, so parseScaleSize has to come before decoding and
 * parseClipSize after rotation. A failed step returns its code at once. Since writing comes last,
 * a failure before it leaves an existing output as it was.
 */
#include "plugins/files_media/PGZImageCompressor.hpp"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "host/QVImage.hpp"
#include "platform/Image.hpp"

namespace PGZImageCompressor {
namespace {

namespace img = platform::image;
using Size = PGZCompressImgOptions::Size;

// Atomic because pipeline runs on worker threads read it while another thread may set it.
std::atomic<std::uintmax_t> g_maxSourceBytes{kMaxSourceBytes};

std::optional<img::Bytes> readSource(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (ec || size > maxSourceBytes()) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    img::Bytes bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank after its size was taken gives a short read. It is refused here, as the
    // rest of the buffer would be zeros.
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return std::nullopt;
    return bytes;
}

// The pixels a crop rectangle covers: its origin rounded down, its far edge
// rounded up, intersected with the image. Empty when nothing is left.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};
PixelRect pixelsCovered(const PGZCompressImgOptions::Rect& r, int imageWidth, int imageHeight) {
    // Converting NaN or infinity to int is undefined, so such a rectangle counts as empty.
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height)) return {};
    // Partly covered pixels are kept: x 10.4 with width 20.2 runs from 10 to 31, which is 21
    // pixels.
    const double x0 = std::max(0.0, std::floor(r.x)), y0 = std::max(0.0, std::floor(r.y));
    const double x1 = std::min<double>(imageWidth, std::ceil(r.x + r.width));
    const double y1 = std::min<double>(imageHeight, std::ceil(r.y + r.height));
    if (x1 <= x0 || y1 <= y0) return {};
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

bool writeAll(const std::string& path, const img::Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer before the stream is tested, so a full disk shows up as a failed
    // write.
    out.close();
    return static_cast<bool>(out);
}

// The width to decode at, so that the picture comes out of the decoder at
// its target size when the target keeps the aspect and is smaller: the same
// pixels as decoding whole and scaling, without the full-size copy. 0: whole.
int decodeWidthFor(Size source, Size target) {
    if (!std::isfinite(target.width) || !std::isfinite(target.height) || target.width >= source.width) return 0;
    const long width = std::lround(target.width);
    // The target's height must match what the decoder would produce. For 4000 x 3000 and a target
    // of 1000 x 750 it does, and 1000 is returned; a target of 1000 x 500 changes the aspect and
    // gives 0.
    if (width < 1 || std::lround(target.height) != std::lround(source.height * double(width) / source.width)) return 0;
    return static_cast<int>(width);
}

}  // namespace

std::uintmax_t maxSourceBytes() { return g_maxSourceBytes; }

void setMaxSourceBytesForTesting(std::uintmax_t bytes) { g_maxSourceBytes = bytes ? bytes : kMaxSourceBytes; }

std::variant<PGZipError, nlohmann::json> run(PGZCompressImgOptions& options) {
    const auto bytes = readSource(options.inputPath());
    if (!bytes) return PGZipError::SourceMissing;
    // GIF data is refused before any pixels are decoded, with a code of its own.
    if (qv_imageFormat(*bytes) == QVImageFormatGIF) return PGZipError::CreateFailed;
    const auto header = imageHeaderWithData(*bytes);
    if (!header) return PGZipError::SourceMissing;
    // The upright size, narrowed to the widest the pipeline works on.
    Size upright{double(header->orientedWidth()), double(header->orientedHeight())};
    // The height shrinks in proportion but not below 1, so a very wide and flat picture does not
    // round to nothing. Page percentages are then measured against this narrowed size.
    if (shouldCompress(*header))
        upright = Size{double(kQVImageMaxWidth),
                       std::max(1.0, std::round(upright.height * kQVImageMaxWidth / upright.width))};
    options.parseScaleSize(upright);
    const Size target = options.outputSize();

    int decodeWidth = decodeWidthFor(upright, target);
    // A target that is stretched or enlarged gives no decode width. An oversized source is then
    // still decoded at the pipeline's maximum width and not whole.
    if (decodeWidth == 0 && shouldCompress(*header)) decodeWidth = kQVImageMaxWidth;
    // Both refuse a source over the pixel cap.
    auto image = decodeWidth > 0 ? imageFromeData(*bytes, decodeWidth) : imageWithData(*bytes);
    if (!image) return PGZipError::SourceMissing;
    // The target size was worked out for the upright picture, so the stored orientation is applied
    // before the scaling and rotation.
    QVImage picture = adjustOrientationUp(std::move(*image));
    image.reset();

    // rotationWithAngle refuses a target size over the pixel cap.
    auto rotated = rotationWithAngle(picture, options.transform(), target.width, target.height);
    if (!rotated) return PGZipError::ImageFailed;
    // The upright picture is released before cropping and encoding, so that two large bitmaps are
    // not held through the later steps.
    picture = QVImage{};

    // The clip is measured on the picture as it now stands, so its percentages refer to the
    // rotated width and height.
    const Size turned{double(rotated->width), double(rotated->height)};
    options.parseClipSize(turned);
    if (!options.isClipValid()) return PGZipError::ClipOrigin;
    const auto clip = options.clipRect();
    // A clip equal to the whole picture, as when none was given, skips the crop.
    if (!(clip == PGZCompressImgOptions::Rect{0, 0, turned.width, turned.height})) {
        const PixelRect px = pixelsCovered(clip, rotated->width, rotated->height);
        if (px.width <= 0 || px.height <= 0) return PGZipError::ImageFailed;
        auto cut = img::crop(*rotated, px.x, px.y, px.width, px.height);
        if (!cut) return PGZipError::ImageFailed;
        rotated = std::move(cut);
    }

    const auto data = options.outputFormat() == PGZCompressImgOptions::PNG
                          ? img::encodePNG(*rotated)
                          : img::encodeJPEG(*rotated, options.outputQuality());
    if (!data || data->empty()) return PGZipError::ImageFailed;
    // This replaces a file already there. Whether that is allowed has been settled by the caller.
    if (!writeAll(options.outputPath(), *data)) return PGZipError::WriteFailed;
    // w and h are those of the written picture after cropping, not the requested ones.
    return nlohmann::json{{"path", "file://" + options.outputPath()},
                          {"w", static_cast<double>(rotated->width)},
                          {"h", static_cast<double>(rotated->height)},
                          {"size", data->size()}};
}

}  // namespace PGZImageCompressor
