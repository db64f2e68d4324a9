// The audio script lines through the executable: remote commands reach a
// player with background control, an interruption pauses it, and the
// now-playing display and the audio session can be looked at.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/tests/support/TestEnvironment.hpp"

namespace audio_script_tests {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each test writes a script, runs the executable on a sandbox under the test's own root, and
// judges the printed lines. Runs within one test share that sandbox, so files made by one are
// there for the next.
class AudioScriptTest : public qvtest::PlatformTest {
protected:
    // Runs the lines through the executable; every line it printed, and its exit status.
    std::vector<json> run(const std::vector<json>& lines, int* status) {
        const fs::path script = root / "audio.jsonl";
        {
            // The inner block closes the file, so all lines are written out before the executable
            // opens it.
            std::ofstream out(script);
            for (const auto& l : lines) out << l.dump() << "\n";
        }
        const fs::path out = root / "out.txt";
        const std::string cmd = std::string("'") + QV_APP_EXE + "' --local-port 0 --sandbox '" + (root / "sandbox").string() +
                                "' --script '" + script.string() + "' >'" + out.string() + "' 2>/dev/null";
        const int rc = std::system(cmd.c_str());
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        std::vector<json> printed;
        std::ifstream in(out);
        // A line that isn't JSON is kept as a discarded value; looking for a key in it simply
        // finds nothing.
        for (std::string line; std::getline(in, line);) printed.push_back(json::parse(line, nullptr, false));
        return printed;
    }
    // Builds a feature line. The "sync" key is added only when asked for: such a line has its
    // result printed directly, while the others answer through callback ids.
    static json call(const std::string& action, json args, bool sync = false) {
        json line{{"feature", "Audio"}, {"action", action}, {"args", std::move(args)}};
        if (sync) line["sync"] = true;
        return line;
    }
};

}  // namespace

TEST_F(AudioScriptTest, RemoteCommandsInterruptionsAndLooks) {
    // The player's id and its options. Title and singer are what the now-playing display must show
    // later, and backgroundControl lets the remote commands reach this player.
    const json player = json::array({"p", {{"backgroundControl", true}, {"title", "Song"}, {"singer", "Ada"}}});
    int status = 0;
    // The order is part of the test: listeners come before the commands, the route before the
    // first look at the session, and the last look follows the close.
    const auto printed = run(
        {
            call("AudioSyncExecMethod", json::array({"CreatePlayer", player}), true),
            call("AudioExecMethod", json::array({"addEventListener", {"p", "next", "on-next"}})),
            call("AudioExecMethod", json::array({"addEventListener", {"p", "pause", "on-pause"}})),
            call("AudioExecMethod", json::array({"addEventListener", {"p", "play", "on-play"}})),
            call("AudioExecMethod", json::array({"setRoute", {"p", "0"}})),
            {{"show", "nowPlaying"}},
            {{"show", "audioSession"}},
            {{"event", "remoteCommand"}, {"command", "nextTrack"}},
            {{"event", "remoteCommand"}, {"command", "skipForward"}},
            {{"event", "remoteCommand"}, {"command", "play"}},
            {{"event", "audioRouteChange"}, {"reason", "newDeviceAvailable"}},
            {{"event", "audioInterruption"}, {"state", "began"}},
            call("AudioExecMethod", json::array({"close", {"p"}})),
            {{"show", "nowPlaying"}},
        },
        &status);
    EXPECT_EQ(status, 0);

    std::vector<json> shows, events;
    std::vector<std::string> answers;
    // Sorts the printed lines by the keys they carry. Within each list the script's order is kept,
    // and the checks by index depend on that.
    for (const auto& p : printed) {
        if (p.contains("show")) shows.push_back(p);
        if (p.contains("event")) events.push_back(p);
        if (p.contains("callbackId")) answers.push_back(p["callbackId"].get<std::string>());
    }
    ASSERT_EQ(shows.size(), 3u);
    // Nothing has been played yet, so the times and the rate are zero, but the title and the
    // artist (from "singer") are already on display.
    EXPECT_EQ(shows[0]["value"], (json{{"info", {{"title", "Song"}, {"artist", "Ada"}, {"duration", 0.0},
                                                 {"elapsedTime", 0.0}, {"rate", 0}}},
                                       {"receivingRemoteEvents", true}}));
    // The route asks the recording module for play-and-record.
    EXPECT_EQ(shows[1]["value"], (json{{"category", "playAndRecord"}, {"active", false}, {"routeOverride", "speaker"}}));
    // Closing the player clears the display and stops the remote events.
    EXPECT_EQ(shows[2]["value"], (json{{"info", nullptr}, {"receivingRemoteEvents", false}}));

    // Five "event" lines were sent and each is echoed once, the unknown command included.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0]["result"], json(1));
    EXPECT_EQ(events[1]["result"], json(0));  // no such command
    EXPECT_EQ(events[2]["result"], json(1));
    // No pause command was sent, so "on-pause" can only come from the interruption. The new audio
    // device caused no callback.
    EXPECT_EQ(answers, (std::vector<std::string>{"on-next", "on-play", "on-pause"}));
}

