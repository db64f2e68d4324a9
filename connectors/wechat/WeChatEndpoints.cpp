/*
 * Keeps one process-wide set of three endpoint base URLs behind a mutex. A replacement is checked
 * and normalised first, then stored whole or not at all, while readers get a copy taken under the
 * same lock, so they never see a mix of old and new entries.
 */
#include "connectors/wechat/WeChatEndpoints.hpp"

#include <cctype>
#include <mutex>
#include <optional>

namespace wechat {

namespace {

std::mutex& settingMutex() {
    static std::mutex m;
    return m;
}

// Hands out a bare reference, so callers hold settingMutex() while they use it.
WeChatEndpoints& setting() {
    static WeChatEndpoints* s = new WeChatEndpoints();
    return *s;
}

// "scheme://host[:port]" with an http(s) scheme, a host and nothing after the
// port; one trailing "/" is dropped. nullopt otherwise.
std::optional<std::string> baseURL(std::string text) {
    if (!text.empty() && text.back() == '/') text.pop_back();
    std::string rest;
    if (text.starts_with("https://")) rest = text.substr(8);
    else if (text.starts_with("http://")) rest = text.substr(7);
    else return std::nullopt;
    if (rest.empty()) return std::nullopt;
    auto colon = rest.rfind(':');
    std::string host = rest.substr(0, colon);
    if (host.empty()) return std::nullopt;
    for (unsigned char c : host)
        if (!std::isalnum(c) && c != '.' && c != '-') return std::nullopt;
    if (colon != std::string::npos) {
        std::string port = rest.substr(colon + 1);
        // Five digits at most keep std::stoi in range: "99999" parses, then fails the 65535 limit.
        if (port.empty() || port.size() > 5) return std::nullopt;
        for (unsigned char c : port)
            if (!std::isdigit(c)) return std::nullopt;
        if (std::stoi(port) > 65535) return std::nullopt;
    }
    return text;
}

}  // namespace

WeChatEndpoints WeChatEndpointSettings::current() {
    std::lock_guard lock(settingMutex());
    return setting();
}

bool WeChatEndpointSettings::set(const WeChatEndpoints& endpoints) {
    auto open = baseURL(endpoints.openPlatform);
    auto poll = baseURL(endpoints.longPoll);
    auto pub = baseURL(endpoints.publicPlatform);
    if (!open || !poll || !pub) return false;
    std::lock_guard lock(settingMutex());
    setting() = WeChatEndpoints{*open, *poll, *pub};
    return true;
}

bool WeChatEndpointSettings::setAll(const std::string& base) { return set(WeChatEndpoints{base, base, base}); }

void WeChatEndpointSettings::reset() {
    std::lock_guard lock(settingMutex());
    setting() = WeChatEndpoints{};
}

}  // namespace wechat
