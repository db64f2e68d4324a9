/*
 * Describes the upload operation as a method record and runs it on the default RPC client, passing
 * the answer on only if it is a text.
 */
#include "APSecSecuritySDK/Sources/errorlog/TSCENTERBugTrackMessageService.hpp"

#include "APSecSecuritySDK/Sources/rpc/DTRpcClientMXXTIY.hpp"

namespace apsec {

DTRpcMethodMXXTIY TSCENTERBugTrackMessageService::method() {
    DTRpcMethodMXXTIY m;
    m.operationType = kOperation;
    m.returnType = "@\"NSString\"";
    m.resultClass = "NSString";
    return m;
}

std::optional<std::string> TSCENTERBugTrackMessageService::logCollect(const std::optional<std::string>& text) {
    // The parameter array has one element even without a text.
    const RpcValue param = text ? RpcValue(*text) : RpcValue::null();
    const RpcValue answer = DTRpcClientMXXTIY::defaultClient().executeMethod(method(), RpcArray{param});
    if (const std::string* s = answer.asString()) return *s;
    return std::nullopt;
}

}  // namespace apsec
