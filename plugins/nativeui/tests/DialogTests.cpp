/*
 * Drives the plugin's dialog page methods as a page would, plays the user through AlertTester or
 * the host controllers, and compares the answers SLVCore recorded under each callback id. Most
 * calls go through the fixture's call helper with an argument list that starts with null, followed
 * by the array of real arguments. The plugin under test, the presented dialogs and the SLVCore
 * singleton are shared state, so loops that reuse a callback id clear the recorded callbacks
 * first. Where answers may arrive through the main loop, the tests run it until idle before
 * reading them. The tracked and closable counts are checked as well, because a dialog that
 * answered but stayed registered would otherwise go unnoticed.
 */
#include <functional>

#include "host/H5CoreAlertViewController.hpp"
#include "host/SLVUIDateTimePickerViewController.hpp"
#include "platform/Alerts.hpp"
#include "plugins/nativeui/tests/NativeUIFixture.hpp"

namespace qvtest {
namespace {

using nlohmann::json;
using platform::AlertTester;

// Adds two readers for the presented alert controller. They look it up anew on each use, so after
// a tap or a close they describe whatever is on top then, not the dialog the test opened earlier.
class DialogTest : public NativeUITest {
protected:
    std::shared_ptr<platform::UIAlertController> shown() { return AlertTester::presentedAlert(); }
    // Gives the button titles in the order the controller holds them. With nothing presented the
    // result is an empty list, so a comparison fails cleanly instead of dereferencing null.
    std::vector<std::string> actionTitles() {
        std::vector<std::string> out;
        if (auto a = shown())
            for (const auto& act : a->actions()) out.push_back(act->title());
        return out;
    }
};

TEST_F(DialogTest, PluginAnswersEveryPageMethodOfTheFeature) {
    // The list goes beyond dialogs: toasts, menus, waiting views, image preview and the title bar
    // are answered by the same plugin object. The streamed name tells which entry is unanswered.
    for (const char* name : {"alert", "confirm", "prompt", "actionSheet", "_NativeObj_close", "pickDate", "pickTime",
                             "showPicker", "updatePicker", "toast", "closeToast", "showMenu", "hideMenu",
                             "WaitingView", "WaitingView_setTitle", "WaitingView_close", "closeWaiting",
                             "previewImage", "closePreviewImage", "isTitlebarVisible", "setTitlebarVisible",
                             "getTitlebarHeight", "setUiStyle"})
        EXPECT_TRUE(ui->respondsToPageMethod(name)) << name;
}

// Each kind of dialog answers in its own shape, exactly once.
TEST_F(DialogTest, EachDialogAnswersOnceInItsOwnShape) {
    // One row of the table: the page method, its arguments after the leading null, what the user
    // does once the dialog is up, and the payload expected in the single answer.
    struct Case {
        const char* method;
        json list;
        std::function<void()> user;
        json expected;
    };
    // Confirm answers a bare button index, so "Later" as third button gives 2. Alert wraps the
    // index in an object and prompt adds the text. An action sheet reserves 0 for its cancel
    // button and counts its own buttons from 1, so "B", the second one, gives 2.
    const Case cases[] = {
        {"alert", json{"Saved", "cb", "Note"}, [] { AlertTester::tapAction("OK"); }, json{{"index", 0}}},
        {"alert", json{"Saved", "cb", "Note", "Fine"}, [] { AlertTester::tapAction("Fine"); }, json{{"index", 0}}},
        {"confirm", json{"Sure?", "cb"}, [] { AlertTester::tapAction("Cancel"); }, 1},
        {"confirm", json{"Sure?", "cb", "T", json{"Yes", "No", "Later"}}, [] { AlertTester::tapAction("Later"); }, 2},
        {"confirm", json{"Sure?", "cb", json{{"title", "T"}, {"buttons", {"A", "B"}}, {"verticalAlign", "center"}}},
         [] { AlertTester::tapAction("B"); }, 1},
        {"prompt", json{"Name?", "cb"},
         [this] {
             // The text has to be in the field before the tap, since the answer carries what the
             // field holds when the dialog closes.
             shown()->textFields().at(0)->text = "Ada";
             AlertTester::tapAction("OK");
         },
         json{{"message", "Ada"}, {"index", 0}}},
        {"prompt", json{"Name?", "cb"}, [] { AlertTester::tapAction("Cancel"); }, json{{"message", ""}, {"index", 1}}},
        {"prompt", json{"Name?", "cb", "T", "hint", json{"X", "Y", "Z"}}, [] { AlertTester::tapAction("Z"); },
         json{{"message", ""}, {"index", 2}}},
        // An empty list would leave nothing to close the prompt with: the defaults stand in.
        {"prompt", json{"Name?", "cb", "T", "hint", json::array()}, [] { AlertTester::tapAction("Cancel"); },
         json{{"message", ""}, {"index", 1}}},
        {"actionSheet", json{json{{"cancel", "Stop"}, {"buttons", {{{"title", "A"}}, {{"title", "B"}}}}}, "cb"},
         [] { AlertTester::tapAction("B"); }, 2},
        {"actionSheet", json{json{{"cancel", "Stop"}, {"buttons", {{{"title", "A"}}, {{"title", "B"}}}}}, "cb"},
         [] { AlertTester::tapAction("Stop"); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.list.dump());
        // All rows use the callback id "cb", so without this the count of one below would include
        // answers of earlier rows.
        SLVCore::Instance().clearCallbacks();
        call(c.method, json{nullptr, c.list});
        // Stops the test here if no dialog came up, because the prompt row's user action
        // dereferences the presented controller.
        ASSERT_NE(shown(), nullptr);
        c.user();
        // Reads whole records instead of payloads so that the status can be checked too. It is 1
        // for an answer given by the user, while a picker that is swept away reports 2 in the
        // later tests.
        auto got = records("cb");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].status, 1);
        EXPECT_EQ(got[0].payload, c.expected);
        EXPECT_EQ(shown(), nullptr);
    }
    // The rows share one plugin, so a dialog that any of them left registered would still be
    // counted here.
    EXPECT_EQ(ui->trackedDialogCount(), 0u);
}

TEST_F(DialogTest, ConfirmWithoutButtonsOffersLocalisedOkAndCancel) {
    // A string in third place is the title. The table above also passes an options object there,
    // which can carry title, buttons and alignment together.
    call("confirm", json{nullptr, json{"Sure?", "cb", "Title"}});
    EXPECT_EQ(actionTitles(), (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(shown()->title, "Title");
    EXPECT_EQ(shown()->message, "Sure?");
}

// The alignment decides which controller is used: "top" and "bottom" go to
// H5CoreAlertViewController, while the "center" row in the table above is answered through the
// system alert.
TEST_F(DialogTest, ConfirmAtTopOrBottomUsesHostControllerAnswersAndCloses) {
    for (const char* align : {"top", "bottom"}) {
        SCOPED_TRACE(align);
        SLVCore::Instance().clearCallbacks();
        call("confirm", json{nullptr, json{"Sure?", "cb", json{{"verticalAlign", align}}}});
        // Held in a local because presented() gives null once the first tap has closed the
        // controller, and the late tap below still needs it.
        auto c = H5CoreAlertViewController::presented();
        ASSERT_NE(c, nullptr);
        // The controller reports the alignment string as a number, 1 for "top" and 2 for "bottom".
        EXPECT_EQ(c->verticalAlign(), std::string(align) == "top" ? 1 : 2);
        EXPECT_EQ(c->buttons(), (std::vector<std::string>{"OK", "Cancel"}));
        EXPECT_EQ(c->modalPresentationStyle, platform::UIModalPresentationOverFullScreen);
        EXPECT_EQ(ui->trackedDialogCount(), 1u);
        // Index 1 is "Cancel" in the default button pair, so the page receives the same 1 that the
        // system alert gives for it.
        ASSERT_TRUE(c->tapButtonAtIndex(1));
        EXPECT_EQ(answers("cb"), std::vector<json>{1});
        EXPECT_EQ(H5CoreAlertViewController::presented(), nullptr);
        EXPECT_EQ(ui->trackedDialogCount(), 0u);
        // A late second tap on the closed controller answers nothing more.
        c->tapButtonAtIndex(0);
        EXPECT_EQ(answers("cb").size(), 1u);
    }
}

// Before the alert controller existed, prompts were alert views. The page must not notice the
// difference, so the button order, the placeholder and the answer's shape are checked against the
// older class.
TEST_F(DialogTest, PromptOnLegacySystemAnswersLikeTheCurrentOne) {
    useSystem("7.1");
    call("prompt", json{nullptr, json{"Name?", "cb", "Who", "your name"}});
    EXPECT_EQ(shown(), nullptr);
    auto views = AlertTester::visibleAlertViews();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0]->alertViewStyle(), platform::UIAlertViewStylePlainTextInput);
    EXPECT_EQ(views[0]->textFieldAtIndex(0)->placeholder, "your name");
    EXPECT_EQ(views[0]->buttonTitleAtIndex(0), "OK");
    EXPECT_EQ(views[0]->buttonTitleAtIndex(1), "Cancel");
    views[0]->textFieldAtIndex(0)->text = "Ada";
    // Cancelling does not drop the typed text: the answer holds "Ada" beside index 1. The
    // cancelled prompt in the table answers an empty message only because nothing was typed there.
    ASSERT_TRUE(AlertTester::tapAlertViewButton("Cancel"));
    EXPECT_EQ(answers("cb"), std::vector<json>{json({{"message", "Ada"}, {"index", 1}})});
    EXPECT_EQ(ui->trackedDialogCount(), 0u);
}

TEST_F(DialogTest, ActionSheetSkipsUntitledEntriesButKeepsTheirPlaceInTheAnswer) {
    // Four entries are passed: "A", one with a style but no title, a bare string, and "Del". Only
    // the first and last become buttons. The empty cancel text still asks for a cancel button,
    // which gets the default title.
    json options = {{"title", "Pick"},
                    {"cancel", ""},
                    {"buttons", json{{{"title", "A"}}, {{"style", "destructive"}}, "bare", {{"title", "Del"}, {"style", "DESTRUCTIVE"}}}}};
    call("actionSheet", json{nullptr, json{options, "cb"}});
    auto sheet = shown();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->preferredStyle(), platform::UIAlertControllerStyleActionSheet);
    // Cancel comes first in the controller's list although its answer is 0, and "Del" sits at
    // position 2 there.
    EXPECT_EQ(actionTitles(), (std::vector<std::string>{"Cancel", "A", "Del"}));
    EXPECT_EQ(sheet->actions()[0]->style(), platform::UIAlertActionStyleCancel);
    // The page wrote the style in capitals, so the comparison has to ignore case.
    EXPECT_EQ(sheet->actions()[2]->style(), platform::UIAlertActionStyleDestructive);
    AlertTester::tapAction("Del");
    // The answer counts places in the page's own array from 1, skipped ones included: "A" is 1,
    // the untitled entry 2, the bare string 3 and "Del" 4. Counting shown buttons would give 2 and
    // make the page act on the wrong entry.
    EXPECT_EQ(answers("cb"), std::vector<json>{4});
}

