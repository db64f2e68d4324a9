// Native views: creation, sub-views of pages, navigation bars, show, hide,
// close, restyle and the state pages read.
#include "plugins/nativeui/tests/NativeObjFixture.hpp"

#include "platform/Views.hpp"

using nlohmann::json;

namespace qvtest {
namespace {

using NativeViewTest = NativeObjTest;

TEST_F(NativeViewTest, ViewWithAStringTypeAddsTheBaseURLAndOtherTypesKeepTheStylesAsGiven) {
    // The type is the fifth argument. A string there becomes the view's identity and adds the
    // page's base URL to the styles.
    call("View", {"js1", "v1", {{"width", 50}}, json::array(), "custom"});
    auto typed = view("v1");
    ASSERT_TRUE(typed);
    // Comparing the whole object also proves that nothing else was added to the styles.
    EXPECT_EQ(typed->options, json({{"width", 50}, {"baseURL", frame->baseURL}}));
    EXPECT_EQ(typed->identity, "custom");
    EXPECT_EQ(typed->viewName, "js1");
    // The view refers back to its plugin weakly, so the reference has to be locked before it is
    // compared.
    EXPECT_EQ(typed->context.lock(), obj);
    EXPECT_FALSE(typed->superview());  // created, not shown

    // A number as type is not an error: the view is still made, but its identity stays blank and
    // its styles get no base URL.
    call("View", {"js2", "v2", {{"width", 50}}, json::array(), 7});
    auto untyped = view("v2");
    ASSERT_TRUE(untyped);
    EXPECT_EQ(untyped->options, json({{"width", 50}}));
    EXPECT_EQ(untyped->identity, "");

    call("View", {"js3", 42, json::object()});  // no view id: nothing
    EXPECT_FALSE(ctx->appWindow().getNativeViewByJSId("js3"));
}

TEST_F(NativeViewTest, SubViewsGetFreshIdsFeatureMaskTwoAndJoinTheirPageOnlyWhenItExists) {
    // The string entry is passed over without ending the loop, so "c" after it is still created.
    // Only "c" brings its own uuid; the other two get generated ones.
    call("crateSubNViews", {json({{"id", "a"}}), json({{"id", "b"}}), "skip", json({{"id", "c"}, {"uuid", "given"}})});
    auto a = std::dynamic_pointer_cast<PGNativeView>(ctx->appWindow().getNativeViewByJSId("a"));
    auto b = std::dynamic_pointer_cast<PGNativeView>(ctx->appWindow().getNativeViewByJSId("b"));
    ASSERT_TRUE(a && b);
    // rfind with position 0 tests for a prefix: it returns 0 only when the id starts with this
    // text.
    EXPECT_EQ(a->viewUUID.rfind("N__nativeView", 0), 0u);
    EXPECT_EQ(b->viewUUID.rfind("N__nativeView", 0), 0u);
    EXPECT_NE(a->viewUUID, b->viewUUID);
    ASSERT_TRUE(view("given"));
    // Sub-views are attached at creation, with no show call, and remember the id of the page they
    // joined.
    for (const auto& v : {a, b, view("given")}) {
        EXPECT_EQ(v->featureMask, 2u);
        EXPECT_EQ(v->superview(), frame->contentView());
        EXPECT_EQ(v->parent, "page1");
    }

    // From a page the window does not know: created, appended nowhere.
    call("crateSubNViews", {json({{"id", "orphan"}, {"uuid", "o1"}})}, "no-such-page");
    ASSERT_TRUE(view("o1"));
    EXPECT_EQ(view("o1")->featureMask, 2u);
    EXPECT_FALSE(view("o1")->superview());
}

TEST_F(NativeViewTest, RestyleLaysTheViewOutWhereItBelongs) {
    auto win = makeView("w");
    ASSERT_TRUE(win);
    EXPECT_EQ(win->frame, platform::CGRectMake(10, 20, 100, 80));
    call("setStyle", {nullptr, "w", {{"left", "50%"}}});
    const auto screen = ctx->appWindow().view()->frame;
    // The view belongs to the window, so 50% is taken from the width of the window's view, even
    // though this view was never shown.
    EXPECT_DOUBLE_EQ(win->frame.origin.x, screen.size.width / 2);
    EXPECT_EQ(win->options["width"], 100);  // earlier styles stay

    // The page gets a size of its own, so a layout measured against the window would give other
    // numbers.
    frame->frame = platform::CGRectMake(0, 0, 200, 300);
    call("crateSubNViews", {json({{"id", "p"}, {"uuid", "pv"}})});
    // Entries are matched by the "id" the page chose, not by the uuid, and an id without a view is
    // skipped.
    call("updateSubNViews", {json({{"id", "p"}, {"styles", {{"height", "50%"}}}}), json({{"id", "nobody"}})});
    // Half of the page's height of 300 is 150. The styles name no position or width, so the view
    // starts at the page's corner and spans its width of 200.
    EXPECT_EQ(view("pv")->frame, platform::CGRectMake(0, 0, 200, 150));

    call("setStyle", {nullptr, "w", "not styles"});  // ignored
    EXPECT_DOUBLE_EQ(win->frame.origin.x, screen.size.width / 2);
}

TEST_F(NativeViewTest, NavigationBarIsCreatedOnceThenRestyledAndReplacesOtherKindsOfView) {
    call("Navigationbar", {nullptr, "bar", {{"backgroundColor", "#FF0000"}}});  // no frame id: nothing
    EXPECT_FALSE(view("bar"));

    call("Navigationbar", {nullptr, "bar", {{"backgroundColor", "#FF0000"}, {"tags", {{{"tag", "rect"}}}}}, "page1"});
    auto bar = std::dynamic_pointer_cast<PGNativeNavigationbar>(view("bar"));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->superview(), frame->contentView());
    // The single entry in "tags" became one drawing command.
    EXPECT_EQ(bar->drawList().size(), 1u);
    // No height was given, so this is the bar's default.
    EXPECT_EQ(bar->frame.size.height, 44);

