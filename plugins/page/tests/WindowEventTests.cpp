/*
 * Checks how window notifications and key presses turn into answers on a page's callback. A
 * listener is added for a window and an event name; when the window changes state or a test posts
 * the matching notification, the plugin builds a payload of "evt" and "args" and answers the
 * callback the opener gave. The core records these answers in the order they were sent, and the
 * tests read them back by callback name. Two tests replace the recording with a sink of their own,
 * to act in the middle of a delivery.
 */
#include <gtest/gtest.h>

#include "platform/NotificationCenter.hpp"
#include "plugins/page/tests/WindowFixture.hpp"

namespace window_event_tests {

using nlohmann::json;

TEST_F(WindowTest, EventTableHasTheTwentyOneEvents) {
    const auto& t = PGUI::eventTable();
    ASSERT_EQ(t.size(), 21u);
    // The positions are checked as well as the names, so moving an entry in the table fails here
    // even if nothing is lost.
    EXPECT_EQ(t[7].first, "popGesture");
    EXPECT_EQ(t[7].second.size(), 3u);
    EXPECT_EQ(t[15].first, "progressChanged");
    EXPECT_EQ(t[20].first, "titleNViewSearchInputFocusChanged");
    EXPECT_EQ(PGUI::keyEventList(), std::vector<std::string>{"back"});
}

TEST_F(WindowTest, ListenersAnswerTheOpenersCallbackOncePerRegistration) {
    auto w = open("ev", "cbEv");
    exec("UI", "addEventListener", {"ev", {"loaded"}});
    const auto subs = ui->subscriptionCount();
    // A second listener for the same event adds no subscription but does add an answer, so one
    // finished load answers twice.
    exec("UI", "addEventListener", {"ev", {"loaded"}});
    EXPECT_EQ(ui->subscriptionCount(), subs);  // the first listener subscribed
    w->didFinishLoad();
    auto answers = answersTo("cbEv");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].payload, json({{"evt", "loaded"}}));
    // The callback has to stay open, because the same event can answer it again.
    EXPECT_TRUE(answers[0].keepCallback);
    // The answer is sent to the page that opened the window, not to the window the event is about.
    EXPECT_EQ(answers[0].frameID, "launch");

    // One removal drops both registrations, as the next load adds no answer. The back key works
    // differently and is counted down one at a time.
    exec("UI", "removeEventLisenter", {"ev", {"loaded"}});
    w->didFinishLoad();
    EXPECT_EQ(answersTo("cbEv").size(), 2u);
    // Names outside the table, and non-strings, are ignored.
    exec("UI", "addEventListener", {"ev", {"nope"}});
    exec("UI", "addEventListener", {"ev", {42}});
    EXPECT_EQ(ui->eventListeners().count("nope"), 0u);
}

TEST_F(WindowTest, EventArgumentsByKind) {
    auto w = open("a", "cbA");
    for (const char* e : {"progressChanged", "titleUpdate", "resize", "popGesture", "slideBounce"})
        exec("UI", "addEventListener", {"a", {e}});
    auto& nc = platform::NotificationCenter::defaultCenter();
    // Load progress is posted as a fraction and answered in percent, 0.42 becoming 42. The pop
    // gesture's 10 further down is passed on unchanged.
    nc.post(SLVCoreAppFrameProgressChangeNotificationKey, w.get(), {{"progress", 0.42}});
    w->setDocTitle("Hello");
    // The resize notification carries no size, so the event reads it from the web engine's frame,
    // which must be set first.
    w->webEngine().qvWebFrame = platform::CGRectMake(0, 0, 320, 480);
    nc.post(SLVCoreAppFrameResizeNotificationKey, w.get());
    nc.post(SLVCoreAppFramePopGestureMoveNotificationKey, w.get(), {{"progress", 10}});
    // The details posted here are an array rather than an object, and the event then carries empty
    // arguments.
    nc.post(SLVCoreAppFrameSlideBounceNotificationKey, w.get(), json::array({1}));
    auto a = answersTo("cbA");
    // The answers come in the order of the posts above, so the indexes below depend on that order.
    ASSERT_EQ(a.size(), 5u);
    EXPECT_NEAR(a[0].payload["args"]["progress"].get<double>(), 42.0, 1e-9);
    EXPECT_EQ(a[1].payload["args"], json({{"title", "Hello"}}));
    EXPECT_EQ(a[2].payload["args"], json({{"width", 320.0}, {"height", 480.0}}));
    EXPECT_EQ(a[3].payload["args"]["private_args"]["uuid"], "a");
    EXPECT_EQ(a[3].payload["args"]["progress"], 10);
    EXPECT_EQ(a[4].payload["args"], json::object());
}