namespace {

// The answers printed for the given callback ids, by id.
std::map<std::string, json> answersTo(const std::vector<json>& printed, const std::vector<std::string>& ids) {
    // An id that never answered is simply absent, so callers check the size before using at(). If
    // an id answers more than once, its last answer stays.
    std::map<std::string, json> out;
    for (const auto& p : printed)
        if (p.contains("callbackId") && std::find(ids.begin(), ids.end(), p["callbackId"]) != ids.end())
            out[p["callbackId"].get<std::string>()] = p;
    return out;
}

}  // namespace

// Runs the demo script as it stands and looks at the files it leaves.
TEST_F(AudioScriptTest, DemoRecordsAnMp3AndAnAmr) {
    std::vector<json> lines;
    std::ifstream demo(qvtest::sourceDir() / "demo" / "scripts" / "55-audio.jsonl");
    for (std::string line; std::getline(demo, line);)
        if (!line.empty()) lines.push_back(json::parse(line));
    int status = 0;
    const auto answers = answersTo(run(lines, &status), {"record-mp3", "record-amr"});
    EXPECT_EQ(status, 0);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers.at("record-mp3")["payload"], "_doc/audio/voice.mp3");
    EXPECT_EQ(answers.at("record-amr")["payload"], "_doc/audio/voice.amr");
    const fs::path audio = root / "sandbox" / "Library" / "Applications" / "Quorvel" / "Documents" / "audio";
    // An AMR file is a 6-byte header followed by frames. 2 s at 20 ms a frame make 100 frames of
    // 32 bytes, 3206 bytes in all.
    EXPECT_EQ(fs::file_size(audio / "voice.amr"), 6u + 100 * 32);  // 2 s of 20 ms frames
    EXPECT_GT(fs::file_size(audio / "voice.mp3"), 0u);
    // These are the intermediate recordings the two formats are encoded from; they must be gone
    // once the results are written.
    EXPECT_FALSE(fs::exists(audio / "voice.mp3.caf"));
    EXPECT_FALSE(fs::exists(audio / "voice.amr.wav"));
}

// A recording left running, whatever its format, is no work in flight: the
// wait lines move the clock and the script ends cleanly.
TEST_F(AudioScriptTest, ARecordingLeftRunningEndsTheScriptCleanly) {
    // Each format gets a run of its own, so an exit status that isn't 0 can be put down to one of
    // them.
    for (const char* format : {"mp3", "amr", "wav"}) {
        SCOPED_TRACE(format);
        const json wait{{"wait", 100}};
        int status = -1;
        const auto printed =
            run({{{"event", "microphone"}, {"permission", "granted"}, {"grant", true}},
                 call("RecorderExecMethod", json::array({"record", {"r1", "cbR", {{"format", format}}}})), wait, wait,
                 wait, wait},
                &status);
        EXPECT_EQ(status, 0);
        // No "stop" is sent, so the callback stays silent even though the script has ended.
        EXPECT_TRUE(answersTo(printed, {"cbR"}).empty());  // still recording
    }
}

