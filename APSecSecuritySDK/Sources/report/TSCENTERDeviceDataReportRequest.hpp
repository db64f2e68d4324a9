#pragma once
// The single parameter of a device data report. Members are written as JSON
// members in this order; nil members are left out (pubApdid and priApdid are
// never set). Every member is a text except `dataMap`, a dictionary of text
// to text.
#include <memory>

#include "APSecSecuritySDK/Sources/rpc/RpcModel.hpp"

namespace apsec {

struct TSCENTERDeviceDataReportRequest : platform::Object {
    static constexpr const char* kClassName = "TSCENTERDeviceDataReportRequest";
    RpcValue os, apdid, pubApdid, priApdid, token, umidToken, version, lastTime, dataMap;

    static platform::ClassInfo* registerModel();
    // A new request with every member nil and its class set.
    static std::shared_ptr<TSCENTERDeviceDataReportRequest> make();
};

}  // namespace apsec
