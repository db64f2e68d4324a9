#pragma once
// The cashier gateway answers a pay or auth request with a short command
// text (form → onload → name of the result dictionary): commands joined by
// ";", each with arguments between single quotes. The gateway client
// (APayProcessor) turns it into one command dictionary with a "command"
// entry, which the router acts on:
//
//   "update_tid"  "tid", "client_key"      (stored at once, never routed)
//   "wappay"      "url", optionally "params" (text)
//   "confirm"     "confirm_param": "title", "message", "ok", "cancel",
//                 "ok_action", "cancel_action" (each action parsed when it can be)
//   "exit"        nothing more            (only as a confirmation's action)
//   "download"    "url"                   (only as a confirmation's action)
//   "h5pay"       "url", optionally "params": "title", "ap_h5_options"
//
// Command texts come from the network: anything malformed parses to nothing
// and is skipped. Any thread.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace alipay {

class APayCommand {
public:
    // Preference key of the last "end_code" the gateway sent.
    static constexpr const char* kEndCodeKey = "ali_endcode";
    // Where a download command without an address leads: the wallet's App Store page.
    static constexpr const char* kWalletAppStorePage =
        "https://apps.apple.com/cn/app/zhi-fu-bao-qian-bao-qiang/id333206289?mt=8";

    // Stores a non-empty "end_code", then analyses form → onload → name.
    static std::optional<nlohmann::json> processDataWithJson(const std::optional<nlohmann::json>& result);
    // The same analysis, storing no end code: for a second look at a reply
    // already taken in.
    static std::optional<nlohmann::json> commandOf(const std::optional<nlohmann::json>& result);
    // Every command in order; a tid update is stored, and the last routed
    // ("wappay", "h5pay", ...) or confirmation command is the answer.
    static std::optional<nlohmann::json> analyseJSCommand(const std::optional<std::string>& text);
    // One command.
    static std::optional<nlohmann::json> processJSCommand(const std::string& command);
};

}  // namespace alipay
