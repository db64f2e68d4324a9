/*
 * Drives the application object through deliverEvent and checks what reaches the delegate, the
 * root view controller and the notification center. An event goes to its receiver first and is
 * posted as a notification afterwards; failures come back as an "error" entry in the reply. The
 * application and the notification center are shared objects, so each test installs its own
 * delegate and observers, and cases that count posts clear the log first.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Device.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/UIApplication.hpp"
#include "platform/Views.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace ui_application_tests {

namespace {

using platform::NotificationCenter;
using platform::UIApplication;

// Records delegate calls and the notifications seen at the time of each call.
class RecordingDelegate : public platform::UIApplicationDelegate {
public:
    // Launching is accepted but not recorded, so calls holds just the state events.
    bool didFinishLaunchingWithOptions(const nlohmann::json&) override { return true; }
    void applicationDidEnterBackground() override { record("background"); }
    void applicationWillEnterForeground() override { record("foreground"); }
    void applicationWillResignActive() override { record("resignActive"); }
    void applicationDidBecomeActive() override { record("becomeActive"); }
    void applicationWillTerminate() override { record("terminate"); }
    std::vector<std::string> calls;
    // Number of notifications already posted when the latest delegate call ran; later calls
    // overwrite it.
    std::size_t notesAtCall = 0;

private:
    // Sampling the log inside the callback is what makes the order visible. After a clearPosted, a
    // count of 0 means the delegate ran before anything was posted, and 1 would mean the
    // notification came first.
    void record(const std::string& name) {
        calls.push_back(name);
        notesAtCall = NotificationCenter::defaultCenter().posted().size();
    }
};

class UIApplicationTest : public qvtest::PlatformTest {};

TEST_F(UIApplicationTest, StateEventsReachTheDelegateThenPostTheirNotification) {
    struct Case {
        const char* event;
        const char* notification;
    };
    const Case cases[] = {
        {"background", "UIApplicationDidEnterBackgroundNotification"},
        {"foreground", "UIApplicationWillEnterForegroundNotification"},
        {"resignActive", "UIApplicationWillResignActiveNotification"},
        {"becomeActive", "UIApplicationDidBecomeActiveNotification"},
        {"terminate", "UIApplicationWillTerminateNotification"},
    };
    auto delegate = std::make_shared<RecordingDelegate>();
    auto& app = UIApplication::shared();
    app.setDelegate(delegate);
    for (const auto& c : cases) {
        // Without this, posts from the previous round would still be in the log and the sampled
        // count could not be 0.
        NotificationCenter::defaultCenter().clearPosted();
        std::vector<std::string> heard;
        // The observer writes to a vector that lives for one round, so its token is removed before
        // the round ends. Filtering on the application object also checks who is named as the
        // sender.
        auto token = NotificationCenter::defaultCenter().addObserver(
            c.notification, &app, [&](const platform::Notification& n) { heard.push_back(n.name); });
        app.deliverEvent(c.event, nlohmann::json::object());
        NotificationCenter::defaultCenter().removeObserver(token);
        EXPECT_EQ(delegate->calls.back(), c.event);
        EXPECT_EQ(delegate->notesAtCall, 0u) << c.event << ": posted before the delegate ran";
        // Comparing the whole list checks the name and also that the notification was heard
        // exactly once.
        EXPECT_EQ(heard, std::vector<std::string>{c.notification}) << c.event;
    }
}

TEST_F(UIApplicationTest, MemoryWarningReachesTheRootControllerThenIsPosted) {
    auto& app = UIApplication::shared();
    app.setDelegate(std::make_shared<RecordingDelegate>());
    auto window = std::make_shared<platform::UIWindow>(platform::CGRectMake(0, 0, 390, 844));
    auto root = std::make_shared<platform::UIViewController>();
    window->setRootViewController(root);
    // The event names no controller, so the application has to find root through a window that is
    // on screen.
    window->makeKeyAndVisible();
    int heard = 0;
    NotificationCenter::defaultCenter().addObserver("UIApplicationDidReceiveMemoryWarningNotification", nullptr,
                                                    [&](const platform::Notification&) { ++heard; });
    // A single event must reach both sides, the controller's own counter and the observer, once
    // each.
    app.deliverEvent("memoryWarning", nlohmann::json::object());
    EXPECT_EQ(root->memoryWarnings, 1);
    EXPECT_EQ(heard, 1);
}

TEST_F(UIApplicationTest, ARotationThatChangesTheStatusBarOrientationIsPostedOnce) {
    struct TurningController : platform::UIViewController {
        // The override lets the controller turn to both orientations requested below, 4 and 1, so
        // a missing notification cannot be put down to a refused rotation.
        unsigned long supportedInterfaceOrientations() override { return 0x1e; }
    };
    auto& app = UIApplication::shared();
    app.setDelegate(std::make_shared<RecordingDelegate>());
    auto window = std::make_shared<platform::UIWindow>(platform::CGRectMake(0, 0, 390, 844));
    window->setRootViewController(std::make_shared<TurningController>());
    window->makeKeyAndVisible();
    int heard = 0;
    NotificationCenter::defaultCenter().addObserver("UIApplicationDidChangeStatusBarOrientationNotification", &app,
                                                    [&](const platform::Notification&) { ++heard; });
    EXPECT_EQ(app.deliverEvent("rotate", {{"orientation", 4}}), (nlohmann::json{{"rotated", true}}));
    EXPECT_EQ(app.statusBarOrientation(), 4);
    // The status bar is already at 4, so this repeat must post nothing and the count stays at 1.
    // Turning to 1 afterwards is a real change and raises it to 2.
    app.deliverEvent("rotate", {{"orientation", 4}});
    EXPECT_EQ(heard, 1);
    app.deliverEvent("rotate", {{"orientation", 1}});
    EXPECT_EQ(heard, 2);
}

TEST_F(UIApplicationTest, StatusBarHeightFollowsTheTopInsetAndIsZeroWhileHidden) {
    auto& app = UIApplication::shared();
    // 59 is the height under the fixture's device profile, before the test changes the inset.
    EXPECT_EQ(app.statusBarHeight(), 59);
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.safeAreaInsets.top = 0; });
    // With no top inset the height falls back to 20 instead of following the inset down to 0. Only
    // hiding the bar gives 0.
    EXPECT_EQ(app.statusBarHeight(), 20);
    app.setStatusBarHidden(true);
    EXPECT_EQ(app.statusBarHeight(), 0);
}

TEST_F(UIApplicationTest, UnknownEventsAndMissingDelegateAreErrors) {
    auto& app = UIApplication::shared();
    // This must come before a delegate is set. The event name is valid, as the first test shows,
    // so the error can come only from the missing delegate.
    EXPECT_TRUE(app.deliverEvent("background", nlohmann::json::object()).contains("error"));
    app.setDelegate(std::make_shared<RecordingDelegate>());
    EXPECT_TRUE(app.deliverEvent("noSuchEvent", nlohmann::json::object()).contains("error"));
    // The event is known but its url is a number, so the argument type is checked and reported in
    // the reply.
    EXPECT_TRUE(app.deliverEvent("openURL", nlohmann::json{{"url", 5}}).contains("error"));
}

}  // namespace

}  // namespace ui_application_tests
