#pragma once
// Where the vendor services of the commerce connectors live: the risk
// component's RPC gateways, the cashier gateway and its log hosts, the
// wallet's landing host and the web cashier's fixed addresses. One setting
// for the process, read from any thread.
//
// Every default is a loopback address with no listener (port 9), so a run
// that sets nothing sends nothing off the machine. Tests replace entries with
// their loopback servers; the executable sets them from its command line.
#include <optional>
#include <string>

namespace platform {

struct ServiceEndpoints {
    // Risk gateway hosts, "host[:port]" without a scheme: the environment
    // mode picks the host and the scheme (http for the three test
    // environments, https for production).
    std::string riskTestHost = "127.0.0.1:9";
    std::string riskStableTestHost = "127.0.0.1:9";
    std::string riskPreReleaseHost = "127.0.0.1:9";
    std::string riskProductionHost = "127.0.0.1:9";
    // When not empty, the whole risk gateway URL for every mode.
    std::string riskGatewayURL;

    // Base URLs ("scheme://host[:port]", no path) of the cashier gateway and
    // of the hosts that take the connector's log uploads. An empty log upload
    // gateway means the log gateway.
    std::string cashierGateway = "https://127.0.0.1:9";
    std::string logGateway = "https://127.0.0.1:9";
    std::string logUploadGateway;
    // The cashier gateway's public key (Base64 of DER); empty means the
    // connector's built-in key.
    std::string cashierPublicKey;

    // Base URL of the wallet's landing pages (its universal links).
    std::string walletLanding = "https://127.0.0.1:9";

    // The vendor's mobile web address a web cashier page opens to quit: a
    // navigation to exactly this text ends the cashier as "6001".
    std::string cashierQuitURL = "http://127.0.0.1:9/?action=h5quit";

    // Base URL of the web host that answers whether a merchant's page may
    // render inside the application (the web cashier's render check).
    std::string renderCheckGateway = "https://127.0.0.1:9";

    // Host names (exact, lower case) of the vendor's mobile web payment pages
    // that the connector takes over from a merchant's web view: the cashier,
    // the WAP gateway, the trade host and the production trade host. They are
    // only compared with page URLs, never contacted.
    std::string webPayCashierHost = "cashier.webpay.example";
    std::string webPayWapGatewayHost = "wapgw.webpay.example";
    std::string webPayTradeHost = "trade.webpay.example";
    std::string webPayProductionTradeHost = "trade-prod.webpay.example";
    // The page a taken-over web payment continues with when neither the page
    // nor the configuration names one; "$OrderId$" becomes the order number.
    std::string webPayContinuationPage = "https://shop.example/mlapp/olist.html?orderId=$OrderId$";

    // Base URL of WeChat's web API for login (code exchange, token refresh,
    // profile), scheme to a path ending in "/": https, or plain http on a
    // loopback host. The default is WeChat's own https host.
    std::string wechatWebAPI = "https://api.wechat.example/";
};

class ServiceEndpointSettings {
public:
    // The current setting (a copy).
    static ServiceEndpoints current();
    // Replaces the whole setting.
    static void set(const ServiceEndpoints& endpoints);
    // Back to the defaults.
    static void reset();
};

// The base URL ("scheme://host[:port]", one trailing "/" dropped) when `text`
// is an https URL, or an http URL on a loopback host (127.0.0.1, localhost,
// [::1]), with a host and nothing after the port; nullopt otherwise.
std::optional<std::string> serviceBaseURL(const std::string& text);

// The same for a whole URL that may carry a path after the port (a query or
// fragment is refused).
std::optional<std::string> serviceURL(const std::string& text);

}  // namespace platform
