/*
 * Links views into a tree and view controllers into presentation and navigation chains, and
 * updates both directions of a link when it changes. Layout passes, completions and taken-away
 * notices are posted to the main queue instead of running inside the change. Walks along the
 * chains find the controller that decides the status bar and list a window's presentations. A
 * window takes in its root controller's view only in makeKeyAndVisible.
 */
#include "platform/Views.hpp"

#include <algorithm>
#include <utility>

#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"

namespace platform {

UIScreen& UIScreen::mainScreen() {
    static UIScreen* screen = new UIScreen();
    return *screen;
}

CGRect UIScreen::bounds() const {
    const auto b = Device::currentDevice().profile().screenBounds;
    return CGRectMake(b.x, b.y, b.width, b.height);
}

long long UIScreen::userInterfaceIdiom() const {
    return Device::currentDevice().profile().idiom == UserInterfaceIdiom::pad ? UIUserInterfaceIdiomPad
                                                                               : UIUserInterfaceIdiomPhone;
}

int UIScreen::systemMajorVersion() const {
    // "17.0.1" → 17; text without a leading number reads as 0.
    const std::string version = Device::currentDevice().profile().systemVersion;
    int major = 0;
    for (char c : version) {
        // The limit stops long digit runs before the int can overflow: "99999999" gives 9999.
        if (c < '0' || c > '9' || major > 1000) break;
        major = major * 10 + (c - '0');
    }
    return major;
}

namespace {
// Each thread has its own frame and callbacks, so a scope opened on one thread is not seen on
// another.
std::string& pageFrameOfThread() {
    thread_local std::string frame;
    return frame;
}
std::vector<std::string>& pageCallbacksOfThread() {
    thread_local std::vector<std::string> callbacks;
    return callbacks;
}
}  // namespace

const std::string& currentPageFrame() { return pageFrameOfThread(); }
const std::vector<std::string>& currentPageCallbacks() { return pageCallbacksOfThread(); }

// Swaps in the new values and keeps the old ones for the destructor. Scopes must therefore end in
// reverse order, on the thread that opened them: after "a" then "b", closing "b" brings back "a".
PageFrameScope::PageFrameScope(std::string frameID, std::vector<std::string> callbackIds)
    : saved_(std::exchange(pageFrameOfThread(), std::move(frameID))),
      savedCallbacks_(std::exchange(pageCallbacksOfThread(), std::move(callbackIds))) {}

PageFrameScope::~PageFrameScope() {
    pageFrameOfThread() = std::move(saved_);
    pageCallbacksOfThread() = std::move(savedCallbacks_);
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
    insertSubviewAtIndex(view, subviews_.size());
}

void UIView::insertSubviewAtIndex(const std::shared_ptr<UIView>& view, std::size_t index) {
    if (!view || view.get() == this) return;
    view->removeFromSuperview();
    // Detaching may have shortened this same list: adding the last of three children again asks
    // for index 3 when two are left, so it becomes 2.
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    view->superview_ = std::static_pointer_cast<UIView>(shared_from_this());
}

void UIView::setNeedsLayout() {
    // While a request is pending, further ones add nothing to the queue.
    if (needsLayout_) return;
    needsLayout_ = true;
    std::weak_ptr<UIView> weak = std::static_pointer_cast<UIView>(shared_from_this());
    postToMain([weak] {
        if (auto view = weak.lock()) view->layoutIfNeeded();
    });
}

void UIView::layoutIfNeeded() {
    if (!needsLayout_) return;
    // Cleared before the call so that a setNeedsLayout inside layoutSubviews posts another pass.
    // After a direct call, a pass posted earlier finds the flag clear and does nothing.
    needsLayout_ = false;
    layoutSubviews();
}

void UIView::removeFromSuperview() {
    auto parent = superview_.lock();
    if (!parent) return;
    auto& siblings = parent->subviews_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](const auto& v) { return v.get() == this; }),
                   siblings.end());
    superview_.reset();
}

void UIView::bringSubviewToFront(const std::shared_ptr<UIView>& view) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (it == subviews_.end()) return;
    auto keep = *it;
    subviews_.erase(it);
    subviews_.push_back(keep);
}

