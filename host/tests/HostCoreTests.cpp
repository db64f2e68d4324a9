// The host's core: plugin results and their JSON text, the feature list, one
// plugin per frame and class, callbacks from other threads, system events,
// block runners, the item store, and the records kept bounded.
#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/HeadlessDriver.hpp"
#include "host/PGPlugin.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVPluginResult.hpp"
#include "host/tests/HostFixture.hpp"
#include "platform/BoundedRecord.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"

namespace host_core_tests {

using nlohmann::json;
using qvtest::host_fixture::HostTest;
using qvtest::host_fixture::HostTestPlugin;
using qvtest::host_fixture::jsonLines;

// Compares whole texts, so key order and spacing count too. Keys come out sorted: the first
// payload is written "b" then "a" and is expected as "a" then "b". Status is 1 for an OK result
// and 2 for an error, whose code and message become the payload.
TEST(SLVPluginResultTest, JSONTextOfEachPayloadKind) {
    struct Row {
        std::shared_ptr<SLVPluginResult> result;
        std::string text;
    };
    // Built ahead of the table because the flag is set on the finished result; the other rows show
    // that it starts as false.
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
    // In the last row the lone byte 0xFF comes out as EF BF BD, the replacement character U+FFFD.
    // The JSON library's default dump would throw on such text instead.
    for (const auto& row : rows) EXPECT_EQ(row.result->toJSONString(), row.text);
}

// `ofString` makes a JSON string with quotes, while `ofText` passes its text on unchanged.
// Equality looks at more than the encoded text: raw "null" and the null value encode alike and
// still differ.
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
    // The odd rows: NaN has no JSON form and encodes as null but stays a Double, a value that is
    // not an array turns into an empty one, and None encodes as no text at all, unlike Undefined.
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
    // None converts to false, so a caller can test whether there was a result.
    EXPECT_FALSE(SyncResult::none());
}

// An entry is either a bare class name or an object with a string "class"; the other entries are
// dropped. An `extends` array fills `extends` and an `extends` object fills `extendClasses`, and
// in both the values that are not strings are skipped: "a", 3, "b" becomes "a", "b".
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
    // Three of the six entries remain, and they are listed by name, not in the order written.
    EXPECT_EQ(list.features(), (std::vector<std::string>{"Full", "Mapped", "Plain"}));
    ASSERT_TRUE(list.getPuginInfo("Full"));
    EXPECT_EQ(list.getPuginInfo("Full")->className, "FullClass");
    EXPECT_EQ(list.getPuginInfo("Full")->extends, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(list.getPuginInfo("Full")->options, json({{"autostart", true}}));
    EXPECT_EQ(list.getPuginInfo("Mapped")->extendClasses, (std::map<std::string, std::string>{{"sub", "SubClass"}}));
    EXPECT_EQ(list.getPuginInfo("Plain")->className, "PlainClass");
    EXPECT_EQ(list.getPuginInfo("NoClass"), nullptr);

    SLVFeatureList untouched;
    // A document that is not an object leaves the list empty and does not throw.
    for (const json& bad : {json::array({"x"}), json("text"), json(nullptr)}) untouched.load(bad);
    EXPECT_TRUE(untouched.features().empty());
}

