/*
 * Plays a wallet app that receives a payment request as a URL and replies by opening a URL of the
 * asking app. apply() registers it with Applications, whose handler leads to opened(). That
 * records the request and either answers at once or keeps it for cancelUnanswered(); both routes
 * build the reply in answer(). The state has no lock, so calls must stay on one thread.
 */
#include "platform/SimulatedWallet.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/Applications.hpp"
#include "platform/AsciiText.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/URLText.hpp"

namespace platform {

namespace {

using json = nlohmann::json;

// A query value: everything but letters, digits and "-_.~" escaped.
std::string escape(const std::string& text) { return percentEscape(text, "-_.~"); }

// The request JSON of a scheme URL or of the universal link around one.
std::optional<json> requestOf(const std::string& url) {
    auto parts = parseURLParts(url);
    if (!parts) return std::nullopt;
    std::string query = parts->query;
    if (parts->scheme == "https") {
        // "scheme=" must come first in the query; everything after it is decoded as the inner URL,
        // which is then read by the same function.
        if (query.rfind("scheme=", 0) != 0) return std::nullopt;
        auto inner = percentDecode(query.substr(7));
        if (!inner) return std::nullopt;
        return requestOf(*inner);
    }
    auto decoded = percentDecode(query);
    if (!decoded) return std::nullopt;
    // With exceptions off, bad text gives a discarded value, which is not an object, so the next
    // check covers it along with arrays and plain values.
    auto request = json::parse(*decoded, nullptr, false);
    if (!request.is_object()) return std::nullopt;
    return request;
}

// The order's "out_trade_no" parameter as it stands in the order (its value
// quoted or not), or "" when the order names none.
std::string tradeNumberParameter(const std::string& order) {
    for (const auto& field : queryFields(order))
        if (field.name == "out_trade_no" && field.value) return field.name + "=" + *field.value;
    return "";
}

}  // namespace

SimulatedWallet& SimulatedWallet::shared() {
    static SimulatedWallet* wallet = new SimulatedWallet();
    return *wallet;
}

std::vector<std::string> SimulatedWallet::schemes() {
    return {"alipay", "vrhbtmvusizeutc1dpb5", "aliminipayauth", "jhsgxxoctlovkchdl7ovu1", "alipayhk"};
}

void SimulatedWallet::apply(const SimulatedWalletSettings& settings) {
    // opened() reads these at the time of each request. Requests already waiting stay unanswered
    // even if answers is now on.
    settings_ = settings;
    auto& apps = Applications::shared();
    if (!settings.installed) {
        apps.uninstall(kBundleIdentifier);
        return;
    }
    SimulatedApp app;
    app.bundleIdentifier = kBundleIdentifier;
    app.urlSchemes = schemes();
    if (settings.universalLinks) {
        auto landing = parseURLParts(ServiceEndpointSettings::current().walletLanding);
        // Without a usable landing host the app is still installed, with its URL schemes alone.
        if (landing && !landing->host.empty()) app.universalLinks = {landing->host + kLinkPath};
    }
    // The captured pointer stays valid because shared() never destroys its wallet.
    app.handler = [this](const std::string& url, const json&) { opened(url); };
    apps.install(std::move(app));
}

void SimulatedWallet::opened(const std::string& url) {
    received_.push_back(url);
    if (!settings_.answers) {
        unanswered_.push_back(url);
        return;
    }
    answer(url, settings_.resultStatus);
}

void SimulatedWallet::cancelUnanswered() {
    std::vector<std::string> waiting;
    // Taken out first: a reply may lead the other app to open the wallet again, and opened() could
    // then append to unanswered_ during the loop.
    waiting.swap(unanswered_);
    for (const auto& url : waiting) answer(url, kCancelStatus);
}

void SimulatedWallet::answer(const std::string& url, const std::string& resultStatus) {
    auto request = requestOf(url);
    if (!request) return;
    auto scheme = request->find("fromAppUrlScheme");
    // Without a scheme to return to there is nowhere to send a reply, so the request is dropped
    // and answered_ gets no entry.
    if (scheme == request->end() || !scheme->is_string() || scheme->get<std::string>().empty()) return;
    const bool success = resultStatus == "9000";
    // The answer names the order it was given, as a wallet's receipt does.
    auto data = request->find("dataString");
    const std::string trade = data != request->end() && data->is_string() ? tradeNumberParameter(*data) : "";
    std::string result = success ? "success=\"true\"" : "";
    // For the parameter out_trade_no="42", status 9000 gives out_trade_no="42"&success="true", and
    // 6001 gives the parameter alone.
    if (!trade.empty()) result = trade + (result.empty() ? "" : "&" + result);
    json memo{{"ResultStatus", resultStatus}, {"memo", success ? "" : "simulated wallet"}, {"result", result}};
    json answer{{"memo", memo}, {"safepaySDKVer", "15.8.30"}};
    // The JSON is escaped whole, so the '&' and '=' inside result cannot split the reply's query.
    std::string reply = scheme->get<std::string>() + "://safepay/?" + escape(answer.dump());
    // Recorded before opening, so code that runs during the open already finds it in answered().
    answered_.push_back(reply);
    Applications::shared().openURLFromApp(kBundleIdentifier, reply);
}

void SimulatedWallet::reset() {
    // The app stays removed until the next apply(), although the default settings say installed.
    // Waiting requests are forgotten without a reply.
    Applications::shared().uninstall(kBundleIdentifier);
    settings_ = SimulatedWalletSettings{};
    received_.clear();
    answered_.clear();
    unanswered_.clear();
}

}  // namespace platform
