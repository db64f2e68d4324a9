/*
 * Puts one rule in front of the platform encoder and the component's decoder: empty input gives
 * nothing, not an empty result.
 */
#include "APSecSecuritySDK/Sources/utdid/UTDIDBase64.hpp"

#include "APSecSecuritySDK/Sources/rpc/ASSSecurityGTMBase64.hpp"
#include "platform/Crypto.hpp"

namespace apsec {

std::optional<std::string> UTDIDBase64::encodeData(const std::vector<std::uint8_t>& data) {
    if (data.empty()) return std::nullopt;
    return ::platform::crypto::base64Encode(data);
}

std::optional<std::vector<std::uint8_t>> UTDIDBase64::decodeData(const std::vector<std::uint8_t>& data) {
    // Deciding this here keeps the result independent of how the decoder treats empty input.
    if (data.empty()) return std::nullopt;
    return ASSSecurityGTMBase64::decodeData(data);
}

std::optional<std::vector<std::uint8_t>> UTDIDBase64::decodeString(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return ASSSecurityGTMBase64::decodeString(text);
}

}  // namespace apsec
