#pragma once
// The Alipay connector's facade: one shared instance through which callers
// pay an order string. It checks the order, hands it to the wallet app (by
// universal link or URL scheme) or to the gateway road, takes the wallet's
// answer back in and ends every payment in one result dictionary given to
// the payment's callback on the main queue.
//
// Entries, answers and delivery run on the main thread. The wallet switch's
// worker runs on a background thread while the main thread waits for it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/alipay/APayTransaction.hpp"
#include "connectors/alipay/webcashier/APayAlertView.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"

namespace platform {
class UIWindow;
}

namespace alipay {

class APayProcessor;
class APayRoute;
struct APayAuthInfo;

class AlipaySDK : public std::enable_shared_from_this<AlipaySDK>, public APayAlertViewDelegate {
public:
    // Preference keys kept between transactions.
    static constexpr const char* kTypeKey = "ali_type";
    static constexpr const char* kIs12306Key = "ali_is12306";
    static constexpr const char* kPaymentTypeKey = "ali_paymenttype";
    static constexpr const char* kEndCodeKey = "ali_endcode";
    static constexpr const char* kReturnURLKey = "ali_returl";
    static constexpr const char* kSuccessReturnURLKey = "ali_succreturl";
    static constexpr const char* kWalletInfoKey = "ali_wallet_info";
    static constexpr const char* kAppTokenInfoKey = "ap_app_token_info";
    // The text kept under one of these keys; "" when none or not a text.
    static std::string storedText(const char* key);
    static constexpr const char* kTradeTokenKey = "com.alipay.alipaySDK.tradeToken";
    static constexpr const char* kSdkVersion = "15.8.30";
    // The path of the wallet's universal link on its landing host.
    static constexpr const char* kUniversalLinkPath = "/p/s/ulink/";

    static std::shared_ptr<AlipaySDK> defaultService();

    // --- Payment entries -------------------------------------------------
    void payOrder(const std::optional<std::string>& order, const std::string& scheme, ResultCallback callback);
    void payOrderDynamicLaunch(const std::optional<std::string>& order, bool dynamicLaunch, const std::string& scheme,
                               ResultCallback callback);
    // The only entry that fills the replay cache used on answer 4011.
    void payOrderWithUniversalLink(const std::optional<std::string>& order, const std::string& scheme,
                                   const std::string& universalLink, ResultCallback callback);
    // A url-pay. When `order` is the one the last `fetchOrderInfoFromH5PayUrl`
    // gave, that page's continuation URLs are stored once the checks pass.
    void payUrlOrder(const std::optional<std::string>& order, const std::string& scheme, ResultCallback callback);

    // Starts a payment whose checks passed, as a new transaction (carrying
    // `replay`, the parameters of its 4011 replay, when it has them). A
    // pending transaction is replaced: a close of its web cashier already
    // under way is delivered to it first; otherwise its callback receives
    // the quit result ("6001" with an empty memo and result; the url-pay
    // form for a url-pay). Its cashier screens leave without a result.
    void payWithType(const std::string& type, const std::string& order, const std::string& scheme,
                     const std::string& universalLink, bool dynamicLaunch, ResultCallback callback,
                     std::optional<APayTransaction::Replay> replay = std::nullopt);
    // True when a payment of `order` may start; on false `callback` got the
    // refusal, shaped for a transaction of `type` ("pay" or "urlpay").
    bool checkValidityWithOrderStr(const std::optional<std::string>& order, const ResultCallback& callback,
                                   const std::string& type);
    void refuse(const ResultCallback& callback, const std::string& memo, const std::string& code,
                const std::string& type);
    // 0 mainland wallet, 1 Hong Kong wallet; stores "ali_paymenttype".
    std::uint64_t area4OrderStr(const std::string& order);
    // Clears what the stored keys hold of a transaction ("ali_paymenttype",
    // "ali_endcode"); the pending transaction's order, scheme, link,
    // callback and observer go, and (on `exit`) its replay parameters.
    void cleanDataIsPayExit(bool exit);
    // The pending transaction's order, scheme and link go early (its
    // callback stays for the wallet's answer).
    void cleanInfoWhenGoPortal();
    void removeAlipayObserver();
    // For a caller that opened the wallet itself.
    void afterCallAlipay(const std::string& order, bool callSuccess, ResultCallback deliver);

