#pragma once
// WeChat's registration as the application's Info.plist gives it, read the
// same way by the WeChat Pay, login and share services: the "weixin"
// dictionary ("appid", "appSecret", "UniversalLinks", each only as text), and,
// when it names no app id, the first "CFBundleURLTypes" entry named "weixin"
// (any case), whose first text scheme is the app id.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

struct WeChatAppConfig {
    std::optional<std::string> appId;
    std::optional<std::string> appSecret;
    std::optional<std::string> universalLink;

    static WeChatAppConfig fromInfo(const nlohmann::json& info);
};
