// Script lines reach the driver from a file anyone can write, and their
// arguments reach the plugins' typed readers: a line of any bytes is either
// run or refused with an error line, and the readers never read out of range.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "host/HeadlessDriver.hpp"
#include "host/PGPluginParamHelper.hpp"

namespace fuzz_driver_line {

namespace {

namespace P = PGPluginParamHelper;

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
    std::ostringstream out, err;
    HeadlessDriver driver(out, err);
    std::istringstream script(text);
    const int failed = driver.runScript(script);
    // Every failed line says so on the error stream.
    if (failed > 0 && err.str().empty()) __builtin_trap();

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
