// The host pieces under native views: rectangles from pages, web view
// snapshots cut to a rectangle, fresh ids and the window's view operations.
#include <gtest/gtest.h>

#include "host/PGNativeView.hpp"
#include "host/PGObject.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "host/SLVImage.hpp"
#include "platform/Device.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

using nlohmann::json;
using platform::CGRectMake;

namespace qvtest {
namespace {

using NativeViewHostTest = PlatformTest;

// A missing left or top is 0, and a missing width or height is what remains up to the reference
// edge. In 200 x 100, left 10 and top "10px" leave 190 x 90. Percentages of left and width use the
// 200, so "50%" is 100 and "25%" is 50.
TEST_F(NativeViewHostTest, PageRectanglesAreMeasuredAgainstTheReferenceSize) {
    struct Case {
        json value;
        platform::CGRect rect;
        bool error;
    };
    const std::vector<Case> cases = {
        {json::object(), CGRectMake(0, 0, 200, 100), false},
        {{{"left", 10}, {"top", "10px"}}, CGRectMake(10, 10, 190, 90), false},
        {{{"left", "50%"}, {"width", "25%"}, {"height", 5}}, CGRectMake(100, 0, 50, 5), false},
        {{{"left", -1}}, {}, true},
        {{{"width", "wide"}}, {}, true},
        {"0,0,10,10", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // Starts as the opposite of the expected value, so a call that never writes the flag fails
        // in every row.
        bool error = !c.error;
        EXPECT_EQ(PGPluginParamHelper::getValueFromJSRect(c.value, {200, 100}, &error), c.rect);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(NativeViewHostTest, ScreenshotsCutWholePixelsAtTheScreenScaleAndEmptyCutsGiveNothing) {
    // With a scale of 2, a length in points covers twice as many snapshot pixels.
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.screenScale = 2; });
    SLVCoreAppFrame frame("f", "");
    frame.frame = CGRectMake(0, 0, 10, 10);
    const auto blank = screenshot(frame, CGRectMake(0, 0, 5, 5));  // before any load: a white page
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->pixels.pixel(2, 2)[0], 255);
    frame.webEngine().snapshot = {};
    EXPECT_FALSE(screenshot(frame, CGRectMake(0, 0, 5, 5)));  // no image at all: nothing to cut
    frame.webEngine().qvWebFrame = {};
    EXPECT_EQ(getContentRect(frame), CGRectMake(0, 0, 10, 10));  // no web view rectangle: the frame's bounds
    frame.webEngine().qvWebFrame = CGRectMake(0, 2, 10, 8);
    EXPECT_EQ(getContentRect(frame), CGRectMake(0, 2, 10, 8));

    // The 20 x 20 pixels match the frame's 10 x 10 points. The marked pixel (4,6) is point (2,3),
    // the corner of the cut below, so it must turn up at (0,0) of the result.
    frame.webEngine().snapshot = SLVSnapshot::filled(20, 20, 255, 255, 255);
    frame.webEngine().snapshot.setPixel(4, 6, 1, 2, 3);
    // The cut starts at pixel row 6 of 20, so 14 rows remain of the 200 asked for. The width of 4
    // points fits and gives 8 pixels.
    auto cut = screenshot(frame, CGRectMake(2, 3, 4, 100));  // runs past the bottom
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->scale, 2);
    EXPECT_EQ(cut->pixels.width, 8);
    EXPECT_EQ(cut->pixels.height, 14);
    EXPECT_EQ(cut->pixels.pixel(0, 0)[0], 1);
    EXPECT_DOUBLE_EQ(cut->width(), 4);
    // Point 10 is pixel 20, the first one past the right edge, so nothing overlaps. The next call
    // has no width and gives nothing either.
    EXPECT_FALSE(screenshot(frame, CGRectMake(10, 0, 5, 5)));  // beside the snapshot
    EXPECT_FALSE(screenshot(frame, CGRectMake(1, 1, 0, 5)));
}

TEST_F(NativeViewHostTest, FreshIdsCarryTheirPrefixAndDiffer) {
    const auto a = PGObject::genUUID("N__nativeView");
    const auto b = PGObject::genUUID("N__nativeView");
    // A match at position 0 means that the id begins with the prefix; the size check then makes
    // sure that something follows it.
    EXPECT_EQ(a.rfind("N__nativeView", 0), 0u);
    EXPECT_GT(a.size(), std::string("N__nativeView").size());
    EXPECT_NE(a, b);
}

TEST_F(NativeViewHostTest, TheWindowKeepsItsViewsUntilClosedAndShowsOneBelowAnother) {
    auto ctx = std::make_shared<SLVCoreAppContext>();
    auto& w = ctx->appWindow();
    // A view is registered under two ids, the first for getNativeViewById and the second for
    // getNativeViewByJSId.
    auto a = w.createNativeViewById("a", "ja", {{"width", 10}}, "");
    auto b = w.createNativeViewById("b", "jb", json::object(), "");
    EXPECT_EQ(w.getNativeViewByJSId("jb"), b);
    w.showNView(b);
    // Passing b as the second argument puts a beneath it although a is shown later. Subviews run
    // from back to front, so a comes first.
    w.showNView(a, b);
    ASSERT_EQ(w.view()->subviews().size(), 2u);
    EXPECT_EQ(w.view()->subviews()[0], a);
    // A new view under a known id replaces (and closes) the old one.
    auto again = w.createNativeViewById("a", "ja2", json::object(), "");
    // The local pointer keeps the replaced view alive, which makes it possible to check that it
    // has left the window. Its page id "ja" is forgotten along with it.
    EXPECT_FALSE(a->superview());
    EXPECT_EQ(w.getNativeViewById("a"), again);
    EXPECT_FALSE(w.getNativeViewByJSId("ja"));
    std::weak_ptr<PGNativeView> gone = b;
    w.closeNView(b);
    // The test's own reference has to go first; the weak pointer then expires only if the window
    // and its view tree have let go as well.
    b.reset();
    EXPECT_TRUE(gone.expired());  // nothing keeps a closed view
    EXPECT_FALSE(w.getNativeViewById("b"));
}

}  // namespace
}  // namespace qvtest
