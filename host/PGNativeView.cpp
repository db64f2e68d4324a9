/*
 * Keeps a native view's drawing as a list of items and turns it into pixels when render is called.
 * The draw methods add items, or replace the one with the same drawID; resetDraw sets the list
 * aside and restore brings it back. Item positions stay as the page's JSON until render resolves
 * them against the canvas size and paints the items in list order over the background, with input
 * fields last. Event listeners are kept by name beside this, and events reach them through the
 * plugin, held weakly as the context. Colours are passed around as 0xRRGGBBAA.
 */
#include "host/PGNativeView.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include <vips/vips.h>

#include "host/PGPlugin.hpp"
#include "host/PTMeasurement.hpp"
#include "host/SLVPluginResult.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Numbers.hpp"
#include "platform/ViewAnimation.hpp"
#include "platform/VipsHandle.hpp"

using nlohmann::json;

namespace {

// Limits the canvas and each scaled image. At four bytes a pixel the largest canvas takes 64 MiB.
constexpr int kMaxSide = 4096;

const json* memberOf(const json& o, const char* key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

std::string stringOf(const json& o, const char* key, const std::string& fallback = "") {
    const json* v = memberOf(o, key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}

// A canvas of straight (not premultiplied) RGBA pixels.
struct Canvas {
    platform::image::PixelBuffer buf;

    // Paints one colour over another with straight alpha: each channel is weighted by its alpha,
    // then divided by the resulting alpha. Half-opaque red FF000080 over opaque white has sa =
    // 128/255, so oa is 1, red stays 255 and green and blue fall to 127. Points outside the canvas
    // are skipped, which lets blit place images partly off it.
    void blend(int x, int y, std::uint32_t rgba, double coverage = 1.0) {
        if (x < 0 || y < 0 || x >= buf.width || y >= buf.height) return;
        const double sa = ((rgba & 0xFF) / 255.0) * std::clamp(coverage, 0.0, 1.0);
        if (sa <= 0) return;
        std::uint8_t* d = buf.pixel(x, y);
        const double da = d[3] / 255.0;
        const double oa = sa + da * (1 - sa);
        const double src[3] = {double((rgba >> 24) & 0xFF), double((rgba >> 16) & 0xFF), double((rgba >> 8) & 0xFF)};
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<std::uint8_t>(std::lround(oa > 0 ? (src[c] * sa + d[c] * da * (1 - sa)) / oa : 0));
        d[3] = static_cast<std::uint8_t>(std::lround(oa * 255));
    }
    // Integer pixel bounds of a rectangle, clipped to the canvas.
    bool bounds(const platform::CGRect& r, int& x0, int& y0, int& x1, int& y1) const {
        // Checked first because clamp does not remove a NaN, and converting one to int is
        // undefined.
        if (!(std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
              std::isfinite(r.size.height)))
            return false;
        x0 = static_cast<int>(std::clamp(std::round(r.origin.x), 0.0, double(buf.width)));
        y0 = static_cast<int>(std::clamp(std::round(r.origin.y), 0.0, double(buf.height)));
        // The far edge is rounded from the sum, so neighbours sharing an edge meet without a gap:
        // x 0.4 and width 10.3 end at 11, where a rectangle from 10.7 begins.
        x1 = static_cast<int>(std::clamp(std::round(r.origin.x + r.size.width), 0.0, double(buf.width)));
        y1 = static_cast<int>(std::clamp(std::round(r.origin.y + r.size.height), 0.0, double(buf.height)));
        return x1 > x0 && y1 > y0;
    }
    void fill(const platform::CGRect& r, std::uint32_t rgba) {
        int x0, y0, x1, y1;
        if (!bounds(r, x0, y0, x1, y1)) return;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) blend(x, y, rgba);
    }
    void clear(const platform::CGRect& r) {
        int x0, y0, x1, y1;
        if (!bounds(r, x0, y0, x1, y1)) return;
        // Zero bytes are written directly, as blending a transparent colour would change nothing.
        for (int y = y0; y < y1; ++y) std::memset(buf.pixel(x0, y), 0, std::size_t(x1 - x0) * 4);
    }
    // Draws an image at (x, y), blending by its alpha.
    void blit(const platform::image::PixelBuffer& img, int ox, int oy) {
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const std::uint8_t* s = img.pixel(x, y);
                const std::uint32_t rgba = (std::uint32_t(s[0]) << 24) | (std::uint32_t(s[1]) << 16) |
                                           (std::uint32_t(s[2]) << 8) | s[3];
                blend(ox + x, oy + y, rgba);
            }
    }
};

bool vipsReady() {
    static const bool ok = VIPS_INIT("qv") == 0;
    return ok;
}

// Takes the source through clip, placement and scaling before it is blended; a step that fails
// leaves the item out and the canvas unchanged. A file path is decoded again at each render, as
// the result is not stored in the item.
void drawImageItem(Canvas& canvas, const PGNativeView::DrawItem& item, const platform::CGSize& size) {
    SLVImageRef image = item.image;
    if (!image && !item.path.empty()) {
        auto decoded = platform::image::decode(item.path);
        if (!decoded) return;
        auto own = std::make_shared<SLVImage>();
        own->pixels = std::move(*decoded);
        image = own;
    }
    if (!image || image->pixels.empty()) return;
    // src points into the image, cut or scaled in turn, so these must live until the blit.
    const platform::image::PixelBuffer* src = &image->pixels;
    std::optional<platform::image::PixelBuffer> cut;
    if (item.clip.is_object()) {
        // The clip is measured against width() and height() and then multiplied by the scale to
        // reach pixels: at scale 2, left 10 starts at pixel 20. The origin is rounded down and the
        // size up.
        const platform::CGRect c =
            PGNativeView::resolveRect(item.clip, platform::CGSize{image->width(), image->height()});
        // A page's clip may lie anywhere: saturated, a far one cuts nothing.
        cut = platform::image::crop(*src, platform::saturatingCast<int>(std::floor(c.origin.x * image->scale)),
                                    platform::saturatingCast<int>(std::floor(c.origin.y * image->scale)),
                                    platform::saturatingCast<int>(std::ceil(c.size.width * image->scale)),
                                    platform::saturatingCast<int>(std::ceil(c.size.height * image->scale)));
        if (!cut) return;
        src = &*cut;
    }
    const platform::CGRect r = item.position.is_object()
                                   ? PGNativeView::resolveRect(item.position, size)
                                   : platform::CGRectMake(0, 0, src->width / image->scale, src->height / image->scale);
    if (!std::isfinite(r.size.width) || !std::isfinite(r.size.height)) return;
    // Nothing placed past the largest canvas side can show.
    if (!(std::abs(r.origin.x) <= kMaxSide && std::abs(r.origin.y) <= kMaxSide)) return;
    if (!(r.size.width <= kMaxSide && r.size.height <= kMaxSide)) return;
    const int w = int(std::lround(r.size.width)), h = int(std::lround(r.size.height));
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return;
    std::optional<platform::image::PixelBuffer> scaled;
    if (w != src->width || h != src->height) {
        scaled = platform::image::scale(*src, w, h);
        if (!scaled) return;
        src = &*scaled;
    }
    canvas.blit(*src, int(std::lround(r.origin.x)), int(std::lround(r.origin.y)));
}

// Sets text with libvips's text operation. libvips (8.14) remembers every
// font file it has registered by the operation's own copy of the name, which
// goes with the operation; the first operation for each font file is
// therefore kept for the rest of the run (one small text image per font file).
VipsImage* textMask(const std::string& text, const char* font, const std::string& fontfile, int width) {
    static std::mutex lock;
    static std::set<std::string> registered;
    // Held through the build as well, so two threads cannot both count as the first user of a font
    // file.
    std::lock_guard<std::mutex> guard(lock);
    VipsOperation* op = vips_operation_new("text");
    if (!op) return nullptr;
    g_object_set(op, "text", text.c_str(), "font", font, "width", width, "dpi", 72, nullptr);
    if (!fontfile.empty()) g_object_set(op, "fontfile", fontfile.c_str(), nullptr);
    if (vips_cache_operation_buildp(&op) != 0) {
        vips_error_clear();
        vips_object_unref_outputs(VIPS_OBJECT(op));
        g_object_unref(op);
        return nullptr;
    }
    VipsImage* out = nullptr;
    // g_object_get hands out a reference of its own, so the image outlives the operation and the
    // caller must release it.
    g_object_get(op, "out", &out, nullptr);
    // Entered after a successful build, so a failed one does not mark the font file as registered.
    const bool keep = !fontfile.empty() && registered.insert(fontfile).second;
    if (!keep) {
        vips_object_unref_outputs(VIPS_OBJECT(op));
        g_object_unref(op);
    }
    return out;
}

void drawTextItem(Canvas& canvas, const PGNativeView::DrawItem& item, const platform::CGSize& size) {
    if (item.text.empty() || !vipsReady()) return;
    const platform::CGRect r = PGNativeView::resolveRect(item.position, size);
    int x0, y0, x1, y1;
    // The box is clipped here, and its clipped width is the one the text wraps at.
    if (!canvas.bounds(r, x0, y0, x1, y1)) return;
    double px = 16;
    if (const json* s = memberOf(item.style, "size")) {
        const double v = PT_Parse_GetMeasurement(*s, size.height);
        if (v > 0) px = std::min(v, 512.0);
    }
    const std::string family = stringOf(item.style, "family", "sans");
    char font[256];
    std::snprintf(font, sizeof font, "%s %.0fpx", family.c_str(), px);
    // Rich text is set as markup; plain text is escaped so that it shows as written.
    std::string text = item.text;
    if (!item.rich) {
        char* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
        text = escaped ? escaped : "";
        g_free(escaped);
    }
    VipsImage* out = textMask(text, font, item.fontFile, x1 - x0);
    if (!out) return;
    platform::VipsHandle<VipsImage> mask(out);
    VipsImage* u8 = nullptr;
    if (vips_cast_uchar(mask.get(), &u8, nullptr) != 0) {
        vips_error_clear();
        return;
    }
    platform::VipsHandle<VipsImage> m8(u8);
    std::size_t len = 0;
    void* mem = vips_image_write_to_memory(m8.get(), &len);
    if (!mem) {
        vips_error_clear();
        return;
    }
    const int w = vips_image_get_width(m8.get()), h = vips_image_get_height(m8.get());
    const int bands = vips_image_get_bands(m8.get());
    const std::uint32_t color =
        PGNativeView::parseColor(stringOf(item.style, "color", "#000000")).value_or(0x000000FFu);
    const auto* p = static_cast<const std::uint8_t*>(mem);
    // The mask sets the coverage of the text colour, and its first band is the one read. In a
    // one-band mask 50 wide, pixel (3, 2) is byte 103. Rows and columns past the box are cut off.
    for (int y = 0; y < h && y0 + y < y1; ++y)
        for (int x = 0; x < w && x0 + x < x1; ++x)
            canvas.blend(x0 + x, y0 + y, color, p[(std::size_t(y) * w + x) * bands] / 255.0);
    g_free(mem);
}

}  // namespace

