#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/HeadlessDriver.hpp"
#include "host/PageDataDepth.hpp"
#include "host/PGPlugin.hpp"
#include "host/SLVAppEnvironment.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVPluginResult.hpp"
#include "platform/Alerts.hpp"
#include "platform/Applications.hpp"
#include "platform/BoundedRecord.hpp"
#include "platform/Bundle.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/UIApplication.hpp"
#include "platform/Views.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace host_core_tests {

using nlohmann::json;

namespace {

class HostTestPlugin : public PGPlugin {
public:
    static inline int created = 0;
    static inline int started = 0;
    HostTestPlugin() { ++created; }
    void onAppStarted(const json&) override { ++started; }
    void onAppEnterBackground() override { ++backgrounds; }
    int backgrounds = 0;
    void onNeedLayout() override { ++layouts; }
    int layouts = 0;

    void echo(const PGMethod& m) { toSucessCallback(m.arguments[0].get<std::string>(), m.arguments[1]); }
    void fail(const PGMethod& m) { toErrorCallback(m.arguments[0].get<std::string>(), -1); }
    void stream(const PGMethod& m) {
        const auto id = m.arguments[0].get<std::string>();
        toSucessCallback(id, 1, true);
        toSucessCallback(id, 2, true);
    }
    void later(const PGMethod& m) {
        const auto id = m.arguments[0].get<std::string>();
        platform::MainLoop::shared().after(500, [self = weakSelf<HostTestPlugin>(), id] {
            if (auto p = self.lock()) p->toSucessCallback(id, "late");
        });
    }
    // A reply that travels for real, then takes one more step of 100 ms to
    // handle; a timeout of 1 s answers instead if it has not come by then.
    void slowReply(const PGMethod& m) {
        const auto id = m.arguments[0].get<std::string>();
        auto answered = std::make_shared<bool>(false);
        auto answer = [self = weakSelf<HostTestPlugin>(), id, answered](const char* what) {
            auto p = self.lock();
            if (!p || *answered) return;
            *answered = true;
            p->toSucessCallback(id, what);
        };
        auto& loop = platform::MainLoop::shared();
        loop.runDetached([answer] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            platform::postToMain([answer] { platform::MainLoop::shared().after(100, [answer] { answer("reply"); }); });
        });
        loop.after(1000, [answer] { answer("timeout"); });
    }
    SyncResult value(const PGMethod& m) { return resultWithJSON({{"n", 1}}); }
    SyncResult text(const PGMethod& m) { return resultWithText("string:v"); }
    SyncResult nothing(const PGMethod&) { return SyncResult::none(); }
    // Reads arguments without checking them, as careless plugin code does.
    SyncResult careless(const PGMethod& m) { return resultWithInt(m.arguments.at(3).get<int>()); }
    void carelessLater(const PGMethod& m) {
        platform::MainLoop::shared().async([args = m.arguments] { (void)args.at(9).get<std::string>(); });
    }

    static void registerClass() {
        host::registerPlugin<HostTestPlugin>("HostTestPlugin", PGMethodTable<HostTestPlugin>()
                                                                   .def("echo", &HostTestPlugin::echo)
                                                                   .def("fail", &HostTestPlugin::fail)
                                                                   .def("stream", &HostTestPlugin::stream)
                                                                   .def("later", &HostTestPlugin::later)
                                                                   .def("slowReply", &HostTestPlugin::slowReply)
                                                                   .def("value", &HostTestPlugin::value)
                                                                   .def("text", &HostTestPlugin::text)
                                                                   .def("nothing", &HostTestPlugin::nothing)
                                                                   .def("careless", &HostTestPlugin::careless)
                                                                   .def("carelessLater", &HostTestPlugin::carelessLater));
    }
};

class RecordingDelegate : public platform::UIApplicationDelegate {
public:
    bool didFinishLaunchingWithOptions(const json&) override { return true; }
    void applicationDidEnterBackground() override { SLVCore::handleSysEvent(SLVSysEventEnterBackground, nullptr); }
    bool openURL(const std::string& url, const json& options) override {
        SLVCore::handleSysEvent(SLVSysEventOpenURL, json::array({url, options}));
        return true;
    }
};

class HostTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        qvtest::PlatformTest::SetUp();
        SLVCore::resetForTesting();
        HostTestPlugin::registerClass();
        HostTestPlugin::created = 0;
        HostTestPlugin::started = 0;
        const auto pkg = root / "package";
        std::filesystem::create_directories(pkg / "www");
        std::ofstream(pkg / "www" / "manifest.json") << R"({"id": "HostApp", "launchPage": "index.html"})";
        std::ofstream(pkg / "features.json")
            << R"({"Test": {"class": "HostTestPlugin"}, "Alias": "HostTestPlugin", "Ghost": "NoSuchClass"})";
        platform::Bundle::mainBundle().setPath(pkg);
        ASSERT_TRUE(SLVCore::initEngineWihtOptions(json{{"launch", 1}}, 0, {}));
    }
    void TearDown() override {
        SLVCore::resetForTesting();
        qvtest::PlatformTest::TearDown();
    }
    std::shared_ptr<SLVCoreAppContext> app() { return SLVCore::Instance().appManager().getFirstApp(); }
};

}  // namespace

TEST(SLVPluginResultTest, JSONTextOfEachPayloadKind) {
    struct Row {
        std::shared_ptr<SLVPluginResult> result;
        std::string text;
    };
    auto kept = SLVPluginResult::resultWithStatus(PGCommandStatusOK, json{{"x", 1.5}});
    kept->setKeepCallback(true);
    const std::vector<Row> rows = {
        {SLVPluginResult::resultWithStatus(PGCommandStatusOK, json{{"b", true}, {"a", "é"}}),
         R"({"keepCallback":false,"payload":{"a":"é","b":true},"status":1})"},
        {SLVPluginResult::resultWithStatus(PGCommandStatusOK, json::array({1, "two", nullptr})),
         R"({"keepCallback":false,"payload":[1,"two",null],"status":1})"},
        {SLVPluginResult::resultWithStatus(PGCommandStatusOK, "say \"hi\"\n"),
         R"({"keepCallback":false,"payload":"say \"hi\"\n","status":1})"},
        {SLVPluginResult::resultWithStatus(PGCommandStatusOK, -42),
         R"({"keepCallback":false,"payload":-42,"status":1})"},
        {SLVPluginResult::resultWithError(-1, "failed"),
         R"({"keepCallback":false,"payload":{"code":-1,"message":"failed"},"status":2})"},
        {kept, R"({"keepCallback":true,"payload":{"x":1.5},"status":1})"},
        // Text that is not UTF-8 never breaks the answer.
        {SLVPluginResult::resultWithStatus(PGCommandStatusOK, std::string("a\xff")),
         "{\"keepCallback\":false,\"payload\":\"a\xEF\xBF\xBD\",\"status\":1}"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.result->toJSONString(), row.text);
}

TEST(SyncResultTest, RawTextStaysDistinctFromEncodedValues) {
    EXPECT_EQ(SyncResult::ofString("v").encoded(), "\"v\"");
    EXPECT_EQ(SyncResult::ofText("v").encoded(), "v");
    EXPECT_FALSE(SyncResult::ofText("v") == SyncResult::ofString("v"));
    EXPECT_FALSE(SyncResult::ofText("null") == SyncResult::ofNull());
    struct Row {
        SyncResult r;
        SyncResult::Kind kind;
        std::string encoded;
    };
    const std::vector<Row> rows = {
        {SyncResult::ofBool(true), SyncResult::Kind::Bool, "true"},
        {SyncResult::ofInt(-7), SyncResult::Kind::Int, "-7"},
        {SyncResult::ofDouble(0.5), SyncResult::Kind::Double, "0.5"},
        {SyncResult::ofDouble(std::numeric_limits<double>::quiet_NaN()), SyncResult::Kind::Double, "null"},
        {SyncResult::ofArray("not an array"), SyncResult::Kind::Array, "[]"},
        {SyncResult::ofNull(), SyncResult::Kind::Null, "null"},
        {SyncResult::ofUndefined(), SyncResult::Kind::Undefined, "undefined"},
        {SyncResult::none(), SyncResult::Kind::None, ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.r.kind(), row.kind);
        EXPECT_EQ(row.r.encoded(), row.encoded);
    }
    EXPECT_FALSE(SyncResult::none());
}

