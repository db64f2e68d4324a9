// The facade's authorisation entries and its queries: the current
// authorisation (a payment of type "auth"), the older fast-login one, the
// device-identity factors, the configuration fetch, the trade token and the
// log hook.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <thread>

#include "connectors/alipay/APayAuthInfo.hpp"
#include "connectors/alipay/APayRoute.hpp"
#include "connectors/alipay/OrderText.hpp"
#include "connectors/alipay/AlipaySDK.hpp"
#include "connectors/alipay/gateway/APConfig.hpp"
#include "connectors/alipay/gateway/APayNetwork.hpp"
#include "connectors/alipay/gateway/APayProcessor.hpp"
#include "connectors/alipay/gateway/UIDeviceAPEX.hpp"
#include "connectors/alipay/tracking/MQPTrackManager.hpp"
#include "platform/Applications.hpp"
#include "platform/UserDefaults.hpp"

namespace alipay {

using nlohmann::json;

namespace {
namespace sdkauth_detail {

// The interval of the configuration fetch when the configuration names none.
constexpr std::int64_t kDefaultConfigIntervalSeconds = 10;
// The longest interval honoured (a year): larger values cannot overflow the clock.
constexpr std::int64_t kMaxConfigIntervalSeconds = 365LL * 24 * 3600;

void log(const std::string& text) { MQPTrackManager::log(text); }

std::string storedTid() { return UIDeviceAPEX::tid().value_or(""); }

// The leading decimal integer of a configuration value, as whole seconds.
std::int64_t intervalSeconds(const std::optional<json>& value) {
    if (!value || value->is_null()) return kDefaultConfigIntervalSeconds;
    double seconds = 0;
    if (value->is_number()) {
        seconds = value->get<double>();
    } else if (value->is_string()) {
        const std::string text = value->get<std::string>();
        seconds = std::strtod(text.c_str(), nullptr);
    } else if (value->is_boolean()) {
        seconds = value->get<bool>() ? 1 : 0;
    }
    if (!(seconds > 0)) return 0;  // also NaN
    if (seconds > static_cast<double>(kMaxConfigIntervalSeconds)) return kMaxConfigIntervalSeconds;
    return static_cast<std::int64_t>(seconds);
}

}  // namespace sdkauth_detail
}  // namespace

// The wait of a tid query for the gateway's answer.
struct AlipaySDK::TidCondition {
    std::mutex mutex;
    std::condition_variable condition;
    bool signalled = false;

