/*
 * Keeps a list of slides and finds out which of them can be shown, by turning each source address
 * into a readable file path and decoding that file in the background. Options fill the list first;
 * paths are worked out once a context arrives through setContext or setContentImages, which both
 * end in resolve. The sizes come back to the main thread and mark slides as shown, unless a newer
 * round has begun. Paging, long presses and the search for an open preview read the same list and
 * the open flag, which exitBroswerMode clears.
 */
#include "host/PGNativeImageSliderView.hpp"

#include <algorithm>

#include "host/PGPluginParamHelper.hpp"
#include "host/PTPathUtil.hpp"
#include "host/SLVStrings.hpp"
#include "platform/Image.hpp"
#include "platform/MainLoop.hpp"

namespace {
// At most this many images are taken from the options.
constexpr std::size_t kMaxImages = 1000;
}  // namespace

std::shared_ptr<PGNativeImageSliderView> PGNativeImageSliderView::initWithOptions(const nlohmann::json& options) {
    namespace P = PGPluginParamHelper;
    auto slider = std::make_shared<PGNativeImageSliderView>();
    slider->options_ = options.is_object() ? options : nlohmann::json::object();
    const auto& o = slider->options_;
    if (auto images = P::getArrayFromDict(o, "images"))
        slider->appendSlides(*images, P::getStringFromDict(o, g_slv_string_baseURL).value_or(""));
    slider->loop_ = P::getBoolFromDict(o, "loop").value_or(false);
    if (auto n = P::getNumberFromDict(o, "indicator"))
        slider->indicator_ = std::clamp<long long>(P::toInt64(*n).value_or(IndicatorDefault), 0, 2);
    // The slides are added before this because the start page is clamped against them: with 3
    // images, 7 becomes 2. An empty list would give -1, which is raised to 0 to keep the clamp's
    // bounds in order.
    const long long last = std::max<long long>(0, static_cast<long long>(slider->slides_.size()) - 1);
    if (auto n = P::getNumberFromDict(o, "current"))
        slider->current_ = std::clamp<long long>(P::toInt64(*n).value_or(0), 0, last);
    return slider;
}

void PGNativeImageSliderView::appendSlides(const nlohmann::json& images, const std::string& base) {
    if (!images.is_array()) return;
    for (const auto& image : images) {
        // The cap counts slides already held, so appends share it: with 990 in the list, 10 more
        // are taken.
        if (slides_.size() >= kMaxImages) break;
        Slide slide;
        slide.base = base;
        // An entry without a usable "src" still takes a slot, so slide indexes keep step with the
        // page's array.
        if (image.is_object())
            if (auto src = PGPluginParamHelper::getStringFromDict(image, "src")) slide.url = *src;
        slides_.push_back(std::move(slide));
    }
}

void PGNativeImageSliderView::setContentImages(const nlohmann::json& images, const std::string& baseURL, bool append,
                                               const std::shared_ptr<SLVCoreAppContext>& context) {
    QV_ASSERT_MAIN_THREAD();
    if (!images.is_array()) return;
    if (!append) slides_.clear();
    appendSlides(images, baseURL);
    const long long last = std::max<long long>(0, static_cast<long long>(slides_.size()) - 1);
    current_ = std::clamp<long long>(current_, 0, last);
    // The whole list is resolved again, even after an append, so slides already shown are hidden
    // until the new round reports.
    resolve(context);
}

void PGNativeImageSliderView::setContext(const std::shared_ptr<SLVCoreAppContext>& context) { resolve(context); }