TEST_F(DialogTest, ActionSheetPopoverDefaultsToBottomMiddleOfItsSource) {
    // A title alone is enough for a sheet to be shown. The third argument is the id by which the
    // page can close it later.
    call("actionSheet", json{nullptr, json{json{{"title", "T"}}, "cb", "p1"}});
    ASSERT_NE(shown(), nullptr);
    // This refers into the presented controller, so it is read before the sheet is closed below.
    auto& pop = shown()->popoverPresentationController;
    auto source = pop.sourceView.lock();
    ASSERT_NE(source, nullptr);
    // The default anchor is a one by one rectangle at half the width and the full height. A source
    // view of 320 by 480 would give (160, 480, 1, 1).
    EXPECT_EQ(pop.sourceRect,
              platform::CGRectMake(source->frame.size.width / 2, source->frame.size.height, 1, 1));
    // Clears the screen for the second sheet, and shows that closing by id answers -1, which no
    // button can produce.
    call("_NativeObj_close", json{"p1"});
    EXPECT_EQ(answers("cb"), std::vector<json>{-1});
    call("actionSheet",
         json{nullptr, json{json{{"title", "T"}, {"popover", {{"left", 10}, {"top", 20.7}, {"width", 30}, {"height", 1e300}}}},
                            "cb2"}});
    auto second = shown();
    ASSERT_NE(second, nullptr);
    // Fractions such as 20.7 pass through unchanged, while the height of 1e300 is cut to 1e6, so a
    // page cannot hand the layout an absurd size.
    EXPECT_EQ(second->popoverPresentationController.sourceRect, platform::CGRectMake(10, 20.7, 30, 1e6));
}

