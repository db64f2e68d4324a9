/*
 * Carries an order string from a payment entry towards one result. An entry checks the order,
 * payWithType replaces the pending transaction, and the order goes to the wallet by universal link
 * or URL scheme, or to the gateway when the order asks for it or no wallet opens. Later answers
 * hold weak handles, so one that belongs to an ended payment stops by itself. The methods share
 * the current transaction and the area type, and the stored preference keys carry the type,
 * payment instrument and end code. The checks have to come before payWithType, which replaces
 * whatever is pending.
 */
#include "connectors/alipay/AlipaySDK.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "connectors/alipay/APayRoute.hpp"
#include "connectors/alipay/BizContext.hpp"
#include "connectors/alipay/OrderText.hpp"
#include "connectors/alipay/WXApiNSStringURLArgumentsAdditions.hpp"
#include "connectors/alipay/gateway/APConfig.hpp"
#include "connectors/alipay/gateway/APayProcessor.hpp"
#include "connectors/alipay/tracking/MQPTrackManager.hpp"
#include "connectors/alipay/tracking/MQPTrackUtil.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "platform/Applications.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Bundle.hpp"
#include "platform/Device.hpp"
#include "platform/Regex.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/Utf8.hpp"

namespace alipay {

using nlohmann::json;

namespace {

constexpr const char* kSignName = "alipay_exterface_invoke_assign_sign";
constexpr const char* kNoCallbackText = "未找到回调Block,放弃回调结果";

std::mutex& recorderMutex() {
    static std::mutex m;
    return m;
}
AlipaySDK::TrackRecorder& recorder() {
    static AlipaySDK::TrackRecorder r;
    return r;
}

platform::UserDefaults& defaults() { return platform::UserDefaults::standardUserDefaults(); }


void log(const std::string& text) { MQPTrackManager::log(text); }

// The order less its signature parameter, from the parameter's name on.
std::string withoutSignature(const std::string& order) {
    // The caller has to make sure the name occurs in the order: with npos, substr would throw.
    auto at = order.find(kSignName);
    std::string tail = order.substr(at);
    const bool more = tail.find('&') != std::string::npos;
    // With a parameter after it, the signature goes together with its ampersand: a=1&SIGN=x&b=2
    // becomes a=1&b=2. As the last parameter it goes up to the end, so a=1&SIGN=x leaves a=1&
    // behind.
    static const auto inner = platform::Regex::compile(std::string(kSignName) + "=(.+?)&");
    static const auto last = platform::Regex::compile(std::string(kSignName) + "=(.+)", {});
    const auto& pattern = more ? inner : last;
    return order.substr(0, at) + (pattern ? pattern->replaceFirst(tail, "") : tail);
}

// Whether a scheme of the pushed launch list may carry an order: a URL
// scheme of some other app. Web, file and the pseudo-schemes that open no
// app are not, nor are the schemes of this application's own URL types.
bool isWalletLaunchScheme(const std::string& scheme) {
    if (!platform::isURLScheme(scheme)) return false;
    for (const char* refused : {"http", "https", "file", "javascript", "data", "about", "blob"})
        if (platform::asciiEqualsIgnoringCase(scheme, refused)) return false;
    for (const auto& own : platform::Bundle::mainBundle().allURLSchemes())
        if (platform::asciiEqualsIgnoringCase(scheme, own)) return false;
    return true;
}

}  // namespace

AlipaySDK::AlipaySDK() : route_(std::make_shared<APayRoute>()), processor_(std::make_shared<APayProcessor>()) {}

std::shared_ptr<AlipaySDK> AlipaySDK::defaultService() {
    static const std::shared_ptr<AlipaySDK> instance = [] {
        // Plain new, because the private constructor is out of reach for make_shared.
        std::shared_ptr<AlipaySDK> made(new AlipaySDK());
        // Runs once a shared_ptr owns the object, so weak_from_this already yields a usable
        // handle. It is still inside the static's initialiser, so start-up work must not call
        // defaultService again.
        made->startUp();
        return made;
    }();
    return instance;
}

std::string AlipaySDK::storedText(const char* key) {
    auto value = defaults().objectForKey(key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

void AlipaySDK::setTrackRecorderForTesting(TrackRecorder r) {
    std::lock_guard lock(recorderMutex());
    recorder() = std::move(r);
}

void AlipaySDK::setRouteForTesting(std::shared_ptr<APayRoute> route) {
    route_ = route ? std::move(route) : std::make_shared<APayRoute>();
}

void AlipaySDK::resetForTesting() {
    if (stopPayTimer_) platform::MainLoop::shared().cancel(stopPayTimer_);
    stopPayTimer_ = 0;
    stopPayIn2S_ = false;
    // Dropped without an answer: the state goes straight to Replaced, so roads still under way
    // find the transaction ended, and its callback is not called.
    if (auto transaction = std::exchange(transaction_, nullptr)) {
        transaction->removeBecameActiveObserver();
        transaction->state = APayTransaction::State::Replaced;
    }
    areaType_ = 0;
    lastH5PayOrder_.reset();
    targetWindow_.reset();
    route_ = std::make_shared<APayRoute>();
    alertView_.reset();
    alertOkAction_ = alertCancelAction_ = nullptr;
}

void AlipaySDK::track(const char* kind, const std::string& name, const std::string& text) const {
    auto& tracker = MQPTrackManager::shared();
    const std::string k = kind;
    if (k == "action") tracker.onTrackAction(name, text);
    else if (k == "warn") tracker.onTrackWarn(name, text);
    else tracker.onTrackBizError(name, text);
    TrackRecorder r;
    {
        // Copied under the lock and called outside it, so a recorder that installs another one
        // does not deadlock.
        std::lock_guard lock(recorderMutex());
        r = recorder();
    }
    if (r) r(k, name, text);
}

// --- Payment entries ---------------------------------------------------------

void AlipaySDK::payOrder(const std::optional<std::string>& order, const std::string& scheme, ResultCallback callback) {
    log("[PROGRESS]:接口调用:payOrder");
    MQPTrackManager::shared().transactionWillStart(order, "pay", true);
    if (!checkValidityWithOrderStr(order, callback, "pay")) {
        log("[ERROR]:无效入参,流程中断");
        log("[PROGRESS]:发生异常,流程中断");
        return;
    }
    log("[PROGRESS]:订单检查:有效性检查通过");
    payWithType("pay", *order, scheme, "", true, std::move(callback));
}

void AlipaySDK::payOrderDynamicLaunch(const std::optional<std::string>& order, bool dynamicLaunch,
                                      const std::string& scheme, ResultCallback callback) {
    MQPTrackManager::shared().transactionWillStart(order, "payV2", true);
    if (!checkValidityWithOrderStr(order, callback, "pay")) return;
    payWithType("pay", *order, scheme, "", dynamicLaunch, std::move(callback));
}

void AlipaySDK::payOrderWithUniversalLink(const std::optional<std::string>& order, const std::string& scheme,
                                          const std::string& universalLink, ResultCallback callback) {
    MQPTrackManager::shared().transactionWillStart(order, "payV2WithUlink", true);
    if (!checkValidityWithOrderStr(order, callback, "pay")) return;
    // Built before the move below empties callback: the payment and its replay each need a copy of
    // it.
    APayTransaction::Replay replay{*order, scheme, universalLink, callback, 0};
    payWithType("pay", *order, scheme, universalLink, true, std::move(callback), std::move(replay));
}

// A missing order is refused with 4000, the order already executing with 5000, and any other
// within 2 s of the last accepted check with 4000. A refusal neither opens nor lengthens that
// window. Passing claims it, so a caller that gets true should go on to start the payment.
bool AlipaySDK::checkValidityWithOrderStr(const std::optional<std::string>& order, const ResultCallback& callback,
                                          const std::string& type) {
    auto refuseWith = [&](const char* logText, const char* warnText, const char* memo, const char* code) {
        log(logText);
        track("warn", "valid_order", warnText);
        refuse(callback, memo, code, type);
        return false;
    };
    if (!order || order->empty())
        return refuseWith("[WARNING]:订单关键参数缺失", "订单缺失", "订单缺失", "4000");
    // Empty while nothing is pending, and also once the pending order was cleared, so a non-empty
    // order cannot match it then.
    const std::string& executing = executingOrderStr();
    if (*order == executing)
        return refuseWith("[WARNING]:与正在支付中的订单重复", "订单重复", "订单重复", "5000");
    // The same order signed twice differs in its signature, so both are compared without it. The
    // two searches also meet withoutSignature's need for the name to be there.
    if (order->find(kSignName) != std::string::npos && executing.find(kSignName) != std::string::npos &&
        withoutSignature(*order) == withoutSignature(executing))
        return refuseWith("[WARNING]:与正在支付中的订单重复", "订单重复", "订单重复", "5000");
    if (!stopPayIn2S_) {
        stopPayIn2S_ = true;
        std::weak_ptr<AlipaySDK> weak = weak_from_this();
        stopPayTimer_ = platform::MainLoop::shared().after(2000, [weak] {
            if (auto self = weak.lock()) {
                self->stopPayIn2S_ = false;
                self->stopPayTimer_ = 0;
            }
        });
        return true;
    }
    return refuseWith("[WARNING]:2秒内重复请求", "重复请求2S", "重复请求(2S)", "4000");
}

// Answers a request that never became a transaction, so the pending transaction and the stored
// keys are left alone here.
void AlipaySDK::refuse(const ResultCallback& callback, const std::string& memo, const std::string& code,
                       const std::string& type) {
    log("[PROGRESS]:准备回调结果");
    // The callback may let go of itself.
    const bool hasCallback = static_cast<bool>(callback);
    if (hasCallback) {
        json result{{"memo", memo}};
        if (type == "urlpay") {
            result["isProcessUrlPay"] = "1";
            result["returnUrl"] = "";
            result["resultCode"] = code;
        } else {
            result["result"] = "";
            result["resultStatus"] = code;
        }
        log("[PROGRESS]:回调结果");
        callback(result);
    }
    trackCallbackOutcome(hasCallback, code);
    MQPTrackManager::shared().transactionStoreToLocal();
}

void AlipaySDK::trackCallbackOutcome(bool hasCallback, const std::string& code) const {
    if (!hasCallback) {
        log(std::string("[WARNING]:") + kNoCallbackText);
        log("[PROGRESS]:放弃回调结果");
        track("warn", "valid_callback_block", kNoCallbackText);
    }
    // Sent with or without a callback, so a dropped result still shows up under its code.
    track("action", "PgCallbackBlock", code);
    if (code == "4011") track("bizError", "PgCallback4011", code);
}

// For payment_inst="alipayHK"&x=1 the value is cut at the ampersand, loses its quotes, is lowered
// to alipayhk and stripped to hk, which gives 1. A plain alipay is stripped to an empty text and
// gives 0.
std::uint64_t AlipaySDK::area4OrderStr(const std::string& order) {
    static const std::string name = "payment_inst=";
    auto at = order.find(name);
    if (at == std::string::npos) {
        // Written even when the order names no instrument, or the value of an earlier payment
        // would stand for this one.
        defaults().setObject("", kPaymentTypeKey);
        return 0;
    }
    std::string value = order.substr(at + name.size());
    value = value.substr(0, value.find('&'));
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    value = platform::asciiLower(std::move(value));
    // The search starts over after each removal, since the parts left can join into a new match:
    // alialipaypay becomes alipay, then nothing.
    for (auto p = value.find("alipay"); p != std::string::npos; p = value.find("alipay")) value.erase(p, 6);
    defaults().setObject(value, kPaymentTypeKey);
    return value == "hk" ? 1 : 0;
}

ResultCallback AlipaySDK::deliveringCallback() { return deliveringCallback(transaction_); }

ResultCallback AlipaySDK::deliveringCallback(const std::shared_ptr<APayTransaction>& transaction) {
    std::weak_ptr<AlipaySDK> weak = weak_from_this();
    // Taken with nothing pending, the callback has no transaction to check and passes its result
    // on as long as the facade lives.
    if (!transaction) {
        return [weak](const json& result) {
            if (auto self = weak.lock()) self->callbackWithResult(result);
        };
    }
    // Held weakly, so a road that never answers keeps no transaction alive.
    std::weak_ptr<APayTransaction> handle = transaction;
    return [weak, handle](const json& result) {
        auto self = weak.lock();
        auto own = handle.lock();
        // A road of a transaction that has ended (answered as replaced, or
        // delivered) has nobody left to answer and stores nothing.
        if (!self || !own || own->ended() || self->transaction_ != own) return;
        self->callbackWithResult(result);
    };
}

void AlipaySDK::payThroughGateway(const std::string& order) { route_->payThroughGateway(order, deliveringCallback()); }

void AlipaySDK::payWithType(const std::string& type, const std::string& order, const std::string& scheme,
                            const std::string& universalLink, bool dynamicLaunch, ResultCallback callback,
                            std::optional<APayTransaction::Replay> replay) {
    beginTransaction(type.empty() ? "pay" : type, std::move(callback));
    // This handle keeps the transaction alive through the calls below, even if the member is
    // changed meanwhile.
    const auto transaction = transaction_;
    transaction->order = order;
    // Kept apart from the order text, which cleanInfoWhenGoPortal clears while the wallet's answer
    // may still have to be matched.
    transaction->tradeNumber = ordertext::tradeNumber(order);
    transaction->scheme = scheme;
    transaction->universalLink = universalLink;
    transaction->replay = std::move(replay);
    // Has to be set before the wallet is called: the area decides which schemes are tried and
    // whether a universal link is used at all.
    areaType_ = area4OrderStr(order);
    const bool express = order.find("paymethod=\"expressGateway\"") != std::string::npos;
    defaults().setObject(type.empty() ? "pay" : type, kTypeKey);
    // An order that already starts with new_external_info== goes on unchanged. The transaction
    // keeps the text as the caller gave it, so the duplicate check compares callers' orders with
    // each other and not with an extended form.
    std::string extended = order.starts_with("new_external_info==") ? order : BizContext::appendBizContextIntoOrderStr(order);
    defaults().setObject(extended.find("service=alipay.acquire.mr.ord.createandpay") != std::string::npos, kIs12306Key);
    if (express) {
        payThroughGateway(extended);
        return;
    }
    log("[PROGRESS]:尝试唤起支付宝App");
    std::weak_ptr<AlipaySDK> weak = weak_from_this();
    std::weak_ptr<APayTransaction> handle = transaction;
    callAlipayWithOrderStr(extended, dynamicLaunch, [weak, extended, handle](bool opened) {
        auto self = weak.lock();
        auto own = handle.lock();
        // A payment replaced while the wallet was asked is over: its order
        // goes nowhere else and the newer payment's state stays as it is.
        if (!self || !own || own->ended()) return;
        self->afterCallAlipay(extended, opened, nullptr);
        MQPTrackManager::shared().transactionStoreToLocal();
    });
}

// The steps depend on their order: a closing cashier may still answer the old payment, then the
// new transaction takes its place, the old one ends, the router lets go of its screens, and the
// quit callback comes last, so the caller's code runs once the old payment is fully put away.
void AlipaySDK::beginTransaction(const std::string& type, ResultCallback callback) {
    // Keeps the old transaction alive after the member is overwritten; its type still decides the
    // shape of the quit result.
    const auto replaced = transaction_;
    if (replaced) {
        // A cashier close already under way is the pending payment's own
        // result: it reaches that payment now, before anything replaces it.
        replaced->state = APayTransaction::State::Replacing;
        route_->finishClosingCashier();
    }
    // The gateway's end code was the pending payment's; the new one has none
    // until its own reply brings one.
    defaults().setObject("", kEndCodeKey);
    transaction_ = APayTransaction::begin(type, std::move(callback));
    ResultCallback quit;
    // The cashier's close may have delivered to it just now. Its state is then no longer
    // Replacing, and no quit result is owed.
    if (replaced && replaced->state == APayTransaction::State::Replacing) {
        quit = std::move(replaced->callback);
        // A moved-from std::function may hold anything, so it is emptied explicitly.
        replaced->callback = nullptr;
        end(replaced, APayTransaction::State::Replaced);
    }
    // Its cashier screens go without a result, and its render check opens
    // nothing.
    route_->retire();
    // A payment still waiting for its result is answered as quit, so every
    // payment hears exactly one result.
    if (quit) {
        log("[PROGRESS]:回调结果");
        quit(replaced->type == "urlpay" ? json{{"isProcessUrlPay", "1"}, {"returnUrl", ""}, {"resultCode", "6001"}}
                                        : json{{"resultStatus", "6001"}, {"memo", ""}, {"result", ""}});
    }
}

void AlipaySDK::end(const std::shared_ptr<APayTransaction>& transaction, APayTransaction::State how) {
    // The first end wins: a delivered transaction cannot become a replaced one, and its observer
    // and loading view are released once. Replacing still counts as pending here, so such a
    // transaction can be ended.
    if (!transaction || transaction->ended()) return;
    transaction->state = how;
    transaction->removeBecameActiveObserver();
    transaction->takeDownLoadingView();
}

// When the wallet opened, deliver is left uncalled, because the result comes later with the
// wallet's answer. When it did not, the same order goes on to the gateway.
void AlipaySDK::afterCallAlipay(const std::string& order, bool callSuccess, ResultCallback deliver) {
    if (callSuccess) {
        log("[INFO]:唤起支付宝App成功");
        // Without this mark the wallet's answer would be taken for another payment's and dropped.
        if (transaction_) transaction_->leftApplication = true;
        observeBecameActive();
        return;
    }
    log("[WARNING]:唤起支付宝App失败");
    // A deliver passed in is used as it is. Without one, the gateway's result goes to the
    // transaction pending now, and is ignored once that one has ended.
    route_->payThroughGateway(order, deliver ? std::move(deliver) : deliveringCallback());
}

namespace {
// The getters below return references, so they need an empty text that outlives the call.
const std::string& noText() {
    static const std::string empty;
    return empty;
}
}  // namespace

// The reference points into the transaction: copy the text before any call that may clear or
// replace it.
const std::string& AlipaySDK::executingOrderStr() const { return transaction_ ? transaction_->order : noText(); }
const std::string& AlipaySDK::schemeStr() const { return transaction_ ? transaction_->scheme : noText(); }
const std::string& AlipaySDK::universalLinkStr() const {
    return transaction_ ? transaction_->universalLink : noText();
}
const std::string& AlipaySDK::orderStr4Replay() const {
    return transaction_ && transaction_->replay ? transaction_->replay->order : noText();
}
std::int64_t AlipaySDK::replayTime() const {
    return transaction_ && transaction_->replay ? transaction_->replay->time : 0;
}

// Clearing the order also lifts the duplicate check, so the same order can be paid again while
// this transaction still waits for its answer.
void AlipaySDK::cleanInfoWhenGoPortal() {
    if (!transaction_) return;
    transaction_->order.clear();
    transaction_->scheme.clear();
    transaction_->universalLink.clear();
    transaction_->removeBecameActiveObserver();
}

void AlipaySDK::removeAlipayObserver() {
    if (transaction_) transaction_->removeBecameActiveObserver();
}

// Lets go of the callback without calling it and leaves the transaction's state as it is, so a
// caller that still owes a result has to take the callback first.
void AlipaySDK::cleanDataIsPayExit(bool exit) {
    if (transaction_) {
        cleanInfoWhenGoPortal();
        transaction_->callback = nullptr;
        // Without exit the replay parameters stay, since a payment made again after 4011 is built
        // from them.
        if (exit) transaction_->replay.reset();
    }
    // The stored type is not cleared with these two: it still tells which kind of answer is
    // expected when no transaction is in memory.
    defaults().setObject("", kPaymentTypeKey);
    defaults().setObject("", kEndCodeKey);
}

// --- Wallet switch -------------------------------------------------------------

std::vector<std::string> AlipaySDK::builtInSchemes() const {
    // The order of the list is the order of the attempts; the first scheme that opens takes the
    // payment.
    if (areaType_ == 1) return {"jhsgxxoctlovkchdl7ovu1", "alipayhk"};
    return {"vrhbtmvusizeutc1dpb5", "aliminipayauth"};
}

json AlipaySDK::extraInfo(const std::string& callType) const {
    auto& tracker = MQPTrackManager::shared();
    return json{{"ts_api_invoke", tracker.apiInvokeTs().value_or("")},
                {"call_type", tracker.callType().value_or("")},
                {"ts_callsp", MQPTrackUtil::timestamp()},
                {"ts_callsp_type", callType},
                {"token", tracker.aplinktoken().value_or("")},
                {"sdk_ver", kSdkVersion},
                {"app_name", platform::Bundle::mainBundle().bundleIdentifier().value_or("")}};
}

std::string AlipaySDK::buildQueryStrWithOrder(const std::string& order, const json& extra) const {
    // By default dump throws on text that is not valid UTF-8. With replace, such bytes in an order
    // become replacement characters and the request is still built.
    constexpr auto replace = json::error_handler_t::replace;
    // The extra object travels as JSON text inside a string value, so the receiver has to parse it
    // a second time.
    json request{{"dataString", order},
                 {"fromAppUrlScheme", schemeStr()},
                 {"fromAppUniversalLink", universalLinkStr()},
                 {"extra", extra.is_object() ? extra.dump(-1, ' ', false, replace) : std::string()},
                 {"requestType", "SafePay"}};
    return MMPTools::urlEncode(request.dump(4, ' ', false, replace));
}

void AlipaySDK::callAlipayBySchemes(std::vector<std::string> schemes, const std::string& order, OpenAnswer answer) {
    if (schemes.empty()) {
        if (answer) answer(false);
        return;
    }
    // Built again for each scheme, so ts_callsp carries the time of this attempt and not of the
    // first.
    const std::string url = schemes.front() + "://alipayclient/?" + buildQueryStrWithOrder(order, extraInfo("scheme"));
    // The front leaves the list before the open is asked, so the completion captures just what
    // remains. With two schemes that both fail, the list goes from two to one to none, and the
    // empty list answers false.
    schemes.erase(schemes.begin());
    std::weak_ptr<AlipaySDK> weak = weak_from_this();
    platform::Applications::shared().openURL(url, json::object(), [weak, schemes, order, answer](bool opened) {
        if (opened) {
            if (answer) answer(true);
            return;
        }
        if (auto self = weak.lock()) self->callAlipayBySchemes(schemes, order, answer);
        else if (answer) answer(false);
    });
}

bool AlipaySDK::callAlipayBySchemesNow(const std::vector<std::string>& schemes, const std::string& order) {
    // One query serves the whole loop, so all schemes tried here share a timestamp.
    const std::string query = buildQueryStrWithOrder(order, extraInfo("scheme"));
    for (const auto& scheme : schemes)
        if (platform::Applications::shared().openURLNow(scheme + "://alipayclient/?" + query)) return true;
    return false;
}

void AlipaySDK::callAlipayByUL(const std::string& order, OpenAnswer answer) {
    const std::string schemeURL = "alipay://alipayclient/?" + buildQueryStrWithOrder(order, extraInfo("ulink"));
    // The scheme URL, whose query is already encoded, is encoded once more as a whole to travel as
    // a single parameter of the link.
    const std::string link = platform::ServiceEndpointSettings::current().walletLanding + kUniversalLinkPath +
                             "?scheme=" + MMPTools::urlEncode(schemeURL);
    // With this option the system reports failure when no app takes the link, instead of showing
    // it in the browser, and that failure is what lets the schemes have their turn.
    platform::Applications::shared().openURL(link, json{{platform::UIApplicationOpenURLOptionUniversalLinksOnly, true}},
                                             [answer](bool opened) {
                                                 if (answer) answer(opened);
                                             });
}

void AlipaySDK::callAlipayWithOrderStr(const std::string& order, bool dynamicLaunch, OpenAnswer answer) {
    // One answer per attempt, always from the main queue.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto finish = [answered, answer](bool opened) {
        // exchange returns the earlier value, so the first report goes through and later ones are
        // ignored, whichever thread they come from.
        if (answered->exchange(true)) return;
        platform::postToMain([answer, opened] {
            if (answer) answer(opened);
        });
    };

    std::vector<std::string> schemes = builtInSchemes();
    if (dynamicLaunch) {
        auto stored = defaults().objectForKey(APConfig::kLaunchSchemeKey);
        // Anything but an array leaves the built-in schemes in place. An array replaces them
        // entirely: https and foo leave foo, if that is not this application's own. When nothing
        // is left the answer is false, and payWithType then turns to the gateway.
        if (stored.is_array()) {
            // Pushed by the gateway: only another app's own scheme may carry
            // the order, never one a browser or the file system would take,
            // one that opens no app, nor one of this application's own.
            schemes.clear();
            for (const auto& s : stored) {
                if (!s.is_string()) continue;
                const std::string& scheme = s.get_ref<const std::string&>();
                if (isWalletLaunchScheme(scheme)) schemes.push_back(scheme);
            }
            if (schemes.empty()) {
                finish(false);
                return;
            }
        }
    }
    track("action", "PgCallSPStarting", "");
    MQPTrackManager::shared().transactionStoreToLocal();

    const std::string version = platform::Device::currentDevice().profile().systemVersion;
    // The version is compared as a number: 10.3.1 is read as 10.3 and passes, 9.3.5 as 9.3 and
    // does not, although as text 9 would sort after 10. A version that cannot be read gives 0 and
    // so goes by scheme.
    const bool useLink = areaType_ == 0 && !APConfig::shared().isEnableForKey("disable_universal_link") &&
                         std::strtod(version.c_str(), nullptr) >= 10.0 && !schemes.empty();
    std::weak_ptr<AlipaySDK> weak = weak_from_this();

    // The scheme attempt, after a universal link that failed or alone.
    auto trySchemes = [weak, schemes, order, finish](bool afterLink) {
        auto self = weak.lock();
        if (!self) return finish(false);
        // This switch selects the open that returns its outcome directly; otherwise each scheme
        // waits for the completion of the one before.
        if (APConfig::shared().isEnableForKey("disable_fix_18openurl_key")) {
            const bool ok = self->callAlipayBySchemesNow(schemes, order);
            self->track("action", "PgCalledSP", std::string("scheme|") + (ok ? "t" : "f"));
            // A scheme that opens after the link failed shows that the app could be reached, so
            // the link itself is reported as the failure.
            if (ok && afterLink) self->track("bizError", "ulink_err", "call_alipay_by_ulink_fail");
            finish(ok);
            return;
        }
        self->callAlipayBySchemes(schemes, order, [weak, finish](bool ok) {
            if (auto s = weak.lock()) {
                s->track("action", "PgCalledSP2", std::string("scheme|") + (ok ? "t" : "f"));
                if (ok) s->track("bizError", "ulink_err", "call_alipay_by_ulink_fail");
            }
            finish(ok);
        });
    };

    // The worker runs on a background thread while this thread waits; what
    // it opens answers later through the main queue.
    std::thread worker([&] {
        if (useLink) {
            callAlipayByUL(order, [weak, trySchemes, finish](bool ok) {
                if (auto s = weak.lock()) s->track("action", "PgCalledSP", std::string("ulink|") + (ok ? "t" : "f"));
                if (ok) return finish(true);
                trySchemes(true);
            });
        } else {
            trySchemes(false);
        }
    });
    // For opens with a completion this waits until they are asked, not answered. Work on the
    // worker must not wait for the main queue, which is blocked here: both threads would stand
    // still.
    worker.join();
}

}  // namespace alipay
