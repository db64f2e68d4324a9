/*
 * Tests the small views of the web cashier one by one: the progress bar, the toolbar, the alert
 * wrapper, the loading indicator and the views that turn with the status bar. The main loop and
 * its clock are simulated, so timers and animations move only when a test calls advance(), and
 * work put on the main queue runs only when pump() is called or the clock moves. Several checks
 * stand deliberately before pump(), to show that something is queued and not done at once. Views
 * attach to the key window which the fixture creates for each test.
 */
#include <cmath>
#include <fstream>
#include <numbers>

#include <gtest/gtest.h>

#include "connectors/alipay/webcashier/APayAlertView.hpp"
#include "connectors/alipay/webcashier/APayH5WapViewToolbar.hpp"
#include "connectors/alipay/webcashier/APayLoadView.hpp"
#include "connectors/alipay/webcashier/MQPWebProgress.hpp"
#include "platform/Bundle.hpp"
#include "platform/Device.hpp"
#include "platform/Image.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/ViewAnimation.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace cashier_pieces_tests {

namespace {

using namespace alipay;
using platform::CGRectMake;

class CashierPiecesTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The loading text depends on this value, so a leftover would change what the loading
        // tests see.
        platform::UserDefaults::standardUserDefaults().removeObjectForKey("ali_paymenttype");
        const auto screen = platform::UIScreen::mainScreen().bounds();
        window = std::make_shared<platform::UIWindow>(screen);
        window->setRootViewController(std::make_shared<platform::UIViewController>());
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Dismissing is queued work. It is run here while the window still exists, so the
        // indicator is gone before the next test creates its own window.
        APayLoadView::dismissLoading();
        platform::MainLoop::shared().runUntilIdle();
        window.reset();
        PlatformTest::TearDown();
    }
    void pump() { platform::MainLoop::shared().runUntilIdle(); }
    void advance(std::int64_t ms) { platform::MainLoop::shared().advance(ms); }
    void setSystemVersion(const std::string& version) {
        platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) { p.systemVersion = version; });
    }
    std::shared_ptr<platform::UIWindow> window;
};

// ---- progress bar

TEST_F(CashierPiecesTest, ProgressCreepsFastThenSlowlyThenWaitsBelowTheEnd) {
    // One timer tick from different positions: 0.006 is added at 0.5 and 0.7, 0.0013 at 0.8 and
    // 0.9, and nothing at 0.91. The bar thus cannot fill up by itself; stopProgress() has to do
    // that.
    struct Case {
        float from;
        float to;
    } cases[] = {
        {0.5f, 0.506f}, {0.7f, 0.706f}, {0.8f, 0.8013f}, {0.9f, 0.9013f}, {0.91f, 0.91f},
    };
    auto bar = MQPWebProgress::initWithFrame(CGRectMake(0, 0, 200, 2));
    for (const auto& c : cases) {
        bar->setProgress(c.from);
        bar->handleTimer();
        EXPECT_NEAR(bar->progress(), c.to, 1e-6) << c.from;
    }
}

TEST_F(CashierPiecesTest, ProgressTimerTicksOnTheClockUntilStopped) {
    auto bar = MQPWebProgress::initWithFrame(CGRectMake(0, 0, 200, 2));
    EXPECT_FALSE(bar->userInteractionEnabled);
    bar->startProgress();
    // Starting sets a small first value, before any tick has run.
    EXPECT_NEAR(bar->progress(), 0.001f, 1e-7);
    EXPECT_TRUE(bar->hasTimer());
    advance(200);  // ten ticks
    // Ten ticks in 200 ms means one every 20 ms. All of them are in the fast range, so the bar
    // reaches 0.001 + 10 * 0.006 = 0.061.
    EXPECT_NEAR(bar->progress(), 0.001f + 10 * 0.006f, 1e-4);
    bar->stopProgress();
    EXPECT_FALSE(bar->hasTimer());
    const float stopped = bar->progress();
    // A tick that survived stopProgress() would move the bar within this second.
    advance(1000);
    EXPECT_EQ(bar->progress(), stopped);
}