    void signal() {
        {
            std::lock_guard lock(mutex);
            signalled = true;
        }
        condition.notify_all();
    }
};

// --- Current authorisation ------------------------------------------------------

void AlipaySDK::auth_V2WithInfo(const std::optional<std::string>& info, const std::string& scheme,
                                ResultCallback callback) {
    sdkauth_detail::log("[PROGRESS]:接口调用:auth_V2WithInfo");
    MQPTrackManager::shared().transactionWillStart(info, "authV2", true);
    if (stopAuthIn2S_) {
        sdkauth_detail::log("[WARNING]:2秒内重复请求");
        sdkauth_detail::log("[PROGRESS]:发生异常,流程中断");
        track("warn", "valid_order", "重复请求2S");
        if (callback) callback(json{{"memo", "重复唤起"}, {"result", ""}, {"resultStatus", "4000"}});
        return;
    }
    stopAuthIn2S_ = true;
    std::weak_ptr<AlipaySDK> weak = weak_from_this();
    stopAuthTimer_ = platform::MainLoop::shared().after(2000, [weak] {
        if (auto self = weak.lock()) {
            self->stopAuthIn2S_ = false;
            self->stopAuthTimer_ = 0;
        }
    });
    payWithType("auth", info.value_or(""), scheme, "", false, std::move(callback));
}

void AlipaySDK::processAuth_V2Result(const std::string& url, ResultCallback standbyCallback) {
    sdkauth_detail::log("[PROGRESS]:接口调用:processAuth_V2Result");
    track("action", "PgApiInvoke", "processAuth_V2Result");
    if (answerType() != "auth") return;
    ResultCallback callback = hasCompletionBlock() ? transaction_->callback : std::move(standbyCallback);
    processResultUrl(url, std::move(callback));
}

// --- Older authorisation ------------------------------------------------------------

void AlipaySDK::authWithInfo(const APayAuthInfo& info, ResultCallback callback) {
    sdkauth_detail::log("[PROGRESS]:接口调用:authWithInfo");
    // A transaction of its own: a pending payment is answered once, as a
    // newer payment would answer it, and nothing of its road reaches this one.
    beginTransaction("auth", std::move(callback));
    const auto transaction = transaction_;
    const ResultCallback deliver = deliveringCallback(transaction);
    const std::string portal = APayRoute::authPortalURL(info);

    std::weak_ptr<AlipaySDK> weak = weak_from_this();
    std::weak_ptr<APayTransaction> handle = transaction;
    auto fallback = [weak, info, deliver, handle] {
        auto self = weak.lock();
        auto own = handle.lock();
        // An authorisation that ended while its portal was asked sends nothing.
        if (!self || !own || own->ended()) return;
        const std::string order = info.wapDescription() + "&" + APayProcessor::kAuthSuffix;
        self->processor().processOrder(order, [weak, info, deliver, own](const json& answer) {
            auto sdk = weak.lock();
            if (!sdk) return;
            // A newer transaction took this one's place: its page opens
            // nowhere (it would take the newer one's cashier away), its end
            // code is not the newer one's and its loading view goes.
            if (own->ended()) {
                sdk->route_->restoreEndCode();
                own->takeDownLoadingView();
                return;
            }
            own->endCode = AlipaySDK::storedText(kEndCodeKey);
            if (answer.is_object() && answer.contains("error")) {
                deliver(json{{"error", answer["error"]}});
                return;
            }
            auto command = answer.is_object() ? answer.find("command") : answer.end();
            const bool isWord = answer.is_object() && command != answer.end() && command->is_string();
            if (AlipaySDK::routeTypeWithConfig(isWord ? command->get<std::string>() : std::string()) !=
                APayRoute::kRouteWeb)
                return;
            json extern_ = json{{"url", ""}, {"params", ""}};
            if (auto url = answer.find("url"); url != answer.end()) extern_["url"] = *url;
            if (auto params = answer.find("params"); params != answer.end() && !params->is_null())
                extern_["params"] = *params;
            sdk->route_->authWithInfo(info, APayRoute::kRouteWeb, extern_, deliver);
        }, [own] { own->takeDownLoadingView(); });
        own->showedLoadingView();
    };

    if (APConfig::shared().isEnableForKey("disable_fix_18openurl_key")) {
        if (platform::Applications::shared().openURLNow(portal)) transaction->leftApplication = true;
        else fallback();
        return;
    }
    platform::Applications::shared().openURL(portal, json::object(), [handle, fallback](bool opened) {
        auto own = handle.lock();
        if (!own || own->ended()) return;
        if (opened) own->leftApplication = true;
        else fallback();
    });
}

void AlipaySDK::processAuthResult(const std::string& url, ResultCallback standbyCallback) {
    sdkauth_detail::log("[PROGRESS]:接口调用:processAuthResult");
    track("action", "PgApiInvoke", "processAuthResult");
    const auto parts = platform::parseURLParts(url);
    json result = ordertext::queryResultDictionary(parts ? parts->query : std::string());
    // An authorisation's reply is nobody's payment result: while a payment
    // waits, only the standby callback given with the reply hears it, and
    // the payment keeps waiting for its own.
    if (hasCompletionBlock() && !authorisationPending()) {
        if (standbyCallback) standbyCallback(result);
        return;
    }
    // With nothing pending, the standby callback is the answer's own
    // authorisation.
    if (!transaction_) transaction_ = APayTransaction::begin("auth", std::move(standbyCallback));
    else if (!transaction_->callback) transaction_->callback = std::move(standbyCallback);
    callbackWithResult(result);
}

// --- Device identity ---------------------------------------------------------------

std::string AlipaySDK::queryTidFactor(std::int32_t factor) {
    track("action", "PgApiInvoke", "queryTidFactor");
    switch (factor) {
    case 0: return UIDeviceAPEX::imei();
    case 1: return UIDeviceAPEX::imsi();
    case 3: return UIDeviceAPEX::clientKey();
    case 4: return UIDeviceAPEX::virtualImei();
    case 5: return UIDeviceAPEX::virtualImsi();
    case 6: return UIDeviceAPEX::imei() + "|" + UIDeviceAPEX::imsi();
    case 2: break;
    default: return std::string();
    }

    std::string tid = sdkauth_detail::storedTid();
    if (!tid.empty() || platform::isMainThread()) return tid;

    std::lock_guard serial(tidLock_);
    tid = sdkauth_detail::storedTid();
    if (!tid.empty()) return tid;
    std::shared_ptr<TidCondition> wait;
    {
        std::lock_guard lock(tidConditionMutex_);
        if (tidCondition_) tidCondition_->signal();
        tidCondition_ = std::make_shared<TidCondition>();
        wait = tidCondition_;
    }
    std::weak_ptr<AlipaySDK> weak = weak_from_this();
    // The waiter and the signal both run on real threads, so the short
    // head start of the waiter is real time too.
    platform::MainLoop::shared().runInBackground([weak] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (auto self = weak.lock()) self->queryTid();
    });
    {
        std::unique_lock lock(wait->mutex);
        wait->condition.wait_for(lock, std::chrono::milliseconds(tidWaitLimitMs_.load()),
                                 [&] { return wait->signalled; });
    }
    {
        std::lock_guard lock(tidConditionMutex_);
        if (tidCondition_ == wait) tidCondition_.reset();
    }
    return sdkauth_detail::storedTid();
}

