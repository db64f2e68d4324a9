#pragma once
// The gateway road of a payment: an order the wallet cannot take goes to the
// cashier gateway (through the facade's gateway client), whose answer the
// facade reads (`AlipaySDK::handleRouteConfig`) and this router acts on: it
// opens the wallet by a native scheme, the store page, or the in-app web
// cashier, and turns the web cashier's close into a result dictionary.
//
// Every road ends in one result handed to the delivering callback, except a
// page opened outside the application: the connector then waits for the
// application to become active again and delivers nothing for that page.
//
// One router lives inside the facade; each call overwrites its order,
// scheme, link and callback, but every road acts for the transaction that
// took it (the facade's pending one; a call made on the router alone is a
// transaction of its own) and holds a handle to it: a road whose
// transaction has ended does nothing. Each opening of the web cashier is its
// transaction's, and the cashier's close reaches that transaction's
// receiver only, while it has not ended. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "connectors/alipay/APayTransaction.hpp"
#include "connectors/alipay/webcashier/MQPWebService.hpp"

namespace alipay {

struct APayAuthInfo;

class APayRoute : public MQPWebServiceDelegate, public std::enable_shared_from_this<APayRoute> {
public:
    using Deliver = std::function<void(const nlohmann::json& result)>;

    // Route types of a gateway command.
    static constexpr long long kRouteAlipay = 1;   // wallet scheme "aliminipayauth"
    static constexpr long long kRouteSafepay = 2;  // wallet scheme "safepay"
    static constexpr long long kRouteWeb = 4;      // the web cashier

    static constexpr const char* kBundleName = "AlipaySDK.bundle";
    // The web cashier's landing page, on the wallet's landing host.
    static constexpr const char* kLandingPath = "/p/s/i/index";
    static constexpr const char* kLandingQuery = "backTarget=sdk&pageSkin=skin-h5cashier";
    // The store pages of the wallet ("aliminipayauth") and of the payment app
    // (any other scheme), opened when a wallet scheme cannot be opened.
    static constexpr const char* kStoreScheme = "itms-apps";
    static constexpr const char* kWalletStorePage =
        "itms-apps://apps.apple.example/cn/app/zhi-fu-bao-qian-bao-yu-e-bao/id333206289?mt=8";
    static constexpr const char* kPaymentStorePage =
        "itms-apps://apps.apple.example/cn/app/kuai-jie-zhi-fu/id535715926?mt=8";
    // The parameter naming our scheme on a page opened outside the application.
    static constexpr const char* kSourceSchemeParameter = "MQPSourceAppScheme";

    virtual ~APayRoute() = default;

    // --- The road to the gateway -------------------------------------------
    // Sends `order` (with its bizcontext) to the cashier gateway; the answer
    // goes to the facade's `handleRouteConfig` with `deliver`, on the main
    // queue. An answer whose transaction has ended (or that a newer order
    // on the router alone replaced), or that comes after the router was
    // replaced, is dropped: the end code it stored gives way to the pending
    // transaction's own ("" before its answer), and the loading view its
    // request showed comes down unless a newer request showed it since.
    virtual void payThroughGateway(const std::string& order, Deliver deliver);
    // Puts back the end code of the gateway answer acted on for the
    // transaction served ("" before one): a dropped answer stored its own as
    // it was read.
    void restoreEndCode() const;
    // Asks the gateway for the connector's configuration and stores it; a
    // failed request changes nothing.
    virtual void refreshConfig();

    // --- Routing -----------------------------------------------------------
    // Stores order, scheme, link and callback, then acts on the route type:
    // 4 the web cashier ("url" and "params" of `externInfo`; the landing page
    // when the "disable_wappay" gate is on), 2 the "safepay" wallet scheme,
    // 1 the "aliminipayauth" one; any other type delivers "未知支付错误".
    void callWithInfo(const std::string& info, const std::string& scheme, const std::string& universalLink,
                      long long routeType, const nlohmann::json& externInfo, Deliver result);
    void callAlipay();
    void callAuth_v2();
    void callSafepay();
    // Opens "<scheme>://alipayclient/?<request>" with the stored order; when
    // nothing opens it, the store page opens and "未装钱包客户端" is delivered.
    // Only an open that succeeded has taken the payment out of the application.
    void callWithNativeScheme(const std::string& scheme);
    // Opens `url` in the web cashier (after the render check when
    // `needCheck`); a page the check refuses is opened outside the
    // application with our scheme added. `params`: a dictionary (title, the
    // page's method and allowed hosts), a text (the merchant's result URL
    // prefix), or anything else (none of them). Where no render check runs
    // (no check asked for, or an empty URL) the gateway's loading view is
    // taken down first.
    void callWithWapUrl(const std::string& url, const nlohmann::json& params, bool needCheck);
    // Opens the store page of the app serving `scheme` (no completion).
    void fetchWithScheme(const std::string& scheme);
    // The store page `fetchWithScheme` opens.
    static std::string storePageForScheme(const std::string& scheme);
    // The web cashier's landing page.
    static std::string landingPageURL();
    // `url` with our scheme added as the source-app parameter ("?" or "&").
    static std::string outsideURL(const std::string& url, const std::string& scheme);
    // Whether a URL from the gateway may be opened outside the application:
    // http, https and the store's scheme only.
    static bool mayOpenOutside(const std::string& url);

