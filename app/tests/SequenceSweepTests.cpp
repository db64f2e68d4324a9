// Sequences of short moves, as a user and a page make them: a call left
// waiting (a dialog shown, a player playing, a recording running, a payment,
// login or share sent), then moves that act on what is open (the same call
// again, closes, ends and stops, application events, peer answers, the user's
// taps, the clock). The surface sweep shows that each method answers alone;
// this one shows that no call is stranded by what happens between its start
// and its end.
//
// Each sequence comes from a seed: 10 to 40 steps drawn from two or three
// features and the moves every feature shares, each page call on a window
// open at that moment, played through the driver's script lines on a fresh
// launch. A fixed settling follows (the clock runs out, the user walks away,
// every peer gives up, the application leaves and comes back, the page stops
// its recordings and closes its players). Then every opened call has had
// exactly one final answer (or is a stream, a listed release or a listed
// wait), nothing is presented, nothing but page content is on screen, the
// connector's loading view and mask are gone and no work is in flight.
//
// A failing sequence is cut down, step by step, to the shortest one that
// still fails the same way, and printed as script lines the executable
// replays. The lines of the sequence running are also written, before they
// run, to sequence-sweep-current.jsonl in the working directory, so an abort
// still leaves them.
//
// QV_SEQUENCE_SWEEP_SECONDS=N runs sequences of new seeds for N seconds
// instead of the fixed ones; QV_SEQUENCE_SWEEP_SEED=S runs seed S alone;
// QV_SEQUENCE_SWEEP_VERBOSE=1 prints each sequence's lines, time and failures.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/AppDelegate.hpp"
#include "app/AppMain.hpp"
#include "app/AudioDriverLines.hpp"
#include "app/DriverLines.hpp"
#include "app/LoginDriverLines.hpp"
#include "app/ProcessReset.hpp"
#include "app/WeChatHostsOption.hpp"
#include "app/tests/CallLedgerChecks.hpp"
#include "connectors/alipay/AlipaySDK.hpp"
#include "connectors/alipay/tests/GatewayFrameSupport.hpp"
#include "connectors/alipay/webcashier/APayLoadView.hpp"
#include "connectors/alipay/webcashier/MQPWebService.hpp"
#include "connectors/wechat/WXApi.hpp"
#include "connectors/wechat/WapAuthHandler.hpp"
#include "connectors/wechat/WeChatIdentityHandler.hpp"
#include "host/H5PUIToast.hpp"
#include "host/PTPathUtil.hpp"
#include "host/HeadlessDriver.hpp"
#include "host/QVUnityHandleMediator.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "host/SLVAppEnvironment.hpp"
#include "host/SLVCore.hpp"
#include "host/StorageManager.hpp"
#include "host/UserActors.hpp"
#include "platform/Alerts.hpp"
#include "platform/AppleSignIn.hpp"
#include "platform/Applications.hpp"
#include "platform/AsciiText.hpp"
#include "platform/AudioPlayback.hpp"
#include "platform/Bundle.hpp"
#include "platform/Crypto.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/PropertyList.hpp"
#include "platform/Reachability.hpp"
#include "platform/RecorderStandIn.hpp"
#include "platform/Sandbox.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/ShareSheet.hpp"
#include "platform/SimulatedWallet.hpp"
#include "platform/SimulatedWeChat.hpp"
#include "platform/SystemClock.hpp"
#include "platform/UIApplication.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "platform/tests/support/TestEnvironment.hpp"
#include "plugins/files_media/PGAudio.hpp"

namespace sequence_sweep_tests {

using nlohmann::json;

namespace {

// Sequences of the default run, from seed 1 on.
constexpr std::uint64_t kDefaultSequences = 200;
// The seeds of longer runs start here.
constexpr std::uint64_t kFirstLongRunSeed = 1000000;
// The wall clock of every sequence: a fixed time that moves with the virtual clock.
constexpr double kRunClock = 1.8e9;
// Real milliseconds a sequence's end waits for transfers (all to closed loopback ports).
constexpr std::int64_t kEndWaitMs = 2000;
constexpr const char* kCurrentFile = "sequence-sweep-current.jsonl";
// Whether the default seeds record MP3 too (a running recording is not work
// in flight, whatever its format, so it costs a sequence no real time).
constexpr bool kMp3InDefaultSeeds = true;
// A callback id's length before its "#<step>" suffix: longer than a string
// keeps inside itself, so that a use of a freed id reaches freed memory.
constexpr std::size_t kCallbackIdLength = 24;

// Set once per run, before any sequence is made: the loopback server's base
// URL and the sandbox's documents folder (File takes absolute paths).
std::string g_loopback;
std::string g_documents;

// ---- Steps

// One step's script lines, and the page call a later "again" repeats.
struct Step {
    std::string name;
    std::vector<json> lines;
    int repeatable = -1;  // index into lines
    bool kept = false;    // never dropped when a failing sequence is cut short
};

struct Sequence {
    std::uint64_t seed = 0;
    std::vector<Step> steps;
};

// What the steps drawn so far left open, as far as their lines say: windows,
// sheets, players and recorders, each with the window that made it.
struct Model {
    std::uint64_t seed = 0;
    std::mt19937_64 rng;
    int step = 0;
    std::vector<std::string> windows{""};  // "" is the launch window
    std::vector<std::string> sheets;
    std::vector<std::pair<std::string, std::string>> players;    // id, window
    std::vector<std::pair<std::string, std::string>> recorders;  // id, window
    std::vector<std::pair<std::string, std::string>> views;      // id, window
    std::vector<std::pair<std::string, std::string>> requests;   // XMLHttpRequest id, window
    std::vector<std::string> states;                              // WeChat login states sent
    std::vector<std::pair<json, int>> calls;                      // repeatable calls, with their step

    std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
    template <class T>
    const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
    bool coin() { return below(2) == 0; }
};

// Builds one step's lines.
struct Gen {
    Model& m;
    Step& s;
    std::string frame;  // the window the step's page calls run on

