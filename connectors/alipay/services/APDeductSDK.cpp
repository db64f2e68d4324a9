/*
 * Packs the signing parameters and return addresses into the dictionary that `callService` expects
 * and starts a deduction call.
 */
#include "connectors/alipay/services/APDeductSDK.hpp"

#include "connectors/alipay/services/AFServiceCenter.hpp"

namespace alipay {

void APDeductSDK::callDeduct(const std::optional<std::string>& signParams, const std::optional<std::string>& scheme,
                             const std::optional<std::string>& universalLink, AFServiceTask::Completion completion) {
    // "sign_params" is present even without a value, as an empty text, whereas an absent scheme or
    // link adds no key.
    nlohmann::json params{{AFServiceCenter::kAFServiceBizParams, {{"sign_params", signParams.value_or("")}}}};
    if (scheme) params[AFServiceCenter::kAFServiceCBScheme] = *scheme;
    if (universalLink) params[AFServiceCenter::kAFServiceCBUlink] = *universalLink;
    AFServiceCenter::shared().callService(AFServiceDeduct, params, std::move(completion));
}

}  // namespace alipay
