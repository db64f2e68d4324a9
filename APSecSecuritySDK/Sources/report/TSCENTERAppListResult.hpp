#pragma once
// The declared result of the app-list operation, which nothing sends.
#include "APSecSecuritySDK/Sources/report/TSCENTERBaseResult.hpp"

namespace apsec {

struct TSCENTERAppListResult : TSCENTERBaseResult {
    static constexpr const char* kClassName = "TSCENTERAppListResult";
    static platform::ClassInfo* registerModel();
};

}  // namespace apsec
