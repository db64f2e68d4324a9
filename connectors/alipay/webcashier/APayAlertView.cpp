/*
 * Shows one alert through an alert controller or a legacy alert view. initWithTitle picks the kind
 * once, and the other methods branch on which of the two pointers is set; both being empty means
 * there is no alert. Taps, explicit dismissals and the application resigning active all end in
 * tellDelegate, which posts the delegate's call to the main queue and stops the observing. Objects
 * must be made through init or initWithTitle, since the set-up needs an owning shared_ptr.
 */
#include "connectors/alipay/webcashier/APayAlertView.hpp"

#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Views.hpp"

namespace alipay {

namespace {

// Alert controllers came with system version 8.
bool systemOffersAlertControllers() { return platform::UIScreen::mainScreen().systemMajorVersion() >= 8; }

}  // namespace

std::shared_ptr<APayAlertView> APayAlertView::init() {
    std::shared_ptr<APayAlertView> wrapper(new APayAlertView());
    wrapper->internal_init();
    return wrapper;
}

void APayAlertView::internal_init() {
    alertView_.reset();
    alertController_.reset();
    bottomController_.reset();
    cancelButtonIndex_ = -1;
    // Drops an earlier registration first, so a repeated call leaves one. The callback holds the
    // wrapper weakly; a strong hold would keep it alive as long as the registration lasts.
    stopObserving();
    std::weak_ptr<APayAlertView> weak = std::static_pointer_cast<APayAlertView>(shared_from_this());
    resignObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        "UIApplicationWillResignActiveNotification", nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->applicationEnterBackground();
        });
}

std::shared_ptr<APayAlertView> APayAlertView::initWithTitle(const std::string& title, const std::string& message,
                                                            std::weak_ptr<APayAlertViewDelegate> delegate,
                                                            std::optional<std::string> cancelButtonTitle,
                                                            const std::vector<std::string>& otherButtonTitles) {
    auto wrapper = init();
    wrapper->delegate = std::move(delegate);
    if (systemOffersAlertControllers()) {
        wrapper->alertController_ =
            platform::UIAlertController::alertControllerWithTitle(title, message, platform::UIAlertControllerStyleAlert);
        // Added first, so it takes index 0: a cancel title and two others number 0, 1 and 2.
        // Without a cancel title the others start at 0.
        if (cancelButtonTitle) wrapper->actionWithTitle(cancelButtonTitle, 1);
    } else {
        wrapper->alertView_ = platform::UIAlertView::initWithTitle(title, message, wrapper, cancelButtonTitle, {});
    }
    // Must follow the choice above: actionWithTitle adds to whichever alert is set and does
    // nothing when neither is.
    for (const auto& other : otherButtonTitles) wrapper->actionWithTitle(other, 0);
    return wrapper;
}

APayAlertView::~APayAlertView() {
    stopObserving();
    if (alertController_) {
        if (auto presenter = alertController_->presentingViewController())
            presenter->dismissViewControllerAnimated(false, nullptr);
        if (bottomController_ && bottomController_->isViewLoaded()) bottomController_->view()->removeFromSuperview();
    }
    if (alertView_) {
        // Cleared before dismissing, so the alert cannot call back into a wrapper that is being
        // destroyed.
        alertView_->delegate.reset();
        alertView_->dismissWithClickedButtonIndex(alertView_->cancelButtonIndex, false);
    }
}

long long APayAlertView::actionWithTitle(const std::optional<std::string>& title, long long style) {
    if (!title) return -1;
    if (alertController_) {
        // The handler keeps this number by value while totalIndex_ moves on. It holds the wrapper
        // weakly, because the wrapper owns the controller and, through it, the action; a strong
        // hold would form a cycle.
        const long long index = totalIndex_;
        std::weak_ptr<APayAlertView> weak = std::static_pointer_cast<APayAlertView>(shared_from_this());
        auto action = platform::UIAlertAction::actionWithTitle(
            *title, style == 1 ? platform::UIAlertActionStyleCancel : platform::UIAlertActionStyleDefault,
            [weak, index](const std::shared_ptr<platform::UIAlertAction>&) {
                if (auto self = weak.lock()) self->alertViewClickedButtonAtIndex(index);
            });
        if (style == 1) cancelButtonIndex_ = index;
        alertController_->addAction(action);
        ++totalIndex_;
        return index;
    }
    if (alertView_) alertView_->addButtonWithTitle(*title);
    return -1;
}

