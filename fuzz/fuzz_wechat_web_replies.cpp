// Replies of WeChat's web endpoints: the share configuration (JSON) read
// into a record, checked against a share URL and written back in its stored
// form. Input: the share URL, a newline, then the reply body.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "connectors/wechat/WXURLText.hpp"
#include "connectors/wechat/WeChatShareUrlCheckHandler.hpp"

namespace fuzz_wechat_web_replies {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string url = input.substr(0, newline);
    const std::string body = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    if (auto parsed = wechat::wxParseURL(url); parsed && parsed->query) (void)wechat::wxQueryItems(*parsed->query);

    const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    auto task = wechat::WeChatShareUrlCheckTask::initWithAppID("wxfuzzapp", url, nullptr);
    auto record = wechat::WechatShareUrlCheckConfigRecord::initWithParamDictionary(
        {{"lastReqTimeStamp", 1}, {"config", reply.is_discarded() ? nlohmann::json() : reply}});
    (void)task->isRecordValid(record);
    task->record = record;
    (void)wechat::WeChatShareUrlCheckHandler::checkShouldTaskContinueWithRule(*task);

    // The stored form reads back as the same stored form.
    const nlohmann::json stored = record->genDictionaryToSave();
    const auto again = wechat::WechatShareUrlCheckConfigRecord::initWithParamDictionary(stored);
    if (again->genDictionaryToSave() != stored) __builtin_trap();
    return 0;
}

}  // namespace fuzz_wechat_web_replies