void PGNativeView::initWithOptions(const json& opts) {
    options = opts.is_object() ? opts : json::object();
}

void PGNativeView::setOptions(const json& styles) {
    if (!styles.is_object()) return;
    for (auto it = styles.begin(); it != styles.end(); ++it) options[it.key()] = it.value();
}

void PGNativeView::put(DrawItem item) {
    if (!item.drawID.empty())
        for (auto& old : items_)
            if (old.drawID == item.drawID) {
                // Replaced in its old place, which keeps the painting order: with A, B and C
                // drawn, a new B still lies over A and under C. Items without an id are appended
                // below and cannot be replaced.
                old = std::move(item);
                return;
            }
    items_.push_back(std::move(item));
}

void PGNativeView::drawImage(const std::string& path, const SLVImageRef& image, const json& clip, const json& rect,
                             const std::string& drawID) {
    DrawItem item;
    item.kind = DrawItem::Image;
    item.path = image ? "" : path;
    item.image = image;
    item.clip = clip;
    item.position = rect;
    item.drawID = drawID;
    put(std::move(item));
}

void PGNativeView::drawRect(const json& rect, const json& fill, const std::string& drawID) {
    DrawItem item;
    item.kind = DrawItem::Rect;
    item.position = rect;
    item.style = fill;
    item.drawID = drawID;
    put(std::move(item));
}