TEST(SLVFeatureListTest, ReadsNamesClassesExtensionsAndOptions) {
    SLVFeatureList list;
    list.load(json::parse(R"({
        "Plain": "PlainClass",
        "Full": {"class": "FullClass", "extends": ["a", 3, "b"], "options": {"autostart": true}},
        "Mapped": {"class": "MappedClass", "extends": {"sub": "SubClass", "bad": 1}},
        "NoClass": {"extends": ["x"]},
        "BadClass": {"class": 5},
        "Number": 7
    })"));
    EXPECT_EQ(list.features(), (std::vector<std::string>{"Full", "Mapped", "Plain"}));
    ASSERT_TRUE(list.getPuginInfo("Full"));
    EXPECT_EQ(list.getPuginInfo("Full")->className, "FullClass");
    EXPECT_EQ(list.getPuginInfo("Full")->extends, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(list.getPuginInfo("Full")->options, json({{"autostart", true}}));
    EXPECT_EQ(list.getPuginInfo("Mapped")->extendClasses, (std::map<std::string, std::string>{{"sub", "SubClass"}}));
    EXPECT_EQ(list.getPuginInfo("Plain")->className, "PlainClass");
    EXPECT_EQ(list.getPuginInfo("NoClass"), nullptr);

    SLVFeatureList untouched;
    for (const json& bad : {json::array({"x"}), json("text"), json(nullptr)}) untouched.load(bad);
    EXPECT_TRUE(untouched.features().empty());
}

TEST_F(HostTest, OnePluginPerFrameAndClassAndLatePluginsHearTheStart) {
    auto ctx = app();
    auto early = ctx->appWindow().createFrame("", json::object(), "early");
    auto first = ctx->pluginFor("Test", early);
    ASSERT_TRUE(first);
    EXPECT_EQ(HostTestPlugin::started, 0);
    EXPECT_EQ(ctx->pluginFor("Alias", early), first);  // same class, same frame
    EXPECT_EQ(first->JSFrameContext(), early);
    EXPECT_EQ(first->appContext(), ctx);
    EXPECT_EQ(first->featureName(), "Test");

    ASSERT_TRUE(SLVCore::Instance().start());
    auto main = ctx->mainFrame();
    ASSERT_TRUE(main);
    auto second = ctx->pluginFor("Test", main);
    EXPECT_NE(second, first);
    EXPECT_EQ(HostTestPlugin::created, 2);
    EXPECT_EQ(HostTestPlugin::started, 1);
    EXPECT_EQ(ctx->getPluginObjFromName("Alias", main->frameID()), second);

    EXPECT_EQ(ctx->pluginFor("Ghost", main), nullptr);
    EXPECT_EQ(ctx->pluginFor("Unknown", main), nullptr);
    EXPECT_EQ(ctx->pluginFor("Test", nullptr), nullptr);
}

TEST_F(HostTest, CallbacksFromBackgroundThreadsArriveOnTheMainQueue) {
    SLVCore::Instance().start();
    auto plugin = app()->pluginFor("Test", app()->mainFrame());
    std::atomic<bool> deliveredOnMain{false};
    std::atomic<int> sinkCalls{0};
    SLVCore::Instance().setCallbackSink([&](const SLVCallbackRecord&) {
        deliveredOnMain = platform::isMainThread();
        ++sinkCalls;
    });
    SLVCore::Instance().openCallback(plugin->frameID(), "cb7", "Test", "background");
    platform::MainLoop::shared().runInBackground([plugin] { plugin->toSucessCallback("cb7", {{"ok", true}}); });
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(sinkCalls.load(), 1);
    EXPECT_TRUE(deliveredOnMain.load());
    const auto& r = SLVCore::Instance().callbacks().at(0);
    EXPECT_EQ(r.callbackId, "cb7");
    EXPECT_EQ(r.frameID, app()->mainFrame()->frameID());
    EXPECT_EQ(r.payload, json({{"ok", true}}));
}

TEST_F(HostTest, SystemEventsAreRecordedAndReachPluginsAndObservers) {
    SLVCore::Instance().start();
    auto plugin = std::dynamic_pointer_cast<HostTestPlugin>(app()->pluginFor("Test", app()->mainFrame()));
    json heard;
    platform::NotificationCenter::defaultCenter().addObserver(
        SLVCoreOpenUrlNotification, nullptr, [&](const platform::Notification& n) { heard = n.userInfo; });

    SLVCore::handleSysEvent(SLVSysEventEnterBackground, nullptr);
    SLVCore::handleSysEvent(SLVSysEventOpenURL, json::array({"app://x?code=1", {{"k", "v"}}}));
    SLVCore::Instance().handleSysEvent_(SLVSysEventOrientationChanged, 3);

    const auto& events = SLVCore::Instance().sysEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].code, 2);
    EXPECT_TRUE(events[0].classMethod);
    EXPECT_EQ(events[1].object, json::array({"app://x?code=1", {{"k", "v"}}}));
    EXPECT_EQ(events[2].code, 11);
    EXPECT_EQ(events[2].object, 3);
    EXPECT_FALSE(events[2].classMethod);
    EXPECT_EQ(plugin->backgrounds, 1);
    EXPECT_EQ(plugin->layouts, 1);  // an orientation change lays the plugins out again
    EXPECT_EQ(heard, json({{"url", "app://x?code=1"}, {"options", {{"k", "v"}}}}));
}

