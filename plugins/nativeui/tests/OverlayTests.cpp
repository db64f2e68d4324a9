/*
 * Exercises the overlays a page opens through the native UI plugin: waiting views, the menu and
 * the image preview. The tests call plugin methods by name with JSON arguments, fetch the
 * resulting overlay from its window, act on it, and compare what reached the page's callbacks. A
 * waiting view answers once, with 0, while menu and preview callbacks are kept and can report many
 * times. Answers are read through helpers that first run the main loop, so queued ones are
 * counted. Several tests close the frame or drop the plugin to see what happens to open overlays
 * and pending calls. A second fixture drives the same overlays with user lines.
 */
#include <filesystem>
#include <fstream>

#include "plugins/nativeui/tests/NativeUIFixture.hpp"

#include "host/PGNativeImageSliderView.hpp"
#include "host/PTPathUtil.hpp"
#include "host/QVFANavMenuStore.hpp"
#include "host/SLVUIWaitingView.hpp"
#include "host/UserActors.hpp"
#include "platform/Image.hpp"
#include "platform/NotificationCenter.hpp"

namespace qvtest {
namespace {

using nlohmann::json;

// Finds the overlays on screen instead of asking the plugin for them, so the tests see what a user
// would see.
class OverlayTest : public NativeUITest {
protected:
    // Waiting views are looked up in the key window; the result is null when none is open.
    std::shared_ptr<SLVUIWaitingView> waiting() { return SLVUIWaitingView::shownIn(window); }
    // The open preview, once its images are decoded.
    std::shared_ptr<PGNativeImageSliderView> preview() {
        platform::MainLoop::shared().runUntilIdle();
        // The preview is looked up in the app window's view, not in the key window where waiting
        // views are found.
        return PGNativeImageSliderView::shownIn(ctx->appWindow().view());
    }
    // Writes a 2 × 2 picture into the runtime's temporary folder and returns its full path, which
    // the tests pass on as the image URL.
    std::string writeImage(const std::string& name) {
        const std::filesystem::path dir = PTPathUtil::runtimeTmpPath();
        // The page fixture creates only the www, doc and data folders, so this one is made here
        // before writing.
        std::filesystem::create_directories(dir);
        const auto png = *platform::image::encodePNG(platform::image::solid(2, 2, 0x336699FF));
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        return (dir / name).string();
    }
};

// ---- waiting view

TEST_F(OverlayTest, WaitingViewShowsOnceAndEveryClosePathAnswersZeroOnce) {
    // The three ways a waiting view can end: closed by its own method, closed by the general
    // method, or dismissed by the user.
    const std::vector<std::pair<const char*, std::function<void()>>> closers = {
        {"WaitingView_close", [this] { call("WaitingView_close", json::array()); }},
        {"closeWaiting", [this] { call("closeWaiting", json::array()); }},
        {"hudWasHidden", [this] { ASSERT_TRUE(waiting()->userDismiss()); }},
    };
    for (const auto& [name, close] : closers) {
        SCOPED_TRACE(name);
        // Each round has its own callback id, such as "cb-closeWaiting", so answers from an
        // earlier round cannot satisfy the count below.
        const std::string cb = std::string("cb-") + name;
        call("WaitingView", json{"w1", json{"Loading", {{"modal", true}}, cb}});
        // While this plugin has a waiting view open, a second call opens nothing: the checks below
        // still find the title and id of the first.
        call("WaitingView", json{"w2", json{"Other", json::object(), "ignored"}});
        auto shown = waiting();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->detailsLabelText(), "Loading");
        EXPECT_EQ(shown->UUID(), "w1");
        EXPECT_EQ(shown->waitingOptions(), json({{"modal", true}}));
        // The title is changed on the view already open; no new one is made.
        call("WaitingView_setTitle", json{nullptr, json{"Almost"}});
        EXPECT_EQ(shown->detailsLabelText(), "Almost");

        close();
        // Every other path finds nothing left to close.
        call("WaitingView_close", json::array());
        call("closeWaiting", json::array());
        EXPECT_FALSE(shown->userDismiss());
        // Exactly one 0 is expected, although up to four closing attempts were made in this round.
        EXPECT_EQ(answers(cb), std::vector<json>{0});
        EXPECT_EQ(waiting(), nullptr);
        EXPECT_EQ(shown->superview(), nullptr);
    }
    EXPECT_TRUE(answers("ignored").empty());
    // The call that showed nothing is let go rather than left waiting.
    EXPECT_TRUE(SLVCore::Instance().unansweredCalls().empty());
}

TEST_F(OverlayTest, CloseWaitingClosesTheWaitingViewOfEveryInstance) {
    auto otherFrame = ctx->appWindow().createFrame("other.html", json::object(), "page2");
    // A second plugin instance on its own page, sharing the context and the key window with the
    // first.
    auto other = make(otherFrame);
    call("WaitingView", json{"w1", json{"One", json::object(), "first"}});
    // The limit of one waiting view holds per plugin instance, so this call opens its own and is
    // later answered.
    other->callPageMethod("WaitingView", PGMethod(json{"w2", json{"Two", json::object(), "second"}}, "page2"));
    // Called on one instance, closeWaiting reaches the others too, and each answers its own page.
    call("closeWaiting", json::array());
    EXPECT_EQ(answers("first"), std::vector<json>{0});
    EXPECT_EQ(answers("second"), std::vector<json>{0});
    EXPECT_EQ(waiting(), nullptr);

    // A plugin gone stops listening; the others still close theirs.
    other->callPageMethod("WaitingView", PGMethod(json{"w3", json{"Three", json::object(), "third"}}, "page2"));
    // The first instance is destroyed before the broadcast, so a listener it left behind would be
    // called here.
    ui.reset();
    other->callPageMethod("closeWaiting", PGMethod(json::array(), "page2"));
    EXPECT_EQ(answers("third"), std::vector<json>{0});
}

TEST_F(OverlayTest, WaitingViewFollowsLayoutAndGoesWithoutAnswerWhenThePluginDoes) {
    call("WaitingView", json{"w", json{"Busy", json::object(), "cb"}});
    auto shown = waiting();
    ASSERT_NE(shown, nullptr);
    // Resizing the view does not move the overlay by itself in this test; the layout call that
    // follows passes the new 800 × 600 size on to it.
    ctx->appWindow().view()->frame = platform::CGRectMake(0, 0, 800, 600);
    ui->onNeedLayout();
    EXPECT_EQ(shown->frame, platform::CGRectMake(0, 0, 800, 600));
    EXPECT_EQ(shown->layoutBounds(), platform::CGRectMake(0, 0, 800, 600));

    // The local pointer keeps the waiting view alive after the plugin is gone, so its state can
    // still be checked.
    ui.reset();
    EXPECT_EQ(shown->superview(), nullptr);
    // Dismissing the leftover view may report success or not; what must not happen is that an
    // answer reaches the page.
    EXPECT_FALSE(shown->userDismiss() && !answers("cb").empty());
    EXPECT_TRUE(answers("cb").empty());
    // The call is released although it was never answered, so nothing stays pending for a plugin
    // that no longer exists.
    EXPECT_TRUE(SLVCore::Instance().unansweredCalls().empty());
}

TEST_F(OverlayTest, AfterItsFrameClosesThePluginOpensNoWaitingView) {
    // The frame's closing is announced to the plugin directly, while the plugin object itself
    // lives on and still accepts calls.
    ui->onAppFrameWillClose(frame);
    call("WaitingView", json{"w", json{"Busy", json::object(), "cb"}});
    EXPECT_EQ(waiting(), nullptr);
    call("WaitingView_close", json::array());
    EXPECT_TRUE(answers("cb").empty());
    // The refused call is also let go, not left waiting for an answer.
    EXPECT_TRUE(SLVCore::Instance().unansweredCalls().empty());
}

// ---- menu

TEST_F(OverlayTest, MenuMarksCheckedItemsAndStreamsClicksAndChoices) {
    // Relative icon paths resolve against the page's folder, so with this base "b.png" becomes a
    // path in the temporary folder. The file itself is not needed, as only the path is compared.
    frame->baseURL = "file://" + PTPathUtil::runtimeTmpPath() + "/index.html";
    call("showMenu", json{nullptr, json{{{"title", "Menu"}, {"badge", true}, {"__plus__onclickCallbackId", "click"}},
                                        json{{{"title", "A"}, {"checked", true}},
                                             {{"title", "B"}, {"checked", true}, {"icon", "b.png"}},
                                             {{"icon", 5}},
                                             "not an item"},
                                        "choose"}});
    auto& appWindow = ctx->appWindow();
    ASSERT_TRUE(appWindow.isMenuShown());
    const auto store = appWindow.showMenuStore();
    EXPECT_EQ(store->title, "Menu");
    EXPECT_TRUE(store->badge);
    // Four entries went in and the plain string was dropped. The entry with a numeric icon stays,
    // with a blank title and no icon path.
    ASSERT_EQ(store->items.size(), 3u);
    // A checked item without an icon gets the built-in mark, while the next item, also checked,
    // keeps its own icon.
    EXPECT_EQ(store->items[0].iconPath, "SylvaneApi.bundle/selected_barbutton");
    EXPECT_EQ(store->items[1].iconPath, PTPathUtil::runtimeTmpPath() + "/b.png");
    EXPECT_EQ(store->items[2].title, "");
    EXPECT_EQ(store->items[2].iconPath, "");

    // Pressing the button twice shows that its callback is kept, and that the menu can still be
    // chosen from afterwards.
    EXPECT_TRUE(appWindow.pressMenuButton());
    EXPECT_TRUE(appWindow.pressMenuButton());
    EXPECT_TRUE(appWindow.chooseMenuItem(1));
    const auto clicks = records("click");
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0].payload, json::object());
    EXPECT_TRUE(clicks[0].keepCallback);
    const auto choices = records("choose");
    ASSERT_EQ(choices.size(), 1u);
    // The page receives the item's position in the list, counted from 0.
    EXPECT_EQ(choices[0].payload, json({{"index", 1}}));
    EXPECT_TRUE(choices[0].keepCallback);

    // Hiding is tested on a menu shown afresh, so the result does not depend on what the choice
    // above did to the first one.
    call("showMenu", json{nullptr, json{json::object(), json::array(), "choose"}});
    call("hideMenu", json::array());
    EXPECT_FALSE(appWindow.isMenuShown());
    EXPECT_EQ(appWindow.showMenuStore(), nullptr);
}

