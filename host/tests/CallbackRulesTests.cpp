// The host's rules for answers: one final answer per asynchronous page call,
// kept callbacks in one stream object, background work replied to a plugin
// held weakly, and the two ways to the main queue.
#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "host/BackgroundReply.hpp"
#include "host/PGCallbackStream.hpp"
#include "host/PGPlugin.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/Defect.hpp"
#include "platform/MainLoop.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace callback_rules_tests {

using nlohmann::json;

namespace {

// Its methods show the ways to answer a page call: once, twice, over time, later or not at all.
// The tests call them by name through the table in `registerClass`, which can also state what kind
// of answer an entry gives.
class AnswerPlugin : public PGPlugin {
public:
    void once(const PGMethod& m) { toSucessCallback(callbackIdOf(m), "one"); }
    void twice(const PGMethod& m) {
        toSucessCallback(callbackIdOf(m), "first");
        toSucessCallback(callbackIdOf(m), "second");
    }
    // `true` keeps the callback for more answers; the last call leaves it out and so gives the
    // final one: 1, 2, "end".
    void keepThenClose(const PGMethod& m) {
        toSucessCallback(callbackIdOf(m), 1, true);
        toSucessCallback(callbackIdOf(m), 2, true);
        toSucessCallback(callbackIdOf(m), "end");
    }
    void silent(const PGMethod&) {}
    // Hands the id to the stream without answering, so the call stays open until the stream is
    // closed or dropped, or the id is let go in another way.
    void watch(const PGMethod& m) { stream.open(frameID(), callbackIdOf(m)); }
    void listen(const PGMethod& m) { toSucessCallback(callbackIdOf(m), "heard", true); }
    // Two ids, one answered: the other is let go.
    void either(const PGMethod& m) {
        // With the arguments [0, ["yes", "no"]], "yes" gets the answer and "no" is released with a
        // reason; without the release it would still be waiting.
        toSucessCallback(m.arguments[1][0].get<std::string>(), "chosen");
        SLVCore::Instance().forgetCallback(frameID(), m.arguments[1][1].get<std::string>(), "the other one");
    }
    // Names the ids that a call of `either` opens, since they sit in a list in the second argument
    // and not where `callbackIdOf` looks.
    static std::vector<PGCallbackSlot> eitherIds(const PGMethod& m) {
        std::vector<PGCallbackSlot> ids;
        for (const auto& id : m.arguments.at(1)) ids.push_back({id.get<std::string>(), PGAnswer::Callback});
        return ids;
    }
    // Passes the same arguments on by name, so both methods share one callback id and the single
    // answer from `once` settles the call.
    void forward(const PGMethod& m) { callPageMethod("once", m); }
    SyncResult value(const PGMethod&) { return resultWithInt(1); }
    // Synchronous by its table entry, yet marked as answering later too.
    bool startThenAnswer(const PGMethod& m) {
        const std::string id = callbackIdOf(m);
        // The task holds the plugin weakly and the id by value: it may run after the plugin is
        // gone, and then answers nothing.
        platform::postToMain([weak = weakSelf<AnswerPlugin>(), id] {
            if (auto self = weak.lock()) self->toSucessCallback(id, "later");
        });
        return true;
    }
    PGCallbackStream stream;

