/*
 * Turns a rectangle in points into pixels of the engine's snapshot and copies those pixels into an
 * image of their own. getContentRect supplies the web view's rectangle, or one at the origin with
 * the frame's size when the engine's has no area. screenshot shares no memory with the snapshot
 * afterwards.
 */
#include "host/SLVImage.hpp"

#include <algorithm>
#include <cmath>

#include "host/SLVCoreAppFrame.hpp"
#include "platform/Device.hpp"

platform::CGRect getContentRect(const SLVCoreAppFrame& webview) {
    const platform::CGRect& r = webview.webEngine().qvWebFrame;
    if (r.size.width > 0 && r.size.height > 0) return r;
    return platform::CGRectMake(0, 0, webview.frame.size.width, webview.frame.size.height);
}

SLVImageRef screenshot(const SLVCoreAppFrame& webview, const platform::CGRect& clipRect) {
    const SLVSnapshot& snap = webview.webEngine().snapshot;
    if (snap.empty()) return nullptr;
    double scale = platform::Device::currentDevice().profile().screenScale;
    // Written as a negation so that NaN, for which each comparison is false, also falls back to 1.
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    const platform::CGRect& r = clipRect;
    if (!(std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
          std::isfinite(r.size.height)))
        return nullptr;
    // Whole pixels of the rectangle that lie on the snapshot.
    const double x0 = std::clamp(std::floor(r.origin.x * scale), 0.0, double(snap.width));
    const double y0 = std::clamp(std::floor(r.origin.y * scale), 0.0, double(snap.height));
    // The start rounds down and the end up, so partly covered pixels are kept: at scale 2, x 10.25
    // and width 5 give 20.5 to 30.5, hence pixels 20 to 31, 11 wide.
    const double x1 = std::clamp(std::ceil((r.origin.x + r.size.width) * scale), 0.0, double(snap.width));
    const double y1 = std::clamp(std::ceil((r.origin.y + r.size.height) * scale), 0.0, double(snap.height));
    if (!(x1 > x0) || !(y1 > y0)) return nullptr;
    auto image = std::make_shared<SLVImage>();
    image->scale = scale;
    auto& px = image->pixels;
    px.width = int(x1 - x0);
    px.height = int(y1 - y0);
    px.rgba.resize(std::size_t(px.width) * px.height * 4);
    for (int y = 0; y < px.height; ++y) {
        const std::uint8_t* src = snap.rgba.data() + ((std::size_t(y0) + y) * snap.width + std::size_t(x0)) * 4;
        std::copy(src, src + std::size_t(px.width) * 4, px.pixel(0, y));
    }
    return image;
}
