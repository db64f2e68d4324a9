// Audio players as pages drive them: events in order, end of play, seeks,
// load failures, the session and the sync getters.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "host/PTPathUtil.hpp"
#include "platform/RecorderStandIn.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "plugins/files_media/VoiceConverter.hpp"
#include "plugins/files_media/tests/AudioFixture.hpp"

namespace audio_player_tests {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::audio::AudioSession;

namespace {

// An "ended" listener gets its result as JSON text inside a JSON string, not as an object, so
// tests compare the payload with json(endedMessage()). The play callback gets the bare number 0
// for the same end.
std::string endedMessage() { return SLVPluginResult::resultWithStatus(PGCommandStatusOK, 0)->toJSONString(); }

}  // namespace

// Adds nothing to the fixture. It gives these tests a suite of their own, since gtest wants one
// fixture class for all tests of a suite.
class AudioPlayerTest : public qvtest::AudioTest {};

// No test here waits for sound: play moves with the main loop's clock. The 2 s tone is taken to
// 1000 ms for the readings in the middle and then to 2100 ms, just past its end.
TEST_F(AudioPlayerTest, PlaysToTheEndAndAnswersThePlayCall) {
    create("p", {{"src", tone("a.wav", 2)}});
    EXPECT_EQ(heard(), Strings{"p:canplay"});
    EXPECT_TRUE(paused("p"));
    EXPECT_NEAR(number("getDuration", "p"), 2.0, 0.05);

    call("play", json::array({"p", "done"}));
    EXPECT_EQ(heard(), Strings{"p:play"});
    EXPECT_FALSE(paused("p"));
    platform::MainLoop::shared().advance(1000);
    EXPECT_NEAR(number("getPosition", "p"), 1.0, 0.11);
    // While the player runs, a local file counts as buffered over its whole length, not just up to
    // the position. A stopped player answers 0 instead, as PauseResumeStopAndRate checks.
    EXPECT_NEAR(number("getBuffered", "p"), 2.0, 0.05);

    platform::MainLoop::shared().advance(1100);
    // The order is part of the contract: the play call is answered before the "ended" listeners
    // hear of the same end.
    EXPECT_EQ(heard(), (Strings{"done", "p:ended"}));
    ASSERT_NE(answer("done"), nullptr);
    EXPECT_EQ(answer("done")->status, 1);
    EXPECT_EQ(answer("done")->payload, json(0));
    EXPECT_EQ(answer("p:ended")->payload, json(endedMessage()));
    // A listener's callback stays open because later events come on the same id. The play call
    // below is answered with keepCallback false, since nothing more follows on "done".
    EXPECT_TRUE(answer("p:ended")->keepCallback);
    EXPECT_TRUE(paused("p"));
    // Reaching the end rewinds the player, so the position reads exactly 0 and not 2. The
    // comparison needs no tolerance.
    EXPECT_EQ(number("getPosition", "p"), 0.0);
    EXPECT_FALSE(answer("done")->keepCallback);
    call("stop", json::array({"p"}));  // the play call has had its answer
    EXPECT_EQ(heard(), Strings{"p:stop"});
}

// With loop set, one play call is answered at every end: 0 with the callback kept open, then
// "ended", then "play" for the next round. Clearing loop makes the next end the final one.
TEST_F(AudioPlayerTest, ALoopingPlayerEndsAndPlaysAgainEachTime) {
    create("p", {{"src", tone("a.wav", 1)}, {"loop", true}, {"autoplay", true}});
    EXPECT_EQ(heard(), (Strings{"p:canplay", "p:play"}));
    // Autoplay has already started the player, so this call is here to leave a play callback
    // waiting. Whatever it sends at once is dropped by the heard() below.
    call("play", json::array({"p", "done"}));
    heard();
    for (int end = 0; end < 2; ++end) {
        // Each step crosses one end of the 1 s tone: 1050 ms is about 50 ms into the second round
        // and 2100 ms about 100 ms into the third. A step of 2000 ms or more could cross two ends
        // and break the exact list.
        platform::MainLoop::shared().advance(1050);
        EXPECT_EQ(heard(), (Strings{"done", "p:ended", "p:play"}));
        EXPECT_EQ(answer("done")->payload, json(0));
        EXPECT_TRUE(answer("done")->keepCallback);  // the play goes on
    }
    EXPECT_FALSE(paused("p"));

    // The last end gives the final answer.
    call("setStyles", json::array({"p", {{"loop", false}}}));
    // The loop option is looked at when the end comes, not when play begins: changed in the middle
    // of a round, it already decides this end, and no "play" follows "ended".
    platform::MainLoop::shared().advance(1050);
    EXPECT_EQ(heard(), (Strings{"done", "p:ended"}));
    EXPECT_FALSE(answer("done")->keepCallback);

    // A stop ends a looping play with -99.
    call("setStyles", json::array({"p", {{"loop", true}}}));
    call("play", json::array({"p", "again"}));
    // Lets the renewed loop pass an end first, so the stop meets a play that has already had an
    // answer with its callback kept. Such a play still gets its -99.
    platform::MainLoop::shared().advance(1050);
    heard();
    call("stop", json::array({"p"}));
    EXPECT_EQ(heard(), (Strings{"again", "p:stop"}));
    // Status 2 is an error answer and 1 a good one in these tests. Reading the code with a default
    // of 0 makes an answer without a code fail the comparison with -99.
    EXPECT_EQ(answer("again")->status, 2);
    EXPECT_EQ(answer("again")->payload.value("code", 0), -99);
    EXPECT_FALSE(answer("again")->keepCallback);
}

// However a playing player comes to be at its item's end, it ends as one
// that played into it: the play call answered 0, "ended", paused.
TEST_F(AudioPlayerTest, APlayerAtItsEndEndsWhenItPlays) {
    const std::string wav = tone("a.wav", 2);
    tone("voice.wav", 2);
    // An AMR source's length is a whole number of 20 ms frames, so a seek
    // past it lands on its end exactly.
    ASSERT_TRUE(VoiceConverter::wavToAmr(doc() + "/voice.wav", doc() + "/voice.amr"));
    const auto play = [this] { call("play", json::array({"p", "done"})); };
    const auto advance = [](std::int64_t ms) { platform::MainLoop::shared().advance(ms); };
    // Each case names the options for a fresh "p" and the steps that bring it to its end while
    // playing. A startTime of 2 lies on the end of the 2 s tone, 4 and 9 lie past it, and the
    // other cases get there by a seek.
    const struct {
        const char* what;
        json options;
        std::function<void()> reachTheEnd;
    } cases[] = {
        {"startTime past the end", {{"src", wav}, {"startTime", 4}}, play},
        {"startTime at the end", {{"src", wav}, {"startTime", 2}}, play},
        {"autoplay from past the end", {{"src", wav}, {"startTime", 9}, {"autoplay", true}}, play},
        {"an AMR source sought past its end while playing",
         {{"src", "_doc/voice.amr"}},
         [&] {
             play();
             advance(300);
             // Position 100 is far past the 2 s source. The seek is limited to the end while the
             // player runs, so the end is reached by a jump and not by playing through.
             call("seekTo", json::array({"p", 100}));
         }},
        {"sought to the end while paused, then played",
         {{"src", "_doc/voice.amr"}},
         [&] {
             call("seekTo", json::array({"p", 100}));
             advance(1000);
             EXPECT_TRUE(paused("p"));  // a paused player at its end waits
             play();
         }},
        {"paused, sought to the end and resumed",
         {{"src", wav}},
         [&] {
             play();
             advance(300);
             call("pause", json::array({"p"}));
             call("seekTo", json::array({"p", 2}));
             call("resume", json::array({"p"}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        create("p", c.options);
        // Drops what creation alone sends. In the autoplay case that can include an end of its
        // own, which must not be counted with the end that follows the play call.
        heard();
        c.reachTheEnd();
        // 200 ms is too short to play the 2 s source out, even after the 300 ms some cases have
        // already played. An end heard now comes from the player standing at its end, not from
        // ordinary playing.
        advance(200);
        auto got = heard();
        // Counted, not compared as a list, because the cases differ in the other events they send,
        // such as seeks and pauses. One answer and one "ended" hold for all of them.
        EXPECT_EQ(std::count(got.begin(), got.end(), "done"), 1);
        EXPECT_EQ(std::count(got.begin(), got.end(), "p:ended"), 1);
        ASSERT_TRUE(answer("done"));
        EXPECT_EQ(answer("done")->status, 1);
        EXPECT_EQ(answer("done")->payload, json(0));
        EXPECT_FALSE(answer("done")->keepCallback);
        EXPECT_TRUE(paused("p"));
        EXPECT_EQ(number("getPosition", "p"), 0.0);
        // 3000 ms is longer than the source, so a player that had quietly started over from 0
        // would reach a second end within this step.
        advance(3000);
        got = heard();
        EXPECT_EQ(std::count(got.begin(), got.end(), "p:ended"), 0);
        call("close", json::array({"p"}));
        heard();
    }
}

// A looping player of an item with no length has nothing to play again: it
// ends once, as a player without loop does, each time it is played.
TEST_F(AudioPlayerTest, ALoopingItemOfNoLengthEndsOnce) {
    // The length of 44 has to be given because the text holds zero bytes. Built from the pointer
    // alone, the string would stop at the first of them, after five characters.
    std::string header("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\0\0\0\0",
                       44);
    put(fs::path(doc()) / "empty.wav", header);
    create("p", {{"src", "_doc/empty.wav"}, {"loop", true}});
    // An item without length still loads: the page hears "canplay" and no error, and the duration
    // reads 0.
    EXPECT_EQ(heard(), Strings{"p:canplay"});
    EXPECT_EQ(number("getDuration", "p"), 0.0);
    for (const char* cb : {"first", "second"}) {
        SCOPED_TRACE(cb);
        call("play", json::array({"p", cb}));
        // A player that looped over zero seconds would end again and again within this second.
        // Exactly one "ended" shows that it stopped after the first.
        platform::MainLoop::shared().advance(1000);
        const auto got = heard();
        EXPECT_EQ(std::count(got.begin(), got.end(), "p:ended"), 1);
        EXPECT_EQ(std::count(got.begin(), got.end(), cb), 1);
        ASSERT_TRUE(answer(cb));
        EXPECT_EQ(answer(cb)->payload, json(0));
        // The answer is final although loop is set, unlike the kept answers of a looping tone with
        // a length. The second pass of the loop shows that the player can then be played again.
        EXPECT_FALSE(answer(cb)->keepCallback);
        EXPECT_TRUE(paused("p"));
    }
    // The end leaves the option as the page set it. A later source with a length would find loop
    // still true.
    EXPECT_EQ(sync("getStyles", json::array({"p", "loop"})).value(), json(true));
}

// Volume is limited to 0..1 both at creation and through setStyles, and both getters must agree on
// the limited value. For example 1.5 reads back as 1 and -0.5 as 0.
TEST_F(AudioPlayerTest, VolumeReadsBackWithinZeroToOne) {
    const struct {
        json volume;
        // Compared exactly, which works because 0, 0.25 and 1 have exact binary forms. 1e308 is
        // finite as a double but far beyond a float's range, and it still has to read back as 1.
        double expected;
    } cases[] = {{1e308, 1.0}, {-1e308, 0.0}, {1.5, 1.0}, {-0.5, 0.0}, {0.25, 0.25}, {0, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume.dump());
        create("p", {{"volume", c.volume}}, {});
        EXPECT_EQ(number("getVolume", "p"), c.expected);
        EXPECT_EQ(sync("getStyles", json::array({"p", "volume"})).value(), json(c.expected));
        // "q" starts from 0.5, a value no case expects, so a setStyles that changed nothing would
        // fail in every round.
        create("q", {{"volume", 0.5}}, {});
        call("setStyles", json::array({"q", {{"volume", c.volume}}}));
        EXPECT_EQ(number("getVolume", "q"), c.expected);
        EXPECT_EQ(sync("getStyles", json::array({"q"})).value()["volume"], json(c.expected));
    }
}

// A play call cut short is answered with -99 exactly once, whichever way it ends. The replacing
// play is one of these ways, so a page never has two plays waiting on one player.
TEST_F(AudioPlayerTest, APlayThatIsReplacedStoppedOrClosedIsAnsweredOnce) {
    const std::string src = tone("a.wav", 10);
    const struct {
        const char* what;
        std::function<void()> end;
    } cases[] = {
        {"a later play", [this] { call("play", json::array({"p", "later"})); }},
        {"stop", [this] { call("stop", json::array({"p"})); }},
        {"close", [this] { call("close", json::array({"p"})); }},
        {"a new player of the id", [this, &src] { create("p", {{"src", src}}, {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        create("p", {{"src", src}}, {});
        call("play", json::array({"p", "first"}));
        // 500 ms into a 10 s tone the first play is surely still waiting when the case's step ends
        // it.
        platform::MainLoop::shared().advance(500);
        heard();
        c.end();
        // Twice the length of the tone. If the cut-off play were still tied to the player, the end
        // of play would answer "first" again and the count would be 2.
        platform::MainLoop::shared().advance(20000);  // any later end of play
        const auto got = heard();
        EXPECT_EQ(std::count(got.begin(), got.end(), "first"), 1);
        ASSERT_TRUE(answer("first"));
        EXPECT_EQ(answer("first")->status, 2);
        EXPECT_EQ(answer("first")->payload.value("code", 0), -99);
        // Leaves no "p" for the next round. In the "close" case the player is already gone, and
        // closing an unknown id is harmless.
        call("close", json::array({"p"}));
        heard();
    }
}

// A page that plays again with the id of the play still waiting opened that
// id twice: the waiting play is answered as replaced, the new one at its end.
TEST_F(AudioPlayerTest, APlayAgainWithTheSameIdAnswersTheWaitingPlayFirst) {
    create("p", {{"src", tone("a.wav", 2)}}, {});
    const std::string id = "play-with-an-id-of-more-than-24-characters";
    call("play", json::array({"p", id}));
    platform::MainLoop::shared().advance(500);
    heard();
    call("play", json::array({"p", id}));
    platform::MainLoop::shared().advance(5000);
    const auto got = heard();
    ASSERT_EQ(std::count(got.begin(), got.end(), id), 2);
    // answer() finds just the last record of an id, so both answers are collected here. The
    // pointers lead into answers, which the next heard() overwrites, so they must be used before
    // it.
    std::vector<const SLVCallbackRecord*> plays;
    for (const auto& r : answers)
        if (r.callbackId == id) plays.push_back(&r);
    EXPECT_EQ(plays[0]->status, 2);
    EXPECT_EQ(plays[0]->payload.value("code", 0), -99);
    EXPECT_EQ(plays[1]->status, 1);
    EXPECT_EQ(plays[1]->payload, json(0));
    // A play whose answer was lost would still be listed as open. The failure names its id.
    for (const auto& open : SLVCore::Instance().unansweredCalls()) ADD_FAILURE() << open.callbackId;
}

TEST_F(AudioPlayerTest, PauseResumeStopAndRate) {
    create("p", {{"src", tone("a.wav", 10)}, {"autoplay", true}});
    EXPECT_EQ(heard(), (Strings{"p:canplay", "p:play"}));
    call("playbackRate", json::array({"p", 2}));
    platform::MainLoop::shared().advance(1000);
    // At rate 2 the position runs twice as fast as the clock: 1000 ms bring it to about 2.0 s. The
    // tolerance of 0.25 still rules out the 1.0 s of normal speed.
    EXPECT_NEAR(number("getPosition", "p"), 2.0, 0.25);

    call("pause", json::array({"p"}));
    call("pause", json::array({"p"}));  // a repeat of the player's last event is not sent again
    EXPECT_EQ(heard(), Strings{"p:pause"});
    const double at = number("getPosition", "p");
    platform::MainLoop::shared().advance(1000);
    // Read after the pause and compared exactly: a paused player must not drift at all while the
    // clock goes on by a second.
    EXPECT_EQ(number("getPosition", "p"), at);

    call("resume", json::array({"p"}));
    EXPECT_EQ(heard(), Strings{"p:play"});
    call("stop", json::array({"p"}));
    EXPECT_EQ(heard(), Strings{"p:stop"});
    // Stop rewinds, where pause keeps the place. Both leave the player paused.
    EXPECT_EQ(number("getPosition", "p"), 0.0);
    EXPECT_TRUE(paused("p"));
    EXPECT_EQ(number("getBuffered", "p"), 0.0);  // not wanted playing
}

// A startTime under one second is ignored: 0.5 leaves the position at 0, while 12.0 moves it to 12
// in the 20 s tone. The move is part of loading, so listeners hear no seek.
TEST_F(AudioPlayerTest, StartTimeSeeksOnlyFromOneWholeSecond) {
    const std::string src = tone("a.wav", 20);
    for (const auto& [start, expected] : {std::pair{0.5, 0.0}, std::pair{12.0, 12.0}}) {
        create("p", {{"src", src}, {"startTime", start}});
        EXPECT_EQ(heard(), Strings{"p:canplay"}) << start;  // no seek events either way
        EXPECT_NEAR(number("getPosition", "p"), expected, 0.01) << start;
        // The option is used up by the load, whether or not it moved the player, so it reads back
        // as 0 and not as the 12 the page gave.
        EXPECT_EQ(sync("getStyles", json::array({"p", "startTime"})).value(), json(0)) << start;
    }
}

// A seek needs a loaded item. An early one is dropped and not kept for later, as the position of 0
// after "canplay" shows.
TEST_F(AudioPlayerTest, SeeksOnlyWhenReadyAndWithinTheItem) {
    create("p", {{"src", tone("a.wav", 5)}});
    call("seekTo", json::array({"p", 2}));  // not ready yet: nothing
    EXPECT_EQ(heard(), Strings{"p:canplay"});
    EXPECT_EQ(number("getPosition", "p"), 0.0);

    const struct {
        json position;
        double expected;
    } cases[] = {{"3.5", 3.5}, {1e12, 5.0}, {-4, 0.0}, {2, 2.0}, {"soon", 0.0}};  // text without a number reads as 0
    for (const auto& c : cases) {
        call("seekTo", json::array({"p", c.position}));
        EXPECT_EQ(heard(), (Strings{"p:seeking", "p:seeked"})) << c.position;
        EXPECT_NEAR(number("getPosition", "p"), c.expected, 0.01) << c.position;
    }
    // Text that reads as an infinity or as no number cannot be limited to the item, so these seeks
    // are ignored, and so is one without a position. They send no events, unlike "soon", which
    // seeks to 0.
    for (const char* notFinite : {"inf", "nan", "-infinity"}) call("seekTo", json::array({"p", notFinite}));
    call("seekTo", json::array({"p"}));
    EXPECT_EQ(heard(), Strings{});
}

// A call for an id without a player must not throw or stay silent where the page waits: play is
// answered with an error, and the getters give the values of an idle player.
TEST_F(AudioPlayerTest, UnknownPlayersAnswerDefaults) {
    call("play", json::array({"nobody", "cb"}));
    EXPECT_EQ(heard(), Strings{"cb"});
    EXPECT_EQ(answer("cb")->payload.value("code", 0), -99);
    EXPECT_TRUE(paused("nobody"));
    EXPECT_EQ(number("getVolume", "nobody"), 1.0);
    EXPECT_EQ(number("getDuration", "nobody"), 0.0);
    EXPECT_EQ(sync("getStyles", json::array({"nobody"})).kind(), SyncResult::Kind::Undefined);
    // Two different results: a known method without a player answers Undefined, while an unknown
    // method answers nothing at all.
    EXPECT_TRUE(sync("noSuchMethod", json::array({"nobody"})).isNone());
    call("pause", json::array({"nobody"}));
    call("close", json::array({}));
    EXPECT_EQ(heard(), Strings{});
}

TEST_F(AudioPlayerTest, LocalLoadFailuresReachThePlayCallbackAndErrorListeners) {
    put(fs::path(doc()) / "notes.wav", "not audio at all, only text");
    // copy_file makes no folders itself, so a file is put into "outside" first to have the folder
    // there.
    put(root / "outside" / "a.wav", "");
    fs::copy_file(fs::path(doc()) / "notes.wav", root / "outside" / "real.wav", fs::copy_options::overwrite_existing);
    const struct {
        std::string src;
        int code;
    } cases[] = {
        {"_doc/missing.wav", -4},
        {(root / "outside" / "real.wav").string(), -4},  // not readable by the page
        {"_doc/notes.wav", -5},
        {"httpx://example/a.mp3", -3},
    };
    for (const auto& c : cases) {
        create("p", {{"src", c.src}}, {"error"});
        // Asked for before heard() runs the main loop, so the page has not been told of the
        // failure yet. The play call must hear the load's own code, not the general -99.
        call("play", json::array({"p", "done"}));
        const auto got = heard();
        ASSERT_TRUE(answer("done")) << c.src;
        EXPECT_EQ(answer("done")->status, 2) << c.src;
        EXPECT_EQ(answer("done")->payload.value("code", 0), c.code) << c.src;
        ASSERT_TRUE(answer("p:error")) << c.src;
        EXPECT_EQ(answer("p:error")->payload.value("code", 0), c.code) << c.src;
        EXPECT_TRUE(answer("p:error")->keepCallback);

        // A listener added later still hears it.
        call("addEventListener", json::array({"p", "error", "late"}));
        // The player keeps its failure, so the page may add its listener after the load has
        // already failed and still learn the code.
        heard();
        ASSERT_TRUE(answer("late")) << c.src;
        EXPECT_EQ(answer("late")->payload.value("code", 0), c.code) << c.src;
    }
}

// Both players are paused by one session event, in the order they were created. The 10 s tones
// never come near their end, so each pause heard comes from the session.
TEST_F(AudioPlayerTest, AnInterruptionOrLostHeadphonesPauseEveryPlayer) {
    const std::string src = tone("a.wav", 10);
    create("a", {{"src", src}, {"autoplay", true}});
    create("b", {{"src", src}, {"autoplay", true}});
    heard();
    AudioSession::shared().postInterruption(true);
    EXPECT_EQ(heard(), (Strings{"a:pause", "b:pause"}));
    EXPECT_TRUE(paused("a"));
    EXPECT_TRUE(paused("b"));

    // Only "a" plays again, so the lost device later in the test can pause just one player. "b" is
    // paused already and sends nothing.
    call("resume", json::array({"a"}));
    heard();
    // None of these three may change a player: the end of an interruption does not resume "b", and
    // a new device or a change of category does not pause "a".
    AudioSession::shared().postInterruption(false);
    AudioSession::shared().postRouteChange(AudioSession::NewDeviceAvailable);
    AudioSession::shared().postRouteChange(AudioSession::CategoryChange);
    EXPECT_EQ(heard(), Strings{});
    AudioSession::shared().postRouteChange(AudioSession::OldDeviceUnavailable);
    EXPECT_EQ(heard(), Strings{"a:pause"});
}

TEST_F(AudioPlayerTest, SessionCategoriesAndRoute) {
    auto& session = AudioSession::shared();
    const struct {
        const char* name;
        const char* category;
    } cases[] = {{"PlayBack", "playback"}, {"ambient", "ambient"}, {"SoloAmbient", "soloAmbient"},
                 {"record", "soloAmbient"}};
    for (const auto& c : cases) {
        // Put back before each call so that a category left by the case before cannot pass for a
        // result. "record" then shows that this name leaves the session as it was.
        session.setCategory("soloAmbient");
        call("setSessionCategory", json::array({nullptr, c.name}));
        EXPECT_EQ(session.category(), c.category) << c.name;
    }
    // The plugin remembers the name it was given last, even one that did not change the session.
    EXPECT_EQ(audio->catType, "record");

    // Play and record goes through the recorder engine.
    auto& rt = platform::ObjectRuntime::shared();
    // Everything registered after this mark is undone by the rollback below, so the recording
    // engine is there for the one call that needs it and not for later tests.
    const auto mark = rt.mark();
    platform::recorder::registerRecordStandIn();
    session.setCategory("soloAmbient");
    call("setSessionCategory", json::array({nullptr, "PlayAndRecord"}));
    EXPECT_EQ(session.category(), "playAndRecord");
    rt.rollback(mark);

    create("p", json::object(), {});
    // Creating a player claims the session for playback, even without a source and even when it
    // was set for recording.
    EXPECT_EQ(session.category(), "playback");
    // The number 1, also as text, removes the override; the other values here choose the speaker,
    // "speaker" included. The expected routes alternate, so a call that did nothing would be
    // caught from the second case on.
    for (const auto& [route, expected] : {std::pair{json("1"), AudioSession::RouteOverride::None},
                                          std::pair{json(0), AudioSession::RouteOverride::Speaker},
                                          std::pair{json(1), AudioSession::RouteOverride::None},
                                          std::pair{json("speaker"), AudioSession::RouteOverride::Speaker}}) {
        call("setRoute", json::array({"p", route}));
        EXPECT_EQ(session.routeOverride(), expected) << route;
    }
    // The last case left the speaker chosen. Starting from None, the call for the unknown player
    // would show if it had any effect.
    session.overrideOutputAudioPort(AudioSession::RouteOverride::None);
    call("setRoute", json::array({"nobody", 0}));  // no such player: nothing
    EXPECT_EQ(session.routeOverride(), AudioSession::RouteOverride::None);
}

TEST_F(AudioPlayerTest, StylesReadBackAndANewSourceLoadsWithoutPlaying) {
    create("p", {{"src", tone("a.wav", 2)}, {"title", "Song"}, {"volume", 0.5}, {"loop", true}});
    heard();
    EXPECT_EQ(sync("getStyles", json::array({"p"})).value(),
              (json{{"src", "_doc/a.wav"}, {"title", "Song"}, {"startTime", 0}, {"loop", true}, {"autoplay", false},
                    {"backgroundControl", false}, {"volume", 0.5}}));
    EXPECT_EQ(sync("getStyles", json::array({"p", "loop"})).value(), json(true));
    EXPECT_EQ(sync("getStyles", json::array({"p", "src"})).value(), json("_doc/a.wav"));
    // A style the page never gave has no entry, so it reads as Undefined and not as empty text.
    // The full object above leaves it out as well.
    EXPECT_EQ(sync("getStyles", json::array({"p", "singer"})).kind(), SyncResult::Kind::Undefined);
    EXPECT_EQ(sync("getStyles", json::array({"p", "colour"})).kind(), SyncResult::Kind::Undefined);
    // A name that is not text counts as no name, and the answer is the whole object with the seven
    // styles listed above.
    EXPECT_EQ(sync("getStyles", json::array({"p", 7})).value().size(), 7u);

    call("setStyles", json::array({"p", {{"src", tone("b.wav", 4)}, {"volume", 0.25}, {"loop", false}}}));
    heard();
    // The lengths differ, 2 s and 4 s, so the duration shows which source is loaded. The new one
    // stays paused until the page plays it.
    EXPECT_NEAR(number("getDuration", "p"), 4.0, 0.05);
    EXPECT_TRUE(paused("p"));
    EXPECT_EQ(number("getVolume", "p"), 0.25);
    EXPECT_EQ(sync("getStyles", json::array({"p", "loop"})).value(), json(false));
}

TEST_F(AudioPlayerTest, AnAmrSourcePlaysFromAWavInTheTemporaryFolder) {
    tone("voice.wav", 1);
    ASSERT_TRUE(VoiceConverter::wavToAmr(doc() + "/voice.wav", doc() + "/voice.amr"));
    create("p", {{"src", "_doc/voice.amr"}, {"autoplay", true}});
    EXPECT_EQ(heard(), (Strings{"p:canplay", "p:play"}));
    // Taken before the source changes, because the address of the WAV copy is asked for again once
    // the player has moved on to other items.
    const auto item = audio->m_pPlayerDic.at("p")->player->currentItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(fs::path(item->url()).parent_path(), fs::path(PTPathUtil::runtimeTmpPath()));
    EXPECT_EQ(fs::path(item->url()).extension(), ".wav");
    // AMR holds whole frames of 20 ms, so 1 s is 50 frames. The tolerance leaves room for one
    // frame more.
    EXPECT_NEAR(number("getDuration", "p"), 1.0, 0.03);
    platform::MainLoop::shared().advance(1100);
    EXPECT_EQ(heard(), Strings{"p:ended"});

    // The WAV copy goes with its item: at a new source, and at the close.
    EXPECT_TRUE(fs::exists(item->url()));
    call("setStyles", json::array({"p", {{"src", "_doc/voice.amr"}}}));
    // The first setStyles loads the AMR file again and this one replaces it with a plain WAV.
    // After both, the first item's copy must be gone.
    call("setStyles", json::array({"p", {{"src", tone("other.wav", 1)}}}));
    EXPECT_FALSE(fs::exists(item->url()));
    create("q", {{"src", "_doc/voice.amr"}});
    heard();
    // The address is copied before the close, since the player and its item are not to be used
    // afterwards.
    const auto copy = audio->m_pPlayerDic.at("q")->player->currentItem()->url();
    EXPECT_TRUE(fs::exists(copy));
    call("close", json::array({"q"}));
    EXPECT_FALSE(fs::exists(copy));
}

// What a process that ended with players open left behind: only the
// players' own copies go, not the other files of the temporary folder.
TEST_F(AudioPlayerTest, LeftoverWavCopiesAreRemovedAndNothingElse) {
    // A name counts as a leftover copy when it is "audio_", then digits or nothing, then ".wav" in
    // lower case. Each entry of others misses this by one detail, such as a letter, a prefix, a
    // further suffix or another extension.
    const fs::path tmp = PTPathUtil::runtimeTmpPath();
    const char* copies[] = {"audio_.wav", "audio_1.wav", "audio_42.wav"};
    const char* others[] = {"audio_x.wav",  "audio_1.wav.part", "xaudio_1.wav", "audio_1.WAV",
                            "audio_1.mp3",  "1765000000123.png", "compressVideo_2026-01-01-10:00:00-000.mp4"};
    for (const char* name : copies) put(tmp / name, "RIFF");
    for (const char* name : others) put(tmp / name, "keep");
    // A folder with a matching name is neither removed nor counted: the result is 3, not 4.
    fs::create_directories(tmp / "audio_7.wav");
    EXPECT_EQ(PGAudio::removeLeftoverWavCopies(), 3u);
    for (const char* name : copies) EXPECT_FALSE(fs::exists(tmp / name)) << name;
    for (const char* name : others) EXPECT_EQ(slurp(tmp / name), "keep") << name;
    EXPECT_TRUE(fs::is_directory(tmp / "audio_7.wav"));
    // A second run finds nothing left, so the files that were kept are not counted as removed
    // either.
    EXPECT_EQ(PGAudio::removeLeftoverWavCopies(), 0u);
}

TEST_F(AudioPlayerTest, ARelativeSourceIsBesideTheCallingPage) {
    platform::media::AudioClipOptions o;
    o.seconds = 1;
    o.sampleRate = 8000;
    o.codec = "pcm_s16le";
    fs::create_directories(fs::path(www()) / "media");
    ASSERT_TRUE(platform::media::writeAudioClip(fs::path(www()) / "media" / "a.wav", o));
    create("p", {{"src", "media/a.wav"}}, {"canplay", "error"});
    EXPECT_EQ(heard(), Strings{"p:canplay"});
    EXPECT_NEAR(number("getDuration", "p"), 1.0, 0.05);
}

TEST_F(AudioPlayerTest, ClosingDuringAnAmrConversionReportsMinusFive) {
    put(fs::path(doc()) / "v.amr", "#!AMR\n");
    create("p", {{"src", "_doc/v.amr"}, {"autoplay", true}}, {"error", "play"});
    // Closed before heard() lets the main loop run, so the conversion has not delivered yet. The
    // error listener is still told, but the autoplay must not start a player that is gone.
    call("close", json::array({"p"}));
    heard();
    ASSERT_TRUE(answer("p:error"));
    EXPECT_EQ(answer("p:error")->payload.value("code", 0), -5);
    EXPECT_FALSE(answer("p:play"));

    // A play waiting for a conversion that fails hears its code once.
    put(fs::path(doc()) / "bad.amr", "#!AMR-WB\n");
    create("b", {{"src", "_doc/bad.amr"}}, {"error"});
    call("play", json::array({"b", "waiting"}));
    // As at an ordinary end, the play call is answered first and the listeners after it.
    EXPECT_EQ(heard(), (Strings{"waiting", "b:error"}));
    EXPECT_EQ(answer("waiting")->payload.value("code", 0), -5);
    call("close", json::array({"b"}));
    // The waiting play has had its answer, so closing the failed player adds nothing, not even a
    // -99.
    EXPECT_EQ(heard(), Strings{});

    // A source replaced while its conversion runs is dropped without a word.
    create("q", {{"src", "_doc/v.amr"}}, {"error"});
    // Unlike a close, a new source makes the pending conversion irrelevant. An error from it would
    // look to the page like a failure of the new source.
    call("setStyles", json::array({"q", {{"src", tone("a.wav", 1)}}}));
    EXPECT_EQ(heard(), Strings{});
    EXPECT_NEAR(number("getDuration", "q"), 1.0, 0.05);
}

// http sources on a loopback server.
class AudioHttpTest : public qvtest::AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        platform::media::AudioClipOptions o;
        o.seconds = 1;
        o.sampleRate = 8000;
        o.codec = "pcm_s16le";
        ASSERT_TRUE(platform::media::writeAudioClip(root / "net.wav", o));
        body = slurp(root / "net.wav");
        // Sends the first half of the file at once and holds the rest until release(), so a test
        // can look at a player whose download is under way.
        server.Get("/slow.wav", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(body.size(), "audio/wav",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // httplib calls the provider again with the offset
                                         // already sent, until the whole length is out. Returning
                                         // true keeps the transfer going.
                                         if (offset == 0) {
                                             sink.write(body.data(), body.size() / 2);
                                             return true;
                                         }
                                         std::unique_lock lock(mutex);
                                         // The limit of 10 seconds keeps a test that never
                                         // releases from blocking the server's thread for good.
                                         cv.wait_for(lock, std::chrono::seconds(10), [this] { return released; });
                                         sink.write(body.data() + offset, body.size() - offset);
                                         return true;
                                     });
        });
        server.Get("/with space.wav", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "audio/wav");
        });
        // The server starts after the routes are registered and body is filled. Its thread can
        // then read both without a lock.
        port = qvtest::startLoopback(server, thread);
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        // Released before the server stops: a handler still waiting for the second half would hold
        // up the stop for as long as 10 seconds.
        release();
        qvtest::stopLoopback(server, thread);
        AudioTest::TearDown();
    }
    void release() {
        // Set under the lock, so the waiting handler cannot check the flag, miss the change and
        // then sleep through the notification.
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string body;
    // Guards released, which the test's thread sets and a server thread reads.
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
};

TEST_F(AudioHttpTest, AThrottledSourceWaitsThenPlays) {
    create("p", {{"src", "http://127.0.0.1:" + std::to_string(port) + "/slow.wav"}});
    call("play", json::array({"p", "done"}));
    // With half the file there the player is not ready. The play call is remembered and the page
    // hears "waiting" instead of "play".
    EXPECT_EQ(heard(), Strings{"p:waiting"});
    release();
    // The rest arrives on other threads, so running the main loop until it is idle is not enough;
    // settle gives that work up to 5000 ms to finish.
    EXPECT_TRUE(platform::MainLoop::shared().settle(5000));
    EXPECT_EQ(heard(), (Strings{"p:canplay", "p:play"}));
    EXPECT_NEAR(number("getDuration", "p"), 1.0, 0.05);
}

TEST_F(AudioHttpTest, ASourceURLWithASpaceIsEncoded) {
    // An HTTP request line cannot carry a bare space, so the plugin has to send it as %20. The
    // server decodes the path again before it looks for the route.
    create("p", {{"src", "http://127.0.0.1:" + std::to_string(port) + "/with space.wav"}}, {"canplay", "error"});
    EXPECT_TRUE(platform::MainLoop::shared().settle(5000));
    EXPECT_EQ(heard(), Strings{"p:canplay"});
    EXPECT_NEAR(number("getDuration", "p"), 1.0, 0.05);
}

TEST_F(AudioHttpTest, AClosedPortAnswersMinusSix) {
    httplib::Server gone;
    std::thread t;
    // A port known to be closed: the system has just given it to this server, which stops at once,
    // so nothing is listening there when the player connects.
    const int closed = qvtest::startLoopback(gone, t);
    qvtest::stopLoopback(gone, t);
    create("p", {{"src", "http://127.0.0.1:" + std::to_string(closed) + "/a.wav"}}, {"error"});
    call("play", json::array({"p", "done"}));
    EXPECT_TRUE(platform::MainLoop::shared().settle(5000));
    heard();
    ASSERT_TRUE(answer("done"));
    EXPECT_EQ(answer("done")->payload.value("code", 0), -6);
    ASSERT_TRUE(answer("p:error"));
    EXPECT_EQ(answer("p:error")->payload.value("code", 0), -6);
}

TEST_F(AudioHttpTest, ASourcePastTheDownloadBoundFailsAsANetworkError) {
    // The bound is a quarter of the file, while the server's first write is half of it, so the
    // download crosses the bound early. Releasing first keeps the handler from waiting.
    platform::audio::PlayerItem::setMaxDownloadBytesForTesting(body.size() / 4);
    release();
    create("p", {{"src", "http://127.0.0.1:" + std::to_string(port) + "/slow.wav"}}, {"error"});
    // Put back right after create, so other tests are not bound by it. The item being loaded must
    // keep the small bound it was made with, or the failure below would not come.
    platform::audio::PlayerItem::setMaxDownloadBytesForTesting(0);
    call("play", json::array({"p", "done"}));
    EXPECT_TRUE(platform::MainLoop::shared().settle(5000));
    heard();
    ASSERT_TRUE(answer("done"));
    EXPECT_EQ(answer("done")->payload.value("code", 0), -6);
    EXPECT_EQ(number("getDuration", "p"), 0.0);
}

}  // namespace audio_player_tests
