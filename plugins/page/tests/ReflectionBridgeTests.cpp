// The reflection bridge: classes imported by the page, objects kept under
// keys, attributes, arguments and return values converted by type, blocks,
// protocols implemented by the page, legacy alert views, and pages that may
// not reach it.
#include <cmath>
#include <limits>
#include <thread>

#include "platform/Alerts.hpp"
#include "platform/Device.hpp"
#include "platform/Invocation.hpp"
#include "platform/Views.hpp"
#include "plugins/page/JSImplements.hpp"
#include "plugins/page/PGInvocation.hpp"
#include "plugins/page/PGInvocationClasses.hpp"
#include "plugins/page/PGStruct.hpp"
#include "plugins/page/tests/ReflectionFixture.hpp"

namespace reflection_bridge_tests {

using nlohmann::json;
using platform::Object;
using qvtest::reflection_fixture::ReflectionTest;
using qvtest::reflection_fixture::RFPair;
using qvtest::reflection_fixture::RFTarget;
using qvtest::reflection_fixture::g_seen;

TEST_F(ReflectionTest, ImportListsOwnPublicMethodsAndInheritListWalksToTheRoot) {
    json listed = sync("import", {"RFTarget"});
    // listed is not const, so reading a kind that is absent yields null and the loop runs zero
    // times. The negative checks below would then pass on an empty answer, which is why the
    // positive check on "retc" comes first.
    auto has = [&](const char* kind, const char* name) {
        for (const auto& n : listed[kind])
            if (n == name) return true;
        return false;
    };
    EXPECT_TRUE(has("InstanceMethod", "retc"));
    EXPECT_FALSE(has("InstanceMethod", "_private"));
    EXPECT_FALSE(has("InstanceMethod", ".cxx_destruct"));
    EXPECT_FALSE(has("InstanceMethod", "init"));   // inherited, not own
    // Comparing the whole array pins the order as well as the names, so a further class method on
    // RFTarget would need adding here.
    EXPECT_EQ(listed["ClassMethod"], json({"make", "ping"}));
    // An unknown class gives an empty object while a call without arguments gives null, so a page
    // can tell the two apart. __inheritList differs: it answers null for an unknown class.
    EXPECT_EQ(sync("import", {"NoSuchClass"}), json::object());
    EXPECT_EQ(sync("import", json::array()), json(nullptr));
    // The chain starts with the class asked for and ends at the root.
    EXPECT_EQ(sync("__inheritList", {"NSMutableArray"}), json({"NSMutableArray", "NSArray", "NSObject"}));
    EXPECT_EQ(sync("__inheritList", {"NoSuchClass"}), json(nullptr));
}

TEST_F(ReflectionTest, ObjectsLiveUnderKeysSharedByEveryBridge) {
    auto other = ctx->appWindow().createFrame("file:///www/b.html", json::object(), "page2");
    auto second = std::dynamic_pointer_cast<PGInvocation>(ctx->pluginFor("Invocation", other));
    // The second frame must get its own plugin instance, otherwise the key comparison below would
    // prove nothing about sharing between bridges.
    ASSERT_TRUE(second && second != bridge);
    std::string a = newObject("RFTarget");
    std::string b = call(*second, "__newObject", {"NSMutableArray"}).value()["value"];
    // rfind with position 0 is a prefix test. It has to hold before substr(7), which skips the
    // seven characters of "native_" to reach the number.
    ASSERT_EQ(a.rfind("native_", 0), 0u);
    // The keys come from two different bridges yet are consecutive: if a is "native_12", b must be
    // "native_13". A counter held per bridge would break this, and so would creating another keyed
    // object between the two calls.
    EXPECT_EQ(std::stoi(b.substr(7)), std::stoi(a.substr(7)) + 1);
    EXPECT_EQ(sync("__newObject", {"RFNoInit"}), json(nullptr));

    // An unknown key and a completed void call both answer null, while a known object without the
    // method answers an empty object. The null for retVoid therefore needs g_seen to show that the
    // method ran.
    EXPECT_EQ(sync("__exec", {"missing", "retVoid"}), json(nullptr));
    EXPECT_EQ(sync("__exec", {a, "noSuchMethod"}), json::object());
    EXPECT_EQ(sync("__exec", {a, "retVoid"}), json(nullptr));
    EXPECT_EQ(g_seen, "ran");

    // __Instance makes a whole object, and refuses a class without initialiser.
    EXPECT_EQ(sync("__Instance", {"mine", "NSMutableArray"}), json("<none>"));
    EXPECT_EQ(sync("__exec", {"mine", "count"}), json({{"type", "basic"}, {"value", 0}}));
    EXPECT_EQ(sync("__Instance", {"half", "RFNoInit"}), json("<none>"));
    EXPECT_EQ(bridge->objectForKey("half"), nullptr);

    EXPECT_EQ(sync("__release", {a}), json(nullptr));
    // The released key now behaves like the unknown key "missing" above.
    EXPECT_EQ(sync("__exec", {a, "retVoid"}), json(nullptr));

    // Class methods: void answers {}, an unknown one null.
    EXPECT_EQ(sync("invoke", {"RFTarget", "ping", json::array()}), json::object());
    EXPECT_EQ(sync("__execStatic", {"RFTarget", "make"}), json({{"type", "basic"}, {"value", "héllo"}}));
    // Static calls reverse the instance convention: here null means an unknown method and an empty
    // object means void.
    EXPECT_EQ(sync("__execStatic", {"RFTarget", "nothing"}), json(nullptr));
}

TEST_F(ReflectionTest, AttributesGoThroughGetterAndSetter) {
    // The title is planted in the frame's engine, so reading it through the web view object shows
    // that the getter reaches the live page state and not a copy held by the bridge.
    frame->webEngine().title = "Home";
    json view = sync("currentWebview");
    ASSERT_EQ(view["className"], "WKWebView");
    std::string key = view["value"];
    EXPECT_EQ(sync("__plusGetAttribute", {key, "title"}), json({{"type", "basic"}, {"value", "Home"}}));
    // The new value travels as a list holding one typed description, the same form that __exec
    // takes for its arguments.
    EXPECT_EQ(sync("__plusSetAttribute", {key, "title", {{{"type", "string"}, {"value", "Away"}}}}), json(nullptr));
    EXPECT_EQ(frame->webEngine().title, "Away");
    EXPECT_EQ(sync("setAttribute", {"x"}), json("<none>"));
    EXPECT_EQ(sync("getAttribute", {"x"}), json("<none>"));
}

TEST_F(ReflectionTest, ArgumentsAreConvertedOnlyWhenTheyFitTheParameter) {
    std::string target = newObject("RFTarget");
    std::string array = newObject("NSMutableArray");
    // Structures are passed back by key. This one holds the pair 3,4, and the rectangle below is
    // the frame of a new view, which is all zeros.
    std::string pair = sync("__exec", {target, "retPair"})["value"];
    std::string rect = sync("__exec", {sync("__newObject", {"UIView"})["value"], "frame"})["value"];
    const double nan = std::nan("");
    // A row sends one description to one selector. Numbers are clamped to the parameter's range
    // (1000 becomes 127 for "c", 1e12 becomes 2147483647 for "i") and fractions are cut off (7.9
    // becomes 7). A description of the wrong kind does not stop the call: the method still runs
    // and receives zero or nil.
    struct Case {
        const char* selector;
        // The type name selects the conversion. Both "number" and "Number" are accepted, and
        // "struct" and "object" carry a key in place of the value itself.
        json description;
        // The text RFTarget records on being called: the selector's name, then the value that
        // arrived.
        std::string seen;
    } cases[] = {
        {"c:", {{"type", "number"}, {"value", -3}}, "c:-3"},
        {"c:", {{"type", "number"}, {"value", 1000}}, "c:127"},          // clamped
        {"C:", {{"type", "Number"}, {"value", -1}}, "C:0"},
        {"s:", {{"type", "number"}, {"value", -40000}}, "s:-32768"},
        {"S:", {{"type", "number"}, {"value", 65535}}, "S:65535"},
        {"B:", {{"type", "boolean"}, {"value", true}}, "B:1"},
        {"i:", {{"type", "number"}, {"value", nan}}, "i:0"},              // NaN
        {"i:", {{"type", "number"}, {"value", 1e12}}, "i:2147483647"},
        {"I:", {{"type", "number"}, {"value", 7.9}}, "I:7"},
        {"q:", {{"type", "number"}, {"value", -1e30}}, "q:" + std::to_string(std::numeric_limits<long long>::min())},
        {"Q:", {{"type", "number"}, {"value", 4096}}, "Q:4096"},
        {"f:", {{"type", "number"}, {"value", 0.5}}, "f:0.500000"},
        {"d:", {{"type", "number"}, {"value", 2.25}}, "d:2.250000"},
        {"l:", {{"type", "number"}, {"value", 9}}, "l:0"},                // "l" is left unset
        {"i:", {{"type", "string"}, {"value", "9"}}, "i:0"},              // mismatch: zero
        {"obj:", {{"type", "object"}, {"value", array}}, "obj:array:0"},
        {"obj:", {{"type", "object"}, {"value", "unknown"}}, "obj:nil"},
        {"obj:", {{"type", "string"}, {"value", "hi"}}, "obj:str:hi"},
        {"obj:", {{"type", "null"}, {"value", nullptr}}, "obj:nil"},
        {"obj:", {{"type", "jsonObject"}, {"value", {{"a", 1}, {"b", "x"}}}}, "obj:dict:2"},
        {"obj:", {{"type", "jsonObject"}, {"value", "text"}}, "obj:nil"},
        {"obj:", {{"type", "number"}, {"value", 5}}, "obj:nil"},
        {"cstr:", {{"type", "string"}, {"value", "raw"}}, "cstr:raw"},
        {"sel:", {{"type", "@selector"}, {"value", "count"}}, "sel:count"},
        {"sel:", {{"type", "string"}, {"value", "count"}}, "sel:null"},
        {"rect:", {{"type", "CGRect"}, {"value", {{"x", 1}, {"y", 2}, {"w", 30}, {"h", 40}}}}, "rect:1,2,30,40"},
        {"pair:", {{"type", "struct"}, {"value", pair}}, "pair:3,4"},
        {"pair:", {{"type", "struct"}, {"value", rect}}, "pair:0,0"},     // sizes differ
        {"pair:", {{"type", "struct"}, {"value", array}}, "pair:0,0"},    // not a structure
        {"rect:", {{"type", "struct"}, {"value", rect}}, "rect:0,0,0,0"},
        {"blk:", {{"type", "number"}, {"value", 1}}, "blk:nil"},
        {"blk:", {{"type", "mystery"}, {"value", 1}}, "blk:nil"},
    };
    for (const auto& c : cases) {
        // Without the reset, a call that failed to reach the target could pass on the text left by
        // the previous row.
        g_seen.clear();
        // These methods answer null whether or not the argument fitted, so the conversion can be
        // judged only from g_seen.
        EXPECT_EQ(sync("__exec", {target, c.selector, json::array({c.description})}), json(nullptr)) << c.selector;
        EXPECT_EQ(g_seen, c.seen) << c.description.dump();
    }
}

TEST_F(ReflectionTest, ReturnValuesAreDescribedByTheReturnType) {
    std::string target = newObject("RFTarget");
    // Builds the envelope for plain values: basic(-5) is an object with type "basic" and value -5.
    auto basic = [](json v) { return json{{"type", "basic"}, {"value", v}}; };
    // The values are chosen to expose a wrong width or sign: 1 << 40 does not fit in 32 bits, and
    // 65535 would read as -1 if taken as a signed 16-bit number. A nil object and a null C string
    // both give an empty object, not a basic null. A pointer is reported as its numeric address.
    struct Case {
        const char* selector;
        json expected;
    } cases[] = {
        {"retc", basic(-5)},
        {"retQ", basic(1ULL << 40)},
        {"retf", basic(1.5)},
        {"retB", basic(true)},
        {"retB2", basic(true)},
        {"retS", basic(65535)},
        {"retStr", basic("héllo")},
        {"retNil", json::object()},
        {"retCStr", basic("plain")},
        {"retNullCStr", json::object()},
        {"retPtr", basic(0x1234)},
    };
    for (const auto& c : cases) EXPECT_EQ(sync("__exec", {target, c.selector}), c.expected) << c.selector;

    // Strings come back by value, but an array is stored in the bridge and described by its class
    // name and a key.
    json arr = sync("__exec", {target, "retArrM"});
    EXPECT_EQ(arr["type"], "object");
    EXPECT_EQ(arr["className"], "NSMutableArray");
    EXPECT_TRUE(bridge->objectForKey(arr["value"]));

    json pair = sync("__exec", {target, "retPair"});
    EXPECT_EQ(pair["type"], "struct");
    auto s = std::dynamic_pointer_cast<PGStruct>(bridge->objectForKey(pair["value"]));
    ASSERT_TRUE(s);
    // The size must be confirmed before the cast below, which reads the stored bytes directly as
    // an RFPair.
    ASSERT_EQ(s->size(), sizeof(RFPair));
    EXPECT_EQ(static_cast<const RFPair*>(s->ptr())->b, 4);
}

TEST_F(ReflectionTest, BlocksReportTheirDeclaredArgumentsToTheCallback) {
    std::string target = newObject("RFTarget");
    clearCallbacks();
    // The page's own signature text is not trusted: the declared one is used.
    sync("__exec", {target, "blk:", {{{"type", "@block(dddddd)"}, {"value", "cb7"}}}});
    // "blk:block" shows that a real block reached the method, in contrast to the "blk:nil" that a
    // mismatched description produces.
    EXPECT_EQ(g_seen, "blk:block");
    // One __exec leads to two block calls, both sent to the same page callback. keepCallback has
    // to be true so that the page does not discard the callback after the first.
    ASSERT_EQ(callbacks().size(), 2u);
    const auto& first = callbacks()[0];
    EXPECT_EQ(first.callbackId, "cb7");
    EXPECT_TRUE(first.keepCallback);
    EXPECT_EQ(first.status, 1);
    ASSERT_EQ(first.payload.size(), 3u);   // the int pointer produces nothing
    EXPECT_EQ(first.payload[0]["className"], "RFTarget");
    // Block arguments are labelled "base", whereas return values and forwarded protocol arguments
    // are labelled "basic". Page code depends on the exact word.
    EXPECT_EQ(first.payload[1], json({{"type", "base"}, {"value", true}}));
    EXPECT_EQ(first.payload[2], json({{"type", "base"}, {"value", 42}}));
    // A nil object still takes up a place as null, so false and 7 stay at positions 1 and 2. That
    // differs from the int pointer, which is left out of the list altogether.
    EXPECT_EQ(callbacks()[1].payload, json({nullptr, {{"type", "base"}, {"value", false}}, {{"type", "base"}, {"value", 7}}}));

    // Called from another thread: described and sent on the main queue.
    clearCallbacks();
    sync("__exec", {target, "blkElsewhere:", {{{"type", "block"}, {"value", "cb8"}}}});
    // Nothing may arrive before the loop runs; a record here would mean the callback had been sent
    // straight from the other thread.
    EXPECT_TRUE(callbacks().empty());
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(callbacks().size(), 1u);
    EXPECT_EQ(callbacks()[0].callbackId, "cb8");
    EXPECT_EQ(callbacks()[0].payload[0]["className"], "RFTarget");
    EXPECT_EQ(callbacks()[0].payload[2], json({{"type", "base"}, {"value", 5}}));
}

TEST_F(ReflectionTest, ImplementsForwardsProtocolCallsToThePage) {
    // The 5 in the method list is not a selector name. It must be passed over without spoiling the
    // names beside it.
    json answer = sync("implements", {"delegate", "RFCounting", {"count:of:", "named:", "free:", 5}, "cbP"});
    // The object is stored under the key chosen by the page, not under a generated "native_" one.
    EXPECT_EQ(answer, json({{"type", "object"}, {"className", "JSImplements"}, {"value", "delegate"}}));
    auto obj = bridge->objectForKey("delegate");
    ASSERT_TRUE(obj);
    auto& rt = platform::ObjectRuntime::shared();
    EXPECT_TRUE(rt.conformsTo(obj->isa(), "RFCounting"));
    const auto* count = rt.findMethod(obj->isa(), "count:of:");
    const auto* named = rt.findMethod(obj->isa(), "named:");
    const auto* free = rt.findMethod(obj->isa(), "free:");
    ASSERT_TRUE(count && named && free);
    // In Objective-C type encoding this reads as a void return, then the receiver, the selector
    // and one object argument.
    EXPECT_EQ(free->types, "v@:@");

    clearCallbacks();
    // The cast must match the method's real signature, with receiver and selector first, because
    // calling through a wrong function type is undefined behaviour.
    auto countFn = reinterpret_cast<long long (*)(Object*, const char*, Object*, int)>(count->imp);
    auto str = reflection::makeString("x");
    // The page cannot supply a result to the native caller, so the forwarder returns zero at once,
    // yet the call is still reported to the page.
    EXPECT_EQ(countFn(obj.get(), "count:of:", str.get(), 9), 0);   // the zero value of "q"
    reinterpret_cast<void (*)(Object*, const char*, const char*)>(named->imp)(obj.get(), "named:", "bob");
    // Calling implements again with the same key adds to what is there: obj, fetched earlier,
    // gains "kind:" through its class.
    sync("implements", {"delegate", "RFCounting", {"kind:"}, "cbP"});
    const auto* kind = rt.findMethod(obj->isa(), "kind:");
    ASSERT_TRUE(kind);
    auto kindFn = reinterpret_cast<void (*)(Object*, const char*, platform::ClassInfo*)>(kind->imp);
    kindFn(obj.get(), "kind:", rt.classFromString("RFTarget"));
    kindFn(obj.get(), "kind:", nullptr);
    // The records follow call order: 0 is count:of:, 1 is named:, 2 is kind: with a class and 3 is
    // kind: with null. A class is sent as its name and a null class as an empty object.
    ASSERT_EQ(callbacks().size(), 4u);
    EXPECT_EQ(callbacks()[2].payload["arguments"], json({{{"type", "basic"}, {"value", "RFTarget"}}}));
    EXPECT_EQ(callbacks()[3].payload["arguments"], json({json::object()}));
    EXPECT_EQ(callbacks()[0].callbackId, "cbP");
    EXPECT_TRUE(callbacks()[0].keepCallback);
    EXPECT_EQ(callbacks()[0].payload,
              json({{"method", "count:of:"}, {"arguments", {{{"type", "basic"}, {"value", "x"}}, {{"type", "basic"}, {"value", 9}}}}}));
    EXPECT_EQ(callbacks()[1].payload["arguments"], json({{{"type", "basic"}, {"value", "bob"}}}));

    // A call from another thread reaches the page on the main queue.
    clearCallbacks();
    // Joining first means the forwarder has already returned, so the empty list below shows a
    // queued report and not a thread that has yet to start. It also keeps the captured references
    // valid.
    std::thread([&] { countFn(obj.get(), "count:of:", str.get(), 3); }).join();
    EXPECT_TRUE(callbacks().empty());
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(callbacks().size(), 1u);
    EXPECT_EQ(callbacks()[0].payload["arguments"][1], json({{"type", "basic"}, {"value", 3}}));

    // The forwarder checks its receiver: another object gets the zero value.
    clearCallbacks();
    auto plain = std::make_shared<RFTarget>();
    // The function pointer is called directly, bypassing method lookup, so the check on the
    // receiver has to sit inside the forwarder.
    EXPECT_EQ(countFn(plain.get(), "count:of:", nullptr, 1), 0);
    EXPECT_TRUE(callbacks().empty());

    // Only JSImplements objects get forwarders.
    std::string target = newObject("RFTarget");
    EXPECT_EQ(sync("implements", {target, "RFCounting", {"count:of:"}, "cbQ"}), json(nullptr));
    // Forwarders are installed on a class, so accepting this target would have changed RFTarget
    // for its other instances too.
    EXPECT_FALSE(rt.respondsTo(rt.classFromString("RFTarget"), "count:of:"));

    // The bridge is not kept alive by the object, and is checked before use.
    auto impl = std::dynamic_pointer_cast<JSImplements>(obj);
    // Both owners have to let go: the fixture holds one reference and the application context
    // another. impl and obj keep the delegate itself alive for the last call.
    bridge.reset();
    ctx->dropAllPlugins();
    EXPECT_TRUE(impl->bridge.expired());
    EXPECT_EQ(countFn(impl.get(), "count:of:", nullptr, 1), 0);
    EXPECT_TRUE(callbacks().empty());
}

TEST_F(ReflectionTest, PagesShowLegacyAlertViewsAndHearTheirButtons) {
    std::string alert = newObject("UIAlertView");
    // Wraps a text as a complete argument list with a single string description.
    auto str = [](const char* t) { return json::array({{{"type", "string"}, {"value", t}}}); };
    EXPECT_EQ(sync("__plusSetAttribute", {alert, "title", str("Sure?")}), json(nullptr));
    // The answer is the new button's index, counted from 0. "Yes" therefore gets 1, the number the
    // delegate must be given when it is tapped.
    EXPECT_EQ(sync("__exec", {alert, "addButtonWithTitle:", str("No")}), json({{"type", "basic"}, {"value", 0}}));
    EXPECT_EQ(sync("__exec", {alert, "addButtonWithTitle:", str("Yes")}), json({{"type", "basic"}, {"value", 1}}));
    sync("implements", {"listener", "UIAlertViewDelegate",
                        {"alertView:clickedButtonAtIndex:", "alertView:didDismissWithButtonIndex:"}, "cbA"});
    sync("__exec", {alert, "setDelegate:", {{{"type", "object"}, {"value", "listener"}}}});
    // Read back under a key of its own, which holds the object too.
    std::string delegateKey = sync("__plusGetAttribute", {alert, "delegate"})["value"];
    // The same object now sits under two keys, so both must be released further down before it can
    // go away.
    EXPECT_EQ(bridge->objectForKey(delegateKey), bridge->objectForKey("listener"));
    sync("__exec", {alert, "show"});
    EXPECT_EQ(sync("__exec", {alert, "isVisible"}), json({{"type", "basic"}, {"value", true}}));

    auto shown = platform::AlertTester::visibleAlertViews();
    ASSERT_EQ(shown.size(), 1u);
    // The alert on screen is the very object the page created, so the title set through the bridge
    // shows on it.
    EXPECT_EQ(shown[0], bridge->objectForKey(alert));
    EXPECT_EQ(shown[0]->title, "Sure?");
    clearCallbacks();
    ASSERT_TRUE(platform::AlertTester::tapAlertViewButton("Yes"));
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(callbacks().size(), 2u);
    // The click is reported before the dismissal, and the loop checks that order as well as the
    // contents.
    const char* methods[] = {"alertView:clickedButtonAtIndex:", "alertView:didDismissWithButtonIndex:"};
    for (std::size_t i = 0; i < 2; ++i) {
        const json& p = callbacks()[i].payload;
        EXPECT_EQ(callbacks()[i].callbackId, "cbA");
        EXPECT_EQ(p["method"], methods[i]);
        ASSERT_EQ(p["arguments"].size(), 2u);
        EXPECT_EQ(p["arguments"][0]["className"], "UIAlertView");
        // The alert may be described under a fresh key, so the objects behind the keys are
        // compared and not the key strings.
        EXPECT_EQ(bridge->objectForKey(p["arguments"][0]["value"]), bridge->objectForKey(alert));
        EXPECT_EQ(p["arguments"][1], json({{"type", "basic"}, {"value", 1}}));
    }

    // The delegate is not retained: once the page lets it go nobody is told.
    sync("__exec", {alert, "show"});
    sync("__release", {"listener"});
    // Releasing "listener" alone would leave the delegate alive under this second key, and the tap
    // below would still be reported.
    sync("__release", {delegateKey});
    clearCallbacks();
    // The tap itself must still succeed with the delegate gone; what is missing is the report to
    // the page.
    ASSERT_TRUE(platform::AlertTester::tapAlertViewButtonAtIndex(0));
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(callbacks().empty());
}

TEST_F(ReflectionTest, OnTheSixSeriesAlertViewCallsRunLaterAndAnswerNull) {
    // 5.1 and 7.0 bracket the 6 series on either side, and 17.0 guards against a comparison of
    // versions as text, where "17.0" sorts before "6.1".
    struct Case {
        const char* version;
        bool later;
    } cases[] = {{"5.1", false}, {"6.1", true}, {"7.0", false}, {"17.0", false}};
    for (const auto& c : cases) {
        platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) { p.systemVersion = c.version; });
        // Removes the alert left visible by the previous round, so that the count of one below
        // refers to this version.
        platform::AlertTester::reset();
        std::string alert = newObject("UIAlertView");
        json added = sync("__exec", {alert, "addButtonWithTitle:", {{{"type", "string"}, {"value", "OK"}}}});
        json shown = sync("__exec", {alert, "show"});
        auto view = std::dynamic_pointer_cast<platform::UIAlertView>(bridge->objectForKey(alert));
        ASSERT_TRUE(view);
        // A value read before the call ran would be whatever the frame held.
        EXPECT_EQ(added, c.later ? json(nullptr) : json({{"type", "basic"}, {"value", 0}})) << c.version;
        // show is void, so null is expected on all four versions and says nothing about timing.
        // The visibility and button count below do.
        EXPECT_EQ(shown, json(nullptr));
        EXPECT_EQ(view->isVisible(), !c.later) << c.version;
        EXPECT_EQ(view->numberOfButtons(), c.later ? 0 : 1) << c.version;
        // The pending call keeps its target even when the page lets it go.
        sync("__release", {alert});
        // The local strong reference must be dropped before the loop runs, or the test itself
        // would keep the view alive. If the view had died, lock() would give null and the
        // comparison with the visible alert would fail.
        std::weak_ptr<platform::UIAlertView> weak = view;
        view.reset();
        platform::MainLoop::shared().runUntilIdle();
        auto visible = platform::AlertTester::visibleAlertViews();
        ASSERT_EQ(visible.size(), 1u) << c.version;
        EXPECT_EQ(visible[0], weak.lock());
        // The title proves that the postponed addButtonWithTitle: ran as well as show.
        EXPECT_EQ(visible[0]->buttonTitleAtIndex(0), "OK");
    }
    // Other classes still answer at once on the 6 series.
    std::string array = newObject("NSMutableArray");
    EXPECT_EQ(sync("__exec", {array, "count"}), json({{"type", "basic"}, {"value", 0}}));
    platform::AlertTester::reset();
}

