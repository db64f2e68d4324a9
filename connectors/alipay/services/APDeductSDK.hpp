#pragma once
// One-call entry for the wallet's deduction service.
#include <optional>
#include <string>

#include "connectors/alipay/services/AFServiceTask.hpp"

namespace alipay {

class APDeductSDK {
public:
    // Calls the deduction service with the signing parameters ("" when
    // none) and the application's URL scheme and universal link; the
    // service URL then carries "appId" = "60000157", "sign_params",
    // "appClearTop" = "false" and "startMultApp" = "YES". An absent scheme or
    // link is left out of the call. The completion runs as for
    // AFServiceCenter::callService.
    static void callDeduct(const std::optional<std::string>& signParams, const std::optional<std::string>& scheme,
                           const std::optional<std::string>& universalLink, AFServiceTask::Completion completion);
};

}  // namespace alipay
