// The wallet's replies to service calls come from another app: the reply URL
// (by our URL scheme) and the universal-link activity that wraps it are
// hostile input for the reply reader, the centre's routing and the token
// redaction of recorded URLs. Input layout: one flag byte (bit 0: deliver
// as a universal-link activity instead of a reply URL; bit 1: the activity
// is of another type than web browsing), then the URL text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "connectors/alipay/services/AFServiceCenter.hpp"
#include "connectors/alipay/services/AFServiceHelper.hpp"
#include "connectors/alipay/services/AFServiceResponse.hpp"
#include "platform/Applications.hpp"
#include "platform/Bundle.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Sandbox.hpp"

namespace fuzz_alipay_service_reply {

namespace {

void setUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    platform::Sandbox::shared().useTemporaryRoot();
    std::atexit([] { platform::Sandbox::shared().removeTemporaryRoot(); });
    platform::MainLoop::shared().bindToCurrentThread();
    platform::Bundle::mainBundle().setInfoDictionary(
        {{"CFBundleIdentifier", "com.example.app"}, {"CFBundleURLTypes", {{{"CFBundleURLSchemes", {"demoapp"}}}}}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    setUpOnce();
    const std::uint8_t flags = data[0];
    const std::string url(reinterpret_cast<const char*>(data + 1), size - 1);

    std::size_t answers = 0;
    auto completion = [&answers](const alipay::AFServiceResponse& r) {
        ++answers;
        (void)r.payloadDict().size();
    };
    if (flags & 1) {
        const nlohmann::json activity{
            {"activityType", (flags & 2) ? "com.example.handoff" : platform::NSUserActivityTypeBrowsingWeb},
            {"webpageURL", url}};
        (void)alipay::AFServiceCenter::handleOpenUniversalLink(activity, completion);
    } else {
        const auto response = alipay::AFServiceResponse::initWithURL(url);
        if (response.responseCode() == alipay::AFResCode::success && response.session() &&
            response.session()->empty())
            std::abort();  // a present session is never empty
        if (!response.result().is_object()) std::abort();
        alipay::AFServiceCenter::shared().handleResponseURL(url, completion);
    }
    if (answers > 1) std::abort();  // a reply is answered at most once
    (void)alipay::AFServiceHelper::redactedURLText(url);
    platform::MainLoop::shared().runUntilIdle();
    alipay::AFServiceCenter::shared().resetForTesting();
    return 0;
}

}  // namespace fuzz_alipay_service_reply