// Follows one plugin made before the engine starts and one made after. A plugin is found by frame
// and class rather than by feature name, so "Test" and "Alias" give the same object on one frame,
// while another frame gets its own.
TEST_F(HostTest, OnePluginPerFrameAndClassAndLatePluginsHearTheStart) {
    auto ctx = app();
    auto early = ctx->appWindow().createFrame("", json::object(), "early");
    auto first = ctx->pluginFor("Test", early);
    ASSERT_TRUE(first);
    // The engine has not started yet, so the early plugin cannot have heard a start.
    EXPECT_EQ(HostTestPlugin::started, 0);
    EXPECT_EQ(ctx->pluginFor("Alias", early), first);  // same class, same frame
    EXPECT_EQ(first->JSFrameContext(), early);
    EXPECT_EQ(first->appContext(), ctx);
    // The plugin keeps the name it was first asked for, even after being fetched as "Alias".
    EXPECT_EQ(first->featureName(), "Test");

    ASSERT_TRUE(SLVCore::Instance().start());
    // Read after the start, once the launch page is there to serve as the second frame.
    auto main = ctx->mainFrame();
    ASSERT_TRUE(main);
    auto second = ctx->pluginFor("Test", main);
    EXPECT_NE(second, first);
    EXPECT_EQ(HostTestPlugin::created, 2);
    EXPECT_EQ(HostTestPlugin::started, 1);
    EXPECT_EQ(ctx->getPluginObjFromName("Alias", main->frameID()), second);

    // A name that yields no plugin, or a null frame, gives null instead of an error.
    EXPECT_EQ(ctx->pluginFor("Ghost", main), nullptr);
    EXPECT_EQ(ctx->pluginFor("Unknown", main), nullptr);
    EXPECT_EQ(ctx->pluginFor("Test", nullptr), nullptr);
}

// A feature the package marks "autostart" gets its plugin on the launch page
// when the engine starts; a mark that is not the boolean true counts as absent.
TEST_F(HostTest, OnlyAnAutostartOfTrueMakesThePluginAtStart) {
    // The number 1 and the text "true" are near misses: the mark is not converted to a boolean, so
    // they must make no plugin.
    for (const auto& [autostart, made] : std::vector<std::pair<json, int>>{
             {true, 1}, {false, 0}, {1, 0}, {"true", 0}, {json::object(), 0}}) {
        SCOPED_TRACE(autostart.dump());
        SLVCore::resetForTesting();
        // The counter is static and would otherwise carry over from the row before.
        HostTestPlugin::created = 0;
        // The temporary stream is closed at the end of this statement, so the feature list is
        // complete on disk before the engine is set up below.
        std::ofstream(root / "package" / "features.json")
            << json{{"Test", {{"class", "HostTestPlugin"}, {"options", {{"autostart", autostart}}}}}}.dump();
        ASSERT_TRUE(SLVCore::initEngineWihtOptions(json{{"launch", 1}}, 0, {}));
        ASSERT_TRUE(SLVCore::Instance().start());
        EXPECT_EQ(HostTestPlugin::created, made);
    }
}

TEST_F(HostTest, CallbacksFromBackgroundThreadsArriveOnTheMainQueue) {
    SLVCore::Instance().start();
    auto plugin = app()->pluginFor("Test", app()->mainFrame());
    // Atomic, as the sink would run on the worker thread if delivery went wrong.
    std::atomic<bool> deliveredOnMain{false};
    std::atomic<int> sinkCalls{0};
    SLVCore::Instance().setCallbackSink([&](const SLVCallbackRecord&) {
        deliveredOnMain = platform::isMainThread();
        ++sinkCalls;
    });
    SLVCore::Instance().openCallback(plugin->frameID(), "cb7", "Test", "background");
    // The plugin is captured by value, so the worker holds its own reference to it.
    platform::MainLoop::shared().runInBackground([plugin] { plugin->toSucessCallback("cb7", {{"ok", true}}); });
    // Must wait for the worker and then run the delivery that it queued for the main thread.
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(sinkCalls.load(), 1);
    EXPECT_TRUE(deliveredOnMain.load());
    const auto& r = SLVCore::Instance().callbacks().at(0);
    EXPECT_EQ(r.callbackId, "cb7");
    EXPECT_EQ(r.frameID, app()->mainFrame()->frameID());
    EXPECT_EQ(r.payload, json({{"ok", true}}));
}