TEST_F(DialogTest, ActionSheetWithNothingToShowShowsNothing) {
    // Neither set of options has a title, a cancel text or a titled button, so there would be
    // nothing to draw.
    for (const json& options : {json::object(), json{{"buttons", json{{{"style", "destructive"}}}}}}) {
        call("actionSheet", json{nullptr, json{options, "cb", "id"}});
        EXPECT_EQ(shown(), nullptr) << options;
    }
    call("actionSheet", json{nullptr, json{"not options", "cb"}});
    EXPECT_EQ(shown(), nullptr);
    EXPECT_EQ(ui->trackedDialogCount(), 0u);
    // The id given in the loop must not be registered for a sheet that was refused, or a later
    // close by that id would find an entry with no dialog behind it.
    EXPECT_EQ(ui->closableObjectCount(), 0u);
}

// The older sheet numbers its buttons by screen position, which differs from the page's order
// here. The plugin has to map the tapped position back to the page's numbering, and the loop taps
// every button to cover the whole mapping.
TEST_F(DialogTest, LegacyActionSheetPutsDestructiveFirstAndCancelLast) {
    useSystem("7.0");
    json options = {{"cancel", "Close"},
                    {"buttons", json{{{"title", "A"}}, {{"title", "D"}, {"style", "destructive"}}, {{"title", "B"}}}}};
    struct Case {
        const char* tap;
        int expected;
    };
    // The screen order is D, A, B, Close at positions 0 to 3. Tapping "D" at position 0 must
    // answer 2, its place in the page's array, and "Close" at position 3 must answer 0.
    for (const Case c : {Case{"D", 2}, Case{"A", 1}, Case{"B", 3}, Case{"Close", 0}}) {
        SCOPED_TRACE(c.tap);
        SLVCore::Instance().clearCallbacks();
        call("actionSheet", json{nullptr, json{options, "cb", "sheet"}});
        auto sheets = AlertTester::visibleActionSheets();
        ASSERT_EQ(sheets.size(), 1u);
        EXPECT_EQ(sheets[0]->buttonTitleAtIndex(0), "D");
        EXPECT_EQ(sheets[0]->destructiveButtonIndex, 0);
        EXPECT_EQ(sheets[0]->buttonTitleAtIndex(1), "A");
        EXPECT_EQ(sheets[0]->buttonTitleAtIndex(3), "Close");
        EXPECT_EQ(sheets[0]->cancelButtonIndex, 3);
        ASSERT_TRUE(AlertTester::tapActionSheetButton(c.tap));
        EXPECT_EQ(answers("cb"), std::vector<json>{c.expected});
        EXPECT_EQ(ui->trackedDialogCount(), 0u);
        // The id "sheet" is used again on each pass, so a tap has to release it along with the
        // dialog.
        EXPECT_EQ(ui->closableObjectCount(), 0u);
    }
}