void APayAlertView::show() {
    if (alertController_) {
        if (!bottomController_) {
            bottomController_ = std::make_shared<platform::UIViewController>();
            bottomController_->view()->backgroundColor = "";
            if (auto nav = bottomController_->navigationController.lock()) nav->navigationBarHidden = true;
        }
        auto view = bottomController_->view();
        // A second show reuses the host view in place instead of adding it again.
        if (!view->superview()) {
            if (auto window = MMPTools::keyWindow()) window->addSubview(view);
        }
        alertController_->presentationOwner = std::static_pointer_cast<APayAlertView>(shared_from_this());
        bottomController_->presentViewController(alertController_, true, nullptr);
    } else if (alertView_) {
        alertView_->show();
    }
}

// The task keeps the wrapper alive, as the delegate receives a reference to it, but holds the
// delegate weakly: one that is gone by then is not called.
void APayAlertView::tellDelegate(long long buttonIndex) {
    if (auto d = delegate.lock()) {
        auto self = std::static_pointer_cast<APayAlertView>(shared_from_this());
        std::weak_ptr<APayAlertViewDelegate> weakDelegate = d;
        platform::postToMain([self, weakDelegate, buttonIndex] {
            if (auto target = weakDelegate.lock()) target->alertViewClickedButtonAtIndex(*self, buttonIndex);
        });
    }
    stopObserving();
}

void APayAlertView::alertViewClickedButtonAtIndex(long long buttonIndex) { tellDelegate(buttonIndex); }

void APayAlertView::clickedButtonAtIndex(platform::UIAlertView&, long long buttonIndex) {
    alertViewClickedButtonAtIndex(buttonIndex);
}

void APayAlertView::dismissWithClickedButtonIndex(long long buttonIndex, bool animated) {
    // The delegate's call is queued first, then the alert is taken down. Clearing the pointers
    // marks it as gone, which applicationEnterBackground and presentationTakenAway test. animated
    // reaches only the legacy alert.
    tellDelegate(buttonIndex);
    if (alertController_) {
        if (auto presenter = alertController_->presentingViewController())
            presenter->dismissViewControllerAnimated(false, nullptr);
        if (bottomController_ && bottomController_->isViewLoaded()) bottomController_->view()->removeFromSuperview();
        alertController_.reset();
        bottomController_.reset();
    }
    if (alertView_) {
        alertView_->delegate.reset();
        alertView_->dismissWithClickedButtonIndex(buttonIndex, animated);
        alertView_.reset();
    }
}

void APayAlertView::presentationTakenAway(platform::UIViewController& controller) {
    // Compares by identity, so another controller, or a late call after the pointer was cleared,
    // changes nothing.
    if (alertController_.get() == &controller) dismissWithClickedButtonIndex(0, false);
}

void APayAlertView::applicationEnterBackground() {
    std::weak_ptr<APayAlertView> weak = std::static_pointer_cast<APayAlertView>(shared_from_this());
    platform::postToMain([weak] {
        auto self = weak.lock();
        // Several notices may be queued before the first dismissal runs: only
        // an alert still up is dismissed, so the delegate hears of it once.
        if (self && (self->alertController_ || self->alertView_))
            self->dismissWithClickedButtonIndex(self->cancelButtonIndex(), false);
    });
}

// After a dismissal this gives -1 even if there was a cancel button, so the index has to be read
// while the alert is still set.
long long APayAlertView::cancelButtonIndex() const {
    if (alertController_) return cancelButtonIndex_;
    if (alertView_) return alertView_->cancelButtonIndex;
    return -1;
}

void APayAlertView::stopObserving() {
    // The token is dropped after use, so the destructor can call this again after tellDelegate.
    if (!resignObserver_) return;
    platform::NotificationCenter::defaultCenter().removeObserver(*resignObserver_);
    resignObserver_.reset();
}

}  // namespace alipay
