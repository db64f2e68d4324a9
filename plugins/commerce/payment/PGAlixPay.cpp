#include "plugins/commerce/payment/PGAlixPay.hpp"

#include <utility>

#include "connectors/alipay/AlipaySDK.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVLog.hpp"
#include "platform/Applications.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Bundle.hpp"

namespace {

constexpr const char* kStorePage = "itms-apps://apps.apple.example/cn/app/kuai-jie-zhi-fu/id535715926?mt=8";

// The result's "resultStatus" as an integer: a number as it is (saturated at
// the ends of the 64-bit range), a text by its leading integer; 0 otherwise.
long long statusOf(const nlohmann::json& result) {
    auto it = result.find("resultStatus");
    if (it == result.end()) return 0;
    if (it->is_number()) return PGPluginParamHelper::toInt64(*it).value_or(0);
    if (!it->is_string()) return 0;
    const std::string text = platform::trimSpace(it->get<std::string>());
    long long value = 0;
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value > 100000000000000LL) break;  // far beyond any status
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// The URL's host exactly as written (the wallet answers on "safepay"; a
// differently written host is not its answer).
std::optional<std::string> rawHost(const std::string& url) {
    const auto sep = url.find("://");
    if (sep == std::string::npos || !platform::parseURLParts(url)) return std::nullopt;
    std::string authority = url.substr(sep + 3, url.find_first_of("/?#", sep + 3) - (sep + 3));
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (auto colon = authority.find(':'); colon != std::string::npos) authority.erase(colon);
    return authority;
}

}  // namespace

PGAlixPay::PGAlixPay() {
    setType("alipay");
    setDescription("支付宝");
    setServiceReady(true);
    setSdkErrorURL("https://help.alipay.example/pay/errors");
}

PGAlixPay::~PGAlixPay() {
    if (openURLObserver_) platform::NotificationCenter::defaultCenter().removeObserver(*openURLObserver_);
    callBackID_.reset();
}

void PGAlixPay::observe() {
    std::weak_ptr<PGAlixPay> weak = std::static_pointer_cast<PGAlixPay>(shared_from_this());
    openURLObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        SLVCoreOpenUrlNotification, nullptr, [weak](const platform::Notification& n) {
            auto self = weak.lock();
            if (!self || !n.userInfo.is_object()) return;
            auto url = n.userInfo.find("url");
            if (url != n.userInfo.end() && url->is_string()) self->handleOpenURL(url->get<std::string>());
        });
}

std::optional<std::string> PGAlixPay::returnScheme() {
    const auto& info = platform::Bundle::mainBundle().infoDictionary();
    auto types = info.find("CFBundleURLTypes");
    if (types == info.end() || !types->is_array()) return std::nullopt;
    for (const auto& t : *types) {
        if (!t.is_object()) continue;
        auto name = t.find("CFBundleURLName");
        if (name == t.end() || !name->is_string() || platform::asciiLower(name->get<std::string>()) != "alixpay")
            continue;
        auto schemes = t.find("CFBundleURLSchemes");
        if (schemes == t.end() || !schemes->is_array() || schemes->empty() || !(*schemes)[0].is_string())
            return std::nullopt;
        return (*schemes)[0].get<std::string>();
    }
    return std::nullopt;
}

void PGAlixPay::request(const PGMethod& m) {
    const std::string cbid = PGPluginParamHelper::getString(m.arguments, 2).value_or("");
    // An order that is not text is no order: the connector refuses it.
    const auto order = PGPluginParamHelper::getString(m.arguments, 1);
    const auto scheme = returnScheme();
    if (order && !scheme) return toErrorCallback(cbid, -7);
    // Each call hears its own result: a refusal answers the refused call
    // only, and leaves the payment in progress waiting for its own.
    auto answered = std::make_shared<bool>(false);
    auto inRequest = std::make_shared<bool>(true);
    std::weak_ptr<PGAlixPay> weak = std::static_pointer_cast<PGAlixPay>(shared_from_this());
    alipay::AlipaySDK::defaultService()->payOrder(
        order, scheme.value_or(""), [weak, cbid, answered, inRequest](const nlohmann::json& result) {
            SLVLOG::shared().write("[Payment] alipay: result status " + std::to_string(statusOf(result)));
            if (*answered) return;
            *answered = true;
            auto self = weak.lock();
            if (!self) return;
            // A refusal inside this call is this call's alone: the payment
            // waiting keeps its id, even when the page used the same one.
            if (*inRequest) {
                self->answerResult(cbid, result);
                return;
            }
            self->answerPayment(cbid, result);
        });
    *inRequest = false;
    // Answered at once: refused. Otherwise the connector took the payment,
    // and the wallet's return answers it.
    if (!*answered) callBackID_ = PGPluginParamHelper::getString(m.arguments, 2);
}

void PGAlixPay::handleAlixPayResult(const nlohmann::json& result) {
    if (!callBackID_) {
        SLVLOG::shared().write("[Payment] alipay: a result with no payment waiting, not answered");
        return;
    }
    // The id leaves the member before the answer goes out with it: answering
    // lets go of the waiting payment.
    const std::string cbid = std::move(*callBackID_);
    callBackID_.reset();
    answerPayment(cbid, result);
}

void PGAlixPay::answerPayment(const std::string& cbid, const nlohmann::json& result) {
    if (callBackID_ == cbid) callBackID_.reset();
    answerResult(cbid, result);
}

void PGAlixPay::answerResult(const std::string& cbid, const nlohmann::json& result) {
    const nlohmann::json dict = result.is_object() ? result : nlohmann::json::object();
    std::optional<std::string> memo;
    if (auto it = dict.find("memo"); it != dict.end() && it->is_string()) memo = it->get<std::string>();
    const long long status = statusOf(dict);
    if (status == 9000) {
        nlohmann::json payload{{"channel", type()}, {"rawdata", dict.dump()}, {"description", memo.value_or("")}};
        toCallback(cbid, SLVPluginResult::resultWithStatus(PGCommandStatusOK, std::move(payload)));
    } else {
        toErrorCallbackWithSDKError(cbid, status, memo);
    }
}

void PGAlixPay::handleOpenURL(const std::string& url) {
    if (rawHost(url) != std::optional<std::string>("safepay")) return;
    std::weak_ptr<PGAlixPay> weak = std::static_pointer_cast<PGAlixPay>(shared_from_this());
    alipay::AlipaySDK::defaultService()->processOrderWithPaymentResult(url, [weak](const nlohmann::json& result) {
        if (auto self = weak.lock()) self->handleAlixPayResult(result);
    });
}

void PGAlixPay::installService() {
    platform::Applications::shared().openURL(kStorePage, nlohmann::json::object(), nullptr);
}

void PGAlixPay::registerClass() {
    host::registerPluginClass(
        "PGAlixPay", "PGPlatby",
        [] {
            auto pay = std::make_shared<PGAlixPay>();
            pay->observe();
            return platform::Id(pay);
        },
        PGMethodTable<PGAlixPay>().release());
}
