/*
 * Turns encoded pictures into packed RGBA buffers and back through libvips, and does plain
 * geometry on those buffers. A decode passes through openFile or openBuffer, which pick a loader
 * from the leading bytes, then decodeRef, which checks the cap, turns and narrows the image, and
 * toBuffer, which finally computes the pixels. Until that last step the libvips images are mostly
 * unevaluated pipelines, so the bytes or pixels beneath them must stay alive and unchanged. The
 * public functions that use libvips call ensureVips first, and its process-wide settings are part
 * of what the helpers rely on. A failure travels up as an empty handle or optional, with libvips'
 * error text cleared on the way.
 */
#include "platform/Image.hpp"

#include "platform/VipsHandle.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <fstream>
#include <cstring>
#include <utility>
#include <mutex>

namespace platform::image {
namespace {

// Sets libvips up once per process; call_once makes concurrent first callers wait until the
// settings are in place. A failed start is remembered in ok and not retried, so later calls fail
// the same way.
bool ensureVips() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        ok = VIPS_INIT("qv") == 0;
        if (ok) {
            // Images come from pages and other apps: loaders that libvips does
            // not consider safe on hostile input (PostScript, PDF, ImageMagick,
            // MATLAB, FITS...) never run.
            vips_block_untrusted_set(TRUE);
            // With no operation cache, libvips does not hold on to finished operations and their
            // inputs. viewOf depends on this: its images borrow a caller's pixels, which may be
            // freed once the call returns.
            vips_cache_set_max(0);
            // One worker thread per libvips pipeline, so parallelism comes from the calling
            // threads instead.
            vips_concurrency_set(1);
        }
    });
    return ok;
}

using ImageRef = VipsHandle<VipsImage>;

// Only these formats are read, each by its own libvips loader, chosen from
// the file's leading bytes: nothing else ever sniffs or parses the input.
struct Loader {
    Format format;
    // The signatures match libvips' variadic load functions: name/value option pairs follow the
    // out pointer, and the call must end with a null pointer.
    int (*file)(const char* filename, VipsImage** out, ...);
    int (*buffer)(void* buf, std::size_t len, VipsImage** out, ...);
};

// Must cover the furthest byte loaderFor looks at. The longest check today is four bytes at offset
// 8, which needs 12.
constexpr std::size_t kSniffBytes = 16;

// The lambda tests the length before comparing, so input of any size, even empty, is never read
// past its end; input too short for a signature just does not match it.
std::optional<Loader> loaderFor(const unsigned char* h, std::size_t n) {
    auto starts = [&](const char* magic, std::size_t len, std::size_t at = 0) {
        return n >= at + len && std::memcmp(h + at, magic, len) == 0;
    };
    if (starts("\xFF\xD8\xFF", 3)) return Loader{Format::JPEG, vips_jpegload, vips_jpegload_buffer};
    if (starts("\x89PNG\r\n\x1A\n", 8)) return Loader{Format::PNG, vips_pngload, vips_pngload_buffer};
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return Loader{Format::GIF, vips_gifload, vips_gifload_buffer};
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return Loader{Format::WebP, vips_webpload, vips_webpload_buffer};
    // Both byte orders of classic TIFF (version 42, the character '*') and of BigTIFF (version 43,
    // '+'). The lengths are passed explicitly because the signatures contain a zero byte, where a
    // string function would stop.
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4))
        return Loader{Format::TIFF, vips_tiffload, vips_tiffload_buffer};
    // HEIF shares its box layout with MP4 and similar files, so "ftyp" at offset 4 is not enough:
    // the major brand in bytes 8 to 11 must be in the list too. A file with another major brand is
    // refused.
    if (starts("ftyp", 4, 4)) {
        static const char* const brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis"};
        for (const char* brand : brands)
            if (starts(brand, 4, 8)) return Loader{Format::HEIF, vips_heifload, vips_heifload_buffer};
    }
    return std::nullopt;
}

