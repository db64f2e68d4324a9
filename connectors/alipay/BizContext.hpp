#pragma once
// The business context every order carries: a JSON object describing the
// calling application and the connector, closed by a SHA-256 digest of its
// own text, merged with the one the merchant may have put into the order and
// written back into the order in the order's quoting style.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace alipay {

class BizContext {
public:
    // The connector's members, read fresh (stored transaction type, gate,
    // tracking link token, stored app token, bundle identity).
    static nlohmann::json getBizContextDict();
    // The closed text of a fresh dictionary.
    static std::string getBizContext();
    std::string description() const { return getBizContext(); }

    // `json` (an object's compact text) closed with its digest member.
    static std::string bizContextAppendSHA256(const std::string& json);
    // The connector's members merged with the merchant's object (the
    // merchant's win), closed. The merchant's object is the text from its
    // first "{" to its last "}"; none when that is empty or not an object.
    static std::optional<std::string> getBizContextWithExBizContext(const std::string& merchant);
    // The order with the merged context as its last parameter; an order
    // whose merchant context cannot be read is returned unchanged.
    static std::string appendBizContextIntoOrderStr(const std::string& order);
};

}  // namespace alipay
