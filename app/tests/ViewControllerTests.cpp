/*
 * Checks how the view controller handles the status bar, home indicator, rotation and memory
 * warnings, and how launch settings, system version and device idiom steer it. A typical test
 * writes a manifest or changes the device, launches, then drives the controller. The effect is
 * read in three places: the controller's own flags and counters, the shared platform application,
 * and the engine's event log. Orientations appear as numbers: 1 and 2 are portrait, 3 and 4
 * landscape.
 */
#include <gtest/gtest.h>

#include "app/AppDelegate.hpp"
#include "app/UINavigationController+Orient.hpp"
#include "app/ViewController.hpp"
#include "app/tests/ShellTestSupport.hpp"
#include "host/H5PUIToast.hpp"
#include "host/SLVCore.hpp"
#include "platform/UIApplication.hpp"

namespace view_controller_tests {

using nlohmann::json;

namespace {

// Holds what a call may not disturb. The update counter is part of it, so a redundant appearance
// update fails the comparison even when the visible values end up the same.
struct StatusBarSnapshot {
    bool notBecauseOfFullScreen;
    bool fullScreen;
    bool appHidden;
    int updates;
    platform::CGRect frame;
    bool operator==(const StatusBarSnapshot& o) const {
        return notBecauseOfFullScreen == o.notBecauseOfFullScreen && fullScreen == o.fullScreen &&
               appHidden == o.appHidden && updates == o.updates && frame == o.frame;
    }
};

StatusBarSnapshot snapshot(ViewController& vc) {
    return {vc.statusBarHiddenNotBecauseOfFullScreen, vc.isFullScreen(),
            platform::UIApplication::shared().isStatusBarHidden(), vc.statusBarAppearanceUpdates, vc.view()->frame};
}

const std::vector<SLVSysEventRecord>& events() { return SLVCore::Instance().sysEvents(); }

}  // namespace

TEST_F(ShellTest, InitTakesFullScreenAndStyleFromTheSettings) {
    // Replaces SetUp's manifest, so it has to precede launch(); the light style is read back as 1
    // below.
    writePackage(manifestWith({{"statusBarStyle", "light"}, {"fullScreen", true}}));
    launch();
    EXPECT_TRUE(vc()->isFullScreen());
    EXPECT_TRUE(vc()->prefersStatusBarHidden());
    EXPECT_EQ(vc()->getStatusBarStyle(), 1);
    // Once shown, the status bar follows the controller.
    EXPECT_TRUE(platform::UIApplication::shared().isStatusBarHidden());
    EXPECT_EQ(platform::UIApplication::shared().statusBarStyle(), 1);
}

TEST_F(ShellTest, WantsFullScreenWithTheCurrentValueChangesNothing) {
    launch();
    // The local name hides the fixture's vc() already in its own initializer, hence this->. The
    // returned shared_ptr is a temporary, so the reference stays valid only while the launched
    // application keeps the controller.
    auto& vc = *this->vc();
    const auto before = snapshot(vc);
    vc.wantsFullScreen(false);
    EXPECT_TRUE(snapshot(vc) == before);
    EXPECT_TRUE(events().empty());
}

TEST_F(ShellTest, WantsFullScreenHidesTheStatusBarAndTellsOldSystemsToRelayout) {
    struct Row {
        int os;
        bool sendsOrientation;
    };
    // The rows sit on both sides of the boundary between 7 and 6: from 7 up no event is recorded,
    // below it one orientation event with object 0 is.
    for (const Row row : {Row{17, false}, Row{7, false}, Row{6, true}, Row{5, true}}) {
        SCOPED_TRACE(row.os);
        // Without these resets the second old-system row would find the first one's events still
        // in the log, and the status bar state would carry over between rows.
        SLVCore::resetForTesting();
        platform::UIApplication::shared().reset();
        setSystemMajorVersion(row.os);
        launch();
        auto& vc = *this->vc();
        vc.wantsFullScreen(true);
        EXPECT_TRUE(vc.isFullScreen());
        EXPECT_TRUE(vc.prefersStatusBarHidden());
        EXPECT_TRUE(platform::UIApplication::shared().isStatusBarHidden());
        EXPECT_EQ(platform::UIApplication::shared().lastStatusBarAnimation(), 0);
        if (row.sendsOrientation) {
            ASSERT_EQ(events().size(), 1u);
            EXPECT_EQ(events()[0].code, 11);
            EXPECT_EQ(events()[0].object, json(0));
            EXPECT_FALSE(events()[0].classMethod);
        } else {
            EXPECT_TRUE(events().empty());
        }
        vc.wantsFullScreen(false);
        EXPECT_FALSE(platform::UIApplication::shared().isStatusBarHidden());
        EXPECT_EQ(platform::UIApplication::shared().lastStatusBarAnimation(), 1);
    }
}

TEST_F(ShellTest, SetStatusBarHiddenMarksTheBarHiddenForAnotherReasonWhateverTheArgument) {
    launch();
    auto& vc = *this->vc();
    // Even false sets the flag. Full screen stays off, so the flag alone makes
    // prefersStatusBarHidden() true.
    vc.setStatusBarHidden(false);
    EXPECT_TRUE(vc.statusBarHiddenNotBecauseOfFullScreen);
    EXPECT_TRUE(vc.prefersStatusBarHidden());
    EXPECT_FALSE(vc.isFullScreen());
    EXPECT_FALSE(vc.getStatusBarHidden());  // the engine asks about full screen on current systems
}

TEST_F(ShellTest, OldSystemsReadTheApplicationsStatusBarAndSizeTheViewAroundIt) {
    setSystemMajorVersion(6);
    setScreenSize(320, 480);
    launch();
    auto& vc = *this->vc();
    auto& app = platform::UIApplication::shared();
    const int updates = vc.statusBarAppearanceUpdates;

    vc.qv_setStatusBarHidden(false);
    // The visible bar takes 20 points from the top: y is 20 and the height 480 - 20 = 460.
    EXPECT_EQ(vc.view()->frame, platform::CGRectMake(0, 20, 320, 460));
    EXPECT_FALSE(vc.getStatusBarHidden());
    app.setStatusBarOrientation(3);
    vc.qv_setStatusBarHidden(false);
    // In orientation 3 the 20 points come off the width instead, 320 - 20 = 300, and the origin
    // stays at 0.
    EXPECT_EQ(vc.view()->frame, platform::CGRectMake(0, 0, 300, 480));
    vc.qv_setStatusBarHidden(true);
    EXPECT_EQ(vc.view()->frame, platform::CGRectMake(0, 0, 320, 480));
    EXPECT_TRUE(vc.getStatusBarHidden());
    EXPECT_FALSE(vc.isFullScreen());
    EXPECT_EQ(vc.statusBarAppearanceUpdates, updates);
}

TEST_F(ShellTest, RotationHidesTheStatusBarInLandscapeOnPhonesOnly) {
    writePackage(manifestWith({{"orientations", {"portrait-primary", "landscape-primary", "landscape-secondary"}}}));
    launch();
    auto& vc = *this->vc();
    auto& app = platform::UIApplication::shared();

    // Landscape on a phone hides the bar through the flag, not through full screen, so the turn
    // back to portrait can clear it.
    app.deliverEvent("rotate", {{"orientation", 4}});
    EXPECT_TRUE(vc.statusBarHiddenNotBecauseOfFullScreen);
    EXPECT_TRUE(app.isStatusBarHidden());
    app.deliverEvent("rotate", {{"orientation", 1}});
    EXPECT_FALSE(vc.statusBarHiddenNotBecauseOfFullScreen);
    EXPECT_FALSE(app.isStatusBarHidden());

    // In full screen landscape leaves the status bar as it is; portrait keeps it hidden.
    vc.wantsFullScreen(true);
    auto before = snapshot(vc);
    app.deliverEvent("rotate", {{"orientation", 3}});
    EXPECT_TRUE(snapshot(vc) == before);
    app.deliverEvent("rotate", {{"orientation", 1}});
    // Portrait clears the flag, yet the bar remains hidden because full screen is still on.
    EXPECT_FALSE(vc.statusBarHiddenNotBecauseOfFullScreen);
    EXPECT_TRUE(app.isStatusBarHidden());

    std::vector<json> sent;
    for (const auto& e : events()) {
        EXPECT_EQ(e.code, 11);
        EXPECT_FALSE(e.classMethod);
        sent.push_back(e.object);
    }
    // Each rotation is reported, including the one to 3 that changed nothing in the snapshot;
    // entering full screen adds no event on this system version.
    EXPECT_EQ(sent, (std::vector<json>{4, 1, 3, 1}));
}

TEST_F(ShellTest, RotatingAPadSendsTheOrientationAndLeavesTheStatusBarAlone) {
    setPadIdiom();
    writePackage(manifestWith({{"orientations", {"portrait-primary", "landscape-primary", "landscape-secondary"}}}));
    launch();
    auto& vc = *this->vc();
    vc.setStatusBarHidden(true);  // hidden at the engine's request: the pad keeps it so
    const auto before = snapshot(vc);
    // The 1 in the middle matters: on a phone a turn to portrait clears the flag set above, so
    // phone handling on a pad would break the snapshot here.
    for (long long o : {3, 1, 4}) {
        vc.willAnimateRotationToInterfaceOrientation(o, 0.3);
        EXPECT_TRUE(snapshot(vc) == before);
        EXPECT_EQ(events().back().code, 11);
        EXPECT_EQ(events().back().object, json(o));
    }
    EXPECT_EQ(events().size(), 3u);
}

TEST_F(ShellTest, MemoryWarningGoesToTheEngineInstanceFirst) {
    launch();
    vc()->didReceiveMemoryWarning();
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].code, 10);
    EXPECT_TRUE(events()[0].object.is_null());
    EXPECT_FALSE(events()[0].classMethod);
    EXPECT_EQ(vc()->memoryWarnings, 1);
}

