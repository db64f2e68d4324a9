// The application's state and its pages' loads as the shell and the
// executable drive them.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "app/AppDelegate.hpp"
#include "app/tests/ShellTestSupport.hpp"
#include "host/SLVAppEnvironment.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"

namespace app_state_tests {

using nlohmann::json;

// The steps run in order on one application. Going to the background passes through inactive, and
// a further resignActive there must not lift the status back to inactive. Coming to the foreground
// gives inactive first; only becomeActive makes it active again, and a memory warning changes
// nothing.
TEST_F(ShellTest, SystemEventsSetTheApplicationsStatus) {
    launch();
    platform::MainLoop::shared().runUntilIdle();
    auto app = SLVCore::Instance().appManager().getFirstApp();
    ASSERT_TRUE(app);
    EXPECT_EQ(SLVAppEnvironment::of(*app).appStatus, SLVAppStatusActive);
    const std::pair<const char*, int> steps[] = {
        {"resignActive", SLVAppStatusInactive},   {"background", SLVAppStatusBackground},
        {"resignActive", SLVAppStatusBackground}, {"foreground", SLVAppStatusInactive},
        {"becomeActive", SLVAppStatusActive},     {"memoryWarning", SLVAppStatusActive},
    };
    for (const auto& [event, status] : steps) {
        platform::UIApplication::shared().deliverEvent(event, json::object());
        EXPECT_EQ(SLVAppEnvironment::of(*app).appStatus, status) << event;
    }
}

TEST_F(ShellTest, TheRootViewsInsetsAndStyleComeFromTheDeviceAndTheStatusBar) {
    // A device and the top insets expected with the status bar shown and hidden. With a top safe
    // area of 59 both are 59; with 20 the inset drops to 0 once full screen hides the bar.
    struct Case {
        platform::EdgeInsets safeArea;
        int style;
        double topShown, topHidden;
    } cases[] = {
        {{59, 0, 34, 0}, 2, 59, 59},  // a sensor housing keeps its band
        {{20, 0, 0, 0}, 1, 20, 0},    // without one, a hidden bar gives the band back
    };
    for (const auto& c : cases) {
        // The device is changed before the launch, because the first checks read the values
        // straight after it.
        platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) {
            p.safeAreaInsets = c.safeArea;
            p.userInterfaceStyle = c.style;
        });
        launch();
        // A reference to the shared state, so the checks after each full-screen change see the new
        // insets without fetching it again.
        const auto& ui = SLVCoreUIState::shared();
        EXPECT_EQ(ui.rootViewEdgeInsets.top, c.topShown);
        EXPECT_EQ(ui.rootViewEdgeInsets.bottom, c.safeArea.bottom);
        EXPECT_EQ(ui.userInterfaceStyle, c.style);
        delegate->wantsFullScreen(true);
        EXPECT_EQ(ui.rootViewEdgeInsets.top, c.topHidden);
        delegate->wantsFullScreen(false);
        EXPECT_EQ(ui.rootViewEdgeInsets.top, c.topShown);
        // Application and engine are both put back, so that the second case is a fresh launch on
        // its own device.
        platform::UIApplication::shared().reset();
        SLVCore::resetForTesting();
    }
}

namespace {

// Runs the script in the executable and returns the JSON lines of its output; lines that don't
// begin with a brace are left out. The file names are fixed, so a second run in the same folder
// overwrites the first one's.
std::vector<json> runScript(const std::filesystem::path& dir, const std::string& script, int& status) {
    const auto file = dir / "script.jsonl";
    std::ofstream(file) << script;
    const auto out = dir / "out.txt";
    const std::string cmd = std::string("'") + QV_APP_EXE + "' --local-port 0 --sandbox '" + (dir / "sandbox").string() +
                            "' --script '" + file.string() + "' >'" + out.string() + "' 2>'" +
                            (dir / "err.txt").string() + "'";
    // The result is a wait status, not an exit code. A run ended by a signal is reported as -1,
    // which no normal exit can give.
    const int rc = std::system(cmd.c_str());
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    std::vector<json> lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '{') lines.push_back(json::parse(line, nullptr, false));
    return lines;
}

// The plain platform fixture is enough here, as the application runs in a process of its own.
class AppStateExecutableTest : public qvtest::PlatformTest {};

}  // namespace

TEST_F(AppStateExecutableTest, AScriptSeesLoadsAndTheBackgroundState) {
    // The demo's launch page is "Quorvel"; it loads www/index.html when the engine starts.
    const std::string ui = R"({"feature": "UI", "action": "execMethod", "args": )";
    // The listeners are added before the "wait" line, which gives the three loads time to finish.
    // The page "m" listens for both outcomes, so a missing file that also reported "loaded" would
    // show up as an extra entry. The two sync lines ask for the background state once on each side
    // of the return.
    const std::string script =
        ui + R"(["UI", "setcallbackid", ["Quorvel", ["cbLaunch"]]]})" "\n" +
        ui + R"(["UI", "addEventListener", ["Quorvel", ["loaded"]]]})" "\n" +
        ui + R"(["NWindow", "NWindow", ["w", ["index.html", {}, "cbW"]]]})" "\n" +
        ui + R"(["UI", "addEventListener", ["w", ["loaded"]]]})" "\n" +
        ui + R"(["NWindow", "NWindow", ["m", ["missing.html", {}, "cbM"]]]})" "\n" +
        ui + R"(["UI", "addEventListener", ["m", ["failed"]]]})" "\n" +
        ui + R"(["UI", "addEventListener", ["m", ["loaded"]]]})" "\n" +
        R"({"wait": 100})" "\n"
        R"({"event": "background"})" "\n"
        R"({"feature": "Navigator", "action": "isBackground", "sync": true})" "\n"
        R"({"event": "foreground"})" "\n"
        R"({"feature": "Navigator", "action": "isBackground", "sync": true})" "\n";
    int status = -1;
    auto lines = runScript(root, script, status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> heard;
    std::vector<std::string> background;
    for (const auto& l : lines) {
        // Joins the callback id and the event name, for example "cbM failed".
        if (l.contains("callbackId")) heard.push_back(l["callbackId"].get<std::string>() + " " +
                                                      l["payload"].value("evt", ""));
        if (l.contains("sync")) background.push_back(l.value("text", ""));
    }
    // Sorted because the order in which the pages finish is not what is tested; the background
    // answers stay in script order.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"cbLaunch loaded", "cbM failed", "cbW loaded"}));
    EXPECT_EQ(background, (std::vector<std::string>{"true", "false"}));
}

}  // namespace app_state_tests
