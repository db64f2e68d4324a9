#pragma once
// The arguments of one token task, made per call. `utdid` is kept as the
// caller gave it; the task reads the identifier itself. The callback, when
// set, is called once when the task ends, on the task queue's thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "APSecSecuritySDK/Sources/token/ASSTokenResult.hpp"

namespace apsec {

using ASSTokenCallback = std::function<void(const ASSTokenResult&)>;

struct ASSInputArgument {
    std::int32_t envMode = 0;
    std::optional<std::string> utdid;
    std::optional<std::string> tid;
    std::optional<std::string> userid;
    ASSTokenCallback callback;
};

}  // namespace apsec
