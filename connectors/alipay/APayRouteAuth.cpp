// The router's two opening roads of the older (fast-login) authorisation:
// the wallet's portal by URL, or the gateway's page in the web cashier.
#include "connectors/alipay/APayAuthInfo.hpp"
#include "connectors/alipay/APayRoute.hpp"
#include "connectors/alipay/webcashier/APayLoadView.hpp"
#include "platform/Applications.hpp"

namespace alipay {

std::string APayRoute::authPortalURL(const APayAuthInfo& info) {
    return std::string("alipayauth://platformapi/startapp?") +
           "appId=20000122&approveType=005&scope=kuaijie&prodcutId=WAP_FAST_LOGIN&" + info.description();
}

void APayRoute::authWithInfo(const APayAuthInfo& info, long long type, const nlohmann::json& externInfo,
                             Deliver result) {
    serving(true);
    resultBlock = std::move(result);
    if (type == kRouteWeb) {
        std::string url;
        if (externInfo.is_object()) {
            auto it = externInfo.find("url");
            if (it != externInfo.end() && it->is_string()) url = it->get<std::string>();
        }
        authByWapWithInfo(info, url);
    } else if (type == kRouteAlipay) {
        authByPortalWithInfo(info);
    }
}

void APayRoute::authByPortalWithInfo(const APayAuthInfo& info) {
    platform::Applications::shared().openURL(authPortalURL(info), nlohmann::json::object(), nullptr);
}

void APayRoute::authByWapWithInfo(const APayAuthInfo& /*info*/, const std::string& url) {
    // The authorisation page has neither allowed hosts nor a result prefix
    // of its own: nothing a payment's page set stays for it.
    auto service = webService();
    service->whiteHostList.reset();
    service->paramsStr.reset();
    // The cashier's close answers the callback this opening took.
    Deliver block = std::move(resultBlock);
    resultBlock = nullptr;
    // No render check runs on this road: the gateway's loading view comes
    // down here.
    APayLoadView::dismissLoading();
    // A page that can be shown nowhere still ends the authorisation.
    if (!openCashier(serving(false), url, "", "", 1, block) && block)
        block(nlohmann::json{{"memo", "未知支付错误"}, {"result", ""}, {"resultStatus", "4000"}});
}

}  // namespace alipay
