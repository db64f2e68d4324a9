#pragma once
// The error log upload operation of the risk gateway, called synchronously
// on the default RPC client from a background thread.
#include <optional>
#include <string>

#include "APSecSecuritySDK/Sources/rpc/DTRpcOperationMXXTIY.hpp"

namespace apsec {

class TSCENTERBugTrackMessageService {
public:
    static constexpr const char* kOperation = "alipay.security.errorLog.collect";

    static DTRpcMethodMXXTIY method();
    // Sends [text] ([null] for none); the returned text, or none.
    std::optional<std::string> logCollect(const std::optional<std::string>& text);
};

}  // namespace apsec
