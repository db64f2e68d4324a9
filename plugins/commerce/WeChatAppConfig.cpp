#include "plugins/commerce/WeChatAppConfig.hpp"

#include "platform/AsciiText.hpp"

std::optional<std::string> WeChatAppConfig::textAt(const nlohmann::json& dict, const char* key) {
    if (!dict.is_object()) return std::nullopt;
    auto it = dict.find(key);
    if (it == dict.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

WeChatAppConfig WeChatAppConfig::fromInfo(const nlohmann::json& info) {
    WeChatAppConfig config;
    if (auto w = info.find("weixin"); w != info.end() && w->is_object()) {
        config.appId = textAt(*w, "appid");
        config.appSecret = textAt(*w, "appSecret");
        config.universalLink = textAt(*w, "UniversalLinks");
    }
    if (config.appId) return config;
    auto types = info.find("CFBundleURLTypes");
    if (types == info.end() || !types->is_array()) return config;
    for (const auto& t : *types) {
        auto name = textAt(t, "CFBundleURLName");
        if (!name || platform::asciiLower(*name) != "weixin") continue;
        if (auto s = t.find("CFBundleURLSchemes"); s != t.end() && s->is_array())
            for (const auto& scheme : *s)
                if (scheme.is_string()) {
                    config.appId = scheme.get<std::string>();
                    break;
                }
        break;
    }
    return config;
}
