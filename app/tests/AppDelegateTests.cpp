/*
 * Exercises the application delegate in both directions between the platform's UIApplication and
 * the engine, SLVCore. A launch initialises the engine, builds the window around the root
 * controller and leaves the engine's start to a later turn of the main loop, so tests that need a
 * running engine drain the loop first. System events then go in through deliverEvent and are read
 * back from the engine's sysEvents list, while the engine's own requests are called on the
 * delegate and checked on the controller. The application, the engine and the notification centre
 * are shared objects, and a manifest has to be written before the launch that is to read it.
 */
#include <gtest/gtest.h>

#include "app/AppDelegate.hpp"
#include "app/AppMain.hpp"
#include "app/UINavigationController+Orient.hpp"
#include "app/ViewController.hpp"
#include "app/tests/ShellTestSupport.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/UIApplication.hpp"

namespace app_delegate_tests {

using nlohmann::json;

namespace {

// Counts the posts of one name in the centre's record of what was posted, so it works after the
// fact and needs no observer.
int postedCount(const std::string& name) {
    int n = 0;
    for (const auto& note : platform::NotificationCenter::defaultCenter().posted())
        if (note.name == name) ++n;
    return n;
}

}  // namespace

// Launches by hand, without the fixture's launch(), so that the state between the launch call and
// the first turn of the loop can be looked at.
TEST_F(ShellTest, LaunchInitialisesTheEngineBuildsTheWindowAndStartsOnTheNextTurn) {
    const json options{{"UIApplicationLaunchOptionsURLKey", "quorveldemo://launch?x=1"}};
    auto d = std::make_shared<AppDelegate>();
    // The delegate is made known to the application before the launch call.
    platform::UIApplication::shared().setDelegate(d);
    // Starts as true so that the later check for false can pass only if the real value was read in
    // between.
    bool engineStartedDuringLaunch = true;
    // The window is built after the engine was initialised: the controller
    // took its style from the engine's settings.
    writePackage(manifestWith({{"statusBarStyle", "light"}}));
    const bool answer = d->didFinishLaunchingWithOptions(options);
    delegate = d;
    // Read before the loop gets a turn. If the launch started the engine directly instead of
    // queueing the start, this would be true.
    engineStartedDuringLaunch = SLVCore::Instance().started();

    SLVCore& core = SLVCore::Instance();
    EXPECT_TRUE(answer);
    EXPECT_TRUE(core.initialized());
    EXPECT_EQ(core.launchOptions(), options);
    EXPECT_EQ(core.runMode(), 0);
    // The cast turns the delegate into the same base type the engine holds. With several bases the
    // address of that part can differ from the object's own, so the bare pointers are not the
    // thing to compare.
    EXPECT_EQ(core.delegate().get(), static_cast<SLVCoreDelegate*>(d.get()));

    auto window = d->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->frame, platform::UIScreen::mainScreen().bounds());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(platform::UIApplication::shared().keyWindow(), window);
    auto nav = std::dynamic_pointer_cast<UINavigationController_Orient>(window->rootViewController());
    ASSERT_TRUE(nav);
    EXPECT_EQ(nav, d->rootViewController());
    ASSERT_TRUE(d->h5ViewContoller());
    EXPECT_EQ(nav->topViewController(), d->h5ViewContoller());
    // Style 1 comes from "light" in the manifest written above, which shows that the settings were
    // loaded before the controller was made.
    EXPECT_EQ(d->h5ViewContoller()->getStatusBarStyle(), 1);

    // The controller's view went to the engine and the loading page shows.
    auto vc = d->h5ViewContoller();
    EXPECT_TRUE(nav->navigationBarHidden);
    EXPECT_TRUE(vc->showLoadingView);
    EXPECT_FALSE(vc->automaticallyAdjustsScrollViewInsets);
    EXPECT_EQ(vc->view()->backgroundColor, "#FFFFFF");
    EXPECT_EQ(core.containerView(), vc->view());
    EXPECT_EQ(core.persentViewController(), vc);
    EXPECT_TRUE(core.loadingPageShown());

    EXPECT_FALSE(engineStartedDuringLaunch);
    // Runs the queued start. Only after it does the engine have a first application with a main
    // frame.
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(core.started());
    ASSERT_TRUE(core.appManager().getFirstApp());
    auto launched = core.appManager().getFirstApp()->mainFrame();
    EXPECT_NE(launched, nullptr);

    // Exactly one post is required before its object is examined; with none, the loop below would
    // check nothing.
    ASSERT_EQ(postedCount(kWXDebugModeOpenHubNotification), 1);
    for (const auto& note : platform::NotificationCenter::defaultCenter().posted())
        if (note.name == kWXDebugModeOpenHubNotification) {
            EXPECT_EQ(note.object, nullptr);
        }
}

