/*
 * Places two views at the start of a transition, hands their end frames to the platform's view
 * animation and tidies up when it ends. beginAnimationView builds the object and calls start,
 * which records both resting frames before it moves anything. In a running transition the end
 * handler and clearAnimation share the finished_ flag: whichever comes first runs the completion
 * and the other stays silent. clearAnimation puts the recorded frames back, and the destructor
 * goes through it too.
 */
#include "plugins/nativeui/PGNVAnimation.hpp"

#include <algorithm>
#include <cmath>

#include "host/PGPluginParamHelper.hpp"
#include "host/SLVStrings.hpp"
#include "platform/AsciiText.hpp"
#include "platform/MainLoop.hpp"

using nlohmann::json;

namespace {

platform::CGRect movedX(platform::CGRect r, double x) {
    r.origin.x = x;
    return r;
}

}  // namespace

std::shared_ptr<PGNVAnimationOptions> PGNVAnimationOptions::optionsWithJSON(const json& value) {
    auto o = std::make_shared<PGNVAnimationOptions>();
    if (!value.is_object()) return o;
    if (auto type = PGPluginParamHelper::getStringFromDict(value, g_slv_string_type)) {
        if (platform::asciiEqualsIgnoringCase(*type, "pop-out")) o->type = PopOut;
        else if (platform::asciiEqualsIgnoringCase(*type, g_slv_string_slide_in_right)) o->type = SlideInRight;
        else if (platform::asciiEqualsIgnoringCase(*type, g_slv_string_slide_out_right)) o->type = SlideOutRight;
    }
    // NaN is not less than 0, so it needs its own test to become 0. A value of 250 gives 0.25 s,
    // -5 gives 0 and infinity is cut to 3600 s.
    double ms = PGPluginParamHelper::getNumberFromDict(value, g_slv_string_duration).value_or(300);
    if (std::isnan(ms) || ms < 0) ms = 0;
    o->duration = std::min(ms, 3'600'000.0) / 1000.0;
    return o;
}

std::shared_ptr<PGNVAnimation> PGNVAnimation::beginAnimationView(const std::shared_ptr<platform::UIView>& top,
                                                                 const std::shared_ptr<platform::UIView>& bottom,
                                                                 std::shared_ptr<PGNVAnimationOptions> options,
                                                                 Completion completion) {
    auto a = std::make_shared<PGNVAnimation>();
    a->topView = top;
    a->bottomView = bottom;
    a->options = options ? std::move(options) : std::make_shared<PGNVAnimationOptions>();
    a->completionBlock = std::move(completion);
    // start takes weak_from_this, which needs an owned object, so it is called here after
    // make_shared and not in a constructor.
    a->start();
    return a;
}

// A completion run from here gets an object whose last owner is gone: it may read the views but
// must not call shared_from_this, which would throw.
PGNVAnimation::~PGNVAnimation() { clearAnimation(); }

void PGNVAnimation::animate(std::vector<platform::UIViewAnimationChange> changes, double seconds,
                            std::function<void()> atEnd) {
    platform::UIViewAnimationOptions o;
    o.duration = seconds;
    o.delay = 0;
    o.curve = platform::UIViewAnimationCurveEaseOut;
    std::weak_ptr<PGNVAnimation> weak = weak_from_this();
    running_ = platform::UIViewAnimation::animate(std::move(changes), o, [weak, atEnd = std::move(atEnd)](bool) {
        auto self = weak.lock();
        if (!self || self->finished_) return;
        // Set before the callbacks, so a clearAnimation called from the completion restores the
        // views without running the completion again.
        self->finished_ = true;
        self->running_ = 0;
        if (!self->cleared_ && atEnd) atEnd();
        if (self->completionBlock) self->completionBlock(*self);
    });
}

