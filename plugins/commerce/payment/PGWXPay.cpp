/*
 * Turns the page's order into a WeChat payment request and answers the page call when that request
 * ends. configure must run first, on an object already held by a shared_ptr, since it registers
 * the app id that request later compares with the order's. request checks the order, wraps it in a
 * QVUnityWXRequest and sends it; the end of that request leads to finishPayment, which picks the
 * answer. WeChat's responses are not answered where they arrive: they are routed on to the request
 * they match, and the channel keeps only a weak reference to its latest payment.
 */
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
#include "plugins/commerce/PGPendingCall.hpp"
#include "plugins/commerce/WeChatAnswers.hpp"
#include "plugins/commerce/WeChatAppConfig.hpp"

namespace {

// Shown for code 9. The text is also the key of the localization lookup, so rewording it changes
// the key.
const char* const kAppIdMismatch =
    "The payment appid configured in Plumbrix mainifest.json is inconsistent with the appid used to generate the "
    "order. If it is PX debugging, please package it online";


// A time stamp in seconds: saturated into 32 bits; not a finite number is 0.
std::uint32_t clampToU32(double v) { return std::isfinite(v) ? platform::saturatingCast<std::uint32_t>(v) : 0; }

// Takes the kind of fault only; the callers pass no value from the order, so payment data stays
// out of the log.
void logMalformed(const std::string& what) { SLVLOG::shared().write("[Payment] wxpay: " + what + ", refused"); }

}  // namespace

