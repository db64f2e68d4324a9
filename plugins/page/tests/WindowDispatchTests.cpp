/*
 * Calls the window plugin the way a page does and checks what each call leaves behind in the
 * window list, the animation log and the recorded callback answers. A call goes in as an array of
 * kind, method name and argument list; the asynchronous entry reports whether the call was taken,
 * while the synchronous one hands back the method's value. An animation's answer comes only once
 * the main loop's clock is advanced, so the same check before and after an advance tests two
 * different things.
 */
#include <gtest/gtest.h>

#include "host/SLVNView.hpp"
#include "platform/Device.hpp"
#include "platform/NotificationCenter.hpp"
#include "plugins/page/tests/WindowFixture.hpp"

namespace window_dispatch_tests {

using nlohmann::json;

TEST_F(WindowTest, AllThreeKindsReachTheSameMethodsAndUnknownNamesChangeNothing) {
    // The kind is the first element of the call array. All three go through the one plugin object
    // in ui, so each must lead to the same window-opening method.
    for (const char* kind : {"UI", "NWindow", "WebviewGroup"}) {
        std::string id = std::string("w-") + kind;
        EXPECT_TRUE(exec(kind, "NWindow", {id, {"https://example.com/x.html"}}));
        EXPECT_TRUE(ctx->appWindow().getFrameByID(id)) << kind;
    }
    // Taken once the three windows exist, so a rejected call that still opened or closed a window
    // would show as a changed count.
    const auto before = ctx->appWindow().allFrames().size();
    EXPECT_FALSE(exec("UI", "noSuchMethod", {"w-UI"}));
    EXPECT_FALSE(exec("Other", "close", json::array({"w-UI", nullptr})));  // no such native view
    EXPECT_TRUE(sync("noSuchMethod", {"w-UI"}).isNone());
    // The method name is a real one here and only the kind is unknown, a case the sync helper
    // cannot make because it sends "UI" itself.
    EXPECT_TRUE(ui->callPageMethod("syncExecMethod", PGMethod(json::array({"Bogus", "getUrl", {"w-UI"}}))).isNone());
    EXPECT_EQ(ctx->appWindow().allFrames().size(), before);
    // Short or mistyped call arrays are read no further than they reach.
    for (json args : {json::array(), json::array({"UI"}), json::array({1, 2, 3}), json::array({"UI", "show"})})
        ui->callPageMethod("execMethod", PGMethod(args));
    // The malformed calls above must leave the plugin working and the first window's address as it
    // was.
    EXPECT_EQ(sync("getUrl", {"w-UI"}).value(), "https://example.com/x.html");
}

TEST_F(WindowTest, WholeNameCallsReachValueMethodsButNotTheDispatchers) {
    ctx->isFerryApp = true;
    auto w = open("fav");
    exec("UI", "setFavoriteOptions", {"fav", {{{"title", "t"}}}});
    // This entry takes the whole method name from the third element, here with its trailing colon,
    // and passes the fourth on as the arguments.
    auto r = ui->callPageMethod("NViewsyncExecMethod",
                                PGMethod(json::array({"UI", "x", "JSWindow_getFavoriteOptions:", {"fav"}})));
    EXPECT_EQ(r.value(), json({{"title", "t"}}));
    // Reached through execMethod the value is dropped.
    EXPECT_TRUE(exec("UI", "getFavoriteOptions", {"fav"}));
    // The inner call names the same value method that has just answered, so an empty result means
    // the dispatcher refused to be called through itself.
    auto nested = ui->callPageMethod(
        "NViewsyncExecMethod", PGMethod(json::array({"UI", "x", "NViewsyncExecMethod",
                                                     {"UI", "x", "JSWindow_getFavoriteOptions", {"fav"}}})));
    EXPECT_TRUE(nested.isNone());
}

TEST_F(WindowTest, NWindowKeepsOptionsExtrasWithoutIdAndTheOpenersCallback) {
    // The extras end up in the window's user data, except for "id": of {"id": "drop", "k": 1} only
    // k is left, and the window is still called "child".
    auto w = open("child", "cb7", {{"id", "drop"}, {"k", 1}});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->options["top"], "0px");
    EXPECT_EQ(w->userData, json({{"k", 1}}));
    // The callback is filed under the opener's frame ID, which is "launch" because the helper
    // makes its calls as that page.
    EXPECT_EQ(w->callBackHash.at("launch"), "cb7");
    EXPECT_EQ(w->openerID, "launch");
    EXPECT_EQ(w->baseURL, "https://example.com/a/");
    EXPECT_EQ(w->webEngine().url(), "https://example.com/child.html");
}

