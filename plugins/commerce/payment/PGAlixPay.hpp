#pragma once
// The Alipay channel ("alipay"): hands the page's order and the
// application's return scheme to the Alipay connector and answers the page
// with the connector's result; the wallet's return URL goes back to the
// connector, which answers the same way.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/NotificationCenter.hpp"
#include "plugins/commerce/payment/PGPlatby.hpp"

class PGAlixPay : public PGPlatby {
public:
    PGAlixPay();
    ~PGAlixPay() override;
    // Starts listening for the URLs that open the application; needs the
    // object shared.
    void observe();

    void request(const PGMethod& m) override;
    void installService() override;
    // Answers the payment the connector took last with a connector result;
    // nothing when no payment is waiting.
    void handleAlixPayResult(const nlohmann::json& result);
    void handleOpenURL(const std::string& url);

    const std::optional<std::string>& callBackID() const { return callBackID_; }
    // The first scheme of the "alixpay" URL type (name compared without case).
    static std::optional<std::string> returnScheme();

    static void registerClass();

private:
    // Answers the call `cbid` with a connector result; the waiting payment's
    // id is let go when it is that call's.
    void answerPayment(const std::string& cbid, const nlohmann::json& result);
    // Answers the call `cbid` with a connector result, leaving the waiting payment as it is.
    void answerResult(const std::string& cbid, const nlohmann::json& result);

    // The payment the connector took last, until it is answered.
    std::optional<std::string> callBackID_;
    std::optional<platform::NotificationCenter::Token> openURLObserver_;
};
