#pragma once
// One host that the share configuration lets pages of this application be
// shared from, with the query keys its URLs must carry.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/wechat/WXApiObject.hpp"

namespace wechat {

class WechatShareUrlCheckRule {
public:
    // From {"host": string, "querys": [string, ...]}: a value of another
    // type counts as absent; only the non-empty strings of "querys" count,
    // in order. A dictionary that is not an object gives an empty rule.
    static std::shared_ptr<WechatShareUrlCheckRule> initWithParamDictionary(const nlohmann::json& dict);
    // {"host", "querys"} as they are stored; an absent host is left out.
    nlohmann::json genDictionaryToSave() const;

    WXString host;
    std::vector<std::string> mustQueryKeys;
};

}  // namespace wechat