// Uses the same demo script as the recording test, this time following the playback of the AMR
// file.
TEST_F(AudioScriptTest, DemoPlaysTheRecordedAmrToItsEnd) {
    std::vector<json> lines;
    std::ifstream demo(qvtest::sourceDir() / "demo" / "scripts" / "55-audio.jsonl");
    for (std::string line; std::getline(demo, line);)
        if (!line.empty()) lines.push_back(json::parse(line));
    int status = 0;
    const auto printed = run(lines, &status);
    EXPECT_EQ(status, 0);

    std::vector<std::string> heard;
    std::vector<json> syncs, shows;
    json ended, played;
    for (const auto& p : printed) {
        if (p.contains("callbackId")) {
            const std::string id = p["callbackId"];
            // A search limited to position 0 is a test for the prefix "voice-". The recorder's
            // callbacks are left out this way.
            if (id.rfind("voice-", 0) == 0 || id == "play-voice") heard.push_back(id);
            if (id == "voice-ended") ended = p;
            if (id == "play-voice") played = p;
        }
        // The printed line carries the original call under "sync", so the action can be told from
        // other synchronous calls.
        if (p.contains("sync") && p["sync"]["action"] == "AudioSyncExecMethod") syncs.push_back(p["result"]);
        if (p.contains("show")) shows.push_back(p["value"]);
    }
    // The order is checked too: ready to play, then the play event, then the answer to the play
    // call, and the end last. On failure the whole output is shown.
    ASSERT_EQ(heard, (std::vector<std::string>{"voice-canplay", "voice-play", "play-voice", "voice-ended"}))
        << json(printed).dump();
    EXPECT_EQ(played["payload"], json(0));
    // The event's payload is itself JSON text, so it is parsed a second time before the
    // comparison. keepCallback is false.
    EXPECT_EQ(json::parse(ended["payload"].get<std::string>()),
              (json{{"status", 1}, {"keepCallback", false}, {"payload", 0}}));
    // CreatePlayer, getDuration, getPosition, getPaused, getPaused, getVolume, getStyles.
    ASSERT_EQ(syncs.size(), 7u);
    // Length and position are compared with a margin, as they need not fall on exact values: 2.0
    // for the whole note and about 1.0 for the position in the middle of it.
    EXPECT_NEAR(syncs[1].get<double>(), 2.0, 0.05);
    EXPECT_NEAR(syncs[2].get<double>(), 1.0, 0.11);
    // The two getPaused calls have to differ: the player runs at the first and is paused at the
    // second.
    EXPECT_EQ(syncs[3], json(false));
    EXPECT_EQ(syncs[4], json(true));
    EXPECT_EQ(syncs[5], json(1.0));
    EXPECT_EQ(syncs[6], json("_doc/audio/voice.amr"));
    ASSERT_EQ(shows.size(), 3u);
    EXPECT_EQ(shows[0]["info"]["title"], "Voice note");
    EXPECT_EQ(shows[0]["info"]["rate"], 1);
    EXPECT_EQ(shows[1]["category"], "playback");
    // After the player is gone nothing is left on display.
    EXPECT_EQ(shows[2], (json{{"info", nullptr}, {"receivingRemoteEvents", false}}));
}

