/*
 * Drives alert controllers, alert views and action sheets through AlertTester, which plays the
 * user: it finds what is on screen and taps a button by title or index. A tap takes the alert off
 * the screen at once, while action handlers and delegates are told through the main loop, so the
 * tests look at the state between the tap and runUntilIdle() and again afterwards. The fixture
 * supplies a key window with a root controller, where the search for a presented alert begins. Two
 * recorder delegates turn callbacks into strings, so one vector comparison covers order, index and
 * visibility.
 */
#include <gtest/gtest.h>

#include "platform/Alerts.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace alerts_tests {

using namespace platform;

namespace {

// AlertTester works through static functions, so what is on screen would carry over into the next
// test; it is reset on both sides of a test.
class AlertsTest : public qvtest::PlatformTest {
protected:
    // The base set-up runs first and the base tear-down last, so the alert state is cleared while
    // the test environment still stands. The window has to become key because presentedAlert()
    // without a root starts from the key window.
    void SetUp() override {
        PlatformTest::SetUp();
        AlertTester::reset();
        window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
        root = std::make_shared<UIViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        AlertTester::reset();
        PlatformTest::TearDown();
    }
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIViewController> root;
};

// Writes callbacks as text; to_string turns isVisible() into 0 or 1, so "click 2 visible=0" says
// that button 2 was clicked and that the alert had already left the screen.
struct Recorder : UIAlertViewDelegate {
    std::vector<std::string> heard;
    bool clearOnClick = false;
    void clickedButtonAtIndex(UIAlertView& a, long long i) override {
        heard.push_back("click " + std::to_string(i) + " visible=" + std::to_string(a.isVisible()));
        // Dropping the delegate inside the click callback means the dismissal that would follow
        // has nobody to tell.
        if (clearOnClick) a.delegate.reset();
    }
    void didDismissWithButtonIndex(UIAlertView&, long long i) override { heard.push_back("dismiss " + std::to_string(i)); }
};

}  // namespace

TEST_F(AlertsTest, TappingAnActionDismissesTheAlertBeforeItsHandlerRuns) {
    auto alert = UIAlertController::alertControllerWithTitle("T", "M", UIAlertControllerStyleAlert);
    alert->addTextFieldWithConfigurationHandler([](UITextField& f) { f.placeholder = "name"; });
    // Held weakly, so that the expired() check at the end can show that nothing kept the alert
    // after its handler ran. A strong pointer here would keep it alive by itself.
    std::weak_ptr<UIAlertController> weakAlert = alert;
    std::vector<std::string> ran;
    auto handler = [&](const std::shared_ptr<UIAlertAction>& a) {
        // The alert is gone from the screen yet still readable here.
        auto shown = weakAlert.lock();
        // Title, field text and screen state go into one string, so "OK:Ann:dismissed" proves the
        // right action ran, the typed text could still be read and the alert was already down.
        ran.push_back(a->title() + ":" + (shown ? shown->textFields()[0]->text : "<gone>") + ":" +
                      (AlertTester::presentedAlert() ? "on screen" : "dismissed"));
    };
    ASSERT_TRUE(alert->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyleDefault, handler)));
    ASSERT_TRUE(alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyleCancel, handler)));
    EXPECT_EQ(alert->textFields()[0]->placeholder, "name");

    // A navigation controller's top controller presents: still found.
    auto nav = UINavigationController::withRoot(std::make_shared<UIViewController>());
    root->presentViewController(nav);
    auto top = nav->topViewController();
    top->presentViewController(alert);
    // From here on the alert lives only through being presented.
    alert.reset();

    std::shared_ptr<UIViewController> presenter;
    // A null root starts the search at the key window. It has to pass from root to the presented
    // navigation controller and on to its top controller, which comes back through the second
    // argument.
    ASSERT_EQ(AlertTester::presentedAlert(nullptr, &presenter), weakAlert.lock());
    EXPECT_EQ(presenter, top);
    weakAlert.lock()->textFields()[0]->text = "Ann";

    ASSERT_TRUE(AlertTester::tapAction("OK"));
    EXPECT_EQ(top->presentedViewController(), nullptr);
    // The tap has dismissed the alert but only queued the handler, which runs in the drain below.
    EXPECT_TRUE(ran.empty());
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(ran, std::vector<std::string>{"OK:Ann:dismissed"});
    EXPECT_EQ(AlertTester::presentedAlert(), nullptr);
    EXPECT_TRUE(weakAlert.expired());
    EXPECT_FALSE(AlertTester::tapAction("OK"));
}