TEST_F(CashierPiecesTest, StopFillsTheBarThenFadesAfterADelayAndResetsItsWidth) {
    auto bar = MQPWebProgress::initWithFrame(CGRectMake(0, 0, 200, 2));
    bar->setProgress(0.5f);
    // The width is the progress times the width of the whole bar: 0.5 * 200 = 100.
    EXPECT_EQ(bar->progressBarView()->frame.size.width, 100);
    bar->stopProgress();
    auto view = bar->progressBarView();
    // The frame takes its final value as soon as the animation is set up. What is on screen at a
    // given moment has to be read through the presentation functions used below.
    EXPECT_EQ(view->frame.size.width, 200);
    advance(270);  // grown, not yet faded (fade starts at 0.1 s, lasts 0.27 s)
    EXPECT_EQ(platform::UIViewAnimation::presentationFrame(*view).size.width, 200);
    EXPECT_GT(platform::UIViewAnimation::presentationAlpha(*view), 0.0);
    // Now 470 ms after the stop, past the end of the fade at 100 + 270 = 370 ms, so the step that
    // follows the fade has put the width back to 0.
    advance(200);
    pump();
    EXPECT_EQ(view->alpha, 0);
    EXPECT_EQ(view->frame.size.width, 0);
    // Loading again shows the bar.
    bar->setProgress(0.3f, true);
    advance(300);
    EXPECT_EQ(view->alpha, 1);
    EXPECT_NEAR(view->frame.size.width, 60, 1e-4);  // 0.3 as a 32-bit value
}

TEST_F(CashierPiecesTest, ADestroyedProgressBarLeavesNoTimerBehind) {
    // Timers are counted against this number, since others may already be pending in the shared
    // loop.
    const std::size_t before = platform::MainLoop::shared().pendingTimers();
    auto bar = MQPWebProgress::initWithFrame(CGRectMake(0, 0, 200, 2));
    std::weak_ptr<MQPWebProgress> weak = bar;
    bar->startProgress();
    EXPECT_EQ(platform::MainLoop::shared().pendingTimers(), before + 1);
    bar.reset();
    EXPECT_TRUE(weak.expired());  // the timer does not keep the bar alive
    EXPECT_EQ(platform::MainLoop::shared().pendingTimers(), before);
    // Moves the clock over several tick times; a tick that was left behind would run on the
    // destroyed bar here.
    advance(100);
}

// ---- toolbar

TEST_F(CashierPiecesTest, ToolbarButtonsSitAtTheirPlacesAndCallTheirBlocks) {
    auto toolbar = APayH5WapViewToolbar::initWithFrame(CGRectMake(0, 0, 320, 44), "AlipaySDK.bundle");
    // The buttons are 22 wide and high with a margin of 20 at the sides. In a height of 44 they
    // start at (44 - 22) / 2 = 11, and the right one at 320 - 20 - 22 = 278.
    EXPECT_EQ(toolbar->shutDownButton()->frame, CGRectMake(20, 11, 22, 22));
    EXPECT_EQ(toolbar->refreshButton()->frame, CGRectMake(278, 11, 22, 22));
    EXPECT_FALSE(toolbar->bgImageView()->image);  // no images in this package

    int closes = 0, refreshes = 0;
    toolbar->shutDownButton()->tap();  // no blocks yet: nothing happens
    toolbar->setShutDown([&] { ++closes; }, [&] { ++refreshes; });
    toolbar->shutDownButton()->tap();
    toolbar->refreshButton()->tap();
    toolbar->refreshButton()->tap();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(refreshes, 2);

    toolbar->frame.size.width = 400;
    // Writing to the frame's field does not itself ask for a new layout, so that is requested
    // here. The left button keeps its place, while the right one moves to 400 - 20 - 22 = 358.
    toolbar->setNeedsLayout();
    pump();
    EXPECT_EQ(toolbar->refreshButton()->frame, CGRectMake(358, 11, 22, 22));
    EXPECT_EQ(toolbar->bgImageView()->frame, CGRectMake(0, 0, 400, 44));
}

