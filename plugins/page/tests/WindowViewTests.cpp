/*
 * Tests the native views a page creates, event delivery, script results, and how the plugin copes
 * with malformed arguments or a closed page. WindowViewTest adds a table of view types to the
 * fixture, so createView can turn a type name into a class, and the static log in BadgeView shows
 * which calls reached a view. The other tests use the plain window fixture and read results from
 * callbacks, window state or a background script call. Two sweeps at the end run the plugin's own
 * method table against odd arguments, first for survival, then to show that a closed page changes
 * nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/SLVNView.hpp"
#include "plugins/page/tests/WindowFixture.hpp"

namespace window_view_tests {

using nlohmann::json;

namespace {
// A native view class of the feature's own, answering one page method.
class BadgeView : public SLVNView {
public:
    // Names that are not listed here, such as noSuchMethod, do not reach callViewMethod. drag_view
    // is listed because drag actions are forwarded under that name.
    bool respondsToViewMethod(const std::string& name) const override {
        return name == "setText" || name == "drag_view";
    }
    void callViewMethod(const std::string& name, const json& value) override { calls.push_back({name, value}); }
    // Static because the plugin creates the views itself and the test holds no pointer to them.
    // The log outlives a single test, so SetUp has to clear it.
    static inline std::vector<std::pair<std::string, json>> calls;
};
// Registered under a view name but not a native view.
class NotAView : public platform::Object {};

void registerViewClasses() {
    // The base class goes first, since BadgeView names SLVNView as its superclass. NotAView is
    // placed under NSObject, so its name resolves to a class that is not a view.
    SLVNView::registerClass();
    auto& rt = platform::ObjectRuntime::shared();
    rt.registerClassOf<BadgeView>("BadgeView", "SLVNView");
    rt.registerClassOf<NotAView>("NotAView", "NSObject");
}
}  // namespace

class WindowViewTest : public WindowTest {
protected:
    void SetUp() override {
        // The base fixture has to be set up first, because ctx is used below.
        WindowTest::SetUp();
        registerViewClasses();
        BadgeView::calls.clear();
        // The view types cover three outcomes: badge resolves to a native view, plain to a class
        // of another kind, and ghost to a name that was not registered.
        ctx->featureList().set(
            "UI", {"PGUI", {}, {{"badge", "BadgeView"}, {"plain", "NotAView"}, {"ghost", "NoSuchClass"}}, {}});
    }
    // Goes through the general entry point for views, where the feature and the method to run are
    // items of the argument array and the method name ends in a colon. An id that names nothing
    // gives a result for which isNone is true.
    SyncResult findView(const std::string& id) {
        return ui->callPageMethod("NViewsyncExecMethod",
                                  PGMethod(json::array({"UI", "x", "JSWindow_findViewById:", {"launch", {id}}})));
    }
};

TEST_F(WindowViewTest, CreatedViewsAreAddressedByTheirOwnKind) {
    // The arguments are view type, id, options and callback. From here on the type doubles as the
    // feature name: exec on badge looks the view up by v1 and hands it the value that follows.
    exec("UI", "createView", {"launch", {"badge", "v1", {{"id", "b1"}}, "cbV"}});
    auto found = findView("v1");
    ASSERT_EQ(found.kind(), SyncResult::Kind::JSON);
    EXPECT_EQ(found.value(), json({{"identity", "badge"}, {"uuid", "v1"}, {"option", {{"id", "b1"}}}}));

    EXPECT_TRUE(exec("badge", "setText", {"v1", "hello"}));
    EXPECT_FALSE(exec("badge", "noSuchMethod", {"v1", 1}));
    EXPECT_FALSE(exec("badge", "setText", {"v9", "x"}));       // no such view
    EXPECT_FALSE(exec("badge", "setText", json::array()));     // nothing to read
    EXPECT_FALSE(exec("badge", "setText", "v1"));              // not an array
    EXPECT_TRUE(exec("badge", "setText", {"v1"}));             // no value: null
    // Of the six calls only two reach the view: the one with hello, and the one without a value,
    // which arrives as null.
    ASSERT_EQ(BadgeView::calls.size(), 2u);
    EXPECT_EQ(BadgeView::calls[0], std::make_pair(std::string("setText"), json("hello")));
    EXPECT_EQ(BadgeView::calls[1].second, json(nullptr));

    // The view is appended to a window by its uuid.
    exec("UI", "append", {"launch", {"v1"}});
    EXPECT_EQ(page->contentView()->subviews().size(), 1u);
    EXPECT_TRUE(page->didOp("setNeedsLayout"));
}

// All rows share the id p1, so a view wrongly kept by one of them would also show up in the rows
// after it.
TEST_F(WindowViewTest, ViewsOfUnknownOrForeignClassesAreNotKept) {
    struct Case {
        json params;
    } cases[] = {
        {json::array({"plain", "p1", json::object(), "cb"})},   // not a native view
        {json::array({"ghost", "p1", json::object(), "cb"})},   // class not registered
        {json::array({"missing", "p1", json::object(), "cb"})}, // no entry for the type
        {json::array({"", "p1", json::object(), "cb"})},
        {json::array({"badge", "p1", "not options", "cb"})},
        {json::array({"badge", "p1"})},                         // shorter than described
        {json::array({42, "p1", json::object()})},
    };
    for (const auto& c : cases) {
        exec("UI", "createView", {"launch", c.params});
        EXPECT_TRUE(findView("p1").isNone()) << c.params.dump();
        // A rejected view must be missing from both routes, the lookup by id and the call through
        // its type.
        EXPECT_FALSE(exec("badge", "setText", {"p1", "x"})) << c.params.dump();
    }
    // A window id answers as a window.
    EXPECT_EQ(findView("launch").value()["uuid"], "launch");
}

TEST_F(WindowViewTest, DragActionsOnWindowsAndViews) {
    auto w = open("dr");
    exec("UI", "show", {"dr"});
    // The window was shown first so that hiding it is a real change. Action 3 hides it, 2 shows it
    // again, 4 closes it, and a number outside the set, such as 9, leaves it as it is.
    ui->drag_view(nullptr, w, 3);
    EXPECT_TRUE(w->hidden);
    ui->drag_view(nullptr, w, 2);
    EXPECT_FALSE(w->hidden);
    EXPECT_TRUE(w->hasSuperview());
    ui->drag_view(nullptr, w, 9);  // not an action
    EXPECT_FALSE(w->hidden);
    ui->drag_view(nullptr, w, 4);
    // w still keeps the object alive after the close, so the check asks the application window
    // whether the id is known.
    EXPECT_FALSE(ctx->appWindow().getFrameByID("dr"));

    // A native view that handles drag actions gets them passed on.
    auto view = std::make_shared<BadgeView>();
    // With a view in place of a window, the action arrives as a drag_view call whose value is the
    // action number. A plain SLVNView does not handle that name, so the later call adds nothing to
    // the log.
    ui->drag_view(view, nullptr, 3);
    ASSERT_EQ(BadgeView::calls.size(), 1u);
    EXPECT_EQ(BadgeView::calls[0], std::make_pair(std::string("drag_view"), json(3)));
    ui->drag_view(std::make_shared<SLVNView>(), nullptr, 3);  // does not handle them
    EXPECT_EQ(BadgeView::calls.size(), 1u);
}

TEST_F(WindowTest, GroupIndexesFromPagesAreRangeChecked) {
    // The first argument lists the group's pages, each as an id with its parameters. The group
    // keeps the ids in webviews, and the callback is stored on the page under the group's id.
    exec("UI", "createGroup", {"g", {json::array({json::array({"g1", {"https://e.com/1"}})}), json::object(), "cbG"}});
    auto group = ctx->appWindow().getWebviewGroupByID("g");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->webviews, std::vector<std::string>{"g1"});
    EXPECT_EQ(page->callBackHash.at("g"), "cbG");
    // An index may come bare or as the first item of an array. Finite numbers beyond 64 bits are
    // clamped to the nearer limit, because casting them directly is undefined in C++. NaN and
    // infinity give 0, and so do null and text, so "4" is not parsed.
    struct Case {
        json index;
        long long expected;
    } cases[] = {{2, 2},
                 {json::array({3}), 3},
                 {1e300, std::numeric_limits<std::int64_t>::max()},  // clamped, never cast out of range
                 {-1e300, std::numeric_limits<std::int64_t>::min()},
                 {std::nan(""), 0},
                 {INFINITY, 0},
                 {"4", 0},
                 {nullptr, 0}};
    for (const auto& c : cases) {
        // Starting from 77 makes an expected 0 meaningful: a call that did nothing would leave 77
        // in place.
        group->selectIndex = 77;
        exec("UI", "setSelectIndex", {"g", c.index});
        EXPECT_EQ(group->selectIndex, c.expected) << c.index.dump();
    }
}

TEST_F(WindowTest, EveryEventOfTheTableIsDeliveredFromEachOfItsNotifications) {
    // The comparison covers order and exact spelling, Updaed included, since a notification posted
    // under one name does not reach an observer registered under another. popGesture has three
    // sources, the other events one each.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"close", {"SLVCoreAppFrameDidCloseNotificationKey"}},
        {"loaded", {"SLVCoreAppFrameDidLoadNotificationKey"}},
        {"titleUpdate", {"SLVCoreAppFrameTitleUpdaedNotificationKey"}},
        {"loading", {"SLVCoreAppFrameWillLoadNotificationKey"}},
        {"failed", {"SLVCoreAppFrameLoadFailedNotificationKey"}},
        {"show", {"SLVCoreAppFrameShowNotificationKey"}},
        {"hide", {"SLVCoreAppFrameHideNotificationKey"}},
        {"popGesture",
         {"SLVCoreAppFramePopGestureStartNotificationKey", "SLVCoreAppFramePopGestureMoveNotificationKey",
          "SLVCoreAppFramePopGestureEndNotificationKey"}},
        {"maskClick", {"SLVCoreAppFrameMaskClickNotificationKey"}},
        {"recovery", {"SLVCoreAppFrameRecoveryEventName"}},
        {"slideBounce", {"SLVCoreAppFrameSlideBounceNotificationKey"}},
        {"selectchanged", {"H5CoreWebviewGroupSelectchanged"}},
        {"rendered", {"SLVCoreAppFrameRenderedNotificationKey"}},
        {"resize", {"SLVCoreAppFrameResizeNotificationKey"}},
        {"rendering", {"SLVCoreAppFrameRenderingNotificationKey"}},
        {"progressChanged", {"SLVCoreAppFrameProgressChangeNotificationKey"}},
        {"pullToRefresh", {"SLVCoreAppFrameRefreshTableHeaderEndNotificationKey"}},
        {"titleNViewSearchInputChanged", {"SLVCoreAppFrameTitleNViewSearchInputChangedNotificationKey"}},
        {"titleNViewSearchInputConfirmed", {"SLVCoreAppFrameTitleNViewSearchInputConfirmedNotificationKey"}},
        {"titleNViewSearchInputClicked", {"SLVCoreAppFrameTitleNViewSearchInputClickedNotificationKey"}},
        {"titleNViewSearchInputFocusChanged", {"SLVCoreAppFrameTitleNViewSearchInputFocusChangedNotificationKey"}},
    };
    // Asserted because the loop below walks this list in place of the plugin's own table, which
    // only makes sense if the two are equal.
    ASSERT_EQ(PGUI::eventTable(), expected);

    auto w = open("t", "cbT");
    page->callBackHash["t"] = "cbT";  // group events answer through the page's own entry
    auto& nc = platform::NotificationCenter::defaultCenter();
    for (const auto& [event, notes] : expected) {
        if (event == "close") continue;  // delivered last, it ends the window
        exec("UI", "addEventListener", {"t", {event}});
        for (const auto& note : notes) {
            // Listeners from earlier rounds stay attached. Clearing before each post means a count
            // of one shows that this notification reached its own event and no other, for each of
            // the three popGesture sources as well.
            SLVCore::Instance().clearCallbacks();
            // One payload with fields for several kinds of event is posted for all of them, and it
            // names the window under both NwindowId and id.
            json info = {{"NwindowId", "t"}, {"id", "t"}, {"page", 1}, {"text", "x"}, {"progress", 0.5}};
            nc.post(note, w.get(), info);
            auto a = answersTo("cbT");
            ASSERT_EQ(a.size(), 1u) << event << " from " << note;
            EXPECT_EQ(a[0].payload["evt"], event) << note;
            // A listener can fire again and again, so its callback has to stay registered after an
            // answer.
            EXPECT_TRUE(a[0].keepCallback) << event;
        }
    }
    exec("UI", "addEventListener", {"t", {"close"}});
    SLVCore::Instance().clearCallbacks();
    // Here the plugin closes the window itself and no notification is posted by hand. The other
    // listeners are still attached, so the single answer shows that closing sets off none of them.
    exec("UI", "close", {"t", nullptr});
    ASSERT_EQ(answersTo("cbT").size(), 1u);
    EXPECT_EQ(answersTo("cbT")[0].payload, json({{"evt", "close"}}));
}

TEST_F(WindowTest, ScriptEvaluationAnswersByValueKind) {
    auto w = open("ev");
    auto barred = open("barred");
    // Windows of kind 4 are shut out of script evaluation. The responder set below would answer 1,
    // so a Null result and an empty script list together show that the engine was not asked.
    barred->kind = 4;
    // The script text is itself JSON, so parsing it produces the value under test. The second
    // argument of done marks a failure, and the value sent along with it has to be dropped.
    w->webEngine().setAsyncResponder([](const std::string& s, SLVCoreWebEngine::Completion done) {
        if (s == "fail") return done(json("ignored"), true);
        done(json::parse(s), false);
    });
    barred->webEngine().setResponder([](const std::string&) { return json(1); });
    // In this table Undefined means the script ran but gave no usable value, and Null that it was
    // not run at all. A null in the value column means only the kind is compared.
    struct Case {
        json args;
        SyncResult::Kind kind;
        json value;
    } cases[] = {
        {{"ev", {"\"s\""}}, SyncResult::Kind::String, "s"},
        {{"ev", {"2.5"}}, SyncResult::Kind::Double, 2.5},
        {{"ev", {"[1,2]"}}, SyncResult::Kind::JSON, {1, 2}},
        {{"ev", {"{\"a\":1}"}}, SyncResult::Kind::JSON, {{"a", 1}}},
        {{"ev", {"true"}}, SyncResult::Kind::Bool, true},
        {{"ev", {"7"}}, SyncResult::Kind::Int, 7},
        {{"ev", {"null"}}, SyncResult::Kind::Undefined, nullptr},
        {{"ev", {"fail"}}, SyncResult::Kind::Undefined, nullptr},  // a failed evaluation
        {{"barred", {"1"}}, SyncResult::Kind::Null, nullptr},      // excluded kind: not evaluated
        {{"nope", {"1"}}, SyncResult::Kind::Null, nullptr},
        {{"ev", json::array()}, SyncResult::Kind::Null, nullptr},  // no script
        {{"ev"}, SyncResult::Kind::Null, nullptr},
    };
    for (const auto& c : cases) {
        SyncResult r;
        platform::MainLoop::shared().runInBackground([&] { r = syncOffMain("evalJSSync", c.args); });
        platform::MainLoop::shared().runUntilIdle();
        EXPECT_EQ(r.kind(), c.kind) << c.args.dump();
        if (!c.value.is_null()) {
            EXPECT_EQ(r.value(), c.value) << c.args.dump();
        }
    }
    EXPECT_TRUE(barred->webEngine().evaluatedScripts().empty());
}

namespace {
// Every page-reachable method of the window plugin, read from its class.
std::vector<std::string> windowMethodNames() {
    // Reading the names from the table attached to the class brings a newly added method into both
    // sweeps without a change here. If the class or the table is not found, the list is empty. The
    // pageMethods attachment must hold a PageTable, since the static cast converts without a
    // check.
    std::vector<std::string> names;
    auto* cls = platform::classFromString("PGUI");
    if (!cls) return names;
    auto it = cls->attachments.find("pageMethods");
    if (it == cls->attachments.end()) return names;
    // rfind limited to position 0 can match only at the start, which makes it a prefix test.
    for (const auto& [name, fn] : *static_cast<const PGPlugin::PageTable*>(it->second.get()))
        if (name.rfind("JSWindow_", 0) == 0) names.push_back(name);
    return names;
}
// Argument arrays that are short, mistyped or hold out-of-range numbers.
std::vector<json> oddArguments(const std::string& id) {
    // 1e300 is finite but far outside the range of a 64-bit integer, so a method has to clamp it
    // before converting. The shapes run from no arguments at all to an object in place of the
    // array, with the id under the key 0.
    const double huge = 1e300;
    return {nullptr,
            json::array(),
            json::array({id}),
            json::array({id, nullptr}),
            json::array({id, json::array()}),
            json::array({id, "text"}),
            json::array({id, json::array({huge, -huge, std::nan("")})}),
            json::array({id, json::array({"t", huge, id, 7, 8})}),
            json::array({id, json::array({json::object(), "cbOdd"})}),
            json::array({42, json::object(), nullptr}),
            json::object({{"0", id}})};
}
}  // namespace

TEST_F(WindowTest, EveryMethodTakesShortAndMistypedArgumentsSafely) {
    const auto names = windowMethodNames();
    // An empty name list would let the sweep pass without calling anything, and this lower bound
    // rules that out.
    ASSERT_GT(names.size(), 80u);
    open("sw");
    for (const auto& name : names)
        for (const auto& args : oddArguments("sw")) ui->callPageMethod(name, PGMethod(args, "launch"));
    // Moves the loop's clock forward so that delayed work started by the calls also runs inside
    // the test.
    platform::MainLoop::shared().advance(5000);
    SUCCEED();  // the sanitizers and the absence of a crash are the check
}

TEST_F(WindowTest, AfterThePageClosesNoMethodAnswersOrChangesAWindow) {
    auto w = open("quiet");
    exec("UI", "show", {"quiet"});
    // The order matters: the plugin is told that its page is closing, and only then are callbacks
    // cleared and counts taken. What the closing itself does is therefore not mistaken for an
    // effect of the calls that follow.
    ui->onAppFrameWillClose(page);
    SLVCore::Instance().clearCallbacks();
    const auto frameOps = w->ops().size();
    const auto pageOps = page->ops().size();
    const auto animations = ctx->appWindow().animations().size();
    for (const auto& name : windowMethodNames())
        for (const auto& args : oddArguments("quiet")) {
            auto r = ui->callPageMethod(name, PGMethod(args, "launch"));
            // The method has still been run, so its side effects count below; only its answer is
            // exempt.
            if (name == "JSWindow_Sync_isFullScreen") continue;  // the application's state, not a window's
            EXPECT_TRUE(r.isNone() || r.kind() == SyncResult::Kind::Null) << name << " " << args.dump();
        }
    // Deferred work would show up late, so the clock moves on before the counts are compared.
    platform::MainLoop::shared().advance(5000);
    EXPECT_TRUE(SLVCore::Instance().callbacks().empty());
    EXPECT_EQ(w->ops().size(), frameOps);
    EXPECT_EQ(page->ops().size(), pageOps);
    EXPECT_EQ(ctx->appWindow().animations().size(), animations);
    EXPECT_TRUE(ctx->appWindow().getFrameByID("quiet"));
    EXPECT_FALSE(w->hidden);
    // The two frames are the launch page and quiet, so no call in the sweep opened or removed a
    // window.
    EXPECT_EQ(ctx->appWindow().allFrames().size(), 2u);
}

}  // namespace window_view_tests
