/*
 * Checks images, buttons, the activity indicator and view layout against real PNG files and the
 * real main loop. The fixture points the shared main bundle at a package folder under the test
 * root, so image names resolve to files the tests have just written. Layout is deferred work: a
 * request does nothing visible until the loop is drained or the view is told to lay out at once.
 */
#include "platform/Controls.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/Bundle.hpp"
#include "platform/Image.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/UIApplication.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace controls_tests {

namespace {

using namespace platform;

class ControlsTest : public qvtest::PlatformTest {
protected:
    // The base SetUp has to run first because root is used right after it. The old bundle path is
    // saved before it is replaced, since the bundle is shared by the whole process.
    void SetUp() override {
        PlatformTest::SetUp();
        previousBundle = Bundle::mainBundle().path();
        std::filesystem::create_directories(root / "pkg" / "Res.bundle");
        Bundle::mainBundle().setPath(root / "pkg");
    }
    // Undoes SetUp in reverse order, so the shared bundle no longer points into the test root when
    // the base class tears down.
    void TearDown() override {
        Bundle::mainBundle().setPath(previousBundle);
        PlatformTest::TearDown();
    }
    // Sizes are in pixels, and the name is relative to the package folder, whose Res.bundle
    // subfolder SetUp has created. A failed ASSERT_TRUE returns from this helper only; the calling
    // test goes on.
    void writePNG(const std::string& name, int w, int h) {
        auto png = image::encodePNG(image::solid(w, h, 0xff0000ff));
        ASSERT_TRUE(png);
        std::ofstream(root / "pkg" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    }
    std::filesystem::path previousBundle;
};

TEST_F(ControlsTest, NamedImagesPreferTheLargestScaleAndMissingOrBrokenFilesGiveNil) {
    writePNG("Res.bundle/bar.png", 10, 4);
    writePNG("Res.bundle/bar@2x.png", 20, 8);
    auto bar = UIImage::imageNamed("Res.bundle/bar");
    ASSERT_TRUE(bar);
    // Both files exist, so the @2x one wins. Its 20 x 8 pixels at scale 2 give 10 x 4 points, the
    // same size as the plain file.
    EXPECT_EQ(bar->scale(), 2);
    EXPECT_EQ(bar->size().width, 10);
    EXPECT_EQ(bar->size().height, 4);

    writePNG("Res.bundle/only.png", 6, 6);
    ASSERT_TRUE(UIImage::imageNamed("Res.bundle/only"));
    EXPECT_EQ(UIImage::imageNamed("Res.bundle/only")->scale(), 1);

    // The file exists but does not decode, which must look the same to the caller as a missing
    // file.
    std::ofstream(root / "pkg" / "Res.bundle" / "broken.png") << "not an image";
    EXPECT_FALSE(UIImage::imageNamed("Res.bundle/broken"));
    EXPECT_FALSE(UIImage::imageNamed("Res.bundle/absent"));
    EXPECT_FALSE(UIImage::imageNamed("../outside"));
    EXPECT_FALSE(UIImage::imageNamed(""));
}

TEST_F(ControlsTest, ColourImagesHaveTheirSizeInPointsAndRefuseEmptySizes) {
    auto img = UIImage::imageWithColor(0x00ff00ff, {3, 2}, 2);
    ASSERT_TRUE(img);
    // 3 x 2 points at scale 2 make 6 x 4 pixels.
    EXPECT_EQ(img->pixelWidth(), 6);
    EXPECT_EQ(img->pixelHeight(), 4);
    EXPECT_EQ(img->size().width, 3);
    EXPECT_EQ(image::probe(img->data())->format, image::Format::PNG);
    EXPECT_FALSE(UIImage::imageWithColor(0, {0, 5}));
    EXPECT_FALSE(UIImage::imageWithColor(0, {1e9, 1e9}));
}

TEST_F(ControlsTest, ButtonsSendTheirEventsInOrderOnlyWhileEnabledAndShown) {
    auto button = std::make_shared<UIButton>(CGRectMake(0, 0, 22, 22));
    std::vector<std::string> sent;
    button->addTarget([&](UIButton&) { sent.push_back("down"); }, UIControlEventTouchDown);
    const auto up = button->addTarget([&](UIButton&) { sent.push_back("up"); }, UIControlEventTouchUpInside);
    // An action may remove targets while the button sends.
    button->addTarget([&](UIButton& b) { sent.push_back("up2"); b.removeTarget(up); }, UIControlEventTouchUpInside);
    // up2 removes up during the first tap, after up has already run. The second tap therefore
    // sends only down and up2.
    EXPECT_TRUE(button->tap());
    EXPECT_EQ(sent, (std::vector<std::string>{"down", "up", "up2"}));
    sent.clear();
    EXPECT_TRUE(button->tap());
    EXPECT_EQ(sent, (std::vector<std::string>{"down", "up2"}));

    sent.clear();
    button->enabled = false;
    EXPECT_FALSE(button->tap());
    button->enabled = true;
    button->hidden = true;
    EXPECT_FALSE(button->tap());
    EXPECT_TRUE(sent.empty());
}

TEST_F(ControlsTest, ButtonImagesFallBackToTheNormalState) {
    UIButton button;
    auto normal = UIImage::imageWithColor(0xffffffff, {1, 1});
    auto pressed = UIImage::imageWithColor(0x000000ff, {1, 1});
    button.setBackgroundImage(normal, UIControlStateNormal);
    button.setBackgroundImage(pressed, UIControlStateHighlighted);
    EXPECT_EQ(button.backgroundImageForState(UIControlStateHighlighted), pressed);
    // No image was set for the selected state, so the lookup falls back to the normal one.
    EXPECT_EQ(button.backgroundImageForState(UIControlStateSelected), normal);
    button.setTitle("Close", UIControlStateNormal);
    EXPECT_EQ(button.titleForState(UIControlStateDisabled), "Close");
}

TEST_F(ControlsTest, ActivityIndicatorHidesWhileStopped) {
    UIActivityIndicatorView spinner(UIActivityIndicatorViewStyleWhite);
    EXPECT_TRUE(spinner.hidden);
    spinner.startAnimating();
    EXPECT_TRUE(spinner.isAnimating());
    EXPECT_FALSE(spinner.hidden);
    spinner.stopAnimating();
    EXPECT_TRUE(spinner.hidden);
}

// Counts layout passes, so a test can tell a merged request from a repeated one.
struct CountingView : UIView {
    int layouts = 0;
    void layoutSubviews() override { ++layouts; }
};

TEST_F(ControlsTest, LayoutRequestsCoalesceIntoOnePassOnTheMainQueue) {
    auto view = std::make_shared<CountingView>();
    view->setNeedsLayout();
    view->setNeedsLayout();
    EXPECT_EQ(view->layouts, 0);
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(view->layouts, 1);
    // The immediate pass uses up the pending request, so draining the loop adds nothing: the count
    // goes from 1 to 2, not 3.
    view->setNeedsLayout();
    view->layoutIfNeeded();
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(view->layouts, 2);
    view->layoutIfNeeded();
    EXPECT_EQ(view->layouts, 2);
}

TEST_F(ControlsTest, CentreMovesTheFrameAroundItsMiddle) {
    UIView view(CGRectMake(0, 0, 93, 34));
    view.setCenter({100, 200});
    // The origin is the centre less half the size: 100 - 46.5 = 53.5 and 200 - 17 = 183.
    EXPECT_EQ(view.frame, CGRectMake(53.5, 183, 93, 34));
    EXPECT_EQ(view.center().x, 100);
}

}  // namespace

}  // namespace controls_tests