void PGNativeView::drawText(const std::string& text, bool rich, const json& rect, const json& styles,
                            const std::string& drawID, const std::string& fontFile) {
    DrawItem item;
    item.fontFile = fontFile;
    item.kind = DrawItem::Text;
    item.text = text;
    item.rich = rich;
    item.position = rect;
    item.style = styles;
    item.drawID = drawID;
    put(std::move(item));
}

std::shared_ptr<PGNVInputControl> PGNativeView::newInputControl(const json& rect, const json& style,
                                                                const std::string& controlID) {
    // A control with this id is removed first; else it would stay among the subviews with no entry
    // in inputs_ to reach it by.
    if (auto it = inputs_.find(controlID); it != inputs_.end()) {
        it->second->removeFromSuperview();
        inputs_.erase(it);
    }
    auto input = std::make_shared<PGNVInputControl>();
    input->controlID = controlID;
    input->style = style.is_object() ? style : json::object();
    // Resolved once against the present frame, while drawn items are resolved at each render.
    input->rect = resolveRect(rect, frame.size);
    input->frame = input->rect;
    input->setText(stringOf(input->style, "value"));
    addSubview(input);
    inputs_[controlID] = input;
    return input;
}

// With an id, the items and the input control of that id go and rect is ignored. Without one, a
// clear step joins the list: at render it wipes what came before it, the background included, and
// later items paint over the hole.
void PGNativeView::clearRect(const json& rect, const std::string& drawID) {
    if (!drawID.empty()) {
        items_.erase(std::remove_if(items_.begin(), items_.end(),
                                    [&](const DrawItem& i) { return i.drawID == drawID; }),
                     items_.end());
        if (auto it = inputs_.find(drawID); it != inputs_.end()) {
            it->second->removeFromSuperview();
            inputs_.erase(it);
        }
        return;
    }
    DrawItem item;
    item.kind = DrawItem::Clear;
    item.position = rect;
    items_.push_back(std::move(item));
}