    static void registerClass() {
        host::registerPlugin<AnswerPlugin>("AnswerPlugin",
                                           PGMethodTable<AnswerPlugin>()
                                               .def("once", &AnswerPlugin::once)
                                               .def("twice", &AnswerPlugin::twice)
                                               .def("keepThenClose", &AnswerPlugin::keepThenClose)
                                               .def("silent", &AnswerPlugin::silent, PGAnswer::Nothing)
                                               .def("watch", &AnswerPlugin::watch)
                                               .def("listen", &AnswerPlugin::listen, PGAnswer::Stream)
                                               .def("either", &AnswerPlugin::either)
                                               .opens(&AnswerPlugin::eitherIds)
                                               .def("forward", &AnswerPlugin::forward)
                                               .def("value", &AnswerPlugin::value)
                                               .def("startThenAnswer", &AnswerPlugin::startThenAnswer,
                                                    PGAnswer::Callback));
    }
};

// A plugin whose calls carry the callback id second.
class SecondArgPlugin : public AnswerPlugin {
public:
    std::size_t callbackIdIndex() const override { return 1; }
    static void registerClass() {
        // The table is empty and the base is named, so a call such as "twice" is found in
        // AnswerPlugin's table and runs with this class's id index.
        host::registerPlugin<SecondArgPlugin>("SecondArgPlugin", PGMethodTable<SecondArgPlugin>(), "AnswerPlugin");
    }
};

// Gives each test a reset core, one frame and one AnswerPlugin in it. Unless a test changes the
// handler, a reported defect fails that test.
class CallbackRulesTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        qvtest::PlatformTest::SetUp();
        SLVCore::resetForTesting();
        AnswerPlugin::registerClass();
        SecondArgPlugin::registerClass();
        ctx = std::make_shared<SLVCoreAppContext>();
        frame = ctx->appWindow().createFrame("index.html", json::object(), "page");
        plugin = make<AnswerPlugin>("AnswerPlugin");
        // A second strong reference, for the static helper; a test that wants the plugin destroyed
        // must reset both.
        s_plugin = plugin;
    }
    void TearDown() override {
        // The handler set by `spyOnDefects` captures this fixture, so it must be taken out before
        // the fixture is destroyed.
        platform::setDefectHandler(std::move(savedHandler));
        // A static outlives the test and would otherwise keep the plugin alive after it.
        s_plugin.reset();
        SLVCore::resetForTesting();
        qvtest::PlatformTest::TearDown();
    }
    template <class T>
    std::shared_ptr<T> make(const std::string& className) {
        // `className` must be registered and create a T, as the cast gives null for another type.
        // The plugin is attached to the fixture's frame; tests that need another frame initialise
        // it again.
        auto p = std::dynamic_pointer_cast<T>(platform::classFromString(className)->createInstance());
        p->initWithWebView(frame, ctx);
        return p;
    }
    // Replaces the fixture's failing handler with one that collects reports.
    void spyOnDefects() {
        savedHandler = platform::setDefectHandler([this](const std::string& m) { defects.push_back(m); });
    }
    // Payloads of the delivered answers, in order. A refused answer leaves no record, so comparing
    // this list also shows what was dropped.
    static std::vector<json> payloads() {
        std::vector<json> out;
        for (const auto& r : SLVCore::Instance().callbacks()) out.push_back(r.payload);
        return out;
    }
    // Empties the main queue before returning, so an answer posted by the method has arrived.
    // Tests that need one still pending use `callPageMethod` directly.
    static void call(PGPlugin& p, const std::string& name, json args) {
        p.callPageMethod(name, PGMethod(std::move(args)));
        platform::MainLoop::shared().runUntilIdle();
    }
    static void answerTwiceUnderTheFixture() { call(*s_plugin, "twice", json::array({"cb"})); }

    std::shared_ptr<SLVCoreAppContext> ctx;
    std::shared_ptr<SLVCoreAppFrame> frame;
    std::shared_ptr<AnswerPlugin> plugin;
    platform::DefectHandler savedHandler;
    std::vector<std::string> defects;
    static inline std::shared_ptr<AnswerPlugin> s_plugin;
};

}  // namespace

TEST_F(CallbackRulesTest, SecondFinalAnswerFailsTheRunningTest) {
    // The macro expects exactly one non-fatal failure with this text and absorbs it, so the test
    // passes only if the fixture's handler reported the second answer.
    EXPECT_NONFATAL_FAILURE(answerTwiceUnderTheFixture(), "after its call was already answered");
    EXPECT_EQ(payloads(), std::vector<json>{"first"});
}

