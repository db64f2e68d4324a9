#pragma once
// The executable's setting of WeChat's web hosts (the share configuration,
// the web login pages and the QR-code login). A run without the option
// points them at a closed loopback port, so no run reaches outside: the
// share configuration fetch fails, which changes nothing, and the share goes on.
#include <string>

// The base URL every run uses unless --wechat-hosts gives one.
inline constexpr const char* kClosedWeChatHosts = "http://127.0.0.1:9";

// Points WeChat's hosts at `baseURL` (scheme, host and optional port; plain
// http only on loopback). False, with `error` set, when it is not usable.
bool applyWeChatHostsOption(const std::string& baseURL, std::string& error);
