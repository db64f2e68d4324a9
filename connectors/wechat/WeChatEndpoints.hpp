#pragma once
// Where the connector's web requests go: WeChat's open platform (web login
// pages and the QR-code request), its long-poll host (QR-code scan state) and
// its public platform (share configuration). One setting for the process,
// each entry a base URL of scheme, host and optional port, without a path.
// The defaults are https on hosts of our own naming; tests point the setting
// at their loopback server, and a demo run at a closed loopback port.
#include <string>

namespace wechat {

struct WeChatEndpoints {
    std::string openPlatform = "https://open.wechat.example";
    std::string longPoll = "https://long.open.wechat.example";
    std::string publicPlatform = "https://mp.wechat.example";
};

class WeChatEndpointSettings {
public:
    // The current setting (a copy; safe from any thread).
    static WeChatEndpoints current();
    // Replaces the setting. Each base URL is kept when it is http or https
    // with a host and nothing after the host and port ("/" at the end is
    // dropped); false and nothing changes when any of them is not.
    static bool set(const WeChatEndpoints& endpoints);
    // Points every endpoint at one base URL (a loopback server in tests).
    static bool setAll(const std::string& baseURL);
    // Back to the defaults.
    static void reset();
};

}  // namespace wechat
