#pragma once
// The share configuration WeChat's endpoint gives for one app id.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/wechat/WXApiObject.hpp"
#include "connectors/wechat/WechatShareUrlCheckRule.hpp"

namespace wechat {

enum WechatShareUrlCheckState : std::uint32_t {
    WechatShareUrlCheckStateRules = 1,         // the rules apply
    WechatShareUrlCheckStateUnrestricted = 2,  // shares are not restricted
};

class WechatShareUrlCheckConfig {
public:
    // Reads "state", "appid_rule" and "interval" always, and "rules",
    // "buffer" and "wait_time" for state 1 only. A value of another type
    // counts as absent, a number that is absent, negative, fractional beyond
    // its whole part or out of range as 0. Not an object: an empty config.
    static std::shared_ptr<WechatShareUrlCheckConfig> initWithParamDictionary(const nlohmann::json& dict);
    // The stored form: "state" and the clamped "interval"; for state 1 also
    // "rules", "buffer" (only when the clamped buffer is not empty) and the
    // clamped "wait_time". "appid_rule" is not stored.
    nlohmann::json genDictionaryToSave() const;

    std::uint32_t state = 0;
    WXString appidInRule;
    std::vector<std::shared_ptr<WechatShareUrlCheckRule>> urlRuleList;

    // Seconds between fetches: the stored value when it lies in 1..86399, else 3600.
    std::uint64_t nextRequestInterval() const;
    void setNextRequestInterval(std::uint64_t seconds) { nextRequestInterval_ = seconds; }
    // The server's opaque text sent back with the next fetch: the stored text
    // when its length is 1..64 (UTF-16 code units), else "".
    std::string buffer() const;
    void setBuffer(std::string buffer) { buffer_ = std::move(buffer); }
    // Milliseconds a restricted share waits for a fresh answer: the stored
    // value when it lies in 101..59999, else 5000.
    std::uint64_t userWaitTime() const;
    void setUserWaitTime(std::uint64_t ms) { userWaitTime_ = ms; }

private:
    std::uint64_t nextRequestInterval_ = 0;
    std::string buffer_;
    std::uint64_t userWaitTime_ = 0;
};

}  // namespace wechat
