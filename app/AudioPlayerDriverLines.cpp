/*
 * Lets a script play the system's part in audio playback and look at the outcome. Three events
 * check their one text key and pass it to the shared RemoteCommandCenter or AudioSession; two
 * shows read the shared NowPlayingInfoCenter and AudioSession without changing them. Event
 * handlers answer with a JSON value: a result, null when there is nothing to report, or an object
 * with "error".
 */
#include "app/AudioPlayerDriverLines.hpp"

#include "host/HeadlessDriver.hpp"
#include "platform/AudioPlayback.hpp"

using nlohmann::json;
using platform::audio::AudioSession;
using platform::audio::NowPlayingInfoCenter;
using platform::audio::RemoteCommandCenter;

namespace {

json playerLineError(const std::string& text) { return json{{"error", text}}; }

// A text field of the line, or nothing.
const std::string* textOf(const json& line, const char* key) {
    // A value that is not a string counts as missing. The pointer leads into the line itself, so
    // it is good only while the line lives and stays unchanged.
    auto it = line.find(key);
    return it != line.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

json showNowPlaying() {
    const auto& center = NowPlayingInfoCenter::shared();
    json info = nullptr;
    // No info, or info that is not an object, leaves null in the result. An object with none of
    // the keys below gives {} instead, so the two cases can be told apart.
    if (const auto& current = center.nowPlayingInfo(); current && current->is_object()) {
        info = json::object();
        // Keys are copied one by one: a field the current info lacks stays out, and one that is
        // not in this list is not shown.
        for (const char* key : {"title", "albumTitle", "artist", "artwork", "duration", "elapsedTime", "rate"})
            if (current->contains(key)) info[key] = (*current)[key];
    }
    return json{{"info", info}, {"receivingRemoteEvents", center.receivingRemoteControlEvents()}};
}

json showAudioSession() {
    // Any route override other than Speaker is shown as "none".
    const auto& session = AudioSession::shared();
    return json{{"category", session.category()},
                {"active", session.isActive()},
                {"routeOverride", session.routeOverride() == AudioSession::RouteOverride::Speaker ? "speaker" : "none"}};
}

}  // namespace

void registerAudioPlayerDriverLines() {
    HeadlessDriver::addEvent(
        "remoteCommand",
        R"({"event": "remoteCommand", "command": "play"}   a remote command from the lock screen or a
                 headset: "play", "pause", "togglePlayPause", "nextTrack", "previousTrack" (any other
                 reaches nothing); the result is the number of targets it reached)",
        [](const json& line) -> json {
            const std::string* command = textOf(line, "command");
            if (!command) return playerLineError("a remoteCommand event needs a \"command\" string");
            // The command name is not checked here; an unknown one goes to the center as well, and
            // the number it returns is the result.
            return RemoteCommandCenter::shared().send(*command);
        });
    HeadlessDriver::addEvent(
        "audioInterruption",
        R"({"event": "audioInterruption", "state": "began"}   or "ended": another app takes the audio
                 (a beginning pauses every player))",
        [](const json& line) -> json {
            const std::string* state = textOf(line, "state");
            // The null test has to come first, since the comparisons read through the pointer.
            if (!state || (*state != "began" && *state != "ended"))
                return playerLineError("an audioInterruption event needs \"state\": \"began\" or \"ended\"");
            // Just two words get this far, so false stands for "ended".
            AudioSession::shared().postInterruption(*state == "began");
            return nullptr;
        });
    HeadlessDriver::addEvent(
        "audioRouteChange",
        R"({"event": "audioRouteChange", "reason": "oldDeviceUnavailable"}   headphones pulled out
                 (pauses every player); "newDeviceAvailable" and "categoryChange" change nothing)",
        [](const json& line) -> json {
            const std::string* reason = textOf(line, "reason");
            // Left without a value here: each branch below either assigns it or returns, so
            // postRouteChange gets a reason that was chosen.
            AudioSession::RouteChangeReason r;
            if (reason && *reason == "oldDeviceUnavailable") r = AudioSession::OldDeviceUnavailable;
            else if (reason && *reason == "newDeviceAvailable") r = AudioSession::NewDeviceAvailable;
            else if (reason && *reason == "categoryChange") r = AudioSession::CategoryChange;
            else
                return playerLineError("an audioRouteChange event needs \"reason\": \"oldDeviceUnavailable\", "
                             "\"newDeviceAvailable\" or \"categoryChange\"");
            AudioSession::shared().postRouteChange(r);
            return nullptr;
        });
    HeadlessDriver::addShow("nowPlaying",
                            "the now-playing display: {\"info\": null or {title, albumTitle, artist, artwork "
                            "{width, height}, duration, elapsedTime, rate}, \"receivingRemoteEvents\"}",
                            showNowPlaying);
    HeadlessDriver::addShow("audioSession",
                            "the audio session: {\"category\", \"active\", \"routeOverride\": \"speaker\" or \"none\"}",
                            showAudioSession);
}