void PGNativeImageSliderView::resolve(const std::shared_ptr<SLVCoreAppContext>& context) {
    std::vector<std::string> paths;
    for (auto& slide : slides_) {
        slide.shown = false;
        slide.path.clear();
        if (slide.url.empty()) continue;
        std::string path = PTPathUtil::h5Path2SysPath(slide.url, slide.base, context);
        if (path.empty() || !PTPathUtil::allowsReadPath(path, context)) continue;
        slide.path = path;
    }
    // Empty paths go in as well, so that index i of the sizes means slide i.
    for (const auto& slide : slides_) paths.push_back(slide.path);

    // Decoding runs off the main queue; the slides show once it is done.
    const std::uint64_t round = ++decodeRound_;
    // A weak pointer lets the slider be freed during decoding; its result is then dropped.
    std::weak_ptr<PGNativeImageSliderView> weak =
        std::static_pointer_cast<PGNativeImageSliderView>(shared_from_this());
    platform::MainLoop::shared().runInBackground([weak, paths, round] {
        std::vector<std::optional<std::pair<int, int>>> sizes;
        for (const auto& path : paths) {
            std::optional<std::pair<int, int>> size;
            if (!path.empty())
                if (auto pixels = platform::image::decode(path)) size = std::make_pair(pixels->width, pixels->height);
            sizes.push_back(size);
        }
        platform::postToMain([weak, sizes = std::move(sizes), round] {
            auto self = weak.lock();
            // Sizes of an older round may belong to slides since replaced, so after round 5 has
            // begun the answer of round 4 is ignored.
            if (!self || self->decodeRound_ != round) return;
            for (std::size_t i = 0; i < sizes.size() && i < self->slides_.size(); ++i) {
                if (!sizes[i]) continue;
                self->slides_[i].shown = true;
                self->slides_[i].width = sizes[i]->first;
                self->slides_[i].height = sizes[i]->second;
            }
        });
    });
}

void PGNativeImageSliderView::exitBroswerMode() {
    QV_ASSERT_MAIN_THREAD();
    if (!open_) return;
    // Cleared before the delegate is called, so an exit made from inside that call returns at
    // once.
    open_ = false;
    // Keeps the slider alive if the superview held the last other reference.
    auto self = std::static_pointer_cast<PGNativeImageSliderView>(shared_from_this());
    removeFromSuperview();
    if (auto d = delegate.lock()) d->imageSliderViewDidExit(*self);
}

bool PGNativeImageSliderView::swipeTo(long long index) {
    if (!open_ || slides_.empty()) return false;
    const long long count = static_cast<long long>(slides_.size());
    // The remainder takes the sign of index, hence the added count: with 3 slides, -1 gives 2 and
    // 3 gives 0.
    if (loop_) index = ((index % count) + count) % count;
    if (index < 0 || index >= count) return false;
    current_ = index;
    return true;
}

bool PGNativeImageSliderView::longPress(long long index) {
    QV_ASSERT_MAIN_THREAD();
    if (!open_ || !previewMode_ || index < 0 || index >= static_cast<long long>(slides_.size())) return false;
    // A copy, since the delegate may replace the slides while it still uses the address and path.
    const Slide slide = slides_[static_cast<std::size_t>(index)];
    if (!slide.shown) return false;
    auto self = std::static_pointer_cast<PGNativeImageSliderView>(shared_from_this());
    if (auto d = delegate.lock()) d->longPressForIndex(*self, index, slide.url, slide.path);
    return true;
}

namespace {

// What the driver prints for a slide's address: an inline "data:" image by
// its header and length only, so the picture itself never reaches the output.
std::string printableUrl(const std::string& url) {
    if (url.rfind("data:", 0) != 0) return url;
    const auto comma = url.find(',');
    const std::string header = url.substr(0, std::min<std::size_t>(comma == std::string::npos ? url.size() : comma, 64));
    return header + ",… (" + std::to_string(url.size()) + " bytes)";
}

}  // namespace

nlohmann::json PGNativeImageSliderView::describe() const {
    nlohmann::json images = nlohmann::json::array();
    for (const auto& s : slides_) images.push_back({{"url", printableUrl(s.url)}, {"shown", s.shown}});
    return {{"kind", "preview"},  {"images", images},           {"current", current_},
            {"indicator", indicator_}, {"loop", loop_}, {"background", sliderBackgroundColor_}};
}

std::shared_ptr<PGNativeImageSliderView> PGNativeImageSliderView::shownIn(const std::shared_ptr<platform::UIView>& root) {
    if (!root) return nullptr;
    std::vector<std::shared_ptr<platform::UIView>> stack{root};
    for (std::size_t visited = 0; !stack.empty() && visited < 10000; ++visited) {
        auto view = stack.back();
        stack.pop_back();
        if (auto s = std::dynamic_pointer_cast<PGNativeImageSliderView>(view); s && s->open_ && s->previewMode_)
            return s;
        // Subviews are pushed in order and popped from the end, so the latest added is searched
        // first.
        for (const auto& sub : view->subviews()) stack.push_back(sub);
    }
    return nullptr;
}