void PGNVAnimation::start() {
    QV_ASSERT_MAIN_THREAD();
    const auto& bottom = bottomView;
    if (!bottom) return;
    if (topView) finallyTPRect = topView->frame;
    finallyBVRect = bottom->frame;
    const platform::CGRect TP = finallyTPRect, BV = finallyBVRect;
    double duration = options->duration;
    if (!std::isfinite(duration) || duration < 0) duration = 0;
    switch (options->type) {
        case PGNVAnimationOptions::SlideInRight:
            // A view 400 wide resting at x 0 starts at 400 and slides to 0; with the default 0.3 s
            // it takes 0.22 s, and a duration under 0.08 s becomes 0.
            bottom->frame = movedX(BV, BV.origin.x + BV.size.width);
            animate({{bottom, BV, std::nullopt}}, std::max(0.0, duration - kSlideInShortening), nullptr);
            return;
        case PGNVAnimationOptions::SlideOutRight:
            animate({{bottom, movedX(BV, BV.origin.x + BV.size.width), std::nullopt}}, duration, nullptr);
            return;
        // Unknown type numbers land here as well and run as a pop in, since only PopOut is tested
        // below.
        default: break;
    }
    const bool popOut = options->type == PGNVAnimationOptions::PopOut;
    mask_ = std::make_shared<platform::UIView>(platform::CGRectMake(0, 0, BV.size.width, BV.size.height));
    mask_->backgroundColor = "#000000";
    mask_->tag = "mask";
    mask_->alpha = popOut ? 0.2 : 0;
    bottom->addSubview(mask_);
    std::weak_ptr<PGNVAnimation> weak = weak_from_this();
    if (popOut) {
        // With both views 400 wide at x 0, the bottom one moves from -100 to 0 while the top one
        // leaves to 400.
        bottom->frame = movedX(BV, BV.origin.x - 0.25 * BV.size.width);
        std::vector<platform::UIViewAnimationChange> changes{{bottom, BV, std::nullopt}, {mask_, std::nullopt, 0.0}};
        if (topView) changes.push_back({topView, movedX(TP, BV.origin.x + BV.size.width), std::nullopt});
        animate(std::move(changes), duration, [weak, TP] {
            auto self = weak.lock();
            if (!self) return;
            if (self->topView) self->topView->frame = TP;
            self->removeMask();
        });
    } else {
        const double w = BV.size.width;  // the bottom view's bounds width
        if (topView) topView->frame = movedX(TP, TP.origin.x + TP.size.width);
        std::vector<platform::UIViewAnimationChange> changes{{bottom, movedX(BV, BV.origin.x - 0.25 * w), std::nullopt},
                                                            {mask_, std::nullopt, 0.2}};
        if (topView) changes.push_back({topView, TP, std::nullopt});
        animate(std::move(changes), duration, [weak, TP, BV, w] {
            auto self = weak.lock();
            if (!self) return;
            if (self->topView) self->topView->frame = TP;
            // For a 400 wide view at x 0 the animation ends at -100; this sets -500, so no part of
            // it is left in its resting area.
            if (self->bottomView) self->bottomView->frame = movedX(BV, BV.origin.x - 0.25 * w - w);
            self->removeMask();
        });
    }
}

void PGNVAnimation::removeMask() {
    if (mask_) mask_->removeFromSuperview();
    mask_.reset();
}

void PGNVAnimation::clearAnimation() {
    if (cleared_) return;
    cleared_ = true;
    // A transition cut short still ends: its completion runs once, after the
    // views are put back (the cancelled system animation's own end is ignored).
    const bool interrupted = !finished_ && running_ != 0;
    finished_ = true;
    if (running_) platform::UIViewAnimation::cancel(running_);
    running_ = 0;
    // A false hidden flag leaves the view's current state alone, while a false superview flag
    // takes the view out. Both start as false, so whoever wants a view to stay attached must set
    // its superview flag first.
    if (topView) {
        if (topViewHidden) topView->hidden = true;
        topView->frame = finallyTPRect;
        if (!topViewInSuperview) topView->removeFromSuperview();
    }
    if (bottomView) {
        if (bottomViewHidden) bottomView->hidden = true;
        bottomView->frame = finallyBVRect;
        if (!bottomViewInSuperview) bottomView->removeFromSuperview();
    }
    removeMask();
    if (interrupted && completionBlock) completionBlock(*this);
}
