#pragma once
// The device data report operations of the risk gateway, called
// synchronously on the default RPC client (from a background thread: the
// client refuses the main one).
#include <memory>

#include "APSecSecuritySDK/Sources/report/TSCENTERDeviceDataReportRequest.hpp"
#include "APSecSecuritySDK/Sources/report/TSCENTERDeviceDataReportResult.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTRpcOperationMXXTIY.hpp"

namespace apsec {

class TSCENTERDeviceDataReportService {
public:
    static constexpr const char* kReportOperation = "alipay.security.vkeyDFP.staticData.report";
    static constexpr const char* kAppListOperation = "alipay.security.vkeyDFP.appList.get";

    static DTRpcMethodMXXTIY reportMethod();
    static DTRpcMethodMXXTIY appListMethod();

    // Sends [request] ([null] for none); the decoded result, or nullptr for
    // any failure.
    std::shared_ptr<TSCENTERDeviceDataReportResult> reportStaticData(
        const std::shared_ptr<TSCENTERDeviceDataReportRequest>& request);
    // The app-list call; declared for completeness, nothing sends it.
    RpcValue getAppList(const RpcValue& object);
};

}  // namespace apsec