// One level is kept: a second call replaces the saved list with the current one. Input controls
// are untouched.
void PGNativeView::resetDraw() {
    saved_ = std::move(items_);
    hasSaved_ = true;
    items_.clear();
}

void PGNativeView::restore() {
    // The flag tells a saved empty list, which restore does bring back, from none saved.
    if (!hasSaved_) return;
    items_ = std::move(saved_);
    saved_.clear();
    hasSaved_ = false;
}

// The pointer leads into items_ and goes stale when an item is added, removed or swapped out.
const PGNativeView::DrawItem* PGNativeView::drawItem(const std::string& drawID) const {
    for (const auto& i : items_)
        if (i.drawID == drawID) return &i;
    return nullptr;
}

std::shared_ptr<platform::UIView> PGNativeView::getDrawByID(const std::string& drawID) const {
    auto it = inputs_.find(drawID);
    return it == inputs_.end() ? nullptr : it->second;
}

void PGNativeView::addEvent(const std::string& name, const std::string& callbackId, const std::string& webviewId) {
    // Duplicates are kept, so a callback added twice is answered twice for one event. setEvent
    // instead replaces all listeners of the name.
    listeners_[name].push_back({callbackId, webviewId});
}

void PGNativeView::setEvent(const std::string& name, const std::string& callbackId, const std::string& webviewId) {
    listeners_[name] = {{callbackId, webviewId}};
}

