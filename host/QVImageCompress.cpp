#include "host/QVImageCompress.hpp"

#include <algorithm>
#include <cmath>

namespace img = platform::image;

namespace {
namespace qvcompress_detail {

// Pixels kept per byte of the limit at the start size: a photo at the first
// quality steps takes about two bits a pixel, so most pictures fit at the
// start size and the first or second quality.
constexpr double kPixelsPerByte = 4.0;

int heightFor(int width, int shownWidth, int shownHeight) {
    return std::max(1, static_cast<int>(std::lround(double(shownHeight) * width / shownWidth)));
}

}  // namespace qvcompress_detail
}  // namespace

std::pair<int, int> compressStartSize(const img::ImageHeader& header, std::size_t maxBytes) {
    const int w = header.orientedWidth(), h = header.orientedHeight();
    if (w <= 0 || h <= 0) return {0, 0};
    const double pixels = double(w) * double(h);
    const double budget = double(maxBytes) * qvcompress_detail::kPixelsPerByte;
    if (pixels <= budget) return {w, h};
    const double scale = std::sqrt(budget / pixels);
    const int width = std::clamp(static_cast<int>(std::floor(w * scale)), 1, w);
    return {width, qvcompress_detail::heightFor(width, w, h)};
}

std::pair<int, int> compressNextSize(int width, int height) {
    return {std::max(1, static_cast<int>(std::lround(width * kCompressShrinkFactor))),
            std::max(1, static_cast<int>(std::lround(height * kCompressShrinkFactor)))};
}

std::optional<std::vector<std::uint8_t>> compressImageData(const std::vector<std::uint8_t>& data, std::size_t maxBytes,
                                                           std::uint64_t pixelCap) {
    if (maxBytes == 0 || data.empty()) return std::nullopt;
    const auto header = img::probe(data);
    if (!header || header->width <= 0 || header->height <= 0) return std::nullopt;
    if (std::uint64_t(header->width) * std::uint64_t(header->height) > pixelCap) return std::nullopt;
    if (data.size() <= maxBytes) return data;

    const int startWidth = compressStartSize(*header, maxBytes).first;
    img::DecodeOptions options;
    options.pixelCap = pixelCap;
    options.shrinkOnLoad = true;
    if (startWidth < header->orientedWidth()) options.targetWidth = startWidth;
    const auto start = img::decode(data, options);
    if (!start || start->empty()) return std::nullopt;

    const img::PixelBuffer* current = &*start;
    std::optional<img::PixelBuffer> shrunk;
    int width = start->width, height = start->height;
    for (;;) {
        for (const double quality : kCompressQualitySteps) {
            auto encoded = img::encodeJPEG(*current, quality);
            if (encoded && encoded->size() <= maxBytes) return encoded;
        }
        const auto [nextWidth, nextHeight] = compressNextSize(width, height);
        if ((nextWidth == width && nextHeight == height) || std::max(nextWidth, nextHeight) < kCompressMinSide)
            return std::nullopt;
        width = nextWidth;
        height = nextHeight;
        // Always from the decoded start picture, so each size is one resampling away from it.
        shrunk = img::scale(*start, width, height);
        if (!shrunk) return std::nullopt;
        current = &*shrunk;
    }
}
