/*
 * Keeps the state of a busy indicator and finds the showing ones in a view tree. `show` only sets
 * flags, so the caller must also add the view to a parent before `userDismiss` accepts it.
 * Searches go by `showing_`, so a dismissed view is no longer found even while it stays in the
 * tree.
 */
#include "host/SLVUIWaitingView.hpp"

#include "platform/MainLoop.hpp"

std::shared_ptr<SLVUIWaitingView> SLVUIWaitingView::initWithView(const std::shared_ptr<platform::UIView>& view) {
    auto waiting = std::make_shared<SLVUIWaitingView>();
    if (view) {
        waiting->frame = platform::CGRectMake(0, 0, view->frame.size.width, view->frame.size.height);
        waiting->layoutBounds_ = waiting->frame;
    }
    return waiting;
}

void SLVUIWaitingView::show(bool /*animated*/) {
    QV_ASSERT_MAIN_THREAD();
    showing_ = true;
    hidden = false;
}

void SLVUIWaitingView::autoLayout(platform::CGRect bounds) { layoutBounds_ = bounds; }

bool SLVUIWaitingView::userDismiss() {
    QV_ASSERT_MAIN_THREAD();
    if (!showing_ || !superview()) return false;
    showing_ = false;
    hidden = true;
    // Keeps the view alive if the delegate removes it from its parent, which may hold the last
    // other reference.
    auto self = std::static_pointer_cast<SLVUIWaitingView>(shared_from_this());
    if (auto d = delegate.lock()) d->hudWasHidden(self.get());
    return true;
}

std::shared_ptr<SLVUIWaitingView> SLVUIWaitingView::shownIn(const std::shared_ptr<platform::UIView>& root) {
    auto shown = allShownIn(root, 1);
    return shown.empty() ? nullptr : shown.front();
}

std::vector<std::shared_ptr<SLVUIWaitingView>> SLVUIWaitingView::allShownIn(const std::shared_ptr<platform::UIView>& root,
                                                                            std::size_t most) {
    std::vector<std::shared_ptr<SLVUIWaitingView>> out;
    if (!root) return out;
    // Depth-first, latest subviews first; bounded so a deep tree cannot hang.
    std::vector<std::shared_ptr<platform::UIView>> stack{root};
    // Subviews are pushed in order and popped from the back: for a root holding A then B, B and
    // everything below it come before A. Hitting the visit limit returns what was found so far.
    for (std::size_t visited = 0; !stack.empty() && visited < 10000 && out.size() < most; ++visited) {
        auto view = stack.back();
        stack.pop_back();
        if (auto w = std::dynamic_pointer_cast<SLVUIWaitingView>(view); w && w->showing_) out.push_back(w);
        for (const auto& sub : view->subviews()) stack.push_back(sub);
    }
    return out;
}

nlohmann::json SLVUIWaitingView::describe() const {
    return {{"kind", "waiting"}, {"title", detailsLabelText_}, {"id", uuid_}, {"options", options_}};
}
