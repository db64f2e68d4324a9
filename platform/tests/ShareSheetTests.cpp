// The system share sheet model: it finishes once, only while shown, after
// its dismissal; sheets on screen are listed latest first.
#include <gtest/gtest.h>

#include "platform/MainLoop.hpp"
#include "platform/ShareSheet.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace share_sheet_tests {

using namespace platform;

namespace {

class ShareSheetTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The sheets on screen and the refusal switch are static state, so they are cleared on
        // both sides of each test.
        UIActivityViewController::resetForTests();
    }
    void TearDown() override {
        UIActivityViewController::resetForTests();
        PlatformTest::TearDown();
    }
};

TEST_F(ShareSheetTest, FinishesOnceWhileShownAfterItsDismissal) {
    auto sheet = UIActivityViewController::initWithActivityItems(
        {ActivityItem::ofText("t"), ActivityItem::ofImage(2, 3, {1, 2}), ActivityItem::ofURL("https://x/")});
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->activityItems().size(), 3u);
    EXPECT_STREQ(sheet->activityItems()[1].kindName(), "image");
    std::vector<std::pair<std::string, bool>> heard;
    // Starts as true so that the false expected at the end can only come from a handler that ran
    // once the sheet was gone.
    bool shownWhenHeard = true;
    auto root = std::make_shared<UIViewController>();
    sheet->completionWithItemsHandler = [&](const std::string& type, bool completed) {
        heard.emplace_back(type, completed);
        shownWhenHeard = root->presentedViewController() != nullptr;
    };
    // A refused finish must not use up the one finish the sheet has: the call after presentation
    // still succeeds.
    EXPECT_FALSE(sheet->finish(true));  // not shown yet
    EXPECT_TRUE(UIActivityViewController::sheetsOnScreen().empty());

    ASSERT_TRUE(root->presentViewController(sheet, true, nullptr));
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(UIActivityViewController::sheetsOnScreen().size(), 1u);
    EXPECT_TRUE(sheet->finish(false, "mail"));
    // The first finish wins. The handler later hears "mail" and false, not the true passed here.
    EXPECT_FALSE(sheet->finish(true));
    EXPECT_TRUE(heard.empty());  // after the dismissal, on the main queue
    MainLoop::shared().runUntilIdle();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], std::make_pair(std::string("mail"), false));
    EXPECT_FALSE(shownWhenHeard);
    EXPECT_TRUE(UIActivityViewController::sheetsOnScreen().empty());
    // The handler is dropped after its call, which also releases whatever it captured.
    EXPECT_FALSE(sheet->completionWithItemsHandler);
}

// Something presented above the sheet (a chooser the page opened) leaves
// with it when the sheet finishes, and hears that it was taken away.
TEST_F(ShareSheetTest, FinishingTakesWhatIsPresentedAboveItAlong) {
    // Counts the calls, so that being told twice would fail as well as not being told.
    struct Owner : UIPresentationOwner {
        int takenAway = 0;
        void presentationTakenAway(UIViewController&) override { ++takenAway; }
    };
    auto owner = std::make_shared<Owner>();
    auto root = std::make_shared<UIViewController>();
    auto sheet = UIActivityViewController::initWithActivityItems({ActivityItem::ofText("t")});
    ASSERT_NE(sheet, nullptr);
    bool heard = false;
    // Set from the negated flag, so heard becomes true only if the handler ran and was told the
    // share was not completed.
    sheet->completionWithItemsHandler = [&](const std::string&, bool completed) { heard = !completed; };
    auto above = std::make_shared<UIViewController>();
    above->presentationOwner = owner;
    ASSERT_TRUE(root->presentViewController(sheet, false, nullptr));
    // Presented by the sheet and not by root, which makes the chain root, sheet, above. Finishing
    // the sheet has to undo both links.
    ASSERT_TRUE(sheet->presentViewController(above, false, nullptr));

    EXPECT_TRUE(sheet->finish(false));
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(above->presentingViewController(), nullptr);
    EXPECT_TRUE(heard);
    EXPECT_EQ(owner->takenAway, 1);
    EXPECT_TRUE(UIActivityViewController::sheetsOnScreen().empty());
}

TEST_F(ShareSheetTest, RefusedWhileTheSystemCannotMakeOne) {
    UIActivityViewController::refuseCreation(true);
    EXPECT_EQ(UIActivityViewController::initWithActivityItems({}), nullptr);
    UIActivityViewController::refuseCreation(false);
    // The same empty list now gives a sheet, so the null before came from the switch and not from
    // having no items.
    EXPECT_NE(UIActivityViewController::initWithActivityItems({}), nullptr);
}

}  // namespace
}  // namespace share_sheet_tests