std::shared_ptr<UIView> UIViewController::view() {
    if (!view_) {
        view_ = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
        view_->controller_ = weak_from_this();
        // Runs after view_ is set, so an override may call view() without making a second one.
        viewDidLoad();
    }
    // A controller not yet owned when its view was made links it on a later access.
    if (view_->controller_.expired()) view_->controller_ = weak_from_this();
    return view_;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::initWithTitle(std::string title, Action action) {
    auto item = std::make_shared<UIBarButtonItem>();
    item->title = std::move(title);
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::initWithCustomView(std::shared_ptr<UIView> view) {
    auto item = std::make_shared<UIBarButtonItem>();
    item->customView = std::move(view);
    return item;
}

bool UIBarButtonItem::tap() const {
    if (!enabled || !action_) return false;
    auto action = action_;  // the action may replace this button
    action();
    return true;
}

bool UIViewController::presentViewController(const std::shared_ptr<UIViewController>& vc, bool animated,
                                             Completion completion) {
    // Unlike the one-argument form, this one does not replace a presented controller. On refusal
    // nothing changes and the completion does not run.
    if (!vc || vc.get() == this || presented_ || vc->presentingViewController()) return false;
    presentViewController(vc);
    lastTransitionAnimated = animated;
    if (completion) postToMain(std::move(completion));
    return true;
}

void UIViewController::presentViewController(const std::shared_ptr<UIViewController>& vc) {
    if (vc.get() == this) return;
    // The old back link goes before the new one is set; in the other order, presenting the same
    // controller again would leave it without a presenter. A null vc just clears the presentation.
    if (presented_) presented_->presenting_.reset();
    presented_ = vc;
    if (vc) vc->presenting_ = std::static_pointer_cast<UIViewController>(weak_from_this().lock());
}

void UIViewController::dismissViewControllerAnimated(bool animated, Completion completion) {
    // With A presenting B and B presenting C, calling this on B closes C, and calling it on C
    // closes C through B. With neither link, only the completion runs.
    if (presented_) {
        lastTransitionAnimated = animated;
        dismissViewController();
    } else if (auto presenter = presentingViewController()) {
        presenter->lastTransitionAnimated = animated;
        presenter->dismissViewController();
    }
    if (completion) postToMain(std::move(completion));
}

namespace {

// Tells each of `controllers` (on the main queue, holding it until then)
// that it left the screen without an action of its own.
void tellTakenAway(std::vector<std::shared_ptr<UIViewController>> controllers) {
    if (controllers.empty()) return;
    postToMain([controllers = std::move(controllers)] {
        for (const auto& c : controllers) c->presentationTakenAway();
    });
}

}  // namespace

// Unlinks the chain from the nearest controller outwards. With A presenting B, B presenting C and
// C presenting D, a call on A unlinks all three but tells only C and D; telling B is left to the
// caller, as in dismissFromOutside.
void UIViewController::dismissViewController() {
    // Everything presented above goes with it, and hears so.
    auto top = std::move(presented_);
    presented_.reset();
    std::vector<std::shared_ptr<UIViewController>> above;
    for (int depth = 0; top && depth < 64; ++depth) {
        top->presenting_.reset();
        auto next = std::move(top->presented_);
        top->presented_.reset();
        if (depth > 0) above.push_back(std::move(top));
        top = std::move(next);
    }
    tellTakenAway(std::move(above));
}

void UIViewController::presentationTakenAway() {
    if (auto owner = presentationOwner.lock()) owner->presentationTakenAway(*this);
}

bool UIViewController::dismissFromOutside() {
    auto presenter = presentingViewController();
    if (!presenter) return false;
    presenter->dismissViewController();
    // dismissViewController tells only the controllers above this one, so this one is told here,
    // after them.
    tellTakenAway({std::static_pointer_cast<UIViewController>(shared_from_this())});
    return true;
}

void UIViewController::setNeedsStatusBarAppearanceUpdate() {
    ++statusBarAppearanceUpdates;
    UIApplication::shared().updateStatusBarAppearance(*this);
}

namespace {

// Lists the chain from current on, empty only for null. A presented controller goes before a
// navigation top: for a navigation controller that presents nothing itself and whose top T
// presents P, the list is nav, T, P with throughNavigationTops and nav alone without.
std::vector<std::shared_ptr<UIViewController>> walkPresentationChain(std::shared_ptr<UIViewController> current,
                                                                     bool throughNavigationTops) {
    std::vector<std::shared_ptr<UIViewController>> chain;
    if (!current) return chain;
    chain.push_back(current);
    for (int depth = 0; depth < 64; ++depth) {  // bounded: a cycle must not hang the system
        std::shared_ptr<UIViewController> next = current->presentedViewController();
        if (!next && throughNavigationTops)
            if (auto* nav = dynamic_cast<UINavigationController*>(current.get())) next = nav->topViewController();
        if (!next || next == current) break;
        chain.push_back(next);
        current = next;
    }
    return chain;
}

}  // namespace

std::vector<std::shared_ptr<UIViewController>> presentationChain(const std::shared_ptr<UIViewController>& root) {
    return walkPresentationChain(root, false);
}

std::vector<std::shared_ptr<UIViewController>> presentationChainThroughNavigation(
    const std::shared_ptr<UIViewController>& root) {
    return walkPresentationChain(root, true);
}

std::shared_ptr<UIViewController> innermostPresented(const std::shared_ptr<UIViewController>& root) {
    auto chain = presentationChain(root);
    return chain.empty() ? nullptr : chain.back();
}

std::shared_ptr<UIViewController> UIViewController::showingViewController() {
    return presentationChainThroughNavigation(std::static_pointer_cast<UIViewController>(shared_from_this())).back();
}

std::shared_ptr<UINavigationController> UINavigationController::withRoot(const std::shared_ptr<UIViewController>& root) {
    auto nav = std::make_shared<UINavigationController>();
    // Pushing calls shared_from_this, so it has to wait until make_shared has finished.
    if (root) nav->pushViewController(root);
    return nav;
}

void UINavigationController::pushViewController(const std::shared_ptr<UIViewController>& vc) {
    if (!vc) return;
    vc->navigationController = std::static_pointer_cast<UINavigationController>(shared_from_this());
    stack_.push_back(vc);
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool) {
    // The bottom controller stays: popping with one or none left gives null.
    if (stack_.size() < 2) return nullptr;
    auto top = stack_.back();
    stack_.pop_back();
    top->navigationController.reset();
    return top;
}

void UINavigationController::viewDidLoad() {
    // view() returns the view already made, as viewDidLoad runs after it is set. Asking for the
    // top controller's view loads that too.
    if (auto top = topViewController()) view()->addSubview(top->view());
}

void UINavigationController::willAnimateRotationToInterfaceOrientation(long long orientation, double duration) {
    if (auto top = topViewController()) top->willAnimateRotationToInterfaceOrientation(orientation, duration);
}

void UINavigationController::didReceiveMemoryWarning() {
    UIViewController::didReceiveMemoryWarning();
    // All stacked controllers hear this, while the rotation above goes to the top one alone.
    for (const auto& vc : stack_) vc->didReceiveMemoryWarning();
}

std::shared_ptr<UIViewController> UIView::viewController() const {
    return std::static_pointer_cast<UIViewController>(controller_.lock());
}

namespace {

// Follows `start`'s presentations (and navigation controllers' top
// controllers) down to the end, stopping at a controller already walked.
void walkPresentations(const std::shared_ptr<UIViewController>& start, std::vector<const UIViewController*>& walked,
                       std::vector<UIPresentation>& out) {
    for (const auto& current : presentationChainThroughNavigation(start)) {
        // Returns rather than skips: what follows a walked controller was followed when it was
        // first met. This also ends a cycle.
        if (std::find(walked.begin(), walked.end(), current.get()) != walked.end()) return;
        walked.push_back(current.get());
        if (auto next = current->presentedViewController()) out.push_back({current, next});
    }
}

void walkViewTree(const UIView& view, std::vector<const UIViewController*>& walked, std::vector<UIPresentation>& out,
                  int depth) {
    if (depth > 64) return;
    for (const auto& sub : view.subviews()) {
        if (auto vc = sub->viewController()) walkPresentations(vc, walked, out);
        walkViewTree(*sub, walked, out, depth + 1);
    }
}

}  // namespace

std::vector<UIPresentation> presentationsFrom(const std::shared_ptr<UIViewController>& root) {
    std::vector<UIPresentation> out;
    std::vector<const UIViewController*> walked;
    walkPresentations(root, walked, out);
    return out;
}

std::vector<UIPresentation> UIWindow::presentations() const {
    std::vector<UIPresentation> out;
    std::vector<const UIViewController*> walked;
    // One walked list serves both passes, so the root's chain, whose views may also be in the
    // tree, is not listed twice. The tree pass adds controllers that the chain from the root does
    // not reach.
    walkPresentations(root_, walked, out);
    walkViewTree(*this, walked, out, 0);
    return out;
}

// Stores the controller only; its view joins the window in makeKeyAndVisible.
void UIWindow::setRootViewController(const std::shared_ptr<UIViewController>& vc) { root_ = vc; }

void UIWindow::makeKeyAndVisible() {
    key_ = true;
    hidden = false;
    UIApplication::shared().setKeyWindow(std::static_pointer_cast<UIWindow>(shared_from_this()));
    if (root_) {
        auto rootView = root_->view();
        rootView->frame = frame;
        // Adding a view that is already here would move it to the end of the list, so a repeated
        // call leaves it in place.
        if (rootView->superview().get() != this) addSubview(rootView);
        // The controller now shown decides what the status bar shows.
        if (auto showing = root_->showingViewController()) UIApplication::shared().updateStatusBarAppearance(*showing);
    }
}

}  // namespace platform