TEST_F(CashierPiecesTest, ToolbarImagesComeFromTheNamedBundle) {
    const auto previous = platform::Bundle::mainBundle().path();
    std::filesystem::create_directories(root / "pkg" / "AlipaySDK.bundle");
    auto png = platform::image::encodePNG(platform::image::solid(4, 4, 0x336699ff));
    // The stream is a temporary object, so the file is written and closed at the end of this
    // statement, before the toolbar looks for it. The @2x in the name gives the image its scale of
    // 2.
    std::ofstream(root / "pkg" / "AlipaySDK.bundle" / "refresh@2x.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    // The bundle is shared by the process. Its path is changed after the image exists and put back
    // at the end of the test.
    platform::Bundle::mainBundle().setPath(root / "pkg");
    auto toolbar = APayH5WapViewToolbar::initWithFrame(CGRectMake(0, 0, 320, 44), "AlipaySDK.bundle");
    auto image = toolbar->refreshButton()->backgroundImageForState(platform::UIControlStateHighlighted);
    ASSERT_TRUE(image);  // "refresh_click" is missing: the normal image shows
    EXPECT_EQ(image->scale(), 2);
    platform::Bundle::mainBundle().setPath(previous);
}

// ---- alert wrapper

struct RecordingAlertDelegate : APayAlertViewDelegate {
    // Keeps the indexes in the order they were reported, so a test sees both which button was
    // reported and whether it was reported twice.
    std::vector<long long> clicks;
    void alertViewClickedButtonAtIndex(APayAlertView&, long long index) override { clicks.push_back(index); }
};

// The cancel button is number 0 and the others follow in the order given, so OK is 1 and Later is
// 2. An action without a title is refused with -1 and takes no number.
TEST_F(CashierPiecesTest, AlertControllerButtonsAreNumberedFromTheCancelButtonAndTapsReachTheDelegateLater) {
    auto delegate = std::make_shared<RecordingAlertDelegate>();
    auto alert = APayAlertView::initWithTitle("Pay", "Open the wallet?", delegate, "Cancel", {"OK", "Later"});
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->totalIndex(), 3);
    EXPECT_EQ(alert->actionWithTitle(std::nullopt, 0), -1);
    alert->show();
    auto host = alert->bottomContrller();
    ASSERT_TRUE(host);
    // The alert needs a controller to be presented from. The wrapper brings its own and puts that
    // controller's view on the key window.
    EXPECT_EQ(host->view()->superview(), window);
    ASSERT_EQ(host->presentedViewController(), alert->alertContrller());

    ASSERT_TRUE(platform::AlertTester::tapAction("Later", host));
    EXPECT_TRUE(delegate->clicks.empty());  // told on the main queue, not inside the tap
    pump();
    EXPECT_EQ(delegate->clicks, std::vector<long long>{2});

    // Having answered, the wrapper no longer follows the application.
    platform::UIApplication::shared().deliverEvent("resignActive", nlohmann::json::object());
    pump();
    EXPECT_EQ(delegate->clicks, std::vector<long long>{2});
}

TEST_F(CashierPiecesTest, ResigningActiveDismissesWithTheCancelIndexOnce) {
    auto delegate = std::make_shared<RecordingAlertDelegate>();
    platform::UIApplication::shared().setDelegate(nullptr);
    auto alert = APayAlertView::initWithTitle("Pay", "", delegate, "Cancel", {"OK"});
    alert->show();
    // Held by the test, because the wrapper lets go of its host when it is dismissed and the view
    // could not be checked afterwards.
    auto hostView = alert->bottomContrller()->view();
    platform::NotificationCenter::defaultCenter().post("UIApplicationWillResignActiveNotification");
    // Posted a second time before the queue runs. Having dismissed once, the wrapper must not
    // report the cancel index again.
    platform::NotificationCenter::defaultCenter().post("UIApplicationWillResignActiveNotification");
    pump();
    EXPECT_EQ(delegate->clicks, std::vector<long long>{0});
    EXPECT_FALSE(alert->alertContrller());
    EXPECT_FALSE(hostView->superview());
}

// Taken off screen with a controller below it, the alert reports button 0
// once and lets go of its host, as when the application resigns active.
TEST_F(CashierPiecesTest, AnAlertTakenAlongFromBelowReportsButtonZeroOnce) {
    auto delegate = std::make_shared<RecordingAlertDelegate>();
    auto alert = APayAlertView::initWithTitle("Pay", "", delegate, std::nullopt, {"OK"});
    alert->show();
    auto host = alert->bottomContrller();
    auto below = std::make_shared<platform::UIViewController>();
    // Presenting the host from another controller puts the alert above it, so dismissing that one
    // takes the alert off screen without any button being tapped.
    ASSERT_TRUE(below->presentViewController(host, false, nullptr));
    below->dismissViewController();
    pump();
    EXPECT_EQ(delegate->clicks, std::vector<long long>{0});
    EXPECT_FALSE(alert->alertContrller());
    EXPECT_FALSE(host->view()->superview());
    platform::NotificationCenter::defaultCenter().post("UIApplicationWillResignActiveNotification");
    pump();
    EXPECT_EQ(delegate->clicks, std::vector<long long>{0});
}

