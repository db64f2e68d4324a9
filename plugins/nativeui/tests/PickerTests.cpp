/*
 * Opens the date, time and list pickers through script calls, acts on the native views as a user
 * would, and checks what arrives under the callback ids. A date or time picker is fetched with
 * latestPicker() right after its call, the list picker through shownPicker(). Both are reached
 * through static functions, so the fixture dismisses date and time pickers before its base is torn
 * down. Slides run on the main loop's virtual clock, so time must pass before a list picker takes
 * taps.
 */
#include "plugins/nativeui/tests/NativeUIFixture.hpp"

#include "host/QVPGPickerView.hpp"
#include "host/QVPTDate.hpp"
#include "host/SLVUIDateTimePickerViewController.hpp"
#include "host/UserActors.hpp"
#include "platform/Calendar.hpp"

namespace qvtest {
namespace {

using nlohmann::json;
using platform::Calendar;
using platform::Date;

class PickerTest : public NativeUITest {
protected:
    // The base set-up comes first, then the zone is fixed, because the expected strings are local
    // times and would shift with another zone.
    void SetUp() override {
        NativeUITest::SetUp();
        platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.timeZone = "Asia/Shanghai"; });
    }
    void TearDown() override {
        SLVUIDateTimePickerViewController::dismissAllSilently();
        NativeUITest::TearDown();
    }
    // Takes the newest picker from the end of the list, or null when none is up. Several can be up
    // together, so a test must fetch its pointer before it opens the next one.
    std::shared_ptr<SLVUIDateTimePickerViewController> latestPicker() {
        auto shown = SLVUIDateTimePickerViewController::shownPickers();
        return shown.empty() ? nullptr : shown.back();
    }
    static std::string day(Date d) { return Calendar::device().format(d, "yyyy/MM/dd"); }
    // One virtual second is enough for a slide-up, and also for a slide-out followed by the next
    // picker's slide-up.
    void settle() { platform::MainLoop::shared().advance(1000); }
};

TEST_F(PickerTest, PickDateWithoutOptionsOffersTheWholeCalendarFromTodayAndAnswersTheDateText) {
    call("pickDate", json{"req", json{"cb"}});
    auto picker = latestPicker();
    ASSERT_NE(picker, nullptr);
    const json shown = picker->describe();
    EXPECT_EQ(shown["mode"], 1);
    EXPECT_EQ(shown["minimumDate"], "1900/01/01 00:00:00");
    EXPECT_EQ(shown["maximumDate"], "9999/12/31 00:00:00");
    EXPECT_EQ(day(picker->datePicker()->date()), day(Date::now()));
    // A 1 x 1 rectangle at the centre of the calling frame.
    EXPECT_EQ(shown["rect"], json({frame->frame.size.width / 2, frame->frame.size.height / 2, 1, 1}));
    EXPECT_EQ(shown["frame"], "page1");

    // Midnight in Shanghai is 16:00 the day before in UTC: the answer is in
    // the device's time zone.
    ASSERT_TRUE(picker->pickDate(QVPTDate::dateWithYear(2020, 1, 15)));
    EXPECT_EQ(answers("cb"), std::vector<json>{"2020/01/15 00:00:00"});
}

