// The facade's part of the gateway road: reading the cashier gateway's
// answer, the confirm dialog it may ask for, and the connector's start-up.
#include "connectors/alipay/AlipaySDK.hpp"

#include "APSecSecuritySDK/Sources/utdid/UTDevice.hpp"
#include "connectors/alipay/APayRoute.hpp"
#include "connectors/alipay/OrderText.hpp"
#include "connectors/alipay/gateway/APayConnectorServices.hpp"
#include "connectors/alipay/gateway/APayProcessor.hpp"
#include "connectors/alipay/tracking/MQPTrackManager.hpp"
#include "platform/Applications.hpp"

namespace alipay {

namespace {
namespace routing_detail {

using nlohmann::json;

constexpr const char* kBecameActiveNotice = "UIApplicationDidBecomeActiveNotification";
constexpr const char* kNeedWalletMemo = "需要下载钱包";

using ordertext::textMember;

// The status is text, not a number, and "result" stays an empty string, so a failure has the same
// three members whichever branch builds it.
json failure(const std::string& memo, const char* status) {
    return json{{"memo", memo}, {"result", ""}, {"resultStatus", status}};
}

}  // namespace routing_detail
}  // namespace

// The hasProcessor check keeps a client installed earlier, so a second call does not replace it.
// The window provider holds the facade weakly: the installed services do not keep it alive, and
// they get a null window once it is gone.
void AlipaySDK::startUp() {
    apsec::UTDevice::registerClass();
    // The lower layers use the facade's gateway client, unless the process
    // already gave them one.
    if (!ConnectorServices::current()->hasProcessor()) {
        std::weak_ptr<AlipaySDK> weak = weak_from_this();
        APayConnectorServices::install(processor_, [weak]() -> std::shared_ptr<platform::UIWindow> {
            auto self = weak.lock();
            return self ? self->targetWindow() : nullptr;
        });
    }
}

// Builds one line of text: domain "X", code 5 and description "bad" give Error Domain=X Code=5
// "bad". A plain string is returned as it is, and any other non-object gives empty text.
std::string AlipaySDK::errorDescription(const nlohmann::json& error) {
    using routing_detail::textMember;
    if (!error.is_object()) return error.is_string() ? error.get<std::string>() : std::string();
    std::string text = "Error Domain=" + textMember(error, "domain").value_or("");
    auto code = error.find("code");
    // A missing or non-numeric code is written as 0.
    text += " Code=" + (code != error.end() && code->is_number() ? code->dump() : std::string("0"));
    // The URL loading system's texts carry transfer details (addresses,
    // timings) that change from one attempt to the next: its domain and code
    // say what failed.
    const bool urlLoading = textMember(error, "domain") == std::string("NSURLErrorDomain");
    if (auto description = textMember(error, "description"); description && !description->empty() && !urlLoading)
        text += " \"" + *description + "\"";
    return text;
}

// The match is exact and case-sensitive; an empty or unknown command falls through to the web
// route.
long long AlipaySDK::routeTypeWithConfig(const std::string& command) {
    if (command == "aliminipayauth") return APayRoute::kRouteAlipay;
    if (command == "safepay") return APayRoute::kRouteSafepay;
    return APayRoute::kRouteWeb;
}

// The checks run in order: error, then confirm, then routing. An answer that carries an error is
// therefore never routed, even if it also has a command. The first two branches answer the block
// here, while the last hands it on to the route.
void AlipaySDK::handleRouteConfig(const nlohmann::json& config, ResultCallback block) {
    using routing_detail::textMember;
    using nlohmann::json;
    // Holds the block by reference, so it may only be called before the block is moved into the
    // route call at the end.
    auto deliverNow = [&block](const json& result) {
        if (block) block(result);
    };
    if (config.is_object() && config.contains("error")) {
        const json& error = config["error"];
        auto code = error.is_object() ? error.find("code") : error.end();
        // The is_object test must come first: for a non-object error the iterator is just its end
        // and must not be read. Only an integer code equal to kSystemBusyCode gives 4000; a text
        // error, for example, gives 6002.
        const bool noCommand =
            error.is_object() && code != error.end() && code->is_number_integer() && code->get<long long>() == APayProcessor::kSystemBusyCode;
        deliverNow(routing_detail::failure(errorDescription(error), noCommand ? "4000" : "6002"));
        return;
    }
    const std::string command = textMember(config, "command").value_or("");
    if (command == "confirm") {
        const json param = config.is_object() && config.contains("confirm_param") && config["confirm_param"].is_object()
                               ? config["confirm_param"]
                               : json::object();
        std::vector<std::string> others;
        if (auto ok = textMember(param, "ok")) others.push_back(*ok);
        std::weak_ptr<AlipaySDK> weak = weak_from_this();
        alertView_ = APayAlertView::initWithTitle(textMember(param, "title").value_or(""), textMember(param, "message").value_or(""),
                                                  std::weak_ptr<APayAlertViewDelegate>(weak), textMember(param, "cancel"),
                                                  others);
        // Both actions are stored before the dialog is shown, so a click finds them; a missing one
        // becomes null.
        alertOkAction_ = param.value("ok_action", json());
        alertCancelAction_ = param.value("cancel_action", json());
        alertView_->show();
        // The payment is answered at once, without waiting for a button. The click handler later
        // has no callback to report to.
        deliverNow(routing_detail::failure(routing_detail::kNeedWalletMemo, "4000"));
        return;
    }
    const long long type = routeTypeWithConfig(command);
    json extern_ = nullptr;
    if (type == APayRoute::kRouteWeb) {
        // Missing params become an empty string rather than null. On the other routes extern_ as a
        // whole stays null.
        const json params = config.is_object() && config.contains("params") ? config["params"] : json("");
        extern_ = json{{"url", textMember(config, "url").value_or("")}, {"params", params}};
    }
    route_->callWithInfo(executingOrderStr(), schemeStr(), universalLinkStr(), type, extern_, std::move(block));
}

void AlipaySDK::alertViewClickedButtonAtIndex(APayAlertView& alertView, long long buttonIndex) {
    using routing_detail::textMember;
    // A dialog that a newer confirmation replaced no longer speaks for the actions.
    if (&alertView != alertView_.get()) return;
    // Only button 1 with a "download" command opens anything, and only if mayOpenOutside accepts
    // the address. Every other click on the current dialog just clears the state.
    if (buttonIndex == 1 && textMember(alertOkAction_, "command") == std::string("download")) {
        const std::string url = textMember(alertOkAction_, "url").value_or("");
        if (APayRoute::mayOpenOutside(url)) platform::Applications::shared().openURL(url, nlohmann::json::object(), nullptr);
    }
    // This may release the last reference to the dialog, so alertView must not be used after it.
    alertView_.reset();
    alertOkAction_ = nullptr;
    alertCancelAction_ = nullptr;
}

void AlipaySDK::observeBecameActive() { observeBecameActive(transaction_); }

void AlipaySDK::observeBecameActive(const std::shared_ptr<APayTransaction>& transaction) {
    if (!transaction) return;
    std::weak_ptr<APayTransaction> handle = transaction;
    // The task holds the transaction weakly, so waiting in the queue does not prolong its life.
    platform::postToMain([handle] {
        auto own = handle.lock();
        // Tested inside the task rather than before posting: if two calls are queued for one
        // transaction, the second finds the observer set and adds none.
        if (!own || own->ended() || own->becameActiveObserver) return;
        own->becameActiveObserver = platform::NotificationCenter::defaultCenter().addObserver(
            routing_detail::kBecameActiveNotice, nullptr, [handle](const platform::Notification&) {
                // Only its own transaction's order goes, and only while that
                // one has not ended: a newer one keeps its own.
                auto own = handle.lock();
                if (!own || own->ended() || !own->becameActiveObserver) return;
                // Runs once per registration: the order texts are emptied, then the observer
                // removes itself, so later activations do nothing here.
                own->order.clear();
                own->scheme.clear();
                own->universalLink.clear();
                own->removeBecameActiveObserver();
            });
    });
}

}  // namespace alipay
