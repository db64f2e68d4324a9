#pragma once
// The decoded result of a device data report. Every member but `success` is
// a text or nil.
#include <memory>

#include "APSecSecuritySDK/Sources/report/TSCENTERBaseResult.hpp"

namespace apsec {

struct TSCENTERDeviceDataReportResult : TSCENTERBaseResult {
    static constexpr const char* kClassName = "TSCENTERDeviceDataReportResult";
    RpcValue apdid, token, currentTime, version, vkeySwitch, bugTrackSwitch, appListVer;

    static platform::ClassInfo* registerModel();
    // A new, empty result (`success` clear) with its class set.
    static std::shared_ptr<TSCENTERDeviceDataReportResult> make();
};

}  // namespace apsec
