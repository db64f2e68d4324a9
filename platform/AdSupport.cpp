/*
 * Simulates the tracking prompt and the advertising identifier, both held by process-wide
 * singletons. The identifier is random per process unless a test sets it, and reading it consults
 * the tracking status on systems from 14 on.
 */
#include "platform/AdSupport.hpp"

#include <cstdio>
#include <random>

#include "platform/MainLoop.hpp"
#include "platform/Views.hpp"

namespace platform {

namespace {
constexpr const char* kZeroUUID = "00000000-0000-0000-0000-000000000000";

std::string randomUUID() {
    std::random_device rd;
    unsigned char b[16];
    for (auto& x : b) x = static_cast<unsigned char>(rd() & 0xff);
    // The masks keep the random low bits: 0xAB becomes 0x4B here, so the third group starts with
    // 4.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    // 32 hex digits, 4 hyphens and the terminating null.
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}
}  // namespace

ATTrackingManager& ATTrackingManager::shared() {
    static ATTrackingManager* manager = new ATTrackingManager();
    return *manager;
}

void ATTrackingManager::requestTrackingAuthorization(std::function<void(long long)> completion) {
    // Counted on every call, even when no prompt is due.
    ++requests_;
    MainLoop::shared().async([this, completion = std::move(completion)] {
        // The status is read when the block runs. Of two requests made in one turn, the first
        // settles the status and the second just reports it.
        if (status_ == ATTrackingManagerAuthorizationStatusNotDetermined) status_ = promptAnswer_;
        if (completion) completion(status_);
    });
}

void ATTrackingManager::reset() {
    status_ = ATTrackingManagerAuthorizationStatusNotDetermined;
    promptAnswer_ = ATTrackingManagerAuthorizationStatusDenied;
    requests_ = 0;
}

ASIdentifierManager& ASIdentifierManager::shared() {
    static ASIdentifierManager* manager = new ASIdentifierManager();
    return *manager;
}

ASIdentifierManager::ASIdentifierManager() : identifier_(randomUUID()) {}

std::string ASIdentifierManager::advertisingIdentifierUUIDString() const {
    if (UIScreen::mainScreen().systemMajorVersion() >= 14 &&
        ATTrackingManager::shared().trackingAuthorizationStatus() != ATTrackingManagerAuthorizationStatusAuthorized)
        return kZeroUUID;
    return identifier_;
}

}  // namespace platform
