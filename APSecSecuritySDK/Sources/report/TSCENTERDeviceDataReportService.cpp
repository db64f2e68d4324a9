/*
 * Makes each call in the same steps: register the models, describe the method by its operation and
 * result class name, then execute it with a single parameter. The models come first so that the
 * class named in the method is known when the reply is decoded. No state is held here, so a
 * service object can be created for one call and dropped.
 */
#include "APSecSecuritySDK/Sources/report/TSCENTERDeviceDataReportService.hpp"

#include "APSecSecuritySDK/Sources/report/TSCENTERAppListResult.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTRpcClientMXXTIY.hpp"

namespace apsec {

namespace {

DTRpcMethodMXXTIY methodOf(const char* operation, const char* resultClass) {
    DTRpcMethodMXXTIY m;
    m.operationType = operation;
    // The type text wraps the class name, so TSCENTERAppListResult becomes
    // @"TSCENTERAppListResult".
    m.returnType = std::string("@\"") + resultClass + "\"";
    m.resultClass = resultClass;
    return m;
}

// An empty value is replaced by an explicit null, which keeps the array at one element.
RpcArray single(const RpcValue& value) { return RpcArray{value ? value : RpcValue::null()}; }

}  // namespace

DTRpcMethodMXXTIY TSCENTERDeviceDataReportService::reportMethod() {
    return methodOf(kReportOperation, TSCENTERDeviceDataReportResult::kClassName);
}

DTRpcMethodMXXTIY TSCENTERDeviceDataReportService::appListMethod() {
    return methodOf(kAppListOperation, TSCENTERAppListResult::kClassName);
}

std::shared_ptr<TSCENTERDeviceDataReportResult> TSCENTERDeviceDataReportService::reportStaticData(
    const std::shared_ptr<TSCENTERDeviceDataReportRequest>& request) {
    TSCENTERDeviceDataReportRequest::registerModel();
    TSCENTERDeviceDataReportResult::registerModel();
    const RpcValue answer = DTRpcClientMXXTIY::defaultClient().executeMethod(reportMethod(), single(RpcValue(request)));
    return answer.as<TSCENTERDeviceDataReportResult>();
}

RpcValue TSCENTERDeviceDataReportService::getAppList(const RpcValue& object) {
    TSCENTERAppListResult::registerModel();
    return DTRpcClientMXXTIY::defaultClient().executeMethod(appListMethod(), single(object));
}

}  // namespace apsec
