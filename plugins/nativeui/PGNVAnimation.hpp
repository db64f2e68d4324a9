#pragma once
// Transitions between two native views (a page-like pop in or out) or of one
// view sliding in or out from the right, on the view animations of the main
// loop's clock with the ease-out curve. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ViewAnimation.hpp"
#include "platform/Views.hpp"

class PGNVAnimationOptions {
public:
    enum Type : std::int32_t { PopIn = 0, PopOut = 1, SlideInRight = 2, SlideOutRight = 3 };
    // Type 0 and 0.3 s to begin with; a dictionary's "type" ("pop-out",
    // "slide-in-right", "slide-out-right", any case) and "duration" in
    // milliseconds (300) change them. The duration is kept finite and at
    // least 0 (at most an hour).
    static std::shared_ptr<PGNVAnimationOptions> optionsWithJSON(const nlohmann::json& value);
    std::int32_t type = PopIn;
    double duration = 0.3;  // seconds
};

class PGNVAnimation : public std::enable_shared_from_this<PGNVAnimation> {
public:
    using Completion = std::function<void(PGNVAnimation&)>;
    // The time a slide in takes of the duration.
    static constexpr double kSlideInShortening = 0.08;

    static std::shared_ptr<PGNVAnimation> beginAnimationView(const std::shared_ptr<platform::UIView>& top,
                                                             const std::shared_ptr<platform::UIView>& bottom,
                                                             std::shared_ptr<PGNVAnimationOptions> options,
                                                             Completion completion);
    ~PGNVAnimation();

    void start();
    // Undoes the transition: the views get back their hidden state, their
    // frames and (when they had none) leave their superview; the mask goes.
    // A transition still running ends here: its completion runs once, after
    // the views are put back. Harmless when repeated.
    void clearAnimation();

    std::shared_ptr<platform::UIView> topView, bottomView;
    std::shared_ptr<PGNVAnimationOptions> options;
    Completion completionBlock;
    platform::CGRect finallyTPRect, finallyBVRect;
    bool topViewHidden = false, bottomViewHidden = false;
    bool topViewInSuperview = false, bottomViewInSuperview = false;
    // The black mask over the bottom view of a pop (nullptr when none).
    const std::shared_ptr<platform::UIView>& maskView() const { return mask_; }
    bool finished() const { return finished_; }

private:
    void animate(std::vector<platform::UIViewAnimationChange> changes, double seconds,
                 std::function<void()> atEnd);
    void removeMask();
    std::shared_ptr<platform::UIView> mask_;
    platform::UIViewAnimation::Id running_ = 0;
    bool finished_ = false;
    bool cleared_ = false;
};
