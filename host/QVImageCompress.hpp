#pragma once
// Recompresses image data to a byte limit, for pictures that leave the
// application under a size limit (share thumbnails and previews). The result is
// always a JPEG within the limit, or nothing: data that is no image, is over
// the pixel cap, or cannot be made small enough is never handed back
// oversize. Safe to call from any thread; nothing throws.
//
// The steps, in order (public so that benchmarks can follow the same plan):
//   1. Probe the header without decoding; refuse anything over the pixel cap.
//   2. Data already within the limit is returned as it is.
//   3. Decode straight to the start size (compressStartSize), then encode at
//      each of kCompressQualitySteps until the bytes fit.
//   4. When no quality fits, shrink to compressNextSize and go back to 3's
//      quality steps, until the picture would be smaller than kCompressMinSide.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Image.hpp"

// JPEG qualities tried at each size, best first.
inline constexpr std::array<double, 4> kCompressQualitySteps = {0.85, 0.7, 0.55, 0.4};
// Each shrink keeps this share of the width and height.
inline constexpr double kCompressShrinkFactor = 0.7;
// No side goes below this many pixels; a picture that still does not fit is
// given up.
inline constexpr int kCompressMinSide = 8;

// Displayed width and height to decode to first: the whole picture when it has
// at most four pixels per byte of the limit, else scaled down in proportion
// to that many pixels (each side at least 1).
std::pair<int, int> compressStartSize(const platform::image::ImageHeader& header, std::size_t maxBytes);
// The next, smaller size: both sides times kCompressShrinkFactor, rounded.
std::pair<int, int> compressNextSize(int width, int height);

// JPEG data of at most `maxBytes` bytes showing the picture in `data`;
// nullopt when `data` is no image platform/Image reads, exceeds
// `pixelCap` pixels, `maxBytes` is 0, or no size and quality fits.
std::optional<std::vector<std::uint8_t>> compressImageData(const std::vector<std::uint8_t>& data,
                                                           std::size_t maxBytes,
                                                           std::uint64_t pixelCap = platform::image::kDefaultPixelCap);
