/*
 * Maps image work onto the platform library: header probing, decoding, width tests and scaling
 * with rotation. Failures come back as an empty optional or the undefined format, so callers must
 * check before using a result.
 */
#include "host/QVImage.hpp"

#include <cmath>

namespace img = platform::image;

int qv_imageFormat(const std::vector<std::uint8_t>& data) {
    const auto header = img::probe(data);
    if (!header) return QVImageFormatUndefined;
    switch (header->format) {
        case img::Format::JPEG: return QVImageFormatJPEG;
        case img::Format::PNG: return QVImageFormatPNG;
        case img::Format::GIF: return QVImageFormatGIF;
        case img::Format::WebP: return QVImageFormatWebP;
        case img::Format::TIFF: return QVImageFormatTIFF;
        case img::Format::HEIF: return QVImageFormatHEIF;
        case img::Format::Unknown: break;
    }
    return QVImageFormatUndefined;
}

bool shouldCompress(const QVImage& image) { return image.width > kQVImageMaxWidth; }

// Uses the displayed width: a picture stored 3000 x 5000 with a quarter-turn orientation counts as
// 5000 wide, over the limit of 4096.
bool shouldCompress(const img::ImageHeader& header) { return header.orientedWidth() > kQVImageMaxWidth; }

std::optional<img::ImageHeader> imageHeaderWithData(const std::vector<std::uint8_t>& data) { return img::probe(data); }

std::optional<QVImage> imageWithData(const std::vector<std::uint8_t>& data) { return img::decode(data); }

std::optional<QVImage> imageFromeData(const std::vector<std::uint8_t>& data, int width) {
    img::DecodeOptions options;
    options.targetWidth = width;
    return img::decode(data, options);
}

QVImage adjustOrientationUp(QVImage image) { return image; }

std::optional<QVImage> rotationWithAngle(const QVImage& image, int angle, double zoomWidth, double zoomHeight) {
    if (angle != 0 && angle != 90 && angle != 180 && angle != 270) return std::nullopt;
    if (!std::isfinite(zoomWidth) || !std::isfinite(zoomHeight) || zoomWidth <= 0 || zoomHeight <= 0)
        return std::nullopt;
    // Rounding can give 0, as for 0.3, so each side is raised to at least 1.
    const double w = std::max(1.0, std::round(zoomWidth));
    const double h = std::max(1.0, std::round(zoomHeight));
    // The product is taken in doubles, before the casts, so huge sizes cannot overflow an int.
    if (w * h > static_cast<double>(img::kDefaultPixelCap)) return std::nullopt;
    const int width = static_cast<int>(w), height = static_cast<int>(h);
    std::optional<QVImage> scaled;
    // Resampling is skipped when the size already matches.
    if (width != image.width || height != image.height) {
        scaled = img::scale(image, width, height);
        if (!scaled) return std::nullopt;
    }
    const QVImage& source = scaled ? *scaled : image;
    if (angle == 0) return scaled ? std::move(*scaled) : image;
    // The zoom size applies before the turn: 200 x 100 at 90 degrees comes out 100 x 200.
    return img::rotate(source, angle);
}