TEST_F(OverlayTest, TheMenuOfAClosedPageLeavesWithIt) {
    call("showMenu", json{nullptr, json{{{"title", "More"}}, json{{{"title", "A"}}}, "choose-with-a-long-callback-id"}});
    auto& appWindow = ctx->appWindow();
    ASSERT_TRUE(appWindow.isMenuShown());
    // The page never asked to hide its menu; the closing of its frame does that and also drops the
    // store.
    ui->onAppFrameWillClose(frame);
    EXPECT_FALSE(appWindow.isMenuShown());
    EXPECT_EQ(appWindow.showMenuStore(), nullptr);
    // With the menu gone, a late choice is refused.
    EXPECT_FALSE(appWindow.chooseMenuItem(0));
}

// ---- image preview

TEST_F(OverlayTest, PreviewReadsItsOptionsWithDefaults) {
    struct Case {
        json options;
        long long indicator;
        const char* background;
        bool loop;
        long long current;
    };
    // The list holds two images, so a valid "current" is 0 or 1: 99 becomes 1 and -4 becomes 0.
    // The indicator must match exactly: "number" gives 2 and "none" gives 0, but "None" falls back
    // to the default of 1. A background or loop value of the wrong type also falls back to its
    // default.
    const Case cases[] = {
        {nullptr, 1, "#000000", false, 0},
        {{{"indicator", "number"}, {"background", "#ff0000"}, {"loop", true}, {"current", 1}}, 2, "#ff0000", true, 1},
        {{{"indicator", "none"}, {"current", 99}}, 0, "#000000", false, 1},
        {{{"indicator", "None"}, {"background", 3}, {"loop", "yes"}, {"current", -4}}, 1, "#000000", false, 0},
    };
    const std::string image = writeImage("p.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.dump());
        call("previewImage", json{nullptr, json{json{image, image}, c.options}});
        auto slider = preview();
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->indicator(), c.indicator);
        EXPECT_EQ(slider->sliderBackgroundColor(), c.background);
        EXPECT_EQ(slider->loops(), c.loop);
        EXPECT_EQ(slider->currentIndex(), c.current);
        // Full screen is set by the plugin, as no row asks for it.
        EXPECT_EQ(slider->options()["fullscreen"], true);
        EXPECT_EQ(slider->belongTo(), 2);
        EXPECT_TRUE(slider->previewMode() && slider->zoomEnabled());
        EXPECT_EQ(slider->frame, ctx->appWindow().view()->frame);
        // Closing at the end of each round makes the next one start without a preview, so no
        // slider is carried over.
        call("closePreviewImage", json::array());
        EXPECT_EQ(preview(), nullptr);
    }
    // Here the path stands alone where the loop passed a list, and the options are left out
    // instead of being null. It still makes one slide.
    call("previewImage", json{nullptr, json{image}});
    ASSERT_NE(preview(), nullptr);
    EXPECT_EQ(preview()->slides().size(), 1u);
    EXPECT_TRUE(preview()->slides()[0].shown);
}