// Goes through the program's entry point: here the delegate is created by the launch itself and
// not by the test.
TEST_F(ShellTest, UIApplicationMainLaunchesTheRegisteredDelegateClass) {
    int hookRuns = 0;
    // The hook's return value comes back as AppMain's own, so the 7 shows that the launch got as
    // far as running the application and that the exit code is passed on.
    platform::UIApplication::shared().setRunHook([&] {
        ++hookRuns;
        return 7;
    });
    char arg0[] = "app";
    char arg1[] = "--flag";
    char* argv[] = {arg0, arg1, nullptr};
    EXPECT_EQ(AppMain(2, argv), 7);
    EXPECT_EQ(hookRuns, 1);
    EXPECT_EQ(_kivArgc, 2);
    // The argument vector is kept by pointer, not copied, so it is valid only as long as the
    // caller's array.
    EXPECT_EQ(_kivArgv, argv);
    _kivArgc = 0;
    _kivArgv = nullptr;  // the test's arguments go away with it
    auto d = std::dynamic_pointer_cast<AppDelegate>(platform::UIApplication::shared().delegate());
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->window());
    EXPECT_EQ(SLVCore::Instance().delegate().get(), static_cast<SLVCoreDelegate*>(d.get()));
}

// Every application event reaches the engine with its code and object, as
// the system delivers it. URLs and activities from other apps arrive
// untouched, queries included.
TEST_F(ShellTest, ApplicationEventsReachTheEngine) {
    // The landscape entries are needed for the "rotate" row: a manifest with portrait only would
    // have orientation 3 refused and no event recorded.
    writePackage(manifestWith({{"orientations", {"portrait-primary", "landscape-primary", "landscape-secondary"}}}));
    launch();
    platform::MainLoop::shared().runUntilIdle();

    // The escapes and the plus sign are there to catch any decoding on the way: turning %7B into a
    // brace or + into a space would break the equality checks below.
    const std::string url = "quorveldemo://safepay/?result=%7B%22resultStatus%22%3A%229000%22%7D&auth_code=SECRET+1";
    const json urlOptions{{"UIApplicationOpenURLOptionsSourceApplicationKey", "com.example.wallet"}};
    const json item{{"type", "io.quorvel.demo.scan"}, {"localizedTitle", "Scan"}, {"userInfo", {{"k", "v"}}}};
    const json activity{{"activityType", "NSUserActivityTypeBrowsingWeb"},
                        {"webpageURL", "https://demo.quorvel.io/app/wxdemoappid0001/oauth?code=CODE&state=s"}};
    // One event: the line as delivered, then what the engine must record for it (code, object and
    // classMethod), then what the system gets back, null where the event has no answer. In these
    // rows classMethod is false for memoryWarning and rotate alone.
    struct Row {
        json line;
        int code;
        json object;
        bool classMethod;
        json answer;
    };
    const std::vector<Row> rows = {
        {{{"event", "background"}}, 2, nullptr, true, nullptr},
        {{{"event", "foreground"}}, 3, nullptr, true, nullptr},
        {{{"event", "openURL"}, {"url", url}, {"options", urlOptions}}, 5, json::array({url, urlOptions}), true, true},
        {{{"event", "shortcut"}, {"item", item}}, 14, item, true, {{"completed", true}, {"succeeded", true}}},
        {{{"event", "resignActive"}}, 15, nullptr, true, nullptr},
        {{{"event", "becomeActive"}}, 16, nullptr, true, nullptr},
        {{{"event", "userActivity"}, {"activity", activity}},
         21, activity, true, {{"handled", true}, {"restorationHandlerCalled", true}}},
        {{{"event", "memoryWarning"}}, 10, nullptr, false, nullptr},
        {{{"event", "rotate"}, {"orientation", 3}}, 11, 3, false, {{"rotated", true}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line.dump());
        // The size is taken first so that the last entry is known to be new; an event that
        // recorded nothing would otherwise be compared with the previous row's entry.
        const std::size_t before = SLVCore::Instance().sysEvents().size();
        json answer = platform::UIApplication::shared().deliverEvent(row.line["event"], row.line);
        EXPECT_EQ(answer, row.answer);
        const auto& events = SLVCore::Instance().sysEvents();
        ASSERT_GT(events.size(), before);
        EXPECT_EQ(events.back().code, row.code);
        EXPECT_EQ(events.back().object, row.object);
        EXPECT_EQ(events.back().classMethod, row.classMethod);
    }

    // The engine passes the URL on to whoever listens, still untouched.
    json heard;
    // This observer is added after the table has run, so it hears only the delivery that follows.
    platform::NotificationCenter::defaultCenter().addObserver(
        SLVCoreOpenUrlNotification, nullptr, [&](const platform::Notification& n) { heard = n.userInfo; });
    platform::UIApplication::shared().deliverEvent("openURL", {{"url", url}, {"options", urlOptions}});
    EXPECT_EQ(heard.value("url", ""), url);

    // Comes last because it shuts the engine down. Termination leaves no entry in the event list:
    // the count stays as it was while both flags turn false.
    const std::size_t before = SLVCore::Instance().sysEvents().size();
    platform::UIApplication::shared().deliverEvent("terminate", json::object());
    EXPECT_FALSE(SLVCore::Instance().initialized());
    EXPECT_FALSE(SLVCore::Instance().started());
    EXPECT_EQ(SLVCore::Instance().sysEvents().size(), before);
}

// Empty handlers and empty objects must be harmless: each of the three calls still leaves one
// event, hence the count of 3.
TEST_F(ShellTest, EventsAnswerTheSystemWithoutCompletionHandlers) {
    launch();
    EXPECT_TRUE(delegate->openURL("wxdemoappid0001://oauth?code=x", json::object()));
    EXPECT_TRUE(delegate->continueUserActivity(json::object(), nullptr));
    delegate->performActionForShortcutItem(json::object(), nullptr);
    EXPECT_EQ(SLVCore::Instance().sysEvents().size(), 3u);

    // The restoration handler is given nothing to restore.
    json restored = "not called";
    EXPECT_TRUE(delegate->continueUserActivity({{"webpageURL", "https://demo.quorvel.io/x"}},
                                               [&](const json& objects) { restored = objects; }));
    EXPECT_TRUE(restored.is_null());
}

// The other direction: each request is made on the delegate, and its effect is read from the
// controller or through the delegate's own getter.
TEST_F(ShellTest, EngineRequestsAreAnsweredByTheRootController) {
    launch();
    auto vc = this->vc();
    delegate->wantsFullScreen(true);
    EXPECT_TRUE(vc->isFullScreen());
    EXPECT_TRUE(delegate->getStatusBarHidden());
    delegate->setStatusBarStyle(1);
    EXPECT_EQ(delegate->getStatusBarStyle(), 1);
    EXPECT_EQ(vc->preferredStatusBarStyle(), 1);
    delegate->setHomeIndicatorAutoHidden(true);
    EXPECT_TRUE(vc->prefersHomeIndicatorAutoHidden());
    delegate->setStatusBarHidden(false);
    EXPECT_TRUE(vc->statusBarHiddenNotBecauseOfFullScreen);
}

// Three sources can decide the mask: a presented controller, the showing root controller and the
// engine's settings. The manifest's two orientations give portrait and landscape right, which
// differs from the sheet's full mask, so the decider can be told apart.
TEST_F(ShellTest, WindowOrientationsFollowTheShowingController) {
    writePackage(manifestWith({{"orientations", {"portrait-primary", "landscape-primary"}}}));
    launch();
    const unsigned long mask = UIInterfaceOrientationMaskPortrait | UIInterfaceOrientationMaskLandscapeRight;
    EXPECT_EQ(delegate->supportedInterfaceOrientationsForWindow(delegate->window()), mask);
    EXPECT_EQ(delegate->supportedInterfaceOrientationsForWindow(nullptr), mask);

    // A controller presented over the pages decides while it shows.
    struct Sheet : platform::UIViewController {
        unsigned long supportedInterfaceOrientations() override { return UIInterfaceOrientationMaskAll; }
    };
    vc()->presentViewController(std::make_shared<Sheet>());
    EXPECT_EQ(delegate->supportedInterfaceOrientationsForWindow(delegate->window()), UIInterfaceOrientationMaskAll);
    // With no window given the sheet has no say, although it is still showing, and the manifest's
    // mask is the answer.
    EXPECT_EQ(delegate->supportedInterfaceOrientationsForWindow(nullptr), mask);

    // Without a key window the engine's settings decide.
    platform::UIApplication::shared().setKeyWindow(nullptr);
    EXPECT_EQ(delegate->supportedInterfaceOrientationsForWindow(delegate->window()), mask);
}

// A refused rotation has to leave no trace: no event reaches the engine and the status bar keeps
// its orientation.
TEST_F(ShellTest, RotationIsRefusedOutsideTheAllowedOrientationsAndWhileLocked) {
    launch();  // portrait only
    auto& app = platform::UIApplication::shared();
    EXPECT_EQ(app.deliverEvent("rotate", {{"orientation", 3}}), json({{"rotated", false}}));
    EXPECT_TRUE(SLVCore::Instance().sysEvents().empty());
    EXPECT_EQ(app.statusBarOrientation(), 1);

    // The lock refuses even orientation 1, which the application allows and already has; once
    // unlocked, the same request succeeds.
    SLVCore::Instance().setLockScreen(true);
    EXPECT_EQ(app.deliverEvent("rotate", {{"orientation", 1}}), json({{"rotated", false}}));
    SLVCore::Instance().setLockScreen(false);
    EXPECT_EQ(app.deliverEvent("rotate", {{"orientation", 1}}), json({{"rotated", true}}));
    // Of the three requests so far only the accepted one was recorded, as code 11.
    ASSERT_EQ(SLVCore::Instance().sysEvents().size(), 1u);
    EXPECT_EQ(SLVCore::Instance().sysEvents()[0].code, 11);
    // 9 is no orientation at all, so the answer is an error and not a plain "rotated": false.
    EXPECT_TRUE(app.deliverEvent("rotate", {{"orientation", 9}}).contains("error"));
}

}  // namespace app_delegate_tests