// Sets up its own engine instead of using the fixture, because the run mode is given at engine
// start. The final reset keeps that mode from leaking into the tests that follow.
TEST(WindowRunMode, RunModeOneCreatesNoWindow) {
    platform::MainLoop::shared().reset();
    platform::MainLoop::shared().bindToCurrentThread();
    SLVCore::resetForTesting();
    SLVCore::initEngineWihtOptions(nullptr, 1, {});
    PGUI::registerClass();
    auto app = std::make_shared<SLVCoreAppContext>();
    app->featureList().set("UI", {"PGUI", {}, {}, {}});
    auto page = app->appWindow().createFrame("", json::object(), "launch");
    auto ui = app->pluginFor("UI", page);
    // The method is called by its full name, so the array holds just its arguments, without the
    // kind and name in front.
    ui->callPageMethod("JSWindow_NWindow", PGMethod(json::array({"w", {"https://example.com"}})));
    EXPECT_FALSE(app->appWindow().getFrameByID("w"));
    SLVCore::resetForTesting();
}

TEST_F(WindowTest, ShowDurationsAndCallbacks) {
    // params is the second argument of show: animation, duration in milliseconds, an unused slot
    // and the callback. A number or a numeric string is divided by 1000, so 500 and "500" both
    // give 0.5 s. A boolean, a NaN or a huge value falls back to the frame's own 0.7 s, while a
    // missing array gives 0.3 s whatever the frame says.
    struct Case {
        json params;
        double seconds;
        bool answers;
    } cases[] = {
        {json::array({"slide-in-right", 500, nullptr, "cbS"}), 0.5, true},
        {json::array({"slide-in-right", "500", nullptr, "cbS"}), 0.5, true},
        {json::array({"slide-in-right", true, nullptr, "cbS"}), 0.7, true},         // the frame's own
        {json::array({"fade-in", std::nan(""), nullptr, "cbS"}), 0.7, true},        // not a sane number
        {json::array({"fade-in", 1e300, nullptr, "cbS"}), 0.7, true},
        {nullptr, 0.3, false},                                                      // no parameter array
    };
    int n = 0;
    for (const auto& c : cases) {
        // The cases share one callback name, so answers left from the previous case would spoil
        // the count.
        SLVCore::Instance().clearCallbacks();
        // Each case needs a new window, since showing one that is already visible adds no
        // animation to look at.
        std::string id = "s" + std::to_string(n++);
        auto w = open(id);
        w->duration = 0.7;
        json args = c.params.is_null() ? json::array({id}) : json::array({id, c.params});
        exec("UI", "show", args);
        const auto& anim = ctx->appWindow().animations().back();
        EXPECT_EQ(anim["frame"], id);
        EXPECT_NEAR(anim["duration"].get<double>(), c.seconds, 1e-6) << c.params.dump();
        EXPECT_TRUE(w->hasSuperview() && !w->hidden);
        EXPECT_TRUE(answersTo("cbS").empty());  // the animation is still running
        // One second is longer than the longest expected animation, 0.7 s.
        platform::MainLoop::shared().advance(1000);
        EXPECT_EQ(answersTo("cbS").size(), c.answers ? 1u : 0u) << c.params.dump();
    }
}