    call("Navigationbar", {nullptr, "bar", {{"title", "t"}}, "page1"});
    EXPECT_EQ(view("bar"), bar);  // the same bar, restyled
    EXPECT_EQ(bar->options["title"], "t");
    // The second call merges its styles into the earlier ones, so the colour survives.
    EXPECT_EQ(bar->options["backgroundColor"], "#FF0000");

    // When the id belongs to a view of another kind, that view cannot be restyled as a bar, so a
    // bar takes over its id.
    makeView("plain");
    call("Navigationbar", {nullptr, "plain", json::object(), "page1"});
    EXPECT_TRUE(std::dynamic_pointer_cast<PGNativeNavigationbar>(view("plain")));
}

TEST_F(NativeViewTest, ShowHideCloseAndVisibility) {
    auto v = makeView("v");
    EXPECT_EQ(call("isVisible", {nullptr, "v"}).value(), false);  // never shown
    // An unknown id answers null and not false, so a page can tell a hidden view from one that
    // does not exist.
    EXPECT_EQ(call("isVisible", {nullptr, "nobody"}).kind(), SyncResult::Kind::Null);
    call("show", {nullptr, "v"});
    EXPECT_EQ(v->superview(), ctx->appWindow().view());
    EXPECT_EQ(call("isVisible", {nullptr, "v"}).value(), true);
    call("hide", {nullptr, "v"});
    EXPECT_EQ(call("isVisible", {nullptr, "v"}).value(), false);
    // Hiding keeps the view registered, so the same id can be shown again. Closing takes it off
    // the window and also ends the lookup by id.
    call("show", {nullptr, "v"});
    call("view_close", {nullptr, "v"});
    EXPECT_FALSE(v->superview());
    EXPECT_FALSE(view("v"));
    EXPECT_EQ(call("isVisible", {nullptr, "v"}).kind(), SyncResult::Kind::Null);
}

TEST_F(NativeViewTest, GetViewByIdDescribesTheViewByItsJSId) {
    call("View", {nullptr, "bare"});
    // A view made from nothing but a view id is still described with all four keys, and its styles
    // are an empty object rather than null.
    EXPECT_EQ(call("getViewById", {""}).value(), json({{"id", ""}, {"uuid", "bare"}, {"type", ""}, {"styles", json::object()}}));
    call("View", {"named", "n1", {{"top", 5}}, nullptr, "kind"});
    auto r = call("getViewById", {"named"});
    EXPECT_EQ(r.value()["uuid"], "n1");
    EXPECT_EQ(r.value()["type"], "kind");
    EXPECT_EQ(r.value()["styles"]["top"], 5);
    EXPECT_EQ(call("getViewById", {"unknown"}).kind(), SyncResult::Kind::Null);
    // An id that is not a string gets the same null answer as an unknown one.
    EXPECT_EQ(call("getViewById", {3}).kind(), SyncResult::Kind::Null);
}

TEST_F(NativeViewTest, DragActionsShowHideAndCloseOnly) {
    auto v = makeView("d");
    // Of the codes tried here, 2 shows, 3 hides and 4 closes, while 1 and 5 change nothing. They
    // are sent first, while the view is off screen, so an unwanted show would be noticed.
    v->endDrag(1);
    v->endDrag(5);
    EXPECT_FALSE(v->superview());
    v->endDrag(2);
    EXPECT_TRUE(v->superview());
    v->endDrag(3);
    // Hiding only sets the flag; code 4 is what removes the view from its parent and from the
    // lookup.
    EXPECT_TRUE(v->hidden);
    v->endDrag(4);
    EXPECT_FALSE(v->superview());
    EXPECT_FALSE(view("d"));
    // Something that is not a native view does nothing.
    obj->drag_view(std::make_shared<platform::UIView>(), 4);
}

TEST_F(NativeViewTest, OtherPluginsFindViewsByIdAndByJSId) {
    auto v = makeView("id1", "js1");
    EXPECT_EQ(obj->__getNativeViewById("id1"), v);
    EXPECT_EQ(obj->__getNativeViewByJSId("js1"), v);
    // The two lookups do not fall back on each other: a JS id given as a view id finds nothing.
    EXPECT_FALSE(obj->__getNativeViewById("js1"));
    // Selectors are looked up by text, and the trailing colon for the one argument is part of the
    // name.
    EXPECT_TRUE(obj->respondsToSelector("__getNativeViewById:"));
    EXPECT_TRUE(obj->respondsToSelector("__getNativeViewByJSId:"));
}

}  // namespace
}  // namespace qvtest
