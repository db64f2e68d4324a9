/*
 * Sends an order to the cashier gateway and turns the route chosen for it into an open: a wallet
 * scheme, the in-app web cashier or a page outside the application. callWithInfo starts the
 * transaction with serving(true), and the later steps join it with serving(false). Each road moves
 * the callback out of resultBlock into its own closure, because opens and render checks answer
 * later, when the members may belong to another call. Those late answers test their transaction
 * before acting. shown_ and checking_ tie the last cashier and the page under check to their
 * transactions, and the opening number matches a close to its receiver.
 */
#include "connectors/alipay/APayRoute.hpp"

#include <utility>
#include <vector>

#include "connectors/alipay/AlipaySDK.hpp"
#include "connectors/alipay/OrderText.hpp"
#include "connectors/alipay/gateway/APConfig.hpp"
#include "connectors/alipay/gateway/APayProcessor.hpp"
#include "connectors/alipay/webcashier/APayLoadView.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "connectors/alipay/webcashier/MQPWebViewCheck.hpp"
#include "platform/Applications.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/Utf8.hpp"

namespace alipay {

namespace {
namespace route_detail {

using nlohmann::json;

constexpr const char* kUnknownRouteMemo = "未知支付错误";
constexpr const char* kNoWalletMemo = "未装钱包客户端";

// The hook lives in a function-local static, built on first use and returned by reference, so the
// setter and openCashier work on the same object.
APayRoute::CashierOpened& cashierOpenedHook() {
    static APayRoute::CashierOpened hook;
    return hook;
}

using ordertext::textMember;

// A status code of the cashier's close: a non-empty text, or an integer as
// its decimal text.
std::optional<std::string> codeMember(const json& object, const char* key) {
    // An integer 9000 and the text "9000" both give "9000". An empty text, a boolean or a fraction
    // counts as absent, so the caller's next choice applies.
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_string() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
    if (it->is_number_integer()) return it->dump();
    return std::nullopt;
}

// The status "4000" is shared with the no-wallet answer in callWithNativeScheme; only the memo
// tells the two apart.
json unknownRoute() { return json{{"memo", kUnknownRouteMemo}, {"result", ""}, {"resultStatus", "4000"}}; }

// The unknown-route result, to a road's callback when it has one.
void answerUnknownRoute(const APayRoute::Deliver& block) {
    if (block) block(unknownRoute());
}

}  // namespace route_detail
}  // namespace

void APayRoute::trackWarn(const char* name) { AlipaySDK::defaultService()->track("warn", name, ""); }

void APayRoute::setCashierOpenedHook(CashierOpened hook) { route_detail::cashierOpenedHook() = std::move(hook); }

// The delegate link needs the router to be owned by a shared_ptr already: weak_from_this is empty
// before that, and the cashier's events would then reach nobody. Being weak, the link does not
// keep the router alive.
std::shared_ptr<MQPWebService> APayRoute::webService() {
    if (!webService_) {
        webService_ = MQPWebService::initWithBundleName(kBundleName, MQPWebService::kSDKVersion);
        webService_->delegate = weak_from_this();
    }
    return webService_;
}

void APayRoute::deliver(const nlohmann::json& result) {
    // One result per road: the callback is spent.
    Deliver block = std::move(resultBlock);
    // A moved-from std::function has an unspecified value, so the null is set by hand. Doing it
    // before the call lets a receiver that starts another payment store a new callback without
    // losing it on return.
    resultBlock = nullptr;
    if (block) block(result);
}

// --- The road to the gateway -------------------------------------------------------

std::shared_ptr<APayTransaction> APayRoute::serving(bool newCall) {
    auto facade = AlipaySDK::defaultService();
    if (facade->route_.get() == this && facade->transaction_ && facade->transaction_->pending())
        return facade->transaction_;
    // Reached when the facade has no pending transaction for this router. A new call puts a fresh
    // object in standalone_; the later steps of that call pass false and get the same object until
    // it ends.
    if (newCall || !standalone_ || standalone_->ended()) standalone_ = APayTransaction::begin("pay", nullptr);
    return standalone_;
}

bool APayRoute::serves(const std::shared_ptr<APayTransaction>& transaction) const {
    auto facade = AlipaySDK::defaultService();
    // Identity is compared as well as state: serving(true) swaps the object in standalone_ without
    // marking the old one, so pending() alone would not show that it was superseded.
    return transaction->pending() && (transaction == facade->transaction_ || transaction == standalone_);
}

void APayRoute::payThroughGateway(const std::string& order, Deliver deliver) {
    auto facade = AlipaySDK::defaultService();
    const auto transaction = serving(true);
    std::weak_ptr<APayRoute> weak = weak_from_this();
    std::weak_ptr<AlipaySDK> weakFacade = facade;
    facade->processor().processOrder(order, [weak, weakFacade, transaction, deliver](const nlohmann::json& answer) {
        auto self = weak.lock();
        auto sdk = weakFacade.lock();
        if (!sdk) return;
        // Only the router in service hears the answer, for its transaction
        // while that one is still served.
        if (!self || sdk->route_.get() != self.get() || !self->serves(transaction)) {
            // Goes through the facade's present router, not this one, which may be gone or
            // replaced by now.
            sdk->route_->restoreEndCode();
            transaction->takeDownLoadingView();
            return;
        }
        // Copied before the answer is acted on. restoreEndCode reads this copy when a later,
        // dropped answer has written over the stored value.
        transaction->endCode = AlipaySDK::storedText(AlipaySDK::kEndCodeKey);
        sdk->handleRouteConfig(answer, deliver);
    }, [transaction] { transaction->takeDownLoadingView(); });
    transaction->showedLoadingView();
}

void APayRoute::restoreEndCode() const {
    auto facade = AlipaySDK::defaultService();
    std::string code;
    if (facade->route_.get() == this && facade->transaction_ && facade->transaction_->pending())
        code = facade->transaction_->endCode;
    else if (standalone_ && standalone_->pending())
        code = standalone_->endCode;
    // If the pending transaction kept "8000" and a dropped answer stored "4000", "8000" is written
    // back. With nothing pending the empty text is written, which closeResult treats as no code.
    platform::UserDefaults::standardUserDefaults().setObject(code, AlipaySDK::kEndCodeKey);
}

void APayRoute::refreshConfig() {
    // The callback captures nothing of the router, so a late answer does not depend on the router
    // still existing.
    AlipaySDK::defaultService()->processor().processGetConfigInfo(
        [](const nlohmann::json& answer) { APConfig::shared().updateConfig(answer); });
}

// --- Routing -------------------------------------------------------------------------

void APayRoute::callWithInfo(const std::string& info, const std::string& scheme, const std::string& universalLink,
                             long long routeType, const nlohmann::json& externInfo, Deliver result) {
    QV_ASSERT_MAIN_THREAD();
    // Called for its effect: the road chosen below asks with serving(false) and must find this
    // call's transaction, not one left from an earlier call. When the facade's transaction is
    // pending, that one is used and nothing new begins.
    serving(true);
    infoStr = info;
    schemeStr = scheme;
    unviersalLinkStr = universalLink;
    resultBlock = std::move(result);
    switch (routeType) {
    case kRouteWeb:
        if (APConfig::shared().isEnableForKey("disable_wappay")) {
            callWithWapUrl(landingPageURL(), nlohmann::json(), false);
        } else {
            // Missing params become an empty text rather than null, so callWithWapUrl sets
            // paramsStr to "" instead of leaving it unset. A missing "url" becomes "", which the
            // checked road answers with the unknown-route result.
            const nlohmann::json params =
                externInfo.is_object() && externInfo.contains("params") ? externInfo["params"] : nlohmann::json("");
            callWithWapUrl(route_detail::textMember(externInfo, "url").value_or(""), params, true);
        }
        return;
    case kRouteSafepay:
        callSafepay();
        return;
    case kRouteAlipay:
        callAlipay();
        return;
    default:
        deliver(route_detail::unknownRoute());
    }
}

// Takes its input from the members, as the other two wallet calls do: infoStr, schemeStr,
// unviersalLinkStr and resultBlock must be set beforehand.
void APayRoute::callAlipay() { callWithNativeScheme("aliminipayauth"); }

void APayRoute::callAuth_v2() { callWithNativeScheme("aliminipayauth"); }

void APayRoute::callSafepay() { callWithNativeScheme("safepay"); }

void APayRoute::callWithNativeScheme(const std::string& scheme) {
    // By default dump throws on text that is not valid UTF-8. With replace, bad bytes in the order
    // become the replacement character and the open still goes ahead.
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    nlohmann::json request{{"dataString", infoStr}, {"requestType", "SafePay"}};
    // An empty scheme or link leaves its key out of the request altogether, rather than sending an
    // empty value.
    if (!schemeStr.empty()) request["fromAppUrlScheme"] = schemeStr;
    if (!unviersalLinkStr.empty()) request["fromAppUniversalLink"] = unviersalLinkStr;
    const std::string url = scheme + "://alipayclient/?" +
                            MMPTools::urlEncode(request.dump(4, ' ', false, replace));
    // The road's own callback, whatever later calls store.
    Deliver block = std::move(resultBlock);
    resultBlock = nullptr;
    std::weak_ptr<APayRoute> weak = weak_from_this();
    // Weak, so a pending open does not prolong the transaction. If it has ended or gone by the
    // time the system answers, neither the store page nor a result follows.
    std::weak_ptr<APayTransaction> handle = serving(false);
    platform::Applications::shared().openURL(url, nlohmann::json::object(), [weak, handle, scheme, block](bool opened) {
        auto own = handle.lock();
        if (!own || own->ended()) return;
        // A successful open only marks the transaction; the callback is not run from here.
        if (opened) {
            own->leftApplication = true;
            return;
        }
        // The store page needs the router, the result does not: if the router is gone, the
        // callback still hears that no wallet opened.
        if (auto self = weak.lock()) self->fetchWithScheme(scheme);
        if (block)
            block(nlohmann::json{{"memo", route_detail::kNoWalletMemo}, {"result", ""}, {"resultStatus", "4000"}});
    });
}

std::string APayRoute::storePageForScheme(const std::string& scheme) {
    return scheme == "aliminipayauth" ? kWalletStorePage : kPaymentStorePage;
}

void APayRoute::fetchWithScheme(const std::string& scheme) {
    platform::Applications::shared().openURL(storePageForScheme(scheme), nlohmann::json::object(), nullptr);
}

std::string APayRoute::landingPageURL() {
    return platform::ServiceEndpointSettings::current().walletLanding + kLandingPath + "?" + kLandingQuery;
}

// With the scheme "shop", "page" becomes "page?MQPSourceAppScheme=shop" and "page?x=1" becomes
// "page?x=1&MQPSourceAppScheme=shop". The scheme is percent-encoded; the URL itself is left as it
// is.
std::string APayRoute::outsideURL(const std::string& url, const std::string& scheme) {
    const char* joint = url.find('?') == std::string::npos ? "?" : "&";
    return url + joint + kSourceSchemeParameter + "=" + MMPTools::urlEncode(scheme);
}

// An address that cannot be parsed is refused. The store's scheme passes without a host, while a
// web address must name one.
bool APayRoute::mayOpenOutside(const std::string& url) {
    const auto parts = platform::parseURLParts(url);
    if (!parts) return false;
    if (parts->scheme == kStoreScheme) return true;
    return (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

// Joins the transaction already under way instead of starting one, so a caller with a new payment
// must have begun its transaction first.
bool APayRoute::openCashier(const std::string& url, const std::string& method, const std::string& title,
                            long long h5mode, const Deliver& receiver) {
    return openCashier(serving(false), url, method, title, h5mode, receiver);
}

bool APayRoute::openCashier(const std::shared_ptr<APayTransaction>& transaction, const std::string& url,
                            const std::string& method, const std::string& title, long long h5mode,
                            const Deliver& receiver) {
    auto service = webService();
    // The cashier is opened under its transaction's number. A close of an
    // earlier cashier that is still sliding out reaches its own transaction
    // while the service opens this one.
    const MQPWebOpening opening = transaction->number;
    // The opening number, receiver and shown_ change only after the service has accepted the URL.
    // A refusal leaves the earlier cashier's records intact and does not run the receiver;
    // callWithWapUrl answers the caller itself in that case.
    if (!service->openWithUrl(url, method, title, h5mode, opening)) return false;
    transaction->cashierOpening = opening;
    transaction->cashierReceiver = receiver;
    shown_ = transaction;
    if (const auto& hook = route_detail::cashierOpenedHook()) hook(service);
    return true;
}

// Reads the page's options, takes the callback, then either opens the cashier at once or waits for
// the render check. The checked road ends in the cashier, in a page outside, or in the
// unknown-route result.
void APayRoute::callWithWapUrl(const std::string& url, const nlohmann::json& params, bool needCheck) {
    using route_detail::textMember;
    auto service = webService();
    const auto transaction = serving(false);
    std::string method, title;
    // Each opening names its own allowed hosts and result prefix, so nothing
    // of an earlier opening carries over.
    service->whiteHostList.reset();
    service->paramsStr.reset();
    if (params.is_object()) {
        title = textMember(params, "title").value_or("");
        if (auto options = params.find("ap_h5_options"); options != params.end() && options->is_object()) {
            method = textMember(*options, "method").value_or("");
            if (auto hosts = options->find("hosts"); hosts != options->end() && hosts->is_array()) {
                std::vector<std::string> list;
                // Entries that are not text are skipped, so ["a", 5] gives a list of one. An array
                // without any text still sets an empty list, which differs from the unset list
                // left when "hosts" is missing.
                for (const auto& host : *hosts)
                    if (host.is_string()) list.push_back(host.get<std::string>());
                service->whiteHostList = std::move(list);
            }
        }
    } else if (params.is_string()) {
        service->paramsStr = params.get<std::string>();
    }
    // Read now and carried into the check's callback, so the mode is the one in force when this
    // call was made.
    const long long h5mode = AlipaySDK::storedText(AlipaySDK::kPaymentTypeKey).empty() ? 1 : 0;
    trackWarn("called_h5pay");
    // The road's own callback, whatever later calls store.
    Deliver block = std::move(resultBlock);
    resultBlock = nullptr;

    // The gateway left its loading view up for the render check; where no
    // check runs, nothing else would take it down.
    if (!needCheck) {
        APayLoadView::dismissLoading();
        if (!openCashier(transaction, url, method, title, h5mode, block)) route_detail::answerUnknownRoute(block);
        return;
    }
    if (url.empty()) {
        APayLoadView::dismissLoading();
        route_detail::answerUnknownRoute(block);
        return;
    }
    std::weak_ptr<APayRoute> weak = weak_from_this();
    std::weak_ptr<APayTransaction> handle = transaction;
    // Copied because another call may overwrite schemeStr before the check answers.
    const std::string scheme = schemeStr;
    // Lets retire tell whether the check in progress belongs to a transaction that has ended.
    checking_ = transaction;
    MQPWebViewCheck::shared()->checkUrlShouldRenderInWebview(url, [weak, handle, url, method, title, h5mode, scheme,
                                                                   block](bool renders) {
        auto self = weak.lock();
        auto own = handle.lock();
        // A transaction that ended while its page was checked opens nothing.
        if (!self || !own || own->ended()) return;
        if (renders) {
            if (!self->openCashier(own, url, method, title, h5mode, block)) route_detail::answerUnknownRoute(block);
            return;
        }
        trackWarn("called_h5pay_fail");
        // Passing this test also proves that the URL parses, which the unchecked dereference of
        // parseURLParts below relies on.
        if (!mayOpenOutside(url)) {
            route_detail::answerUnknownRoute(block);
            return;
        }
        // A web page that opened outside has taken the payment out of the
        // application; the store's page has not.
        const bool web = platform::parseURLParts(url)->scheme != kStoreScheme;
        platform::Applications::shared().openURL(outsideURL(url, scheme), nlohmann::json::object(),
                                                 [handle, web](bool opened) {
                                                     auto own = handle.lock();
                                                     // The handle is looked up again because the
                                                     // transaction may have ended between the render
                                                     // check's answer and the system's.
                                                     if (!opened || !web || !own || own->ended()) return;
                                                     // The mark is set before the facade is asked to
                                                     // watch for the return, so the transaction handed
                                                     // over already counts as having left.
                                                     own->leftApplication = true;
                                                     AlipaySDK::defaultService()->observeBecameActive(own);
                                                 });
    });
}

// --- The call served is over ----------------------------------------------------------

void APayRoute::finishClosingCashier() {
    // Tests the member instead of calling webService(), which would build a service just to find
    // that nothing is closing.
    if (webService_) webService_->finishClosing();
}

void APayRoute::retire() {
    // Marked before the render check is examined below, so a standalone transaction whose page is
    // still being checked already counts as ended there. The facade's own transaction is not
    // marked here.
    if (standalone_ && standalone_->pending()) standalone_->state = APayTransaction::State::Replaced;
    resultBlock = nullptr;
    // A page still being checked for a transaction that has ended is never
    // shown, and its answer takes down nothing of a newer one.
    if (auto checking = checking_.lock(); checking && checking->ended()) MQPWebViewCheck::shared()->reset();
    // Cleared in both cases. A check that was left running carries its own handle in its callback
    // and does not need this one.
    checking_.reset();
    if (webService_) webService_->dismissWithoutResult();
}

// --- Web service delegate ----------------------------------------------------------

nlohmann::json APayRoute::closeResult(const std::optional<nlohmann::json>& params) {
    const std::string stored = AlipaySDK::storedText(AlipaySDK::kEndCodeKey);
    const std::string fallback = stored.empty() ? "6001" : stored;
    // Without a dictionary the status is the stored end code, or "6001" when none is stored. With
    // one, an end_code of 9000 beside a resultStatus of "4000" gives "9000", while an empty
    // end_code gives "4000".
    if (!params || !params->is_object()) return nlohmann::json{{"result", ""}, {"memo", ""}, {"resultStatus", fallback}};
    std::string resultText;
    // A text that cannot be decoded leaves the result empty; the status and memo still go out.
    if (auto raw = route_detail::textMember(*params, "result"))
        resultText = platform::percentDecodeUTF8(*raw).value_or("");
    nlohmann::json result{{"result", resultText},
                          {"memo", route_detail::textMember(*params, "memo").value_or("")},
                          {"resultStatus", route_detail::codeMember(*params, "end_code")
                                               .value_or(route_detail::codeMember(*params, "resultStatus")
                                                             .value_or(fallback))}};
    if (platform::UserDefaults::standardUserDefaults().boolForKey(AlipaySDK::kIs12306Key)) {
        // Searches the decoded text, so this has to come after the percent-decoding above. The key
        // is left out when the parameter is not found.
        if (auto returnURL = ordertext::firstParameter(resultText, "return_url")) result["return_url"] = *returnURL;
    }
    return result;
}

void APayRoute::webServiceOpenedOutside(MQPWebService& /*service*/, MQPWebOpening opening) {
    // Only the cashier of the transaction still pending speaks for it.
    const auto& transaction = shown_;
    // An opening of 0 is refused on its own account, so it cannot match a transaction whose
    // cashierOpening is also 0.
    if (transaction && opening != 0 && opening == transaction->cashierOpening && transaction->pending())
        transaction->leftApplication = true;
}

void APayRoute::webServiceCloseWithParams(MQPWebService& /*service*/, const std::optional<nlohmann::json>& params,
                                          MQPWebOpening opening) {
    // Only the cashier of the transaction it was opened for has a
    // receiver, which hears one close; a delivered or replaced
    // transaction's cashier reaches nobody and stores nothing.
    const auto transaction = shown_;
    if (!transaction || opening == 0 || opening != transaction->cashierOpening || transaction->ended()) return;
    // The receiver is taken out and cleared before it runs: a second close of the same opening
    // finds none, and a cashier opened from inside the receiver keeps the one it registers. The
    // local copy of shown_ keeps this transaction alive meanwhile, even if shown_ moves on.
    Deliver block = std::move(transaction->cashierReceiver);
    transaction->cashierReceiver = nullptr;
    if (block) block(closeResult(params));
}

}  // namespace alipay