// Closing by id answers -1 once, for every sheet open under the id, the
// newest first; a sheet answered by a tap is no longer closable, so the
// close answers nothing more.
TEST_F(DialogTest, CloseByIdAnswersMinusOneOnceOnBothSystems) {
    for (const char* system : {"17.0", "7.0"}) {
        SCOPED_TRACE(system);
        useSystem(system);
        SLVCore::Instance().clearCallbacks();
        json options = {{"buttons", json{{{"title", "A"}}}}};
        call("actionSheet", json{nullptr, json{options, "cb", "s1"}});
        // A second sheet under an id already in use does not replace the first: both stay
        // closable, hence the count of two.
        call("actionSheet", json{nullptr, json{options, "newer", "s1"}});
        EXPECT_EQ(ui->closableObjectCount(), 2u);
        call("_NativeObj_close", json{"s1"});
        // The repeated close finds nothing under the id and has to stay silent, which the exact
        // answer lists below confirm.
        call("_NativeObj_close", json{"s1"});
        EXPECT_EQ(answers("cb"), std::vector<json>{-1});
        EXPECT_EQ(answers("newer"), std::vector<json>{-1});
        ASSERT_EQ(SLVCore::Instance().callbacks().size(), 2u);
        // Callbacks are recorded in the order they were sent, so the first one belonging to
        // "newer" proves that the sheet on top was closed first.
        EXPECT_EQ(SLVCore::Instance().callbacks()[0].callbackId, "newer");
        EXPECT_EQ(shown(), nullptr);
        EXPECT_TRUE(AlertTester::visibleActionSheets().empty());
        EXPECT_EQ(ui->trackedDialogCount(), 0u);

        call("actionSheet", json{nullptr, json{options, "cb2", "s2"}});
        if (std::string(system) == "7.0")
            AlertTester::tapActionSheetButton("A");
        else
            AlertTester::tapAction("A");
        // Lets anything the tap queued finish, so the close that follows meets a sheet already
        // answered.
        platform::MainLoop::shared().runUntilIdle();
        call("_NativeObj_close", json{"s2"});
        EXPECT_EQ(answers("cb2"), std::vector<json>{1});
        EXPECT_EQ(ui->closableObjectCount(), 0u);
    }
}

