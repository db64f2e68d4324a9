// URLs a merchant's web view or another app hands the Alipay connector
// outside a payment answer. Input layout: a selector byte, then the text.
//   0: a URL the web view is about to load (web payment interception);
//   1: an older authorisation's result URL;
//   2: a current authorisation's result URL while an authorisation runs.
// A page is taken over only on an interception host, its order keeps the
// quoting of its form (no value adds a quote), an embedded page carries the
// URL as given, and each result URL ends in at most one result.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "connectors/alipay/AlipaySDK.hpp"
#include "fuzz/AlipayFuzzPayment.hpp"
#include "fuzz/AlipayFuzzSandbox.hpp"
#include "platform/Applications.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UserDefaults.hpp"

namespace fuzz_alipay_intercept {

namespace {

using alipay::AlipaySDK;
using alipayfuzz::require;
using nlohmann::json;

void checkInterception(AlipaySDK& sdk, const std::string& url) {
    const bool host = AlipaySDK::isShouldInterceptorDomain(url);
    const auto order = sdk.fetchOrderInfoFromH5PayUrl(url);
    if (!order) return;
    require(host && !order->empty());
    static const std::string embedded = "new_external_info==";
    if (order->rfind(embedded, 0) == 0) {
        const json info = json::parse(order->substr(embedded.size()), nullptr, false);
        require(info.is_object() && info.value("url", std::string()) == url);
        return;
    }
    const auto quotes = std::count(order->begin(), order->end(), '"');
    const bool token = order->rfind("_input_charset=", 0) == 0;
    require(quotes == (token ? 6 : 16));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    alipayfuzz::setUpSandboxOnce();
    if (size < 1) return 0;
    const std::uint8_t selector = data[0] % 3;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto sdk = AlipaySDK::defaultService();
    sdk->resetForTesting();
    sdk->resetAuthForTesting();
    sdk->setRouteForTesting(std::make_shared<alipayfuzz::QuietRoute>());

    int delivered = 0;
    auto callback = [&](const json& result) {
        ++delivered;
        require(result.is_object());
    };
    switch (selector) {
        case 0:
            checkInterception(*sdk, text);
            break;
        case 1:
            sdk->processAuthResult(text, [&](const json& result) {
                callback(result);
                for (const auto& item : result.items()) require(item.value().is_string());
            });
            require(delivered == 1);
            break;
        default:
            platform::UserDefaults::standardUserDefaults().setObject("auth", AlipaySDK::kTypeKey);
            sdk->processAuth_V2Result(text, callback);
            break;
    }
    platform::MainLoop::shared().runUntilIdle();
    require(delivered <= 1);
    sdk->resetForTesting();
    sdk->resetAuthForTesting();
    platform::Applications::shared().reset();
    platform::MainLoop::shared().runUntilIdle();
    return 0;
}

}  // namespace fuzz_alipay_intercept