// A refusal at the question and a permission denied beforehand give the same code, 2; a missing
// module gives 1, so a caller can tell the two apart.
TEST_F(AudioScriptTest, MicrophonePermissionAndAMissingRecordModule) {
    // Needs no capture, because call() is static. Only the callback id differs between the
    // recordings.
    auto record = [](const std::string& cb) {
        return call("RecorderExecMethod", json::array({"record", {"r", cb, {{"format", "wav"}}}}));
    };
    int status = 0;
    auto answers = answersTo(run({{{"event", "microphone"}, {"permission", "notDetermined"}, {"grant", false}},
                                  record("refused"),
                                  {{"event", "microphone"}, {"permission", "denied"}},
                                  record("denied")},
                                 &status),
                             {"refused", "denied"});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers.at("refused")["payload"]["code"], 2);
    EXPECT_EQ(answers.at("denied")["payload"]["code"], 2);

    // The same executable built without the module.
    const fs::path script = root / "missing.jsonl";
    std::ofstream(script) << record("missing").dump() << "\n";
    const fs::path out = root / "missing.txt";
    // run() has no way to add an option, so the command is built here. --no-record-module takes
    // the recording module away for this run.
    const std::string cmd = std::string("'") + QV_APP_EXE + "' --local-port 0 --no-record-module --sandbox '" +
                            (root / "sandbox").string() + "' --script '" + script.string() + "' >'" + out.string() +
                            "' 2>/dev/null";
    // Only asks that the command could be started; the verdict comes from the printed answer.
    ASSERT_EQ(std::system(cmd.c_str()) == -1, false);
    std::vector<json> printed;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) printed.push_back(json::parse(line, nullptr, false));
    answers = answersTo(printed, {"missing"});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.at("missing")["payload"]["code"], 1);
    EXPECT_NE(answers.at("missing")["payload"]["message"].get<std::string>().find("record module is not added"),
              std::string::npos);
}

namespace {

// Wraps the method name and its arguments as [name, args]. A braced list becomes an object only if
// each of its elements is a pair that starts with a string. So {"r"} is passed as the array ["r"],
// while a list of pairs such as {{"format", "mp3"}} becomes an options object.
json recorderCall(const std::string& name, json args) {
    return {{"feature", "Audio"}, {"action", "RecorderExecMethod"}, {"args", json::array({name, std::move(args)})}};
}
// The same shape as recorderCall, but sent to the player's method.
json playerCall(const std::string& name, json args) {
    return {{"feature", "Audio"}, {"action", "AudioExecMethod"}, {"args", json::array({name, std::move(args)})}};
}
// The synchronous form, whose result is printed on a line of its own; it is used where the script
// needs a value and not an event.
json playerSync(const std::string& name, json args) {
    return {{"feature", "Audio"},
            {"action", "AudioSyncExecMethod"},
            {"args", json::array({name, std::move(args)})},
            {"sync", true}};
}

}  // namespace

// A player started past its end, and one sought past the end of an AMR
// source, end as a player playing into its end does.
TEST_F(AudioScriptTest, APlayerStartedOrSoughtPastItsEndEnds) {
    int status = 0;
    // Both recordings last for a wait of 2000. Player "a" starts at 4, past its end, and player
    // "b" is sent to 100 while it plays. The long wait gives both time to finish before they are
    // asked whether they are paused.
    const auto printed = run(
        {
            {{"event", "microphone"}, {"permission", "granted"}, {"grant", true}},
            recorderCall("record", {"r", "rec-mp3", {{"format", "mp3"}, {"filename", "_doc/t.mp3"}}}),
            {{"wait", 2000}},
            recorderCall("stop", {"r"}),
            recorderCall("record", {"r", "rec-amr", {{"format", "amr"}, {"filename", "_doc/t.amr"}}}),
            {{"wait", 2000}},
            recorderCall("stop", {"r"}),
            {{"wait", 200}},
            playerSync("CreatePlayer", {"a", {{"src", "_doc/t.mp3"}, {"startTime", 4}}}),
            playerCall("play", {"a", "a-play"}),
            playerSync("CreatePlayer", {"b", {{"src", "_doc/t.amr"}}}),
            playerCall("addEventListener", {"b", "ended", "b-ended"}),
            playerCall("play", {"b", "b-play"}),
            {{"wait", 500}},
            playerCall("seekTo", {"b", 100}),
            {{"wait", 6000}},
            playerSync("getPaused", {"a"}),
            playerSync("getPaused", {"b"}),
            {{"show", "unanswered"}},
        },
        &status);
    EXPECT_EQ(status, 0);
    const auto answers = answersTo(printed, {"a-play", "b-play", "b-ended"});
    // All three ids must have answered. For "b" that includes "b-ended", which shows that seeking
    // past the end still raises the event.
    ASSERT_EQ(answers.size(), 3u) << json(printed).dump();
    EXPECT_EQ(answers.at("a-play")["payload"], json(0));
    EXPECT_EQ(answers.at("b-play")["payload"], json(0));
    // The play callback is released with its first answer.
    EXPECT_FALSE(answers.at("a-play")["keepCallback"].get<bool>());
    std::vector<json> paused;
    json unanswered;
    for (const auto& p : printed) {
        // The filter on booleans leaves out the CreatePlayer results, so only the two getPaused
        // answers remain.
        if (p.contains("sync") && p["sync"]["action"] == "AudioSyncExecMethod" && p["result"].is_boolean())
            paused.push_back(p["result"]);
        if (p.value("show", "") == "unanswered") unanswered = p["value"];
    }
    // A player that has ended counts as paused.
    EXPECT_EQ(paused, (std::vector<json>{true, true}));
    // No call is left waiting for its answer. The variable starts as null, which is not equal to
    // an empty array, so a missing "unanswered" line would fail as well.
    EXPECT_EQ(unanswered, json::array());
}

