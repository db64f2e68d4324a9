#pragma once
// MD5 digests as 32 lower-case hexadecimal digits (the RPC response cache's
// keys). No input or empty input gives nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apsec {

class DTMD5UtilMXXTIY {
public:
    // The digest of the text's bytes up to its first zero byte.
    static std::optional<std::string> MD5StringFromString(std::string_view text);
    static std::optional<std::string> MD5StringFromData(const std::vector<std::uint8_t>& data);
};

}  // namespace apsec
