#include "plugins/commerce/payment/PGWXPay.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "connectors/wechat/WXApi.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/QVLocalizable.hpp"
#include "host/SLVLog.hpp"
#include "platform/Applications.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Bundle.hpp"
#include "platform/Numbers.hpp"
#include "plugins/commerce/WeChatAnswers.hpp"
#include "plugins/commerce/WeChatAppConfig.hpp"

namespace {

const char* const kAppIdMismatch =
    "The payment appid configured in Plumbrix mainifest.json is inconsistent with the appid used to generate the "
    "order. If it is PX debugging, please package it online";


// A time stamp in seconds: saturated into 32 bits; not a finite number is 0.
std::uint32_t clampToU32(double v) { return std::isfinite(v) ? platform::saturatingCast<std::uint32_t>(v) : 0; }

void logMalformed(const std::string& what) { SLVLOG::shared().write("[Payment] wxpay: " + what + ", refused"); }

}  // namespace

std::uint32_t PGWXPay::timeStampOf(const nlohmann::json& value) {
    if (value.is_number()) return clampToU32(value.get<double>());
    if (!value.is_string()) return 0;
    const std::string text = platform::trimSpace(value.get<std::string>());
    if (text.empty()) return 0;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    if (end == begin) return 0;
    // Hexadecimal, "nan" and "inf" spellings are not numbers of an order.
    for (const char* p = begin; p != end; ++p)
        if (!(std::isdigit(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-' || *p == '.' || *p == 'e' ||
              *p == 'E'))
            return 0;
    return clampToU32(v);
}

PGWXPay::PGWXPay() {
    setType("wxpay");
    setDescription(QVLocalizable::devLocalizedStringForKey("WeChat"));
    setSdkErrorURL("https://help.wechat.example/pay/errors");
}

void PGWXPay::configure() {
    const auto config = WeChatAppConfig::fromInfo(platform::Bundle::mainBundle().infoDictionary());
    const std::optional<std::string>& appID = config.appId;
    wxUniversalLink_ = config.universalLink;
    if (!wxUniversalLink_) wxUniversalLink_ = getUniversalLink();
    if (!appID) return;
    urlScheme_ = appID;
    wechat::WXApi::registerApp(urlScheme_, wxUniversalLink_);
    setServiceReady(wechat::WXApi::isWXAppInstalled());
    QVUnityHandleMediator::sharedMediator().setQvunity_wxHandler(self());
}

nlohmann::json PGWXPay::JSDict() {
    if (urlScheme_) {
        wechat::WXApi::registerApp(urlScheme_, wxUniversalLink_);
        setServiceReady(wechat::WXApi::isWXAppInstalled());
    }
    return PGPlatby::JSDict();
}

void PGWXPay::request(const PGMethod& m) {
    const std::string cbid = PGPluginParamHelper::getString(m.arguments, 2).value_or("");
    const nlohmann::json* raw = PGPluginParamHelper::at(m.arguments, 1);
    nlohmann::json order;
    if (raw && raw->is_string())
        order = nlohmann::json::parse(raw->get<std::string>(), nullptr, false);
    else if (raw)
        order = *raw;
    if (!order.is_object()) {
        logMalformed("the order is not a dictionary");
        return toErrorCallback(cbid, -1);
    }

    const auto appid = PGPluginParamHelper::getStringFromDict(order, "appid");
    const auto partnerid = PGPluginParamHelper::getStringFromDict(order, "partnerid");
    const auto prepayid = PGPluginParamHelper::getStringFromDict(order, "prepayid");
    const auto package = PGPluginParamHelper::getStringFromDict(order, "package");
    const auto noncestr = PGPluginParamHelper::getStringFromDict(order, "noncestr");
    const auto sign = PGPluginParamHelper::getStringFromDict(order, "sign");
    const std::uint32_t timeStamp = order.contains("timestamp") ? timeStampOf(order["timestamp"]) : 0;
    if (!partnerid || !prepayid || !package || !noncestr || !sign) {
        logMalformed("a required field of the order is not a string");
        return toErrorCallback(cbid, -1);
    }

    if (!urlScheme_) return toErrorCallback(cbid, -7);
    if (!appid || platform::asciiLower(*appid) != platform::asciiLower(*urlScheme_)) return toErrorCallback(cbid, 9);
    if (!wechat::WXApi::isWXAppInstalled()) return toErrorCallback(cbid, -8);

    QVUnityHandleMediator::sharedMediator().setQvunity_wxHandler(self());
    auto req = std::make_shared<wechat::PayReq>();
    req->setOpenID(appid);
    req->setPartnerId(partnerid);
    req->setPrepayId(prepayid);
    req->setNonceStr(noncestr);
    req->setTimeStamp(timeStamp);
    req->setPackage(package);
    req->setSign(sign);
    std::weak_ptr<PGWXPay> weak = self();
    wechat::WXApi::sendReq(req, [weak, cbid](bool opened) {
        auto me = weak.lock();
        if (!me) return;
        // A payment WeChat never took answers its own call and replaces nothing.
        if (!opened) return me->toErrorCallback(cbid, -1);
        // WeChat shows this payment now: the one it replaces, on this page or
        // another, hears its failure, as WeChat's answer will be this one's.
        me->callBackID_.begin(*me, cbid);
        wxanswers::recordSender(QVUnityWXAnswerKind::Payment, me);
    });
}

void PGWXPay::onResp(const std::shared_ptr<wechat::BaseResp>& resp) { wxanswers::route(*this, resp); }

bool PGWXPay::qvunity_waitsForAnswer(QVUnityWXAnswerKind kind) const {
    return kind == QVUnityWXAnswerKind::Payment && callBackID_.pending();
}

void PGWXPay::qvunity_handleAnswer(QVUnityWXAnswerKind kind, const platform::Id& answer) {
    auto pay = std::dynamic_pointer_cast<wechat::PayResp>(answer);
    if (kind == QVUnityWXAnswerKind::Payment && pay) takePayAnswer(*pay);
}

void PGWXPay::qvunity_answerReplaced(QVUnityWXAnswerKind kind) {
    if (kind != QVUnityWXAnswerKind::Payment) return;
    if (auto id = callBackID_.take()) toErrorCallback(*id, PGPendingCall::kReplacedCode);
}

void PGWXPay::takePayAnswer(const wechat::PayResp& pay) {
    const auto taken = callBackID_.take();
    if (!taken) return;
    const std::string& cbid = *taken;
    if (pay.errCode() != 0) {
        toErrorCallbackWithSDKError(cbid, pay.errCode(), std::nullopt);
    } else {
        nlohmann::json payload{{"channel", type()}, {"rawdata", pay.returnKey().value_or("")}};
        toCallback(cbid, SLVPluginResult::resultWithStatus(PGCommandStatusOK, std::move(payload)));
    }
}

void PGWXPay::qvunity_handleOpenURL(const std::string& url) { wechat::WXApi::handleOpenURL(url, self()); }

void PGWXPay::qvunity_handleOpenUniversalLink(const std::string& activityType, const std::string& webpageURL) {
    wechat::WXApi::handleOpenUniversalLink(activityType, webpageURL, self());
}

void PGWXPay::installService() {
    const std::string url = wechat::WXApi::getWXAppInstallUrl();
    if (url.empty() || !platform::parseURLParts(url)) return;
    platform::Applications::shared().openURL(url, nlohmann::json::object(), nullptr);
}

std::string PGWXPay::errorMsgWithCode(int code) const {
    if (code == 9) return QVLocalizable::devLocalizedStringForKey(kAppIdMismatch);
    return PGPlatby::errorMsgWithCode(code);
}

void PGWXPay::registerClass() {
    auto* cls = host::registerPluginClass(
        "PGWXPay", "PGPlatby",
        [] {
            auto pay = std::make_shared<PGWXPay>();
            pay->configure();
            return platform::Id(pay);
        },
        PGMethodTable<PGWXPay>().release());
    (void)cls;
}
