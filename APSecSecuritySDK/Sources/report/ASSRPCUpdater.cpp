/*
 * Runs the registration and the call of a report as one piece of background work, with an atomic
 * limit shared by the whole process on how long the caller waits.
 */
#include "APSecSecuritySDK/Sources/report/ASSRPCUpdater.hpp"

#include <atomic>

#include "APSecSecuritySDK/Sources/report/ASSCommon.hpp"
#include "APSecSecuritySDK/Sources/report/BoundedWait.hpp"
#include "APSecSecuritySDK/Sources/report/TSCENTERDeviceDataReportService.hpp"

namespace apsec {

namespace {

std::atomic<std::int64_t> g_rpcWaitLimitNs{ASSRPCUpdater::kDefaultWaitLimit.count()};

}  // namespace

void ASSRPCUpdater::setWaitLimit(std::chrono::nanoseconds limit) { g_rpcWaitLimitNs = limit.count(); }

std::chrono::nanoseconds ASSRPCUpdater::waitLimit() { return std::chrono::nanoseconds(g_rpcWaitLimitNs.load()); }

std::shared_ptr<TSCENTERDeviceDataReportResult> ASSRPCUpdater::sendStaticRequest(
    const std::shared_ptr<TSCENTERDeviceDataReportRequest>& request) {
    using Result = std::shared_ptr<TSCENTERDeviceDataReportResult>;
    // The request is captured by value because the work can outlive this call once the wait has
    // run out.
    return answerWithin<Result>(waitLimit(), TSCENTERDeviceDataReportResult::make(), [request]() -> Result {
        // Registering before each call makes the report use the gateway of the current mode.
        ASSCommon::registerRPCConfig(TSCENTERDeviceDataReportService::kReportOperation, true);
        return TSCENTERDeviceDataReportService().reportStaticData(request);
    });
}

}  // namespace apsec
