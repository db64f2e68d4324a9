#pragma once
// The gateway road of a payment as the payment core sees it: an order the
// wallet cannot take goes to the cashier gateway, whose answer is turned into
// a wallet switch, a store page, a confirm dialog or the web cashier; every
// outcome ends in exactly one result dictionary handed to `deliver`.
//
// This build has no gateway road yet: `payThroughGateway` answers at once
// (on the main queue) with a gateway failure, so a payment that cannot reach
// the wallet still ends in one result instead of silence.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace alipay {

class APayRoute {
public:
    using Deliver = std::function<void(const nlohmann::json& result)>;

    // The memo of the failure delivered while no gateway road exists.
    static constexpr const char* kUnavailableMemo =
        "Error Domain=AlipaySDKErrorDomain Code=-1 \"gateway road not available\"";

    virtual ~APayRoute() = default;

    // Sends `order` (with its bizcontext) along the gateway road; `deliver`
    // runs once, on the main queue.
    virtual void payThroughGateway(const std::string& order, Deliver deliver);
    // Refreshes the connector's configuration after a delivery. Nothing to
    // ask while there is no gateway client.
    virtual void refreshConfig() {}
};

}  // namespace alipay