// Sends two events through the static entry and one through the instance method; the record tells
// them apart by `classMethod`. Plugins and observers are checked separately, as they hear the
// events by different ways.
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
    // Compared with plain numbers, so a changed value of the event constants fails here.
    EXPECT_EQ(events[0].code, 2);
    EXPECT_TRUE(events[0].classMethod);
    EXPECT_EQ(events[1].object, json::array({"app://x?code=1", {{"k", "v"}}}));
    EXPECT_EQ(events[2].code, 11);
    EXPECT_EQ(events[2].object, 3);
    EXPECT_FALSE(events[2].classMethod);
    EXPECT_EQ(plugin->backgrounds, 1);
    EXPECT_EQ(plugin->layouts, 1);  // an orientation change lays the plugins out again
    // The event's array of URL and options reaches observers as an object with the keys "url" and
    // "options".
    EXPECT_EQ(heard, json({{"url", "app://x?code=1"}, {"options", {{"k", "v"}}}}));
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
    // The last argument keeps the callback open, so one id can take all 20000 answers.
    for (int i = 0; i < kAnswers; ++i) plugin->toSucessCallback("stream", i, true);
    // The loop has not been run, so answers given on the main thread must reach the sink within
    // the call itself.
    EXPECT_EQ(heard, kAnswers);
    const auto& kept = SLVCore::Instance().callbacks();
    // The record may be trimmed in larger steps, so its size is checked as a range and not as an
    // exact number.
    EXPECT_GE(kept.size(), 4096u);
    EXPECT_LT(kept.size(), 10000u);
    EXPECT_EQ(kept.back().payload, kAnswers - 1);
    // The kept answers must be an unbroken tail. With 5000 kept they would run from 15000 to
    // 19999, so the first payload equals the total minus the size.
    EXPECT_EQ(kept.front().payload, kAnswers - static_cast<int>(kept.size()));
}