// A date picker the user closes takes the dialogs shown over it along: each
// answers as if its user had closed it.
TEST_F(DialogTest, DialogsOverAClosedDatePickerAnswerOnce) {
    // Pickers take a different argument shape: a request value, then an array holding the callback
    // id. The braces around "date" matter, since nlohmann::json builds a one-element array from
    // them.
    ui->callPageMethod("pickDate", PGMethod(json{"req", json{"date"}}, "page1"));
    ASSERT_EQ(SLVUIDateTimePickerViewController::shownPickers().size(), 1u);
    call("confirm", json{nullptr, json{"m", "confirm"}});
    call("prompt", json{nullptr, json{"m", "prompt"}});
    SLVUIDateTimePickerViewController::shownPickers().front()->cancel();
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(answers("confirm"), std::vector<json>{-1});
    // A swept prompt keeps its object shape with index -1, so page code that reads the message and
    // index needs no special case.
    EXPECT_EQ(answers("prompt"), (std::vector<json>{json{{"message", ""}, {"index", -1}}}));
    EXPECT_EQ(records("date").size(), 1u);
    EXPECT_EQ(shown(), nullptr);
    // Reports each call still waiting for an answer as its own failure, naming the callback id.
    for (const auto& open : SLVCore::Instance().unansweredCalls()) ADD_FAILURE() << open.callbackId;
}

