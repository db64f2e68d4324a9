// The cashier gateway's command texts are hostile input for the command
// analysis. Input layout: the whole input is one command text; it is also
// read through a result dictionary when it is valid JSON text. Every answer
// has a "command" text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "connectors/alipay/gateway/APayCommand.hpp"
#include "fuzz/AlipayFuzzSandbox.hpp"

namespace fuzz_alipay_commands {

namespace {

void check(const std::optional<nlohmann::json>& answer) {
    if (!answer) return;
    if (!answer->is_object() || !answer->contains("command") || !(*answer)["command"].is_string()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    alipayfuzz::setUpSandboxOnce();
    const std::string text(reinterpret_cast<const char*>(data), size);
    check(alipay::APayCommand::processJSCommand(text));
    check(alipay::APayCommand::analyseJSCommand(text));
    // As the gateway delivers it: inside a parsed result, with an end code.
    const nlohmann::json name = nlohmann::json::parse("\"" + text + "\"", nullptr, false);
    if (!name.is_discarded() && name.is_string()) {
        const nlohmann::json result = {{"end_code", name}, {"form", {{"onload", {{"name", name}}}}}};
        check(alipay::APayCommand::processDataWithJson(result));
    }
    return 0;
}

}  // namespace fuzz_alipay_commands
