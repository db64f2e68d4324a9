/*
 * Keeps views upright or centred when the status bar turns, and shows a loading box over a mask on
 * a window. Orientation notices and layout passes both lead to doAutoRotateView. Two separate sets
 * of loading views exist: APayLoadView keeps one pair for the whole application, UIViewAPEX one
 * pair per window. Showing and dismissing are posted to the main queue, where these pairs must be
 * used, because no lock protects them.
 */
#include "connectors/alipay/webcashier/APayLoadView.hpp"

#include <cmath>
#include <map>
#include <numbers>

#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"
#include "platform/UserDefaults.hpp"

namespace alipay {

namespace {

constexpr const char* kOrientationChanged = "UIApplicationDidChangeStatusBarOrientationNotification";
// These are the values of UIKit's UIInterfaceOrientation, compared with what statusBarOrientation
// returns.
constexpr long long kPortrait = 1;
constexpr long long kPortraitUpsideDown = 2;
constexpr long long kLandscapeRight = 3;
constexpr long long kLandscapeLeft = 4;

int systemMajorVersion() { return platform::UIScreen::mainScreen().systemMajorVersion(); }

// The rotation that keeps a view upright under the status-bar orientation.
double rotationForStatusBar() {
    switch (platform::UIApplication::shared().statusBarOrientation()) {
    case kPortraitUpsideDown:
        return std::numbers::pi;
    case kLandscapeRight:
        return std::numbers::pi / 2;
    case kLandscapeLeft:
        return 3 * std::numbers::pi / 2;
    default:
        return 0;
    }
}

platform::CGPoint centreOf(const platform::UIView& view) {
    // Origin plus half the size: a 320 by 568 window at 0, 0 gives 160, 284.
    return {view.frame.size.width / 2 + view.frame.origin.x, view.frame.size.height / 2 + view.frame.origin.y};
}

// The pair `APayLoadView::showLoading` keeps (associated with the
// application object). Main queue only.
struct LoadingPair {
    std::shared_ptr<APayLoadView> loading;
    std::shared_ptr<platform::UIView> mask;
};

LoadingPair& applicationPair() {
    // Allocated once and never deleted, so its views are not destroyed among the statics at exit.
    static LoadingPair* pair = new LoadingPair();
    return *pair;
}

// The pairs `UIViewAPEX` keeps, one per window it was shown on.
struct WindowPair {
    // Weak, so the entry does not keep the window alive; its expiry is what windowPairs uses to
    // drop the entry.
    std::weak_ptr<platform::UIWindow> window;
    LoadingPair pair;
};

std::map<const platform::UIWindow*, WindowPair>& windowPairs() {
    static auto* pairs = new std::map<const platform::UIWindow*, WindowPair>();
    // Forget windows that are gone, so a new window at a reused address
    // never inherits an old pair.
    for (auto it = pairs->begin(); it != pairs->end();)
        it = it->second.window.expired() ? pairs->erase(it) : std::next(it);
    return *pairs;
}

std::shared_ptr<platform::UIView> makeMask(const platform::UIWindow& window) {
    auto mask = std::make_shared<platform::UIView>(
        platform::CGRectMake(0, 0, window.frame.size.width, window.frame.size.height));
    mask->backgroundColor = "";
    mask->tag = APayLoadView::kMaskTag;
    return mask;
}

}  // namespace

// ---- APayAutoRotateView

std::shared_ptr<APayAutoRotateView> APayAutoRotateView::initWithFrame(platform::CGRect frame) {
    std::shared_ptr<APayAutoRotateView> view(new APayAutoRotateView());
    view->frame = frame;
    // Needs the shared_ptr above, because attach calls shared_from_this; it cannot move into the
    // constructor. Without it no orientation notice arrives.
    view->attach();
    return view;
}

void APayAutoRotateView::attach() {
    enableAutoRotate_ = true;
    std::weak_ptr<APayAutoRotateView> weak = std::static_pointer_cast<APayAutoRotateView>(shared_from_this());
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        kOrientationChanged, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->doOrientationChanged();
        });
}

