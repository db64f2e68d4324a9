// One page call of a trivial plugin method through the headless driver
// (script line in, plugin call, callback, JSON answer line out) against a
// bare JSON parse of the same line and dump of the same answer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>

#include <nlohmann/json.hpp>

#include "host/HeadlessDriver.hpp"
#include "host/PGPlugin.hpp"
#include "host/SLVCore.hpp"
#include "platform/Bundle.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Sandbox.hpp"

namespace {

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

class BenchEchoPlugin : public PGPlugin {
public:
    void echo(const PGMethod& m) {
        const auto& args = m.arguments;
        if (!args.is_array() || args.empty() || !args[0].is_string()) return;
        toSucessCallback(args[0].get<std::string>(), {{"value", args.size() > 1 ? args[1] : nullptr}});
    }
};

const std::string kLine =
    R"({"feature": "Echo", "action": "echo", "args": ["cb1", {"n": 1, "s": "hello", "list": [1, 2, 3]}]})";

struct Engine {
    NullBuffer nullBuffer;
    std::ostream sink{&nullBuffer};
    std::unique_ptr<HeadlessDriver> driver;

    Engine() {
        platform::MainLoop::shared().bindToCurrentThread();
        auto root = platform::Sandbox::shared().useTemporaryRoot();
        auto pkg = root / "package";
        std::filesystem::create_directories(pkg / "www");
        std::ofstream(pkg / "www" / "manifest.json") << R"({"id": "Bench", "launchPage": "index.html"})";
        std::ofstream(pkg / "features.json") << R"({"Echo": {"class": "BenchEchoPlugin"}})";
        platform::Bundle::mainBundle().setPath(pkg);
        host::registerPlugin<BenchEchoPlugin>("BenchEchoPlugin",
                                              PGMethodTable<BenchEchoPlugin>().def("echo", &BenchEchoPlugin::echo));
        SLVCore::initEngineWihtOptions(nlohmann::json::object(), 0, {});
        SLVCore::Instance().start();
        driver = std::make_unique<HeadlessDriver>(sink, sink);
    }
    ~Engine() { platform::Sandbox::shared().removeTemporaryRoot(); }
};

// The plain library work of one call: parse the line, build and dump the answer.
void bareCall(std::ostream& out) {
    auto msg = nlohmann::json::parse(kLine);
    const auto& args = msg["args"];
    nlohmann::json answer{{"callbackId", args[0]},
                          {"status", 1},
                          {"keepCallback", false},
                          {"payload", {{"value", args[1]}}},
                          {"frame", "Bench"}};
    out << answer.dump() << '\n';
}

void BM_DriverPageCall(benchmark::State& state) {
    static Engine engine;
    if (!engine.driver->runLine(kLine)) {
        state.SkipWithError("the page call failed");
        return;
    }
    // Bare cost of the same work, measured in the same run.
    constexpr int kBareRounds = 20000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBareRounds; ++i) bareCall(engine.sink);
    const double bareNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kBareRounds;

    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(engine.driver->runLine(kLine));
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    SLVCore::Instance().clearCallbacks();
    state.counters["bare_ns"] = bareNs;
    state.counters["ratio_vs_bare_json"] = bareNs > 0 ? ns / bareNs : 0;
}
BENCHMARK(BM_DriverPageCall);

void BM_BareJSONCall(benchmark::State& state) {
    NullBuffer buffer;
    std::ostream out(&buffer);
    for (auto _ : state) bareCall(out);
}
BENCHMARK(BM_BareJSONCall);

}  // namespace

BENCHMARK_MAIN();
