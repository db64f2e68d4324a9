// Presentation and dismissal with animation flags and completions, and the
// navigation bar's buttons.
#include <gtest/gtest.h>

#include "platform/DocumentPicker.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ShareSheet.hpp"
#include "platform/UITabBarController.hpp"
#include "platform/Views.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace presentation_tests {

using namespace platform;

namespace {

class PresentationTest : public qvtest::PlatformTest {};

TEST_F(PresentationTest, ATabBarControllerSelectsOneOfItsTabs) {
    auto tabs = std::make_shared<UITabBarController>();
    EXPECT_EQ(tabs->selectedViewController(), nullptr);
    auto a = std::make_shared<UIViewController>(), b = std::make_shared<UIViewController>(),
         c = std::make_shared<UIViewController>();
    // Null entries are dropped from the list, and with nothing selected before, the first
    // remaining tab becomes the selected one.
    tabs->setViewControllers({nullptr, a, b});
    EXPECT_EQ(tabs->viewControllers(), (std::vector<std::shared_ptr<UIViewController>>{a, b}));
    EXPECT_EQ(tabs->selectedViewController(), a);
    tabs->setSelectedViewController(b);
    tabs->setSelectedViewController(c);  // not a tab
    tabs->setSelectedViewController(nullptr);
    // Neither the stranger nor null changed anything; a rejected selection leaves the current tab
    // in place instead of clearing it.
    EXPECT_EQ(tabs->selectedViewController(), b);
    tabs->setViewControllers({c, b});  // the selected tab stays
    EXPECT_EQ(tabs->selectedViewController(), b);
    tabs->setViewControllers({a, c});  // it left: the first is selected
    EXPECT_EQ(tabs->selectedViewController(), a);
    tabs->setViewControllers({});
    EXPECT_EQ(tabs->selectedViewController(), nullptr);
}

TEST_F(PresentationTest, PresentRunsCompletionAfterwardsAndRefusesWhileBusy) {
    auto root = std::make_shared<UIViewController>();
    auto first = std::make_shared<UIViewController>();
    first->modalPresentationStyle = UIModalPresentationFullScreen;
    int done = 0;
    EXPECT_TRUE(root->presentViewController(first, true, [&] { ++done; }));
    // Both links, presenter to presented and back, are in place as soon as the call returns. Only
    // the completion waits for the main loop.
    EXPECT_EQ(root->presentedViewController(), first);
    EXPECT_EQ(first->presentingViewController(), root);
    EXPECT_TRUE(root->lastTransitionAnimated);
    EXPECT_EQ(done, 0);  // the transition has not finished yet
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(done, 1);

    // Busy presenter, controller already shown elsewhere, self: refused, no completion.
    auto other = std::make_shared<UIViewController>();
    EXPECT_FALSE(root->presentViewController(other, false, [&] { ++done; }));
    EXPECT_FALSE(other->presentViewController(first, false, [&] { ++done; }));
    EXPECT_FALSE(other->presentViewController(other, false, [&] { ++done; }));
    EXPECT_FALSE(root->presentViewController(nullptr, false, [&] { ++done; }));
    // Draining the loop again proves that the refused calls did not queue their completions;
    // without it, a late one would go unnoticed.
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(root->presentedViewController(), first);
    EXPECT_EQ(other->presentedViewController(), nullptr);
}

TEST_F(PresentationTest, DismissFromPresenterOrPresentedTakesTheChainAbove) {
    auto root = std::make_shared<UIViewController>();
    auto middle = std::make_shared<UIViewController>();
    auto top = std::make_shared<UIViewController>();
    ASSERT_TRUE(root->presentViewController(middle, false, nullptr));
    ASSERT_TRUE(middle->presentViewController(top, false, nullptr));

    int done = 0;
    // Called on the presenter, this cuts the whole chain at once: `middle` loses its presenter and
    // `top` goes with it. The links are checked before the loop runs, so they do not depend on the
    // completion.
    root->dismissViewControllerAnimated(true, [&] { ++done; });
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(middle->presentedViewController(), nullptr);
    EXPECT_EQ(top->presentingViewController(), nullptr);
    EXPECT_TRUE(root->lastTransitionAnimated);
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(done, 1);

    // A presented controller that presents nothing asks its presenter.
    ASSERT_TRUE(root->presentViewController(middle, false, nullptr));
    // The earlier dismissal already separated `middle` from `top`, so `middle` presents nothing
    // and the request passes to `root`. That is why the animation flag is read from `root`.
    middle->dismissViewControllerAnimated(false, [&] { ++done; });
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_FALSE(root->lastTransitionAnimated);
    // Nothing to dismiss: the completion still runs.
    root->dismissViewControllerAnimated(true, [&] { ++done; });
    MainLoop::shared().runUntilIdle();
    // One completion from the chain, one from the forwarded dismissal and one from the call that
    // found nothing to dismiss.
    EXPECT_EQ(done, 3);
    // Presentable again once dismissed.
    EXPECT_TRUE(root->presentViewController(middle, false, nullptr));
}

// Records which controllers its owner heard were taken off screen.
struct RecordingOwner : UIPresentationOwner {
    // The raw pointers are only compared by address; the tests hold the controllers through shared
    // pointers meanwhile.
    std::vector<UIViewController*> heard;
    void presentationTakenAway(UIViewController& c) override { heard.push_back(&c); }
};

// A dismissal tells the owner of every controller it takes along from above
// the dismissed one, once, on the main queue; the dismissed controller's own
// owner hears nothing (whoever dismissed it knows). Owners are not retained.
TEST_F(PresentationTest, DismissalTellsTheOwnersOfWhatItTakesAlongFromAbove) {
    auto root = std::make_shared<UIViewController>();
    std::vector<std::shared_ptr<UIViewController>> chain;
    auto owner = std::make_shared<RecordingOwner>();
    auto gone = std::make_shared<RecordingOwner>();
    auto presenter = root;
    // Builds root, chain[0], chain[1], chain[2], chain[3], each presented by the one before it
    // and, at first, all with the same owner.
    for (int i = 0; i < 4; ++i) {
        chain.push_back(std::make_shared<UIViewController>());
        chain.back()->presentationOwner = owner;
        ASSERT_TRUE(presenter->presentViewController(chain.back(), false, nullptr));
        presenter = chain.back();
    }
    // Replacing the last controller's owner and then destroying that owner leaves a link to an
    // object that no longer exists.
    chain[3]->presentationOwner = gone;
    gone.reset();  // an owner that went away hears nothing, and nothing breaks

    root->dismissViewControllerAnimated(true, nullptr);  // chain[0] is the one dismissed
    EXPECT_TRUE(owner->heard.empty());  // told on the main queue
    MainLoop::shared().runUntilIdle();
    // Of the four, chain[0] is left out as the dismissed one and chain[3] because its owner is
    // gone. The remaining two are reported from the bottom up.
    EXPECT_EQ(owner->heard, (std::vector<UIViewController*>{chain[1].get(), chain[2].get()}));
    for (const auto& c : chain) EXPECT_EQ(c->presentingViewController(), nullptr);

    // The user dismisses a controller from outside: it hears so itself.
    owner->heard.clear();
    ASSERT_TRUE(root->presentViewController(chain[0], false, nullptr));
    ASSERT_TRUE(chain[0]->presentViewController(chain[1], false, nullptr));
    // The first call succeeds. The second returns false because the controller is no longer
    // presented, so the owner is not told twice.
    EXPECT_TRUE(chain[0]->dismissFromOutside());
    EXPECT_FALSE(chain[0]->dismissFromOutside());
    MainLoop::shared().runUntilIdle();
    // Here the dismissed controller is reported too, since no code of the owner's asked for the
    // dismissal. What was above it comes first: chain[1], then chain[0].
    EXPECT_EQ(owner->heard, (std::vector<UIViewController*>{chain[1].get(), chain[0].get()}));
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

// System controllers with a cancel path of their own take it when a
// controller below them goes: the share sheet finishes not completed, the
// document chooser is cancelled.
TEST_F(PresentationTest, SystemControllersTakenAlongTakeTheirCancelPath) {
    // The list of sheets on screen is static, so it is reset both before and after the test to
    // keep other tests from seeing leftovers.
    UIActivityViewController::resetForTests();
    struct ChooserDelegate : UIDocumentPickerDelegate {
        int cancelled = 0;
        void documentPickerDidPickDocumentsAtURLs(UIDocumentPickerViewController&,
                                                  const std::vector<std::string>&) override {
            // Reaching this means the chooser took the picking path instead of cancelling.
            ADD_FAILURE();
        }
        void documentPickerWasCancelled(UIDocumentPickerViewController&) override { ++cancelled; }
    };
    auto root = std::make_shared<UIViewController>();
    auto below = std::make_shared<UIViewController>();
    ASSERT_TRUE(root->presentViewController(below, false, nullptr));
    auto sheet = UIActivityViewController::initWithActivityItems({ActivityItem::ofText("t")});
    std::vector<bool> completions;
    // The handler captures the local vector by reference, so it has to run while this test is
    // still in scope; the loop is drained below for that reason.
    sheet->completionWithItemsHandler = [&](const std::string& type, bool completed) {
        EXPECT_EQ(type, "");
        completions.push_back(completed);
    };
    ASSERT_TRUE(below->presentViewController(sheet, false, nullptr));
    auto chooser = std::make_shared<UIDocumentPickerViewController>(std::vector<std::string>{"public.data"},
                                                                    UIDocumentPickerViewController::Open);
    auto delegate = std::make_shared<ChooserDelegate>();
    chooser->delegate = delegate;
    // Although `root` is passed, it is already presenting. The chooser goes on top of the existing
    // chain instead, above the sheet, as the next check confirms.
    UIDocumentPickerViewController::present(chooser, root);
    ASSERT_EQ(sheet->presentedViewController(), chooser);

    // Dismisses `below`, so neither the sheet nor the chooser is addressed directly; both are
    // taken along from above it.
    root->dismissViewController();
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(completions, std::vector<bool>{false});
    EXPECT_TRUE(sheet->finished());
    // A sheet finishes once. After the cancel path has run, a later attempt to finish it as
    // completed is turned down.
    EXPECT_FALSE(sheet->finish(true));
    EXPECT_EQ(delegate->cancelled, 1);
    EXPECT_FALSE(chooser->isPresented());
    EXPECT_TRUE(UIActivityViewController::sheetsOnScreen().empty());
    UIActivityViewController::resetForTests();
}

TEST_F(PresentationTest, OneArgumentFormReplacesWhatIsShown) {
    auto root = std::make_shared<UIViewController>();
    auto a = std::make_shared<UIViewController>();
    auto b = std::make_shared<UIViewController>();
    root->presentViewController(a);
    // The form with a completion would refuse here because `root` is busy. This one takes `a` down
    // first and then presents `b`, so `a` ends up with no presenter.
    root->presentViewController(b);
    EXPECT_EQ(root->presentedViewController(), b);
    EXPECT_EQ(a->presentingViewController(), nullptr);
    EXPECT_EQ(b->presentingViewController(), root);
    root->dismissViewController();
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

// The result of tap() tells whether the action ran. Three cases are tried: enabled with an action,
// disabled, and without an action; only the first counts a tap.
TEST_F(PresentationTest, LeftBarButtonTapsOnlyWhenEnabledWithAnAction) {
    auto vc = std::make_shared<UIViewController>();
    int taps = 0;
    vc->navigationItem.leftBarButtonItem = UIBarButtonItem::initWithTitle("Cancel", [&] { ++taps; });
    auto nav = UINavigationController::withRoot(vc);
    // The bar button belongs to the controller's own navigation item, and the navigation
    // controller reaches it through whichever controller is on top.
    ASSERT_EQ(nav->topViewController()->navigationItem.leftBarButtonItem->title, "Cancel");
    EXPECT_TRUE(vc->navigationItem.leftBarButtonItem->tap());
    vc->navigationItem.leftBarButtonItem->enabled = false;
    EXPECT_FALSE(vc->navigationItem.leftBarButtonItem->tap());
    EXPECT_FALSE(UIBarButtonItem::initWithTitle("Empty", nullptr)->tap());
    EXPECT_EQ(taps, 1);
}

}  // namespace

namespace {

TEST(NavigationStack, PopTakesTheTopControllerButKeepsTheRoot) {
    auto root = std::make_shared<platform::UIViewController>();
    auto next = std::make_shared<platform::UIViewController>();
    auto nav = platform::UINavigationController::withRoot(root);
    nav->pushViewController(next);
    // The popped controller is handed back to the caller.
    EXPECT_EQ(nav->popViewControllerAnimated(true), next);
    // Popping also clears the controller's weak link to the navigation controller. The test still
    // holds `nav`, so an empty link here cannot come from `nav` having been destroyed.
    EXPECT_FALSE(next->navigationController.lock());
    // With only the root left, a pop removes nothing and returns null, so the stack is not emptied
    // this way.
    EXPECT_EQ(nav->popViewControllerAnimated(true), nullptr);
    EXPECT_EQ(nav->topViewController(), root);
}

}  // namespace

}  // namespace presentation_tests