APayAutoRotateView::~APayAutoRotateView() {
    if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(*observer_);
}

void APayAutoRotateView::layoutSubviews() { doAutoRotateView(); }

void APayAutoRotateView::doOrientationChanged() {
    if (!enableAutoRotate_) return;
    // The view is placed first, so doAutoRotateChanged runs with the new position or rotation
    // already set.
    doAutoRotateView();
    doAutoRotateChanged();
}

void APayAutoRotateView::doAutoRotateView() {
    if (!enableAutoRotate_) return;
    // From version 8 the window itself turns with the interface, so moving the view to its centre
    // is enough; without a key window it stays put. On earlier versions the view has to be turned
    // instead.
    if (systemMajorVersion() >= 8) {
        if (auto window = MMPTools::keyWindow()) setCenter(centreOf(*window));
    } else {
        transformRotation = rotationForStatusBar();
    }
}

platform::CGRect APayAutoRotateView::getMainViewRect(long long orientation) const {
    auto parent = superview();
    platform::CGRect rect = parent ? parent->frame : platform::CGRect{};
    // Orders the two sides so the parent's present orientation does not matter: a 320 by 568
    // parent gives 568 by 320 for landscape. An unknown orientation keeps the parent's size, and
    // without a parent the sides start from zero.
    const double smaller = std::min(rect.size.width, rect.size.height);
    const double larger = std::max(rect.size.width, rect.size.height);
    if (orientation == kPortrait || orientation == kPortraitUpsideDown) {
        rect.size = {smaller, larger};
    } else if (orientation == kLandscapeLeft || orientation == kLandscapeRight) {
        rect.size = {larger, smaller};
    }
    if (systemMajorVersion() < 7) rect.size.width += 64;
    return rect;
}

// ---- APayLoadView

std::shared_ptr<APayLoadView> APayLoadView::init() { return initWithFrame(platform::CGRectMake(0, 0, 93, 34)); }

std::shared_ptr<APayLoadView> APayLoadView::initWithFrame(platform::CGRect frame) {
    std::shared_ptr<APayLoadView> view(new APayLoadView());
    view->frame = frame;
    view->attach();
    view->setup();
    return view;
}

void APayLoadView::setup() {
    tag = kTag;
    // Overrides the size given to initWithFrame, so only the origin of that frame survives. The
    // fixed positions in layoutSubviews rely on 93 by 34: the indicator's centre at 17 is half the
    // height, and the label ends at 35 + 55 = 90.
    frame.size = {93, 34};
    backgroundColor = "rgba(0, 0, 0, 0.8)";
    clipsToBounds = true;
    cornerRadius = 4;
    setNeedsLayout();
}

void APayLoadView::layoutSubviews() {
    APayAutoRotateView::layoutSubviews();
    // The children are made on the first pass and reused afterwards, since layout can run many
    // times.
    if (!indicator_) {
        indicator_ = std::make_shared<platform::UIActivityIndicatorView>(platform::UIActivityIndicatorViewStyleWhite);
        addSubview(indicator_);
    }
    indicator_->setCenter({20, 17});
    indicator_->startAnimating();
    if (!label_) {
        label_ = std::make_shared<platform::UILabel>();
        addSubview(label_);
    }
    label_->frame = platform::CGRectMake(35, 5, 55, 25);
    label_->backgroundColor = "";
    label_->textColor = "white";
    label_->textAlignment = platform::NSTextAlignmentLeft;
    label_->fontSize = 16;
    // Read on each pass, so a changed setting shows at the next layout. A missing and an empty
    // value both give the Chinese text.
    const auto paymentType = platform::UserDefaults::standardUserDefaults().stringForKey("ali_paymenttype");
    label_->text = paymentType && !paymentType->empty() ? "loading" : "加载中";
}

