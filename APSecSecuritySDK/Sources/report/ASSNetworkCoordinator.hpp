#pragma once
// Turns a collected device data map into a report to the risk gateway and
// the reply into the answer dictionary the token task judges:
//   "success"  1 or 0 (always)
//   "apdid", "token", "time", "vkeyon", "logon", "appver"
//              texts, present only on success and when the reply had them.
#include <memory>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/device/ASSStaticInfoCollector.hpp"
#include "APSecSecuritySDK/Sources/report/TSCENTERDeviceDataReportRequest.hpp"
#include "APSecSecuritySDK/Sources/report/TSCENTERDeviceDataReportResult.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSStorageModel.hpp"

namespace apsec {

class ASSNetworkCoordinator {
public:
    // Builds the request from the collector's data map, the report arguments
    // ("umidtoken") and the base record, sends it (blocking, up to the
    // updater's wait limit) and answers the parsed reply.
    static nlohmann::json updateStaticInfo(const ASSStaticInfoCollector& collector, const nlohmann::json& args,
                                           const ASSStorageModel& model);
    static std::shared_ptr<TSCENTERDeviceDataReportRequest> generateStaticRequest(
        const ASSStaticInfoCollector& collector, const nlohmann::json& args, const ASSStorageModel& model);
    // The same from a data map of texts (members of another type are left
    // out).
    static std::shared_ptr<TSCENTERDeviceDataReportRequest> generateStaticRequestWithDataMap(
        const nlohmann::json& dataMap, const nlohmann::json& args, const ASSStorageModel& model);
    static nlohmann::json updateStaticInfoWithDataMap(const nlohmann::json& dataMap, const nlohmann::json& args,
                                                      const ASSStorageModel& model);
    // A nil result is a failure: {"success": 0}.
    static nlohmann::json parseRPCResult(const std::shared_ptr<TSCENTERDeviceDataReportResult>& result);
};

}  // namespace apsec
