// The device and the user played through the executable: sensor readings,
// the back key, pull-to-refresh, a window's page image and the system files
// the device shows.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tests/ScriptRunSupport.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace device_script_tests {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class DeviceScriptTest : public qvtest::PlatformTest {
protected:
    qvtest::ScriptRun runDemo(const char* name) {
        return qvtest::runAppScript(root, qvtest::sourceDir() / "demo" / "scripts" / name);
    }
    static std::vector<json> payloads(const std::vector<json>& answers) {
        std::vector<json> out;
        for (const auto& a : answers) out.push_back(a["payload"]);
        return out;
    }
    static std::vector<json> results(const qvtest::ScriptRun& r, const std::string& event) {
        std::vector<json> out;
        for (const auto& l : r.linesWhere("event", event)) out.push_back(l["result"]);
        return out;
    }
};

TEST_F(DeviceScriptTest, SensorReadingsReachThePagesWatchesWhileTheyRun) {
    const auto r = runDemo("22-sensors.jsonl");
    ASSERT_EQ(r.status, 0) << r.firstError();
    // One reading while the watch ran, scaled to m/s² with the sign reversed.
    const auto motion = r.answersTo("cbMotion");
    ASSERT_EQ(motion.size(), 1u);
    EXPECT_EQ(motion[0]["keepCallback"], true);
    EXPECT_DOUBLE_EQ(motion[0]["payload"]["x"].get<double>(), -4.905);
    EXPECT_DOUBLE_EQ(motion[0]["payload"]["y"].get<double>(), 4.905);
    EXPECT_DOUBLE_EQ(motion[0]["payload"]["z"].get<double>(), 9.81);
    EXPECT_EQ(results(r, "motion"), (std::vector<json>{{{"watching", 1}}, {{"watching", 0}}}));
    // Near, then away: the repeated "near" is no change and says nothing.
    EXPECT_EQ(payloads(r.answersTo("cbNear")), (std::vector<json>{0, -1}));
}

TEST_F(DeviceScriptTest, TheBackKeyPullToRefreshAndTheRenderedCheckOnTheLaunchWindow) {
    const auto r = runDemo("32-window-events.jsonl");
    ASSERT_EQ(r.status, 0) << r.firstError();
    EXPECT_EQ(results(r, "backKey"), (std::vector<json>{{{"handled", false}}, {{"handled", true}}}));
    EXPECT_EQ(payloads(r.answersTo("cbWindow")),
              (std::vector<json>{{{"evt", "back"}, {"args", {{"keyType", "backbutton"}, {"keyCode", ""}}}},
                                 {{"evt", "pullToRefresh"}}}));
    const auto refreshed = r.answersTo("cbRefresh");
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed[0]["status"], 1);
    // The loaded launch page drew something; made white, it did not.
    EXPECT_EQ(payloads(r.answersTo("cbRendered")), (std::vector<json>{{{"rendered", true}}, {{"rendered", false}}}));
}

TEST_F(DeviceScriptTest, AWindowThatDidNotEnablePullToRefreshRefusesThePull) {
    const json pull = {{"user", "pullToRefresh"}, {"window", "Quorvel"}};
    const json disable = {{"feature", "UI"},
                          {"action", "execMethod"},
                          {"args", {"UI", "setPullToRefresh", {"Quorvel", {{{"support", false}}, "cbRefresh"}}}}};
    for (const auto& lines : {std::vector<json>{pull}, std::vector<json>{disable, pull},
                              std::vector<json>{{{"user", "pullToRefresh"}, {"window", "nowhere"}}}}) {
        const auto r = qvtest::runAppLines(root, lines);
        EXPECT_EQ(r.status, 1) << lines.back().dump();
        EXPECT_EQ(r.err.size(), 1u) << lines.back().dump();
        EXPECT_TRUE(r.answersTo("cbRefresh").empty());
    }
}

TEST_F(DeviceScriptTest, AModifiedSystemsFilesGiveOneIntegrityLineInTheRiskErrorLog) {
    const auto r = runDemo("88-device-integrity.jsonl");
    ASSERT_EQ(r.status, 0) << r.firstError();
    const auto shown = r.linesWhere("show", "riskErrorLog");
    ASSERT_EQ(shown.size(), 1u);
    // A shell (one kind of finding) and a modified partition (another): code 5.
    int found = 0;
    for (const auto& line : shown[0]["value"])
        if (line.get<std::string>().find(",JEr5,") != std::string::npos) ++found;
    EXPECT_EQ(found, 1) << shown[0].dump();
}

// One run: a bad line fails alone and the lines after it still run.
TEST_F(DeviceScriptTest, BadDeviceLinesAreRefused) {
    const std::vector<json> lines = {json{{"event", "motion"}, {"x", 1}, {"y", 0}},
                                     json{{"event", "motion"}, {"x", "1"}, {"y", 0}, {"z", 0}},
                                     json{{"event", "proximity"}},
                                     json{{"device", {{"systemFiles", {"relative/path"}}}}},
                                     json{{"device", "files"}},
                                     json{{"webview", "window"}, {"id", "Quorvel"}, {"pixels", "grey"}},
                                     json{{"webview", "window"}, {"id", "nowhere"}, {"pixels", "white"}}};
    const auto r = qvtest::runAppLines(root, lines);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.size(), lines.size());
}

}  // namespace

}  // namespace device_script_tests