// The blocks count where they ran instead of asserting on the spot; the sums are checked at the
// end, once the loop is idle. Until then the blocks refer to locals of this test.
TEST_F(HostTest, BlockRunnersRunWhereTheyPromise) {
    SLVCore& core = SLVCore::Instance();
    std::atomic<int> mainRuns{0}, offMainRuns{0}, wrongThread{0};
    bool ranInline = false;
    core.runInMainThread([&] { platform::isMainThread() ? ++mainRuns : ++wrongThread; });
    EXPECT_EQ(mainRuns.load(), 0);  // a later turn, never inline
    // Four turns with two blocks each give the 8 runs off the main thread expected below.
    for (int i = 0; i < 4; ++i) {
        core.runInBackgroud([&] { platform::isMainThread() ? ++wrongThread : ++offMainRuns; });
        core.runInBackgroudConcurrent([&] { platform::isMainThread() ? ++wrongThread : ++offMainRuns; });
    }
    // Queuing the block and waiting for it here would block the very thread that has to run it,
    // hence the direct call.
    core.syncRunInMainThread([&] { ranInline = platform::isMainThread(); });
    EXPECT_TRUE(ranInline);  // from the main thread it runs at once

    // From a background thread it returns only after the block ran on the main thread.
    std::atomic<bool> syncOrder{false};
    core.runInBackgroud([&] {
        // A plain bool will do: the worker reads it after `syncRunInMainThread` has returned, and
        // by then the block has run.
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

// A key that was never set reads as JSON null, and storing null looks the same to a reader as
// removing the item.
TEST_F(HostTest, ItemStoreKeepsValuesPerKeyAcrossThreads) {
    SLVCore& core = SLVCore::Instance();
    EXPECT_TRUE(core.getItemForKey("bitmap").is_null());
    core.setItem({{"id", "b1"}}, "bitmap");
    EXPECT_EQ(core.getItemForKey("bitmap"), json({{"id", "b1"}}));
    core.setItem(nullptr, "bitmap");
    EXPECT_TRUE(core.getItemForKey("bitmap").is_null());

    // Each worker writes its own key and reads its neighbour's; worker 3 reads "k0". With one
    // writer per key the last value is certain to be 199, however the threads interleave. The
    // index is captured by value because the loop goes on changing it.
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
// The record of answers is bounded by bytes as well as by count, and the
// executable's driver, which writes every answer out, keeps none.
TEST_F(HostTest, RecordOfAnswersIsBoundedByBytes) {
    SLVCore::Instance().start();
    auto plugin = app()->pluginFor("Test", app()->mainFrame());
    const std::string big(1 << 20, 'x');
    SLVCore::Instance().openStream(plugin->frameID(), "big");
    // Offers 100 answers of a little over 1 MiB each, far fewer than the count test keeps, so a
    // record shorter than 100 must have been cut by bytes.
    for (int i = 0; i < 100; ++i) plugin->toSucessCallback("big", json{{"i", i}, {"text", big}}, true);
    const auto& core = SLVCore::Instance();
    EXPECT_LE(core.callbackRecordBytes(), SLVCore::kRecordBytes);
    // The lower limit catches trimming that throws away nearly everything.
    EXPECT_GE(core.callbackRecordBytes(), SLVCore::kRecordBytes / 4);
    EXPECT_LT(core.callbacks().size(), 100u);
    EXPECT_EQ(core.callbacks().back().payload["i"], 99);

    // Cleared first, so that an empty record below proves that nothing was kept while the driver
    // was alive.
    SLVCore::Instance().clearCallbacks();
    std::ostringstream out, err;
    {
        HeadlessDriver driver(out, err);
        for (int i = 0; i < 3; ++i) plugin->toSucessCallback("big", json{{"text", big}}, true);
        EXPECT_TRUE(core.callbacks().empty());
    }
    // Read after the driver is gone; it wrote one JSON line per answer.
    EXPECT_EQ(jsonLines(out.str()).size(), 3u);
}

TEST(BoundedRecordTest, DropsTheOldestByCountAndByBytesKeepingTheLatest) {
    // The limits are 4 entries and 1000 bytes, and the function gives an entry's size. Ten
    // one-character entries never come near the bytes, so just the count can drop any.
    platform::BoundedRecord<std::string> byCount(4, 1000, [](const std::string& s) { return s.size(); });
    for (int i = 0; i < 10; ++i) byCount.push(std::to_string(i));
    EXPECT_LE(byCount.size(), 4u);
    EXPECT_EQ(byCount.entries().back(), "9");
    // Neighbours must differ by 1, which rules out gaps: entries are dropped from the old end and
    // not from the middle.
    for (std::size_t i = 1; i < byCount.size(); ++i)
        EXPECT_EQ(std::stoi(byCount.entries()[i]), std::stoi(byCount.entries()[i - 1]) + 1);

    // Here the bytes decide. Three entries of 30 make 90, and a fourth would make 120, over the
    // limit of 100.
    platform::BoundedRecord<std::string> byBytes(1000, 100, [](const std::string& s) { return s.size(); });
    for (int i = 0; i < 10; ++i) byBytes.push(std::string(30, static_cast<char>('a' + i)));
    EXPECT_LE(byBytes.bytes(), 100u);
    EXPECT_EQ(byBytes.entries().back(), std::string(30, 'j'));
    byBytes.push(std::string(500, 'z'));  // larger than the bound alone: kept as the latest
    // The newest entry is never dropped, so the total may pass the limit when that entry is too
    // large by itself: 500 bytes against 100.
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
    // The number appended to each script makes the latest recognisable; without it all 64 would be
    // equal.
    for (int i = 0; i < 64; ++i) {
        frame->webEngine().evaluateJavaScript(big + std::to_string(i), nullptr);
        frame->log("op", big);
    }
    std::size_t scriptBytes = 0;
    // Adds up the sizes itself instead of relying on the record's own count of bytes.
    for (const auto& s : frame->webEngine().evaluatedScripts()) scriptBytes += s.size();
    EXPECT_LE(scriptBytes, platform::BoundedRecord<std::string>::kDefaultBytes);
    EXPECT_EQ(frame->webEngine().evaluatedScripts().back(), big + "63");
    // Fewer than the 64 operations logged, so older ones were dropped, while the last still holds
    // its full text.
    EXPECT_LT(frame->ops().size(), 64u);
    EXPECT_EQ(frame->ops().back()["args"], big);
}

}  // namespace host_core_tests