int orientationOf(VipsImage* img) {
    int o = 1;
    // Asking for the type first avoids an error entry in libvips when the field is absent. A
    // stored value outside 1..8, such as 0 or 9, counts as upright.
    if (vips_image_get_typeof(img, VIPS_META_ORIENTATION) && vips_image_get_int(img, VIPS_META_ORIENTATION, &o) == 0) {
        if (o < 1 || o > 8) o = 1;
        return o;
    }
    return 1;
}

// Opens lazily: only the header is read until pixels are asked for.
ImageRef openFile(const std::filesystem::path& file, Format* formatOut) {
    std::error_code ec;
    // The error_code form answers false instead of throwing when the path cannot be examined.
    // Directories and pipes are turned away as well, so the read below does not block on a pipe.
    if (!std::filesystem::is_regular_file(file, ec)) return {};
    unsigned char head[kSniffBytes] = {};
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // gcount is the number of bytes really read: a file shorter than the array is still judged by
    // what it has, and one that could not be opened gives 0 and matches no loader.
    const auto loader = loaderFor(head, static_cast<std::size_t>(in.gcount()));
    if (!loader) return {};
    if (formatOut) *formatOut = loader->format;
    VipsImage* img = nullptr;
    if (loader->file(file.c_str(), &img, "access", VIPS_ACCESS_SEQUENTIAL, nullptr) != 0) {
        // libvips collects messages in an error buffer until it is cleared. The empty handle
        // already reports the failure, so the text is dropped here and after the other failed
        // calls.
        vips_error_clear();
        return {};
    }
    return ImageRef(img);
}

// The returned image reads data lazily, so data must outlive the handle and must not be resized or
// changed while the handle is in use.
ImageRef openBuffer(const Bytes& data, Format* formatOut) {
    const auto loader = loaderFor(data.data(), data.size());
    if (!loader) return {};
    if (formatOut) *formatOut = loader->format;
    VipsImage* img = nullptr;
    // The loaders take a non-const pointer but only read the buffer.
    if (loader->buffer(const_cast<std::uint8_t*>(data.data()), data.size(), &img, "access", VIPS_ACCESS_SEQUENTIAL,
                       nullptr) != 0) {
        vips_error_clear();
        return {};
    }
    return ImageRef(img);
}

// An empty handle gives nullopt, which is how a failed open reaches the callers of probe and
// decode without a check of their own.
std::optional<ImageHeader> headerOf(const ImageRef& ref, Format format) {
    if (!ref) return std::nullopt;
    ImageHeader h;
    h.width = vips_image_get_width(ref.get());
    h.height = vips_image_get_height(ref.get());
    h.format = format;
    h.orientation = orientationOf(ref.get());
    if (h.width <= 0 || h.height <= 0) return std::nullopt;
    return h;
}