TEST_F(HostTest, DriverPlaysCallsEventsAndWaitsAndReportsBadLines) {
    SLVCore::Instance().start();
    platform::UIApplication::shared().setDelegate(std::make_shared<RecordingDelegate>());
    std::ostringstream out, err;
    HeadlessDriver driver(out, err);
    std::istringstream script(R"({"feature": "Test", "action": "value", "sync": true}
{"feature": "Test", "action": "text", "sync": true}
{"feature": "Test", "action": "nothing", "sync": true}
not json at all
{"feature": "Test", "action": "echo", "args": ["cb1", {"v": [1, 2]}]}
{"feature": "Test", "action": "missing"}
{"feature": "Nope", "action": "echo"}
{"feature": "Test", "action": "fail", "args": ["cb2"]}
{"feature": "Test", "action": "stream", "args": ["cb3"]}
# a comment

{"event": "background"}
{"event": "openURL", "url": "app://back?auth_code=x"}
{"event": "nonsense"}
{"feature": "Test", "action": "later", "args": ["cb4"]}
{"wait": 499}
{"feature": "Test", "action": "value", "sync": true}
{"wait": "soon"}
{"wait": 1}
)");
    EXPECT_EQ(driver.runScript(script), 5);
    EXPECT_EQ(driver.failures(), 5);

    std::vector<json> lines;
    std::istringstream outLines(out.str());
    for (std::string l; std::getline(outLines, l);) lines.push_back(json::parse(l));
    const std::string frame = app()->mainFrame()->frameID();
    auto syncOf = [](const char* action) { return json{{"feature", "Test"}, {"action", action}}; };
    const std::vector<json> expected = {
        {{"sync", syncOf("value")}, {"result", {{"n", 1}}}},
        {{"sync", syncOf("text")}, {"text", "string:v"}},
        {{"sync", syncOf("nothing")}, {"absent", true}},
        {{"callbackId", "cb1"}, {"status", 1}, {"keepCallback", false}, {"payload", {{"v", {1, 2}}}}, {"frame", frame}},
        {{"callbackId", "cb2"},
         {"status", 2},
         {"keepCallback", false},
         {"payload", {{"code", -1}, {"message", "failed"}}},
         {"frame", frame}},
        {{"callbackId", "cb3"}, {"status", 1}, {"keepCallback", true}, {"payload", 1}, {"frame", frame}},
        {{"callbackId", "cb3"}, {"status", 1}, {"keepCallback", true}, {"payload", 2}, {"frame", frame}},
        {{"event", "background"}, {"result", nullptr}},
        {{"event", "openURL"}, {"result", true}},
        {{"sync", syncOf("value")}, {"result", {{"n", 1}}}},  // 499 ms: not yet
        {{"callbackId", "cb4"}, {"status", 1}, {"keepCallback", false}, {"payload", "late"}, {"frame", frame}},
    };
    EXPECT_EQ(lines, expected);

    std::istringstream errLines(err.str());
    int errors = 0;
    for (std::string l; std::getline(errLines, l); ++errors) EXPECT_TRUE(json::parse(l).contains("error")) << l;
    EXPECT_EQ(errors, 5);
    EXPECT_EQ(SLVCore::Instance().sysEvents().size(), 2u);
}

// The driver writes answers out piece by piece; each line must be the very
// text the payload's own JSON dump gives, escapes and bad bytes included.
TEST_F(HostTest, DriverPrintsAnswersAsTheirJSONDump) {
    std::ostringstream out, err;
    HeadlessDriver driver(out, err);
    const char controls[] = "controls \x01\x1F \b\f\n\r\t nul \0 end";
    const std::string longRun = std::string(37, 'x') + "\"" + std::string(9, 'y') + "\x01" + std::string(16, 'z');
    const std::vector<json> payloads = {
        "plain",
        "quote \" backslash \\ slash / del \x7F",
        std::string(controls, sizeof controls - 1),
        "\xE4\xBD\xA0\xE5\xA5\xBD \xC3\xA9 \xF0\x9F\x98\x80",
        "bad \xC0\xAF lone \x80 cut \xE2\x82",
        longRun,
        json{{"k\n\"", {1, 2.5, -3, nullptr, true, 1e300, 18446744073709551615ull}}, {"\xFF", "v"}, {"e", json::object()}},
        json::array({json::array(), "\t", json{{"a", "b"}}}),
        42,
    };
    for (const auto& p : payloads) {
        out.str("");
        SLVCore::Instance().sendToPageFunction("f\"", "cb\x01", SLVPluginResult::resultWithStatus(PGCommandStatusOK, p));
        const std::string expected = "{\"callbackId\":\"cb\\u0001\",\"frame\":\"f\\\"\",\"keepCallback\":false,\"payload\":" +
                                     p.dump(-1, ' ', false, json::error_handler_t::replace) + ",\"status\":1}\n";
        EXPECT_EQ(out.str(), expected);
    }
}