TEST_F(PickerTest, PickDateReadsItsOptionsWithPageMonthsClampedFieldsAndThePopover) {
    struct Case {
        json options;
        const char* min;
        const char* max;
        const char* start;  // "" for today
        json rect;          // null for the frame's centre
    };
    const double cx = frame->frame.size.width / 2, cy = frame->frame.size.height / 2;
    // Months count from 0, so startMonth 5 with day 10 gives 2000/06/10. A day is cut to its
    // month: endMonth 1 with day 31 gives 2001/02/28, and the set year 2030 then falls back to
    // that maximum. Month 13 and day 99 become December 31. A bound with just a year runs from
    // January 1 or to December 31. The string "2020", true and null are not read as numbers, and a
    // year of 1e300 is held at 9999.
    const Case cases[] = {
        {{{"setYear", 2020}, {"setMonth", 0}, {"setDay", 15}}, "1900/01/01", "9999/12/31", "2020/01/15", nullptr},
        {{{"startYear", 2000}, {"startMonth", 5}, {"startDay", 10}, {"endYear", 2001}, {"endMonth", 1}, {"endDay", 31},
          {"setYear", 2030}},
         "2000/06/10", "2001/02/28", "2001/02/28", nullptr},
        // A start after the end: the bounds are ignored, the set date stands.
        {{{"startYear", 2010}, {"endYear", 2000}, {"setYear", 2020}, {"setMonth", 13}, {"setDay", 99}},
         "2010/01/01", "2000/12/31", "2020/12/31", nullptr},
        {{{"setYear", "2020"}, {"setMonth", true}, {"startYear", nullptr}, {"endYear", 1e300}}, "1900/01/01",
         "9999/12/31", "", nullptr},
        {{{"popover", {{"left", 10.9}, {"top", 20}, {"width", 30}}}}, "1900/01/01", "9999/12/31", "",
         {10, 20, 30, 1}},
        {{{"popover", {{"left", -1e12}, {"height", -5}, {"top", "x"}}}}, "1900/01/01", "9999/12/31", "",
         {-100000, cy, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.dump());
        call("pickDate", json{"req", json{"cb", c.options}});
        auto picker = latestPicker();
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(day(*picker->datePicker()->minimumDate()), c.min);
        EXPECT_EQ(day(*picker->datePicker()->maximumDate()), c.max);
        EXPECT_EQ(day(picker->datePicker()->date()), *c.start ? c.start : day(Date::now()));
        // Popover numbers lose their fraction and are held in range: left 10.9 becomes 10, -1e12
        // becomes -100000, height -5 becomes 0. A missing width or height counts as 1, and a top
        // of "x" falls back to the centre's y.
        EXPECT_EQ(picker->describe()["rect"], c.rect.is_null() ? json({cx, cy, 1, 1}) : c.rect);
        picker->dismissSilently();
    }
}

TEST_F(PickerTest, EachDateOrTimePickerAnswersItsOwnRequestOnce) {
    // Two requests under one key, and one with neither key nor callback.
    call("pickDate", json{"same", json{"first"}});
    auto first = latestPicker();
    call("pickTime", json{"same", json{"second"}});
    auto second = latestPicker();
    call("pickDate", json::array());
    auto anonymous = latestPicker();
    ASSERT_TRUE(first && second && anonymous && first != second && second != anonymous);

    // A picker can end once: cancel() takes effect, so the done() after it returns false and sends
    // nothing.
    EXPECT_TRUE(second->cancel());
    EXPECT_FALSE(second->done());
    EXPECT_TRUE(anonymous->done());
    settle();
    EXPECT_TRUE(answers("first").empty());
    const auto cancelled = records("second");
    ASSERT_EQ(cancelled.size(), 1u);
    // A cancel arrives as an error result, status 2 with code -2, rather than as an empty date.
    EXPECT_EQ(cancelled[0].status, 2);
    EXPECT_EQ(cancelled[0].payload["code"], -2);

    EXPECT_TRUE(first->pickDate(QVPTDate::dateWithYear(1999, 12, 31)));
    EXPECT_EQ(answers("first"), std::vector<json>{"1999/12/31 00:00:00"});
    EXPECT_EQ(answers("second").size(), 1u);
}

TEST_F(PickerTest, PickTimeUsesCountDownForTwentyFourHoursOnlyWithBothFields) {
    struct Case {
        json options;
        long long mode;
        double countDown;
        const char* time;  // the initial time, "" when none is set
    };
    // Mode 3 is UIKit's count-down timer and mode 0 its time mode. Hours 8 and minutes 30 give 8 *
    // 3600 + 30 * 60 = 30600 seconds; hours 99 and minutes -4 are held to 23 and 0, so 82800. With
    // one field missing, or given as the string "8", neither the duration nor the time is set.
    // is24Hour must be a real boolean: false selects mode 0, while "no" leaves the 24-hour
    // default.
    const Case cases[] = {
        {{{"__hours", 8}, {"__minutes", 30}}, 3, 8 * 3600 + 30 * 60, "08:30"},
        {{{"is24Hour", false}, {"__hours", 8}, {"__minutes", 30}}, 0, 0, "08:30"},
        {{{"__hours", 8}}, 3, 0, ""},
        {{{"__hours", 99}, {"__minutes", -4}}, 3, 23 * 3600, "23:00"},
        {{{"is24Hour", "no"}, {"__hours", "8"}, {"__minutes", 1}}, 3, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.dump());
        const Date before = Date::now();
        call("pickTime", json{"t", json{"cb", c.options}});
        auto picker = latestPicker();
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->datePicker()->datePickerMode(), c.mode);
        EXPECT_EQ(picker->datePicker()->countDownDuration(), c.countDown);
        const std::string shown = Calendar::device().format(picker->datePicker()->date(), "HH:mm");
        // Without a set time the picker should stand near now; a minute's slack covers the time
        // between the two clock readings.
        if (*c.time) { EXPECT_EQ(shown, c.time); }
        else EXPECT_LE(std::abs(picker->datePicker()->date().secondsSince1970 - before.secondsSince1970), 60);
        picker->dismissSilently();
    }
}

