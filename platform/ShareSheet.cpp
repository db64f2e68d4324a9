#include "platform/ShareSheet.hpp"

#include <atomic>

#include "platform/MainLoop.hpp"

namespace platform {

namespace {
namespace sharesheet_detail {

std::atomic<bool> gRefuse{false};

// Sheets ever made that are still alive; the ones on screen are those a
// controller presents.
std::vector<std::weak_ptr<UIActivityViewController>>& made() {
    static std::vector<std::weak_ptr<UIActivityViewController>> list;
    return list;
}

}  // namespace sharesheet_detail
}  // namespace

ActivityItem ActivityItem::ofText(std::string text) {
    ActivityItem i;
    i.kind = Kind::Text;
    i.text = std::move(text);
    return i;
}

ActivityItem ActivityItem::ofURL(std::string url) {
    ActivityItem i;
    i.kind = Kind::URL;
    i.text = std::move(url);
    return i;
}

ActivityItem ActivityItem::ofImage(int width, int height, std::vector<std::uint8_t> data) {
    ActivityItem i;
    i.kind = Kind::Image;
    i.width = width;
    i.height = height;
    i.imageData = std::move(data);
    return i;
}

const char* ActivityItem::kindName() const {
    switch (kind) {
    case Kind::Text: return "text";
    case Kind::Image: return "image";
    case Kind::URL: return "url";
    }
    return "text";
}

std::shared_ptr<UIActivityViewController> UIActivityViewController::initWithActivityItems(
    std::vector<ActivityItem> items, std::vector<std::string> activities) {
    QV_ASSERT_MAIN_THREAD();
    if (sharesheet_detail::gRefuse.load()) return nullptr;
    auto vc = std::make_shared<UIActivityViewController>();
    vc->items_ = std::move(items);
    vc->activities_ = std::move(activities);
    auto& list = sharesheet_detail::made();
    std::erase_if(list, [](const auto& w) { return w.expired(); });
    list.push_back(vc);
    return vc;
}

bool UIActivityViewController::finish(bool completed, const std::string& activityType) {
    QV_ASSERT_MAIN_THREAD();
    if (finished_ || !presentingViewController()) return false;
    finished_ = true;
    auto self = std::static_pointer_cast<UIActivityViewController>(shared_from_this());
    // The sheet leaves through its presenter: whatever was presented above it
    // leaves with it and hears so (dismissing through the sheet itself would
    // only take away what it presents, unannounced, and leave the sheet).
    presentingViewController()->dismissViewControllerAnimated(true, [self, completed, activityType] {
        // Taken out first: the handler runs once and what it holds is let go.
        auto handler = std::move(self->completionWithItemsHandler);
        self->completionWithItemsHandler = nullptr;
        if (handler) handler(activityType, completed);
    });
    return true;
}

void UIActivityViewController::presentationTakenAway() {
    if (finished_) return;
    finished_ = true;
    auto handler = std::move(completionWithItemsHandler);
    completionWithItemsHandler = nullptr;
    if (handler) handler("", false);
}

std::vector<std::shared_ptr<UIActivityViewController>> UIActivityViewController::sheetsOnScreen() {
    std::vector<std::shared_ptr<UIActivityViewController>> out;
    const auto& list = sharesheet_detail::made();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (auto vc = it->lock(); vc && !vc->finished_ && vc->presentingViewController()) out.push_back(vc);
    return out;
}

void UIActivityViewController::refuseCreation(bool refuse) { sharesheet_detail::gRefuse.store(refuse); }

void UIActivityViewController::resetForTests() {
    sharesheet_detail::gRefuse.store(false);
    sharesheet_detail::made().clear();
}

}  // namespace platform
