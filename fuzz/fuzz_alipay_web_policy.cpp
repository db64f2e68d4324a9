// Addresses a web cashier page navigates to: the cashier reads each one's
// scheme, host and query to allow it, refuse it, hand it to another app or
// end the payment with the result its query carries. Every navigation gets
// exactly one decision, and a result read from a query holds texts only.
// Input: a selector byte (bit 0: the screen has its service; bit 1: the
// service lists the hosts it may load; bit 2: it names a return prefix), then
// the address.
#include <cstddef>
#include <cstdint>
#include <string>

#include "connectors/alipay/OrderText.hpp"
#include "connectors/alipay/webcashier/MQPWebService.hpp"
#include "connectors/alipay/webcashier/MQPWebVC.hpp"
#include "fuzz/AlipayFuzzSandbox.hpp"
#include "platform/Applications.hpp"
#include "platform/MainLoop.hpp"
#include "platform/WebView.hpp"

namespace fuzz_alipay_web_policy {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    alipayfuzz::setUpSandboxOnce();
    if (size < 1) return 0;
    const std::uint8_t selector = data[0];
    const std::string url(reinterpret_cast<const char*>(data + 1), size - 1);

    auto service = alipay::MQPWebService::initWithBundleName("AlipaySDK.bundle", alipay::MQPWebService::kSDKVersion);
    if (selector & 2) service->whiteHostList = std::vector<std::string>{"cashier.webpay.example", "a.example"};
    if (selector & 4) service->paramsStr = "https://return.example/back";
    auto vc = alipay::MQPWebVC::initWithWebService((selector & 1) ? service : nullptr);
    platform::WKWebView webView(platform::CGRect{{0, 0}, {320, 480}});
    int decisions = 0;
    vc->decidePolicyForNavigationAction(webView, platform::WKNavigationAction{url},
                                        [&](platform::WKNavigationActionPolicy) { ++decisions; });
    if (decisions != 1) __builtin_trap();

    const auto query = url.find('?');
    const auto result = alipay::ordertext::queryResultDictionary(query == std::string::npos ? url : url.substr(query + 1));
    if (!result.is_object()) __builtin_trap();
    for (const auto& item : result.items())
        if (!item.value().is_string()) __builtin_trap();

    platform::MainLoop::shared().runUntilIdle();
    vc.reset();
    service.reset();
    platform::MainLoop::shared().runUntilIdle();
    platform::Applications::shared().reset();
    return 0;
}

}  // namespace fuzz_alipay_web_policy
