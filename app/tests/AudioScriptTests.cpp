// The audio script lines through the executable: remote commands reach a
// player with background control, an interruption pauses it, and the
// now-playing display and the audio session can be looked at.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/tests/support/TestEnvironment.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class AudioScriptTest : public qvtest::PlatformTest {
protected:
    // Runs the lines through the executable; every line it printed, and its exit status.
    std::vector<json> run(const std::vector<json>& lines, int* status) {
        const fs::path script = root / "audio.jsonl";
        {
            std::ofstream out(script);
            for (const auto& l : lines) out << l.dump() << "\n";
        }
        const fs::path out = root / "out.txt";
        const std::string cmd = std::string("'") + QV_APP_EXE + "' --sandbox '" + (root / "sandbox").string() +
                                "' --script '" + script.string() + "' >'" + out.string() + "' 2>/dev/null";
        const int rc = std::system(cmd.c_str());
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        std::vector<json> printed;
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);) printed.push_back(json::parse(line, nullptr, false));
        return printed;
    }
    static json call(const std::string& action, json args, bool sync = false) {
        json line{{"feature", "Audio"}, {"action", action}, {"args", std::move(args)}};
        if (sync) line["sync"] = true;
        return line;
    }
};

}  // namespace

TEST_F(AudioScriptTest, RemoteCommandsInterruptionsAndLooks) {
    const json player = json::array({"p", {{"backgroundControl", true}, {"title", "Song"}, {"singer", "Ada"}}});
    int status = 0;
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
    for (const auto& p : printed) {
        if (p.contains("show")) shows.push_back(p);
        if (p.contains("event")) events.push_back(p);
        if (p.contains("callbackId")) answers.push_back(p["callbackId"].get<std::string>());
    }
    ASSERT_EQ(shows.size(), 3u);
    EXPECT_EQ(shows[0]["value"], (json{{"info", {{"title", "Song"}, {"artist", "Ada"}, {"duration", 0.0},
                                                 {"elapsedTime", 0.0}, {"rate", 0}}},
                                       {"receivingRemoteEvents", true}}));
    EXPECT_EQ(shows[1]["value"], (json{{"category", "playback"}, {"active", false}, {"routeOverride", "speaker"}}));
    EXPECT_EQ(shows[2]["value"], (json{{"info", nullptr}, {"receivingRemoteEvents", false}}));

    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0]["result"], json(1));
    EXPECT_EQ(events[1]["result"], json(0));  // no such command
    EXPECT_EQ(events[2]["result"], json(1));
    EXPECT_EQ(answers, (std::vector<std::string>{"on-next", "on-play", "on-pause"}));
}