TEST_F(WindowTest, EventsOfAnotherApplicationAreDropped) {
    auto w = open("mine", "cbM");
    exec("UI", "addEventListener", {"mine", {"show"}});
    auto other = std::make_shared<SLVCoreAppContext>();
    // The foreign window has the same ID on purpose: matching by ID alone would deliver its show
    // event to this page.
    auto foreign = other->appWindow().createFrame("", json::object(), "mine");
    other->appWindow().showFrame(foreign);
    EXPECT_TRUE(answersTo("cbM").empty());
    // Shows that the listener does work, so the silence above came from the other application
    // being filtered out.
    exec("UI", "show", {"mine"});
    EXPECT_EQ(answersTo("cbM").size(), 1u);
}

TEST_F(WindowTest, ListenersChangedDuringDeliveryDoNotDisturbIt) {
    auto w = open("d", "cbD");
    for (int i = 0; i < 3; ++i) exec("UI", "addEventListener", {"d", {"hide"}});
    int delivered = 0;
    // The sink runs inside the delivery. Each answer removes the listeners and adds eight new
    // ones, yet exactly the three present at the start are answered; walking the live list would
    // skip entries or reach the new ones.
    SLVCore::Instance().setCallbackSink([&](const SLVCallbackRecord& r) {
        if (r.callbackId != "cbD") return;
        ++delivered;
        // The page reacts by changing its listeners.
        exec("UI", "removeEventLisenter", {"d", {"hide"}});
        for (int i = 0; i < 8; ++i) exec("UI", "addEventListener", {"d", {"hide"}});
    });
    // The window must be visible first for hide to have something to report.
    exec("UI", "show", {"d"});
    exec("UI", "hide", {"d", nullptr});
    EXPECT_EQ(delivered, 3);
}

TEST_F(WindowTest, SearchInputSelectionAndPullToRefresh) {
    auto w = open("s", "cbS");
    exec("UI", "addEventListener", {"s", {"titleNViewSearchInputFocusChanged"}});
    exec("UI", "addEventListener", {"s", {"titleNViewSearchInputChanged"}});
    auto& nc = platform::NotificationCenter::defaultCenter();
    // These notifications have no sender, and the window is found through "NwindowId". The focus
    // text is compared exactly, so "TRUE" counts as false.
    for (const char* f : {"true", "false", "TRUE"})
        nc.post(SLVCoreAppFrameTitleNViewSearchInputFocusChangedNotificationKey, nullptr,
                {{"NwindowId", "s"}, {"focus", f}});
    nc.post(SLVCoreAppFrameTitleNViewSearchInputChangedNotificationKey, nullptr, {{"NwindowId", "s"}, {"text", "abc"}});
    auto a = answersTo("cbS");
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0].payload["args"]["focus"], true);
    EXPECT_EQ(a[1].payload["args"]["focus"], false);
    EXPECT_EQ(a[2].payload["args"]["focus"], false);
    EXPECT_EQ(a[3].payload["args"]["text"], "abc");

    // Group selection goes to the page holding the group's callback.
    exec("UI", "createGroup", {"g", {json::array({json::array({"g1", {"https://e.com/1"}})}), json::object(), "cbG"}});
    exec("UI", "addEventListener", {"g", {"selectchanged"}});
    exec("UI", "setSelectIndex", {"g", 2});
    auto g = answersTo("cbG");
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].payload, json({{"evt", "selectchanged"}, {"args", {{"selectIndex", 2}}}}));

    exec("UI", "setPullToRefresh", {"s", {{{"support", true}}, "cbP1"}});
    // A second call replaces the callback, so the refresh is answered once, on cbP2 only.
    exec("UI", "setPullToRefresh", {"s", {{{"support", true}}, "cbP2"}});
    nc.post(SLVCoreAppFrameRefreshTableHeaderEndNotificationKey, w.get());
    EXPECT_TRUE(answersTo("cbP1").empty());
    ASSERT_EQ(answersTo("cbP2").size(), 1u);
    EXPECT_TRUE(answersTo("cbP2")[0].keepCallback);
}