    // --- Wallet switch ---------------------------------------------------
    using OpenAnswer = std::function<void(bool opened)>;
    // Answers once, on the main queue, whether a wallet took the order.
    void callAlipayWithOrderStr(const std::string& order, bool dynamicLaunch, OpenAnswer answer);
    void callAlipayBySchemes(std::vector<std::string> schemes, const std::string& order, OpenAnswer answer);
    bool callAlipayBySchemesNow(const std::vector<std::string>& schemes, const std::string& order);
    void callAlipayByUL(const std::string& order, OpenAnswer answer);
    nlohmann::json extraInfo(const std::string& callType) const;
    std::string buildQueryStrWithOrder(const std::string& order, const nlohmann::json& extra) const;
    std::vector<std::string> builtInSchemes() const;

    // --- Answers and delivery ---------------------------------------------
    // The wallet's answer to a payment. Does nothing while an authorisation
    // waits for its result, nor while a pending payment has opened nothing
    // outside the application (still waiting for the gateway, or only in
    // the in-app cashier): the answer is then not that payment's.
    void processOrderWithPaymentResult(const std::string& url, ResultCallback standbyCallback);
    // `activity` as the system hands it: {"activityType", "webpageURL"}.
    // Does nothing in the same cases as `processOrderWithPaymentResult`.
    void handleOpenUniversalLink(const nlohmann::json& activity, ResultCallback standbyCallback);
    void processResultUrl(const std::string& url, ResultCallback callback);
    void callbackWithResult(const nlohmann::json& result);
    void replayPayOrder();
    // The key={value};key={value} form of a wallet answer, read whole in one
    // pass; empty for a text that is not UTF-8.
    static nlohmann::json dictionaryFromRegular(const std::string& text);
    static std::optional<std::string> processTradeToken(const nlohmann::json& result);
    static bool isNewModelResult(const std::string& text);
    static std::optional<std::string> valueFromResult(const std::string& text, const std::string& key,
                                                      bool isNewModel);

    // --- Gateway road ---------------------------------------------------------
    // The cashier gateway's client, made with the facade.
    APayProcessor& processor() { return *processor_; }
    // Acts on the gateway's answer to a payment: an error delivers "4000"
    // (code 1000) or "6002" with the error's description; "confirm" shows
    // the confirm dialog and delivers "需要下载钱包" at once; any other command
    // goes to the router with its route type and the executing order.
    void handleRouteConfig(const nlohmann::json& config, ResultCallback block);
    // 1 for "aliminipayauth", 2 for "safepay", 4 for every other word.
    static long long routeTypeWithConfig(const std::string& command);
    // The confirm dialog's button (1 "ok", 0 "cancel" or the application
    // resigning active): "ok" opens a download action's URL.
    void alertViewClickedButtonAtIndex(APayAlertView& alertView, long long buttonIndex) override;
    // Clears the pending transaction's order once the application becomes
    // active again (after the wallet or a page outside the application was
    // opened); once that transaction ends, its observer clears nothing.
    void observeBecameActive();
    void observeBecameActive(const std::shared_ptr<APayTransaction>& transaction);
    // The error object's text as a result memo: "Error Domain=… Code=… "…"",
    // without the quoted text for the URL loading system's errors.
    static std::string errorDescription(const nlohmann::json& error);
    const std::shared_ptr<APayAlertView>& alertView() const { return alertView_; }
    const nlohmann::json& alertOkAction() const { return alertOkAction_; }
    const nlohmann::json& alertCancelAction() const { return alertCancelAction_; }