TEST_F(OverlayTest, LongPressReportsToTheOpenPreviewOnlyWhileItIsOpen) {
    const std::string image = writeImage("p.png");
    call("previewImage", json{nullptr, json{json{image}, json::object(), "press1"}});
    auto first = preview();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->longPress(0));
    // The second press checks that the callback survives the first report.
    ASSERT_TRUE(first->longPress(0));
    const auto presses = records("press1");
    ASSERT_EQ(presses.size(), 2u);
    // The image was given as a full path, so the URL as passed and the resolved path are the same.
    EXPECT_EQ(presses[0].payload, json({{"index", 0}, {"url", image}, {"path", image}}));
    EXPECT_TRUE(presses[0].keepCallback);

    // A second preview takes the place of the first, whose callback goes with it.
    call("previewImage", json{nullptr, json{json{image}}});
    auto second = preview();
    ASSERT_NE(second, first);
    EXPECT_EQ(first->superview(), nullptr);
    // The second preview was opened without a callback. Neither it nor the replaced first one may
    // report to "press1", so the count stays at two.
    second->longPress(0);
    first->longPress(0);
    EXPECT_EQ(answers("press1").size(), 2u);
    call("previewImage", json{nullptr, json{json{image}, json::object(), "press1b"}});
    EXPECT_EQ(second->superview(), nullptr);
    ASSERT_TRUE(preview()->longPress(0));
    EXPECT_EQ(answers("press1").size(), 2u);
    // The new preview reports to its own callback only.
    EXPECT_EQ(answers("press1b").size(), 1u);

    // A closed preview keeps no callback.
    call("previewImage", json{nullptr, json{json{image}, json::object(), "press2"}});
    auto third = preview();
    call("closePreviewImage", json::array());
    // The closed slider is still held by this test, so it can be pressed. The next line calls the
    // plugin's handler directly, and both must stay silent.
    third->longPress(0);
    ui->longPressForIndex(0, image, image);
    EXPECT_TRUE(answers("press2").empty());

    // Once the page's frame is gone the preview opens over the key window,
    // with no base URL.
    ui->onAppFrameWillClose(frame);
    call("previewImage", json{nullptr, json{json{image}, json::object(), "press3"}});
    platform::MainLoop::shared().runUntilIdle();
    // preview() searches the app window's view, so this one has to be looked up in the key window.
    auto late = PGNativeImageSliderView::shownIn(window);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->options()["baseURL"], "");
    EXPECT_TRUE(late->longPress(0));
    EXPECT_EQ(answers("press3").size(), 1u);
}

}  // namespace
}  // namespace qvtest

