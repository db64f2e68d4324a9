/*
 * Answers the advertising identifier, checking the tracking permission first from system version
 * 14 on; older systems go straight to the identifier.
 */
#include "app/QVAdSupport.hpp"

#include "host/PTDeviceOSInfo.hpp"
#include "platform/AdSupport.hpp"

std::string QVAdSupport::getIdfaIndentify() {
    if (PTDeviceOSInfo::systemMajorVersion() >= 14) {
        auto& tracking = platform::ATTrackingManager::shared();
        const long long status = tracking.trackingAuthorizationStatus();
        if (status == platform::ATTrackingManagerAuthorizationStatusNotDetermined) {
            // The callback is empty because the user's decision is read from the status on a later
            // call.
            tracking.requestTrackingAuthorization([](long long) {});
            return "";
        }
        if (status != platform::ATTrackingManagerAuthorizationStatusAuthorized) return "";
    }
    return platform::ASIdentifierManager::shared().advertisingIdentifierUUIDString();
}