TEST_F(CashierPiecesTest, LegacyAlertsNumberTheirOwnButtons) {
    // Has to come before the wrapper is created, as the system version decides there whether it
    // holds an alert view or an alert controller.
    setSystemVersion("7.1");
    auto delegate = std::make_shared<RecordingAlertDelegate>();
    auto alert = APayAlertView::initWithTitle("Pay", "", delegate, "Cancel", {"OK"});
    ASSERT_TRUE(alert->alertView());
    EXPECT_FALSE(alert->alertContrller());
    // The return value is -1 in this mode, yet the button is added: Cancel, OK and Later make
    // three, and Later answers to index 2.
    EXPECT_EQ(alert->actionWithTitle("Later", 0), -1);
    EXPECT_EQ(alert->alertView()->numberOfButtons(), 3);
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    alert->show();
    ASSERT_TRUE(platform::AlertTester::tapAlertViewButton("Later"));
    pump();
    EXPECT_EQ(delegate->clicks, std::vector<long long>{2});
}

// An empty wrapper must put up with the whole life of a normal one: being asked for indexes, shown
// and destroyed, with the queue run afterwards.
TEST_F(CashierPiecesTest, AWrapperWithoutAlertAnswersMinusOne) {
    auto alert = APayAlertView::init();
    EXPECT_EQ(alert->cancelButtonIndex(), -1);
    EXPECT_EQ(alert->actionWithTitle("OK", 0), -1);
    alert->show();  // nothing to show
    alert.reset();
    pump();
}

TEST_F(CashierPiecesTest, DestroyingAShownAlertTakesItOffScreen) {
    auto alert = APayAlertView::initWithTitle("Pay", "", {}, "Cancel", {});
    alert->show();
    // Keeps the host alive beyond the wrapper, so it can be seen that the destructor cleared the
    // presentation and removed the view, and that they did not merely vanish with their owner.
    auto host = alert->bottomContrller();
    alert.reset();
    EXPECT_FALSE(host->presentedViewController());
    EXPECT_FALSE(host->view()->superview());
}

// ---- loading indicator

TEST_F(CashierPiecesTest, LoadingShowsOnceCentredOnTheKeyWindowAndDismissesEverything) {
    APayLoadView::showLoading();
    // Asked for twice before the queue runs; the count of 1 further down shows that the second
    // request adds no second indicator.
    APayLoadView::showLoading();
    EXPECT_FALSE(APayLoadView::shownLoadingView());  // the work runs on the main queue
    pump();
    auto loading = APayLoadView::shownLoadingView();
    auto mask = APayLoadView::shownMaskView();
    ASSERT_TRUE(loading);
    ASSERT_TRUE(mask);
    EXPECT_EQ(loading->superview(), window);
    EXPECT_EQ(mask->frame, CGRectMake(0, 0, window->frame.size.width, window->frame.size.height));
    EXPECT_EQ(loading->frame.size.width, 93);
    EXPECT_EQ(loading->frame.size.height, 34);
    EXPECT_EQ(loading->center().x, window->center().x);
    EXPECT_EQ(loading->center().y, window->center().y);
    EXPECT_EQ(std::count(window->subviews().begin(), window->subviews().end(), loading), 1);
    EXPECT_EQ(loading->label()->text, "加载中");
    EXPECT_EQ(loading->label()->frame, CGRectMake(35, 5, 55, 25));
    EXPECT_EQ(loading->indicator()->center().x, 20);
    EXPECT_TRUE(loading->indicator()->isAnimating());

    APayLoadView::dismissLoading();
    pump();
    EXPECT_FALSE(loading->superview());
    EXPECT_FALSE(mask->superview());
    EXPECT_FALSE(APayLoadView::shownLoadingView());
}

TEST_F(CashierPiecesTest, LoadingTextFollowsThePaymentType) {
    // Set before the view is created. With the type h5 the label reads "loading"; without a stored
    // type it is the Chinese text seen in the test above.
    platform::UserDefaults::standardUserDefaults().setObject("h5", "ali_paymenttype");
    auto view = APayLoadView::init();
    view->layoutIfNeeded();
    EXPECT_EQ(view->label()->text, "loading");
}