// The page's pickers leave the screen with the plugin: nothing is left that
// the user could tap and nobody would hear.
TEST_F(PickerTest, DatePickerLeavesTheScreenWithThePlugin) {
    call("pickDate", json{"req", json{"cb"}});
    auto picker = latestPicker();
    ASSERT_NE(picker, nullptr);
    ui.reset();
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_FALSE(picker->isShowing());
    EXPECT_EQ(picker->presentingViewController(), nullptr);
    EXPECT_TRUE(SLVUIDateTimePickerViewController::shownPickers().empty());
    EXPECT_EQ(window->rootViewController()->presentedViewController(), nullptr);
    // The picker object lives on through the test's pointer, but its request is over, so done() is
    // refused and "cb" stays silent.
    EXPECT_FALSE(picker->done());
    EXPECT_TRUE(answers("cb").empty());
}

// ---- list picker

class ListPickerTest : public PickerTest {
protected:
    // Uses fixed callback ids, so tests can ask for "cancel", "confirm" and "change" by name. It
    // waits because taps during the slide are ignored. The result is the picker on screen, which
    // need not be the one asked for if another was already open.
    std::shared_ptr<QVPGPickerView> open(json data) {
        call("showPicker", json{std::move(data), "cancel", "confirm", "change"});
        settle();  // the slide-up
        return QVPGPickerView::shownPicker();
    }
};

TEST_F(ListPickerTest, ShowsTheRangeStreamsChangesAndConfirmsTheValuesOnce) {
    // The value names a row for the first column alone; the second has no entry and starts at row
    // 0, hence {1, 0}.
    auto picker = open({{"range", {{"a", "b"}, {"x", "y", "z"}}}, {"value", {1}}});
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->describe()["selected"], json({1, 0}));
    EXPECT_EQ(picker->dataValue, json({1, 0}));

    // A second picker ends at once as cancelled while this one is open.
    call("showPicker", json{{{"range", {{"q"}}}}, "c2", "k2", "s2"});
    EXPECT_EQ(QVPGPickerView::shownPicker(), picker);
    // Its change callback goes with it: only the open picker's stream is held.
    const auto streams = SLVCore::Instance().openStreams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].callbackId, "change");

    // Adding a column keeps the rows already chosen and starts the new column at 0, so {1, 0}
    // becomes {1, 0, 0}.
    call("updatePicker", json{{{"range", {{"a", "b"}, {"x", "y", "z"}, {"m", "n"}}}}});
    EXPECT_EQ(picker->dataValue, json({1, 0, 0}));
    // The arguments are row, then column: row 2 in column 1 gives {1, 2, 0}, and row 1 in column 2
    // then gives {1, 2, 1}.
    EXPECT_TRUE(picker->selectRow(2, 1));
    EXPECT_TRUE(picker->selectRow(1, 2));
    EXPECT_TRUE(picker->tapToolbarButton("OK"));
    picker->tapBackdrop();

    const auto changes = records("change");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].keepCallback);
    EXPECT_EQ(changes[0].payload, json({1, 2, 0}));
    EXPECT_EQ(changes[1].payload, json({1, 2, 1}));
    const auto confirmed = records("confirm");
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_FALSE(confirmed[0].keepCallback);
    EXPECT_EQ(confirmed[0].payload, json({1, 2, 1}));
    EXPECT_TRUE(answers("cancel").empty());
    EXPECT_EQ(answers("c2"), std::vector<json>{0});
    for (const char* cb : {"k2", "s2"}) EXPECT_TRUE(answers(cb).empty());

    // Once hidden, the picker is gone and another may open.
    settle();
    EXPECT_EQ(QVPGPickerView::shownPicker(), nullptr);
    picker.reset();
    auto next = open({{"range", json::array({json::array({"q"})})}});
    ASSERT_NE(next, nullptr);
    next->tapBackdrop();
    // Both pickers used the id "cancel", but the first was confirmed, so the single 0 comes from
    // this one.
    EXPECT_EQ(answers("cancel"), std::vector<json>{0});
}