TEST_F(AlertsTest, TapsThatFindNothingChangeNothing) {
    auto sheet = UIAlertController::alertControllerWithTitle("S", "", UIAlertControllerStyleActionSheet);
    int runs = 0;
    auto count = [&](const auto&) { ++runs; };
    sheet->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyleCancel, count));
    // One cancel action per alert; text fields only on alerts.
    EXPECT_FALSE(sheet->addAction(UIAlertAction::actionWithTitle("Close", UIAlertActionStyleCancel, count)));
    EXPECT_FALSE(sheet->addTextFieldWithConfigurationHandler());
    EXPECT_FALSE(sheet->addAction(nullptr));
    auto off = UIAlertAction::actionWithTitle("Off", UIAlertActionStyleDestructive, count);
    off->enabled = false;
    sheet->addAction(off);
    // Cancel and Off were taken; the second cancel action and the null one left no trace. Index 2,
    // tapped below, is therefore one past the end.
    ASSERT_EQ(sheet->actions().size(), 2u);

    EXPECT_FALSE(AlertTester::tapActionAtIndex(0));   // nothing presented yet
    root->presentViewController(sheet);
    EXPECT_FALSE(AlertTester::tapAction("Close"));
    EXPECT_FALSE(AlertTester::tapActionAtIndex(2));
    // Off is in the list but disabled, so the tap is refused and the sheet stays up.
    EXPECT_FALSE(AlertTester::tapAction("Off"));
    // Drained before counting, because a handler queued by mistake would raise runs only here.
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(root->presentedViewController(), sheet);
    EXPECT_EQ(runs, 0);

    // A plain controller presented over the sheet's presenter is no alert.
    root->dismissViewController();
    root->presentViewController(std::make_shared<UIViewController>());
    EXPECT_EQ(AlertTester::presentedAlert(), nullptr);
    // An explicit root is walked when there is no key window to start from.
    auto loose = std::make_shared<UIViewController>();
    loose->presentViewController(sheet);
    // The sheet dismissed above is presented again by another controller. Index 0 is Cancel, whose
    // handler gives the single run counted below.
    EXPECT_TRUE(AlertTester::tapActionAtIndex(0, loose));
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(runs, 1);
}

TEST_F(AlertsTest, AlertViewTellsItsDelegateAfterLeavingTheScreen) {
    auto delegate = std::make_shared<Recorder>();
    // The cancel title takes index 0 and the others follow: A is 1, B is 2. The button added next
    // becomes 3, and index 4 is past the end, which gives an empty title.
    auto alert = UIAlertView::initWithTitle("T", "M", delegate, "Cancel", {"A", "B"});
    EXPECT_EQ(alert->cancelButtonIndex, 0);
    EXPECT_EQ(alert->addButtonWithTitle("C"), 3);
    EXPECT_EQ(alert->buttonTitleAtIndex(2), "B");
    EXPECT_EQ(alert->buttonTitleAtIndex(4), "");
    EXPECT_EQ(UIAlertView::initWithTitle("", "", {}, std::nullopt, {"x"})->cancelButtonIndex, -1);

    EXPECT_FALSE(alert->isVisible());
    alert->show();
    // Showing an alert that is already visible does not stack it twice; the list below holds it
    // once.
    alert->show();
    auto second = UIAlertView::initWithTitle("2", "", delegate, std::nullopt, {"Only"});
    second->show();
    ASSERT_EQ(AlertTester::visibleAlertViews(), (std::vector<std::shared_ptr<UIAlertView>>{alert, second}));

    // The top alert is the one tapped.
    EXPECT_FALSE(AlertTester::tapAlertViewButton("B"));
    // Index 1 exists on the covered alert but not on the top one, whose only button has index 0. A
    // tap does not reach through to the alert underneath.
    EXPECT_FALSE(AlertTester::tapAlertViewButtonAtIndex(1));
    EXPECT_TRUE(AlertTester::tapAlertViewButton("Only"));
    EXPECT_FALSE(second->isVisible());
    EXPECT_TRUE(delegate->heard.empty());

    std::weak_ptr<UIAlertView> weak = alert;
    EXPECT_TRUE(AlertTester::tapAlertViewButton("B"));
    // The delegate's calls are still queued here, and they need the alerts as arguments, so the
    // queue has to keep both alive until the drain. After it the weak pointer must be empty.
    alert.reset();
    second.reset();
    MainLoop::shared().runUntilIdle();
    // Calls come in the order of the taps, with click before dismiss for both alerts: first "Only"
    // at index 0, then "B" at index 2.
    EXPECT_EQ(delegate->heard,
              (std::vector<std::string>{"click 0 visible=0", "dismiss 0", "click 2 visible=0", "dismiss 2"}));
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(AlertTester::visibleAlertViews().empty());
}

TEST_F(AlertsTest, AlertViewDelegateIsNotKeptAndMayLetGoWhileClicked) {
    auto delegate = std::make_shared<Recorder>();
    delegate->clearOnClick = true;
    auto alert = UIAlertView::initWithTitle("T", "", delegate, "OK");
    alert->show();
    ASSERT_TRUE(AlertTester::tapAlertViewButtonAtIndex(0));
    MainLoop::shared().runUntilIdle();
    // With the delegate dropped during the click, "dismiss 0" is missing here.
    EXPECT_EQ(delegate->heard, std::vector<std::string>{"click 0 visible=0"});

    // A delegate gone before the tap is simply not told.
    auto gone = std::make_shared<Recorder>();
    auto other = UIAlertView::initWithTitle("T", "", gone, "OK");
    other->show();
    // This was the last strong pointer, since the alert does not keep its delegate. The tap below
    // still succeeds.
    gone.reset();
    ASSERT_TRUE(AlertTester::tapAlertViewButton("OK"));
    MainLoop::shared().runUntilIdle();

    // Dismissed by code: only the dismissal is heard, and only once.
    auto d2 = std::make_shared<Recorder>();
    auto third = UIAlertView::initWithTitle("T", "", d2, "OK", {"Go"});
    third->show();
    third->dismissWithClickedButtonIndex(1, true);
    // The alert is already down, so this second call adds nothing to what is heard.
    third->dismissWithClickedButtonIndex(1, true);
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(d2->heard, std::vector<std::string>{"dismiss 1"});
}

