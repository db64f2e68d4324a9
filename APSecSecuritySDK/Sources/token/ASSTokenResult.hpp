#pragma once
// The token record handed out of the component: the device-fingerprint
// provider's token (none when no provider is present), the gateway-issued
// token ("" when there is none), the device's apdid and the client id.
#include <optional>
#include <string>

namespace apsec {

struct ASSTokenResult {
    std::optional<std::string> umidToken;
    std::optional<std::string> vkeyidToken;
    std::optional<std::string> vkeyid;
    std::optional<std::string> clientKey;

    bool operator==(const ASSTokenResult&) const = default;
};

}  // namespace apsec
