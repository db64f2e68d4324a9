// Steps of the players, the recorders and the native views.
#include "app/tests/SequenceSweep.hpp"


namespace sequence_sweep {

// Supplies the random steps for audio players, recorders and native views, in tables whose entries
// pair a name and a group with a function that adds calls or event lines through the generator. A
// step that makes a player, recorder or view stores its id with the frame it was made in; the
// steps that act on one pick such a pair, send the call with that frame, and add nothing while the
// list is empty. Nothing here takes an entry out again, so a closed player or a stopped recorder
// can still be picked later.
std::vector<StepKind> playerSteps() {
    return {
        {"player", "players", 4,
         [](Gen& g) {
             const std::string p = g.obj("pl");
             json options{{"src", kAudioFiles[g.m.below(3)]}};
             // Two of the four slots hold 0, and the test below takes 0 as false, so those draws
             // leave startTime out altogether instead of sending it as 0. Only 1 and 30 reach the
             // options.
             static const int starts[] = {0, 0, 1, 30};
             if (int start = starts[g.m.below(4)]) options["startTime"] = start;
             g.call("Audio", "AudioSyncExecMethod", {"CreatePlayer", {p, options}}, true);
             g.call("Audio", "AudioExecMethod", {"addEventListener", {p, "ended", g.id("ended")}});
             g.call("Audio", "AudioExecMethod", {"play", {p, g.id("play")}});
             g.repeatable();
             g.m.players.emplace_back(p, g.frame);
         }},
        {"play", "players", 3,
         [](Gen& g) {
             if (g.m.players.empty()) return;
             const auto& [p, on] = g.m.pick(g.m.players);
             g.call("Audio", "AudioExecMethod", {"play", {p, g.id("play")}}, false, on);
             g.repeatable();
         }},
        {"player move", "players", 4,
         [](Gen& g) {
             if (g.m.players.empty()) return;
             const auto& [p, on] = g.m.pick(g.m.players);
             switch (g.m.below(4)) {
             case 0: g.call("Audio", "AudioExecMethod", {"pause", {p}}, false, on); break;
             case 1: g.call("Audio", "AudioExecMethod", {"stop", {p}}, false, on); break;
             case 2: g.call("Audio", "AudioExecMethod", {"close", {p}}, false, on); break;
             default: {
                 static const double to[] = {0.2, 0.9, 30};
                 g.call("Audio", "AudioExecMethod", {"seekTo", {p, to[g.m.below(3)]}}, false, on);
             }
             }
         }},

        {"play then stop", "players", 2,
         [](Gen& g) {
             // A stop while a play waits for its end: the play hears that it was stopped.
             if (g.m.players.empty()) return;
             // One pick serves both calls. A second pick before the stop could land on another
             // player, and then the stop would not meet the play that waits.
             const auto& [p, on] = g.m.pick(g.m.players);
             g.call("Audio", "AudioExecMethod", {"play", {p, g.id("play")}}, false, on);
             g.repeatable();
             g.call("Audio", "AudioExecMethod", {"stop", {p}}, false, on);
         }},
        {"player again", "players", 2,
         [](Gen& g) {
             if (g.m.players.empty()) return;
             const auto& [p, on] = g.m.pick(g.m.players);
             switch (g.m.below(4)) {
             case 0: g.call("Audio", "AudioExecMethod", {"resume", {p}}, false, on); break;
             case 1:
                 g.call("Audio", "AudioExecMethod", {"setStyles", {p, {{"src", kAudioFiles[g.m.below(3)]}, {"loop", g.m.coin()}}}},
                        false, on);
                 break;
             case 2: g.call("Audio", "AudioExecMethod", {"playbackRate", {p, g.m.coin() ? 2.0 : 0.5}}, false, on); break;
             // The id is in the list already, so this case adds no entry; a second one would only
             // make the same player more likely to be picked.
             default:
                 // A new player over the id of one still playing.
                 g.call("Audio", "AudioSyncExecMethod", {"CreatePlayer", {p, {{"src", kAudioFiles[g.m.below(3)]}}}}, true, on);
             }
         }},
        {"audio session", "players", 2,
         [](Gen& g) {
             static const char* const commands[] = {"play", "pause", "togglePlayPause", "nextTrack"};
             switch (g.m.below(3)) {
             // Began and ended are drawn independently, so an interruption can end without having
             // begun. These lines name no player, which is why the step has no check for an empty
             // list.
             case 0: g.line({{"event", "audioInterruption"}, {"state", g.m.coin() ? "began" : "ended"}}); break;
             case 1: g.line({{"event", "audioRouteChange"}, {"reason", "oldDeviceUnavailable"}}); break;
             default: g.line({{"event", "remoteCommand"}, {"command", commands[g.m.below(4)]}});
             }
         }},
    };
}

std::vector<StepKind> recordingSteps() {
    return {
        {"microphone", "recording", 2,
         [](Gen& g) {
             static const char* const permissions[] = {"granted", "notDetermined", "denied"};
             // Permission and grant are separate draws, so all six pairs can occur, such as denied
             // with grant true.
             g.line({{"event", "microphone"}, {"permission", permissions[g.m.below(3)]}, {"grant", g.m.coin()}});
         }},
        {"record", "recording", 4,
         [](Gen& g) {
             static const char* const formats[] = {"amr", "wav", "mp3"};
             // The condition covers both names before the question mark, so either one gives a
             // bound of 3. With 2 the draw is 0 or 1, amr or wav; mp3 has to stay last in the
             // array for this to leave it out.
             const std::string format = formats[g.m.below(g.longRun() || kMp3InDefaultSeeds ? 3 : 2)];
             const std::string r = g.obj("rec");
             g.call("Audio", "RecorderExecMethod",
                    {"record", {r, g.id("rec"), {{"format", format}, {"filename", "_doc/sweep/" + r + "." + format}}}});
             g.repeatable();
             g.m.recorders.emplace_back(r, g.frame);
         }},
        {"recorder move", "recording", 3,
         [](Gen& g) {
             if (g.m.recorders.empty()) return;
             const auto& [r, on] = g.m.pick(g.m.recorders);
             g.call("Audio", "RecorderExecMethod", {g.m.coin() ? "stop" : "pause", {r}}, false, on);
         }},
    };
}

std::vector<StepKind> viewSteps() {
    return {
        {"view", "views", 3,
         [](Gen& g) {
             const std::string v = g.obj("v");
             // The view gets two ids, v with js added and plain v. The plain one is stored and is
             // what the animation steps send, so the two must not be swapped.
             g.call("NativeObj", "View",
                    {v + "js", v, {{"left", 0}, {"top", 0}, {"width", 200}, {"height", 100}},
                     {{{"tag", "rect"}, {"id", "bar"}, {"color", "#3366CC"},
                       {"position", {{"left", 10}, {"top", 10}, {"width", 100}, {"height", 30}}}}}});
             g.m.views.emplace_back(v, g.frame);
         }},
        {"animation", "views", 3,
         [](Gen& g) {
             if (g.m.views.empty()) return;
             const auto& [v, on] = g.m.pick(g.m.views);
             g.call("NativeObj", "startAnimation",
                    {{{"type", "slide-in-right"}, {"duration", 300}}, {{"viewId", v}}, nullptr, g.id("anim")}, false, on);
             g.repeatable();
         }},
        {"clear animation", "views", 2, [](Gen& g) { g.call("NativeObj", "clearAnimation", json::array()); }},
        {"view animate", "views", 2,
         [](Gen& g) {
             if (g.m.views.empty()) return;
             const auto& [v, on] = g.m.pick(g.m.views);
             g.call("NativeObj", "view_animate", {nullptr, v, {{"type", "fade-in"}, {"duration", 200}}, g.id("animate")}, false, on);
             g.repeatable();
         }},
        {"bitmap", "views", 3,
         [](Gen& g) {
             // A bitmap made, then one of what it answers later.
             const std::string b = g.obj("bmp");
             // Unlike players and views, the bitmap is not stored, so just the one call chosen
             // below works on it; a save therefore meets a bitmap that nothing was loaded into.
             g.call("NativeObj", "Bitmap", {b, b});
             switch (g.m.below(4)) {
             case 0: g.call("NativeObj", "load", {b, "_www/photo.jpg", g.id("load")}); break;
             case 1:
                 g.call("NativeObj", "loadBase64Data",
                        {b, "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
                         g.id("base64")});
                 break;
             case 2: g.call("NativeObj", "save", {b, "_doc/sweep-bitmap/" + b + ".png", {{"format", "png"}}, g.id("save")}); break;
             default: g.call("NativeObj", "captureWebview", {b, g.frame.empty() ? "" : g.frame, g.id("capture"), json::object()});
             }
             g.repeatable();
         }},
    };
}

}  // namespace sequence_sweep