// A recording refused by the user keeps nothing: no MP3 under its name,
// an earlier file under the name untouched, no scratch files.
TEST_F(AudioScriptTest, ARefusedMicrophoneLeavesNoRecording) {
    // This is where "_doc/p/" lies inside the sandbox. It is created before the run so that an
    // earlier recording can be waiting there.
    const fs::path folder = root / "sandbox" / "Library" / "Applications" / "Quorvel" / "Documents" / "p";
    fs::create_directories(folder);
    std::ofstream(folder / "kept.mp3") << "an earlier recording";
    // Sent before each of the two recordings, so that both start from an undecided permission and
    // are refused at the question.
    const json refuse{{"event", "microphone"}, {"permission", "notDetermined"}, {"grant", false}};
    int status = 0;
    const auto answers = answersTo(
        run({refuse, recorderCall("record", {"p1", "cb", {{"format", "mp3"}, {"filename", "_doc/p/refused.mp3"}}}),
             {{"wait", 1000}}, refuse,
             recorderCall("record", {"p2", "cb2", {{"format", "mp3"}, {"filename", "_doc/p/kept.mp3"}}}),
             {{"wait", 1000}}},
            &status),
        {"cb", "cb2"});
    EXPECT_EQ(status, 0);
    ASSERT_EQ(answers.size(), 2u);
    // A new name and a name already in use must be refused in exactly the same way.
    for (const char* cb : {"cb", "cb2"}) {
        EXPECT_EQ(answers.at(cb)["status"], 2) << cb;
        EXPECT_EQ(answers.at(cb)["payload"]["code"], 2) << cb;
        EXPECT_EQ(answers.at(cb)["payload"]["message"], "unauthorized") << cb;
    }
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
    // The listing must hold the earlier file alone, which rules out both an empty refused.mp3 and
    // scratch files beside either name.
    EXPECT_EQ(files, std::vector<std::string>{"kept.mp3"});
    std::ifstream kept(folder / "kept.mp3");
    // Reads the file to its end. The name surviving is not enough: a recorder that opened the file
    // for writing would have emptied it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "an earlier recording");
}

// WAV copies of AMR sources left by a run that ended with players open are
// gone at the next start; the temporary folder's other files stay.
TEST_F(AudioScriptTest, StartUpRemovesLeftoverPlayerCopiesOnly) {
    const fs::path tmp = root / "sandbox" / "tmp";
    fs::create_directories(tmp);
    // Two names have the form of a player copy, one of them with nothing between the underscore
    // and the extension, and two belong to other features.
    for (const char* name : {"audio_.wav", "audio_3.wav", "compressVideo_2026-01-01-10:00:00-000.mp4", "17.png"})
        std::ofstream(tmp / name) << "left";
    int status = 0;
    // Any script would do, since the clearing happens at the start. This one opens no player, so
    // no new copy can appear.
    run({{{"show", "audioSession"}}}, &status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(tmp)) files.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before the comparison.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"17.png", "compressVideo_2026-01-01-10:00:00-000.mp4"}));
}

}  // namespace audio_script_tests
