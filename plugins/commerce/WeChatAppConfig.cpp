/*
 * Fills a config from parsed Info.plist data, leaving a field empty when no suitable text is
 * found.
 */
#include "plugins/commerce/WeChatAppConfig.hpp"

#include "host/PGPluginParamHelper.hpp"
#include "platform/AsciiText.hpp"

WeChatAppConfig WeChatAppConfig::fromInfo(const nlohmann::json& info) {
    using PGPluginParamHelper::getStringFromDict;
    WeChatAppConfig config;
    if (auto w = info.find("weixin"); w != info.end() && w->is_object()) {
        config.appId = getStringFromDict(*w, "appid");
        config.appSecret = getStringFromDict(*w, "appSecret");
        config.universalLink = getStringFromDict(*w, "UniversalLinks");
    }
    // The secret and link come from the dictionary alone, so the URL types matter just for a
    // missing app id.
    if (config.appId) return config;
    auto types = info.find("CFBundleURLTypes");
    if (types == info.end() || !types->is_array()) return config;
    for (const auto& t : *types) {
        auto name = getStringFromDict(t, "CFBundleURLName");
        if (!name || platform::asciiLower(*name) != "weixin") continue;
        if (auto s = t.find("CFBundleURLSchemes"); s != t.end() && s->is_array())
            for (const auto& scheme : *s)
                if (scheme.is_string()) {
                    // Schemes [7, "wxa", "wxb"] give "wxa": the number is skipped and the break
                    // drops the rest.
                    config.appId = scheme.get<std::string>();
                    break;
                }
        // The first matching entry ends the search even without a text scheme; appId then stays
        // empty.
        break;
    }
    return config;
}