TEST_F(CallbackRulesTest, AnswersCountedPerCall) {
    spyOnDefects();
    struct Row {
        const char* method;
        json args;
        std::vector<json> delivered;
        std::size_t defects;
        std::size_t stillOpen;
    };
    // Braces around one value make a JSON array, so {"cb"} is the argument list ["cb"] and {42} is
    // [42]. In the "twice" row the first answer is delivered and the second gives one defect.
    const std::vector<Row> rows = {
        {"once", {"cb"}, {"one"}, 0, 0},
        {"twice", {"cb"}, {"first"}, 1, 0},
        {"keepThenClose", {"cb"}, {1, 2, "end"}, 0, 0},
        {"silent", {"cb"}, {}, 0, 0},
        {"value", {"cb"}, {}, 0, 0},
        {"watch", {"cb"}, {}, 0, 1},  // a call that kept its callback still owes the last answer
        {"listen", {"cb"}, {"heard"}, 0, 0},  // a stream owes none
        {"forward", {"cb"}, {"one"}, 0, 0},  // one call, though two methods ran
        {"startThenAnswer", {"cb"}, {"later"}, 0, 0},
        {"once", {42}, {}, 0, 0},  // no callback id: the answer reaches nobody
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method);
        // Each row must count from nothing: the "watch" row leaves a call open, which would
        // otherwise show up in the rows after it.
        SLVCore::resetForTesting();
        defects.clear();
        call(*plugin, row.method, row.args);
        EXPECT_EQ(payloads(), row.delivered);
        EXPECT_EQ(defects.size(), row.defects);
        EXPECT_EQ(SLVCore::Instance().unansweredCalls().size(), row.stillOpen);
    }
}

TEST_F(CallbackRulesTest, ReusedIdsAnswerEachCallAndUnopenedIdsAreRefused) {
    spyOnDefects();
    // Two calls on the same id before either answer arrives: two answers due.
    plugin->callPageMethod("startThenAnswer", PGMethod(json::array({"cb"})));
    // Neither answer has run yet, as the loop is drained below. Calls must be counted per id and
    // not merely marked: with a mark, the first answer would settle both and the second would be
    // refused.
    plugin->callPageMethod("startThenAnswer", PGMethod(json::array({"cb"})));
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(payloads(), (std::vector<json>{"later", "later"}));
    // The same id in another frame is another call.
    auto other = ctx->appWindow().createFrame("b.html", json::object(), "other");
    auto second = make<AnswerPlugin>("AnswerPlugin");
    // `make` attached the plugin to the fixture's frame; this moves it to the other one.
    second->initWithWebView(other, ctx);
    call(*second, "startThenAnswer", json::array({"cb"}));
    call(*plugin, "once", json::array({"cb"}));
    EXPECT_TRUE(defects.empty()) << defects.front();
    EXPECT_EQ(payloads(), (std::vector<json>{"later", "later", "later", "one"}));
    EXPECT_EQ(SLVCore::Instance().callbacks()[2].frameID, "other");

    // An id nobody opened is refused like a second answer, and so is a
    // stream's answer before it is registered; the page's own functions
    // (implemented methods, blocks) take any number of answers.
    plugin->toSucessCallback("never-opened", 1, true);
    // One result object is sent twice below, so sending must leave it usable.
    auto kept = SLVPluginResult::resultWithStatus(PGCommandStatusOK, json(2));
    kept->setKeepCallback(true);
    SLVCore::Instance().sendToPageFunction(plugin->frameID(), "page-function", kept);
    SLVCore::Instance().sendToPageFunction(plugin->frameID(), "page-function", kept);
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(defects.size(), 1u);
    EXPECT_NE(defects[0].find("that no call opened"), std::string::npos) << defects[0];
    // The four answers from above plus the two to the page function; the refused one is not
    // recorded.
    EXPECT_EQ(payloads().size(), 6u);
    EXPECT_TRUE(SLVCore::Instance().unansweredCalls().empty());
}

