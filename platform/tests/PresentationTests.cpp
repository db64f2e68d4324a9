// Presentation and dismissal with animation flags and completions, and the
// navigation bar's buttons.
#include <gtest/gtest.h>

#include "platform/MainLoop.hpp"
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
    tabs->setViewControllers({nullptr, a, b});
    EXPECT_EQ(tabs->viewControllers(), (std::vector<std::shared_ptr<UIViewController>>{a, b}));
    EXPECT_EQ(tabs->selectedViewController(), a);
    tabs->setSelectedViewController(b);
    tabs->setSelectedViewController(c);  // not a tab
    tabs->setSelectedViewController(nullptr);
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
    root->dismissViewControllerAnimated(true, [&] { ++done; });
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(middle->presentedViewController(), nullptr);
    EXPECT_EQ(top->presentingViewController(), nullptr);
    EXPECT_TRUE(root->lastTransitionAnimated);
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(done, 1);

    // A presented controller that presents nothing asks its presenter.
    ASSERT_TRUE(root->presentViewController(middle, false, nullptr));
    middle->dismissViewControllerAnimated(false, [&] { ++done; });
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_FALSE(root->lastTransitionAnimated);
    // Nothing to dismiss: the completion still runs.
    root->dismissViewControllerAnimated(true, [&] { ++done; });
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(done, 3);
    // Presentable again once dismissed.
    EXPECT_TRUE(root->presentViewController(middle, false, nullptr));
}

TEST_F(PresentationTest, OneArgumentFormReplacesWhatIsShown) {
    auto root = std::make_shared<UIViewController>();
    auto a = std::make_shared<UIViewController>();
    auto b = std::make_shared<UIViewController>();
    root->presentViewController(a);
    root->presentViewController(b);
    EXPECT_EQ(root->presentedViewController(), b);
    EXPECT_EQ(a->presentingViewController(), nullptr);
    EXPECT_EQ(b->presentingViewController(), root);
    root->dismissViewController();
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(PresentationTest, LeftBarButtonTapsOnlyWhenEnabledWithAnAction) {
    auto vc = std::make_shared<UIViewController>();
    int taps = 0;
    vc->navigationItem.leftBarButtonItem = UIBarButtonItem::initWithTitle("Cancel", [&] { ++taps; });
    auto nav = UINavigationController::withRoot(vc);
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
    EXPECT_EQ(nav->popViewControllerAnimated(true), next);
    EXPECT_FALSE(next->navigationController.lock());
    EXPECT_EQ(nav->popViewControllerAnimated(true), nullptr);
    EXPECT_EQ(nav->topViewController(), root);
}

}  // namespace

}  // namespace presentation_tests