TEST_F(ShellTest, StatusBarStyleChangesOnlyWhenItDiffersFromTheShownOne) {
    launch();
    auto& vc = *this->vc();
    auto& app = platform::UIApplication::shared();
    const int updates = vc.statusBarAppearanceUpdates;
    vc.setStatusBarStyle(0);  // already shown
    EXPECT_EQ(vc.statusBarAppearanceUpdates, updates);
    vc.setStatusBarStyle(1);
    EXPECT_EQ(vc.getStatusBarStyle(), 1);
    EXPECT_EQ(app.statusBarStyle(), 1);
    EXPECT_EQ(vc.statusBarAppearanceUpdates, updates + 1);

    // A controller without appearance updates sets the application's style.
    struct OldController : ViewController {
        bool respondsToStatusBarAppearanceUpdate() const override { return false; }
    };
    // This controller is never launched, so its counter starts at 0 and remains there, while the
    // style goes straight to the application.
    auto old = std::make_shared<OldController>();
    old->setStatusBarStyle(3);
    EXPECT_EQ(app.statusBarStyle(), 3);
    EXPECT_EQ(old->getStatusBarStyle(), 3);
    EXPECT_EQ(old->statusBarAppearanceUpdates, 0);
}

TEST_F(ShellTest, HomeIndicatorUpdatesOnlyOnChangeAndOnSystemsThatHaveOne) {
    for (int os : {17, 10}) {
        SCOPED_TRACE(os);
        setSystemMajorVersion(os);
        // A new controller per version starts the counter at 0. On 17 the calls false, true, true
        // give 0, 1, 1; on 10 they give 0, 0, 0, although the preference itself is still stored.
        auto vc = std::make_shared<ViewController>();
        vc->setHomeIndicatorAutoHidden(false);
        EXPECT_EQ(vc->homeIndicatorUpdates, 0);
        vc->setHomeIndicatorAutoHidden(true);
        EXPECT_TRUE(vc->prefersHomeIndicatorAutoHidden());
        EXPECT_EQ(vc->homeIndicatorUpdates, os >= 11 ? 1 : 0);
        vc->setHomeIndicatorAutoHidden(true);
        EXPECT_EQ(vc->homeIndicatorUpdates, os >= 11 ? 1 : 0);
    }
}