TEST_F(CallbackRulesTest, ReleasesAreKeptWithTheirReason) {
    spyOnDefects();
    call(*plugin, "either", json::array({0, json::array({"yes", "no"})}));
    call(*plugin, "listen", json::array({"ears"}));
    EXPECT_EQ(payloads(), (std::vector<json>{"chosen", "heard"}));
    EXPECT_TRUE(SLVCore::Instance().unansweredCalls().empty());
    // A stream owes no answer, so it is absent from the unanswered calls and listed here until it
    // is let go.
    ASSERT_EQ(SLVCore::Instance().openStreams().size(), 1u);
    EXPECT_EQ(SLVCore::Instance().openStreams()[0].callbackId, "ears");
    SLVCore::Instance().forgetCallback(plugin->frameID(), "ears", "listener removed");
    SLVCore::Instance().forgetCallback(plugin->frameID(), "ears", "again");  // nothing left to let go
    const auto released = SLVCore::Instance().releasedCalls();
    // `forgetCallback` ran three times, once inside `either`, but the repeated call for "ears"
    // found nothing and added no entry.
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[0].call.callbackId, "no");
    EXPECT_EQ(released[0].call.method, "either");
    EXPECT_EQ(released[0].reason, "the other one");
    EXPECT_FALSE(released[0].stream);
    EXPECT_EQ(released[1].reason, "listener removed");
    EXPECT_TRUE(released[1].stream);
    EXPECT_TRUE(SLVCore::Instance().openStreams().empty());
    // A released call's late answer is refused.
    plugin->toSucessCallback("no", "late");
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(defects.size(), 1u);
}

// A closing frame lets go of everything its page waits for, in one place;
// what arrives afterwards is dropped without a report.
TEST_F(CallbackRulesTest, AClosingFrameReleasesItsCallsAndDropsLateAnswers) {
    spyOnDefects();
    auto other = ctx->appWindow().createFrame("b.html", json::object(), "other");
    auto second = make<AnswerPlugin>("AnswerPlugin");
    second->initWithWebView(other, ctx);
    call(*plugin, "watch", json::array({"watching"}));
    call(*second, "silent", json::array({"elsewhere"}));
    second->callPageMethod("startThenAnswer", PGMethod(json::array({"kept"})));
    plugin->callPageMethod("startThenAnswer", PGMethod(json::array({"pending"})));  // answer queued
    // The frame closes while the answer to "pending" is still queued and "watching" is still open.
    // Both calls are released here, and the queued answer then finds a closed frame. The answer to
    // "kept" belongs to the other frame and must still arrive.
    ctx->appWindow().closeFrame(frame);
    platform::MainLoop::shared().runUntilIdle();
    // The plugin has not closed its stream itself; this send is for the closed frame and must
    // neither arrive nor be reported.
    plugin->stream.send(json("after close"));
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(defects.empty()) << defects.front();
    ASSERT_EQ(SLVCore::Instance().callbacks().size(), 1u);
    EXPECT_EQ(SLVCore::Instance().callbacks()[0].frameID, "other");
    EXPECT_TRUE(SLVCore::Instance().unansweredCalls().empty());
    std::vector<std::string> released;
    for (const auto& r : SLVCore::Instance().releasedCalls()) released.push_back(r.call.callbackId + ":" + r.reason);
    // "pending" comes first although "watching" was opened earlier, so the expected order is not
    // that of opening.
    EXPECT_EQ(released, (std::vector<std::string>{"pending:frame closed", "watching:frame closed"}));
}

TEST_F(CallbackRulesTest, CallbackIdIndexIsThePlugins) {
    spyOnDefects();
    auto p = make<SecondArgPlugin>("SecondArgPlugin");
    // The id is taken from index 1, so "ignored" gets nothing. The second answer to "cb9" is the
    // one defect.
    call(*p, "twice", json::array({"ignored", "cb9"}));
    ASSERT_EQ(SLVCore::Instance().callbacks().size(), 1u);
    EXPECT_EQ(SLVCore::Instance().callbacks()[0].callbackId, "cb9");
    EXPECT_EQ(defects.size(), 1u);
}