    // A callback id of this step: the suffix keeps answers of different steps apart.
    std::string id(const std::string& name) const {
        std::string padded = name + "-cb";
        while (padded.size() < kCallbackIdLength) padded += "-pad";
        return padded + "#" + std::to_string(m.step);
    }
    // Steps that take real time (slow replies, the cashier gateway) are only
    // for the long runs' seeds.
    bool longRun() const { return m.seed >= kFirstLongRunSeed; }
    // An object id (window, player, sheet...) of this step.
    std::string obj(const std::string& name) const { return name + "-" + std::to_string(m.step); }
    json& call(const std::string& feature, const std::string& action, json args, bool sync = false,
               const std::string& on = "\x01") {
        json line{{"feature", feature}, {"action", action}, {"args", std::move(args)}};
        const std::string& where = on == "\x01" ? frame : on;
        if (!where.empty()) line["frame"] = where;
        if (sync) line["sync"] = true;
        s.lines.push_back(std::move(line));
        return s.lines.back();
    }
    // The last line added is what "again" repeats.
    void repeatable() { s.repeatable = static_cast<int>(s.lines.size()) - 1; }
    void line(json l) { s.lines.push_back(std::move(l)); }
};

std::string percent(const std::string& text) { return platform::percentEscape(text, "-_.~"); }

// A WeChat answer of a message kind ("2020" share, "2070" mini program) in the answer URL.
std::string wechatMessageAnswer(const std::string& command, const std::string& result) {
    json response = {{"command", command}, {"result", result}, {"returnFromApp", "1"}, {"sdkver", "2.0.5"}};
    if (command == "2070" && result == "0") response["messageExt"] = "sweep-ext";
    const auto bytes = platform::writeBinaryPropertyList(response);
    const std::string data = bytes ? platform::crypto::base64Encode(*bytes) : "";
    return "wxdemoappid0001://platformId=wechat?_wechat_sdk_biz_data_len=" + std::to_string(data.size()) +
           "&_wechat_sdk_biz_data=" + percent(data);
}

std::string walletAnswer(const std::string& status) {
    json memo{{"ResultStatus", status},
              {"memo", status == "9000" ? "" : "sweep"},
              {"result", status == "9000" ? "success=\"true\"" : ""}};
    json answer{{"memo", memo}, {"safepaySDKVer", "15.8.30"}};
    return "quorveldemo://safepay/?" + percent(answer.dump());
}

// Opens and shows a window of this step; its id.
std::string openWindow(Gen& g) {
    const std::string w = g.obj("w");
    g.call("UI", "execMethod", {"NWindow", "NWindow", {w, {"second.html", {{"top", "0px"}}, g.id("win"), nullptr, json::object()}}});
    g.call("UI", "execMethod", {"UI", "show", {w, {"none", 0, nullptr, g.id("show")}}});
    return w;
}

struct StepKind {
    const char* name;
    const char* group;  // "" for the moves every feature shares
    int weight;
    std::function<void(Gen&)> make;
};

const char* const kAudioFiles[] = {"_doc/sweep/s.mp3", "_doc/sweep/s.wav", "_doc/sweep/s.amr"};

const std::vector<StepKind>& stepKinds() {
    static const std::vector<StepKind> kinds = {
        // ---- Shared moves
        {"window", "", 3,
         [](Gen& g) {
             const std::string w = openWindow(g);
             g.m.windows.push_back(w);
         }},
        {"close window", "", 3,
         [](Gen& g) {
             if (g.m.windows.size() < 2) return;
             const std::size_t at = 1 + g.m.below(g.m.windows.size() - 1);
             const std::string w = g.m.windows[at];
             g.call("UI", "execMethod", {"UI", "close", {w, {"none", 0}}});
             g.m.windows.erase(g.m.windows.begin() + static_cast<long>(at));
         }},
        {"again", "", 4,
         [](Gen& g) {
             if (g.m.calls.empty()) return;
             const auto& [call, from] = g.m.pick(g.m.calls);
             std::string text = call.dump();
             const std::string was = "#" + std::to_string(from) + "\"", now = "#" + std::to_string(g.m.step) + "\"";
             for (std::size_t at = text.find(was); at != std::string::npos; at = text.find(was, at + now.size()))
                 text.replace(at, was.size(), now);
             g.line(json::parse(text));
         }},
        {"same id again", "", 2,
         [](Gen& g) {
             // The page calls again with a callback id still waiting.
             if (g.m.calls.empty()) return;
             g.line(g.m.pick(g.m.calls).first);
         }},
        {"window move", "", 3,
         [](Gen& g) {
             if (g.m.windows.size() < 2) return;
             const std::string w = g.m.windows[1 + g.m.below(g.m.windows.size() - 1)];
             switch (g.m.below(5)) {
             case 0: g.call("UI", "execMethod", {"UI", "hide", {w, {"none", 0}}}); break;
             case 1: g.call("UI", "execMethod", {"UI", "show", {w, {"none", 0, nullptr, g.id("show")}}}); break;
             case 2: g.call("UI", "execMethod", {"UI", "setStyle", {w, {{"top", "10px"}, {"height", "50%"}}}}); break;
             case 3: g.call("UI", "execMethod", {"UI", "loadURL", {w, {"second.html"}}}); break;
             default: g.call("UI", "execMethod", {"UI", "evalJS", {w, {"document.title = 'x'"}}});
             }
         }},
        {"back key", "", 1, [](Gen& g) { g.line({{"event", "backKey"}}); }},
        {"app event", "", 3,
         [](Gen& g) {
             static const char* const events[] = {"resignActive", "background", "foreground", "becomeActive",
                                                  "memoryWarning"};
             g.line({{"event", events[g.m.below(5)]}});
         }},
        {"user", "", 5,
         [](Gen& g) {
             const std::vector<json> lines = {
                 {{"user", "tap"}, {"index", 0}},
                 {{"user", "tap"}, {"index", 1}},
                 {{"user", "dismiss"}},
                 {{"user", "pick"}, {"kind", "datePicker"}, {"date", "2021/03/04 10:20:00"}},
                 {{"user", "type"}, {"text", "Ada"}},
                 {{"user", "select"}, {"kind", "picker"}, {"column", 0}, {"row", 1}},
             };
             g.line(g.m.pick(lines));
         }},
        {"wait", "", 4,
         [](Gen& g) {
             static const int waits[] = {100, 1000, 5000};
             g.line({{"wait", waits[g.m.below(3)]}});
         }},

        // ---- Dialogs
        {"alert", "dialogs", 3,
         [](Gen& g) {
             g.call("NativeUI", "alert", {nullptr, {"Saved", g.id("alert"), "Note"}});
             g.repeatable();
         }},
        {"confirm", "dialogs", 3,
         [](Gen& g) {
             g.call("NativeUI", "confirm",
                    {nullptr, {"Delete?", g.id("confirm"), {{"verticalAlign", g.m.coin() ? "bottom" : "center"}}}});
             g.repeatable();
         }},
        {"prompt", "dialogs", 3,
         [](Gen& g) {
             g.call("NativeUI", "prompt", {nullptr, {"Name?", g.id("prompt"), "Name", "first name"}});
             g.repeatable();
         }},
        {"sheet", "dialogs", 3,
         [](Gen& g) {
             const std::string sheet = g.obj("sheet");
             json options = g.m.below(3) == 0
                                ? json{{"title", "only title"}}
                                : json{{"title", "Share"}, {"cancel", "Cancel"}, {"buttons", {{{"title", "Mail"}}}}};
             g.call("NativeUI", "actionSheet", {nullptr, {options, g.id("sheet"), sheet}});
             g.repeatable();
             g.m.sheets.push_back(sheet);
         }},
        {"close sheet", "dialogs", 2,
         [](Gen& g) {
             if (g.m.sheets.empty()) return;
             g.call("NativeUI", "_NativeObj_close", {g.m.pick(g.m.sheets)});
         }},
        {"date picker", "dialogs", 2,
         [](Gen& g) {
             g.call("NativeUI", g.m.coin() ? "pickDate" : "pickTime", {"k", {g.id("date"), {{"title", "When"}}}});
             g.repeatable();
         }},
        {"picker over a closing window", "dialogs", 1,
         [](Gen& g) {
             // A window shows a picker and closes with it on screen.
             const std::string w = openWindow(g);
             if (g.m.coin())
                 g.call("NativeUI", g.m.coin() ? "pickDate" : "pickTime", {"k", {g.id("date"), {{"title", "When"}}}}, false, w);
             else
                 g.call("NativeUI", "showPicker",
                        {{{"range", json::array({json::array({"a", "b"})})}}, g.id("pcancel"), g.id("pok"), g.id("pchange")},
                        false, w);
             g.line({{"wait", 100}});
             g.call("UI", "execMethod", {"UI", "close", {w, {"none", 0}}});
         }},
        {"list picker", "dialogs", 2,
         [](Gen& g) {
             g.call("NativeUI", "showPicker",
                    {{{"range", json::array({json::array({"a", "b"}), json::array({"x", "y"})})}}, g.id("pcancel"),
                     g.id("pok"), g.id("pchange")});
             g.repeatable();
         }},
        {"waiting view", "dialogs", 2,
         [](Gen& g) {
             if (g.m.coin()) {
                 g.call("NativeUI", "WaitingView", {"loading", {"Loading...", json::object(), g.id("waiting")}});
                 g.repeatable();
             } else {
                 g.call("NativeUI", "closeWaiting", json::array());
             }
         }},

        {"toast", "dialogs", 2,
         [](Gen& g) {
             if (g.m.coin())
                 g.call("NativeUI", "toast", {nullptr, {"Saved", {{"duration", g.m.coin() ? "long" : "short"}}}});
             else
                 g.call("NativeUI", "closeToast", json::array());
         }},
        {"menu", "dialogs", 2,
         [](Gen& g) {
             if (g.m.coin())
                 g.call("NativeUI", "showMenu",
                        {nullptr, {{{"title", "More"}}, {{{"title", "One"}}, {{"title", "Two"}, {"checked", true}}}, g.id("menu")}});
             else
                 g.call("NativeUI", "hideMenu", json::array());
         }},
        {"update picker", "dialogs", 2,
         [](Gen& g) {
             g.call("NativeUI", "updatePicker",
                    {{{"range", json::array({json::array({"c", "d", "e"}), json::array({"z"})})}}});
         }},

        // ---- Players
        {"player", "players", 4,
         [](Gen& g) {
             const std::string p = g.obj("pl");
             json options{{"src", kAudioFiles[g.m.below(3)]}};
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
             default:
                 // A new player over the id of one still playing.
                 g.call("Audio", "AudioSyncExecMethod", {"CreatePlayer", {p, {{"src", kAudioFiles[g.m.below(3)]}}}}, true, on);
             }
         }},
        {"audio session", "players", 2,
         [](Gen& g) {
             static const char* const commands[] = {"play", "pause", "togglePlayPause", "nextTrack"};
             switch (g.m.below(3)) {
             case 0: g.line({{"event", "audioInterruption"}, {"state", g.m.coin() ? "began" : "ended"}}); break;
             case 1: g.line({{"event", "audioRouteChange"}, {"reason", "oldDeviceUnavailable"}}); break;
             default: g.line({{"event", "remoteCommand"}, {"command", commands[g.m.below(4)]}});
             }
         }},

        // ---- Recording
        {"microphone", "recording", 2,
         [](Gen& g) {
             static const char* const permissions[] = {"granted", "notDetermined", "denied"};
             g.line({{"event", "microphone"}, {"permission", permissions[g.m.below(3)]}, {"grant", g.m.coin()}});
         }},
        {"record", "recording", 4,
         [](Gen& g) {
             static const char* const formats[] = {"amr", "wav", "mp3"};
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

        // ---- Native views
        {"view", "views", 3,
         [](Gen& g) {
             const std::string v = g.obj("v");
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

        // ---- WeChat
        {"wechat peer", "wechat", 2,
         [](Gen& g) {
             // Now and then WeChat is not there: a login goes to its web login.
             g.line({{"peer", "wechat"}, {"installed", g.m.below(4) != 0}, {"answers", g.m.coin()}, {"errCode", g.m.coin() ? 0 : -2}});
         }},
        {"wxpay", "wechat", 3,
         [](Gen& g) {
             g.call("Payment", "getChannels", {g.id("channels")});
             g.call("Payment", "request",
                    {"wxpay",
                     {{"appid", "wxdemoappid0001"}, {"partnerid", "1900000109"}, {"prepayid", g.obj("wxprepay")},
                      {"package", "Sign=WXPay"}, {"noncestr", "5K8264ILTKCH16CQ"}, {"timestamp", "1765500200"},
                      {"sign", "C380BEC2BFD727A4B6845133519F3AD6"}},
                     g.id("wxpay")});
             g.repeatable();
         }},
        {"wechat login", "wechat", 3,
         [](Gen& g) {
             const std::string state = g.obj("s");
             g.call("OAuth", "getServices", {g.id("services")});
             g.call("OAuth", g.m.coin() ? "login" : "authorize", {"weixin", g.id("login"), {{"state", state}}});
             g.repeatable();
             g.m.states.push_back(state);
         }},
        {"wechat share", "wechat", 3,
         [](Gen& g) {
             g.call("Share", "getServices", {g.id("shares")});
             if (g.m.coin())
                 g.call("Share", "send",
                        {g.id("share"), "weixin",
                         {{"type", "text"}, {"content", "Hello"}, {"extra", {{"scene", "WXSceneSession"}}}}});
             else
                 g.call("Share", "launchMiniProgram",
                        {g.id("mini"), "weixin", {{"id", "gh_d43f693ca31f"}, {"path", "pages/index/index"}, {"type", 0}}});
             g.repeatable();
         }},
        {"wechat answer", "wechat", 3,
         [](Gen& g) {
             const std::string code = g.m.coin() ? "0" : "-2";
             std::string url;
             switch (g.m.below(4)) {
             case 0: {
                 const std::string state = g.m.states.empty() ? "none" : g.m.pick(g.m.states);
                 url = "wxdemoappid0001://oauth?" + std::string(code == "0" ? "code=SWEEPCODE&" : "") + "state=" + state;
                 break;
             }
             case 1: url = "wxdemoappid0001://pay/?returnKey=&ret=" + code; break;
             case 2: url = wechatMessageAnswer("2020", code); break;
             default: url = wechatMessageAnswer("2070", code);
             }
             g.line({{"event", "openURL"}, {"url", url}});
         }},

        // ---- The Alipay wallet
        {"wallet peer", "wallet", 2,
         [](Gen& g) {
             static const char* const statuses[] = {"9000", "6001", "4000"};
             g.line({{"peer", "wallet"}, {"installed", true}, {"answers", g.m.coin()}, {"resultStatus", statuses[g.m.below(3)]}});
         }},
        {"alipay", "wallet", 4,
         [](Gen& g) {
             g.call("Payment", "getChannels", {g.id("channels")});
             g.call("Payment", "request",
                    {"alipay",
                     "partner=\"2088000000000001\"&out_trade_no=\"" + g.obj("SW") +
                         "\"&subject=\"sweep\"&total_fee=\"0.01\"",
                     g.id("alipay")});
             g.repeatable();
         }},
        {"wallet away", "wallet", 1,
         [](Gen& g) {
             // Without the wallet a payment goes to the cashier gateway and
             // its web cashier, whose replies take real time: long runs only.
             if (!g.longRun()) return;
             g.line({{"peer", "wallet"}, {"installed", g.m.coin()}});
         }},
        {"cashier", "wallet", 2,
         [](Gen& g) {
             if (!g.longRun()) return;
             g.line({{"wait", 1400}});
             g.line({{"webview", "check"}, {"status", 200}});
             switch (g.m.below(4)) {
             case 0: g.line({{"webview", "cashier"}, {"tap", "back"}}); break;
             case 1: g.line({{"webview", "cashier"}, {"navigate", "sdklite://h5quit?resultStatus=6001&memo=quit"}}); break;
             case 2: g.line({{"webview", "cashier"}, {"finish", true}}); break;
             default: break;  // left on screen
             }
         }},
        {"wallet answer", "wallet", 3,
         [](Gen& g) {
             static const char* const statuses[] = {"9000", "6001", "4000"};
             g.line({{"event", "openURL"}, {"url", walletAnswer(statuses[g.m.below(3)])}});
         }},

        // ---- The system share sheet
        {"system share", "share", 3,
         [](Gen& g) {
             g.call("Share", "sendWithSystem", {g.id("system"), {{"content", "A page"}, {"href", "https://demo.quorvel.io/a"}}});
             g.repeatable();
         }},
        {"share sheet", "share", 3,
         [](Gen& g) { g.line({{"user", "shareSheet"}, {"completed", g.m.coin()}}); }},

        // ---- XMLHttpRequest against the loopback server
        {"xhr", "network", 4,
         [](Gen& g) {
             // "/slow" answers after a second of real time: long runs only.
             static const char* const paths[] = {"/fast", "/cut", "/missing", "/slow"};
             const std::string x = g.obj("x");
             g.call("XMLHttpRequest", "open", {x, g.m.coin() ? "GET" : "POST", g_loopback + paths[g.m.below(g.longRun() ? 4 : 3)],
                                               nullptr, nullptr, 30000});
             g.call("XMLHttpRequest", "send", {x, g.id("xhr"), g.m.coin() ? json("body") : json(nullptr)});
             g.repeatable();
             g.m.requests.emplace_back(x, g.frame);
         }},
        {"xhr abort", "network", 2,
         [](Gen& g) {
             if (g.m.requests.empty()) return;
             const auto& [x, on] = g.m.pick(g.m.requests);
             g.call("XMLHttpRequest", "abort", {x}, false, on);
         }},

        // ---- Files in the sandbox, and the document chooser
        {"file", "files", 4,
         [](Gen& g) {
             const std::string dir = g_documents + "/sweep-files";
             const std::string name = g.m.coin() ? "a.txt" : "b.txt";
             switch (g.m.below(5)) {
             case 0: g.call("File", "getFile", {g.id("file"), {dir, name, {{"create", true}}}}); break;
             case 1: g.call("File", "write", {g.id("write"), {dir + "/" + name, "hello", 0}}); break;
             case 2: g.call("File", "readAsText", {g.id("read"), {dir + "/" + name}}); break;
             case 3: g.call("File", "copyTo", {g.id("copy"), {dir + "/" + name, dir, "c-" + name}}); break;
             default: g.call("File", "remove", {g.id("remove"), {dir + "/" + name}});
             }
             g.repeatable();
         }},
        {"file folder", "files", 1,
         [](Gen& g) { g.call("File", "getDirectory", {g.id("dir"), {g_documents, "sweep-files", {{"create", true}}}}); }},
        {"chooser", "files", 3,
         [](Gen& g) {
             g.call("File", "chooseFile", {g.id("choose"), {{"multiple", g.m.coin()}}});
             g.repeatable();
         }},
        {"chooser answer", "files", 2,
         [](Gen& g) {
             if (g.m.coin()) g.line({{"user", "pick"}, {"kind", "documentPicker"}, {"files", {g_documents + "/sweep/s.wav"}}});
             else g.line({{"user", "dismiss"}, {"kind", "documentPicker"}});
         }},

        // ---- Zip
        {"zip", "zip", 4,
         [](Gen& g) {
             const std::string z = "_doc/sweep-zip/" + g.obj("z") + ".zip";
             switch (g.m.below(3)) {
             case 0: g.call("Zip", "compress", {"_www/second.html", z, g.id("zip")}); break;
             case 1: g.call("Zip", "decompress", {g.m.coin() ? z : "_doc/sweep/s.wav", "_doc/sweep-unzip", g.id("unzip")}); break;
             default:
                 g.call("Zip", "compressImage",
                        {{{"src", "_www/photo.jpg"}, {"dst", "_doc/sweep-zip/" + g.obj("i") + ".jpg"}, {"width", "50%"}},
                         g.id("image")});
             }
             g.repeatable();
         }},

        // ---- Storage and cookies
        {"storage", "storage", 4,
         [](Gen& g) {
             switch (g.m.below(5)) {
             case 0: g.call("Storage", "setItemAsync", {g.id("set"), "k", g.obj("v")}); break;
             case 1: g.call("Storage", "getItemAsync", {g.id("get"), "k"}); break;
             case 2: g.call("Storage", "getAllKeysAsync", {g.id("keys")}); break;
             case 3: g.call("Navigator", "setCookie", {"https://demo.quorvel.io/", "s=" + g.obj("c") + "; Path=/"}); break;
             default: g.call("Navigator", "removeAllCookie", json::array());
             }
             g.repeatable();
         }},
        {"cookie read", "storage", 2,
         [](Gen& g) { g.call("Navigator", "getCookie", {"https://demo.quorvel.io/page"}, true); }},

        // ---- The system sign-in
        {"apple peer", "signin", 1,
         [](Gen& g) { g.line({{"peer", "appleid"}, {"outcome", g.m.coin() ? "approve" : "error"}, {"code", 1001}}); }},
        {"apple login", "signin", 3,
         [](Gen& g) {
             g.call("OAuth", "getServices", {g.id("services")});
             g.call("OAuth", g.m.coin() ? "login" : "authorize", {"apple", g.id("apple"), {{"scope", "email"}}});
             g.repeatable();
         }},
    };
    return kinds;
}

const std::vector<std::string>& featureGroups() {
    static const std::vector<std::string> groups = {"dialogs", "players", "recording", "views",   "wechat",
                                                    "wallet",  "share",   "signin",    "network", "files",
                                                    "zip",     "storage"};
    return groups;
}

// The audio files every sequence starts with, as the page records them. A
// sequence in the test starts with the files a first run recorded; a replay
// records them with these lines.
std::vector<json> prelude() {
    std::vector<json> lines;
    const char* const formats[] = {"mp3", "wav", "amr"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string r = std::string("sweep-") + formats[i];
        lines.push_back({{"feature", "Audio"},
                         {"action", "RecorderExecMethod"},
                         {"args", {"record", {r, r + "#0", {{"format", formats[i]}, {"filename", kAudioFiles[i]}}}}}});
        lines.push_back({{"wait", 1500}});
        lines.push_back({{"feature", "Audio"}, {"action", "RecorderExecMethod"}, {"args", {"stop", {r}}}});
    }
    lines.push_back({{"wait", 100}});
    return lines;
}

Sequence makeSequence(std::uint64_t seed) {
    Model m;
    m.seed = seed;
    m.rng.seed(seed);
    Sequence seq;
    seq.seed = seed;
    // Two or three features, and the moves they share.
    std::set<std::string> groups{""};
    const std::size_t count = 2 + m.below(2);
    while (groups.size() < count + 1) groups.insert(m.pick(featureGroups()));
    std::vector<const StepKind*> kinds;
    std::vector<int> weights;
    for (const auto& k : stepKinds())
        if (groups.count(k.group)) {
            kinds.push_back(&k);
            weights.push_back(k.weight);
        }
    std::discrete_distribution<std::size_t> choose(weights.begin(), weights.end());
    // The peer apps are there: without them the WeChat login and the payment
    // go to web servers and gateways, which the sweep leaves out.
    for (const char* peer : {"wechat", "wallet"})
        if (groups.count(peer)) {
            Step s;
            s.name = std::string(peer) + " peer";
            s.lines.push_back({{"peer", peer}, {"installed", true}, {"answers", true}});
            s.kept = true;
            seq.steps.push_back(std::move(s));
        }
    const std::size_t steps = 10 + m.below(31);
    while (seq.steps.size() < steps) {
        const StepKind& kind = *kinds[choose(m.rng)];
        m.step = static_cast<int>(seq.steps.size()) + 1;
        Step s;
        s.name = kind.name;
        Gen g{m, s, m.pick(m.windows)};
        kind.make(g);
        if (s.lines.empty()) continue;  // nothing for it to act on yet
        if (s.repeatable >= 0) m.calls.emplace_back(s.lines[static_cast<std::size_t>(s.repeatable)], m.step);
        seq.steps.push_back(std::move(s));
    }
    // The page stops its recordings and closes its players while settling.
    Step stops;
    stops.name = "stops";
    stops.kept = true;
    for (const auto& [r, on] : m.recorders) {
        json line{{"feature", "Audio"}, {"action", "RecorderExecMethod"}, {"args", {"stop", {r}}}};
        if (!on.empty()) line["frame"] = on;
        stops.lines.push_back(std::move(line));
    }
    for (const auto& [p, on] : m.players) {
        json line{{"feature", "Audio"}, {"action", "AudioExecMethod"}, {"args", {"close", {p}}}};
        if (!on.empty()) line["frame"] = on;
        stops.lines.push_back(std::move(line));
    }
    seq.steps.push_back(std::move(stops));
    return seq;
}

// ---- Running

struct Failure {
    std::string what;    // the rule broken and the call: what a shorter sequence must still show
    std::string detail;  // ids and descriptions
};

struct Outcome {
    std::vector<Failure> failures;
    std::vector<std::string> lines;  // every line run, settling included
};


// The prelude's files, by script path.
using AudioFiles = std::map<std::string, std::string>;

void writeAudioFiles(const AudioFiles& files) {
    auto app = SLVCore::Instance().appManager().getFirstApp();
    for (const auto& [path, bytes] : files) {
        const std::filesystem::path file = PTPathUtil::absolutePath(path, app);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
}

AudioFiles readAudioFiles() {
    AudioFiles files;
    auto app = SLVCore::Instance().appManager().getFirstApp();
    for (const char* path : kAudioFiles) {
        std::ifstream in(PTPathUtil::absolutePath(path, app), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[path] = bytes.str();
    }
    return files;
}


// Shows one part of the platform's state through its script line.
json shown(HeadlessDriver& driver, std::ostringstream& out, const std::string& name) {
    out.str("");
    driver.runLine(json{{"show", name}}.dump());
    auto j = json::parse(out.str(), nullptr, false);
    return j.is_object() && j.contains("value") ? j["value"] : json();
}

// ---- What holds once the sequence has gone quiet, before the settling acts

// The frames open now.
std::set<std::string> openFrames() {
    std::set<std::string> open;
    for (const auto& app : SLVCore::Instance().appManager().apps())
        for (const auto& f : app->appWindow().allFrames()) open.insert(f->frameID());
    return open;
}

// Everything shown, from the three listings, each entry naming its page frame
// under "frame".
std::vector<json> screenEntries(HeadlessDriver& driver, std::ostringstream& out) {
    std::vector<json> all;
    const json presented = shown(driver, out, "presented");
    if (presented.is_array())
        for (const auto& p : presented) all.push_back(p);
    for (const auto& item : host::UserActors::inspect()) all.push_back(item);
    const json views = shown(driver, out, "windowViews");
    if (views.is_array())
        for (const auto& v : views)
            all.push_back({{"kind", "windowView"}, {"tag", v.value("tag", "")}, {"frame", v.value("pageFrame", "")}});
    return all;
}

std::string frameOf(const json& entry) {
    const auto f = entry.find("frame");
    return f != entry.end() && f->is_string() ? f->get<std::string>() : std::string();
}

// What stays on screen when its page closed: an alert (a page may show a
// message and close itself; the tap answers nobody) and the Alipay web
// cashier with its mask (a payment in progress stays visible).
bool staysAfterItsPage(const json& entry) {
    const std::string kind = entry.value("kind", "");
    const std::string tag = entry.value("tag", "");
    return kind == "alert" || kind == "alertView" || tag == alipay::MQPWebService::kMaskTag;
}

// What a user would answer on screen: everything but toasts and native views.
bool userAnswers(const json& entry) {
    const std::string kind = entry.value("kind", "");
    return kind != "toast" && kind != "nview" && kind != "windowView";
}

// Why a page call still waits for its final answer, as far as the state of
// the application and its peers shows; "" when nothing would ever answer it.
std::string reasonToWait(const SLVOpenCall& c, const std::vector<json>& screen) {
    if (auto listed = qvtest::listedWaits().find({c.feature, c.method}); listed != qvtest::listedWaits().end())
        return listed->second;
    const bool answeredOnScreen = c.feature == "NativeUI" || c.feature == "Share" || c.feature == "File" ||
                                  c.feature == "OAuth" || c.feature == "Payment";
    if (answeredOnScreen)
        for (const auto& e : screen)
            if (userAnswers(e) && frameOf(e) == c.frameID) return "its page's " + e.value("kind", "?") + " on screen";
    if (c.feature == "Payment")
        for (const auto& e : screen)
            if (e.value("tag", "") == alipay::MQPWebService::kMaskTag) return "the web cashier on screen";
    const bool sentOut = c.feature == "Share" || c.feature == "OAuth" || c.feature == "Payment" ||
                         c.feature == "XMLHttpRequest";
    if (sentOut) {
        if (!platform::SimulatedWeChat::shared().unanswered().empty()) return "a request outstanding at WeChat";
        if (!platform::SimulatedWallet::shared().unanswered().empty()) return "a request outstanding at the wallet";
        if (platform::AppleSignIn::shared().heldCount() > 0) return "a sign-in held by the system";
        if (platform::MainLoop::shared().detachedInFlight() > 0) return "a request in flight";
    }
    if (c.feature != "Audio") return "";
    auto app = SLVCore::Instance().appManager().getFirstApp();
    auto audio = app ? std::dynamic_pointer_cast<PGAudio>(app->getPluginObjFromName("Audio", c.frameID)) : nullptr;
    if (!audio) return "";
    if (c.method == "RecorderExecMethod") return audio->m_pRecorderDic.empty() ? "" : "a recording running or paused";
    for (const auto& [id, ctx] : audio->m_pPlayerDic) {
        if (ctx->jsCallbackId != c.callbackId) continue;
        if (ctx->converting) return "its source being converted";
        const auto item = ctx->player ? ctx->player->currentItem() : nullptr;
        if (!item) return "";
        if (item->status() == platform::audio::ItemStatus::Unknown) return "its source loading";
        if (item->status() != platform::audio::ItemStatus::ReadyToPlay) return "";
        // Paused (by the page, an interruption or a route change), it plays on when resumed.
        if (ctx->player->rate() <= 0) return "a player paused";
        return item->currentTime() < item->duration() ? "a player playing before its end" : "";
    }
    return "";
}

// Nothing a closed page showed is left, and every call still waiting has a
// reason to wait: what the settling does next cannot hide a call stranded here.
std::vector<Failure> beforeSettling(HeadlessDriver& driver, std::ostringstream& out) {
    std::vector<Failure> failures;
    const auto open = openFrames();
    const auto screen = screenEntries(driver, out);
    for (const auto& e : screen) {
        const std::string frame = frameOf(e);
        if (!frame.empty() && !open.count(frame) && !staysAfterItsPage(e))
            failures.push_back({"left by a closed page: " + e.value("kind", "?"), e.dump()});
    }
    for (const auto& c : SLVCore::Instance().unansweredCalls())
        if (reasonToWait(c, screen).empty())
            failures.push_back({"stranded: " + c.feature + "." + c.method, "id \"" + c.callbackId + "\""});
    return failures;
}

// The settling every sequence ends with, after the quiet wait; the user's
// lines are those that acted.
void settle(const std::function<void(const json&)>& run, const Step& stops) {
    // The user leaves a WeChat web login still shown: its cancel, then the
    // confirmation's leave button; again once the rest is off screen, in
    // case something shown above it took the confirmation's place.
    const auto leaveWebLogin = [&run] {
        if (!wechat::WapAuthHandler::shareWapAuthHandlerInstance()->running()) return;
        run({{"webview", "wechat"}, {"tap", "取消"}});
        run({{"user", "tap"}, {"title", "退出登录"}});
    };
    leaveWebLogin();
    const json walkAway[] = {{{"user", "dismiss"}}, {{"user", "shareSheet"}, {"completed", false}}, {{"user", "tap"}, {"index", 0}}};
    for (int i = 0; i < 200; ++i) {
        const json* acting = nullptr;
        for (const auto& line : walkAway)
            if (!acting && host::UserActors::act(line)) acting = &line;
        if (!acting) break;
        platform::MainLoop::shared().runUntilIdle();
        // Recorded as the line that did it; the act itself already ran.
        run(json{{"#acted", *acting}});
    }
    leaveWebLogin();
    for (const char* peer : {"wechat", "wallet", "appleid"}) run({{"peer", peer}, {"cancelUnanswered", true}});
    run({{"event", "resignActive"}});
    run({{"event", "becomeActive"}});
    for (const auto& line : stops.lines) run(line);
    run({{"wait", 60000}});
}

// The settling's stops of the recorders and players a sequence's steps made
// (a shortened sequence may have dropped the step that made one).
Step stopsOf(const Sequence& seq) {
    std::string made;
    for (const auto& s : seq.steps)
        if (s.name != "stops")
            for (const auto& l : s.lines) made += l.dump();
    Step stops = seq.steps.back();
    std::erase_if(stops.lines, [&](const json& l) {
        return made.find(json(l["args"][1][0]).dump()) == std::string::npos;
    });
    return stops;
}

Outcome runSequence(const Sequence& seq, std::size_t mark, const AudioFiles& audio, bool writeCurrent) {
    Outcome outcome;
    std::ofstream current;
    if (writeCurrent) {
        current.open(kCurrentFile, std::ios::trunc);
        current << "# sequence sweep, seed " << seq.seed << "\n";
        for (const auto& l : prelude()) current << l.dump() << "\n";
        for (const auto& s : seq.steps) {
            if (s.name == "stops") continue;
            current << "# " << s.name << "\n";
            for (const auto& l : s.lines) current << l.dump() << "\n";
        }
        current << "# settling\n";
        current.flush();
    }
    qvtest::LedgerDefects defects;
    auto delegate = launchInProcess(qvtest::sourceDir() / "demo", kRunClock);
    {
        std::ostringstream out, err;
        HeadlessDriver driver(out, err);
        driver.setEndWait(kEndWaitMs);
        std::vector<std::string> threw;
        bool settling = false;
        auto run = [&](const json& line) {
            if (line.contains("#acted")) {
                outcome.lines.push_back(line["#acted"].dump());
                if (writeCurrent) current << outcome.lines.back() << "\n" << std::flush;
                return;
            }
            const std::string text = line.dump();
            outcome.lines.push_back(text);
            // The steps' lines are in the file already; the settling's go in as they run.
            if (writeCurrent && settling) current << text << "\n" << std::flush;
            out.str("");
            err.str("");
            driver.runLine(text);
            // A plugin or a queued answer that throws is a fault; a line
            // refused (a closed window, nothing on screen to tap) is not.
            const std::string e = err.str();
            if (e.find("the line failed") != std::string::npos || e.find("a queued answer failed") != std::string::npos)
                threw.push_back(text + " -> " + e.substr(0, 300));
        };
        writeAudioFiles(audio);
        outcome.lines.push_back("# the audio files the sweep starts with");
        for (const auto& l : prelude()) outcome.lines.push_back(l.dump());
        outcome.lines.push_back("# the steps");
        for (const auto& s : seq.steps)
            if (s.name != "stops")
                for (const auto& l : s.lines) run(l);
        settling = true;
        outcome.lines.push_back("# the settling");
        run({{"wait", 120000}});
        // The state checked here, for a replay to show.
        outcome.lines.push_back("# nothing of a closed page is on screen and every call waiting has a reason to:");
        for (const char* l : {"{\"show\": \"presented\"}", "{\"user\": \"inspect\"}", "{\"show\": \"windowViews\"}",
                              "{\"show\": \"unanswered\"}"})
            outcome.lines.push_back(l);
        for (auto& f : beforeSettling(driver, out)) outcome.failures.push_back(std::move(f));
        settle(run, stopsOf(seq));
        if (writeCurrent) {
            for (const char* l : {"{\"show\": \"presented\"}", "{\"user\": \"inspect\"}", "{\"show\": \"windowViews\"}",
                                  "{\"show\": \"unanswered\"}"})
                current << l << "\n";
            current.flush();
        }

        for (const auto& t : threw) outcome.failures.push_back({"threw", t});
        for (const auto& f : qvtest::ledgerFailures(defects.messages(), qvtest::listedWaits()))
            outcome.failures.push_back({f.kind + ": " + (f.call.empty() ? f.callbackId.substr(0, 80) : f.call),
                                        "id \"" + f.callbackId + "\""});
        const json presented = shown(driver, out, "presented");
        if (!presented.is_array() || !presented.empty())
            outcome.failures.push_back({"left presented", presented.dump()});
        for (const auto& item : host::UserActors::inspect())
            if (item.value("kind", "") != "nview")
                outcome.failures.push_back({"left on screen: " + item.value("kind", "?"), item.dump()});
        const json views = shown(driver, out, "windowViews");
        if (!views.is_array())
            outcome.failures.push_back({"no key window views shown", views.dump()});
        else
            for (const auto& view : views) {
                const std::string tag = view.value("tag", "");
                if (tag == alipay::APayLoadView::kTag || tag == alipay::APayLoadView::kMaskTag ||
                    tag == alipay::MQPWebService::kMaskTag)
                    outcome.failures.push_back({"left on the key window: " + tag, view.dump()});
            }
        if (!platform::MainLoop::shared().settle(kEndWaitMs))
            outcome.failures.push_back({"work still in flight", ""});
    }
    endInProcessRun(std::move(delegate), mark, kEndWaitMs);
    return outcome;
}

bool stillFails(const Outcome& o, const std::string& what) {
    for (const auto& f : o.failures)
        if (f.what == what) return true;
    return false;
}

// The shortest sequence found, by dropping steps one at a time, that still
// fails with `what`.
Sequence shortest(Sequence seq, const std::string& what, std::size_t mark, const AudioFiles& audio) {
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (std::size_t i = 0; i < seq.steps.size();) {
            if (seq.steps[i].kept) {
                ++i;
                continue;
            }
            Sequence shorter = seq;
            shorter.steps.erase(shorter.steps.begin() + static_cast<long>(i));
            if (stillFails(runSequence(shorter, mark, audio, false), what)) {
                seq = std::move(shorter);
                dropped = true;
            } else {
                ++i;
            }
        }
    }
    return seq;
}

std::string report(const Sequence& seq, const Outcome& o) {
    std::ostringstream text;
    text << "seed " << seq.seed << " (QV_SEQUENCE_SWEEP_SEED=" << seq.seed << " runs its whole sequence again):";
    for (const auto& f : o.failures)
        text << "\n  " << f.what << (f.detail.empty() ? "" : " (" + f.detail.substr(0, 600) + ")");
    text << "\nreplay (save as FILE; build-test/app/app --script FILE --report-unanswered):\n";
    text << "# sequence sweep, seed " << seq.seed << ", shortest failing sequence\n";
    for (const auto& l : o.lines) text << l << "\n";
    text << "{\"show\": \"presented\"}\n{\"user\": \"inspect\"}\n{\"show\": \"windowViews\"}\n";
    return text.str();
}

// The loopback server's replies: a quick one, one that stops midway, one
// that takes a second of real time, and a missing page.
void addLoopbackRoutes(httplib::Server& server) {
    server.Get("/fast", [](const httplib::Request&, httplib::Response& res) { res.set_content("fast", "text/plain"); });
    server.Post("/fast", [](const httplib::Request&, httplib::Response& res) { res.set_content("fast", "text/plain"); });
    const auto cut = [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "text/plain", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;  // the connection drops after the first part
            sink.write("part of a reply", 15);
            return true;
        });
    };
    server.Get("/cut", cut);
    server.Post("/cut", cut);
    const auto slow = [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        res.set_content("slow", "text/plain");
    };
    server.Get("/slow", slow);
    server.Post("/slow", slow);
}

// A cashier gateway that answers every order with the web cashier's page.
void addCashierGateway(httplib::Server& server) {
    server.Post(".*", [](const httplib::Request& req, httplib::Response& res) {
        auto frame = alipaytest::decodeRequest(alipaytest::bytesOf(req.body));
        if (!frame || !frame->hasEnvelope) {
            res.status = 400;
            return;
        }
        const json params = alipaytest::requestParams(*frame, req.get_header_value("Msp-Gzip") == "true");
        const json answer =
            params.value("action", json()).value("type", "") == "sdkConfig"
                ? json{{"st_sdk_config", json::object()}}
                : json{{"form", {{"onload", {{"name", "js://wappay('https://pay.example/cashier','http://127.0.0.1:9/return')"}}}}}};
        res.set_header("Msp-Gzip", "false");
        res.set_content(alipaytest::resultReply(*frame, answer), "application/octet-stream");
    });
}

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

}  // namespace

TEST(SequenceSweepTest, NoCallIsStrandedByWhatHappensBeforeItsAnswer) {
    const std::size_t mark = registerApplicationOnce();
    AudioFiles audio;
    {
        auto delegate = launchInProcess(qvtest::sourceDir() / "demo", kRunClock);
        {
            std::ostringstream out, err;
            HeadlessDriver driver(out, err);
            for (const auto& l : prelude()) ASSERT_TRUE(driver.runLine(l.dump())) << l << err.str();
            audio = readAudioFiles();
            g_documents = PTPathUtil::absolutePath("_doc", SLVCore::Instance().appManager().getFirstApp());
        }
        endInProcessRun(std::move(delegate), mark, kEndWaitMs);
        for (const auto& [path, bytes] : audio) ASSERT_GT(bytes.size(), 1000u) << path;
    }

    httplib::Server server;
    std::thread serving;
    addLoopbackRoutes(server);
    const int port = qvtest::startLoopback(server, serving);
    ASSERT_GT(port, 0);
    g_loopback = "http://127.0.0.1:" + std::to_string(port);
    struct Stop {
        httplib::Server& server;
        std::thread& serving;
        ~Stop() { qvtest::stopLoopback(server, serving); }
    } stop{server, serving};
    // The cashier gateway of the long runs' payments without the wallet: every
    // order opens the web cashier.
    httplib::Server gateway;
    std::thread gatewayServing;
    const platform::ServiceEndpoints endpoints = platform::ServiceEndpointSettings::current();
    struct StopGateway {
        httplib::Server& server;
        std::thread& serving;
        platform::ServiceEndpoints endpoints;
        ~StopGateway() {
            qvtest::stopLoopback(server, serving);
            platform::ServiceEndpointSettings::set(endpoints);
        }
    } stopGateway{gateway, gatewayServing, endpoints};
    if (envNumber("QV_SEQUENCE_SWEEP_SECONDS", 0) > 0 || envNumber("QV_SEQUENCE_SWEEP_SEED", 0) >= kFirstLongRunSeed) {
        addCashierGateway(gateway);
        const int gatewayPort = qvtest::startLoopback(gateway, gatewayServing);
        ASSERT_GT(gatewayPort, 0);
        auto e = endpoints;
        e.cashierGateway = "http://127.0.0.1:" + std::to_string(gatewayPort);
        e.cashierPublicKey = alipaytest::gatewayPublicKeyBase64();
        platform::ServiceEndpointSettings::set(e);
    }

    const std::uint64_t onlySeed = envNumber("QV_SEQUENCE_SWEEP_SEED", 0);
    const std::uint64_t seconds = envNumber("QV_SEQUENCE_SWEEP_SECONDS", 0);
    std::uint64_t nextSeed = 1;
    if (seconds > 0) {
        nextSeed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000000 +
                   kFirstLongRunSeed;
        std::cout << "sequence sweep: new seeds from " << nextSeed << " for " << seconds << " s\n";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::size_t ran = 0, failed = 0;
    for (;;) {
        std::uint64_t seed;
        if (onlySeed) {
            if (ran > 0) break;
            seed = onlySeed;
        } else if (seconds > 0) {
            if (std::chrono::steady_clock::now() >= deadline) break;
            seed = nextSeed++;
        } else {
            if (nextSeed > kDefaultSequences) break;
            seed = nextSeed++;
        }
        ++ran;
        const Sequence seq = makeSequence(seed);
        const auto started = std::chrono::steady_clock::now();
        const Outcome outcome = runSequence(seq, mark, audio, true);
        if (std::getenv("QV_SEQUENCE_SWEEP_VERBOSE")) {
            std::cout << "seed " << seed << ": " << seq.steps.size() << " steps, "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
                      << " ms, " << outcome.failures.size() << " failures\n";
            for (const auto& l : outcome.lines) std::cout << "  " << l.substr(0, 200) << "\n";
            for (const auto& f : outcome.failures) std::cout << "  ! " << f.what << " " << f.detail << "\n";
        }
        if (outcome.failures.empty()) continue;
        // The first few are cut short and printed; the rest likely repeat them.
        if (++failed > 3) {
            ADD_FAILURE() << "seed " << seed << " fails too: " << outcome.failures.front().what;
            continue;
        }
        const std::string what = outcome.failures.front().what;
        const Sequence cut = shortest(seq, what, mark, audio);
        ADD_FAILURE() << report(cut, runSequence(cut, mark, audio, false));
    }
    std::cout << "sequence sweep: " << ran << " sequences, " << failed << " failed\n";
    std::filesystem::remove(kCurrentFile);
}

}  // namespace sequence_sweep_tests
