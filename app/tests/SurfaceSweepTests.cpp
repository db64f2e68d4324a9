// The whole page surface at once: every method of every feature the demo
// package lists, called with the argument shapes a careless or hostile page
// sends; then the clock runs and the user walks away. Every call the host
// opened ends with exactly one final answer, stays open as a stream, or is let
// go where the page expects silence; every synchronous call returns.
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/AudioDriverLines.hpp"
#include "app/DriverLines.hpp"
#include "app/LoginDriverLines.hpp"
#include "app/WeChatHostsOption.hpp"
#include "app/tests/CallLedgerChecks.hpp"
#include "app/tests/ShellTestSupport.hpp"
#include "host/HeadlessDriver.hpp"
#include "host/PGPlugin.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/UserActors.hpp"
#include "platform/Bundle.hpp"
#include "platform/Defect.hpp"
#include "platform/MainLoop.hpp"

namespace surface_sweep_tests {

using nlohmann::json;

namespace {

// Places of a call's argument list the shapes fill.
constexpr std::size_t kPlaces = 4;

// The 1 MiB text: one buffer lent to each call and taken back after it, so
// the sweep does not spend its time allocating and freeing megabytes.
constexpr std::size_t kBigTextSize = 1u << 20;
constexpr std::size_t kBigTextMark = 24;  // the head that carries the call's mark

void takeBigTextBack(json& args, json::string_t& big) {
    if (args.is_string() && args.get_ref<json::string_t&>().size() == kBigTextSize) {
        big = std::move(args.get_ref<json::string_t&>());
        return;
    }
    if (args.is_array())
        for (auto& a : args) {
            if (!big.empty()) return;
            takeBigTextBack(a, big);
        }
}

json nested(int levels) {
    json j = json::array();
    for (int i = 1; i < levels; ++i) j = json::array({std::move(j)});
    return j;
}

// What one place of a call holds while the others hold callback ids. Texts
// other than service names carry the call's mark, so that one a plugin takes
// for a callback id belongs to its call alone; "callback list" is a list of
// the call's ids, the megabyte text the shared buffer (marked in place).
struct PlaceValue {
    std::string what;
    json value;
};
const std::vector<PlaceValue>& placeValues() {
    static const std::vector<PlaceValue> values = {
        {"null", nullptr},
        {"number", 7},
        {"text", "text"},
        {"dictionary", {{"k", "v"}}},
        {"array", json::array({1, "two"})},
        {"unknown id", "no-such-id"},
        {"1 MiB text", nullptr},
        {"nested 200 deep", nested(200)},
        {"service weixin", "weixin"},
        {"service alipay", "alipay"},
        {"service wxpay", "wxpay"},
        {"service apple", "apple"},
        {"callback list", nullptr},
    };
    return values;
}

bool isServiceName(const std::string& text) {
    for (const auto& v : placeValues())
        if (v.what.rfind("service ", 0) == 0 && v.value == text) return true;
    return false;
}

// A place value with the call's mark on its texts (service names stay as they are).
json marked(const PlaceValue& v, const std::string& mark) {
    if (v.what.rfind("service ", 0) == 0) return v.value;
    if (v.value.is_string()) return v.value.get<std::string>() + " " + mark;
    if (v.value.is_array() && v.value.size() == 2 && v.value[1].is_string())
        return json::array({v.value[0], v.value[1].get<std::string>() + " " + mark});
    return v.value;
}

// A callback id of the sweep, padded to 24 characters: an id that short
// lives inside its string object, where a use after free reads stale but
// plausible bytes and the sanitizers see nothing.
std::string sweepId(const std::string& id) {
    constexpr std::size_t kMinimum = 24;
    return id.size() >= kMinimum ? id : id + "-" + std::string(kMinimum - id.size() - 1, 'p');
}

// Methods reached through a dispatcher: the dispatcher's name, the leading
// arguments that name the inner method, and the inner names.
struct Dispatch {
    std::string feature;
    std::string method;
    std::function<json(const std::string& inner, json args)> wrap;
    std::vector<std::string> inner;
};

class SurfaceSweepTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        registerApplicationDriverLines();
        std::string error;
        ASSERT_TRUE(applyWeChatHostsOption(kClosedWeChatHosts, error)) << error;
        platform::Bundle::mainBundle().setPath(qvtest::sourceDir() / "demo");
        applyLoginPackageSettings();
        registerRecordModule();
        launch();
        platform::MainLoop::shared().runUntilIdle();
    }

    qvtest::LedgerDefects defects;
};

}  // namespace

