/*
 * Draws a page-load bar as a child view whose width is the progress value times this view's width.
 * startProgress shows a sliver and sets a repeating timer, handleTimer raises the value through
 * setProgress on its ticks, and stopProgress fills the bar and ends the timer. No real load figure
 * enters here: the creep depends on elapsed ticks alone.
 */
#include "connectors/alipay/webcashier/MQPWebProgress.hpp"

#include "platform/ViewAnimation.hpp"

namespace alipay {

namespace {

constexpr double kAnimationSeconds = 0.27;
constexpr double kFadeDelaySeconds = 0.1;
constexpr std::int64_t kTickMs = 20;

}  // namespace

std::shared_ptr<MQPWebProgress> MQPWebProgress::initWithFrame(platform::CGRect frame) {
    std::shared_ptr<MQPWebProgress> view(new MQPWebProgress());
    view->frame = frame;
    // The frame must be set before this call, because the bar takes its initial size from it.
    view->configureViews();
    return view;
}

MQPWebProgress::~MQPWebProgress() { clearTimer(); }

void MQPWebProgress::configureViews() {
    userInteractionEnabled = false;
    autoresizingMask = platform::UIViewAutoresizingFlexibleWidth;
    progressBarView_ = std::make_shared<platform::UIView>(platform::CGRectMake(0, 0, frame.size.width, frame.size.height));
    progressBarView_->autoresizingMask =
        platform::UIViewAutoresizingFlexibleWidth | platform::UIViewAutoresizingFlexibleHeight;
    // red 0, green 2/3, blue 1
    progressBarView_->backgroundColor = "rgba(0, 170, 255, 1)";
    addSubview(progressBarView_);
}

void MQPWebProgress::setProgress(float value, bool animated) {
    progress_ = value;
    if (!progressBarView_) return;
    auto bar = progressBarView_;
    platform::CGRect full = bar->frame;
    full.size.width = static_cast<double>(value) * frame.size.width;
    if (animated && value > 0) {
        platform::UIViewAnimationOptions options;
        options.duration = kAnimationSeconds;
        platform::UIViewAnimation::animate({{bar, full, std::nullopt}}, options);
    } else {
        bar->frame = full;
    }

    // At 1 or more, the fade starts 0.1 s into the 0.27 s fill and ends at about 0.37 s. The width
    // drops to zero only in the fade's completion, since an earlier reset would cut the visible
    // fill short.
    if (value >= 1) {
        auto resetWidth = [bar] {
            platform::CGRect empty = bar->frame;
            empty.size.width = 0;
            bar->frame = empty;
        };
        if (animated) {
            platform::UIViewAnimationOptions options;
            options.duration = kAnimationSeconds;
            options.delay = kFadeDelaySeconds;
            platform::UIViewAnimation::animate({{bar, std::nullopt, 0.0}}, options,
                                               [resetWidth](bool) { resetWidth(); });
        } else {
            bar->alpha = 0;
            resetWidth();
        }
    } else if (animated) {
        platform::UIViewAnimationOptions options;
        options.duration = kAnimationSeconds;
        platform::UIViewAnimation::animate({{bar, std::nullopt, 1.0}}, options);
    } else {
        bar->alpha = 1;
    }
}

void MQPWebProgress::startProgress() {
    setProgress(0.001f, false);
    clearTimer();
    // A strong capture would let the timer keep the view alive, so the destructor that cancels the
    // timer would not run.
    std::weak_ptr<MQPWebProgress> weak = std::static_pointer_cast<MQPWebProgress>(shared_from_this());
    timer_ = platform::MainLoop::shared().every(kTickMs, [weak] {
        if (auto self = weak.lock()) self->handleTimer();
    });
}

// From 0.001, about 117 ticks (2.3 s) pass 0.7, then about 152 slower ones (3 s) pass 0.9. After
// that the timer still runs but changes nothing until it is cleared.
void MQPWebProgress::handleTimer() {
    float p = progress_;
    if (p <= 0.7f) {
        p += 0.006f;
    } else if (p <= 0.9f) {
        p += 0.0013f;
    } else {
        return;
    }
    setProgress(p, true);
}

void MQPWebProgress::stopProgress() {
    setProgress(1.0f, true);
    clearTimer();
}

void MQPWebProgress::clearTimer() {
    if (timer_ == 0) return;
    platform::MainLoop::shared().cancel(timer_);
    timer_ = 0;
}

}  // namespace alipay