TEST_F(ListPickerTest, UpdateWithoutAnOpenPickerAndTapsDuringTheSlideAreIgnored) {
    call("updatePicker", json{{{"range", {{"a"}}}}});
    EXPECT_EQ(QVPGPickerView::shownPicker(), nullptr);

    call("showPicker", json{{{"range", {{"a"}}}}, "cancel", "confirm"});
    auto picker = QVPGPickerView::shownPicker();
    ASSERT_NE(picker, nullptr);
    picker->tapToolbarButton("OK");
    picker->tapBackdrop();
    EXPECT_TRUE(answers("confirm").empty());
    EXPECT_TRUE(answers("cancel").empty());
    settle();
    picker->tapToolbarButton("Cancel");
    picker->tapToolbarButton("OK");
    EXPECT_EQ(answers("cancel"), std::vector<json>{0});
    EXPECT_TRUE(answers("confirm").empty());
}

// Also once the page's frame has closed: the calls are let go under that page.
TEST_F(ListPickerTest, DestructionHidesThePickerAndDropsPendingDatesWithoutAnswers) {
    for (const bool frameClosedFirst : {false, true}) {
        SCOPED_TRACE(frameClosedFirst);
        if (!ui) ui = make();
        auto picker = open({{"range", {{"a"}}}});
        call("pickDate", json{"req", json{"date"}});
        call("WaitingView", json{"w", json{"Busy", json::object(), "wait"}});
        auto datePicker = latestPicker();
        if (frameClosedFirst) ui->onAppFrameWillClose(frame);
        ui.reset();
        settle();
        EXPECT_EQ(picker->superview(), nullptr);
        // The tap is carried out in both rounds; the check fails if it is accepted and also
        // reaches the confirm callback.
        EXPECT_FALSE(picker->tapToolbarButton("OK") && !answers("confirm").empty());
        EXPECT_FALSE(datePicker->isShowing());
        EXPECT_FALSE(datePicker->done());
        settle();
        for (const char* cb : {"cancel", "confirm", "change", "date", "wait"}) EXPECT_TRUE(answers(cb).empty()) << cb;
        // Nothing is left waiting for an answer either.
        for (const auto& open : SLVCore::Instance().unansweredCalls()) ADD_FAILURE() << open.callbackId;
    }
}

TEST_F(ListPickerTest, APickerAskedForWhileThePreviousSlidesOutShowsOnceItIsGone) {
    auto first = open({{"range", {{"a"}}}});
    ASSERT_NE(first, nullptr);
    first->tapBackdrop();  // answers, then slides out
    // Built with json::array because nlohmann reads {{"q", "r"}} as an object with the key "q",
    // not as a column of two rows.
    const json column = json::array({json::array({"q", "r"})});
    call("showPicker", json{{{"range", column}}, "c2", "k2", "s2"});
    call("showPicker", json{{{"range", {{"z"}}}}, "c3", "k3"});  // one is already waiting: cancelled at once
    // A picker on its way out no longer counts as shown, and the waiting one does not count yet.
    EXPECT_EQ(QVPGPickerView::shownPicker(), nullptr);
    settle();
    EXPECT_EQ(first->superview(), nullptr);
    auto second = QVPGPickerView::shownPicker();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->dataRange, column);
    EXPECT_TRUE(second->selectRow(1, 0));
    EXPECT_TRUE(second->tapToolbarButton("OK"));
    EXPECT_EQ(answers("cancel"), std::vector<json>{0});
    EXPECT_EQ(answers("s2"), std::vector<json>{json({1})});
    EXPECT_EQ(answers("k2"), std::vector<json>{json({1})});
    EXPECT_EQ(answers("c3"), std::vector<json>{0});
    for (const char* cb : {"c2", "k3"}) EXPECT_TRUE(answers(cb).empty()) << cb;

    // A picker still waiting when the plugin goes is let go with it.
    settle();
    auto third = open({{"range", {{"a"}}}});
    ASSERT_NE(third, nullptr);
    third->tapBackdrop();
    // This call is still waiting behind the sliding picker when the plugin goes, so both its
    // answer and its change stream have to be let go.
    call("showPicker", json{{{"range", {{"q"}}}}, "c4", "k4", "s4"});
    ui.reset();
    settle();
    EXPECT_EQ(QVPGPickerView::shownPicker(), nullptr);
    for (const auto& open : SLVCore::Instance().unansweredCalls()) ADD_FAILURE() << open.callbackId;
    for (const auto& open : SLVCore::Instance().openStreams()) ADD_FAILURE() << open.callbackId;
}