// Closing a sheet takes every dialog presented above it off screen: each of
// them answers once, as if the user had closed it.
TEST_F(DialogTest, CloseByIdAnswersEveryDialogTheSheetTakesAlong) {
    // The empty cancel text gives the sheet a default cancel button. That matters for the two ways
    // it can end below: -1 when closed by id, 0 when swept.
    const json sheet = {{"title", "T"}, {"cancel", ""}, {"buttons", json{{{"title", "A"}}}}};
    call("actionSheet", json{nullptr, json{sheet, "sheet", "s1"}});
    call("alert", json{nullptr, json{"m", "alert"}});
    call("confirm", json{nullptr, json{"m", "confirm"}});
    call("prompt", json{nullptr, json{"m", "prompt"}});
    // Has to happen while the prompt is still on top, because shown() gives the next dialog once
    // one is presented over it.
    shown()->textFields().at(0)->text = "Ada";
    call("confirm", json{nullptr, json{"m", "core", json{{"verticalAlign", "bottom"}}}});
    call("actionSheet", json{nullptr, json{sheet, "sheet2"}});
    ui->callPageMethod("pickDate", PGMethod(json{"req", json{"date"}}, "page1"));
    ASSERT_EQ(SLVUIDateTimePickerViewController::shownPickers().size(), 1u);

    // At this point "s1" lies at the bottom, with an alert, a confirm, a prompt, a host
    // controller, a second sheet and a date picker stacked above it.
    call("_NativeObj_close", json{"s1"});
    platform::MainLoop::shared().runUntilIdle();
    // The named sheet answers -1 because the page closed it, while "sheet2" answers 0, as if its
    // cancel button had been tapped. The prompt keeps the text typed before it was covered.
    const std::vector<std::pair<const char*, json>> expected = {
        {"sheet", -1},   {"alert", {{"index", -1}}}, {"confirm", -1}, {"prompt", {{"message", "Ada"}, {"index", -1}}},
        {"core", -1},    {"sheet2", 0},
    };
    for (const auto& [cb, answer] : expected) EXPECT_EQ(answers(cb), std::vector<json>{answer}) << cb;
    const auto date = records("date");
    ASSERT_EQ(date.size(), 1u);
    // A picker has no button index to give, so being swept is reported as an error, with status 2
    // and code -2.
    EXPECT_EQ(date[0].status, 2);
    EXPECT_EQ(date[0].payload["code"], -2);
    EXPECT_EQ(shown(), nullptr);
    EXPECT_TRUE(SLVUIDateTimePickerViewController::shownPickers().empty());
    EXPECT_EQ(ui->trackedDialogCount(), 0u);
    for (const auto& open : SLVCore::Instance().unansweredCalls()) ADD_FAILURE() << open.callbackId;

    // A dialog below the sheet stays and answers its user.
    call("confirm", json{nullptr, json{"m", "below"}});
    call("actionSheet", json{nullptr, json{sheet, "sheet3", "s3"}});
    call("_NativeObj_close", json{"s3"});
    EXPECT_EQ(answers("sheet3"), std::vector<json>{-1});
    EXPECT_TRUE(answers("below").empty());
    ASSERT_TRUE(AlertTester::tapAction("Cancel"));
    EXPECT_EQ(answers("below"), std::vector<json>{1});
}