TEST_F(ReflectionTest, ClosingAFrameReleasesItsWebViewKeys) {
    auto other = ctx->appWindow().createFrame("file:///www/b.html", json::object(), "page2");
    // Asking twice for the same frame yields two keys. This one is left untouched to show the
    // normal clean-up, while the second is given to another object.
    std::string byId = sync("getWebviewById", {"page2"})["value"];
    std::string own = sync("currentWebview")["value"];
    EXPECT_EQ(sync("getWebviewById", {"nope"}), json(nullptr));
    std::string kept = newObject("NSMutableArray");
    // A frame's key given to another object no longer goes with the frame.
    std::string reused = sync("getWebviewById", {"page2"})["value"];
    sync("__Instance", {reused, "NSMutableArray"});
    ctx->appWindow().closeFrame(other);
    EXPECT_EQ(bridge->objectForKey(byId), nullptr);
    EXPECT_NE(bridge->objectForKey(reused), nullptr);
    // The calling frame is still open, so the key for its own web view stays, as does the
    // unrelated array's key.
    EXPECT_NE(bridge->objectForKey(own), nullptr);
    EXPECT_NE(bridge->objectForKey(kept), nullptr);
    // The calling frame's own key goes with the calling frame.
    auto third = ctx->appWindow().createFrame("file:///www/c.html", json::object(), "page3");
    auto plugin = std::dynamic_pointer_cast<PGInvocation>(ctx->pluginFor("Invocation", third));
    std::string thirdKey = call(*plugin, "currentWebview", json::array()).value()["value"];
    std::weak_ptr<Object> view = plugin->objectForKey(thirdKey);
    // The local pointer would otherwise keep the plugin and its stored objects alive after the
    // frame closes, and the weak pointer could not expire.
    plugin.reset();
    ctx->appWindow().closeFrame(third);
    EXPECT_TRUE(view.expired());
}