namespace qvtest {
namespace {

using nlohmann::json;

// The overlay fixture with its context registered in the shared core, for tests that act through
// user lines instead of calling the overlays.
class OverlayUserTest : public OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        // This has to follow the base SetUp, which resets the core and creates the context.
        SLVCore::Instance().appManager().add(ctx);
    }
};

TEST_F(OverlayUserTest, UserLinesDismissWaitingViewsChooseMenuItemsAndLongPressPreviews) {
    // With nothing on screen, a dismissal finds no target and returns an empty result.
    EXPECT_FALSE(host::UserActors::act({{"user", "dismiss"}, {"kind", "waiting"}}));
    call("WaitingView", json{"w", json{"Busy", json::object(), "wait"}});
    // It names the call it answers.
    EXPECT_EQ(host::UserActors::inspect(), json::array({{{"kind", "waiting"}, {"title", "Busy"}, {"id", "w"},
                                                          {"options", json::object()}, {"frame", frame->frameID()},
                                                          {"callbackId", "wait"}}}));
    // No kind is named, so the line applies to the waiting view, the one overlay open.
    ASSERT_TRUE(host::UserActors::act({{"user", "dismiss"}}));
    EXPECT_EQ(answers("wait"), std::vector<json>{0});

    call("showMenu", json{nullptr, json{{{"title", "More"}, {"__plus__onclickCallbackId", "click"}},
                                        json{{{"title", "Share"}}, {{"title", "Copy"}}}, "choose"}});
    // The title "More" is that of the menu button, so this tap fires the click callback. The next
    // tap names the row "Copy", at index 1, and goes to the choice callback.
    ASSERT_TRUE(host::UserActors::act({{"user", "tap"}, {"title", "More"}}));
    auto acted = host::UserActors::act({{"user", "tap"}, {"title", "Copy"}});
    ASSERT_TRUE(acted);
    EXPECT_EQ((*acted)["presented"]["rows"], json({"Share", "Copy"}));
    EXPECT_EQ(answers("choose"), std::vector<json>{json({{"index", 1}})});
    // Choosing a row is not counted as a press of the button.
    EXPECT_EQ(answers("click").size(), 1u);

    const std::string image = writeImage("u.png");
    call("previewImage", json{nullptr, json{json{image}, json::object(), "press"}});
    platform::MainLoop::shared().runUntilIdle();  // the driver runs the loop after each line
    ASSERT_TRUE(host::UserActors::act({{"user", "long-press"}, {"index", 0}}));
    // Only one image is open, so index 3 names no slide, and the single report expected below
    // proves that nothing was sent.
    EXPECT_FALSE(host::UserActors::act({{"user", "long-press"}, {"index", 3}}));
    ASSERT_TRUE(host::UserActors::act({{"user", "dismiss"}, {"kind", "preview"}}));
    EXPECT_EQ(answers("press"), std::vector<json>{json({{"index", 0}, {"url", image}, {"path", image}})});
    // After the choice and the two dismissals, the listing of open overlays is empty.
    EXPECT_EQ(host::UserActors::inspect(), json::array());
}

}  // namespace
}  // namespace qvtest
