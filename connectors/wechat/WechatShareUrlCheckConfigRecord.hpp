#pragma once
// A share configuration with the time it was fetched: the cached form.
#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "connectors/wechat/WechatShareUrlCheckConfig.hpp"

namespace wechat {

class WechatShareUrlCheckConfigRecord {
public:
    // From {"lastReqTimeStamp": number, "config": dictionary}; the time stamp
    // reads as whole seconds (0 when absent or not a usable number), and a
    // "config" that is not a dictionary leaves the record without a config.
    static std::shared_ptr<WechatShareUrlCheckConfigRecord> initWithParamDictionary(const nlohmann::json& dict);
    nlohmann::json genDictionaryToSave() const;

    std::uint64_t lastReqTimeStamp = 0;  // whole seconds since 1970
    std::shared_ptr<WechatShareUrlCheckConfig> config;
};

}  // namespace wechat
