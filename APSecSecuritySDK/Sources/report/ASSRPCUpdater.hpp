#pragma once
// Sends one device data report and waits for it, at most 30 seconds (a
// setting tests shorten). The caller's thread blocks; the call itself runs on
// a background thread through the default RPC client.
#include <chrono>
#include <memory>

#include "APSecSecuritySDK/Sources/report/TSCENTERDeviceDataReportRequest.hpp"
#include "APSecSecuritySDK/Sources/report/TSCENTERDeviceDataReportResult.hpp"

namespace apsec {

class ASSRPCUpdater {
public:
    static constexpr std::chrono::nanoseconds kDefaultWaitLimit = std::chrono::seconds(30);

    // The decoded reply; nullptr when the call failed; an empty result
    // (`success` clear) when it had not finished within the wait limit.
    std::shared_ptr<TSCENTERDeviceDataReportResult> sendStaticRequest(
        const std::shared_ptr<TSCENTERDeviceDataReportRequest>& request);

    // The wait limit of every updater (tests).
    static void setWaitLimit(std::chrono::nanoseconds limit);
    static std::chrono::nanoseconds waitLimit();
};

}  // namespace apsec
