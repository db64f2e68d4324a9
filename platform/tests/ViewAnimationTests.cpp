/*
 * Checks how view animations run on the shared main loop, whose clock the tests move by hand, in
 * milliseconds. An animation takes a list of changes, each a view with an optional frame and an
 * optional alpha, then its timing and a callback that is told whether it finished. The tests
 * compare the values set on the view with the presentation values, and count the callbacks to see
 * when and how animations end.
 */
#include <gtest/gtest.h>

#include "platform/MainLoop.hpp"
#include "platform/ViewAnimation.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace view_animation_tests {

using namespace platform;

namespace {

class ViewAnimationTest : public qvtest::PlatformTest {
protected:
    MainLoop& loop = MainLoop::shared();
};

TEST_F(ViewAnimationTest, ModelTakesTheEndStateAtOnceWhileThePresentationFollowsTheClock) {
    auto view = std::make_shared<UIView>(CGRectMake(0, 100, 10, 10));
    view->alpha = 0;
    std::vector<bool> ends;
    UIViewAnimation::animate({{view, CGRectMake(0, 0, 10, 10), 1.0}},
                             {.duration = 1.0, .delay = 0.5, .curve = UIViewAnimationCurveLinear},
                             [&](bool finished) { ends.push_back(finished); });
    EXPECT_EQ(view->frame, CGRectMake(0, 0, 10, 10));
    EXPECT_EQ(view->alpha, 1.0);
    EXPECT_TRUE(UIViewAnimation::isAnimating(*view));

    loop.advance(500);  // the delay: nothing has moved yet
    EXPECT_EQ(UIViewAnimation::presentationFrame(*view).origin.y, 100);
    loop.advance(500);
    // 1000 ms have passed and 500 of them were the delay, so the linear curve stands at half of
    // its 1 s: y is halfway from 100 to 0, alpha halfway from 0 to 1.
    EXPECT_DOUBLE_EQ(UIViewAnimation::presentationFrame(*view).origin.y, 50);
    EXPECT_DOUBLE_EQ(UIViewAnimation::presentationAlpha(*view), 0.5);
    EXPECT_TRUE(ends.empty());
    loop.advance(500);
    EXPECT_EQ(ends, std::vector<bool>{true});
    EXPECT_FALSE(UIViewAnimation::isAnimating(*view));
    EXPECT_EQ(UIViewAnimation::presentationFrame(*view), view->frame);
}

TEST_F(ViewAnimationTest, EveryAnimationEndsOnceWhetherFinishedCancelledOrTakenOver) {
    auto a = std::make_shared<UIView>();
    auto b = std::make_shared<UIView>();
    std::vector<std::string> ends;
    // The name is copied into the inner callback because the parameter is gone by the time an
    // animation ends; "+" marks a finished end, "-" an unfinished one.
    auto record = [&](std::string name) { return [&ends, name](bool f) { ends.push_back(name + (f ? "+" : "-")); }; };

    UIViewAnimation::animate({{a, std::nullopt, 0.0}}, {.duration = 1}, record("first"));
    // The same property of the same view: the first loses its only change.
    UIViewAnimation::animate({{a, std::nullopt, 1.0}}, {.duration = 1}, record("second"));
    // Another property: both run.
    UIViewAnimation::animate({{a, CGRectMake(1, 1, 1, 1), std::nullopt}}, {.duration = 1}, record("frame"));
    const auto cancelled = UIViewAnimation::animate({{b, std::nullopt, 0.5}}, {.duration = 1}, record("cancelled"));
    UIViewAnimation::animate({}, {.duration = 0}, record("empty"));
    // The clock does not move here, so only the ends that need no time arrive: the overtaken
    // animation and the empty one.
    loop.runUntilIdle();
    EXPECT_EQ(ends, (std::vector<std::string>{"first-", "empty+"}));

    UIViewAnimation::cancel(cancelled);
    // Cancelling the same handle again must not add a second "cancelled-" to the list below.
    UIViewAnimation::cancel(cancelled);
    loop.runUntilIdle();
    // A cancelled animation shows the view's end value, not the value it had reached.
    EXPECT_EQ(UIViewAnimation::presentationAlpha(*b), 0.5);
    loop.advance(1000);
    EXPECT_EQ(ends, (std::vector<std::string>{"first-", "empty+", "cancelled-", "second+", "frame+"}));
    EXPECT_EQ(UIViewAnimation::runningCount(), 0u);
}

TEST_F(ViewAnimationTest, HostileTimingsAreClampedAndCurvesStayInRange) {
    auto view = std::make_shared<UIView>();
    bool done = false;
    UIViewAnimation::animate({{view, std::nullopt, std::nan("")}}, {.duration = std::nan(""), .delay = -5},
                             [&](bool) { done = true; });
    // A NaN alpha must not reach the view.
    EXPECT_EQ(view->alpha, 1.0);
    loop.runUntilIdle();
    EXPECT_TRUE(done);
    for (auto curve : {UIViewAnimationCurveEaseInOut, UIViewAnimationCurveEaseIn, UIViewAnimationCurveEaseOut,
                       UIViewAnimationCurveLinear}) {
        EXPECT_EQ(UIViewAnimation::curveValue(curve, -1), 0);
        EXPECT_EQ(UIViewAnimation::curveValue(curve, 2), 1);
        EXPECT_GT(UIViewAnimation::curveValue(curve, 0.5), 0);
        EXPECT_LT(UIViewAnimation::curveValue(curve, 0.5), 1);
    }
}

}  // namespace

}  // namespace view_animation_tests
