#include "platform/Image.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstring>
#include <utility>
#include <mutex>

namespace platform::image {
namespace {

bool ensureVips() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        ok = VIPS_INIT("qv") == 0;
        if (ok) {
            vips_cache_set_max(0);
            vips_concurrency_set(1);
        }
    });
    return ok;
}

struct ImageRef {
    VipsImage* img = nullptr;
    ImageRef() = default;
    explicit ImageRef(VipsImage* i) : img(i) {}
    ImageRef(const ImageRef&) = delete;
    ImageRef& operator=(const ImageRef&) = delete;
    ImageRef(ImageRef&& o) noexcept : img(o.img) { o.img = nullptr; }
    ImageRef& operator=(ImageRef&& o) noexcept {
        if (this != &o) {
            reset();
            img = o.img;
            o.img = nullptr;
        }
        return *this;
    }
    ~ImageRef() { reset(); }
    void reset() {
        if (img) g_object_unref(img);
        img = nullptr;
    }
    explicit operator bool() const { return img != nullptr; }
};

Format formatFromLoader(const char* loader) {
    if (!loader) return Format::Unknown;
    // Loader class names look like "VipsForeignLoadJpegFile" or "jpegload_buffer".
    std::string l(loader);
    const std::string prefix = "VipsForeignLoad";
    if (l.rfind(prefix, 0) == 0) l = l.substr(prefix.size());
    for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, Format> table[] = {
        {"jpeg", Format::JPEG}, {"png", Format::PNG}, {"gif", Format::GIF},   {"webp", Format::WebP},
        {"tiff", Format::TIFF}, {"heif", Format::HEIF}, {"bmp", Format::BMP},
    };
    for (const auto& [name, format] : table)
        if (l.rfind(name, 0) == 0) return format;
    return Format::Other;
}

Format sniffBMP(const unsigned char* head, std::size_t n) {
    return n >= 2 && head[0] == 'B' && head[1] == 'M' ? Format::BMP : Format::Unknown;
}

int orientationOf(VipsImage* img) {
    int o = 1;
    if (vips_image_get_typeof(img, VIPS_META_ORIENTATION) && vips_image_get_int(img, VIPS_META_ORIENTATION, &o) == 0) {
        if (o < 1 || o > 8) o = 1;
        return o;
    }
    return 1;
}

ImageRef openFile(const std::filesystem::path& file, const char** loaderOut) {
    const char* loader = vips_foreign_find_load(file.c_str());
    if (!loader) {
        vips_error_clear();
        return {};
    }
    if (loaderOut) *loaderOut = loader;
    VipsImage* img = vips_image_new_from_file(file.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!img) vips_error_clear();
    return ImageRef(img);
}

ImageRef openBuffer(const Bytes& data, const char** loaderOut) {
    if (data.empty()) return {};
    const char* loader = vips_foreign_find_load_buffer(data.data(), data.size());
    if (!loader) {
        vips_error_clear();
        return {};
    }
    if (loaderOut) *loaderOut = loader;
    VipsImage* img = vips_image_new_from_buffer(data.data(), data.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!img) vips_error_clear();
    return ImageRef(img);
}

std::optional<ImageHeader> headerOf(const ImageRef& ref, const char* loader) {
    if (!ref) return std::nullopt;
    ImageHeader h;
    h.width = vips_image_get_width(ref.img);
    h.height = vips_image_get_height(ref.img);
    h.format = formatFromLoader(loader);
    h.orientation = orientationOf(ref.img);
    if (h.width <= 0 || h.height <= 0) return std::nullopt;
    return h;
}

