/*
 * Keeps a bitmap's decoded pixels together with the path of a file they can be read from again, so
 * the memory can be given up and refilled on demand. imgObj decodes that file when no image is
 * held, and recycle drops the image, first writing it to a temporary file if imgObjNeedBackup_
 * says no file holds it yet. Loading and saving come in two steps: readImageFile and saveImage
 * work on their arguments alone, then adoptLoaded and adoptSaved carry the result into the object.
 */
#include "plugins/nativeui/PGBitmapObj.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "host/PTPathUtil.hpp"
#include "host/QVLocalizable.hpp"
#include "platform/Crypto.hpp"
#include "platform/FileUtil.hpp"
#include "platform/Image.hpp"

namespace fs = std::filesystem;
namespace img = platform::image;
using nlohmann::json;

namespace {

bool isRegularFile(const std::string& path) {
    // The error_code overload doesn't throw; a path that can't be examined counts as no file.
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Points as JSON: whole numbers stay integers.
json pointsValue(double v) {
    // 3.0 becomes 3 while 2.5 stays a fraction. The bound lies below 2^53, where doubles still
    // hold each whole number exactly, so the cast loses nothing.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15) return static_cast<std::int64_t>(v);
    return v;
}

SLVImageRef makeImage(img::PixelBuffer pixels, double scale) {
    auto image = std::make_shared<SLVImage>();
    image->pixels = std::move(pixels);
    // A zero, negative or non-finite scale becomes 1, since saveImage multiplies clip coordinates
    // by it.
    image->scale = scale > 0 && std::isfinite(scale) ? scale : 1;
    return image;
}

}  // namespace

// Codes without a text of their own, such as NoFile, TargetExists and WriteFailed, give nullopt,
// so the caller has to word those.
std::optional<std::string> PGBitmapObj::messageFor(int code) {
    const char* text = nullptr;
    switch (code) {
    case NotDataURL: text = "Not 'DataUrl' data"; break;
    case UnsupportedImage: text = "Unsupported image data"; break;
    case NoImageData: text = "No image data"; break;
    case ConversionFailed: text = "Image data conversion failed"; break;
    case BitmapNotFound: text = "The specified bitmap object was not found"; break;
    default: return std::nullopt;
    }
    return QVLocalizable::devLocalizedStringForKey(text);
}

// Only settles the path, preferring the exact file to its scale variant; decoding waits for
// imgObj. If neither exists, the result is an empty bitmap, not null.
std::shared_ptr<PGBitmapObj> PGBitmapObj::initWithPath(const std::string& path, int screenScale) {
    auto bitmap = std::make_shared<PGBitmapObj>();
    if (isRegularFile(path)) {
        bitmap->autoLoadResPath_ = path;
    } else if (!path.empty()) {
        const std::string variant = PTPathUtil::getRetainPath(path, screenScale);
        if (isRegularFile(variant)) bitmap->autoLoadResPath_ = variant;
    }
    return bitmap;
}

PGBitmapObj::~PGBitmapObj() {
    // The list holds only backups written by recycle, so files named by a caller stay. Errors are
    // dropped because a destructor must not throw.
    for (const auto& file : ownedFiles_) {
        std::error_code ec;
        fs::remove(file, ec);
    }
}

SLVImageRef PGBitmapObj::imgObj() {
    if (!imgObj_ && !autoLoadResPath_.empty()) {
        // A failed decode leaves the image null and the path in place, so the next call tries
        // again.
        if (auto image = imageWithContentsOfFile(autoLoadResPath_)) {
            imgObj_ = std::move(image);
            imgObjNeedBackup_ = false;
        }
    }
    return imgObj_;
}

void PGBitmapObj::setImgObj(SLVImageRef image) {
    // Setting the same image again must not raise the backup flag, or recycle would encode pixels
    // that a file already holds.
    if (image == imgObj_) return;
    imgObj_ = std::move(image);
    imgObjNeedBackup_ = true;
}

std::optional<std::string> PGBitmapObj::contentTypeForImageData(const std::uint8_t* data, std::size_t size) {
    if (!data || size == 0) return std::nullopt;
    // The first byte decides, except for 0x52: other RIFF files begin with it too, so WebP also
    // needs its mark at bytes 8 to 11, hence at least 12 bytes.
    switch (data[0]) {
    case 0xFF: return "jpeg";
    case 0x89: return "png";
    case 0x47: return "gif";
    case 0x49:
    case 0x4D: return "tiff";
    case 0x52:
        if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) return "webp";
        return std::nullopt;
    default: return std::nullopt;
    }
}