TEST_F(CashierPiecesTest, WindowLoadingPairStaysAssociatedAndIsAddedAgainOnEveryShow) {
    UIViewAPEX::showLoading();
    pump();
    auto loading = UIViewAPEX::loadingViewOf(window);
    auto mask = UIViewAPEX::maskViewOf(window);
    ASSERT_TRUE(loading);
    auto other = std::make_shared<platform::UIView>();
    // Covers the pair with another view, so that the next show has to bring both to the front and
    // not merely leave them where they are.
    window->addSubview(other);
    UIViewAPEX::showLoading();
    pump();
    // Re-added on top: mask, then the indicator.
    const auto& subs = window->subviews();
    ASSERT_GE(subs.size(), 3u);
    EXPECT_EQ(subs[subs.size() - 2], mask);
    EXPECT_EQ(subs.back(), loading);
    UIViewAPEX::dismissLoading();
    pump();
    EXPECT_FALSE(loading->superview());
    // Dismissing takes the pair off screen but keeps it tied to the window, so a later show can
    // use the same views again.
    EXPECT_EQ(UIViewAPEX::loadingViewOf(window), loading);
}

TEST_F(CashierPiecesTest, AutoRotatingViewsFollowTheStatusBar) {
    auto view = APayAutoRotateView::initWithFrame(CGRectMake(0, 0, 10, 10));
    // In system versions that do not need the plain view to turn, the call centres it on the
    // window.
    view->doAutoRotateView();
    EXPECT_EQ(view->center().x, window->center().x);

    auto image = APayAutoRotateImageView::initWithFrame(CGRectMake(0, 0, 10, 10));
    struct Turning : platform::UIViewController {
        // Bits 1 to 4 are set, 2 + 4 + 8 + 16 = 0x1e, one bit for each orientation number used
        // below, so none of the turns is refused by the root controller.
        unsigned long supportedInterfaceOrientations() override { return 0x1e; }
    };
    window->setRootViewController(std::make_shared<Turning>());
    struct AppDelegate : platform::UIApplicationDelegate {
        bool didFinishLaunchingWithOptions(const nlohmann::json&) override { return true; }
    };
    platform::UIApplication::shared().setDelegate(std::make_shared<AppDelegate>());
    // Orientation number and the angle expected for it. The turn back to 1 comes last and must
    // give 0, so angles are absolute and do not add up from turn to turn.
    const std::pair<long long, double> turns[] = {
        {3, std::numbers::pi / 2}, {4, 3 * std::numbers::pi / 2}, {2, std::numbers::pi}, {1, 0}};
    for (const auto& [orientation, angle] : turns) {
        platform::UIApplication::shared().deliverEvent("rotate", {{"orientation", orientation}});
        EXPECT_DOUBLE_EQ(image->transformRotation, angle) << orientation;
    }

    // Before system version 8 the plain view turns too; a disabled one stays.
    setSystemVersion("7.0");
    platform::UIApplication::shared().deliverEvent("rotate", {{"orientation", 3}});
    EXPECT_DOUBLE_EQ(view->transformRotation, std::numbers::pi / 2);
    // Switching off does not turn the view back. It keeps the angle of the last turn while the
    // status bar goes on to orientation 1.
    view->enableAutoRotate(false);
    platform::UIApplication::shared().deliverEvent("rotate", {{"orientation", 1}});
    EXPECT_DOUBLE_EQ(view->transformRotation, std::numbers::pi / 2);
}

TEST_F(CashierPiecesTest, MainViewRectOrdersTheSuperviewSidesByOrientation) {
    auto parent = std::make_shared<platform::UIView>(CGRectMake(0, 0, 812, 375));
    auto view = APayAutoRotateView::initWithFrame(CGRectMake(0, 0, 10, 10));
    parent->addSubview(view);
    // Orientation 1 takes the shorter side as the width and orientation 4 the longer one,
    // whichever way round the superview has them: 812 by 375 becomes 375 by 812 for orientation 1.
    EXPECT_EQ(view->getMainViewRect(1), CGRectMake(0, 0, 375, 812));
    EXPECT_EQ(view->getMainViewRect(4), CGRectMake(0, 0, 812, 375));
    setSystemVersion("6.1");
    // With system version 6.1 the long side comes out larger than the superview, 812 + 64 = 876,
    // while the short side stays at 375.
    EXPECT_EQ(view->getMainViewRect(3), CGRectMake(0, 0, 876, 375));
}

}  // namespace

}  // namespace cashier_pieces_tests
