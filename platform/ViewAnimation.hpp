#pragma once
// View animations on the main loop's virtual clock: a view's frame and alpha
// move from their values to new ones over a duration, after an optional
// delay, along a timing curve; a completion runs at the end.
//
// As on the device, the view's own properties take their new values at once
// (code reading `frame` or `alpha` sees the end state); what is on screen
// meanwhile is the presentation (`presentationFrame`, `presentationAlpha`),
// which follows the clock. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Views.hpp"

namespace platform {

enum UIViewAnimationCurve : long long {
    UIViewAnimationCurveEaseInOut = 0,
    UIViewAnimationCurveEaseIn = 1,
    UIViewAnimationCurveEaseOut = 2,
    UIViewAnimationCurveLinear = 3,
};

struct UIViewAnimationOptions {
    double duration = 0.25;  // seconds; NaN or below 0 reads as 0, at most one hour
    double delay = 0;        // seconds, read like the duration
    UIViewAnimationCurve curve = UIViewAnimationCurveEaseInOut;
};

// What an animation changes on one view; an absent value stays as it is.
struct UIViewAnimationChange {
    std::shared_ptr<UIView> view;
    std::optional<CGRect> frame;
    std::optional<double> alpha;  // clamped to 0...1
};

class UIViewAnimation {
public:
    using Id = std::uint64_t;
    // `finished` is false when the animation was cancelled or every change it
    // made was taken over by a later animation of the same property.
    using Completion = std::function<void(bool finished)>;

    // Starts an animation. The completion always runs, once, on the main
    // queue (a zero duration ends on the next turn of the queue).
    static Id animate(std::vector<UIViewAnimationChange> changes, UIViewAnimationOptions options,
                      Completion completion = nullptr);
    // Ends an animation now: the presentation jumps to the end state and the
    // completion runs with false. Unknown or ended ids are ignored.
    static void cancel(Id id);

    static bool isAnimating(const UIView& view);
    // Animations still running.
    static std::size_t runningCount();

    static CGRect presentationFrame(const UIView& view);
    static double presentationAlpha(const UIView& view);

    // The curve's progress (0...1) at a time fraction (clamped to 0...1).
    static double curveValue(UIViewAnimationCurve curve, double fraction);

    struct Running;
};

}  // namespace platform