// The executable has no test to fail: the answer is dropped and one error
// line written to standard error.
TEST_F(CallbackRulesTest, WithoutAHandlerTheSecondAnswerIsLoggedAndDropped) {
    // `savedHandler` keeps the fixture's handler, so `TearDown` can put it back.
    savedHandler = platform::setDefectHandler(nullptr);
    testing::internal::CaptureStderr();
    call(*plugin, "twice", json::array({"cb"}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(payloads(), std::vector<json>{"first"});
    ASSERT_FALSE(err.empty());
    // Exactly one newline: the report is a single line, and the whole of it parses as JSON.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    const json line = json::parse(err);
    ASSERT_TRUE(line["error"].is_string());
    EXPECT_NE(line["error"].get<std::string>().find("AnswerPlugin"), std::string::npos) << err;
}

TEST_F(CallbackRulesTest, StreamSendsKeptAnswersThenCloses) {
    spyOnDefects();
    call(*plugin, "watch", json::array({"w1"}));
    PGCallbackStream& s = plugin->stream;
    ASSERT_TRUE(s.isOpen());
    EXPECT_EQ(s.callbackId(), "w1");
    s.send(json{{"x", 1}});
    // An error sent on the stream does not end it: its record keeps the callback too, and `close`
    // still delivers afterwards.
    s.sendError(3, "busy");
    s.close(json("done"));
    EXPECT_FALSE(s.isOpen());
    s.send(json("ignored"));  // a closed stream sends nothing
    s.close(json("ignored"));
    platform::MainLoop::shared().runUntilIdle();
    const auto& r = SLVCore::Instance().callbacks();
    // Two sends and one close; the two calls made after closing add nothing.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_TRUE(r[0].keepCallback);
    EXPECT_EQ(r[1].status, PGCommandStatusError);
    EXPECT_TRUE(r[1].keepCallback);
    EXPECT_FALSE(r[2].keepCallback);
    EXPECT_EQ(r[2].payload, "done");
    EXPECT_TRUE(defects.empty());
    EXPECT_TRUE(SLVCore::Instance().unansweredCalls().empty());

    // Dropped: nothing said, the call no longer waits, a late answer is refused.
    call(*plugin, "watch", json::array({"w2"}));
    // Unlike `close`, `drop` sends no last answer, so the record count stays at 3, and the late
    // answer to "w2" becomes the first defect.
    s.drop();
    EXPECT_FALSE(s.isOpen());
    EXPECT_TRUE(SLVCore::Instance().unansweredCalls().empty());
    plugin->toSucessCallback("w2", "late");
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(r.size(), 3u);
    EXPECT_EQ(defects.size(), 1u);

    // Opening over an open stream lets the first go.
    call(*plugin, "watch", json::array({"w3"}));
    // Opening "w4" releases "w3", so one call is waiting and not two.
    call(*plugin, "watch", json::array({"w4"}));
    EXPECT_EQ(s.callbackId(), "w4");
    ASSERT_EQ(SLVCore::Instance().unansweredCalls().size(), 1u);
    EXPECT_EQ(SLVCore::Instance().unansweredCalls()[0].callbackId, "w4");
}

// A lent payload is back with the caller after each answer: the record the
// engine keeps is a copy, and a sink that keeps none reads it in place.
TEST_F(CallbackRulesTest, LentPayloadsComeBackWhetherOrNotTheAnswerIsRecorded) {
    call(*plugin, "watch", json::array({"w1"}));
    PGCallbackStream& s = plugin->stream;
    json payload = {{"text", std::string(4096, 'a')}};
    const json sent = payload;
    s.lend(payload);
    EXPECT_EQ(payload, sent);
    ASSERT_EQ(SLVCore::Instance().callbacks().size(), 1u);
    EXPECT_EQ(SLVCore::Instance().callbacks()[0].payload, sent);
    EXPECT_TRUE(SLVCore::Instance().callbacks()[0].keepCallback);

    std::vector<json> seen;
    const char* textSeen = nullptr;
    // With `false` as the second argument nothing is recorded while this sink is set: the list
    // keeps its one entry from the first `lend`. The sink refers to locals, so it must be removed
    // before they go.
    SLVCore::Instance().setCallbackSink(
        [&](const SLVCallbackRecord& r) {
            seen.push_back(r.payload);
            textSeen = r.payload["text"].get_ref<const std::string&>().data();
        },
        false);
    // The address of the text before lending. A copy would have its own buffer, so finding the
    // same address in the sink shows that the text was not copied.
    const char* text = payload["text"].get_ref<const std::string&>().data();
    s.lend(payload);
    SLVCore::Instance().setCallbackSink(nullptr);
    EXPECT_EQ(textSeen, text);  // read where it is, not copied
    EXPECT_EQ(payload, sent);
    EXPECT_EQ(seen, std::vector<json>{sent});
    EXPECT_EQ(SLVCore::Instance().callbacks().size(), 1u);
    EXPECT_TRUE(s.isOpen());

    // A sink that throws (the output failed) still hands the payload back.
    SLVCore::Instance().setCallbackSink([](const SLVCallbackRecord&) { throw std::runtime_error("write failed"); },
                                        false);
    // The exception passes through `lend` to its caller, and the payload must be back before that,
    // or the caller would be left without its data.
    EXPECT_THROW(s.lend(payload), std::runtime_error);
    SLVCore::Instance().setCallbackSink(nullptr);
    EXPECT_EQ(payload, sent);
}

TEST_F(CallbackRulesTest, BackgroundWorkRepliesOnMainOnlyToALivePlugin) {
    // Both flags start at the value the test does not want, so work or a reply that never ran
    // fails the checks. The work runs on another thread, hence the atomic; the reply runs on this
    // one.
    std::atomic<bool> workOnMain{true};
    bool replyOnMain = false;
    std::string got;
    host::runThenReply(
        plugin->weakSelf<AnswerPlugin>(),
        [&workOnMain] {
            workOnMain = platform::isMainThread();
            return std::make_unique<std::string>("digest");  // a move-only result
        },
        [&](AnswerPlugin& self, std::unique_ptr<std::string> r) {
            replyOnMain = platform::isMainThread();
            got = *r;
        });
    int voidReplies = 0;
    host::runThenReply(plugin->weakSelf<AnswerPlugin>(), [] {}, [&](AnswerPlugin&) { ++voidReplies; });
    // There is no join: `runUntilIdle` has to wait for the background work as well as the queue,
    // or the replies could be missing below.
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_FALSE(workOnMain.load());
    EXPECT_TRUE(replyOnMain);
    EXPECT_EQ(got, "digest");
    EXPECT_EQ(voidReplies, 1);

    // A plugin gone before the work ends hears nothing and is not kept alive.
    std::atomic<bool> release{false};
    bool replied = false;
    std::weak_ptr<AnswerPlugin> watch = plugin;
    // The work spins until `release` is set, which makes it certain that the plugin goes first;
    // otherwise the two would race.
    host::runThenReply(
        plugin->weakSelf<AnswerPlugin>(),
        [&release] {
            while (!release) std::this_thread::yield();
            return 1;
        },
        [&](AnswerPlugin&, int) { replied = true; });
    plugin.reset();
    s_plugin.reset();
    // Both strong references were dropped while the work was unfinished, so an expired pointer
    // shows that the pending job does not own the plugin.
    EXPECT_TRUE(watch.expired());
    // Must come before the drain, as the work cannot end without it. The drain must come before
    // the test returns, as the work refers to the local `release`.
    release = true;
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_FALSE(replied);
}

TEST_F(CallbackRulesTest, PostAlwaysPostsRunOnMainRunsInlineOnlyOnMain) {
    std::vector<std::string> order;
    // Queued first but run last: `postToMain` queues even on the main thread, where `runOnMain`
    // runs its task at once.
    platform::postToMain([&] { order.push_back("posted"); });
    platform::runOnMain([&] { order.push_back("inline"); });
    EXPECT_EQ(order, std::vector<std::string>{"inline"});
    std::atomic<bool> ranOnMain{false};
    // Off the main thread the call only queues and returns. If it waited for its task, `join`
    // would never return, as this thread is the one that drains the queue.
    std::thread([&] { platform::runOnMain([&] { ranOnMain = platform::isMainThread(); }); }).join();
    EXPECT_FALSE(ranOnMain.load());
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"inline", "posted"}));
    EXPECT_TRUE(ranOnMain.load());
}

#ifndef NDEBUG
// Uses no fixture, so it makes the current thread the main one itself; without that the first
// check would have no main thread set by this test.
TEST(MainThreadCheckDeathTest, AbortsOffTheMainThreadInDebugBuilds) {
    platform::MainLoop::shared().bindToCurrentThread();
    QV_ASSERT_MAIN_THREAD();  // on the main thread: nothing
    // The statement runs in a child process, so the abort does not end the test program; the text
    // must appear in the child's standard error.
    EXPECT_DEATH(std::thread([] { QV_ASSERT_MAIN_THREAD(); }).join(), "must run on the main thread");
}
#endif

}  // namespace callback_rules_tests
