/*
 * Implements images, buttons and activity indicators as plain state, without drawing. The image
 * constructors end in imageWithData, which probes the size and keeps the encoded bytes, and they
 * report failure as nullptr. Buttons keep targets in the order added and per-state titles and
 * images that fall back to the normal state; tap checks the button and then sends events through
 * sendActionsForControlEvents. Indicators tie their visibility to starting and stopping.
 */
#include "platform/Controls.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "platform/Bundle.hpp"
#include "platform/FileUtil.hpp"
#include "platform/Image.hpp"

namespace platform {

namespace {

// Files larger than this are not taken as interface images.
constexpr std::uintmax_t kMaxImageFileBytes = 32u << 20;

}  // namespace

std::shared_ptr<UIImage> UIImage::imageWithData(const Bytes& data, double scale) {
    auto header = image::probe(data);
    if (!header || header->width <= 0 || header->height <= 0) return nullptr;
    // Written as a negation so that NaN is replaced as well as zero and negative scales.
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    auto img = std::make_shared<UIImage>();
    img->pixelWidth_ = header->orientedWidth();
    img->pixelHeight_ = header->orientedHeight();
    img->scale_ = scale;
    img->data_ = data;
    return img;
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::filesystem::path& path, double scale) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
    const auto size = std::filesystem::file_size(path, ec);
    // The size is tested before reading, so an oversized file is never loaded into memory.
    if (ec || size > kMaxImageFileBytes) return nullptr;
    auto bytes = readFile(path);
    if (!bytes) return nullptr;
    auto img = imageWithData(*bytes, scale);
    if (img) img->source_ = path.string();
    return img;
}

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name) {
    // Joining an absolute name would discard the bundle folder, and ".." could climb out of it.
    // The test is on the text, so "a..b" is refused too.
    if (name.empty() || name.find("..") != std::string::npos || name.front() == '/') return nullptr;
    const auto& bundle = Bundle::mainBundle();
    if (bundle.path().empty()) return nullptr;
    const std::filesystem::path asGiven(name);
    // A name with any extension is looked up exactly as given; "v1.2" counts as having one, so no
    // suffixes are tried for it.
    if (asGiven.has_extension()) {
        double scale = 1;
        const std::string stem = asGiven.stem().string();
        if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, "@2x") == 0) scale = 2;
        if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, "@3x") == 0) scale = 3;
        return imageWithContentsOfFile(bundle.resourcePath(name), scale);
    }
    const std::pair<const char*, double> variants[] = {{"@3x.png", 3}, {"@2x.png", 2}, {".png", 1}};
    // The densest variant that loads wins; a file that is present but unreadable as an image falls
    // through to the next.
    for (const auto& [suffix, scale] : variants) {
        auto img = imageWithContentsOfFile(bundle.resourcePath(name + suffix), scale);
        if (img) return img;
    }
    return nullptr;
}

std::shared_ptr<UIImage> UIImage::imageWithColor(std::uint32_t rgba, CGSize size, double scale) {
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    const double w = std::ceil(size.width * scale);
    const double h = std::ceil(size.height * scale);
    // Negated comparisons also reject NaN. The product is taken in double and tested before the
    // casts to int, so huge sizes cannot overflow.
    if (!(w >= 1) || !(h >= 1) || w * h > static_cast<double>(image::kDefaultPixelCap)) return nullptr;
    auto png = image::encodePNG(image::solid(static_cast<int>(w), static_cast<int>(h), rgba));
    if (!png) return nullptr;
    return imageWithData(*png, scale);
}

std::size_t UIButton::addTarget(Action action, unsigned long events) {
    // Ids come from a rising counter and not from positions, so removing one target leaves the
    // other ids valid.
    const std::size_t id = nextTarget_++;
    targets_.push_back({id, events, std::move(action)});
    return id;
}

void UIButton::removeTarget(std::size_t id) {
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [id](const Target& t) { return t.id == id; }),
                   targets_.end());
}

void UIButton::sendActionsForControlEvents(unsigned long events) {
    if (!enabled || hidden) return;
    // Copy: an action may add or remove targets, or release the button's owner.
    auto self = std::static_pointer_cast<UIButton>(shared_from_this());
    const auto targets = targets_;
    for (const auto& t : targets)
        if ((t.events & events) && t.action) t.action(*self);
}

bool UIButton::tap() {
    if (!enabled || hidden || !userInteractionEnabled) return false;
    sendActionsForControlEvents(UIControlEventTouchDown);
    // Enabled and hidden are tested again inside, so a touch-down action that disables the button
    // suppresses this event, yet tap still returns true.
    sendActionsForControlEvents(UIControlEventTouchUpInside);
    return true;
}

std::string UIButton::titleForState(unsigned long state) const {
    auto it = titles_.find(state);
    // Only a missing entry falls back; an empty title set for the state is returned as it is.
    if (it == titles_.end()) it = titles_.find(UIControlStateNormal);
    return it == titles_.end() ? std::string() : it->second;
}

void UIButton::setBackgroundImage(std::shared_ptr<UIImage> image, unsigned long state) {
    backgroundImages_[state] = std::move(image);
}

std::shared_ptr<UIImage> UIButton::backgroundImageForState(unsigned long state) const {
    auto it = backgroundImages_.find(state);
    // Unlike titles, a stored null counts as unset, so setting a null image for a state brings
    // back the normal one.
    if (it == backgroundImages_.end() || !it->second) it = backgroundImages_.find(UIControlStateNormal);
    return it == backgroundImages_.end() ? nullptr : it->second;
}

void UIButton::setImage(std::shared_ptr<UIImage> image, unsigned long state) { images_[state] = std::move(image); }

std::shared_ptr<UIImage> UIButton::imageForState(unsigned long state) const {
    auto it = images_.find(state);
    if (it == images_.end() || !it->second) it = images_.find(UIControlStateNormal);
    return it == images_.end() ? nullptr : it->second;
}

UIActivityIndicatorView::UIActivityIndicatorView(UIActivityIndicatorViewStyle s) : style(s) {
    const double side = s == UIActivityIndicatorViewStyleWhiteLarge ? 37 : 20;
    frame = CGRectMake(0, 0, side, side);
    // A new indicator is not animating, so it starts in the same visibility that stopAnimating
    // would leave.
    hidden = hidesWhenStopped;
}

void UIActivityIndicatorView::startAnimating() {
    animating_ = true;
    hidden = false;
}

void UIActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped) hidden = true;
}

}  // namespace platform