std::vector<PGNativeView::Listener> PGNativeView::listeners(const std::string& name) const {
    auto it = listeners_.find(name);
    return it == listeners_.end() ? std::vector<Listener>{} : it->second;
}

bool PGNativeView::fireEvent(const std::string& name, const json& payload) {
    auto plugin = context.lock();
    // A copy, so that changes to the listeners during the answers do not upset the loop.
    const auto list = listeners(name);
    if (!plugin || list.empty()) return false;
    for (const auto& l : list) {
        auto result = SLVPluginResult::resultWithStatus(1, payload);
        result->setKeepCallback(true);
        plugin->toCallback(l.callbackId, result, l.webviewId);
    }
    return true;
}

void PGNativeView::endDrag(int action) {
    auto plugin = context.lock();
    // The cast gives null both for a plugin that is gone and for one that is no
    // PGNativeViewContext; then nothing is reported.
    if (auto ctx = std::dynamic_pointer_cast<PGNativeViewContext>(plugin))
        ctx->drag_view(std::static_pointer_cast<platform::UIView>(shared_from_this()), action);
}

void PGNativeView::animationWithOptins(const json& opts, std::function<void()> complete) {
    const std::string type = stringOf(opts, "type");
    double ms = 300;
    if (const json* d = memberOf(opts, "duration"); d && d->is_number()) ms = d->get<double>();
    if (!std::isfinite(ms) || ms < 0) ms = 0;
    platform::UIViewAnimationOptions o;
    o.duration = ms / 1000.0;
    o.curve = platform::UIViewAnimationCurveEaseOut;
    std::vector<platform::UIViewAnimationChange> changes;
    auto self = std::static_pointer_cast<platform::UIView>(shared_from_this());
    if (type == "fade-in") {
        // The fade needs a start at zero, whatever alpha was before; fade-out starts from the
        // present value.
        alpha = 0;
        changes.push_back({self, std::nullopt, 1.0});
    } else if (type == "fade-out") {
        changes.push_back({self, std::nullopt, 0.0});
    } else {
        // Any other type changes nothing, yet goes through animate so that complete is still
        // called by the same route.
        o.duration = 0;
    }
    platform::UIViewAnimation::animate(std::move(changes), o, [complete = std::move(complete)](bool) {
        if (complete) complete();
    });
}

// Missing, null and negative measures take the fallback, and left and top come first since the
// default width and height are what they leave: in 320 by 480, left 20 alone gives width 300 and
// height 480. With left 400 the rest would be negative and becomes 0.
platform::CGRect PGNativeView::resolveRect(const json& position, const platform::CGSize& size) {
    auto measure = [&](const char* key, double ref, double fallback) {
        const json* v = memberOf(position, key);
        if (!v || v->is_null()) return fallback;
        const double m = PT_Parse_GetMeasurement(*v, ref);
        return m < 0 ? fallback : m;
    };
    const double left = measure("left", size.width, 0);
    const double top = measure("top", size.height, 0);
    const double width = measure("width", size.width, std::max(0.0, size.width - left));
    const double height = measure("height", size.height, std::max(0.0, size.height - top));
    return platform::CGRectMake(left, top, width, height);
}

void PGNativeView::layoutIn(const platform::CGRect& container) {
    platform::CGRect r = resolveRect(options, container.size);
    // resolveRect would stretch a bar without a height down to the container's end, so it gets 44
    // instead.
    if (!memberOf(options, "height") && dynamic_cast<PGNativeNavigationbar*>(this)) r.size.height = 44;
    frame = r;
    if (imageSlider) imageSlider->frame = platform::CGRectMake(0, 0, r.size.width, r.size.height);
}