// Converts any decoded image to 8-bit sRGB with alpha and computes its pixels.
std::optional<PixelBuffer> toBuffer(VipsImage* in) {
    ImageRef cur;
    VipsImage* out = nullptr;
    if (vips_colourspace(in, &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    // Each libvips image keeps references to the images it is computed from, so cur can be
    // replaced at every step without breaking the pipeline behind it.
    cur = ImageRef(out);
    if (vips_image_get_format(cur.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(cur.get(), &out, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        cur = ImageRef(out);
    }
    // The buffer needs exactly four bands. Three get an opaque alpha of 255, more than four are
    // cut to the first four, and one or two are refused.
    int bands = vips_image_get_bands(cur.get());
    if (bands == 3) {
        if (vips_bandjoin_const1(cur.get(), &out, 255.0, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        cur = ImageRef(out);
    } else if (bands > 4) {
        if (vips_extract_band(cur.get(), &out, 0, "n", 4, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        cur = ImageRef(out);
    } else if (bands != 4) {
        return std::nullopt;
    }
    // The pixels are written straight into the buffer that is returned: no
    // second full-size copy of the picture is ever held.
    PixelBuffer buf;
    buf.width = vips_image_get_width(cur.get());
    buf.height = vips_image_get_height(cur.get());
    buf.rgba.resize(static_cast<std::size_t>(buf.width) * buf.height * 4);
    // target writes into buf.rgba, so the vector must have its final size before this line and
    // must not be resized while target is in use.
    ImageRef target(vips_image_new_from_memory(buf.rgba.data(), buf.rgba.size(), buf.width, buf.height, 4,
                                               VIPS_FORMAT_UCHAR));
    // The lazy pipeline runs here: loading, turning and resampling deliver their pixels now, so
    // damaged image data that left the header readable can first show up as a failure at this
    // point.
    if (!target || vips_image_write(cur.get(), target.get()) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    return buf;
}

// A view of the buffer without copying its pixels. Every caller finishes its
// work before returning, and the operation cache is off, so nothing keeps it.
ImageRef viewOf(const PixelBuffer& image) {
    // The size check keeps libvips from reading past the vector when width and height do not agree
    // with the bytes held.
    if (image.empty() || image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) return {};
    VipsImage* img = vips_image_new_from_memory(image.rgba.data(), image.rgba.size(), image.width, image.height, 4,
                                                VIPS_FORMAT_UCHAR);
    if (!img) {
        vips_error_clear();
        return {};
    }
    // Raw memory says nothing about colour; the tag tells later operations that the bands are sRGB
    // plus alpha.
    img->Type = VIPS_INTERPRETATION_sRGB;
    return ImageRef(img);
}

// Resamples to exactly width x height (both > 0).
ImageRef resizeTo(VipsImage* in, int width, int height) {
    VipsImage* out = nullptr;
    // The two axes have separate factors, so the proportions may change: 400x300 to 200x300 gives
    // 0.5 across and 1.0 down.
    const double hs = static_cast<double>(width) / vips_image_get_width(in);
    const double vs = static_cast<double>(height) / vips_image_get_height(in);
    if (vips_resize(in, &out, hs, "vscale", vs, nullptr) != 0) {
        vips_error_clear();
        return {};
    }
    ImageRef scaled(out);
    // Rounding inside the resampler may leave a pixel too many or too few.
    if (vips_image_get_width(scaled.get()) != width || vips_image_get_height(scaled.get()) != height) {
        // Placing the image at 0,0 on a canvas of the exact size cuts a surplus column or row and
        // fills a missing one by repeating the edge pixels.
        VipsImage* fixed = nullptr;
        if (vips_embed(scaled.get(), &fixed, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr) != 0) {
            vips_error_clear();
            return {};
        }
        scaled = ImageRef(fixed);
    }
    return scaled;
}

std::optional<PixelBuffer> decodeRef(ImageRef ref, Format format, const DecodeOptions& options) {
    auto header = headerOf(ref, format);
    if (!header) return std::nullopt;
    // Multiplied in 64 bits because the product can exceed an int: 50000x50000 is 2,500,000,000.
    // An image of exactly the cap is still accepted.
    const std::uint64_t pixels = static_cast<std::uint64_t>(header->width) * static_cast<std::uint64_t>(header->height);
    if (pixels > options.pixelCap) return std::nullopt;
    if (options.applyOrientation && header->orientation != 1) {
        // Turning reads the image out of order, which a sequential load
        // refuses past its read-ahead: decode it into memory first.
        VipsImage* out = vips_image_copy_memory(ref.get());
        if (!out) {
            vips_error_clear();
            return std::nullopt;
        }
        ref = ImageRef(out);
        out = nullptr;
        if (vips_autorot(ref.get(), &out, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        ref = ImageRef(out);
    }
    // Measured after the turn, so targetWidth applies to the width as displayed. A 4000x3000 photo
    // with orientation 6 is 3000 wide here when orientation is applied.
    const int shownWidth = vips_image_get_width(ref.get());
    if (options.targetWidth > 0 && shownWidth > options.targetWidth) {
        const double shownHeight = vips_image_get_height(ref.get());
        // 4000x3000 with a target of 1000 gives 750. A 10000x2 strip with a target of 100 would
        // round to 0, so the height is held at 1 or more.
        const int height = std::max(1, static_cast<int>(std::lround(shownHeight * options.targetWidth / shownWidth)));
        ref = resizeTo(ref.get(), options.targetWidth, height);
        if (!ref) return std::nullopt;
    }
    auto result = toBuffer(ref.get());
    if (!result) vips_error_clear();
    return result;
}

}  // namespace

// The switch has no default, which lets a compiler warn when a new Format has no name here.
const char* formatName(Format format) {
    switch (format) {
        case Format::JPEG: return "jpeg";
        case Format::PNG: return "png";
        case Format::GIF: return "gif";
        case Format::WebP: return "webp";
        case Format::TIFF: return "tiff";
        case Format::HEIF: return "heif";
        case Format::Unknown: break;
    }
    return "unknown";
}

std::optional<ImageHeader> probe(const std::filesystem::path& file) {
    if (!ensureVips()) return std::nullopt;
    Format format = Format::Unknown;
    // The handle is dropped after its header fields are copied out, without asking for pixels. If
    // opening fails, format stays Unknown, but headerOf returns nullopt before using it.
    auto ref = openFile(file, &format);
    return headerOf(ref, format);
}

std::optional<ImageHeader> probe(const Bytes& data) {
    if (!ensureVips()) return std::nullopt;
    Format format = Format::Unknown;
    auto ref = openBuffer(data, &format);
    return headerOf(ref, format);
}

std::optional<PixelBuffer> decode(const std::filesystem::path& file, const DecodeOptions& options) {
    if (!ensureVips()) return std::nullopt;
    Format format = Format::Unknown;
    auto ref = openFile(file, &format);
    return decodeRef(std::move(ref), format, options);
}

// Reopens a JPEG to be shrunk by the decoder (options.shrinkOnLoad). The
// pixel cap is checked on the stored size first: an image over it is left to
// decodeRef, which refuses it.
static ImageRef shrinkJPEGOnLoad(const Bytes& data, ImageRef ref, Format format, const DecodeOptions& options) {
    if (!options.shrinkOnLoad || format != Format::JPEG || options.targetWidth <= 0) return ref;
    const auto header = headerOf(ref, format);
    if (!header) return ref;
    if (static_cast<std::uint64_t>(header->width) * static_cast<std::uint64_t>(header->height) > options.pixelCap)
        return ref;
    // Has to be the same width decodeRef will compare with the target: for orientations 5 to 8
    // that is the stored height, but only when orientation is applied.
    const int shown = options.applyOrientation ? header->orientedWidth() : header->width;
    // Doubles while the next step would still be at least the target width. With 4000 shown and a
    // target of 600, halves of 2000 and 1000 pass and 500 does not, so shrink is 4 and decodeRef
    // resamples from about 1000 to 600.
    int shrink = 1;
    while (shrink < 8 && shown / (shrink * 2) >= options.targetWidth) shrink *= 2;
    if (shrink == 1) return ref;
    VipsImage* img = nullptr;
    // Opens a second image over the same bytes. If that fails, the full-size one is still usable
    // and is returned, so the shortcut only costs speed.
    if (vips_jpegload_buffer(const_cast<std::uint8_t*>(data.data()), data.size(), &img, "access",
                             VIPS_ACCESS_SEQUENTIAL, "shrink", shrink, nullptr) != 0) {
        vips_error_clear();
        return ref;
    }
    return ImageRef(img);
}

std::optional<PixelBuffer> decode(const Bytes& data, const DecodeOptions& options) {
    if (!ensureVips()) return std::nullopt;
    Format format = Format::Unknown;
    auto ref = openBuffer(data, &format);
    // Must come before decodeRef, which works on whatever size it is given. An empty handle passes
    // through unchanged and is refused there.
    ref = shrinkJPEGOnLoad(data, std::move(ref), format, options);
    return decodeRef(std::move(ref), format, options);
}

std::optional<PixelBuffer> scale(const PixelBuffer& image, int width, int height) {
    if (!ensureVips() || width <= 0 || height <= 0) return std::nullopt;
    auto ref = viewOf(image);
    if (!ref) return std::nullopt;
    // resizeTo only describes the work; toBuffer carries it out into new storage while image is
    // still borrowed.
    ImageRef scaled = resizeTo(ref.get(), width, height);
    if (!scaled) return std::nullopt;
    return toBuffer(scaled.get());
}

namespace {

// Quarter turns move whole pixels: done in place of a trip through libvips.
PixelBuffer quarterTurns(const PixelBuffer& image, int turns) {
    PixelBuffer out;
    // An odd number of quarter turns exchanges the sides. Turning a 3x2 image once gives 2x3, and
    // its top left pixel (0,0) goes to tx = 2 - 1 - 0 = 1, ty = 0, the top right corner.
    const bool swap = turns % 2 != 0;
    out.width = swap ? image.height : image.width;
    out.height = swap ? image.width : image.height;
    out.rgba.resize(image.rgba.size());
    const auto* src = reinterpret_cast<const std::uint8_t*>(image.rgba.data());
    auto* dst = out.rgba.data();
    const std::size_t w = image.width, h = image.height;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            std::size_t tx = x, ty = y;
            switch (turns) {
                case 1: tx = h - 1 - y, ty = x; break;          // 90 clockwise
                case 2: tx = w - 1 - x, ty = h - 1 - y; break;  // 180
                default: tx = y, ty = w - 1 - x; break;         // 270 clockwise
            }
            // Copies the four bytes of a pixel together, so the channel order is kept and nothing
            // is interpolated.
            std::memcpy(dst + (ty * out.width + tx) * 4, src + (y * w + x) * 4, 4);
        }
    }
    return out;
}

}  // namespace

std::optional<PixelBuffer> rotate(const PixelBuffer& image, double degreesClockwise) {
    if (!ensureVips() || !std::isfinite(degreesClockwise)) return std::nullopt;
    // fmod keeps the sign of its argument, so negative angles are lifted into the positive range:
    // -90 becomes 270 and takes three quarter turns, while 450 becomes 90 and takes one.
    double d = std::fmod(degreesClockwise, 360.0);
    if (d < 0) d += 360.0;
    if (d == 90.0 || d == 180.0 || d == 270.0) {
        if (image.empty() || image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
            return std::nullopt;
        return quarterTurns(image, static_cast<int>(d / 90.0));
    }
    if (d == 0.0) return image;
    auto ref = viewOf(image);
    if (!ref) return std::nullopt;
    VipsImage* out = nullptr;
    // Four zeros, one for each band, make the corners uncovered by the turn fully transparent. The
    // array is released right after the call, on success and failure alike.
    VipsArrayDouble* bg = vips_array_double_newv(4, 0.0, 0.0, 0.0, 0.0);
    const int rc = vips_rotate(ref.get(), &out, d, "background", bg, nullptr);
    vips_area_unref(VIPS_AREA(bg));
    if (rc != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    ImageRef rotated(out);
    return toBuffer(rotated.get());
}

std::optional<PixelBuffer> crop(const PixelBuffer& image, int x, int y, int width, int height) {
    if (image.empty() || width <= 0 || height <= 0) return std::nullopt;
    // The edges are computed as long long because x + width can overflow an int. On a 100x80
    // image, x -10, y 70, width 30 and height 20 leave columns 0 to 19 and rows 70 to 79, a 20x10
    // result.
    long long x0 = std::max<long long>(0, x), y0 = std::max<long long>(0, y);
    long long x1 = std::min<long long>(image.width, static_cast<long long>(x) + width);
    long long y1 = std::min<long long>(image.height, static_cast<long long>(y) + height);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    PixelBuffer out;
    out.width = static_cast<int>(x1 - x0);
    out.height = static_cast<int>(y1 - y0);
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    for (int row = 0; row < out.height; ++row) {
        // Rows are copied one at a time because the source rows are image.width pixels apart,
        // while those of the result are packed at the narrower width.
        std::memcpy(out.rgba.data() + static_cast<std::size_t>(row) * out.width * 4,
                    image.pixel(static_cast<int>(x0), static_cast<int>(y0) + row), static_cast<std::size_t>(out.width) * 4);
    }
    return out;
}

std::optional<Bytes> encodeJPEG(const PixelBuffer& image, double quality, std::uint32_t backgroundRGB) {
    if (!ensureVips()) return std::nullopt;
    auto ref = viewOf(image);
    if (!ref) return std::nullopt;
    // Must precede the clamp, which would let a NaN through to lround. A NaN or an infinity of
    // either sign therefore means full quality.
    if (!std::isfinite(quality)) quality = 1.0;
    quality = std::clamp(quality, 0.0, 1.0);
    // 0.85 becomes 85, and 0 is raised to 1, the lowest quality the encoder takes.
    const int q = std::clamp(static_cast<int>(std::lround(quality * 100.0)), 1, 100);
    // Splits 0xRRGGBB into one value per colour band: 0xFF8000 gives 255, 128, 0. JPEG has no
    // alpha, so transparent areas take this colour in the flattening.
    VipsArrayDouble* bg = vips_array_double_newv(3, double((backgroundRGB >> 16) & 0xFF), double((backgroundRGB >> 8) & 0xFF),
                                                 double(backgroundRGB & 0xFF));
    VipsImage* flat = nullptr;
    int rc = vips_flatten(ref.get(), &flat, "background", bg, nullptr);
    vips_area_unref(VIPS_AREA(bg));
    if (rc != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    ImageRef flatRef(flat);
    VipsImage* cast = nullptr;
    if (vips_cast_uchar(flatRef.get(), &cast, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    ImageRef castRef(cast);
    void* buf = nullptr;
    std::size_t len = 0;
    // "strip" leaves metadata out of the file. The output is allocated by libvips and belongs to
    // this function, which copies it into the vector and releases it with g_free.
    if (vips_jpegsave_buffer(castRef.get(), &buf, &len, "Q", q, "strip", TRUE, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
    g_free(buf);
    return out;
}

std::optional<Bytes> encodePNG(const PixelBuffer& image) {
    if (!ensureVips()) return std::nullopt;
    auto ref = viewOf(image);
    if (!ref) return std::nullopt;
    void* buf = nullptr;
    std::size_t len = 0;
    // Saved straight from the view with its four bands, so the alpha channel is kept and no
    // flattening is needed.
    if (vips_pngsave_buffer(ref.get(), &buf, &len, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
    g_free(buf);
    return out;
}

PixelBuffer solid(int width, int height, std::uint32_t rgba) {
    PixelBuffer buf;
    if (width <= 0 || height <= 0) return buf;
    buf.width = width;
    buf.height = height;
    buf.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    // The bytes are taken from the top down, whatever the machine's byte order: 0xFF000080 gives
    // red 255, green 0, blue 0, alpha 128. A width or height of 0 or less has already returned an
    // empty buffer.
    const std::uint8_t px[4] = {std::uint8_t(rgba >> 24), std::uint8_t(rgba >> 16), std::uint8_t(rgba >> 8), std::uint8_t(rgba)};
    for (std::size_t i = 0; i < buf.rgba.size(); i += 4) std::memcpy(&buf.rgba[i], px, 4);
    return buf;
}

}  // namespace platform::image