// Lines the driver cannot run, including calls whose plugin code throws now or
// on a later turn, fail one by one; the lines after them still run.
TEST_F(HostTest, DriverSurvivesBadFieldsAndThrowingPluginCode) {
    SLVCore::Instance().start();
    std::ostringstream out, err;
    HeadlessDriver driver(out, err);
    const std::vector<std::string> bad = {
        R"({"feature": "Test", "action": "value", "sync": "yes"})",
        R"({"feature": "Test", "action": "value", "sync": true, "frame": 7})",
        R"({"feature": "Test", "action": "careless", "args": ["cb"], "sync": true})",
        R"({"feature": "Test", "action": "careless", "args": [1, 2, 3, "three"], "sync": true})",
        R"({"feature": "Test", "action": "carelessLater", "args": []})",
        R"({"feature": 1, "action": "echo"})",
        R"({"feature": "Test", "action": "echo", "args": {"cb": 1}})",
        R"([1, 2])",
    };
    for (const auto& line : bad) {
        SCOPED_TRACE(line);
        const int before = driver.failures();
        EXPECT_FALSE(driver.runLine(line));
        EXPECT_EQ(driver.failures(), before + 1);
    }
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(driver.runLine(R"({"feature": "Test", "action": "careless", "args": [0, 0, 0, 5], "sync": true})"));
    EXPECT_EQ(json::parse(out.str()), json({{"sync", {{"feature", "Test"}, {"action", "careless"}}}, {"result", 5}}));

    std::istringstream errLines(err.str());
    int errors = 0;
    for (std::string l; std::getline(errLines, l); ++errors) EXPECT_TRUE(json::parse(l)["error"].is_string()) << l;
    EXPECT_EQ(errors, static_cast<int>(bad.size()));
}

// A long run of streamed answers reaches the page in full while the engine's
// own record of them stays bounded.
TEST_F(HostTest, RecordOfAnswersStaysBoundedOnLongStreams) {
    SLVCore::Instance().start();
    auto plugin = app()->pluginFor("Test", app()->mainFrame());
    int heard = 0;
    SLVCore::Instance().setCallbackSink([&](const SLVCallbackRecord&) { ++heard; });
    constexpr int kAnswers = 20000;
    SLVCore::Instance().openStream(plugin->frameID(), "stream");
    for (int i = 0; i < kAnswers; ++i) plugin->toSucessCallback("stream", i, true);
    EXPECT_EQ(heard, kAnswers);
    const auto& kept = SLVCore::Instance().callbacks();
    EXPECT_GE(kept.size(), 4096u);
    EXPECT_LT(kept.size(), 10000u);
    EXPECT_EQ(kept.back().payload, kAnswers - 1);
    EXPECT_EQ(kept.front().payload, kAnswers - static_cast<int>(kept.size()));
}

TEST_F(HostTest, BlockRunnersRunWhereTheyPromise) {
    SLVCore& core = SLVCore::Instance();
    std::atomic<int> mainRuns{0}, offMainRuns{0}, wrongThread{0};
    bool ranInline = false;
    core.runInMainThread([&] { platform::isMainThread() ? ++mainRuns : ++wrongThread; });
    EXPECT_EQ(mainRuns.load(), 0);  // a later turn, never inline
    for (int i = 0; i < 4; ++i) {
        core.runInBackgroud([&] { platform::isMainThread() ? ++wrongThread : ++offMainRuns; });
        core.runInBackgroudConcurrent([&] { platform::isMainThread() ? ++wrongThread : ++offMainRuns; });
    }
    core.syncRunInMainThread([&] { ranInline = platform::isMainThread(); });
    EXPECT_TRUE(ranInline);  // from the main thread it runs at once

    // From a background thread it returns only after the block ran on the main thread.
    std::atomic<bool> syncOrder{false};
    core.runInBackgroud([&] {
        bool ran = false;
        core.syncRunInMainThread([&] { ran = platform::isMainThread(); });
        syncOrder = ran;
    });
    core.runInMainThread(nullptr);  // an empty block is ignored
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(mainRuns.load(), 1);
    EXPECT_EQ(offMainRuns.load(), 8);
    EXPECT_EQ(wrongThread.load(), 0);
    EXPECT_TRUE(syncOrder.load());
}