TEST_F(WindowTest, ReshowingAVisibleWindowAnswersAtOnceUnlessTheHostDelays) {
    auto w = open("v");
    exec("UI", "show", {"v"});
    // The first show animates; the count is taken after it so that the repeated show can be seen
    // to add nothing.
    const auto animations = ctx->appWindow().animations().size();
    exec("UI", "show", {"v", {"pop-in", 200, nullptr, "cbNow"}});
    EXPECT_EQ(answersTo("cbNow").size(), 1u);
    EXPECT_EQ(ctx->appWindow().animations().size(), animations);  // no animation
    ctx->appWindow().delaysReshow = true;
    exec("UI", "show", {"v", {"pop-in", 200, nullptr, "cbLater"}});
    EXPECT_TRUE(answersTo("cbLater").empty());  // answered by the delayed show, once
    platform::MainLoop::shared().advance(1000);
    EXPECT_EQ(answersTo("cbLater").size(), 1u);
    EXPECT_TRUE(w->didOp("setNeedsDisplay"));
}

TEST_F(WindowTest, ExcludedWindowsAndWrongArgumentCountsAreLeftAlone) {
    auto w = open("x");
    // The same window is refused with 4 and shown with 1, so it is this value alone that decides.
    w->belongTo = 4;
    exec("UI", "show", {"x"});
    EXPECT_FALSE(w->hasSuperview());
    w->belongTo = 1;
    exec("UI", "show", {"x"});
    // hide gets three arguments and close gets one, and neither call has any effect. Calls
    // elsewhere that need no parameters therefore still pass a null or an empty array as the
    // second argument.
    exec("UI", "hide", {"x", {"fade-out", 100}, "extra"});
    exec("UI", "close", {"x"});
    EXPECT_FALSE(w->hidden);
    EXPECT_TRUE(ctx->appWindow().getFrameByID("x"));
}

TEST_F(WindowTest, HideTakesNumbersOnlyAndCloseStopsLayoutFirst) {
    auto w = open("h");
    w->duration = 0.25;
    exec("UI", "show", {"h"});
    // Unlike show, hide does not read a duration from a string: "400" is passed over and the
    // frame's 0.25 s is used.
    exec("UI", "hide", {"h", {"fade-out", "400"}});
    EXPECT_TRUE(w->hidden);
    EXPECT_NEAR(ctx->appWindow().animations().back()["duration"].get<double>(), 0.25, 1e-9);
    bool layoutStoppedAtClose = false;
    // The flags are read inside the will-close notification, because looking after the call could
    // not tell whether layout was stopped before or after it. The observer captures locals by
    // reference and is removed before they go out of scope.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        SLVCoreAppFrameWillCloseNotificationKey, w.get(),
        [&](const platform::Notification&) { layoutStoppedAtClose = w->preventLayout && w->webEngine().preventLayout; });
    exec("UI", "close", {"h", {"fade-out", 300}});
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_TRUE(layoutStoppedAtClose);
    EXPECT_FALSE(ctx->appWindow().getFrameByID("h"));
    EXPECT_NEAR(ctx->appWindow().animations().back()["duration"].get<double>(), 0.3, 1e-6);
}

TEST_F(WindowTest, SetOptionRelaysOutOnlyForLayoutKeys) {
    // The screen size has to be set before the window is opened, since the window takes its frame
    // from it.
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.screenBounds = {0, 0, 768, 1024}; });
    auto w = open("o");
    EXPECT_EQ(w->frame, platform::CGRectMake(0, 0, 768, 1024));  // a new window covers the screen
    exec("UI", "setOption", {"o", {{{"titleNView", {{"titleText", "x"}}}}}});
    EXPECT_EQ(w->options["titleNView"]["titleText"], "x");
    EXPECT_FALSE(w->didOp("NWindowShowSetOptionAnimationDestLayoutRect"));
    exec("UI", "setOption", {"o", {{{"width", "50%"}}}});
    ASSERT_TRUE(w->didOp("NWindowShowSetOptionAnimationDestLayoutRect"));
    // The recorded rectangle is the area the window is laid out in, the full 768 by 1024, and not
    // the result of applying the 50% width.
    EXPECT_EQ(w->ops().back()["args"], nlohmann::json({0, 0, 768, 1024}));  // laid out in the screen

    auto child = open("c");
    exec("UI", "append", {"o", {"c"}});
    ASSERT_EQ(child->parent, "o");
    exec("UI", "setOption", {"c", {{{"position", "dock"}, {"height", "20px"}}}});
    // For an appended child the parent does the layout, so the operations are recorded on "o" and
    // the child has none of its own.
    ASSERT_TRUE(w->didOp("setNViewSuperView"));
    EXPECT_EQ(w->ops().back()["op"], "layoutChildren");
    EXPECT_FALSE(child->didOp("NWindowShowSetOptionAnimationDestLayoutRect"));
}

