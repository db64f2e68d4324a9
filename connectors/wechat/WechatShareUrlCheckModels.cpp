// The share configuration's model classes: rule, config, record and task.
#include <cmath>
#include <limits>

#include "connectors/wechat/WXSupport.hpp"
#include "connectors/wechat/WeChatApiUtil.hpp"
#include "connectors/wechat/WeChatShareUrlCheckTask.hpp"
#include "connectors/wechat/WechatShareUrlCheckConfig.hpp"
#include "connectors/wechat/WechatShareUrlCheckConfigRecord.hpp"
#include "connectors/wechat/WechatShareUrlCheckRule.hpp"

namespace wechat {

namespace {

using json = nlohmann::json;

// The pointer points into `d`, so it holds only while `d` lives unchanged. Null stands for both a
// missing key and a `d` that is no object; a JSON null under the key is returned as a value and
// left for the callers' type checks to refuse.
const json* member(const json& d, const char* key) {
    if (!d.is_object()) return nullptr;
    auto it = d.find(key);
    return it == d.end() ? nullptr : &*it;
}

using detail::textMember;

// A number read as an unsigned integer no larger than `max`: its whole part
// when it is a finite number from 0 to `max`, else 0.
std::uint64_t unsignedMember(const json& d, const char* key, std::uint64_t max) {
    const json* v = member(d, key);
    if (!v) return 0;
    // This test must come before the next one: is_number_integer() is true for unsigned numbers
    // too, and reading one above the signed 64-bit maximum as int64_t would lose its value.
    if (v->is_number_unsigned()) {
        auto n = v->get<std::uint64_t>();
        return n <= max ? n : 0;
    }
    if (v->is_number_integer()) {
        auto n = v->get<std::int64_t>();
        return n >= 0 && static_cast<std::uint64_t>(n) <= max ? static_cast<std::uint64_t>(n) : 0;
    }
    if (v->is_number_float()) {
        double f = v->get<double>();
        // The range is checked before the cast because converting a double outside the target's
        // range is undefined. The bound is 2^64 itself, which a double holds exactly, so `>=`
        // refuses just the values that do not fit; 2.7 passes and becomes 2.
        if (!std::isfinite(f) || f < 0 || f >= 18446744073709551616.0) return 0;
        auto n = static_cast<std::uint64_t>(f);
        return n <= max ? n : 0;
    }
    return 0;
}

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Counted in UTF-16 code units.
constexpr std::size_t kMaxAppIDLength = 100;

// Walks UTF-8 by lead byte and stops before the first character that would pass `units`, so no
// character is split. A four-byte character counts as two units: with `units` 3, "a" and two such
// characters count 1, 3, then 5, so the cut falls after byte 5.
std::string cutToUTF16Units(const std::string& text, std::size_t units) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        std::size_t w = len == 4 ? 2 : 1;
        if (count + w > units) break;
        count += w;
        i += len;
    }
    // A sequence cut short at the end of the text can carry `i` past the end, since `len` comes
    // from the lead byte alone.
    return text.substr(0, std::min(i, text.size()));
}

}  // namespace

// ---- Rule

std::shared_ptr<WechatShareUrlCheckRule> WechatShareUrlCheckRule::initWithParamDictionary(const json& dict) {
    auto rule = std::make_shared<WechatShareUrlCheckRule>();
    rule->host = textMember(dict, "host");
    if (const json* keys = member(dict, "querys"); keys && keys->is_array())
        for (const auto& k : *keys)
            if (k.is_string() && !k.get<std::string>().empty()) rule->mustQueryKeys.push_back(k.get<std::string>());
    return rule;
}

json WechatShareUrlCheckRule::genDictionaryToSave() const {
    json d = json::object();
    if (host) d["host"] = *host;
    // Written even when empty, so the stored rule has its "querys" array in each case.
    d["querys"] = mustQueryKeys;
    return d;
}

// ---- Config

std::shared_ptr<WechatShareUrlCheckConfig> WechatShareUrlCheckConfig::initWithParamDictionary(const json& dict) {
    auto config = std::make_shared<WechatShareUrlCheckConfig>();
    // The 32-bit limit makes the cast lossless: 4294967297 reads as 0 here, where a bare cast
    // would turn it into 1, the state in which rules apply.
    config->state = static_cast<std::uint32_t>(unsignedMember(dict, "state", 0xFFFFFFFFu));
    config->appidInRule = textMember(dict, "appid_rule");
    // Kept as read; the range is applied by nextRequestInterval(), so an absent value, held as 0,
    // comes out as 3600.
    config->nextRequestInterval_ = unsignedMember(dict, "interval", kU64Max);
    if (config->state == WechatShareUrlCheckStateRules) {
        if (const json* rules = member(dict, "rules"); rules && rules->is_array())
            for (const auto& r : *rules)
                if (r.is_object()) config->urlRuleList.push_back(WechatShareUrlCheckRule::initWithParamDictionary(r));
        config->buffer_ = textMember(dict, "buffer").value_or("");
        config->userWaitTime_ = unsignedMember(dict, "wait_time", kU64Max);
    }
    return config;
}