TEST_F(HostTest, ItemStoreKeepsValuesPerKeyAcrossThreads) {
    SLVCore& core = SLVCore::Instance();
    EXPECT_TRUE(core.getItemForKey("bitmap").is_null());
    core.setItem({{"id", "b1"}}, "bitmap");
    EXPECT_EQ(core.getItemForKey("bitmap"), json({{"id", "b1"}}));
    core.setItem(nullptr, "bitmap");
    EXPECT_TRUE(core.getItemForKey("bitmap").is_null());

    for (int t = 0; t < 4; ++t)
        core.runInBackgroudConcurrent([&core, t] {
            for (int i = 0; i < 200; ++i) {
                core.setItem(i, "k" + std::to_string(t));
                (void)core.getItemForKey("k" + std::to_string((t + 1) % 4));
            }
        });
    platform::MainLoop::shared().runUntilIdle();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(core.getItemForKey("k" + std::to_string(t)), 199);
}

namespace {

std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));
    return lines;
}

std::string nested(std::size_t levels, const std::string& inner = "1") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

}  // namespace

// A bad line fails alone with one error line and runs nothing: text after the
// value, a NUL byte anywhere, nesting past the limit (checked before the
// parser recurses). The lines after it run.
TEST_F(HostTest, DriverRefusesTrailingBytesNulBytesAndDeepNesting) {
    SLVCore::Instance().start();
    std::ostringstream out, err;
    HeadlessDriver driver(out, err);
    const std::string call = R"({"feature": "Test", "action": "echo", "args": ["cb", 1]})";
    // The line object and its args array take two levels.
    const std::size_t argsRoom = host::kMaxPageDataDepth - 2;
    const std::vector<std::string> bad = {
        call + std::string("\0", 1) + "garbage",
        call + std::string("\0", 1),
        std::string("\0", 1) + call,
        call + " x",
        call + call,
        call + "]",
        R"({"feature": "Test", "action": "echo", "args": ["cb", )" + nested(100000) + "]}",
        nested(100000),
        std::string(100000, '{'),
        R"({"feature": "Test", "action": "echo", "args": ["cb", )" + nested(argsRoom + 1) + "]}",
    };
    for (const auto& line : bad) {
        SCOPED_TRACE(line.substr(0, 80));
        const int before = driver.failures();
        EXPECT_FALSE(driver.runLine(line));
        EXPECT_EQ(driver.failures(), before + 1);
    }
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(jsonLines(err.str()).size(), bad.size());
    // Brackets inside strings are text, not nesting; the deepest allowed line runs.
    EXPECT_TRUE(driver.runLine(R"({"feature": "Test", "action": "echo", "args": ["cb", ")" + std::string(1000, '[') +
                               R"(\"{"]})"));
    EXPECT_TRUE(driver.runLine(R"({"feature": "Test", "action": "echo", "args": ["cb2", )" + nested(argsRoom) + "]}"));
    const auto lines = jsonLines(out.str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["payload"], std::string(1000, '[') + "\"{");
    EXPECT_EQ(lines[1]["callbackId"], "cb2");
}

