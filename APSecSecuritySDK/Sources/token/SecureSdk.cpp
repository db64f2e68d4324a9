/*
 * Passes the apdid request straight to the shared manager, which is created on first use.
 */
#include "APSecSecuritySDK/Sources/token/SecureSdk.hpp"

#include "APSecSecuritySDK/Sources/token/ASSSecurityManager.hpp"

namespace apsec {

std::optional<std::string> SecureSdk::getApdidWithInfo(const nlohmann::json& info) {
    return ASSSecurityManager::sharedInstance()->getApdidResult(info);
}

}  // namespace apsec
