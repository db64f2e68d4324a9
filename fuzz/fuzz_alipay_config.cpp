// The cashier gateway pushes its configuration as JSON of any shape. Input
// layout: the whole input is JSON text; what parses is taken in, then every
// key it names is asked as a value and as a switch: nulls are left out, and
// only texts can be on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "connectors/alipay/gateway/APConfig.hpp"
#include "fuzz/AlipayFuzzSandbox.hpp"
#include "platform/UserDefaults.hpp"

namespace fuzz_alipay_config {

namespace {

void setUpOnce() {
    if (alipayfuzz::setUpSandboxOnce())
        platform::UserDefaults::standardUserDefaults().setObject("00042abcdefghijklmnopqrs", alipay::APConfig::kUtdidKey);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    setUpOnce();
    const nlohmann::json config = nlohmann::json::parse(data, data + size, nullptr, false);
    if (config.is_discarded()) return 0;
    auto& gates = alipay::APConfig::shared();
    gates.updateConfig(config);
    if (!config.is_object() || config.contains("error")) return 0;
    for (auto it = config.begin(); it != config.end(); ++it) {
        if (it.key().empty()) continue;
        const auto value = gates.valueForKey(it.key());
        const bool on = gates.isEnableForKey(it.key());
        if (it->is_null() ? value.has_value() : !value) std::abort();
        if (on && !it->is_string()) std::abort();
    }
    return 0;
}

}  // namespace fuzz_alipay_config
