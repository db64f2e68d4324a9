/*
 * Drives the host's pickers, waiting view, window menu and image slider as a user would, and
 * checks what their blocks and delegates hear. A typical test builds an element, shows it, acts on
 * it with calls such as tapToolbarButton or longPress, and compares the collected answers. The
 * main loop is moved by hand through advance() or runUntilIdle(), so the state can be checked both
 * before and after animations and deferred work. The fixture supplies the key window on which
 * elements appear.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <zlib.h>

#include "host/PGNativeImageSliderView.hpp"
#include "host/PTPathUtil.hpp"
#include "host/QVFANavMenuStore.hpp"
#include "host/QVPGPickerView.hpp"
#include "host/QVPTDate.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVUIDateTimePickerViewController.hpp"
#include "host/SLVUIWaitingView.hpp"
#include "platform/Device.hpp"
#include "platform/Image.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"
#include "platform/ViewAnimation.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace native_ui_elements_tests {

using nlohmann::json;
using platform::CGRectMake;

namespace {

class NativeUIElementsTest : public qvtest::PlatformTest {
protected:
    // The date picker is expected to be presented by this window's root controller although the
    // test never passes the window to it, so the window must be key and visible before a test body
    // runs.
    void SetUp() override {
        PlatformTest::SetUp();
        window = std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen().bounds());
        window->setRootViewController(std::make_shared<platform::UIViewController>());
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Teardown also runs after a failed assertion, so a date picker that a test left open does
        // not stay up for the next one.
        SLVUIDateTimePickerViewController::dismissAllSilently();
        PlatformTest::TearDown();
    }
    void advance(std::int64_t ms) { platform::MainLoop::shared().advance(ms); }
    std::shared_ptr<platform::UIWindow> window;
};

// ---- list picker

struct PickerAnswers {
    std::vector<std::string> heard;
    // The blocks hold a plain pointer to this object, so it must stay in place and alive while the
    // picker can still answer. Answers of all kinds go into one list as text, such as "confirm
    // [1,2]", which lets a test compare their order as well as their content.
    void attach(QVPGPickerView& p) {
        p.confirmBlock = [this](const json& v) { heard.push_back("confirm " + v.dump()); };
        p.cancelBlock = [this] { heard.push_back("cancel"); };
        p.changeBlock = [this](const json& v) { heard.push_back("change " + v.dump()); };
    }
};

// Follows one picker from show to removal. The data gives two columns but an index for the first
// only, so the selection starts as [1,0].
TEST_F(NativeUIElementsTest, ListPickerSlidesUpFromTheBottomAndAnswersOnceIgnoringTapsWhileAnimating) {
    const auto screen = platform::UIScreen::mainScreen().bounds();
    const double inset = platform::Device::currentDevice().profile().safeAreaInsets.bottom;
    auto picker = std::make_shared<QVPGPickerView>();
    PickerAnswers answers;
    answers.attach(*picker);
    picker->showWithData({{"range", {{"a", "b"}, {"x", "y", "z"}}}, {"value", {1}}});

    EXPECT_EQ(QVPGPickerView::shownPicker(), picker);
    EXPECT_EQ(picker->frame, screen);
    EXPECT_EQ(picker->backgroundColor, "rgba(0,0,0,0.4)");
    const auto sheet = picker->pickerView()->frame;
    // The bottom safe area is added to the sheet's fixed height instead of being taken out of it.
    EXPECT_EQ(sheet.size.height, QVPGPickerView::kSheetHeight + inset);
    // The top 44 points of the sheet are left to the toolbar and the wheel area fills the rest.
    EXPECT_EQ(picker->picker()->frame, CGRectMake(0, 44, screen.size.width, sheet.size.height - 44));
    EXPECT_EQ(picker->picker()->rowHeightForComponent(0), 44.0);
    ASSERT_EQ(picker->toolbarItems().size(), 5u);
    EXPECT_EQ(picker->toolbarItems()[0].width, 20.0);
    EXPECT_EQ(picker->toolbarItems()[1].title, "Cancel");
    EXPECT_EQ(picker->toolbarItems()[3].title, "OK");

    // Half-way through the 0.35 s slide, taps do nothing.
    advance(175);
    EXPECT_TRUE(picker->isAnimating);
    // The presentation frame is where the sheet is drawn during the animation. Its top is still
    // below the resting place, which shows that the slide is under way.
    EXPECT_GT(platform::UIViewAnimation::presentationFrame(*picker->pickerView()).origin.y,
              screen.size.height - sheet.size.height);
    picker->tapBackdrop();
    // The call returns true because the button exists, even though the picker ignores the tap. The
    // empty list on the next line is the real check.
    EXPECT_TRUE(picker->tapToolbarButton("OK"));
    EXPECT_TRUE(answers.heard.empty());
    // Completes the 350 ms of the slide, after which taps count.
    advance(175);
    EXPECT_FALSE(picker->isAnimating);
    EXPECT_EQ(picker->pickerView()->frame.origin.y, screen.size.height - sheet.size.height);
    EXPECT_EQ(picker->alpha, 1.0);

    // The arguments are row, then column: row 2 of column 1 turns the selection [1,0] into [1,2].
    EXPECT_TRUE(picker->selectRow(2, 1));
    EXPECT_TRUE(picker->tapToolbarButton("OK"));
    // OK has already given the answer and the sheet is on its way out, so the backdrop tap adds no
    // "cancel" and further row changes are refused.
    picker->tapBackdrop();
    EXPECT_FALSE(picker->selectRow(0, 0));
    EXPECT_EQ(answers.heard, (std::vector<std::string>{"change [1,2]", "confirm [1,2]"}));
    // The picker stays in the view tree, and stays the shown picker, until the closing slide has
    // run its 350 ms.
    advance(350);
    EXPECT_EQ(picker->superview(), nullptr);
    EXPECT_EQ(QVPGPickerView::shownPicker(), nullptr);
}

// Two results are kept apart: the row shown on the wheel, which must exist, and dataValue, which
// keeps what the page passed. With two rows and an index of 5, row 0 is shown while dataValue
// still holds 5.
TEST_F(NativeUIElementsTest, ListPickerSelectsRowZeroForIndexesItCannotShowButKeepsThemAsGiven) {
    struct Case {
        json data;
        json rows;
        json selected;
        json values;
    };
    // A missing index is filled in as 0, and 1.7 selects row 1 but stays 1.7 in dataValue. Entries
    // that are not strings are shown as their JSON text. One column that is not a list empties the
    // whole range. A single column is written with json::array because a braced list holding just
    // {"a", "b"} would become an object with the key "a".
    const Case cases[] = {
        {{{"range", {{"a", "b"}, {"x", "y", "z"}}}, {"value", {1}}}, {{"a", "b"}, {"x", "y", "z"}}, {1, 0}, {1, 0}},
        {{{"range", {{"a", "b"}, {"x"}}}, {"value", {-1, "y"}}}, {{"a", "b"}, {"x"}}, {0, 0}, {-1, "y"}},
        {{{"range", json::array({{"a", "b"}})}, {"value", {5}}}, json::array({{"a", "b"}}), {0}, {5}},
        {{{"range", json::array({{1, true, nullptr}})}, {"value", {1.7}}}, json::array({{"1", "true", "null"}}), {1},
         {1.7}},
        {{{"range", {{"a"}, "b"}}, {"value", {0}}}, json::array(), json::array(), {0}},
        {json("not a dictionary"), json::array(), json::array(), json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.dump());
        auto picker = std::make_shared<QVPGPickerView>();
        // Updating needs no window and starts no animation, so the result can be read at once.
        picker->updateData(c.data);
        const json shown = picker->describe();
        EXPECT_EQ(shown["rows"], c.rows);
        EXPECT_EQ(shown["selected"], c.selected);
        EXPECT_EQ(picker->dataValue, c.values);
    }
}

TEST_F(NativeUIElementsTest, ListPickerClosedWithoutAnswerLeavesEvenWhileItsShowAnimationRuns) {
    auto picker = std::make_shared<QVPGPickerView>();
    PickerAnswers answers;
    answers.attach(*picker);
    picker->showWithData({{"range", json::array({json::array({"a"})})}});
    // Unlike an answer, this removes the view immediately, with no closing slide to wait for.
    picker->closeWithoutAnswer();
    EXPECT_EQ(picker->superview(), nullptr);
    // A full second outlasts the show animation. Neither its end nor the late _done() below may
    // produce an answer for a picker that has been closed.
    advance(1000);
    picker->_done();
    EXPECT_TRUE(answers.heard.empty());
}

// ---- date and time picker

struct DateAnswers : SLVUIDateTimePickerViewControllerDelegate {
    // Answers are stored as text in the device's calendar, so what is heard depends on the time
    // zone set when the delegate is called.
    std::vector<std::string> heard;
    void didSelectDate(SLVUIDateTimePickerViewController&, platform::Date d) override {
        heard.push_back(platform::Calendar::device().format(d, "yyyy/MM/dd HH:mm:ss"));
    }
    void didCancleSelect(SLVUIDateTimePickerViewController&) override { heard.push_back("cancel"); }
};

TEST_F(NativeUIElementsTest, DatePickerIsPresentedFromItsRectangleAndAnswersOnceAfterGoingAway) {
    // Set before the dates are made, so that they are built and formatted in the same zone;
    // midnight in one zone is another hour, and perhaps another day, elsewhere.
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.timeZone = "Asia/Shanghai"; });
    auto answers = std::make_shared<DateAnswers>();
    auto picker = std::make_shared<SLVUIDateTimePickerViewController>();
    picker->setPickDelegate(answers);
    picker->setMinimumDate(QVPTDate::dateWithYear(2020, 1, 1));
    picker->setMaximumDate(QVPTDate::dateWithYear(2020, 12, 31));
    picker->setDate(QVPTDate::dateWithYear(2030, 5, 5));
    picker->showFormRect(CGRectMake(10, 20, 1, 1), nullptr);
    EXPECT_EQ(window->rootViewController()->presentedViewController(), picker);
    // The date 2030/05/05 lies past the maximum, so the picker moves it to the last allowed day.
    EXPECT_EQ(picker->describe()["date"], "2020/12/31 00:00:00");
    EXPECT_EQ(picker->describe()["rect"], json({10, 20, 1, 1}));

    // February 2020 has 29 days, so day 30 becomes the 29th. Picking also closes the picker, which
    // is why the cancel() after it returns false and reports nothing.
    EXPECT_TRUE(picker->pickDate(QVPTDate::dateWithYear(2020, 2, 30)));
    EXPECT_FALSE(picker->cancel());
    EXPECT_EQ(window->rootViewController()->presentedViewController(), nullptr);
    EXPECT_TRUE(answers->heard.empty());  // heard after the picker has gone
    // The delegate call is waiting on the main loop and is delivered here, after the picker has
    // been dismissed.
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(answers->heard, std::vector<std::string>{"2020/02/29 00:00:00"});

    // Count-down mode reports today at the chosen hours and minutes.
    auto timer = std::make_shared<SLVUIDateTimePickerViewController>();
    timer->setPickDelegate(answers);
    timer->setDatePickerMode(platform::UIDatePickerModeCountDownTimer);
    timer->showFormRect({}, nullptr);
    // The duration is in seconds: 28800 + 1800 = 30600, which is 08:30:00 counted from midnight.
    EXPECT_TRUE(timer->pickCountDownDuration(8 * 3600 + 30 * 60));
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(answers->heard.size(), 2u);
    // The first ten characters are today's date, which changes from run to run, so only the space
    // and the time after it are compared.
    EXPECT_EQ(answers->heard[1].substr(10), " 08:30:00");
}

// ---- waiting view and menu

struct Hud : SLVUIWaitingViewDelegate {
    int hidden = 0;
    void hudWasHidden(SLVUIWaitingView*) override { ++hidden; }
};

// The view has to be added to the window by the caller; initWithView receives the window but the
// test still calls addSubview. The second userDismiss() returns false and does not reach the
// delegate, so the count stays at 1.
TEST_F(NativeUIElementsTest, WaitingViewDismissedByTheUserTellsItsDelegateOnce) {
    auto hud = std::make_shared<Hud>();
    auto waiting = SLVUIWaitingView::initWithView(window);
    waiting->delegate = hud;
    waiting->setDetailsLabelText("Loading");
    window->addSubview(waiting);
    waiting->show(true);
    EXPECT_EQ(waiting->frame, CGRectMake(0, 0, window->frame.size.width, window->frame.size.height));
    EXPECT_EQ(SLVUIWaitingView::shownIn(window), waiting);
    EXPECT_TRUE(waiting->userDismiss());
    EXPECT_FALSE(waiting->userDismiss());
    EXPECT_EQ(hud->hidden, 1);
    EXPECT_EQ(SLVUIWaitingView::shownIn(window), nullptr);
}

TEST_F(NativeUIElementsTest, WindowMenuRunsItsBlocksAndClosesOnAChoice) {
    SLVCoreAppContext ctx;
    auto& appWindow = ctx.appWindow();
    auto store = std::make_shared<QVFANavMenuStore>();
    // Two items make 0 and 1 the valid choices. Index 2 is refused and leaves the menu open, so
    // the choice of 1 after it still works.
    store->items.resize(2);
    std::vector<std::string> heard;
    appWindow.showMenu(
        store, [&] { heard.push_back("click"); }, [&](long long i) { heard.push_back("done " + std::to_string(i)); },
        [&] { heard.push_back("dismiss"); });
    EXPECT_TRUE(appWindow.pressMenuButton());
    EXPECT_FALSE(appWindow.chooseMenuItem(2));
    EXPECT_TRUE(appWindow.chooseMenuItem(1));
    // A choice closes the menu without running the dismiss block, and a closed menu cannot be
    // dismissed again.
    EXPECT_FALSE(appWindow.isMenuShown());
    EXPECT_FALSE(appWindow.userDismissMenu());
    // The click and done blocks may be null when a menu is shown.
    appWindow.showMenu(store, nullptr, nullptr, [&] { heard.push_back("dismiss"); });
    EXPECT_TRUE(appWindow.userDismissMenu());
    appWindow.showMenu(store, nullptr, nullptr, [&] { heard.push_back("dismiss"); });
    // Closing from code is silent, while userDismissMenu() runs the dismiss block. The three
    // showings therefore leave a single "dismiss" in the list.
    appWindow.dismissMenu();
    EXPECT_EQ(heard, (std::vector<std::string>{"click", "done 1", "dismiss"}));
}

// ---- image slider

// A PNG whose header claims `width` x `height`, with a valid header checksum.
std::vector<std::uint8_t> pngClaiming(std::uint32_t width, std::uint32_t height) {
    // Starts from a real 1 x 1 image, so everything apart from the patched header stays well
    // formed.
    auto png = *platform::image::encodePNG(platform::image::solid(1, 1, 0xFF0000FF));
    // Signature (8), IHDR length (4), "IHDR" (4), then width and height.
    for (int i = 0; i < 4; ++i) {
        // PNG stores these numbers with the highest byte first: 100000 is 0x000186A0 and is
        // written as 00 01 86 A0.
        png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    // The checksum covers the 4-byte chunk type and 13 bytes of header data, 17 in all from offset
    // 12, and is stored right after them at 29. With the old checksum a decoder could refuse the
    // file for that reason, and the test would say nothing about size.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17));
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

struct Presses : PGNativeImageSliderViewDelegate {
    std::vector<json> heard;
    int exits = 0;
    // Each press is kept as a JSON array of index, url and path, so one comparison checks all
    // three.
    void longPressForIndex(PGNativeImageSliderView&, long long i, const std::string& url, const std::string& path) override {
        heard.push_back({i, url, path});
    }
    void imageSliderViewDidExit(PGNativeImageSliderView&) override { ++exits; }
};

TEST_F(NativeUIElementsTest, SliderShowsOnlyImagesThatDecodeUnderTheCapAndReportsLongPressesOnThem) {
    const std::filesystem::path dir = PTPathUtil::runtimeTmpPath();
    std::filesystem::create_directories(dir);
    // Returns the full path for use as an image's src. The temporary stream has closed by then, so
    // the file is complete.
    auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
        return (dir / name).string();
    };
    const auto good = write("good.png", *platform::image::encodePNG(platform::image::solid(3, 2, 0x00FF00FF)));
    // The claim amounts to ten billion pixels in a very small file, so the slide must stay without
    // an image.
    const auto huge = write("huge.png", pngClaiming(100000, 100000));
    const auto junk = write("junk.png", {'n', 'o', 't'});

    auto slider = PGNativeImageSliderView::initWithOptions(
        {{"images", {{{"src", good}}, {{"src", huge}}, {{"src", junk}}, {{"src", "https://example.com/a.png"}}, 7}},
         {"current", 99},
         {"indicator", 2}});
    auto presses = std::make_shared<Presses>();
    slider->delegate = presses;
    slider->setContext(std::make_shared<SLVCoreAppContext>());
    slider->setPreviewMode(true);
    window->addSubview(slider);
    // Decoding waits for the main loop, and a slide without a decoded image does not report
    // presses.
    EXPECT_FALSE(slider->longPress(0));  // not decoded yet
    platform::MainLoop::shared().runUntilIdle();

    // The entry 7 is not a dictionary but still takes a slide, which gives five. The requested
    // index 99 is therefore brought down to the last one, 4.
    ASSERT_EQ(slider->slides().size(), 5u);
    EXPECT_EQ(slider->currentIndex(), 4);
    EXPECT_EQ(slider->indicator(), 2);
    EXPECT_TRUE(slider->slides()[0].shown);
    EXPECT_EQ(slider->slides()[0].width, 3);
    for (std::size_t i = 1; i < 5; ++i) EXPECT_FALSE(slider->slides()[i].shown) << i;

    EXPECT_TRUE(slider->longPress(0));
    // Slides 1 to 4 exist but show no image; 5 and -1 lie outside the list.
    for (long long i : {1, 2, 3, 4, 5, -1}) EXPECT_FALSE(slider->longPress(i)) << i;
    // The source was already a full path on disk, so url and path are the same here.
    EXPECT_EQ(presses->heard, (std::vector<json>{{0, good, good}}));

    EXPECT_EQ(PGNativeImageSliderView::shownIn(window), slider);
    slider->exitBroswerMode();
    // The second exit is ignored, so the delegate counts one. After it even slide 0, which took a
    // press before, refuses.
    slider->exitBroswerMode();
    EXPECT_EQ(presses->exits, 1);
    EXPECT_FALSE(slider->longPress(0));
    EXPECT_EQ(PGNativeImageSliderView::shownIn(window), nullptr);
}

TEST_F(NativeUIElementsTest, SliderDescribesInlineImagesWithoutTheirBytes) {
    const std::string payload(4000, 'A');
    auto slider = PGNativeImageSliderView::initWithOptions(
        {{"images", {{{"src", "data:image/png;base64," + payload}}, {{"src", "_www/a.png"}}}}});
    const json images = slider->describe()["images"];
    // The prefix up to and including the comma has 22 characters, and with the 4000 of the payload
    // that makes 4022. The description keeps the prefix and the size in place of the data.
    EXPECT_EQ(images[0]["url"], "data:image/png;base64,… (4022 bytes)");
    EXPECT_EQ(images[1]["url"], "_www/a.png");
}

// Fields are clamped one by one and do not roll over: month 13 with day 40 becomes 12/31 of the
// same year, not a day in the next. An hour of 99 becomes 23 and a minute of -1 becomes 0, while
// the valid second 7 is kept.
TEST_F(NativeUIElementsTest, HostDatesClampTheirFields) {
    const auto cal = platform::Calendar::device();
    EXPECT_EQ(cal.format(QVPTDate::dateWithYear(2021, 13, 40), "yyyy/MM/dd"), "2021/12/31");
    EXPECT_EQ(cal.format(QVPTDate::dateWithYear(-5, 0, 0), "yyyy/MM/dd"), "0001/01/01");
    EXPECT_EQ(cal.format(QVPTDate::dateWithHour(99, -1, 7), "HH:mm:ss"), "23:00:07");
}

}  // namespace

}  // namespace native_ui_elements_tests