// A page that goes away takes its dialogs off screen, and with them what
// other pages show above them: each of those answers once as its own page
// answers a dialog it takes away. The closing page's own dialogs answer nobody.
TEST_F(DialogTest, DialogsOfAnotherPageTakenAlongByAClosingPageAnswerOnce) {
    // The first pass destroys the other plugin, the second only closes its sheet by id. Both
    // remove the same stack, but they differ in whether the other plugin's own dialogs may still
    // answer.
    for (const bool closeBySheet : {false, true}) {
        SCOPED_TRACE(closeBySheet);
        SLVCore::Instance().clearCallbacks();
        auto other = make();
        auto otherCall = [&](const std::string& name, json args) {
            other->callPageMethod(name, PGMethod(std::move(args), "page1"));
        };
        if (closeBySheet)
            otherCall("actionSheet", json{nullptr, json{json{{"title", "T"}, {"cancel", ""}}, "below", "s1"}});
        else
            otherCall("confirm", json{nullptr, json{"m", "below", json{{"verticalAlign", "bottom"}}}});
        call("prompt", json{nullptr, json{"m", "prompt"}});
        // The text goes in before the other plugin's prompt covers this one, since shown() would
        // then return that prompt instead.
        shown()->textFields().at(0)->text = "Ada";
        otherCall("prompt", json{nullptr, json{"m", "ownPrompt"}});
        call("alert", json{nullptr, json{"m", "alert"}});
        call("confirm", json{nullptr, json{"m", "confirm"}});
        call("actionSheet", json{nullptr, json{json{{"title", "only title"}}, "sheet"}});
        call("pickTime", json{"req", json{"time"}});
        ASSERT_EQ(SLVUIDateTimePickerViewController::shownPickers().size(), 1u);

        if (closeBySheet)
            otherCall("_NativeObj_close", json{"s1"});
        else
            other.reset();
        platform::MainLoop::shared().runUntilIdle();
        const std::vector<std::pair<const char*, json>> expected = {
            {"prompt", {{"message", "Ada"}, {"index", -1}}},
            {"alert", {{"index", -1}}},
            {"confirm", -1},
            {"sheet", 0},
        };
        for (const auto& [cb, answer] : expected) EXPECT_EQ(answers(cb), std::vector<json>{answer}) << cb;
        const auto time = records("time");
        ASSERT_EQ(time.size(), 1u);
        EXPECT_EQ(time[0].status, 2);
        EXPECT_EQ(time[0].payload["code"], -2);
        // Closing by id is a request from a living page, so its sheet answers -1. When the plugin
        // is destroyed nobody is left to receive an answer, and the list stays empty.
        EXPECT_EQ(answers("below"), closeBySheet ? std::vector<json>{-1} : std::vector<json>{});
        if (closeBySheet)
            EXPECT_EQ(answers("ownPrompt"), (std::vector<json>{json{{"message", ""}, {"index", -1}}}));
        else
            EXPECT_TRUE(answers("ownPrompt").empty());
        // Checked at the root controller as well, since the stack mixes alerts, host controllers
        // and pickers that shown() alone might not reveal.
        EXPECT_EQ(window->rootViewController()->presentedViewController(), nullptr);
        EXPECT_TRUE(SLVUIDateTimePickerViewController::shownPickers().empty());
        EXPECT_EQ(ui->trackedDialogCount(), 0u);
        // Ends the second pass without a leftover plugin. In the first pass the pointer is already
        // empty and this does nothing.
        other.reset();
    }
}

TEST_F(DialogTest, DestructionClosesEveryTrackedDialogSilently) {
    call("confirm", json{nullptr, json{"m", "c1", json{{"verticalAlign", "bottom"}}}});
    call("actionSheet", json{nullptr, json{json{{"title", "T"}, {"cancel", ""}}, "c2", "s"}});
    // Switching the system in mid test lets one plugin own four kinds of dialog at once: a host
    // controller, an alert controller, an alert view and an old action sheet. Its destruction must
    // find them all.
    useSystem("7.0");
    call("prompt", json{nullptr, json{"m", "c3"}});
    call("actionSheet", json{nullptr, json{json{{"title", "T"}, {"cancel", ""}}, "c4", "s4"}});
    EXPECT_EQ(ui->trackedDialogCount(), 4u);
    // Kept so that it can be tapped after the plugin is gone. That tap must neither reach the
    // destroyed plugin nor produce an answer.
    auto core = H5CoreAlertViewController::presented();
    ui.reset();
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(H5CoreAlertViewController::presented(), nullptr);
    EXPECT_EQ(shown(), nullptr);
    EXPECT_TRUE(AlertTester::visibleAlertViews().empty());
    EXPECT_TRUE(AlertTester::visibleActionSheets().empty());
    if (core) core->tapButtonAtIndex(0);
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(SLVCore::Instance().callbacks().empty());
}