std::optional<std::uint32_t> PGNativeView::parseColor(const std::string& text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (!text.empty() && text[0] == '#') {
        const std::string h = text.substr(1);
        for (char c : h)
            if (hex(c) < 0) return std::nullopt;
        // A short digit d means dd, which is d times 17: #F80 becomes FF8800FF.
        if (h.size() == 3)
            return (std::uint32_t(hex(h[0]) * 17) << 24) | (std::uint32_t(hex(h[1]) * 17) << 16) |
                   (std::uint32_t(hex(h[2]) * 17) << 8) | 0xFF;
        if (h.size() == 6) return (std::uint32_t(std::stoul(h, nullptr, 16)) << 8) | 0xFF;
        if (h.size() == 8) return std::uint32_t(std::stoul(h, nullptr, 16));
        return std::nullopt;
    }
    int r = 0, g = 0, b = 0;
    double a = 1;
    char tail = 0;
    // The extra character must be the closing bracket, so a list cut short is refused.
    // rgba(255,0,0,0.5) fills five fields and gives FF000080, as 127.5 rounds to 128.
    if (std::sscanf(text.c_str(), "rgba(%d,%d,%d,%lf%c", &r, &g, &b, &a, &tail) == 5 && tail == ')') {
    } else if (std::sscanf(text.c_str(), "rgb(%d,%d,%d%c", &r, &g, &b, &tail) == 4 && tail == ')') {
        a = 1;
    } else {
        return std::nullopt;
    }
    // The alpha test is a negated range so that a NaN fails too.
    if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255 || !(a >= 0 && a <= 1)) return std::nullopt;
    return (std::uint32_t(r) << 24) | (std::uint32_t(g) << 16) | (std::uint32_t(b) << 8) |
           std::uint32_t(std::lround(a * 255));
}

std::optional<platform::image::PixelBuffer> PGNativeView::render() const {
    // Saturated before the clamp: a page's huge frame renders at the largest side.
    auto side = [](double v) { return std::isfinite(v) ? platform::saturatingCast<int>(std::round(v)) : 1; };
    // An empty or non-finite side becomes one pixel, so the buffer has at least one.
    const int w = std::clamp(side(frame.size.width), 1, kMaxSide);
    const int h = std::clamp(side(frame.size.height), 1, kMaxSide);
    Canvas canvas;
    canvas.buf.width = w;
    canvas.buf.height = h;
    canvas.buf.rgba.assign(std::size_t(w) * h * 4, 0);
    // Items are resolved against the clamped pixel size rather than the frame, so a full-size item
    // covers the canvas exactly.
    const platform::CGSize size{double(w), double(h)};
    if (auto bg = parseColor(stringOf(options, "backgroundColor"))) canvas.fill(platform::CGRectMake(0, 0, w, h), *bg);
    for (const auto& item : items_) {
        switch (item.kind) {
            case DrawItem::Rect: {
                std::string colour = item.style.is_string() ? item.style.get<std::string>()
                                                            : stringOf(item.style, "color", "#FFFFFF");
                if (auto c = parseColor(colour)) canvas.fill(resolveRect(item.position, size), *c);
                break;
            }
            case DrawItem::Clear: canvas.clear(resolveRect(item.position, size)); break;
            case DrawItem::Image: drawImageItem(canvas, item, size); break;
            case DrawItem::Text: drawTextItem(canvas, item, size); break;
        }
    }
    // Painted last, so fields lie over all drawn items whatever the order of the calls.
    for (const auto& [id, input] : inputs_) {
        // An input shows as a white field.
        canvas.fill(input->rect, 0xFFFFFFFFu);
    }
    // A member is not moved on return by itself; without the move the pixels would be copied.
    return std::move(canvas.buf);
}

// Text setting goes through pango, which keeps fontconfig's font set for the
// rest of the run without a reference the leak checker can see. Those blocks
// belong to the font library, not to us; under the leak checker they are not
// reported. (Only read by sanitizer builds.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