TEST_F(WindowTest, BackKeyIsCapturedOnlyWhileAListenerCounts) {
    // A result of false leaves the key to the host, which is the case while no listener is
    // counted.
    EXPECT_FALSE(page->dispatchKeyEvent(0, nullptr));
    page->callBackHash["launch"] = "cbBack";
    SLVCore::Instance().openStream(page->frameID(), "cbBack");  // the page registered it
    // A listener added while the page is not loaded is held back and counted only when the load
    // finishes.
    page->isLoaded = false;
    exec("UI", "addEventListener", {"launch", {"back"}});  // before the page loaded
    page->didFinishLoad();
    EXPECT_EQ(ui->keyListenerCount("back"), 1);
    EXPECT_TRUE(page->dispatchKeyEvent(0, nullptr));
    auto a = answersTo("cbBack");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].payload, json({{"evt", "back"}, {"args", {{"keyType", "backbutton"}, {"keyCode", ""}}}}));
    EXPECT_FALSE(page->dispatchKeyEvent(1, nullptr));  // only key code 0

    // The count goes from 1 to 2 here, back to 1 with the first removal and to 0 with the second,
    // and only at 0 does the host get the key back.
    exec("UI", "addEventListener", {"launch", {"back"}});
    exec("UI", "removeEventLisenter", {"launch", {"back"}});
    EXPECT_TRUE(page->dispatchKeyEvent(0, nullptr));  // one listener left
    exec("UI", "removeEventLisenter", {"launch", {"back"}});
    EXPECT_FALSE(page->dispatchKeyEvent(0, nullptr));  // none left: the host handles the key

    // A listener waiting for the load and then removed does not capture either.
    page->isLoaded = false;
    exec("UI", "addEventListener", {"launch", {"back"}});
    // The removal must also cancel the waiting listener, or the finished load would count it after
    // all.
    exec("UI", "removeEventLisenter", {"launch", {"back"}});
    page->didFinishLoad();
    EXPECT_FALSE(page->dispatchKeyEvent(0, nullptr));
}

TEST_F(WindowTest, UrlLoadingAndAnimationAnswers) {
    auto w = open("u");
    exec("UI", "overrideUrlLoading", {"u", {{{"match", ".*"}}, "cbU"}});
    // The notification's details become the whole payload here, without the "evt" and "args"
    // wrapping that listeners get.
    platform::NotificationCenter::defaultCenter().post(SLVCoreAppFrameOverrideUrlLoadingNotificationKey, w.get(),
                                                       {{"url", "https://x.y/"}});
    ASSERT_EQ(answersTo("cbU").size(), 1u);
    EXPECT_EQ(answersTo("cbU")[0].payload, json({{"url", "https://x.y/"}}));

    exec("UI", "startAnimation", {"u", {{{"duration", 200}, {"uuid", "v1"}}, json::object(), nullptr, "cbAn"}});
    EXPECT_TRUE(answersTo("cbAn").empty());
    // The clock moves by exactly the 200 ms given as the duration, and the answer must be there by
    // then.
    platform::MainLoop::shared().advance(200);
    ASSERT_EQ(answersTo("cbAn").size(), 1u);
    EXPECT_EQ(answersTo("cbAn")[0].payload, json({{"id", "u"}, {"target", {{"uuid", "v1"}}}}));
}

TEST_F(WindowTest, APageClosedFromItsOwnEventAnswerEndsTheDeliveryCleanly) {
    auto w = open("z", "cbZ");
    exec("UI", "show", {"z"});
    for (int i = 0; i < 2; ++i) exec("UI", "addEventListener", {"z", {"hide"}});
    // Without this the fixture's own reference would keep the plugin alive, and closing the page
    // during the delivery would not destroy it.
    ui.reset();  // the application holds the only reference
    int delivered = 0;
    SLVCore::Instance().setCallbackSink([&](const SLVCallbackRecord& r) {
        if (r.callbackId != "cbZ") return;
        ++delivered;
        // The first of two listeners closes the page, so the second must go unanswered and the
        // delivery must not touch the plugin once it is gone.
        ctx->appWindow().closeFrame(page);  // the listening page goes away
    });
    // Goes to the window list directly, because the exec helper needs the reference dropped above.
    ctx->appWindow().hideFrame(w);
    EXPECT_EQ(delivered, 1);
    EXPECT_FALSE(ctx->getPluginObjFromName("UI", "launch"));
}

}  // namespace window_event_tests