// A plugin going away with its page takes its confirms and prompts off
// screen unanswered (also one without a callback id); its alert stays, also
// one shown above them, and a tap on it answers nobody. Another page's
// dialog taken along answers as swept.
TEST_F(DialogTest, APluginGoingAwayLeavesOnlyItsAlertsAnsweringNobody) {
    auto other = make();
    call("confirm", json{nullptr, json{"m", "c1"}});
    call("prompt", json{nullptr, json{"m"}});
    // This confirm of the other plugin sits between the prompt and the alert, so removing what
    // lies below takes it off screen although its own plugin lives on. It therefore answers -1.
    other->callPageMethod("confirm", PGMethod(json{nullptr, json{"m", "live"}}, "page1"));
    call("alert", json{nullptr, json{"Bye", "a1"}});
    ui.reset();
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(answers("live"), std::vector<json>{-1});
    auto alert = shown();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->message, "Bye");
    // The alert was presented on top of three dialogs that are now gone, so it has to end up
    // directly on the root controller to stay visible.
    EXPECT_EQ(window->rootViewController()->presentedViewController(), alert);
    EXPECT_TRUE(AlertTester::tapAction("OK"));
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(shown(), nullptr);
    // The one callback is the answer for "live". Neither "a1" nor "c1" may add to it, not even
    // after the tap.
    EXPECT_EQ(SLVCore::Instance().callbacks().size(), 1u);
    other.reset();
}

TEST_F(DialogTest, DialogsStillOpenAfterTheFrameClosed) {
    ui->onOwnFrameWillClose();
    EXPECT_EQ(ui->appContext(), nullptr);
    EXPECT_EQ(ui->frameID(), "page1");  // answers still name the page that asked
    call("actionSheet", json{nullptr, json{json{{"title", "T"}, {"buttons", json{{{"title", "A"}}}}}, "cb"}});
    ASSERT_NE(shown(), nullptr);
    // The sheet still needs a view to anchor its popover to, even though the app context is
    // already gone.
    EXPECT_NE(shown()->popoverPresentationController.sourceView.lock(), nullptr);
    AlertTester::tapAction("A");
    EXPECT_EQ(answers("cb"), std::vector<json>{1});
}

}  // namespace
}  // namespace qvtest

namespace qvtest {
namespace {

// Without a key window nothing can be shown: each call answers the failure
// at once instead of leaving the page waiting. Shown dialogs wait for the user.
TEST_F(DialogTest, DialogsThatCannotBeShownFailAtOnce) {
    platform::UIApplication::shared().setKeyWindow(nullptr);
    call("alert", json{nullptr, json{"m", "a"}});
    call("confirm", json{nullptr, json{"m", "c"}});
    call("confirm", json{nullptr, json{"m", "c2", json{{"verticalAlign", "top"}}}});
    call("prompt", json{nullptr, json{"m", "p"}});
    // These options would be enough to show a sheet if there were a window, so the failure comes
    // from the missing window. The next call fails because of its options, and the page gets the
    // same code for both.
    call("actionSheet", json{nullptr, json{json{{"title", "T"}}, "s"}});
    call("actionSheet", json{nullptr, json{"not options", "s2"}});
    EXPECT_TRUE(SLVCore::Instance().unansweredCalls().empty());
    for (const char* cb : {"a", "c", "c2", "p", "s", "s2"}) {
        // Checked first because the next line reads element 0, which does not exist in an empty
        // list.
        ASSERT_EQ(answers(cb).size(), 1u) << cb;
        EXPECT_EQ(answers(cb)[0]["code"], -1) << cb;
    }

    window->makeKeyAndVisible();
    call("alert", json{nullptr, json{"m", "a"}});
    // With the window back the same call must not answer early: exactly one call is left open,
    // waiting for the user.
    ASSERT_EQ(SLVCore::Instance().unansweredCalls().size(), 1u);
    EXPECT_EQ(SLVCore::Instance().unansweredCalls()[0].callbackId, "a");
}

}  // namespace
}  // namespace qvtest
