#pragma once
// The entry of the device risk component: class methods that forward to the
// shared token manager. Any thread may call; the two starting calls only
// enqueue a token task and return at once, and `getTokenResult` answers the
// token as it stands without waiting for a task or touching the network.
//
// The Alipay connector calls initToken(0, {"tid": ..., "userid": ""}, no
// callback) and then getTokenResult, so it carries the token an earlier task
// stored.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/token/ASSInputArgument.hpp"
#include "APSecSecuritySDK/Sources/token/ASSTokenResult.hpp"

namespace apsec {

class ASSSecureSdk {
public:
    // initToken:parameters:callback: ("tid" and "userid" texts are read).
    static void initToken(std::int32_t envMode, const nlohmann::json& parameters, ASSTokenCallback callback = nullptr);
    // initToken:utdid:tid:callback:
    static void initToken(std::int32_t envMode, const std::optional<std::string>& utdid,
                          const std::optional<std::string>& tid, ASSTokenCallback callback = nullptr);
    static ASSTokenResult getTokenResult();
    // The device identifier, or "" when there is none to ask.
    static std::string getUtdid();
    // Keeps the caller's trust data (nothing is kept for none).
    static void saveTrustData(const std::optional<std::string>& trust);
    static std::optional<std::string> loadTrustData();
};

}  // namespace apsec