// Goes through the getters, so a raw interval of 90000 is stored as 3600. As the app id is left
// out, a state 1 config read back from this form passes isRecordValid() only after appidInRule has
// been set again.
json WechatShareUrlCheckConfig::genDictionaryToSave() const {
    json d = json::object();
    d["state"] = state;
    d["interval"] = nextRequestInterval();
    if (state == WechatShareUrlCheckStateRules) {
        json rules = json::array();
        for (const auto& rule : urlRuleList)
            if (rule) rules.push_back(rule->genDictionaryToSave());
        d["rules"] = std::move(rules);
        if (!buffer().empty()) d["buffer"] = buffer();
        d["wait_time"] = userWaitTime();
    }
    return d;
}

std::uint64_t WechatShareUrlCheckConfig::nextRequestInterval() const {
    return nextRequestInterval_ >= 1 && nextRequestInterval_ <= 86399 ? nextRequestInterval_ : 3600;
}

// All or nothing: a text of 65 units gives "", not its first 64.
std::string WechatShareUrlCheckConfig::buffer() const {
    const std::size_t length = utf16Length(buffer_);
    return length >= 1 && length <= 64 ? buffer_ : std::string();
}

std::uint64_t WechatShareUrlCheckConfig::userWaitTime() const {
    return userWaitTime_ >= 101 && userWaitTime_ <= 59999 ? userWaitTime_ : 5000;
}

// ---- Record

std::shared_ptr<WechatShareUrlCheckConfigRecord> WechatShareUrlCheckConfigRecord::initWithParamDictionary(
    const json& dict) {
    auto record = std::make_shared<WechatShareUrlCheckConfigRecord>();
    record->lastReqTimeStamp = unsignedMember(dict, "lastReqTimeStamp", kU64Max);
    if (const json* config = member(dict, "config"); config && config->is_object())
        record->config = WechatShareUrlCheckConfig::initWithParamDictionary(*config);
    return record;
}

json WechatShareUrlCheckConfigRecord::genDictionaryToSave() const {
    json d = json::object();
    d["lastReqTimeStamp"] = lastReqTimeStamp;
    // Without a config the key is left out, which reads back as a record without one.
    if (config) d["config"] = config->genDictionaryToSave();
    return d;
}

// ---- Task

std::shared_ptr<WeChatShareUrlCheckTask> WeChatShareUrlCheckTask::initWithAppID(const std::string& appID,
                                                                                const std::string& shareUrl,
                                                                                Block resumeShareBlock,
                                                                                Block blockedShareBlock) {
    auto task = std::make_shared<WeChatShareUrlCheckTask>();
    // isRecordValid() compares with this cut form, so a longer id in a config cannot match.
    task->appID_ = utf16Length(appID) > kMaxAppIDLength ? cutToUTF16Units(appID, kMaxAppIDLength) : appID;
    task->shareUrl_ = shareUrl;
    task->resumeShareBlock_ = std::move(resumeShareBlock);
    task->blockedShareBlock_ = std::move(blockedShareBlock);
    return task;
}

bool WeChatShareUrlCheckTask::isTaskParamsValid() const { return !appID_.empty() && !shareUrl_.empty(); }

// An unrestricted config passes without a look at its app id. With state 1 the app ids must be
// equal and no rule may be null, though an empty rule list passes. The record's age is not judged
// here.
bool WeChatShareUrlCheckTask::isRecordValid(const std::shared_ptr<WechatShareUrlCheckConfigRecord>& r) const {
    if (!r || !r->config) return false;
    const auto& config = *r->config;
    if (config.state == WechatShareUrlCheckStateUnrestricted) return true;
    if (config.state != WechatShareUrlCheckStateRules) return false;
    if (appID_.empty() || isEmpty(config.appidInRule) || *config.appidInRule != appID_) return false;
    for (const auto& rule : config.urlRuleList)
        if (!rule) return false;
    return true;
}

// Shares hasBeenHandled_ with blockShareTask(), so whichever is called first decides and later
// calls of either do nothing. The flag is set and both blocks are taken out of the task before the
// chosen one runs: a block that calls back into the task finds it handled, and no member is
// touched after the block returns.
void WeChatShareUrlCheckTask::continueShareTask() {
    if (hasBeenHandled_) return;
    hasBeenHandled_ = true;
    wxLogInfo("continue share, appid=" + appID_ + ", url=" + shareUrl_);
    auto resume = std::move(resumeShareBlock_);
    resumeShareBlock_ = nullptr;
    blockedShareBlock_ = nullptr;
    if (resume) resume();
}

void WeChatShareUrlCheckTask::blockShareTask() {
    if (hasBeenHandled_) return;
    wxLogInfo("block share, appid=" + appID_ + ", url=" + shareUrl_);
    hasBeenHandled_ = true;
    resumeShareBlock_ = nullptr;
    // Moved to a local first, so that the member can be cleared before the block runs.
    auto blocked = std::move(blockedShareBlock_);
    blockedShareBlock_ = nullptr;
    if (blocked) blocked();
}

}  // namespace wechat
