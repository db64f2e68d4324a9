// Transitions between native views on the virtual clock.
#include <fstream>

#include "platform/Image.hpp"
#include "platform/ViewAnimation.hpp"
#include "plugins/nativeui/PGNVAnimation.hpp"
#include "plugins/nativeui/tests/NativeObjFixture.hpp"

using nlohmann::json;
using platform::CGRectMake;
using platform::UIViewAnimation;

namespace qvtest {
namespace {

class TransitionTest : public NativeObjTest {
protected:
    // View b is given the frame (0, 0, 200, 100) so that its width differs from a's 100; tests can
    // then tell which view's width a distance was taken from. Neither view is in the window yet.
    void SetUp() override {
        NativeObjTest::SetUp();
        a = makeView("a");  // (10, 20, 100, 80)
        b = makeView("b");
        call("setStyle", {nullptr, "b", {{"left", 0}, {"top", 0}, {"width", 200}, {"height", 100}}});
    }
    void advance(std::int64_t ms) { platform::MainLoop::shared().advance(ms); }
    // The frame on screen at this moment of the animation; v->frame can already hold the end value
    // while the view is still moving.
    double x(const std::shared_ptr<PGNativeView>& v) { return UIViewAnimation::presentationFrame(*v).origin.x; }
    // Looks among direct children for the tag and returns null when there is none, which is how
    // tests see that a mask was removed.
    std::shared_ptr<platform::UIView> mask(const std::shared_ptr<PGNativeView>& v) {
        for (const auto& s : v->subviews())
            if (s->tag == "mask") return s;
        return nullptr;
    }
    std::shared_ptr<PGNativeView> a, b;
};

TEST_F(TransitionTest, OptionsReadTypeAndMilliseconds) {
    struct Case {
        json value;
        int type;
        double seconds;
    };
    // Type numbers are 0 pop-in, 1 pop-out, 2 slide-in-right and 3 slide-out-right. A bare string
    // is not an options object, so "pop-out" alone gives the defaults of 0 and 0.3 s; an unknown
    // type also gives 0. Durations are milliseconds: 500 becomes 0.5, the string "500" is ignored,
    // -40 is raised to 0 and 1e300 is held at 3600 seconds.
    const std::vector<Case> cases = {
        {nullptr, 0, 0.3},
        {"pop-out", 0, 0.3},
        {{{"type", "POP-OUT"}}, 1, 0.3},
        {{{"type", "Slide-In-Right"}, {"duration", 500}}, 2, 0.5},
        {{{"type", "slide-out-right"}, {"duration", "500"}}, 3, 0.3},
        {{{"type", "zoom"}, {"duration", -40}}, 0, 0},
        {{{"duration", 1e300}}, 0, 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        auto o = PGNVAnimationOptions::optionsWithJSON(c.value);
        EXPECT_EQ(o->type, c.type);
        EXPECT_DOUBLE_EQ(o->duration, c.seconds);
    }
}

TEST_F(TransitionTest, SlideInComesFromTheRightOverTheDurationLessEightyMilliseconds) {
    call("startAnimation", {{{"type", "slide-in-right"}}, {{"viewId", "a"}}, nullptr, "cb"});
    EXPECT_EQ(a->superview(), ctx->appWindow().view());
    // View a rests at x 10 and is 100 wide, so it starts one width to the right, at 110. The
    // default 300 ms less 80 leaves 220, split here into two steps of 110.
    EXPECT_DOUBLE_EQ(x(a), 110);
    advance(110);
    EXPECT_GT(x(a), 10);
    EXPECT_LT(x(a), 110);
    EXPECT_TRUE(records("cb").empty());
    advance(110);  // 0.22 s
    EXPECT_DOUBLE_EQ(x(a), 10);
    auto got = records("cb");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, 0);
}

TEST_F(TransitionTest, PopInWithOneViewRunsAsASlideInAndPopOutAsASlideOut) {
    // An empty options object means pop-in, which needs two views; "nobody" is not found, so a
    // slides in alone and has no mask.
    call("startAnimation", {json::object(), {{"viewId", "a"}}, {{"viewId", "nobody"}}, "in"});
    EXPECT_DOUBLE_EQ(x(a), 110);
    EXPECT_FALSE(mask(a));
    advance(220);
    EXPECT_EQ(records("in").size(), 1u);
    call("startAnimation", {{{"type", "pop-out"}, {"duration", 100}}, {{"viewId", "a"}}, nullptr, "out"});
    EXPECT_DOUBLE_EQ(x(a), 10);
    advance(100);
    EXPECT_DOUBLE_EQ(x(a), 110);
    EXPECT_EQ(records("out").size(), 1u);
}

TEST_F(TransitionTest, PopInMovesTheTopOverTheBottomUnderAGrowingMask) {
    // a is the bottom view (first), b comes over it (second).
    call("startAnimation", {{{"duration", 400}}, {{"viewId", "a"}}, {{"viewId", "b"}}, "cb"});
    ASSERT_EQ(ctx->appWindow().view()->subviews().size(), 2u);
    EXPECT_EQ(ctx->appWindow().view()->subviews()[1], b);  // the top view is shown last
    auto m = mask(a);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->frame, CGRectMake(0, 0, 100, 80));
    EXPECT_DOUBLE_EQ(x(b), 200);  // TP.x + TP.width
    EXPECT_DOUBLE_EQ(x(a), 10);
    EXPECT_DOUBLE_EQ(UIViewAnimation::presentationAlpha(*m), 0);
    advance(200);
    EXPECT_LT(x(b), 200);
    EXPECT_LT(x(a), 10);
    advance(200);
    EXPECT_DOUBLE_EQ(x(b), 0);
    EXPECT_DOUBLE_EQ(a->frame.origin.x, 10 - 25 - 100);  // a quarter, then a whole width further left
    EXPECT_EQ(records("cb").size(), 1u);
    EXPECT_FALSE(mask(a));  // the mask goes when the transition ends
}

TEST_F(TransitionTest, PopOutReturnsTheBottomAndSendsTheTopAwayThenPutsItBack) {
    call("show", {nullptr, "b"});
    call("startAnimation", {{{"type", "pop-out"}, {"duration", 400}}, {{"viewId", "a"}}, {{"viewId", "b"}}, "cb"});
    // b was shown and a was not: a goes right below b.
    ASSERT_EQ(ctx->appWindow().view()->subviews().size(), 2u);
    EXPECT_EQ(ctx->appWindow().view()->subviews()[0], a);
    auto m = mask(a);
    ASSERT_TRUE(m);
    // The bottom view starts a quarter of its width to the left, at 10 - 25 = -15, and comes back
    // to 10.
    EXPECT_DOUBLE_EQ(x(a), 10 - 25);
    EXPECT_DOUBLE_EQ(UIViewAnimation::presentationAlpha(*m), 0.2);
    // Stops 1 ms before the end, because the end puts b back at x 0 and the distance it travelled
    // could no longer be read. The target is 10 + 100 = 110, taken from a's frame, not from b's
    // width of 200.
    advance(399);
    EXPECT_NEAR(x(b), 110, 0.1);  // BV.x + BV.width
    EXPECT_NEAR(UIViewAnimation::presentationAlpha(*m), 0, 0.01);
    advance(1);
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(a->frame, CGRectMake(10, 20, 100, 80));
    EXPECT_EQ(b->frame, CGRectMake(0, 0, 200, 100));  // back at TP
    EXPECT_FALSE(mask(a));
    EXPECT_EQ(records("cb").size(), 1u);
}

TEST_F(TransitionTest, ClearingRestoresHiddenStateFramesAndSuperviewsAndIsHarmlessTwice) {
    call("hide", {nullptr, "b"});
    call("show", {nullptr, "b"});
    call("hide", {nullptr, "b"});  // b: in the window, hidden; a: nowhere
    call("startAnimation", {json::object(), {{"viewId", "a"}}, {{"viewId", "b"}}, "cb"});
    advance(100);
    // The transition has to show b to move it, which is why clearing must hide it again.
    EXPECT_FALSE(b->hidden);
    ASSERT_EQ(obj->animations().size(), 1u);
    call("clearAnimation", json::array());
    EXPECT_TRUE(obj->animations().empty());
    EXPECT_TRUE(b->hidden);
    EXPECT_TRUE(b->superview());
    EXPECT_FALSE(a->superview());
    EXPECT_EQ(a->frame, CGRectMake(10, 20, 100, 80));
    EXPECT_EQ(b->frame, CGRectMake(0, 0, 200, 100));
    EXPECT_FALSE(mask(a));
    // The cut-short transition still ends once, after the views are back.
    auto got = records("cb");
    ASSERT_EQ(got.size(), 1u);
    // A transition cut short answers like a finished one, with status 1 and payload 0, not with
    // the status 2 of a refused call.
    EXPECT_EQ(got[0].status, 1);
    EXPECT_EQ(got[0].payload, 0);
    call("clearAnimation", json::array());
    advance(1000);
    EXPECT_EQ(a->frame, CGRectMake(10, 20, 100, 80));  // the cancelled end steps never run
    EXPECT_EQ(records("cb").size(), 1u);
}

TEST_F(TransitionTest, ClearingAfterTheEndAnswersNothingMore) {
    call("startAnimation", {{{"type", "slide-in-right"}}, {{"viewId", "a"}}, nullptr, "cb"});
    advance(300);
    ASSERT_EQ(records("cb").size(), 1u);
    call("clearAnimation", json::array());
    advance(1000);
    EXPECT_EQ(records("cb").size(), 1u);
}

TEST_F(TransitionTest, ThePluginGoingUndoesEveryTransitionAndAnswersNobody) {
    call("startAnimation", {{{"type", "slide-in-right"}}, {{"viewId", "a"}}, nullptr, "cb1"});
    call("startAnimation", {{{"type", "slide-in-right"}}, {{"viewId", "b"}}, nullptr, "cb2"});
    // Destroys the plugin in mid-transition. The views outlive it through the test's pointers, and
    // the checks follow without running the loop, so the undo takes place during destruction.
    obj.reset();
    EXPECT_FALSE(a->superview());
    EXPECT_FALSE(b->superview());
    EXPECT_EQ(a->frame, CGRectMake(10, 20, 100, 80));
    advance(1000);
    EXPECT_TRUE(records("cb1").empty());
    EXPECT_TRUE(records("cb2").empty());
}

TEST_F(TransitionTest, AMissingFirstViewIsRefusedAndTextMakesAnAnonymousView) {
    // The second view exists, but a missing first view still ends the call; a is not taken in its
    // place.
    call("startAnimation", {json::object(), {{"viewId", "nobody"}}, {{"viewId", "a"}}, "none1"});
    call("startAnimation", {json::object(), "not a view", nullptr, "none2"});
    call("startAnimation", json::array({json::object()}));
    EXPECT_TRUE(obj->animations().empty());
    EXPECT_FALSE(a->superview());
    for (const char* cb : {"none1", "none2"}) {
        auto got = records(cb);
        ASSERT_EQ(got.size(), 1u) << cb;
        EXPECT_EQ(got[0].status, 2);
        EXPECT_EQ(got[0].payload["code"], -1);
    }

    const json texts = {{"value", "hello"}, {"textRect", {{"top", 1}}}};
    call("startAnimation", json::array({{{"type", "slide-in-right"}}, {{"texts", texts}}, nullptr, "t"}));
    ASSERT_EQ(obj->animations().size(), 1u);
    auto anon = std::dynamic_pointer_cast<PGNativeView>(obj->animations()[0]->bottomView);
    ASSERT_TRUE(anon);
    // rfind with position 0 looks at the start alone, so a result of 0 means the id has this
    // prefix.
    EXPECT_EQ(anon->viewUUID.rfind("N__nativeView", 0), 0u);
    ASSERT_EQ(anon->drawList().size(), 1u);
    EXPECT_EQ(anon->drawList()[0].text, "hello");
    advance(300);
    EXPECT_EQ(records("t").size(), 1u);
}

TEST_F(TransitionTest, ABitmapIdMakesAnAnonymousViewShowingTheBitmap) {
    auto png = platform::image::encodePNG(platform::image::solid(3, 3, 0x00FF00FFu));
    ASSERT_TRUE(png);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // "Bitmap" loads it.
    std::ofstream(ctx->appInfo().wwwPath / "g.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    call("Bitmap", {"bmp", nullptr, "_www/g.png"});
    // No view has this id, so the bitmap named by uuid is used instead; without it the call would
    // be refused as in the test above.
    call("startAnimation", {{{"type", "slide-in-right"}}, {{"viewId", "nobody"}, {"uuid", "bmp"}}, nullptr, "cb"});
    ASSERT_EQ(obj->animations().size(), 1u);
    auto anon = std::dynamic_pointer_cast<PGNativeView>(obj->animations()[0]->bottomView);
    ASSERT_TRUE(anon);
    ASSERT_EQ(anon->drawList().size(), 1u);
    ASSERT_TRUE(anon->drawList()[0].image);
    EXPECT_EQ(anon->drawList()[0].image->pixels.width, 3);
    EXPECT_EQ(anon->superview(), ctx->appWindow().view());
}

TEST_F(TransitionTest, TheViewsOwnAnimationAnswersZeroAtTheEnd) {
    call("view_animate", {nullptr, "a", {{"type", "fade-in"}, {"duration", 200}}, "cb"});
    EXPECT_DOUBLE_EQ(UIViewAnimation::presentationAlpha(*a), 0);
    advance(200);
    EXPECT_DOUBLE_EQ(a->alpha, 1);
    auto got = records("cb");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, 0);

    // An unknown view is refused with no clock advance, by the same status 2 and code -1 that
    // startAnimation uses.
    call("view_animate", {nullptr, "nobody", {{"type", "fade-in"}}, "gone"});
    got = records("gone");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, 2);
    EXPECT_EQ(got[0].payload["code"], -1);
}

}  // namespace
}  // namespace qvtest
