// One page call of a trivial plugin method through the headless driver
// (script line in, plugin call, callback, JSON answer line out) against a
// bare JSON parse of the same line and dump of the same answer, alternating,
// with the two answers compared.
//   bench_driver [--calls=20000] [--rounds=7]
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>

#include <nlohmann/json.hpp>

#include "bench/BenchSupport.hpp"
#include "host/HeadlessDriver.hpp"
#include "host/PGPlugin.hpp"
#include "host/SLVCore.hpp"
#include "platform/Bundle.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Sandbox.hpp"

namespace {

// Discards what is written, or keeps it while `keep` is set.
class SinkBuffer : public std::streambuf {
public:
    bool keep = false;
    std::string kept;

protected:
    // No put area is set, so a single character that reaches the buffer lands here; returning it
    // tells the stream that the write succeeded.
    int overflow(int c) override {
        if (keep && c != EOF) kept.push_back(static_cast<char>(c));
        return c;
    }
    // Reports all n bytes as written even when they are dropped, so the stream stays good through
    // the timed runs.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (keep) kept.append(s, static_cast<std::size_t>(n));
        return n;
    }
};

class BenchEchoPlugin : public PGPlugin {
public:
    // The first argument is the callback id and the second comes back under "value", or null if
    // there is none. Without a string id there is nothing to answer to, so the call ends with no
    // callback.
    void echo(const PGMethod& m) {
        const auto& args = m.arguments;
        if (!args.is_array() || args.empty() || !args[0].is_string()) return;
        toSucessCallback(args[0].get<std::string>(), {{"value", args.size() > 1 ? args[1] : nullptr}});
    }
};

const std::string kLine =
    R"({"feature": "Echo", "action": "echo", "args": ["cb1", {"n": 1, "s": "hello", "list": [1, 2, 3]}]})";

// Member order matters: sink is built on the address of buffer, and driver, which is given sink,
// is declared last and so destroyed first.
struct Engine {
    SinkBuffer buffer;
    std::ostream sink{&buffer};
    std::unique_ptr<HeadlessDriver> driver;

    Engine() {
        platform::MainLoop::shared().bindToCurrentThread();
        auto root = platform::Sandbox::shared().useTemporaryRoot();
        auto pkg = root / "package";
        std::filesystem::create_directories(pkg / "www");
        std::ofstream(pkg / "www" / "manifest.json") << R"({"id": "Bench", "launchPage": "index.html"})";
        // The class named here has to match the name given to registerPlugin below, and "Echo" the
        // feature in kLine.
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
    // Parsed anew on each call, so the parse is part of the measured cost.
    auto msg = nlohmann::json::parse(kLine);
    const auto& args = msg["args"];
    nlohmann::json answer{{"callbackId", args[0]},
                          {"status", 1},
                          {"keepCallback", false},
                          {"payload", {{"value", args[1]}}},
                          {"frame", "Bench"}};
    out << answer.dump() << '\n';
}

// Reads the first line only, or the whole text if it has no newline. Malformed text gives a
// discarded value instead of an exception. The frame is dropped so that it does not count in the
// comparison.
nlohmann::json answerOf(const std::string& text) {
    auto j = nlohmann::json::parse(text.substr(0, text.find('\n')), nullptr, false);
    if (j.is_object()) j.erase("frame");
    return j;
}

}  // namespace

int main(int argc, char** argv) {
    bench::Args args(argc, argv);
    const long calls = args.get("calls", 20000);
    const int rounds = static_cast<int>(args.get("rounds", 7));
    Engine engine;

    engine.buffer.keep = true;
    if (!engine.driver->runLine(kLine)) {
        std::printf("the page call failed\n");
        return 1;
    }
    const std::string driverAnswer = engine.buffer.kept;
    // Emptied so that the next capture holds the bare answer alone.
    engine.buffer.kept.clear();
    bareCall(engine.sink);
    const std::string bareAnswer = engine.buffer.kept;
    // From here output is dropped, so the timed loops do not pay for a growing string.
    engine.buffer.keep = false;
    bench::agree(answerOf(driverAnswer) == answerOf(bareAnswer),
                 "driver answer " + driverAnswer + " differs from the bare one " + bareAnswer);

    bool ok = true;
    const auto pair = bench::alternate(
        rounds,
        [&] {
            // runLine stands before ok, so the call still runs after an earlier failure, and one
            // failure keeps ok false to the end.
            for (long i = 0; i < calls; ++i) ok = engine.driver->runLine(kLine) && ok;
            // Clears the callbacks once a round, inside the timed part, so they do not pile up
            // from round to round.
            SLVCore::Instance().clearCallbacks();
        },
        [&] {
            for (long i = 0; i < calls; ++i) bareCall(engine.sink);
        });
    bench::agree(ok, "a page call failed while timed");
    // Times are seconds for a whole round: 0.1 s over 20000 calls prints as 5000 ns a call.
    bench::report("driver page call vs bare JSON", pair.ratio(), 10.0,
                  "ours " + std::to_string(pair.ours / calls * 1e9) + " ns, bare " +
                      std::to_string(pair.anchor / calls * 1e9) + " ns a call");
    return bench::exitStatus();
}