TEST_F(ListPickerTest, WithoutAKeyWindowAPickerEndsAsCancelled) {
    platform::UIApplication::shared().setKeyWindow(nullptr);
    call("showPicker", json{{{"range", {{"a"}}}}, "cancel", "confirm", "change"});
    EXPECT_EQ(answers("cancel"), std::vector<json>{0});
    for (const auto& open : SLVCore::Instance().unansweredCalls()) ADD_FAILURE() << open.callbackId;
}

}  // namespace
}  // namespace qvtest

namespace qvtest {
namespace {

using nlohmann::json;

class PickerUserTest : public PickerTest {};

TEST_F(PickerUserTest, UserLinesPickDatesAndWorkTheListPickerOnceItHasSlidUp) {
    call("pickDate", json{"req", json{"date", {{"title", "When"}}}});
    const json shown = host::UserActors::inspect();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["kind"], "datePicker");
    EXPECT_EQ(shown[0]["title"], "When");
    // The user's date is cut to its month before it is picked: 2024 is a leap year, so February 30
    // becomes February 29, with the time kept.
    auto acted = host::UserActors::act({{"user", "pick"}, {"date", "2024/02/30 10:20:30"}});
    ASSERT_TRUE(acted);
    EXPECT_EQ((*acted)["presented"]["picked"], "2024/02/29 10:20:30");
    EXPECT_EQ(answers("date"), std::vector<json>{"2024/02/29 10:20:30"});
    EXPECT_FALSE(host::UserActors::act({{"user", "pick"}, {"kind", "datePicker"}}));

    call("pickTime", json{"req", json{"time", {{"__hours", 1}, {"__minutes", 2}}}});
    ASSERT_TRUE(host::UserActors::act({{"user", "pick"}, {"date", "07:45"}}));
    // No day was given, so the first ten characters, the date part, are dropped and the time alone
    // is compared.
    EXPECT_EQ(answers("time")[0].get<std::string>().substr(10), " 07:45:00");
    call("pickTime", json{"req", json{"cancelled"}});
    ASSERT_TRUE(host::UserActors::act({{"user", "dismiss"}}));
    EXPECT_EQ(records("cancelled")[0].status, 2);

    call("showPicker", json{{{"range", json::array({{"a", "b"}, {"x", "y"}})}}, "cancel", "confirm", "change"});
    // No settle() is needed: the user action itself lets the slide-up finish first. Row 1 in
    // column 1 gives {0, 1}.
    acted = host::UserActors::act({{"user", "select"}, {"row", 1}, {"column", 1}});
    ASSERT_TRUE(acted);
    EXPECT_EQ((*acted)["presented"]["kind"], "picker");
    EXPECT_EQ((*acted)["presented"]["rows"], json::array({{"a", "b"}, {"x", "y"}}));
    EXPECT_FALSE(host::UserActors::act({{"user", "select"}, {"row", 5}}));
    ASSERT_TRUE(host::UserActors::act({{"user", "tap"}, {"title", "OK"}}));
    EXPECT_EQ(answers("confirm"), std::vector<json>{json({0, 1})});
    EXPECT_EQ(answers("change"), std::vector<json>{json({0, 1})});
}

}  // namespace
}  // namespace qvtest