TEST_F(SurfaceSweepTest, EveryCallEndsWithOneAnswerAStreamOrAListedRelease) {
    auto app = SLVCore::Instance().appManager().getFirstApp();
    ASSERT_TRUE(app);
    auto frame = app->mainFrame();
    ASSERT_TRUE(frame);
    std::ostringstream out, err;
    HeadlessDriver driver(out, err);
    // The answers are checked through the host's ledger: none is written out
    // or kept (many carry the megabyte texts back).
    SLVCore::Instance().setCallbackSink([](const SLVCallbackRecord&) {}, false);
    // The peers answer, but as a user who gives up: WeChat cancels, the
    // wallet quits, the system sign-in fails, the microphone is refused.
    for (const char* line : {R"({"peer": "wechat", "installed": true, "answers": true, "errCode": -2})",
                             R"({"peer": "wallet", "installed": true, "answers": true, "resultStatus": "6001"})",
                             R"({"peer": "appleid", "outcome": "error", "code": 1001})",
                             R"({"event": "microphone", "permission": "denied", "grant": false})"})
        ASSERT_TRUE(driver.runLine(line)) << line << err.str();

    // The call each callback id prefix "sweep-N-" belongs to, by N.
    std::vector<std::string> callLabels{""};
    std::string label;
    std::vector<std::string> threw;
    std::size_t syncCalls = 0, syncReturned = 0;
    auto callOnce = [&](const std::shared_ptr<PGPlugin>& plugin, const std::string& feature, const std::string& name,
                        PGAnswer answer, json args) -> json {
        PGMethod m(std::move(args), frame->frameID());
        m.featureName = feature;
        m.methodName = name;
        // A service name where the call takes its callback id is one more
        // text id, but one every such call shares: the ledger could no longer
        // tell their answers apart, so that shape is left to the marked texts.
        for (const auto& slot : plugin->callbackSlotsOf(name, m))
            if (isServiceName(slot.callbackId)) return std::move(m.arguments);
        const bool sync = answer == PGAnswer::Nothing;
        syncCalls += sync;
        try {
            plugin->callPageMethod(name, m);
            syncReturned += sync;
            platform::MainLoop::shared().runUntilIdle();
        } catch (const std::exception& e) {
            threw.push_back(label + ": " + e.what());
        }
        return std::move(m.arguments);
    };
    // Every shape of one method's call; the callback ids are unique to each call.
    json::string_t bigText(kBigTextSize, 'x');
    auto shapesOf = [&](const std::function<json(json)>& wrap, const std::function<json(json)>& call) {
        call(wrap(json::array()));                   // no arguments
        call(wrap(json::array({json::array()})));   // an empty array
        for (std::size_t place = 0; place < kPlaces; ++place)
            for (const auto& v : placeValues()) {
                const std::string& what = v.what;
                const std::string prefix = "sweep-" + std::to_string(callLabels.size());
                callLabels.push_back(label + " [" + std::to_string(place) + "] " + what);
                json args = json::array();
                for (std::size_t i = 0; i < kPlaces; ++i) args.push_back(sweepId(prefix + "-" + std::to_string(i)));
                if (what == "callback list") {
                    json list = json::array();
                    for (std::size_t i = 0; i < kPlaces; ++i) list.push_back(sweepId(prefix + "-l" + std::to_string(i)));
                    args[place] = std::move(list);
                } else if (what == "1 MiB text") {
                    std::string head = prefix + "-";
                    head.resize(kBigTextMark, 'x');
                    bigText.replace(0, kBigTextMark, head);
                    args[place] = std::move(bigText);
                } else {
                    args[place] = marked(v, sweepId(prefix));
                }
                json back = call(wrap(std::move(args)));
                if (bigText.empty()) takeBigTextBack(back, bigText);
                if (bigText.size() != kBigTextSize) bigText.assign(kBigTextSize, 'x');
            }
    };

    const auto identity = [](json args) { return args; };
    std::map<std::string, std::size_t> methodsPerFeature;
    for (const auto& feature : app->featureList().features()) {
        auto plugin = app->pluginFor(feature, frame);
        ASSERT_TRUE(plugin) << feature;
        for (const auto& [name, answer] : plugin->pageMethods()) {
            ++methodsPerFeature[feature];
            label = feature + "." + name;
            shapesOf(identity, [&, name = name, answer = answer](json args) {
                return callOnce(plugin, feature, name, answer, std::move(args));
            });
        }
    }
    // The dispatchers' inner methods, each with the same shapes.
    std::vector<std::string> windowMethods, windowSyncMethods;
    auto windows = app->pluginFor("UI", frame);
    ASSERT_TRUE(windows);
    for (const auto& [name, answer] : windows->pageMethods()) {
        if (name.rfind("JSWindow_Sync_", 0) == 0) windowSyncMethods.push_back(name.substr(14));
        else if (name.rfind("JSWindow_", 0) == 0) windowMethods.push_back(name.substr(9));
    }
    const auto windowCall = [](const std::string& inner, json args) {
        json call = json::array({"NWindow", inner});
        call.push_back(std::move(args));
        return call;
    };
    const auto audioCall = [](const std::string& inner, json args) {
        json call = json::array({inner});
        call.push_back(std::move(args));
        return call;
    };
    const std::vector<Dispatch> dispatches = {
        {"UI", "execMethod", windowCall, windowMethods},
        {"UI", "syncExecMethod", windowCall, windowSyncMethods},
        {"Audio", "AudioExecMethod", audioCall,
         {"addEventListener", "removeEventListener", "play", "pause", "resume", "stop", "close", "seekTo", "setStyles",
          "playbackRate", "setSessionCategory", "setRoute"}},
        {"Audio", "AudioSyncExecMethod", audioCall,
         {"Sync_CreatePlayer", "Sync_getDuration", "Sync_getPosition", "Sync_getBuffered", "Sync_getPaused",
          "Sync_getVolume", "Sync_getStyles"}},
        {"Audio", "RecorderExecMethod", audioCall, {"record", "pause", "stop"}},
    };
    for (const auto& d : dispatches) {
        auto plugin = app->pluginFor(d.feature, frame);
        ASSERT_TRUE(plugin) << d.feature;
        const PGAnswer answer = plugin->pageMethods().at(d.method);
        for (const auto& inner : d.inner) {
            label = d.feature + "." + d.method + " " + inner;
            shapesOf([&](json args) { return d.wrap(inner, std::move(args)); },
                     [&](json args) { return callOnce(plugin, d.feature, d.method, answer, std::move(args)); });
        }
    }
    EXPECT_GE(methodsPerFeature.size(), 19u);

    // The clock runs; the user dismisses whatever is on screen, leaves and
    // comes back; the clock runs on.
    auto walkAway = [] {
        const json lines[] = {{{"user", "dismiss"}},
                              {{"user", "shareSheet"}, {"completed", false}},
                              {{"user", "tap"}, {"index", 0}}};
        for (int i = 0; i < 5000; ++i) {
            bool acted = false;
            for (const auto& line : lines)
                if (!acted && host::UserActors::act(line)) acted = true;
            if (!acted) return;
            platform::MainLoop::shared().runUntilIdle();
        }
    };
    ASSERT_TRUE(driver.runLine(R"({"wait": 5000})"));
    walkAway();
    for (const char* line : {R"({"event": "background"})", R"({"event": "foreground"})",
                             R"({"event": "becomeActive"})", R"({"wait": 60000})"})
        ASSERT_TRUE(driver.runLine(line)) << line;
    walkAway();
    ASSERT_TRUE(driver.runLine(R"({"wait": 60000})"));

    EXPECT_TRUE(threw.empty()) << threw.size() << " calls threw, first: " << threw.front();
    EXPECT_EQ(syncReturned, syncCalls);
    // The call a callback id was made for. An id the sweep cannot trace (a
    // plugin's own, or a shape's value taken for an id) is printed, with the
    // method the host opened it for.
    auto callOf = [&](const std::string& text, const std::string& openedBy) -> std::string {
        if (const auto at = text.find("sweep-"); at != std::string::npos) {
            const std::size_t n = std::strtoul(text.c_str() + at + 6, nullptr, 10);
            if (n > 0 && n < callLabels.size()) return callLabels[n];
        }
        const std::string shown = text.size() > 60 ? text.substr(0, 60) + "... (" + std::to_string(text.size()) + " bytes)" : text;
        return (openedBy.empty() ? "untraced" : openedBy) + " [id \"" + shown + "\"]";
    };
    // Failures are grouped by method, with the count and the first shape.
    std::map<std::string, std::pair<std::size_t, std::string>> failures;
    auto fail = [&](const std::string& kind, const std::string& text, const std::string& openedBy = "") {
        const std::string call = callOf(text, openedBy);
        auto& entry = failures[kind + ": " + call.substr(0, call.find(" ["))];
        if (entry.first++ == 0) entry.second = call;
    };
    for (const auto& f : qvtest::ledgerFailures(defects.messages())) fail(f.kind, f.callbackId, f.call);
    if (!failures.empty()) ADD_FAILURE() << "left on screen: " << host::UserActors::inspect().dump().substr(0, 2000);
    for (const auto& [what, entry] : failures)
        ADD_FAILURE() << what << ": " << entry.first << " calls, first " << entry.second;
}

}  // namespace surface_sweep_tests
