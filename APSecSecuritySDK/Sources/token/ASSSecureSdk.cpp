/*
 * Forwards each static call to the process-wide token manager and keeps no state of its own. The
 * starting calls hand over their callback by move, and the remaining ones return what the manager
 * reads or stores.
 */
#include "APSecSecuritySDK/Sources/token/ASSSecureSdk.hpp"

#include "APSecSecuritySDK/Sources/token/ASSSecurityManager.hpp"

namespace apsec {

void ASSSecureSdk::initToken(std::int32_t envMode, const nlohmann::json& parameters, ASSTokenCallback callback) {
    ASSSecurityManager::sharedInstance()->init(envMode, parameters, std::move(callback));
}

void ASSSecureSdk::initToken(std::int32_t envMode, const std::optional<std::string>& utdid,
                             const std::optional<std::string>& tid, ASSTokenCallback callback) {
    ASSSecurityManager::sharedInstance()->init(envMode, utdid, tid, std::move(callback));
}

ASSTokenResult ASSSecureSdk::getTokenResult() { return ASSSecurityManager::sharedInstance()->getTokenResult(); }

std::string ASSSecureSdk::getUtdid() {
    (void)ASSSecurityManager::sharedInstance();
    // The manager's method is static and needs no instance. The discarded call before it still
    // creates the manager and initializes its settings on first use.
    return ASSSecurityManager::getUtdid();
}

void ASSSecureSdk::saveTrustData(const std::optional<std::string>& trust) {
    (void)ASSSecurityManager::sharedInstance();
    ASSSecurityManager::saveTrustData(trust);
}

std::optional<std::string> ASSSecureSdk::loadTrustData() {
    (void)ASSSecurityManager::sharedInstance();
    return ASSSecurityManager::loadTrustData();
}

}  // namespace apsec