void APayLoadView::showLoading() {
    platform::postToMain([] {
        auto& pair = applicationPair();
        if (pair.loading && pair.loading->superview()) return;
        auto window = MMPTools::keyWindow();
        if (!window) return;
        // The mask goes in before the loading view, which therefore lies on top.
        if (!pair.mask) {
            pair.mask = makeMask(*window);
            window->addSubview(pair.mask);
        }
        if (!pair.loading) {
            pair.loading = APayLoadView::init();
            window->addSubview(pair.loading);
            pair.loading->setCenter(centreOf(*window));
        }
    });
}

void APayLoadView::dismissLoading() {
    platform::postToMain([] {
        auto& pair = applicationPair();
        if (pair.loading) pair.loading->removeFromSuperview();
        if (pair.mask) pair.mask->removeFromSuperview();
        // Drops both views, so the next showLoading builds new ones for the window that is key
        // then.
        pair = LoadingPair{};
    });
}

// Empty until the posted showLoading task has run, and again after the dismissal.
std::shared_ptr<APayLoadView> APayLoadView::shownLoadingView() { return applicationPair().loading; }

std::shared_ptr<platform::UIView> APayLoadView::shownMaskView() { return applicationPair().mask; }

// ---- APayAutoRotateImageView

std::shared_ptr<APayAutoRotateImageView> APayAutoRotateImageView::initWithFrame(platform::CGRect frame) {
    std::shared_ptr<APayAutoRotateImageView> view(new APayAutoRotateImageView());
    view->frame = frame;
    std::weak_ptr<APayAutoRotateImageView> weak = view;
    view->observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        kOrientationChanged, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->doOrientationChanged();
        });
    return view;
}

APayAutoRotateImageView::~APayAutoRotateImageView() {
    if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(*observer_);
}

void APayAutoRotateImageView::layoutSubviews() { doAutoRotateView(); }

// Rotates the view on every system version, without the version and enable checks of
// APayAutoRotateView.
void APayAutoRotateImageView::doAutoRotateView() { transformRotation = rotationForStatusBar(); }

void APayAutoRotateImageView::doOrientationChanged() {
    doAutoRotateView();
    doAutoRotateChanged();
}

// ---- UIView(APEX)

void UIViewAPEX::showLoading() {
    platform::postToMain([] {
        auto window = UIViewControllerAPEX::apCurrentWindow();
        if (!window) return;
        auto& entry = windowPairs()[window.get()];
        // Must be set before windowPairs runs again: a new entry's empty window counts as expired
        // and would be erased.
        entry.window = window;
        if (!entry.pair.mask) entry.pair.mask = makeMask(*window);
        if (!entry.pair.loading) entry.pair.loading = APayLoadView::init();
        window->addSubview(entry.pair.mask);
        window->addSubview(entry.pair.loading);
        entry.pair.loading->setCenter(centreOf(*window));
    });
}

void UIViewAPEX::dismissLoading() {
    platform::postToMain([] {
        auto window = UIViewControllerAPEX::apCurrentWindow();
        if (!window) return;
        auto& pairs = windowPairs();
        auto it = pairs.find(window.get());
        if (it == pairs.end()) return;
        // Takes the views off the window but keeps them in the entry for the next show, unlike
        // APayLoadView::dismissLoading. The window is the one current when the task runs.
        if (it->second.pair.mask) it->second.pair.mask->removeFromSuperview();
        if (it->second.pair.loading) it->second.pair.loading->removeFromSuperview();
    });
}

// Not a test for being on screen: after dismissLoading the kept view is still returned. A window
// without an entry gives nullptr.
std::shared_ptr<APayLoadView> UIViewAPEX::loadingViewOf(const std::shared_ptr<platform::UIWindow>& window) {
    auto& pairs = windowPairs();
    auto it = pairs.find(window.get());
    return it == pairs.end() ? nullptr : it->second.pair.loading;
}

std::shared_ptr<platform::UIView> UIViewAPEX::maskViewOf(const std::shared_ptr<platform::UIWindow>& window) {
    auto& pairs = windowPairs();
    auto it = pairs.find(window.get());
    return it == pairs.end() ? nullptr : it->second.pair.mask;
}

}  // namespace alipay
