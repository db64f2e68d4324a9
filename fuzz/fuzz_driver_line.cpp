// Script lines reach the driver from a file anyone can write, and their
// arguments reach every plugin's methods: a line of any bytes is either run
// or refused with an error line, and the plugins' readers never read out of
// range. The application runs as the executable runs it (its classes, its
// plugins and its driver lines) on the bundled demo package.
//
// Every input starts clean, so that a finding replays alike: a fresh
// temporary sandbox, the platform's shared state reset, the object runtime
// rolled back to the classes of the application, and the main loop drained,
// transfers included, once the script ends. Lines run on the virtual clock;
// every service address is a closed loopback port and the other
// applications are the driver's simulated peers.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/AppDelegate.hpp"
#include "app/ProcessReset.hpp"
#include "host/HeadlessDriver.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/SLVCore.hpp"

namespace fuzz_driver_line {

namespace {

namespace P = PGPluginParamHelper;

// The wall clock of every run: a fixed time that moves with the virtual clock.
constexpr double kRunClock = 1.8e9;
// Real milliseconds the end of a script waits for transfers: they all go to
// closed loopback ports and fail at once.
constexpr std::int64_t kEndWaitMs = 2000;

void readEveryWay(const nlohmann::json& args) {
    for (std::size_t i = 0; i < 4; ++i) {
        (void)P::at(args, i);
        (void)P::getString(args, i);
        (void)P::getNumber(args, i);
        (void)P::getBool(args, i);
        (void)P::getObject(args, i);
        (void)P::getArray(args, i);
        if (const auto* value = P::at(args, i)) {
            (void)P::toInt64(*value);
            (void)P::numberOrNumericString(*value);
            for (const char* key : {"url", "type", "value", "options"}) {
                (void)P::member(*value, key);
                (void)P::getStringFromDict(*value, key);
                (void)P::getNumberFromDict(*value, key);
                (void)P::getBoolFromDict(*value, key);
                (void)P::getObjectFromDict(*value, key);
                (void)P::getArrayFromDict(*value, key);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t mark = registerApplicationOnce();
    auto delegate = launchInProcess(QV_DEMO_DIR, kRunClock);
    {
        std::ostringstream out, err;
        HeadlessDriver driver(out, err);
        driver.setEndWait(kEndWaitMs);
        std::istringstream script(text);
        const int failed = driver.runScript(script);
        // Every failed line says so on the error stream.
        if (failed > 0 && err.str().empty()) __builtin_trap();
    }
    endInProcessRun(std::move(delegate), mark, kEndWaitMs);

    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        auto msg = nlohmann::json::parse(line, nullptr, false);
        if (msg.is_discarded() || !msg.is_object()) continue;
        if (const auto* args = P::member(msg, "args")) readEveryWay(*args);
        readEveryWay(nlohmann::json::array({msg}));
    }
    return 0;
}

}  // namespace fuzz_driver_line