void AlipaySDK::queryTid() {
    if (!sdkauth_detail::storedTid().empty()) {
        onAdapterFinished();
        return;
    }
    std::weak_ptr<AlipaySDK> weak = weak_from_this();
    processor().processGenTid([weak](const json&) {
        if (auto self = weak.lock()) self->onAdapterFinished();
    });
}

void AlipaySDK::onAdapterFinished() {
    std::shared_ptr<TidCondition> wait;
    {
        std::lock_guard lock(tidConditionMutex_);
        wait = tidCondition_;
    }
    if (wait) wait->signal();
}

void AlipaySDK::setTidWaitLimitForTesting(std::chrono::milliseconds limit) { tidWaitLimitMs_ = limit.count(); }

// --- Configuration, token, version, log ------------------------------------------------

void AlipaySDK::fetchSdkConfigWithBlock(std::function<void(bool ok)> callback) {
    track("action", "PgApiInvoke", "fetchSdkConfigWithBlock");
    if (stopFetchConfig_) return;
    stopFetchConfig_ = true;
    const std::int64_t seconds = sdkauth_detail::intervalSeconds(APConfig::shared().valueForKey("configQueryInterval"));
    processor().processGetConfigInfo([callback](const json& answer) {
        APConfig::shared().updateConfig(answer);
        if (callback) callback(!(answer.is_object() && answer.contains("error")));
    });
    std::weak_ptr<AlipaySDK> weak = weak_from_this();
    stopFetchConfigTimer_ = platform::MainLoop::shared().after(seconds * 1000, [weak] {
        if (auto self = weak.lock()) {
            self->stopFetchConfig_ = false;
            self->stopFetchConfigTimer_ = 0;
        }
    });
}

std::optional<std::string> AlipaySDK::fetchTradeToken() const {
    return platform::UserDefaults::standardUserDefaults().stringForKey(kTradeTokenKey);
}

bool AlipaySDK::isLogined() const { return !sdkauth_detail::storedTid().empty(); }

std::string AlipaySDK::currentVersion() { return UIDeviceAPEX::currentVersion(); }

void AlipaySDK::setUrl(const std::string& url) { APayNetwork::defaultClient().setUrl(url); }

void AlipaySDK::startLogWithBlock(std::function<void(const std::string&)> block) {
    MQPTrackManager::shared().setApLogBlock(std::move(block));
}

void AlipaySDK::stopLog() { MQPTrackManager::shared().setApLogBlock(nullptr); }

void AlipaySDK::resetAuthForTesting() {
    auto& loop = platform::MainLoop::shared();
    if (stopAuthTimer_) loop.cancel(stopAuthTimer_);
    if (stopFetchConfigTimer_) loop.cancel(stopFetchConfigTimer_);
    stopAuthTimer_ = stopFetchConfigTimer_ = 0;
    stopAuthIn2S_ = stopFetchConfig_ = false;
    tidWaitLimitMs_ = 15000;
    std::lock_guard lock(tidConditionMutex_);
    tidCondition_.reset();
}

}  // namespace alipay
