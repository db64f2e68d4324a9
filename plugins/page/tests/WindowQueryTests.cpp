/*
 * Checks the plugin's window queries, content loads and synchronous script calls the way a page
 * would make them. A test opens windows by id, sets state directly on the web engine or the
 * platform singletons, then calls the plugin by one of two routes. With sync the answer is a
 * SyncResult whose kind matters as much as its value; with exec it arrives under a callback id and
 * is read through answersTo. An unknown window is reported there as status 2 with code -99. Device
 * profile, orientation and network state are shared, so later steps see what earlier ones left
 * behind.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/Device.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/UIApplication.hpp"
#include "plugins/page/tests/WindowFixture.hpp"

namespace window_query_tests {

using nlohmann::json;

// Each row pairs the window's raw insets with the answer derived from them. On system 10.3 the raw
// 47 and 34 become 20 and 0. A landscape phone loses its top inset but keeps the sides and bottom.
// A landscape pad with a title gets 20 in place of 0 but keeps 24. Orientation 5 answers all
// zeros.
TEST_F(WindowTest, SafeAreaInsetsByOrientationAndDevice) {
    struct Case {
        const char* what;
        long long orientation;
        platform::EdgeInsets window;
        bool pad, padTitle;
        const char* system;
        json device;   // top, left, bottom, right
        json overhang;
    } cases[] = {
        {"portrait, no home indicator", 1, {20, 0, 0, 0}, false, false, "17.0", {20, 0, 0, 0}, {20, 0, 0, 0}},
        {"portrait, notched, full screen", 1, {47, 0, 34, 0}, false, false, "17.0", {47, 0, 34, 0}, {47, 0, 34, 0}},
        {"portrait, bottom inset before 11", 1, {47, 0, 34, 0}, false, false, "10.3", {20, 0, 0, 0}, {20, 0, 0, 0}},
        {"landscape phone with a top inset", 3, {20, 0, 0, 0}, false, false, "17.0", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"landscape notched phone", 4, {47, 47, 21, 47}, false, false, "17.0", {0, 47, 21, 47}, {0, 47, 21, 47}},
        {"landscape pad with title", 3, {0, 0, 0, 0}, true, true, "17.0", {20, 0, 0, 0}, {20, 0, 0, 0}},
        {"landscape notched pad with title", 3, {24, 0, 20, 0}, true, true, "17.0", {24, 0, 20, 0}, {24, 0, 20, 0}},
        {"landscape phone asking for a title", 3, {24, 0, 20, 0}, false, true, "17.0", {0, 0, 20, 0}, {0, 0, 20, 0}},
        {"face up", 5, {47, 0, 34, 0}, false, false, "17.0", {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.screenBounds = {0, 0, 390, 844}; });
    auto w = open("sa");
    w->frame = platform::CGRectMake(0, 0, 390, 844);
    // Overhang is how far the web view reaches past the safe area. With a view as large as the
    // screen it equals the device insets, which is why both columns hold the same numbers.
    w->webEngine().qvWebFrame = w->frame;  // fills the screen
    for (const auto& c : cases) {
        platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) {
            p.safeAreaInsets = c.window;
            p.idiom = c.pad ? platform::UserInterfaceIdiom::pad : platform::UserInterfaceIdiom::phone;
            p.systemVersion = c.system;
        });
        platform::UIApplication::shared().setStatusBarOrientation(c.orientation);
        // The title flag sits on the fixture's page, not on the queried window, and it has no
        // effect on a phone: the phone row that sets it still turns a top of 24 into 0.
        page->isTitleNViewAppendStatusbarHeight = c.padTitle;
        json r = sync("getSafeAreaInsets", {"sa"}).value();
        EXPECT_EQ(json({r["deviceTop"], r["deviceLeft"], r["deviceBottom"], r["deviceRight"]}), c.device) << c.what;
        EXPECT_EQ(json({r["top"], r["left"], r["bottom"], r["right"]}), c.overhang) << c.what;
    }
    // A missing window still answers: no overhang, device insets as usual.
    platform::UIApplication::shared().setStatusBarOrientation(1);
    // Only the insets are replaced. Idiom, system version and title flag stay as the last row left
    // them, and the expected bottom of 34 depends on that version, since 10.3 would give 0.
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.safeAreaInsets = {47, 0, 34, 0}; });
    json r = sync("getSafeAreaInsets", {"nope"}).value();
    EXPECT_EQ(r["top"], 0.0);
    EXPECT_EQ(r["deviceBottom"], 34.0);
}

// With insets of 47 and 34, a 390 by 844 screen has a safe area from y 47 to 810. The third
// rectangle spans x -10 to 410 and y 500 to 844, so it overhangs by 10 on the left, 20 on the
// right and 34 at the bottom. Its top lies inside the area and counts as 0, not as a negative
// number.
TEST_F(WindowTest, OverhangOfRectanglesInsideTheSafeArea) {
    struct Case {
        platform::Rect screen;
        platform::CGRect rect;
        double top, left, bottom, right;
    } cases[] = {
        {{0, 0, 390, 844}, platform::CGRectMake(0, 47, 390, 763), 0, 0, 0, 0},  // exactly the safe area
        {{0, 0, 390, 844}, platform::CGRectMake(0, 0, 390, 400), 47, 0, 0, 0},
        {{0, 0, 390, 844}, platform::CGRectMake(-10, 500, 420, 344), 0, 10, 34, 20},
        // The screen's size bounds the safe area.
        {{0, 0, 390, 844}, platform::CGRectMake(0, 47, 430, 851), 0, 0, 88, 40},
        {{0, 0, 430, 932}, platform::CGRectMake(0, 47, 430, 851), 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The insets are passed in, but the screen size is read from the device, so it has to be
        // set before the call. The rectangle ending at x 430 and y 898 overhangs the smaller
        // screen by 40 and 88, and the larger one by nothing, as its safe area ends at exactly
        // those edges.
        platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) { p.screenBounds = c.screen; });
        auto r = PGUI::getDeviceInsets({47, 0, 34, 0}, c.rect, nullptr);
        EXPECT_EQ(r.top, c.top);
        EXPECT_EQ(r.left, c.left);
        EXPECT_EQ(r.bottom, c.bottom);
        EXPECT_EQ(r.right, c.right);
    }
}

TEST_F(WindowTest, RenderedContentCheck) {
    auto w = open("r");
    // The window to inspect is the first item of the inner array, not the leading id: r is open,
    // yet the call gets the error for unknown.
    exec("UI", "checkRenderedContent", {"r", {"unknown", "cbU", json::object()}});
    ASSERT_EQ(answersTo("cbU").size(), 1u);
    EXPECT_EQ(answersTo("cbU")[0].status, 2);
    EXPECT_EQ(answersTo("cbU")[0].payload["code"], -99);

    // A snapshot of one plain colour counts as not rendered, so in the cases below a single dark
    // pixel decides the outcome.
    w->webEngine().snapshot = SLVSnapshot::filled(30, 90, 255, 255, 255);
    exec("UI", "checkRenderedContent", {"r", {"r", "cbW", json::object()}});
    EXPECT_EQ(answersTo("cbW")[0].payload, json({{"rendered", false}}));
    // The 90 rows are probed at 5, 45 and 85. A dark pixel counts only in the part the type names:
    // row 45 is found by center and missed by top, row 85 is found by bottom and missed by center.
    // Without a type, row 5 is found.
    struct Case {
        int darkRow;
        const char* type;
        bool rendered;
    } cases[] = {
        {5, "top", true},     {5, "bottom", false}, {5, "center", false}, {5, "", true},
        {45, "center", true}, {45, "top", false},   {85, "bottom", true}, {85, "center", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        w->webEngine().snapshot = SLVSnapshot::filled(30, 90, 255, 255, 255);
        // Column 29 is the last of 30, so a scan that stopped short of the right edge would miss
        // the pixel.
        w->webEngine().snapshot.setPixel(29, c.darkRow, 0, 0, 0);
        // Answers collect under their callback id, so each case needs a fresh one for the count
        // below to be exactly one.
        std::string cb = "cb" + std::to_string(n++);
        // An empty type leaves the key out of the options, so that row tests the default.
        json options = *c.type ? json({{"type", c.type}}) : json::object();
        exec("UI", "checkRenderedContent", {"r", {"r", cb, options}});
        ASSERT_EQ(answersTo(cb).size(), 1u);
        EXPECT_EQ(answersTo(cb)[0].payload["rendered"], c.rendered) << c.darkRow << " " << c.type;
    }
}

// A query or a show that names no window still answers its callback, once,
// with the error an unknown window gets everywhere.
TEST_F(WindowTest, CallsOnAnUnknownWindowAnswerTheirCallback) {
    open("known");
    // canBack and canForward take the callback as their only argument, show as its fourth. The
    // last entry names its window by the number 7, which must end in the same error as an unknown
    // id and not in silence.
    const json calls[] = {
        {"canBack", {"none", {"cb-canBack"}}},
        {"canForward", {"none", {"cb-canForward"}}},
        {"show", {"none", {"pop-in", 200, nullptr, "cb-show"}}},
        {"show", {7, {"pop-in", 200, nullptr, "cb-show-not-an-id"}}},
    };
    for (const auto& c : calls) {
        exec("UI", c[0].get<std::string>(), c[1]);
        // The callback is the last item in both argument shapes, so back() finds it in either.
        const std::string cb = c[1][1].back();
        ASSERT_EQ(answersTo(cb).size(), 1u) << cb;
        EXPECT_EQ(answersTo(cb)[0].status, 2) << cb;
        EXPECT_EQ(answersTo(cb)[0].payload["code"], -99) << cb;
    }
    // The known window answers as before.
    exec("UI", "canBack", {"known", {"cb-known"}});
    ASSERT_EQ(answersTo("cb-known").size(), 1u);
    // The answer is a number, 0 when there is nothing to go back to. ContentLoadsAndNavigation
    // checks the 1.
    EXPECT_EQ(answersTo("cb-known")[0].payload, 0);
}

TEST_F(WindowTest, QueriesOverWindows) {
    auto a = open("a");
    // This window is left out of enumWindow but still counted by opened. The launch page therefore
    // has two opened windows, a and HideControl-1, although the list shows only one of them.
    auto hidden = open("HideControl-1");
    json all = sync("enumWindow", json::array()).value();
    std::vector<std::string> ids;
    for (const auto& d : all) ids.push_back(d["uuid"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"launch", "a"}));
    EXPECT_EQ(sync("getLaunchWebview", json::array()).value()["uuid"], "launch");
    EXPECT_EQ(sync("opener", {"a"}).value()["uuid"], "launch");
    EXPECT_EQ(sync("opened", {"launch"}).value().size(), 2u);
    a->webEngine().loadURL("");
    EXPECT_EQ(sync("getUrl", {"a"}).value(), "");
    // Null lets a caller tell an unknown window from a known one, which answers with text.
    EXPECT_EQ(sync("getUrl", {"none"}).kind(), SyncResult::Kind::Null);
    // Opening alone does not make a window visible. show does, and it also puts the window above
    // the launch page for getTopWebview.
    EXPECT_EQ(sync("isVisible", {"a"}).value(), false);
    exec("UI", "show", {"a"});
    EXPECT_EQ(sync("isVisible", {"a"}).value(), true);
    EXPECT_EQ(sync("getTopWebview", json::array()).value()["uuid"], "a");
}

// The answer is script text with single-quoted values, not JSON, so characters that would end or
// break a literal must be escaped. The uuid x'y\z comes out as x\'y\\z. The id field carries the
// window's name, with its double quote and newline written as backslash sequences.
TEST_F(WindowTest, SelfWindowTextEscapesItsValues) {
    auto w = open("x'y\\z");
    w->setName("n\"a\nme");
    auto r = sync("getSelfWindow", {"x'y\\z"});
    ASSERT_EQ(r.kind(), SyncResult::Kind::Text);
    EXPECT_EQ(r.text(), "{'uuid':'x\\'y\\\\z', 'id':'n\\\"a\\nme'}");
}

// evalJSSync blocks its caller until the engine answers. The main thread runs the loop and must
// not be held up, so a call made there gets Null without the script being run.
TEST_F(WindowTest, ScriptEvaluationOffTheMainThreadOnly) {
    auto w = open("e");
    w->webEngine().setResponder([](const std::string& s) { return s == "1+1" ? json(2) : json("text"); });
    EXPECT_EQ(sync("evalJSSync", {"e", {"1+1"}}).kind(), SyncResult::Kind::Null);
    EXPECT_TRUE(w->webEngine().evaluatedScripts().empty());  // not evaluated on the main thread

    SyncResult off;
    // off is written on the background thread and read here after runUntilIdle, so the test
    // depends on the loop not returning before that call has finished.
    platform::MainLoop::shared().runInBackground([&] { off = syncOffMain("evalJSSync", {"e", {"1+1"}}); });
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(off.kind(), SyncResult::Kind::Int);
    EXPECT_EQ(off.value(), 2);
}

// The caller waits no longer than evalJSSyncTimeout and then gets Undefined. The engine can still
// hold the completion and call it afterwards, so the completion must not touch anything that lived
// only as long as the wait.
TEST_F(WindowTest, ScriptEvaluationGivesUpAtTheLimitAndDropsALateAnswer) {
    auto w = open("slow");
    SLVCoreWebEngine::Completion held;
    // Keeps the completion without calling it, which leaves the evaluation pending past the 50 ms
    // limit.
    w->webEngine().setAsyncResponder([&](const std::string&, SLVCoreWebEngine::Completion c) { held = std::move(c); });
    PGUI::evalJSSyncTimeout = std::chrono::milliseconds(50);
    SyncResult off;
    platform::MainLoop::shared().runInBackground([&] { off = syncOffMain("evalJSSync", {"slow", {"wait()"}}); });
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(off.kind(), SyncResult::Kind::Undefined);
    ASSERT_TRUE(held);
    held(json("late"), false);  // the waiter is gone; this must be harmless
}

// The kind of the result follows the type of the handler's answer: 5 gives Int, 2.5 gives Double
// and a list gives JSON. Numbers must not be folded into one kind on the way to the page.
TEST_F(WindowTest, NativeModuleAnswersKeepTheirNumberKinds) {
    auto target = open("nvx");
    // The call addresses its target by this name, nv, and not by the window id nvx.
    target->setName("nv");
    target->nvxInstanceId = "inst-1";
    json answer;
    json seen;
    // The handler captures answer by reference, so the loop changes the reply by assigning the
    // variable.
    ctx->setNativeModuleHandler([&](const json& payload, const std::string&) {
        seen = payload;
        return answer;
    });
    struct Case {
        json answer;
        SyncResult::Kind kind;
    } cases[] = {{5, SyncResult::Kind::Int},        {2.5, SyncResult::Kind::Double},
                 {true, SyncResult::Kind::Bool},    {"s", SyncResult::Kind::String},
                 {json::array({1}), SyncResult::Kind::JSON}, {nullptr, SyncResult::Kind::Null}};
    for (const auto& c : cases) {
        answer = c.answer;
        auto r = sync("__callNativeModuleSync", {"launch", {{{"q", 1}}, "nv"}});
        EXPECT_EQ(r.kind(), c.kind) << c.answer.dump();
        if (!c.answer.is_null()) {
            EXPECT_EQ(r.value(), c.answer);
        }
    }
    // The handler is given the target's instance id in place of its name, and the page's argument
    // under data. originId is empty because the test sets no instance id on the calling page.
    EXPECT_EQ(seen, json({{"targetId", "inst-1"}, {"data", {{"q", 1}}}, {"originId", ""}}));
    target->nvxInstanceId.clear();
    EXPECT_EQ(sync("__callNativeModuleSync", {"launch", {1, "nv"}}).kind(), SyncResult::Kind::Null);
}

// With netType at 1 the remote page is not reloaded: its engine is stopped once, the reload count
// stays 0, and a load-failed notification goes out with the window itself as its object. The file
// page reloads under the same network state and adds no failure.
TEST_F(WindowTest, ReloadWithoutNetworkFailsRemotePagesOnly) {
    auto remote = open("remote");
    std::vector<const void*> failed;
    platform::NotificationCenter::defaultCenter().addObserver(
        SLVCoreAppFrameLoadFailedNotificationKey, nullptr,
        [&](const platform::Notification& n) { failed.push_back(n.object); });
    SLVCore::Instance().netInfo().netType = 1;
    exec("UI", "reload", {"remote", nullptr});
    EXPECT_EQ(failed, std::vector<const void*>{remote.get()});
    EXPECT_EQ(remote->webEngine().reloadCount(), 0);
    EXPECT_EQ(remote->webEngine().stopCount(), 1);
    exec("UI", "reload", {"launch", nullptr});  // a file page
    EXPECT_EQ(page->webEngine().reloadCount(), 1);
    EXPECT_EQ(failed.size(), 1u);
}

TEST_F(WindowTest, ContentLoadsAndNavigation) {
    auto w = open("c");
    // No options are given, so type and encoding fall back to text/html and utf-8.
    exec("UI", "loadData", {"c", {"<p>hi</p>"}});
    ASSERT_EQ(w->webEngine().dataLoads().size(), 1u);
    EXPECT_EQ(w->webEngine().dataLoads()[0].mimeType, "text/html");
    EXPECT_EQ(w->webEngine().dataLoads()[0].encodingName, "utf-8");
    exec("UI", "loadData", {"c", {"caf\xc3\xa9", {{"encoding", "us-ascii"}}}});
    EXPECT_EQ(w->webEngine().dataLoads().size(), 1u);  // cannot be encoded: not loaded

    // The window already shows c.html, so this load adds a second history entry. canBack answers
    // 1, back returns to c.html, and canForward then answers 1.
    exec("UI", "load", {"c", {"https://example.com/next.html"}});
    exec("UI", "canBack", {"c", {"cbB"}});
    EXPECT_EQ(answersTo("cbB")[0].payload, 1);
    exec("UI", "back", {"c", nullptr});
    EXPECT_EQ(w->webEngine().url(), "https://example.com/c.html");
    exec("UI", "canForward", {"c", {"cbF"}});
    EXPECT_EQ(answersTo("cbF")[0].payload, 1);
    exec("UI", "forward", {"c", nullptr});
    EXPECT_EQ(w->webEngine().url(), "https://example.com/next.html");
    // Counted after the last forward that can move, so the next one, at the end of the history,
    // has to leave both the URL and the count alone.
    const auto loads = w->webEngine().loads().size();
    exec("UI", "forward", {"c", nullptr});  // nothing ahead: no load
    EXPECT_EQ(w->webEngine().url(), "https://example.com/next.html");
    EXPECT_EQ(w->webEngine().loads().size(), loads);
    EXPECT_TRUE(w->webEngine().canGoBack());
}

TEST_F(WindowTest, MetricsAndFullScreen) {
    auto w = open("m");
    w->frame = platform::CGRectMake(10, 20, 300, 400);
    exec("UI", "getMetrics", {"m", {"cbM"}});
    ASSERT_EQ(answersTo("cbM").size(), 1u);
    EXPECT_EQ(answersTo("cbM")[0].status, 1);
    EXPECT_EQ(answersTo("cbM")[0].payload, json({{"left", 10.0}, {"top", 20.0}, {"width", 300.0}, {"height", 400.0}}));
    exec("UI", "getMetrics", {"nope", {"cbNone"}});
    ASSERT_EQ(answersTo("cbNone").size(), 1u);  // a missing window answers its error
    EXPECT_EQ(answersTo("cbNone")[0].payload["code"], -99);

    // The answer mirrors the status bar's hidden state and takes no window id. Trying both values
    // rules out a fixed answer.
    for (bool hidden : {true, false}) {
        platform::UIApplication::shared().setStatusBarHidden(hidden);
        EXPECT_EQ(sync("isFullScreen", json::array()), SyncResult::ofBool(hidden));
    }
}

}  // namespace window_query_tests