TEST(PageDataDepthTest, DepthOfTextAndOfValues) {
    struct Row {
        std::string text;
        std::size_t limit;
        bool deeper;
    };
    const std::vector<Row> rows = {
        {"1", 0, false},
        {"[]", 0, true},
        {"[]", 1, false},
        {R"({"a": [1, {"b": []}]})", 3, true},
        {R"({"a": [1, {"b": []}]})", 4, false},
        {R"(["[[[[", "\"[[[", "\\"])", 1, false},
        {"[[], [], [[]]]", 3, false},
        {"[[], [], [[]]]", 2, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(host::jsonTextNestsDeeperThan(row.text, row.limit), row.deeper);
        EXPECT_EQ(host::nestsDeeperThan(json::parse(row.text), row.limit), row.deeper);
    }
    // A value far deeper than any stack would allow to walk recursively.
    json deep = json::array();
    json* cur = &deep;
    for (int i = 0; i < 100000; ++i) {
        cur->push_back(json::array());
        cur = &cur->back();
    }
    EXPECT_TRUE(host::nestsDeeperThan(deep));
    EXPECT_FALSE(host::nestsDeeperThan(deep, 100001));  // the outer array and 100,000 inside
}

TEST_F(HostTest, DriverShowsThePlatformsState) {
    SLVCore::Instance().start();
    std::ostringstream out, err;
    HeadlessDriver driver(out, err);

    auto board = platform::Pasteboard::generalPasteboard();
    board->setItems({{{"public.utf8-plain-text", std::string("hi")}},
                     {{"public.png", std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}}}});
    platform::Applications::shared().openURL("https://example.com/a?b=1", json{{"k", 1}}, nullptr);
    auto window = std::make_shared<platform::UIWindow>(platform::CGRect{});
    auto root = std::make_shared<platform::UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto alert = platform::UIAlertController::alertControllerWithTitle("T", "M", platform::UIAlertControllerStyleAlert);
    alert->addAction(platform::UIAlertAction::actionWithTitle("OK", platform::UIAlertActionStyleDefault));
    root->presentViewController(alert);
    SLVAppEnvironment::of(*app()).appStatus = 2;
    HeadlessDriver::addShow("custom", "a part a later layer adds", [] { return json{{"n", 7}}; });

    for (const char* name : {"pasteboard", "openedURLs", "presented", "appState", "unanswered", "custom"})
        EXPECT_TRUE(driver.runLine(json{{"show", name}}.dump())) << name;
    EXPECT_FALSE(driver.runLine(R"({"show": "nothing such"})"));
    EXPECT_FALSE(driver.runLine(R"({"show": 3})"));
    platform::MainLoop::shared().runUntilIdle();

    const auto lines = jsonLines(out.str());
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0]["show"], "pasteboard");
    EXPECT_EQ(lines[0]["value"]["items"],
              json::parse(R"([{"public.utf8-plain-text": {"text": "hi"}}, {"public.png": {"base64": "iVBORw=="}}])"));
    ASSERT_EQ(lines[1]["value"].size(), 1u);
    EXPECT_EQ(lines[1]["value"][0]["url"], "https://example.com/a?b=1");
    EXPECT_EQ(lines[1]["value"][0]["options"], json({{"k", 1}}));
    EXPECT_EQ(lines[2]["value"],
              json::parse(R"([{"kind": "alert", "title": "T", "message": "M", "actions": ["OK"]}])"));
    EXPECT_EQ(lines[3]["value"]["appStatus"], "background");
    EXPECT_EQ(lines[4]["value"], json::array());
    EXPECT_EQ(lines[5]["value"], json({{"n", 7}}));
    EXPECT_EQ(jsonLines(err.str()).size(), 2u);

    const std::string help = HeadlessDriver::usage();
    for (const char* word : {"openedURLs", "pasteboard", "presented", "appState", "unanswered", "custom",
                             "\"feature\"", "\"event\"", "\"wait\"", "\"show\""})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST_F(HostTest, DriverListsCallsLeftUnanswered) {
    SLVCore::Instance().start();
    std::ostringstream out, err;
    HeadlessDriver driver(out, err);
    std::istringstream script(R"({"feature": "Test", "action": "echo", "args": ["done", 1]}
{"feature": "Test", "action": "stream", "args": ["kept"]}
{"feature": "Test", "action": "later", "args": ["slow"]}
{"feature": "Test", "action": "value", "args": ["sync-call"], "sync": true}
{"show": "unanswered"}
{"wait": 500}
)");
    EXPECT_EQ(driver.runScript(script), 0);
    driver.showUnanswered();
    std::vector<json> shows;
    for (auto& l : jsonLines(out.str()))
        if (l.contains("show")) shows.push_back(l["value"]);
    const std::string frame = app()->mainFrame()->frameID();
    auto entry = [&](const char* id, const char* action) {
        return json{{"frame", frame}, {"callbackId", id}, {"feature", "Test"}, {"action", action}};
    };
    ASSERT_EQ(shows.size(), 2u);
    EXPECT_EQ(shows[0], json::array({entry("kept", "stream"), entry("slow", "later")}));
    EXPECT_EQ(shows[1], json::array({entry("kept", "stream")}));
}

// Work in flight finishes before the virtual clock moves on, so a slow reply
// always beats a later timeout; the end of a script runs the steps such work
// sets after the last wait. Every run prints the same answers.
TEST_F(HostTest, DriverWaitsForWorkInFlightBeforeMovingTheClock) {
    SLVCore::Instance().start();
    const std::string frame = app()->mainFrame()->frameID();
    const std::vector<std::pair<const char*, std::vector<std::string>>> scripts = {
        {R"({"feature": "Test", "action": "slowReply", "args": ["w"]}
{"wait": 1500}
{"feature": "Test", "action": "echo", "args": ["after", 0]})",
         {"w:reply", "after:0"}},
        // Without a wait: the script's end lets the reply come and its step run.
        {R"({"feature": "Test", "action": "echo", "args": ["before", 0]}
{"wait": 10}
{"feature": "Test", "action": "slowReply", "args": ["end"]})",
         {"before:0", "end:reply"}},
    };
    for (const auto& [text, expected] : scripts) {
        for (int run = 0; run < 10; ++run) {
            SCOPED_TRACE(std::string(text) + " run " + std::to_string(run));
            std::ostringstream out, err;
            HeadlessDriver driver(out, err);
            std::istringstream script(text);
            EXPECT_EQ(driver.runScript(script), 0) << err.str();
            std::vector<std::string> answers;
            for (auto& l : jsonLines(out.str()))
                if (l.contains("callbackId")) answers.push_back(l["callbackId"].get<std::string>() + ":" + l["payload"].dump());
            for (auto& a : answers) a.erase(std::remove(a.begin(), a.end(), '"'), a.end());
            EXPECT_EQ(answers, expected);
        }
    }
}

