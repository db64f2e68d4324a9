#pragma once
// The WeChat Pay channel ("wxpay"): checks the page's order, sends it to
// WeChat as a payment request and answers the page with WeChat's answer,
// which reaches it through the host's WeChat handler slot, or through the
// host's mediator when another WeChat user holds the slot by then.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "connectors/wechat/WXApiDelegate.hpp"
#include "host/QVUnityHandleMediator.hpp"
#include "plugins/commerce/payment/PGPlatby.hpp"

class PGWXPay : public PGPlatby, public QVUnityHandleProtocol, public wechat::WXApiDelegate {
public:
    PGWXPay();
    // Reads the configuration and registers with WeChat; needs the object
    // shared (it becomes the host's WeChat handler).
    void configure();

    nlohmann::json JSDict() override;
    // Answers once: a malformed order or a refused check at once; a payment
    // WeChat did not open -1, leaving the payment before it waiting; a
    // payment WeChat opened with WeChat's answer, or -1 when a later payment
    // WeChat opened (from this page or another) replaces it before that
    // answer.
    void request(const PGMethod& m) override;
    void installService() override;
    std::string errorMsgWithCode(int code) const override;

    bool respondsToOnResp() const override { return true; }
    // Every answer goes to the host's mediator, which ends the waiting
    // request it belongs to (a payment answer: the payment whose prepayid
    // it echoes, or the one waiting when it echoes none; an answer naming
    // a prepayid no waiting payment has is dropped).
    void onResp(const std::shared_ptr<wechat::BaseResp>& resp) override;
    void onRespForReq(const std::shared_ptr<wechat::BaseReq>& req,
                      const std::shared_ptr<wechat::BaseResp>& resp) override;

    void qvunity_handleOpenURL(const std::string& url) override;
    void qvunity_handleOpenUniversalLink(const std::string& activityType, const std::string& webpageURL) override;

    const std::optional<std::string>& urlScheme() const { return urlScheme_; }
    const std::optional<std::string>& wxUniversalLink() const { return wxUniversalLink_; }
    // The page call of the payment WeChat opened last, while it waits.
    std::optional<std::string> callBackID() const;

    // The order's "timestamp": a number or numeric text by its integer value,
    // clamped to the unsigned 32-bit range; anything else is 0.
    static std::uint32_t timeStampOf(const nlohmann::json& value);

    static void registerClass();

private:
    std::shared_ptr<PGWXPay> self() { return std::static_pointer_cast<PGWXPay>(shared_from_this()); }
    // Answers the page call `cbid` of a payment request as it ended.
    void finishPayment(const std::string& cbid, const QVUnityWXRequest::End& end);

    // The payment WeChat opened last, until it ends.
    std::weak_ptr<QVUnityWXRequest> payment_;
    std::optional<std::string> urlScheme_;
    std::optional<std::string> wxUniversalLink_;
};