    // Opens the web cashier at `url` as a new first screen of the
    // transaction served, whose close goes to `receiver`, and tells the
    // cashier-opened hook; false when the cashier cannot show the URL.
    bool openCashier(const std::string& url, const std::string& method, const std::string& title, long long h5mode,
                     const Deliver& receiver);

    // --- The call served is over ---------------------------------------------
    // A close of the cashier already under way is delivered now, to the
    // receiver of its own opening.
    void finishClosingCashier();
    // The transaction the router served was replaced: the cashier on screen
    // leaves without a result, and the render check of a transaction that
    // has ended is dropped.
    void retire();

    // --- Web service delegate ------------------------------------------------
    // The web cashier closed: the result of its parameters (`closeResult`)
    // is delivered to the receiver of the transaction it was opened for,
    // while that transaction has not ended; a close of any other cashier, or
    // of an ended transaction's, reaches nobody and stores nothing.
    void webServiceCloseWithParams(MQPWebService& service, const std::optional<nlohmann::json>& params,
                                   MQPWebOpening opening) override;
    // A cashier's close parameters as a result: "end_code" over
    // "resultStatus" over the stored end code or "6001", "result"
    // percent-decoded, "memo"; "return_url" from the result for an order
    // marked 12306.
    static nlohmann::json closeResult(const std::optional<nlohmann::json>& params);
    void webServiceOnJSAction(MQPWebService& service, const nlohmann::json& action) override {}
    // The cashier of the opening shown opened the wallet (the open
    // succeeded): its payment has left the application.
    void webServiceOpenedOutside(MQPWebService& service, MQPWebOpening opening) override;

    // The web cashier service, made with its first use; the router is its delegate.
    std::shared_ptr<MQPWebService> webService();

    // Told each time the router (or an authorisation road) opens the web
    // cashier, with the service that shows it. One hook for the process.
    using CashierOpened = std::function<void(const std::shared_ptr<MQPWebService>& service)>;
    static void setCashierOpenedHook(CashierOpened hook);

    // --- Older authorisation -------------------------------------------------
    // (the fast-login authorisation's two opening roads)
    // Keeps `result` as the callback, then opens by type: 4 the page
    // `externInfo["url"]` in the web cashier (without the render check, so
    // the gateway's loading view is taken down first), 1 the wallet's
    // portal; any other type nothing.
    virtual void authWithInfo(const APayAuthInfo& info, long long type, const nlohmann::json& externInfo,
                              Deliver result);
    // Opens the wallet's fast-login portal for `info` (no completion).
    void authByPortalWithInfo(const APayAuthInfo& info);
    // Opens `url` in the web cashier in page mode.
    void authByWapWithInfo(const APayAuthInfo& info, const std::string& url);
    // The portal address for `info`.
    static std::string authPortalURL(const APayAuthInfo& info);

    // The call's order, the caller's scheme and universal link, and the
    // callback that receives the result; each call overwrites them.
    std::string infoStr;
    std::string schemeStr;
    std::string unviersalLinkStr;
    Deliver resultBlock;

private:
    // Hands `result` to the stored callback, when there is one.
    void deliver(const nlohmann::json& result);
    // A tracking warning with an empty text, through the facade.
    static void trackWarn(const char* name);

    // The transaction a road serves: the facade's pending one, else (for a
    // call made on the router alone) the router's own, a new one when
    // `newCall` or when the last has ended.
    std::shared_ptr<APayTransaction> serving(bool newCall);
    // Whether `transaction` is still the one served.
    bool serves(const std::shared_ptr<APayTransaction>& transaction) const;
    bool openCashier(const std::shared_ptr<APayTransaction>& transaction, const std::string& url,
                     const std::string& method, const std::string& title, long long h5mode, const Deliver& receiver);

    std::shared_ptr<MQPWebService> webService_;
    // The latest call made on the router alone.
    std::shared_ptr<APayTransaction> standalone_;
    // The transaction whose cashier was opened last (kept while its cashier
    // may still close), and the one whose render check is pending.
    std::shared_ptr<APayTransaction> shown_;
    std::weak_ptr<APayTransaction> checking_;
};

}  // namespace alipay
