#pragma once
// WeChat connector entries that no page calls, played from a script as the
// application would call them: the universal-link self-check, a response to a
// request from WeChat, opening WeChat, and the QR-code login.
#include <optional>

#include <nlohmann/json.hpp>

class HeadlessDriver;

// The usage text of these "wechat" actions.
extern const char* const kWeChatEntryLinesUsage;
// Runs a {"wechat": ...} line whose action is one of these entries; nullopt
// for any other action.
std::optional<bool> runWeChatEntryLine(HeadlessDriver& d, nlohmann::json& line);
