#pragma once
// The common part of the risk gateway's result records.
#include "APSecSecuritySDK/Sources/rpc/RpcModel.hpp"

namespace apsec {

struct TSCENTERBaseResult : platform::Object {
    static constexpr const char* kClassName = "TSCENTERBaseResult";
    bool success = false;
    RpcValue resultCode;  // text or nil

    // Registers the model with the object runtime (idempotent); the class,
    // or nullptr when it cannot be registered.
    static platform::ClassInfo* registerModel();
};

}  // namespace apsec
