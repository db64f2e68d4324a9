// The wallet's answers reach the payment core from other apps. Input layout:
// a selector byte, then the text.
//   0: an answer URL handed to the payment core during a payment;
//   1: the page URL of a web-browsing activity (the universal-link answer);
//   2: a result text read for a key, in both forms, and read as the
//      key={value} form.
// Every answer ends in at most one result, a result is a dictionary without
// a text "ResultStatus" member, and nothing is delivered twice.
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

namespace fuzz_alipay_answer {

namespace {

using alipay::AlipaySDK;
using alipayfuzz::require;
using nlohmann::json;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    alipayfuzz::setUpSandboxOnce();
    if (size < 1) return 0;
    const std::uint8_t selector = data[0] % 3;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto sdk = AlipaySDK::defaultService();
    sdk->resetForTesting();
    sdk->setRouteForTesting(std::make_shared<alipayfuzz::QuietRoute>());
    platform::UserDefaults::standardUserDefaults().setObject(selector == 1 ? "urlpay" : "pay", "ali_type");

    int delivered = 0;
    auto callback = [&](const json& result) {
        ++delivered;
        require(result.is_object());
        auto status = result.find("ResultStatus");
        require(status == result.end() || !status->is_string());
    };
    switch (selector) {
        case 0:
            sdk->processOrderWithPaymentResult(text, callback);
            break;
        case 1:
            sdk->handleOpenUniversalLink({{"activityType", platform::NSUserActivityTypeBrowsingWeb}, {"webpageURL", text}},
                                         callback);
            break;
        default:
            for (bool quoted : {false, true}) {
                auto value = AlipaySDK::valueFromResult(text, "trade_token", quoted);
                require(!value || value->size() < text.size());
            }
            (void)AlipaySDK::isNewModelResult(text);
            // Each item is a key, "={", its value and "}" of the text.
            const json read = AlipaySDK::dictionaryFromRegular(text);
            for (const auto& [key, value] : read.items()) {
                require(!key.empty() && value.is_string());
                require(key.size() + value.get_ref<const std::string&>().size() + 3 <= text.size());
            }
            break;
    }
    platform::MainLoop::shared().runUntilIdle();
    require(delivered <= 1);
    sdk->resetForTesting();
    platform::Applications::shared().reset();
    platform::MainLoop::shared().runUntilIdle();
    return 0;
}

}  // namespace fuzz_alipay_answer
