// The application window's and the frames' native view operations.
#include <algorithm>

#include "host/PGNativeView.hpp"
#include "host/PGPlugin.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "platform/AsciiText.hpp"
#include "platform/MainLoop.hpp"

namespace {

// The old view is looked up and closed first, since after registration the id would lead to the
// new one. The view must go into owned as well as the id map, because the map holds weak pointers
// and would not keep it alive.
template <class V>
std::shared_ptr<V> made(SLVCoreAppWindow& window, std::vector<std::shared_ptr<platform::UIView>>& owned,
                        const std::string& viewID, const nlohmann::json& styles, const char* className) {
    if (auto old = window.getNativeViewById(viewID)) window.closeNView(old);
    auto view = std::make_shared<V>();
    // Named in the runtime, so class queries (a window's sub-views) see what it is.
    SLVNView::registerClass();
    platform::ObjectRuntime::shared().adopt(*view, className);
    view->initWithOptions(styles);
    view->viewUUID = viewID;
    owned.push_back(view);
    window.registerNativeView(viewID, view);
    return view;
}

}  // namespace

// The type is compared without regard to case, so "ImageSlider" also gets a slider, while identity
// keeps the spelling given. Layout comes last, with the slider already in place. The view has no
// superview until showNView gives it one.
std::shared_ptr<PGNativeView> SLVCoreAppWindow::createNativeViewById(const std::string& viewID, const std::string& jsID,
                                                                     const nlohmann::json& styles,
                                                                     const std::string& viewType) {
    QV_ASSERT_MAIN_THREAD();
    auto view = made<PGNativeView>(*this, ownedNViews_, viewID, styles, "PGNativeView");
    view->viewName = jsID;
    view->identity = viewType;
    view->belongTo = PGNativeView::BelongToWindow;
    if (platform::asciiLower(viewType) == "imageslider") {
        view->imageSlider = PGNativeImageSliderView::initWithOptions(styles);
        view->imageSlider->setBelongTo(view->belongTo);
        view->addSubview(view->imageSlider);
    }
    layoutNView(view);
    return view;
}

std::shared_ptr<PGNativeNavigationbar> SLVCoreAppWindow::createNavigationbarById(
    const std::string& viewID, const nlohmann::json& styles, const std::string& frameID,
    const std::shared_ptr<PGPlugin>& jsContext) {
    QV_ASSERT_MAIN_THREAD();
    auto bar = made<PGNativeNavigationbar>(*this, ownedNViews_, viewID, styles, "PGNativeNavigationbar");
    bar->parent = frameID;
    bar->identity = "navigationbar";
    bar->JSContext = jsContext;
    return bar;
}

// Searches only the views created here, not those merely registered by id. With duplicate names
// the earliest one still kept wins.
std::shared_ptr<SLVNView> SLVCoreAppWindow::getNativeViewByJSId(const std::string& jsID) const {
    for (const auto& v : ownedNViews_) {
        auto n = std::dynamic_pointer_cast<SLVNView>(v);
        if (n && n->viewName == jsID) return n;
    }
    return nullptr;
}

// A view that already has a superview keeps its place and is only unhidden, not raised.
void SLVCoreAppWindow::showNView(const std::shared_ptr<platform::UIView>& view) {
    if (!view) return;
    if (!view->superview()) this->view()->addSubview(view);
    view->hidden = false;
}

void SLVCoreAppWindow::showNView(const std::shared_ptr<platform::UIView>& view,
                                 const std::shared_ptr<platform::UIView>& below) {
    if (!view) return;
    auto parent = below ? below->superview() : nullptr;
    if (!parent || view == below) return showNView(view);
    // Removed before the index is taken, because leaving the same parent can shift it. In [view,
    // below] the index of below is 1 before the removal and 0 after; inserting at 0 pushes below
    // up and gives [view, below], whereas 1 would put view on top.
    view->removeFromSuperview();
    const auto& subs = parent->subviews();
    auto it = std::find(subs.begin(), subs.end(), below);
    parent->insertSubviewAtIndex(view, static_cast<std::size_t>(it - subs.begin()));
    view->hidden = false;
}

void SLVCoreAppWindow::hiddenNView(const std::shared_ptr<platform::UIView>& view) {
    if (view) view->hidden = true;
}

// Entries whose view has died are swept out in the same pass. Dropping the owned pointer ends the
// window's hold, so the view lives on only if somebody else keeps it.
void SLVCoreAppWindow::closeNView(const std::shared_ptr<platform::UIView>& view) {
    if (!view) return;
    view->removeFromSuperview();
    for (auto it = nativeViews_.begin(); it != nativeViews_.end();) {
        auto v = it->second.lock();
        it = (!v || v == view) ? nativeViews_.erase(it) : std::next(it);
    }
    ownedNViews_.erase(std::remove(ownedNViews_.begin(), ownedNViews_.end(), view), ownedNViews_.end());
}

void SLVCoreAppWindow::layoutNView(const std::shared_ptr<platform::UIView>& view) {
    if (auto nv = std::dynamic_pointer_cast<PGNativeView>(view)) nv->layoutIn(this->view()->frame);
}

// Uses the frame's size with a zero origin: a frame at (0, 44) sized 320 by 400 lays the view out
// in (0, 0, 320, 400). Views of other types are ignored.
void SLVCoreAppFrame::layoutNView(const std::shared_ptr<platform::UIView>& view) {
    auto nv = std::dynamic_pointer_cast<PGNativeView>(view);
    if (!nv) return;
    nv->layoutIn(platform::CGRectMake(0, 0, frame.size.width, frame.size.height));
    log("layoutNView", nv->viewUUID);
}
