#pragma once
// App tracking transparency and the advertising identifier.
#include <functional>
#include <string>

namespace platform {

enum ATTrackingManagerAuthorizationStatus : long long {
    ATTrackingManagerAuthorizationStatusNotDetermined = 0,
    ATTrackingManagerAuthorizationStatusRestricted = 1,
    ATTrackingManagerAuthorizationStatusDenied = 2,
    ATTrackingManagerAuthorizationStatusAuthorized = 3,
};

class ATTrackingManager {
public:
    static ATTrackingManager& shared();

    long long trackingAuthorizationStatus() const { return status_; }
    // Shows the system prompt once: while the status is not determined the
    // user's answer (see setPromptAnswer) becomes the status on the next main
    // queue turn and the completion hears it there. Otherwise the completion
    // hears the current status on the next main queue turn.
    void requestTrackingAuthorization(std::function<void(long long status)> completion);

    // Test handles.
    void setTrackingAuthorizationStatus(long long status) { status_ = status; }
    void setPromptAnswer(long long status) { promptAnswer_ = status; }
    int requestCount() const { return requests_; }
    void reset();

private:
    long long status_ = ATTrackingManagerAuthorizationStatusNotDetermined;
    long long promptAnswer_ = ATTrackingManagerAuthorizationStatusDenied;
    int requests_ = 0;
};

class ASIdentifierManager {
public:
    static ASIdentifierManager& shared();
    // The device's advertising identifier as upper-case UUID text; all zeros
    // when tracking is not authorised on a system that asks for it.
    std::string advertisingIdentifierUUIDString() const;
    // Test handle.
    void setAdvertisingIdentifier(std::string uuid) { identifier_ = std::move(uuid); }

private:
    ASIdentifierManager();
    std::string identifier_;
};

}  // namespace platform
