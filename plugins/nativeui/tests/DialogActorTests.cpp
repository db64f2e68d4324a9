/*
 * Plays a user's actions on dialogs and toasts and checks both what the user saw and what the page
 * was answered. A dialog is opened with a page call, a JSON line then types, taps or dismisses,
 * and the answer is read by callback id. A line that nothing on screen can take returns no value
 * and must leave the dialog and its answers alone. System "7.0" selects the legacy dialogs and
 * "17.0" the current ones.
 */
#include "host/H5PUIToast.hpp"
#include "host/UserActors.hpp"
#include "plugins/nativeui/tests/NativeUIFixture.hpp"

namespace qvtest {
namespace {

using host::UserActors;
using nlohmann::json;

class DialogActorTest : public NativeUITest {
protected:
    std::optional<json> user(json line) {
        auto r = UserActors::act(line);
        // Lets queued work finish, so a test can read the answer right after the action.
        platform::MainLoop::shared().runUntilIdle();
        return r;
    }
};

// The user's hands reach legacy dialogs as they reach current ones.
TEST_F(DialogActorTest, UserTypesTapsAndDismissesLegacyDialogs) {
    useSystem("7.0");
    call("prompt", json{nullptr, json{"Name?", "p", "Who", "name"}});
    auto typed = user({{"user", "type"}, {"text", "Ada"}});
    ASSERT_TRUE(typed);
    EXPECT_EQ((*typed)["presented"]["kind"], "prompt");
    EXPECT_EQ((*typed)["presented"]["textFields"][0]["text"], "Ada");
    // The tap closes the prompt, and its answer combines the text typed earlier with the button
    // index.
    ASSERT_TRUE(user({{"user", "tap"}, {"index", 0}}));
    EXPECT_EQ(answers("p"), std::vector<json>{json({{"message", "Ada"}, {"index", 0}})});

    call("actionSheet", json{nullptr, json{json{{"title", "T"}, {"cancel", ""}, {"buttons", json{{{"title", "A"}}}}}, "s"}});
    // The title matches but the kind does not, so the sheet stays open for the steps below.
    EXPECT_FALSE(user({{"user", "tap"}, {"kind", "confirm"}, {"title", "A"}}));
    EXPECT_FALSE(user({{"user", "type"}, {"text", "x"}}));  // a sheet has no field
    auto dismissed = user({{"user", "dismiss"}});
    ASSERT_TRUE(dismissed);
    EXPECT_EQ((*dismissed)["presented"]["tapped"], "Cancel");
    EXPECT_EQ(answers("s"), std::vector<json>{0});
    EXPECT_FALSE(user({{"user", "tap"}, {"title", "A"}}));  // nothing left
}

// A sheet with only a title has nothing to tap: a tap beside it takes it
// away with the cancel answer 0, on both systems. A sheet with buttons but no
// cancel stays, and closing a title-only sheet by id still answers -1.
TEST_F(DialogActorTest, ATapBesideASheetWithNothingToTapCancelsIt) {
    const json onlyTitle = {{"title", "only title"}};
    for (const char* system : {"17.0", "7.0"}) {
        SCOPED_TRACE(system);
        useSystem(system);
        // The callback ids are used again for the second system, and each check compares the whole
        // list of answers.
        SLVCore::Instance().clearCallbacks();
        call("actionSheet", json{nullptr, json{onlyTitle, "s1"}});
        EXPECT_FALSE(user({{"user", "tap"}, {"index", 0}}));
        auto dismissed = user({{"user", "dismiss"}});
        ASSERT_TRUE(dismissed);
        EXPECT_EQ((*dismissed)["presented"]["kind"], "actionSheet");
        EXPECT_EQ((*dismissed)["presented"]["title"], "only title");
        EXPECT_EQ(answers("s1"), std::vector<json>{0});
        EXPECT_EQ(ui->trackedDialogCount(), 0u);
        EXPECT_EQ(UserActors::inspect(), json::array());
        EXPECT_FALSE(user({{"user", "dismiss"}}));

        call("actionSheet", json{nullptr, json{json{{"buttons", json{{{"title", "A"}}}}}, "s2"}});
        // Without a cancel button there is no answer a dismissal could give, so the sheet has to
        // wait for a tap.
        EXPECT_FALSE(user({{"user", "dismiss"}}));
        EXPECT_TRUE(answers("s2").empty());
        ASSERT_TRUE(user({{"user", "tap"}, {"title", "A"}}));
        // Sheet buttons count from 1, because 0 is the cancel answer.
        EXPECT_EQ(answers("s2"), std::vector<json>{1});

        call("actionSheet", json{nullptr, json{onlyTitle, "s3", "close-me"}});
        call("_NativeObj_close", json{"close-me"});
        // The close did not go through user(), so the loop is run here before the answer is read.
        platform::MainLoop::shared().runUntilIdle();
        EXPECT_EQ(answers("s3"), std::vector<json>{-1});
        EXPECT_FALSE(user({{"user", "dismiss"}}));
        // Still a single -1: a dismissal after the close must not answer a second time.
        EXPECT_EQ(answers("s3"), std::vector<json>{-1});
    }
}

TEST_F(DialogActorTest, InspectListsDialogsAndToastsWithoutActing) {
    call("toast", json{nullptr, json{"Hi", json{{"align", "right"}}}});
    call("confirm", json{nullptr, json{"Sure?", "c", json{{"verticalAlign", "top"}}}});
    const json shown = UserActors::inspect();
    json kinds = json::array();
    // Collects the kinds first, so the checks do not depend on the order in which things are
    // listed.
    for (const auto& s : shown) kinds.push_back(s["kind"]);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "toast"), kinds.end()) << shown;
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "confirm"), kinds.end()) << shown;
    // Looking must not answer the confirm.
    EXPECT_TRUE(answers("c").empty());

    // A toast takes a line only when the line names it.
    auto hidden = user({{"user", "dismiss"}, {"kind", "toast"}});
    ASSERT_TRUE(hidden);
    EXPECT_EQ((*hidden)["presented"]["text"], "Hi");
    EXPECT_EQ((*hidden)["presented"]["align"], 1);
    EXPECT_TRUE(H5PUIToast::visibleToasts().empty());
    // This line names no kind and reaches the confirm, which the toast's dismissal left open; its
    // first button answers 0.
    ASSERT_TRUE(user({{"user", "tap"}, {"title", "OK"}}));
    EXPECT_EQ(answers("c"), std::vector<json>{0});
}

}  // namespace
}  // namespace qvtest