TEST_F(ReflectionTest, InstantAppPagesOffFileURLsReachNothing) {
    // Two conditions combine here, the application flag and a page address that is not a file URL.
    // The flag stays set when the file URL is loaded below and import answers again, so the flag
    // alone does not block.
    ctx->isFerryApp = true;
    frame->webEngine().loadURL("http://example.test/index.html");
    // One argument list serves the whole table. It names the real class RFTarget, so the null from
    // import is a refusal and not the empty object given for an unknown class.
    for (const char* method : {"import", "__inheritList", "invoke", "__execStatic", "__newObject", "__Instance",
                               "__exec", "__plusGetAttribute", "__plusSetAttribute", "__release", "implements",
                               "getWebviewById", "currentWebview", "__execCFunction", "__loadDylib"})
        EXPECT_EQ(sync(method, {"RFTarget", "retc", json::array(), "cb"}), json(nullptr)) << method;
    // A null answer could hide an object created on the way, so the count confirms that the
    // refused calls stored nothing.
    EXPECT_EQ(bridge->trackedCount(), 0u);
    EXPECT_EQ(sync("getAttribute", {"x"}), json("<none>"));
    frame->webEngine().loadURL("file:///www/index.html");
    // The empty object is import's own answer for an unknown class, which shows that the call went
    // through this time.
    EXPECT_EQ(sync("import", {"NoSuchClass"}), json::object());
    EXPECT_EQ(sync("__execCFunction", {"abs", {{{"type", "number"}, {"value", -3}}, {{"type", "bogus"}}}}), json(nullptr));
}

}  // namespace reflection_bridge_tests
