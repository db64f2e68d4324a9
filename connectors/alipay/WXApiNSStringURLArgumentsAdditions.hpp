#pragma once
// The connector's string operations: random identifier texts, loose JSON
// reading and the splitting of an order string (query values are escaped
// with MMPTools::urlEncode). Any thread may call; nothing throws.
//
// The WeChat connector has string helpers of the same family name; these are
// the Alipay connector's own and share nothing with them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace alipay {

class WXApiNSStringURLArgumentsAdditions {
public:
    // The JSON value of `text` (any top level), or none when it is not JSON
    // or nests too deep. Untrusted input is fine.
    static std::optional<nlohmann::json> objectWithString(std::string_view text);

    // `count` characters drawn uniformly from "0-9a-z" using the secure
    // random source. Empty when the source fails.
    static std::string randomNumWithCount(std::size_t count);

    // The "name=value" parameters of an order string split at "&": value
    // quotes are dropped, parts without both a name and a value are skipped,
    // a later name replaces an earlier one. None when there is no text.
    static std::optional<nlohmann::json> parseOrder(const std::optional<std::string>& order);
};

}  // namespace alipay