// Converts any decoded image to 8-bit sRGB with alpha, then copies it out.
std::optional<PixelBuffer> toBuffer(VipsImage* in) {
    ImageRef cur;
    VipsImage* out = nullptr;
    if (vips_colourspace(in, &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    cur = ImageRef(out);
    if (vips_image_get_format(cur.img) != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(cur.img, &out, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        cur = ImageRef(out);
    }
    int bands = vips_image_get_bands(cur.img);
    if (bands == 3) {
        if (vips_bandjoin_const1(cur.img, &out, 255.0, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        cur = ImageRef(out);
    } else if (bands > 4) {
        if (vips_extract_band(cur.img, &out, 0, "n", 4, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        cur = ImageRef(out);
    } else if (bands != 4) {
        return std::nullopt;
    }
    std::size_t size = 0;
    void* mem = vips_image_write_to_memory(cur.img, &size);
    if (!mem) {
        vips_error_clear();
        return std::nullopt;
    }
    PixelBuffer buf;
    buf.width = vips_image_get_width(cur.img);
    buf.height = vips_image_get_height(cur.img);
    const std::size_t expected = static_cast<std::size_t>(buf.width) * buf.height * 4;
    if (size != expected) {
        g_free(mem);
        return std::nullopt;
    }
    buf.rgba.assign(static_cast<std::uint8_t*>(mem), static_cast<std::uint8_t*>(mem) + size);
    g_free(mem);
    return buf;
}

ImageRef fromBuffer(const PixelBuffer& image) {
    if (image.empty() || image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) return {};
    VipsImage* img = vips_image_new_from_memory_copy(image.rgba.data(), image.rgba.size(), image.width, image.height, 4,
                                                     VIPS_FORMAT_UCHAR);
    if (!img) {
        vips_error_clear();
        return {};
    }
    img->Type = VIPS_INTERPRETATION_sRGB;
    return ImageRef(img);
}

std::optional<PixelBuffer> decodeRef(ImageRef ref, const char* loader, const DecodeOptions& options) {
    auto header = headerOf(ref, loader);
    if (!header) return std::nullopt;
    const std::uint64_t pixels = static_cast<std::uint64_t>(header->width) * static_cast<std::uint64_t>(header->height);
    if (pixels > options.pixelCap) return std::nullopt;
    if (options.applyOrientation && header->orientation != 1) {
        VipsImage* out = nullptr;
        if (vips_autorot(ref.img, &out, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        ref = ImageRef(out);
    }
    auto result = toBuffer(ref.img);
    if (!result) vips_error_clear();
    return result;
}

}  // namespace

const char* formatName(Format format) {
    switch (format) {
        case Format::JPEG: return "jpeg";
        case Format::PNG: return "png";
        case Format::GIF: return "gif";
        case Format::WebP: return "webp";
        case Format::TIFF: return "tiff";
        case Format::HEIF: return "heif";
        case Format::BMP: return "bmp";
        case Format::Other: return "other";
        case Format::Unknown: break;
    }
    return "unknown";
}

std::optional<ImageHeader> probe(const std::filesystem::path& file) {
    if (!ensureVips()) return std::nullopt;
    const char* loader = nullptr;
    auto ref = openFile(file, &loader);
    return headerOf(ref, loader);
}

std::optional<ImageHeader> probe(const Bytes& data) {
    if (!ensureVips()) return std::nullopt;
    const char* loader = nullptr;
    auto ref = openBuffer(data, &loader);
    auto h = headerOf(ref, loader);
    if (h && h->format == Format::Other && sniffBMP(data.data(), data.size()) == Format::BMP) h->format = Format::BMP;
    return h;
}

std::optional<PixelBuffer> decode(const std::filesystem::path& file, const DecodeOptions& options) {
    if (!ensureVips()) return std::nullopt;
    const char* loader = nullptr;
    auto ref = openFile(file, &loader);
    return decodeRef(std::move(ref), loader, options);
}

std::optional<PixelBuffer> decode(const Bytes& data, const DecodeOptions& options) {
    if (!ensureVips()) return std::nullopt;
    const char* loader = nullptr;
    auto ref = openBuffer(data, &loader);
    return decodeRef(std::move(ref), loader, options);
}

std::optional<PixelBuffer> scale(const PixelBuffer& image, int width, int height) {
    if (!ensureVips() || width <= 0 || height <= 0) return std::nullopt;
    auto ref = fromBuffer(image);
    if (!ref) return std::nullopt;
    VipsImage* out = nullptr;
    const double hs = static_cast<double>(width) / image.width;
    const double vs = static_cast<double>(height) / image.height;
    if (vips_resize(ref.img, &out, hs, "vscale", vs, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    ImageRef scaled(out);
    // Rounding inside the resampler may leave a pixel too many or too few.
    const int w = vips_image_get_width(scaled.img);
    const int h = vips_image_get_height(scaled.img);
    if (w != width || h != height) {
        VipsImage* fixed = nullptr;
        if (vips_embed(scaled.img, &fixed, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        scaled = ImageRef(fixed);
    }
    return toBuffer(scaled.img);
}

std::optional<PixelBuffer> rotate(const PixelBuffer& image, double degreesClockwise) {
    if (!ensureVips() || !std::isfinite(degreesClockwise)) return std::nullopt;
    auto ref = fromBuffer(image);
    if (!ref) return std::nullopt;
    double d = std::fmod(degreesClockwise, 360.0);
    if (d < 0) d += 360.0;
    VipsImage* out = nullptr;
    int rc = 0;
    if (d == 0.0) {
        return image;
    } else if (d == 90.0) {
        rc = vips_rot(ref.img, &out, VIPS_ANGLE_D90, nullptr);
    } else if (d == 180.0) {
        rc = vips_rot(ref.img, &out, VIPS_ANGLE_D180, nullptr);
    } else if (d == 270.0) {
        rc = vips_rot(ref.img, &out, VIPS_ANGLE_D270, nullptr);
    } else {
        VipsArrayDouble* bg = vips_array_double_newv(4, 0.0, 0.0, 0.0, 0.0);
        rc = vips_rotate(ref.img, &out, d, "background", bg, nullptr);
        vips_area_unref(VIPS_AREA(bg));
    }
    if (rc != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    ImageRef rotated(out);
    return toBuffer(rotated.img);
}

std::optional<PixelBuffer> crop(const PixelBuffer& image, int x, int y, int width, int height) {
    if (image.empty() || width <= 0 || height <= 0) return std::nullopt;
    long long x0 = std::max<long long>(0, x), y0 = std::max<long long>(0, y);
    long long x1 = std::min<long long>(image.width, static_cast<long long>(x) + width);
    long long y1 = std::min<long long>(image.height, static_cast<long long>(y) + height);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    PixelBuffer out;
    out.width = static_cast<int>(x1 - x0);
    out.height = static_cast<int>(y1 - y0);
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    for (int row = 0; row < out.height; ++row) {
        std::memcpy(out.rgba.data() + static_cast<std::size_t>(row) * out.width * 4,
                    image.pixel(static_cast<int>(x0), static_cast<int>(y0) + row), static_cast<std::size_t>(out.width) * 4);
    }
    return out;
}

std::optional<Bytes> encodeJPEG(const PixelBuffer& image, double quality, std::uint32_t backgroundRGB) {
    if (!ensureVips()) return std::nullopt;
    auto ref = fromBuffer(image);
    if (!ref) return std::nullopt;
    if (!std::isfinite(quality)) quality = 1.0;
    quality = std::clamp(quality, 0.0, 1.0);
    const int q = std::clamp(static_cast<int>(std::lround(quality * 100.0)), 1, 100);
    VipsArrayDouble* bg = vips_array_double_newv(3, double((backgroundRGB >> 16) & 0xFF), double((backgroundRGB >> 8) & 0xFF),
                                                 double(backgroundRGB & 0xFF));
    VipsImage* flat = nullptr;
    int rc = vips_flatten(ref.img, &flat, "background", bg, nullptr);
    vips_area_unref(VIPS_AREA(bg));
    if (rc != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    ImageRef flatRef(flat);
    VipsImage* cast = nullptr;
    if (vips_cast_uchar(flatRef.img, &cast, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    ImageRef castRef(cast);
    void* buf = nullptr;
    std::size_t len = 0;
    if (vips_jpegsave_buffer(castRef.img, &buf, &len, "Q", q, "strip", TRUE, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
    g_free(buf);
    return out;
}

std::optional<Bytes> encodePNG(const PixelBuffer& image) {
    if (!ensureVips()) return std::nullopt;
    auto ref = fromBuffer(image);
    if (!ref) return std::nullopt;
    void* buf = nullptr;
    std::size_t len = 0;
    if (vips_pngsave_buffer(ref.img, &buf, &len, nullptr) != 0) {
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
    const std::uint8_t px[4] = {std::uint8_t(rgba >> 24), std::uint8_t(rgba >> 16), std::uint8_t(rgba >> 8), std::uint8_t(rgba)};
    for (std::size_t i = 0; i < buf.rgba.size(); i += 4) std::memcpy(&buf.rgba[i], px, 4);
    return buf;
}

}  // namespace platform::image