int PGBitmapObj::scaleOfPath(const std::string& path) {
    std::string name = PTPathUtil::lastPathComponent(path);
    const std::string ext = PTPathUtil::pathExtension(name);
    if (!ext.empty()) name.resize(name.size() - ext.size() - 1);
    if (name.size() < 3 || name.back() != 'x') return 1;
    const std::size_t at = name.rfind('@');
    // Asks for at least one character between '@' and 'x': in "a@x" the '@' is at 1 and 1 + 2
    // reaches the length 3, so the scale is 1.
    if (at == std::string::npos || at + 2 >= name.size()) return 1;
    const std::string digits = name.substr(at + 1, name.size() - at - 2);
    // Two digits at most also keep std::stoi from overflowing.
    if (digits.size() > 2 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 1;
    const int n = std::stoi(digits);
    return n >= 1 ? n : 1;
}

SLVImageRef PGBitmapObj::imageWithContentsOfFile(const std::string& path) {
    auto pixels = img::decode(path);  // the pixel cap is checked on the header first
    if (!pixels || pixels->empty()) return nullptr;
    return makeImage(std::move(*pixels), scaleOfPath(path));
}

PGBitmapObj::Loaded PGBitmapObj::readImageFile(const std::string& path, int screenScale) {
    Loaded out;
    if (isRegularFile(path)) {
        out.path = path;
    } else {
        const std::string variant = PTPathUtil::getRetainPath(path, screenScale);
        if (!isRegularFile(variant)) return out;  // NoFile
        out.path = variant;
    }
    std::uint8_t head[12] = {};
    std::ifstream in(out.path, std::ios::binary);
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // The count really read is passed on, so a file shorter than 12 bytes isn't judged by the
    // zeros that fill the buffer.
    out.type = contentTypeForImageData(head, static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    out.image = imageWithContentsOfFile(out.path);
    out.code = out.image ? Ok : UnsupportedImage;
    return out;
}

void PGBitmapObj::adoptLoaded(const Loaded& loaded) {
    if (loaded.code == NoFile) return;
    // The type is taken over even when decoding failed, whereas the old image and path stay until
    // a new image is there.
    imageType_ = loaded.type;
    if (!loaded.image) return;
    autoLoadResPath_ = loaded.path;
    // Set directly, because setImgObj would flag the image for backup although its file is known.
    imgObj_ = loaded.image;
    imgObjNeedBackup_ = false;
}

int PGBitmapObj::loadBase64Data(const std::string& text) {
    std::string_view body = text;
    if (body.rfind("data:", 0) == 0) {
        const std::size_t marker = body.find(";base64,");
        if (marker == std::string_view::npos) return NotDataURL;
        // Skips the 8 characters of the marker as well: in "data:image/png;base64,AAAA" it starts
        // at 14, so 22 characters go and "AAAA" is left. Text without "data:" is taken as bare
        // base64.
        body.remove_prefix(marker + 8);
    }
    auto bytes = platform::crypto::base64Decode(body, true);
    if (!bytes) return NotDataURL;
    auto pixels = img::decode(*bytes);
    if (!pixels || pixels->empty()) return UnsupportedImage;
    // Reached only after a full decode, so a failure leaves the old image alone. No file holds
    // these pixels, and setImgObj flags them for backup.
    setImgObj(makeImage(std::move(*pixels), 1));
    return Ok;
}

PGBitmapObj::Saved PGBitmapObj::saveImage(const SLVImageRef& image, const SaveRequest& request) {
    Saved out;
    if (!image || image->pixels.empty()) {
        out.code = NoImageData;
        return out;
    }
    // The file really written is decided first, so the overwrite check and the
    // folder are about that file.
    out.path = request.path;
    if (image->scale > 1.0) out.path = PTPathUtil::getRetainPath(out.path, static_cast<int>(image->scale));
    std::error_code ec;
    if (!request.overwrite && fs::exists(out.path, ec)) {
        out.code = TargetExists;
        return out;
    }
    if (!PTPathUtil::ensureDirExist(fs::path(out.path).parent_path().string())) {
        out.code = WriteFailed;
        return out;
    }

    const img::PixelBuffer* pixels = &image->pixels;
    std::optional<img::PixelBuffer> cut;
    if (request.hasClip) {
        const platform::CGRect& c = request.clipRect;
        // A clip covering the full image in points is no cut, so clipped stays false and
        // adoptSaved may still take the file as a copy.
        const bool whole = c.origin.x == 0 && c.origin.y == 0 && c.size.width == image->width() &&
                           c.size.height == image->height();
        if (!whole) {
            const double s = image->scale;
            const int w = image->pixels.width, h = image->pixels.height;
            // Turns points into pixels, rounding outwards so that partly covered pixels are kept.
            // At scale 2, x 10.3 and width 5 give floor(20.6) = 20 and ceil(30.6) = 31, 11 pixels
            // across if the image is that wide. Edges outside the image are clamped to it.
            auto px = [s](double v, double lo, double hi, bool up) {
                const double p = up ? std::ceil(v * s) : std::floor(v * s);
                return std::isfinite(p) ? std::clamp(p, lo, hi) : lo;
            };
            const double x0 = px(c.origin.x, 0, w, false), y0 = px(c.origin.y, 0, h, false);
            const double x1 = px(c.origin.x + c.size.width, 0, w, true);
            const double y1 = px(c.origin.y + c.size.height, 0, h, true);
            // A clip wholly outside the image has both edges clamped to the same border and ends
            // here.
            if (!(x1 > x0) || !(y1 > y0)) return out;  // ConversionFailed
            cut = img::crop(image->pixels, int(x0), int(y0), int(x1 - x0), int(y1 - y0));
            if (!cut) return out;
            pixels = &*cut;
            out.clipped = true;
        }
    }
    auto data = request.format == PNG ? img::encodePNG(*pixels) : img::encodeJPEG(*pixels, request.quality);
    // Frees the cropped pixels before the write. The pointer may refer to them, so it must not be
    // used from here on.
    cut.reset();
    if (!data || data->empty()) return out;  // ConversionFailed
    if (!platform::writeFileAtomically(out.path, *data)) {
        out.code = WriteFailed;
        return out;
    }
    out.code = Ok;
    out.metaData = {{"path", "file://" + out.path},
                    {"w", pointsValue(image->width())},
                    {"h", pointsValue(image->height())},
                    {"size", data->size()}};
    return out;
}

void PGBitmapObj::adoptSaved(const SLVImageRef& savedImage, const SaveRequest& request, const Saved& saved) {
    // Only an uncut PNG can replace the image in memory: JPEG loses detail and a clipped file
    // lacks the rest.
    if (saved.code != Ok || saved.clipped || request.format != PNG) return;
    if (!savedImage || savedImage != imgObj_) return;  // the bitmap moved on meanwhile
    autoLoadResPath_ = saved.path;
    imgObjNeedBackup_ = false;
}

int PGBitmapObj::saveToFile(const SaveRequest& request, json* metaData) {
    SLVImageRef image = imgObj();
    Saved saved = saveImage(image, request);
    adoptSaved(image, request, saved);
    if (metaData) *metaData = saved.metaData;
    return saved.code;
}

std::string PGBitmapObj::backupPathFor(double scale) {
    // The base name is picked once, so later backups at the same scale overwrite one file instead
    // of piling up.
    if (backupBase_.empty()) backupBase_ = PTPathUtil::uniquePathInPath(PTPathUtil::runtimeTmpPath()) + ".png";
    std::string path = backupBase_;
    // The name has to carry the scale, because a reload takes it from there through scaleOfPath.
    if (scale > 1.0) path = PTPathUtil::getRetainPath(path, static_cast<int>(scale));
    return path;
}

bool PGBitmapObj::recycle() {
    // A file already holds this image, or there is none, so it can simply go; the result tells
    // whether anything was released.
    if (!imgObjNeedBackup_) {
        const bool had = imgObj_ != nullptr;
        imgObj_.reset();
        return had;
    }
    if (!imgObj_) return false;
    auto png = img::encodePNG(imgObj_->pixels);
    if (!png || png->empty()) return false;
    const std::string path = backupPathFor(imgObj_->scale);
    if (!PTPathUtil::ensureDirExist(fs::path(path).parent_path().string())) return false;
    // Noted before the write, so the destructor also clears up after a failed one; the search
    // keeps a reused path from being listed twice.
    if (std::find(ownedFiles_.begin(), ownedFiles_.end(), path) == ownedFiles_.end()) ownedFiles_.push_back(path);
    if (!platform::writeFileAtomically(path, *png)) return false;
    // The image is let go only once the file is written; each failure above leaves both image and
    // flag as they were.
    autoLoadResPath_ = path;
    imgObj_.reset();
    imgObjNeedBackup_ = false;
    return true;
}

std::optional<json> PGBitmapObj::toJSON() const {
    if (!uuid) return std::nullopt;
    return json{{"__id__", *uuid}, {"id", createId ? json(*createId) : json(nullptr)}};
}

std::optional<std::string> PGBitmapObj::dataURL(const SLVImage& image, bool png) {
    auto data = png ? img::encodePNG(image.pixels) : img::encodeJPEG(image.pixels, 0.5);
    if (!data || data->empty()) return std::nullopt;
    const std::string prefix = png ? "data:image/png;base64," : "data:image/jpeg;base64,";
    std::string out;
    // Base64 makes 4 characters of each 3 bytes, rounded up: 10 bytes need (10 + 2) / 3 * 4 = 16.
    out.reserve(prefix.size() + (data->size() + 2) / 3 * 4);
    out += prefix;
    out += platform::crypto::base64Encode(*data);
    return out;
}

std::optional<std::string> PGBitmapObj::toBase64Data() {
    SLVImageRef image = imgObj();
    if (!image) return std::nullopt;
    // Going through imgObj brings a recycled image back first. Only a known type of "png" stays
    // PNG; other or unknown types become JPEG at quality 0.5.
    return dataURL(*image, imageType_ && *imageType_ == "png");
}
