#include "connectors/alipay/APayRoute.hpp"

#include "platform/MainLoop.hpp"

namespace alipay {

void APayRoute::payThroughGateway(const std::string& /*order*/, Deliver deliver) {
    if (!deliver) return;
    platform::postToMain([deliver] {
        deliver(nlohmann::json{{"memo", kUnavailableMemo}, {"result", ""}, {"resultStatus", "6002"}});
    });
}

}  // namespace alipay
