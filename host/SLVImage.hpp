#pragma once
// An image in memory as the host's views and bitmaps hold it: 8-bit RGBA
// pixels and the scale they were made at (pixels per point). Immutable once
// shared, so background work may read it while the main queue replaces it.
#include <memory>

#include "platform/Image.hpp"
#include "platform/Views.hpp"

class SLVCoreAppFrame;

struct SLVImage {
    platform::image::PixelBuffer pixels;
    double scale = 1;  // above 0
    // Size in points: pixels ÷ scale.
    double width() const { return scale > 0 ? pixels.width / scale : 0; }
    double height() const { return scale > 0 ? pixels.height / scale : 0; }
};
using SLVImageRef = std::shared_ptr<const SLVImage>;

// The web view's rectangle inside its frame, in points (the engine's
// `qvWebFrame`; the frame's own bounds when the engine has none).
platform::CGRect getContentRect(const SLVCoreAppFrame& webview);

// A snapshot of the web view cut to `clipRect` (points, in the web view's own
// coordinates). The engine's snapshot holds pixels at the device profile's
// screen scale; the rectangle is turned into pixels and intersected with the
// snapshot in whole pixels. nullptr when the snapshot is empty or nothing of
// the rectangle lies on it. The image has the screen scale.
SLVImageRef screenshot(const SLVCoreAppFrame& webview, const platform::CGRect& clipRect);