// Examples: 1700000000 and " 1.7e9 " both give 1700000000, 5000000000 gives 4294967295, -5 gives
// 0, and "0x10" gives 0.
std::uint32_t PGWXPay::timeStampOf(const nlohmann::json& value) {
    if (value.is_number()) return clampToU32(value.get<double>());
    if (!value.is_string()) return 0;
    const std::string text = platform::trimSpace(value.get<std::string>());
    if (text.empty()) return 0;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // strtod stops at the first character it cannot use, and only the part it consumed is checked
    // below: "12abc" gives 12, while in "0x10" the consumed x rejects the text.
    const double v = std::strtod(begin, &end);
    if (end == begin) return 0;
    // Hexadecimal, "nan" and "inf" spellings are not numbers of an order.
    for (const char* p = begin; p != end; ++p)
        if (!(std::isdigit(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-' || *p == '.' || *p == 'e' ||
              *p == 'E'))
            return 0;
    // A text too large for a double, such as "1e400", becomes infinity here and so gives 0, not
    // the upper limit.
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
    // Without an app id nothing is registered and the handler slot is not taken. urlScheme_ stays
    // empty, which request answers with -7.
    if (!appID) return;
    urlScheme_ = appID;
    wechat::WXApi::registerApp(urlScheme_, wxUniversalLink_);
    setServiceReady(wechat::WXApi::isWXAppInstalled());
    QVUnityHandleMediator::sharedMediator().setQvunity_wxHandler(self());
}

nlohmann::json PGWXPay::JSDict() {
    // Registers and asks again each time the channel is listed, since WeChat may be installed or
    // removed while the application runs.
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
    // The order may come as JSON text or as an object. Parsing without exceptions turns bad text
    // into a discarded value, which fails the object check below just as a missing argument does.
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
    // A missing timestamp is sent as 0 and does not refuse the order, unlike the fields tested
    // next.
    const std::uint32_t timeStamp = order.contains("timestamp") ? timeStampOf(order["timestamp"]) : 0;
    // appid is not tested here: its absence is answered below with 9, the same code as a mismatch.
    if (!partnerid || !prepayid || !package || !noncestr || !sign) {
        logMalformed("a required field of the order is not a string");
        return toErrorCallback(cbid, -1);
    }

    if (!urlScheme_) return toErrorCallback(cbid, -7);
    // Case is ignored, so an order for "wxAB12" passes when "wxab12" is registered.
    if (!appid || platform::asciiLower(*appid) != platform::asciiLower(*urlScheme_)) return toErrorCallback(cbid, 9);
    if (!wechat::WXApi::isWXAppInstalled()) return toErrorCallback(cbid, -8);

    // Takes the slot again for each payment, because another WeChat user may have claimed it since
    // configure.
    QVUnityHandleMediator::sharedMediator().setQvunity_wxHandler(self());
    auto req = std::make_shared<wechat::PayReq>();
    req->setOpenID(appid);
    req->setPartnerId(partnerid);
    req->setPrepayId(prepayid);
    req->setNonceStr(noncestr);
    req->setTimeStamp(timeStamp);
    req->setPackage(package);
    req->setSign(sign);
    // The callbacks below hold the channel weakly, so a payment still open does not keep it alive.
    // cbid is copied into the request's own callback, so a later payment cannot change which page
    // call this one answers.
    std::weak_ptr<PGWXPay> weak = self();
    auto payment = QVUnityWXRequest::make(QVUnityWXAnswerKind::Payment, this,
                                          [weak, cbid](const QVUnityWXRequest::End& end) {
                                              if (auto me = weak.lock()) me->finishPayment(cbid, end);
                                          });
    payment->setCallbackId(cbid);
    // The matcher compares against this key: with key "p2", an answer echoing "p2" or nothing is
    // accepted, and one echoing "p1" is not.
    payment->setKey(prepayid);
    payment->setSent(req);
    payment->setHandler(std::weak_ptr<QVUnityHandleProtocol>(self()));
    // WeChat echoes the prepayid as the answer's return key: an answer naming
    // a prepayid is that payment's only (a replaced payment's late answer
    // names its own and is dropped); one naming none is the waiting payment's.
    payment->setMatcher([](const QVUnityWXRequest& request, const platform::Id& answer) {
        auto pay = std::dynamic_pointer_cast<wechat::PayResp>(answer);
        if (!pay) return false;
        const auto echoed = pay->returnKey().value_or("");
        return echoed.empty() || echoed == request.key();
    });
    wechat::WXApi::sendReq(req, [weak, payment](bool opened) {
        auto me = weak.lock();
        // A payment WeChat never took answers its own call and replaces nothing.
        if (!opened) return payment->end(QVUnityWXRequest::ending(QVUnityWXRequest::Ending::Refused));
        // With the channel gone nobody can answer the page, so the request is closed without a
        // result.
        if (!me) return payment->endQuietly();
        // WeChat shows this payment now: the one it replaces, on this page or
        // another, hears its failure, as WeChat's answer will be this one's.
        me->payment_ = payment;
        // payment_ already points to the new payment when the mediator is told, so callBackID
        // gives the new call's id while the older one is being ended.
        QVUnityHandleMediator::sharedMediator().requestTaken(payment);
    });
}

void PGWXPay::onResp(const std::shared_ptr<wechat::BaseResp>& resp) { wxanswers::route(resp); }

void PGWXPay::onRespForReq(const std::shared_ptr<wechat::BaseReq>& req, const std::shared_ptr<wechat::BaseResp>& resp) {
    wxanswers::routeFor(req, resp);
}

std::optional<std::string> PGWXPay::callBackID() const {
    // The request may be gone, or still held elsewhere after it ended; both count as no payment
    // waiting.
    auto payment = payment_.lock();
    if (!payment || !payment->waiting()) return std::nullopt;
    return payment->callbackId();
}

void PGWXPay::finishPayment(const std::string& cbid, const QVUnityWXRequest::End& end) {
    using Ending = QVUnityWXRequest::Ending;
    // Covers a payment WeChat refused to open as well as one that was replaced; the page gets the
    // same code for both.
    if (end.how != Ending::Answered) return toErrorCallback(cbid, PGPendingCall::kReplacedCode);
    auto pay = std::dynamic_pointer_cast<wechat::BaseResp>(end.answer);
    if (!pay) return toErrorCallback(cbid, PGPendingCall::kReplacedCode);
    // WeChat's own code is passed on as an SDK error: a cancelled payment, -2 in WeChat's
    // numbering, reaches the page this way and not as a success.
    if (pay->errCode() != 0) return toErrorCallbackWithSDKError(cbid, pay->errCode(), std::nullopt);
    auto paid = std::dynamic_pointer_cast<wechat::PayResp>(pay);
    nlohmann::json payload{{"channel", type()}, {"rawdata", paid ? paid->returnKey().value_or("") : ""}};
    toCallback(cbid, SLVPluginResult::resultWithStatus(PGCommandStatusOK, std::move(payload)));
}

// self() is handed over as the delegate, so a response found in the URL comes back through onResp.
void PGWXPay::qvunity_handleOpenURL(const std::string& url) { wechat::WXApi::handleOpenURL(url, self()); }

void PGWXPay::qvunity_handleOpenUniversalLink(const std::string& activityType, const std::string& webpageURL) {
    wechat::WXApi::handleOpenUniversalLink(activityType, webpageURL, self());
}

void PGWXPay::installService() {
    const std::string url = wechat::WXApi::getWXAppInstallUrl();
    if (url.empty() || !platform::parseURLParts(url)) return;
    platform::Applications::shared().openURL(url, nlohmann::json::object(), nullptr);
}

// Only 9, the app id mismatch from request, has a text of its own here; other codes keep the
// base's.
std::string PGWXPay::errorMsgWithCode(int code) const {
    if (code == 9) return QVLocalizable::devLocalizedStringForKey(kAppIdMismatch);
    return PGPlatby::errorMsgWithCode(code);
}

void PGWXPay::registerClass() {
    auto* cls = host::registerPluginClass(
        "PGWXPay", "PGPlatby",
        [] {
            // configure calls shared_from_this, which throws inside the constructor, so it runs
            // only after make_shared has returned.
            auto pay = std::make_shared<PGWXPay>();
            pay->configure();
            return platform::Id(pay);
        },
        PGMethodTable<PGWXPay>().release());
    (void)cls;
}
