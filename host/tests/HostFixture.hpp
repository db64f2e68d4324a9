/*
 * Writes a small app package to disk, registers a plugin class under the name its feature list
 * uses, and initialises the engine on it before each test. A call then finds its feature in that
 * list, the class by name and the method in the class's table; answers go back through a callback
 * id or as a returned result. Initialising does not start the engine, so tests that need it
 * running call start() themselves. The delegate is optional and passes platform events on to the
 * engine.
 */
#pragma once
// Fixture for the host's core tests: a package with a feature list naming a
// test plugin, "HostTestPlugin", whose methods answer at once, later, in a
// stream, from other threads or not at all, and an engine started on it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/PGPlugin.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/Bundle.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace qvtest {
namespace host_fixture {

using nlohmann::json;

class HostTestPlugin : public PGPlugin {
public:
    // Counted over all instances and kept when the engine is reset, so SetUp sets both to zero;
    // the counts of backgrounds and layouts belong to one instance.
    static inline int created = 0;
    static inline int started = 0;
    HostTestPlugin() { ++created; }
    void onAppStarted(const json&) override { ++started; }
    void onAppEnterBackground() override { ++backgrounds; }
    int backgrounds = 0;
    void onNeedLayout() override { ++layouts; }
    int layouts = 0;

    // The page's arguments are the callback id and then the payload to send back; a call must pass
    // both.
    void echo(const PGMethod& m) { toSucessCallback(m.arguments[0].get<std::string>(), m.arguments[1]); }
    void fail(const PGMethod& m) { toErrorCallback(m.arguments[0].get<std::string>(), -1); }
    void stream(const PGMethod& m) {
        const auto id = m.arguments[0].get<std::string>();
        // The third argument keeps the callback open. The second answer passes it too, so this
        // call is never closed by its own answers.
        toSucessCallback(id, 1, true);
        toSucessCallback(id, 2, true);
    }
    void later(const PGMethod& m) {
        const auto id = m.arguments[0].get<std::string>();
        // Holds the plugin weakly, so a pending timer does not keep it alive; if the plugin is
        // gone after 500 ms, no answer is sent.
        platform::MainLoop::shared().after(500, [self = weakSelf<HostTestPlugin>(), id] {
            if (auto p = self.lock()) p->toSucessCallback(id, "late");
        });
    }
    // A reply that travels for real, then takes one more step of 100 ms to
    // handle; a timeout of 1 s answers instead if it has not come by then.
    void slowReply(const PGMethod& m) {
        const auto id = m.arguments[0].get<std::string>();
        // Shared by the copies of the answer function in the reply and the timeout: whichever
        // comes first sets it, and the other does nothing.
        auto answered = std::make_shared<bool>(false);
        auto answer = [self = weakSelf<HostTestPlugin>(), id, answered](const char* what) {
            auto p = self.lock();
            if (!p || *answered) return;
            *answered = true;
            p->toSucessCallback(id, what);
        };
        auto& loop = platform::MainLoop::shared();
        loop.runDetached([answer] {
            // This sleep takes real time, while after() counts the loop's virtual time. The result
            // is posted back so that the timer and the plugin are touched on the main thread only.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            platform::postToMain([answer] { platform::MainLoop::shared().after(100, [answer] { answer("reply"); }); });
        });
        loop.after(1000, [answer] { answer("timeout"); });
    }
    SyncResult value(const PGMethod& m) { return resultWithJSON({{"n", 1}}); }
    SyncResult text(const PGMethod& m) { return resultWithText("string:v"); }
    SyncResult nothing(const PGMethod&) { return SyncResult::none(); }
    // Reads arguments without checking them, as careless plugin code does.
    SyncResult careless(const PGMethod& m) { return resultWithInt(m.arguments.at(3).get<int>()); }
    void carelessLater(const PGMethod& m) {
        // Copies the arguments because the task runs after the call has returned. With fewer than
        // ten arguments at(9) throws there, out of the loop's turn and not out of the call.
        platform::MainLoop::shared().async([args = m.arguments] { (void)args.at(9).get<std::string>(); });
    }

    static void registerClass() {
        host::registerPlugin<HostTestPlugin>("HostTestPlugin", PGMethodTable<HostTestPlugin>()
                                                                   .def("echo", &HostTestPlugin::echo)
                                                                   .def("fail", &HostTestPlugin::fail)
                                                                   .def("stream", &HostTestPlugin::stream)
                                                                   .def("later", &HostTestPlugin::later)
                                                                   .def("slowReply", &HostTestPlugin::slowReply)
                                                                   .def("value", &HostTestPlugin::value)
                                                                   .def("text", &HostTestPlugin::text)
                                                                   .def("nothing", &HostTestPlugin::nothing)
                                                                   .def("careless", &HostTestPlugin::careless)
                                                                   .def("carelessLater", &HostTestPlugin::carelessLater));
    }
};

class RecordingDelegate : public platform::UIApplicationDelegate {
public:
    bool didFinishLaunchingWithOptions(const json&) override { return true; }
    void applicationDidEnterBackground() override { SLVCore::handleSysEvent(SLVSysEventEnterBackground, nullptr); }
    bool openURL(const std::string& url, const json& options) override {
        SLVCore::handleSysEvent(SLVSysEventOpenURL, json::array({url, options}));
        return true;
    }
};

class HostTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        SLVCore::resetForTesting();
        HostTestPlugin::registerClass();
        HostTestPlugin::created = 0;
        HostTestPlugin::started = 0;
        const auto pkg = root / "package";
        std::filesystem::create_directories(pkg / "www");
        std::ofstream(pkg / "www" / "manifest.json") << R"({"id": "HostApp", "launchPage": "index.html"})";
        // Covers three kinds of entry: an object with a class, a bare class name, and a class that
        // was not registered. Initialising must succeed in spite of the last one.
        std::ofstream(pkg / "features.json")
            << R"({"Test": {"class": "HostTestPlugin"}, "Alias": "HostTestPlugin", "Ghost": "NoSuchClass"})";
        platform::Bundle::mainBundle().setPath(pkg);
        ASSERT_TRUE(SLVCore::initEngineWihtOptions(json{{"launch", 1}}, 0, {}));
    }
    void TearDown() override {
        SLVCore::resetForTesting();
        PlatformTest::TearDown();
    }
    std::shared_ptr<SLVCoreAppContext> app() { return SLVCore::Instance().appManager().getFirstApp(); }
};

// The JSON values of a text's lines, as the driver writes them.
inline std::vector<json> jsonLines(const std::string& text) {
    // Parsing throws on a blank or broken line, so a caller also learns that each line is whole
    // JSON.
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));
    return lines;
}

}  // namespace host_fixture
}  // namespace qvtest