    // --- Authorisation and queries ------------------------------------------
    // The current authorisation travels like a payment of type "auth" (no
    // order checks); a second one within 2 s is refused with "重复唤起".
    void auth_V2WithInfo(const std::optional<std::string>& info, const std::string& scheme, ResultCallback callback);
    // The wallet's answer to an authorisation; acts only while the stored
    // type is "auth", and the pending callback wins over the standby one.
    void processAuth_V2Result(const std::string& url, ResultCallback standbyCallback);
    // The older fast-login authorisation: the wallet's portal, else the
    // gateway's web road. Keeps the stored type, but starts a transaction of
    // its own, replacing a pending one as a payment does.
    void authWithInfo(const APayAuthInfo& info, ResultCallback callback);
    // Delivers the URL's query as a dictionary (no decoding) to a pending
    // authorisation, else to the standby callback; a pending payment is
    // never answered by it.
    void processAuthResult(const std::string& url, ResultCallback standbyCallback);
    // A device-identity value by factor (0 imei, 1 imsi, 2 tid, 3 client
    // key, 4 virtual imei, 5 virtual imsi, 6 "imei|imsi", else ""). Factor 2
    // without a stored tid answers at once on the main thread; on any other
    // thread it asks the gateway for one and waits up to the tid wait limit.
    std::string queryTidFactor(std::int32_t factor);
    void queryTid();
    void onAdapterFinished();
    // Fetches the gateway's configuration; a call within the configured
    // interval of the last one does nothing (its callback never runs).
    void fetchSdkConfigWithBlock(std::function<void(bool ok)> callback);
    std::optional<std::string> fetchTradeToken() const;
    bool isLogined() const;
    static std::string currentVersion();
    // The gateway address is fixed: the text is handed on and ignored.
    void setUrl(const std::string& url);
    // The application's log sink for the connector's log lines.
    static void startLogWithBlock(std::function<void(const std::string&)> block);
    static void stopLog();

    // --- Web payment interception --------------------------------------------
    // True when `url` is one of the vendor's web payment pages: its order is
    // then paid as a url-pay transaction once the main queue runs.
    bool payInterceptorWithUrl(const std::string& url, const std::string& scheme, ResultCallback callback);
    // The order a web payment page stands for, with the URLs its result
    // will carry: "ali_returl" (the page's show URL) and "ali_succreturl"
    // (its return URL). Stores nothing.
    struct H5PayOrder {
        std::string order, showURL, returnURL;
    };
    std::optional<H5PayOrder> h5PayOrderFromUrl(const std::string& url);
    // The order string a web payment page stands for, or none.
    std::optional<std::string> fetchOrderInfoFromH5PayUrl(const std::string& url);
    // Whether the URL's host is exactly one of the interception hosts.
    static bool isShouldInterceptorDomain(const std::string& url);

    // Test handles of the authorisation and queries: the wait limit of
    // `queryTidFactor(2)` (15 s), and forgetting their guards.
    void setTidWaitLimitForTesting(std::chrono::milliseconds limit);
    void resetAuthForTesting();

    // --- Fields ------------------------------------------------------------
    APayRoute& route() { return *route_; }
    std::shared_ptr<platform::UIWindow> targetWindow() const { return targetWindow_.lock(); }
    void setTargetWindow(const std::shared_ptr<platform::UIWindow>& window) { targetWindow_ = window; }
    // What the pending transaction holds (empty when none is pending).
    const std::string& executingOrderStr() const;
    const std::string& schemeStr() const;
    const std::string& universalLinkStr() const;
    bool hasCompletionBlock() const { return transaction_ && transaction_->callback; }
    std::uint64_t areaType() const { return areaType_; }
    const std::string& orderStr4Replay() const;
    std::int64_t replayTime() const;
    // The pending transaction, or nullptr.
    const std::shared_ptr<APayTransaction>& transaction() const { return transaction_; }

