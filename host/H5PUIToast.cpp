/*
 * Toasts are shown, timed out and recorded here. Showing one adds it to a process-wide list that
 * keeps it alive and starts a timer; hiding it, by that timer or by a direct call, cancels the
 * timer and drops the list's reference. A separate history of texts and alignments, guarded by a
 * mutex, remains after the toasts are gone.
 */
#include "host/H5PUIToast.hpp"

#include <algorithm>
#include <mutex>

#include "platform/UIApplication.hpp"

namespace {
constexpr std::size_t kShownRecordLimit = 256;

std::mutex& toastMutex() {
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static std::mutex* m = new std::mutex();
    return *m;
}
std::vector<H5PUIToast::Shown>& shown() {
    static auto* v = new std::vector<H5PUIToast::Shown>();
    return *v;
}
// Toasts on screen; the screen holds them until they hide.
std::vector<std::shared_ptr<H5PUIToast>>& onScreen() {
    static auto* v = new std::vector<std::shared_ptr<H5PUIToast>>();
    return *v;
}
}  // namespace

std::shared_ptr<H5PUIToast> H5PUIToast::initWithSuperView(const std::shared_ptr<platform::UIView>& superView,
                                                          bool rich) {
    auto t = std::make_shared<H5PUIToast>();
    t->superView_ = superView;
    t->rich_ = rich;
    t->tag = "toast";
    return t;
}

void H5PUIToast::setIconImage(const std::string& path) {
    iconImage.reset();
    if (path.empty()) return;
    iconImage = platform::image::decode(std::filesystem::path(path));
}

void H5PUIToast::show(bool) {
    // Showing a visible toast again neither records it twice nor restarts its timer.
    if (showing_) return;
    showing_ = true;
    auto self = std::static_pointer_cast<H5PUIToast>(shared_from_this());
    onScreen().push_back(self);
    {
        std::lock_guard lock(toastMutex());
        // A full history drops its oldest record, so the newest 256 remain.
        if (shown().size() >= kShownRecordLimit) shown().erase(shown().begin());
        shown().push_back(Shown{labelText, verticalAlignment});
    }
    // Limited before the conversion to milliseconds: 2.5 gives 2500, -1 gives 0 and 7200 gives
    // 3600000.
    const double seconds = std::clamp(autoHideTime, 0.0, 3600.0);
    std::weak_ptr<H5PUIToast> weak = self;
    hideTimer_ = platform::MainLoop::shared().after(static_cast<std::int64_t>(seconds * 1000), [weak] {
        if (auto t = weak.lock()) {
            // This timer has already fired, so its id is cleared first and hide() has nothing to
            // cancel.
            t->hideTimer_.reset();
            t->hide(true);
        }
    });
}

void H5PUIToast::hide(bool) {
    if (hideTimer_) {
        platform::MainLoop::shared().cancel(*hideTimer_);
        hideTimer_.reset();
    }
    if (!showing_) return;
    showing_ = false;
    // The superview and the list may hold the last references; this one keeps the toast alive
    // until the method ends.
    auto self = std::static_pointer_cast<H5PUIToast>(shared_from_this());
    removeFromSuperview();
    auto& v = onScreen();
    v.erase(std::remove(v.begin(), v.end(), self), v.end());
}

nlohmann::json H5PUIToast::describe() const {
    nlohmann::json d = {{"kind", "toast"},
                        {"text", labelText},
                        {"align", alignment},
                        {"verticalAlign", verticalAlignment},
                        {"richText", rich_},
                        {"layoutMode", layoutMode},
                        {"autoHideTime", autoHideTime}};
    if (!bkColor.empty()) d["background"] = bkColor;
    if (iconImage) d["icon"] = {{"width", iconImage->width}, {"height", iconImage->height}};
    return d;
}

void H5PUIToast::show(const std::string& text, int verticalAlignment) {
    if (text.empty()) return;
    auto window = platform::UIApplication::shared().keyWindow();
    auto toast = initWithSuperView(window, false);
    toast->labelText = text;
    toast->verticalAlignment = verticalAlignment;
    // Without a key window the toast is still listed, timed and recorded, only attached to no
    // view.
    if (window) window->addSubview(toast);
    toast->show(true);
}

std::vector<std::shared_ptr<H5PUIToast>> H5PUIToast::visibleToasts() { return onScreen(); }

std::vector<H5PUIToast::Shown> H5PUIToast::shownToasts() {
    std::lock_guard lock(toastMutex());
    return shown();
}

void H5PUIToast::clearShownToasts() {
    std::lock_guard lock(toastMutex());
    shown().clear();
}

void H5PUIToast::reset() {
    // Works on a copy, because hide() erases from the list itself.
    auto all = onScreen();
    for (const auto& t : all) t->hide(false);
    onScreen().clear();
}