namespace {
// Stands in for the native-view plugin.
class FakeNativeObj : public PGPlugin, public SLVNativeViewProvider {
public:
    std::shared_ptr<platform::UIView> __getNativeViewById(const std::string& id) override {
        return id == "cap" ? view : nullptr;
    }
    std::shared_ptr<SLVNView> view = std::make_shared<SLVNView>();
};
// Only its address is used, as the implementation pointer given to addMethod.
void* fakeImp = nullptr;
}  // namespace

TEST_F(WindowTest, CaptureViewsComeFromTheNativeObjPluginWhenItAnswers) {
    auto w = open("cw");
    // No "NativeObj" plugin: the look-up finds nothing and nothing happens.
    exec("UI", "show", {"cw", {"none", 0, nullptr, "cb", {{"capture", {{"__uuid__", "cap"}}}}}});
    EXPECT_TRUE(w->contentView()->subviews().empty());

    // Registered after the first show on purpose, so that the same window is tried without the
    // plugin, then with a plugin lacking the selector, then with both.
    auto* cls = host::registerPlugin<FakeNativeObj>("FakeNativeObj", PGMethodTable<FakeNativeObj>());
    ctx->featureList().set("NativeObj", {"FakeNativeObj", {}, {}, {}});
    auto fake = std::dynamic_pointer_cast<FakeNativeObj>(ctx->pluginFor("NativeObj", page));
    ASSERT_TRUE(fake);
    // hide takes its capture options as the third entry of the array, where show takes them as the
    // fifth.
    exec("UI", "hide", {"cw", {"none", 0, {{"capture", {{"__uuid__", "cap"}}}}}});
    EXPECT_TRUE(w->contentView()->subviews().empty());  // the class does not answer the selector yet
    platform::ObjectRuntime::shared().addMethod(cls, "__getNativeViewById:", "@@:@", &fakeImp);
    exec("UI", "hide", {"cw", {"none", 0, {{"capture", {{"__uuid__", "cap"}}}}}});
    ASSERT_EQ(w->contentView()->subviews().size(), 1u);
    EXPECT_EQ(w->contentView()->subviews()[0], fake->view);
    EXPECT_FALSE(fake->view->tracked);
}

TEST_F(WindowTest, AfterThePageClosesEveryCallIsSilent) {
    auto w = open("late");
    exec("UI", "addEventListener", {"late", {"loaded"}});
    // Tells the plugin that its page is closing while the test still holds the object, so the
    // calls below reach a plugin whose page is gone.
    ui->onAppFrameWillClose(page);
    // Fails only if the call reports success and the window also exists; either one alone is
    // accepted.
    EXPECT_FALSE(exec("UI", "NWindow", {"after", {"https://example.com"}}) && ctx->appWindow().getFrameByID("after"));
    exec("UI", "close", {"late", nullptr});
    EXPECT_TRUE(ctx->appWindow().getFrameByID("late"));
    EXPECT_TRUE(sync("getUrl", {"late"}).isNone() || sync("getUrl", {"late"}).kind() == SyncResult::Kind::Null);
    // The "loaded" listener was added before the page closed, and it must not answer any more.
    w->didFinishLoad();
    EXPECT_TRUE(answersTo("cbOpen").empty());
}

}  // namespace window_dispatch_tests