    // Test handles: every tracking call this class makes is also reported
    // here as (kind "action" | "warn" | "bizError", name, text); the route
    // can be replaced; the instance forgets its transaction and guards.
    using TrackRecorder = std::function<void(const std::string& kind, const std::string& name, const std::string& text)>;
    static void setTrackRecorderForTesting(TrackRecorder recorder);
    void setRouteForTesting(std::shared_ptr<APayRoute> route);
    void resetForTesting();

private:
    AlipaySDK();
    void track(const char* kind, const std::string& name, const std::string& text) const;
    // Delivers `result` to the pending transaction, or, with none pending,
    // to `withoutTransaction`, and ends the transaction.
    void deliver(nlohmann::json result, bool storeTradeToken, ResultCallback withoutTransaction = nullptr);
    // Ends `transaction` as `how` (delivered or replaced): its observer and
    // its loading view go with it.
    static void end(const std::shared_ptr<APayTransaction>& transaction, APayTransaction::State how);
    // Logs and tracks a result going to the page's callback with its code,
    // or being dropped for want of one.
    void trackCallbackOutcome(bool hasCallback, const std::string& code) const;
    void payThroughGateway(const std::string& order);
    // A road's callback: it delivers to the transaction pending now, while
    // that one has not ended.
    ResultCallback deliveringCallback();
    ResultCallback deliveringCallback(const std::shared_ptr<APayTransaction>& transaction);
    // A url-pay whose checks, when they pass, store `page`'s continuation URLs.
    void payUrlOrder(const std::optional<std::string>& order, const std::string& scheme, ResultCallback callback,
                     const std::optional<H5PayOrder>& page);
    std::optional<H5PayOrder> lastH5PayOrder_;
    // Starts a transaction of `type` whose result goes to `callback`, ending
    // the pending one first (see `payWithType`).
    void beginTransaction(const std::string& type, ResultCallback callback);
    // An authorisation (either entry) waits for its result.
    bool authorisationPending() const { return hasCompletionBlock() && transaction_->type == "auth"; }
    // The road a wallet answer is matched against: the pending transaction's
    // own type, or, with none pending, the stored "ali_type" (a write of it
    // that failed leaves the earlier value, so it only stands in for a
    // transaction no longer in memory).
    std::string answerType() const;
    // Hands a wallet answer of a payment to `processResultUrl`, unless the
    // pending transaction has opened nothing outside the application, or
    // the answer names another order than the pending one's: the answer is
    // then another payment's, and is dropped.
    void takeWalletAnswer(const std::string& url, ResultCallback standbyCallback);
    // The trade number a wallet answer's result names, if any.
    static std::optional<std::string> tradeNumberAnswered(const std::string& url);

    bool stopPayIn2S_ = false;
    platform::TimerId stopPayTimer_ = 0;
    std::weak_ptr<platform::UIWindow> targetWindow_;
    // The transaction begun last, until it ends.
    std::shared_ptr<APayTransaction> transaction_;
    std::shared_ptr<APayRoute> route_;
    std::uint64_t areaType_ = 0;

    // Gateway road (state).
    friend class APayRoute;
    // Runs once, when the facade is made: the connector's services over its
    // gateway client, and the device identifier's class registration.
    void startUp();
    std::shared_ptr<APayProcessor> processor_;
    std::shared_ptr<APayAlertView> alertView_;
    nlohmann::json alertOkAction_, alertCancelAction_;

    // Authorisation and queries (state).
    struct TidCondition;
    bool stopAuthIn2S_ = false;
    platform::TimerId stopAuthTimer_ = 0;
    bool stopFetchConfig_ = false;
    platform::TimerId stopFetchConfigTimer_ = 0;
    std::mutex tidLock_;  // serialises waiting tid queries
    std::mutex tidConditionMutex_;
    std::shared_ptr<TidCondition> tidCondition_;
    std::atomic<std::int64_t> tidWaitLimitMs_{15000};
};

}  // namespace alipay