TEST_F(ShellTest, OrientationsFollowTheSettingsAndOnlyPortraitWithoutThem) {
    // Built without a launch, this controller has no settings to follow and falls back to portrait
    // alone.
    auto vc = std::make_shared<ViewController>();
    for (long long o : {1, 2, 3, 4}) EXPECT_EQ(vc->shouldAutorotateToInterfaceOrientation(o), o == 1) << o;
    EXPECT_EQ(vc->supportedInterfaceOrientations(), UIInterfaceOrientationMaskPortrait);
    EXPECT_TRUE(vc->shouldAutorotate());
    EXPECT_EQ(vc->preferredStatusBarUpdateAnimation(), 1);

    writePackage(manifestWith({{"orientations", {"landscape-primary", "portrait-secondary"}}}));
    launch();
    std::vector<bool> allowed;
    for (long long o : {1, 2, 3, 4}) allowed.push_back(this->vc()->shouldAutorotateToInterfaceOrientation(o));
    // Index 0 stands for orientation 1: portrait-secondary allows 2 and landscape-primary allows
    // 3, while 1 and 4 were not listed.
    EXPECT_EQ(allowed, (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(this->vc()->supportedInterfaceOrientations(),
              UIInterfaceOrientationMaskLandscapeRight | UIInterfaceOrientationMaskPortraitUpsideDown);
}

TEST_F(ShellTest, NavigationControllerOffersItsTopControllersOrientationsOrPortrait) {
    writePackage(manifestWith({{"orientations", {"landscape-primary"}}}));
    launch();
    auto nav = std::dynamic_pointer_cast<UINavigationController_Orient>(delegate->rootViewController());
    ASSERT_TRUE(nav);
    EXPECT_EQ(nav->supportedInterfaceOrientations(), UIInterfaceOrientationMaskLandscapeRight);
    // The plain controller is now on top, so the answer changes from landscape right to portrait
    // even though the shell's controller was the one launched.
    nav->pushViewController(std::make_shared<platform::UIViewController>());
    EXPECT_EQ(nav->supportedInterfaceOrientations(), UIInterfaceOrientationMaskPortrait);
    EXPECT_EQ(UINavigationController_Orient::withRoot(nullptr)->supportedInterfaceOrientations(),
              UIInterfaceOrientationMaskPortrait);

    EXPECT_TRUE(nav->shouldAutorotate());
    // The lock is held by the shared engine, not by the navigation controller, and overrides the
    // true answer just seen.
    SLVCore::Instance().setLockScreen(true);
    EXPECT_FALSE(nav->shouldAutorotate());
}

TEST_F(ShellTest, DebugPlaygroundNoticeNamesThePlayground) {
    struct Row {
        json plus;
        std::string appID;
        std::vector<std::string> texts;
    };
    // With the setting on, the app id picks the text; with it off, the expected list is empty.
    const std::vector<Row> rows = {
        {{{"debugPlayground", true}}, "Plumbrix", {kQVResignedPlaygroundNotice}},
        {{{"debugPlayground", true}}, "Quorvel", {kQVCustomPlaygroundNotice}},
        {{{"debugPlayground", false}}, "Plumbrix", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.appID + row.plus.dump());
        SLVCore::resetForTesting();
        platform::UIApplication::shared().reset();
        H5PUIToast::clearShownToasts();
        writePackage(manifestWith(row.plus, row.appID));
        launch();
        std::vector<std::string> texts;
        for (const auto& t : H5PUIToast::shownToasts()) {
            texts.push_back(t.text);
            EXPECT_EQ(t.verticalAlignment, 2);
        }
        EXPECT_EQ(texts, row.texts);
    }
}

}  // namespace view_controller_tests