TEST_F(AlertsTest, AlertViewStylesGiveTheirTextFields) {
    // The length of secure is the number of text fields the style gives, and its values are their
    // secureTextEntry. For the login style, {false, true} means a plain field at 0, a secure one
    // at 1 and null at index 2.
    struct Case {
        UIAlertViewStyle style;
        std::vector<bool> secure;
    } cases[] = {
        {UIAlertViewStyleDefault, {}},
        {UIAlertViewStyleSecureTextInput, {true}},
        {UIAlertViewStylePlainTextInput, {false}},
        {UIAlertViewStyleLoginAndPasswordInput, {false, true}},
    };
    // One alert goes through all the styles, so a change of style has to replace the fields of the
    // style before: the plain input follows the secure one and must not stay secure.
    auto alert = std::make_shared<UIAlertView>();
    for (const auto& c : cases) {
        alert->setAlertViewStyle(c.style);
        EXPECT_EQ(alert->alertViewStyle(), c.style);
        for (std::size_t i = 0; i < c.secure.size(); ++i) {
            auto f = alert->textFieldAtIndex(static_cast<long long>(i));
            ASSERT_TRUE(f) << c.style;
            EXPECT_EQ(f->secureTextEntry, c.secure[i]) << c.style;
        }
        EXPECT_EQ(alert->textFieldAtIndex(static_cast<long long>(c.secure.size())), nullptr) << c.style;
        EXPECT_EQ(alert->textFieldAtIndex(-1), nullptr);
    }
}

namespace {
// Action sheets have a delegate interface of their own, with other method names, hence a second
// recorder that writes the same text format.
struct SheetRecorder : UIActionSheetDelegate {
    std::vector<std::string> heard;
    void actionSheetClickedButtonAtIndex(UIActionSheet& s, long long i) override {
        heard.push_back("click " + std::to_string(i) + " visible=" + std::to_string(s.isVisible()));
    }
    void actionSheetDidDismissWithButtonIndex(UIActionSheet&, long long i) override {
        heard.push_back("dismiss " + std::to_string(i));
    }
};
}  // namespace

TEST_F(AlertsTest, ActionSheetOrdersDestructiveFirstCancelLastAndTellsItsDelegate) {
    auto delegate = std::make_shared<SheetRecorder>();
    // The destructive button takes index 0, A and B take 1 and 2, and cancel comes last at 3. An
    // alert view differs: its cancel button is at 0.
    auto sheet = UIActionSheet::initWithTitle("T", delegate, "Cancel", "Delete", {"A", "B"});
    EXPECT_EQ(sheet->destructiveButtonIndex, 0);
    EXPECT_EQ(sheet->cancelButtonIndex, 3);
    EXPECT_EQ(sheet->buttonTitleAtIndex(1), "A");
    EXPECT_EQ(sheet->buttonTitleAtIndex(3), "Cancel");
    EXPECT_EQ(sheet->buttonTitleAtIndex(4), "");
    auto plain = UIActionSheet::initWithTitle("", {}, std::nullopt, std::nullopt, {"x"});
    EXPECT_EQ(plain->cancelButtonIndex, -1);
    EXPECT_EQ(plain->destructiveButtonIndex, -1);

    EXPECT_FALSE(AlertTester::tapActionSheetButton("A"));  // nothing on screen
    sheet->showInView(root->view());
    sheet->showInView(root->view());
    EXPECT_EQ(AlertTester::visibleActionSheets().size(), 1u);
    EXPECT_EQ(sheet->shownInView(), root->view());
    EXPECT_FALSE(AlertTester::tapActionSheetButtonAtIndex(4));
    EXPECT_TRUE(AlertTester::tapActionSheetButton("B"));
    EXPECT_TRUE(delegate->heard.empty());  // told later, on the main queue
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(delegate->heard, (std::vector<std::string>{"click 2 visible=0", "dismiss 2"}));

    // Dismissed by code: only the dismissal is heard, once.
    delegate->heard.clear();
    // A dismissed sheet can be shown again. The earlier lines were cleared, so only this second
    // showing is compared.
    sheet->showInView(root->view());
    // The index is handed to the delegate as given, even -1, which stands for no button.
    sheet->dismissWithClickedButtonIndex(-1, true);
    sheet->dismissWithClickedButtonIndex(-1, true);
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(delegate->heard, std::vector<std::string>{"dismiss -1"});

    sheet->showInView(root->view());
    // Resetting also takes down a sheet that is still on screen.
    AlertTester::reset();
    EXPECT_FALSE(sheet->isVisible());
}

}  // namespace alerts_tests