// The record of answers is bounded by bytes as well as by count, and the
// executable's driver, which writes every answer out, keeps none.
TEST_F(HostTest, RecordOfAnswersIsBoundedByBytes) {
    SLVCore::Instance().start();
    auto plugin = app()->pluginFor("Test", app()->mainFrame());
    const std::string big(1 << 20, 'x');
    SLVCore::Instance().openStream(plugin->frameID(), "big");
    for (int i = 0; i < 100; ++i) plugin->toSucessCallback("big", json{{"i", i}, {"text", big}}, true);
    const auto& core = SLVCore::Instance();
    EXPECT_LE(core.callbackRecordBytes(), SLVCore::kRecordBytes);
    EXPECT_GE(core.callbackRecordBytes(), SLVCore::kRecordBytes / 4);
    EXPECT_LT(core.callbacks().size(), 100u);
    EXPECT_EQ(core.callbacks().back().payload["i"], 99);

    SLVCore::Instance().clearCallbacks();
    std::ostringstream out, err;
    {
        HeadlessDriver driver(out, err);
        for (int i = 0; i < 3; ++i) plugin->toSucessCallback("big", json{{"text", big}}, true);
        EXPECT_TRUE(core.callbacks().empty());
    }
    EXPECT_EQ(jsonLines(out.str()).size(), 3u);
}

TEST(BoundedRecordTest, DropsTheOldestByCountAndByBytesKeepingTheLatest) {
    platform::BoundedRecord<std::string> byCount(4, 1000, [](const std::string& s) { return s.size(); });
    for (int i = 0; i < 10; ++i) byCount.push(std::to_string(i));
    EXPECT_LE(byCount.size(), 4u);
    EXPECT_EQ(byCount.entries().back(), "9");
    for (std::size_t i = 1; i < byCount.size(); ++i)
        EXPECT_EQ(std::stoi(byCount.entries()[i]), std::stoi(byCount.entries()[i - 1]) + 1);

    platform::BoundedRecord<std::string> byBytes(1000, 100, [](const std::string& s) { return s.size(); });
    for (int i = 0; i < 10; ++i) byBytes.push(std::string(30, static_cast<char>('a' + i)));
    EXPECT_LE(byBytes.bytes(), 100u);
    EXPECT_EQ(byBytes.entries().back(), std::string(30, 'j'));
    byBytes.push(std::string(500, 'z'));  // larger than the bound alone: kept as the latest
    EXPECT_EQ(byBytes.size(), 1u);
    EXPECT_EQ(byBytes.bytes(), 500u);
    byBytes.clear();
    EXPECT_EQ(byBytes.bytes(), 0u);
    EXPECT_TRUE(byBytes.empty());
}

// The frame's own records (scripts evaluated, loads, operations) keep only
// the latest entries, whatever a page sends.
TEST_F(HostTest, FrameRecordsStayBoundedByBytes) {
    auto frame = app()->appWindow().createFrame("", json::object(), "rec");
    const std::string big(1 << 20, 'x');
    for (int i = 0; i < 64; ++i) {
        frame->webEngine().evaluateJavaScript(big + std::to_string(i), nullptr);
        frame->log("op", big);
    }
    std::size_t scriptBytes = 0;
    for (const auto& s : frame->webEngine().evaluatedScripts()) scriptBytes += s.size();
    EXPECT_LE(scriptBytes, platform::BoundedRecord<std::string>::kDefaultBytes);
    EXPECT_EQ(frame->webEngine().evaluatedScripts().back(), big + "63");
    EXPECT_LT(frame->ops().size(), 64u);
    EXPECT_EQ(frame->ops().back()["args"], big);
}

}  // namespace host_core_tests
