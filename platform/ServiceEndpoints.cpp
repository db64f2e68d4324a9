/*
 * Holds the process's one set of service addresses behind a mutex, and separately checks address
 * text. Reading copies the whole set and writing replaces it whole, both under the lock, so a
 * reader never sees half a change. The two URL functions share checkedURL, differ only in whether
 * a path may follow the authority, and do not touch the setting.
 */
#include "platform/ServiceEndpoints.hpp"

#include <cctype>
#include <mutex>

namespace platform {

namespace {

std::mutex& settingMutex() {
    static std::mutex m;
    return m;
}

ServiceEndpoints& setting() {
    static ServiceEndpoints* s = new ServiceEndpoints();
    return *s;
}

bool isLoopbackHost(const std::string& host) {
    // An exact comparison: "[::1]" keeps its brackets because checkedURL leaves them in the host,
    // and "LOCALHOST" does not match.
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// Splits "scheme://authority[/path]" and checks each piece; `allowPath`
// decides whether anything may follow the authority.
std::optional<std::string> checkedURL(std::string text, bool allowPath) {
    bool https = false;
    std::string rest;
    // The scheme is matched in lower case only.
    if (text.rfind("https://", 0) == 0) {
        https = true;
        rest = text.substr(8);
    } else if (text.rfind("http://", 0) == 0) {
        rest = text.substr(7);
    } else {
        return std::nullopt;
    }
    const auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? std::string() : rest.substr(slash);
    if (!allowPath) {
        if (path.size() > 1) return std::nullopt;
        if (path == "/") text.pop_back();
    }
    // A '?' or '#' before the first slash falls into the authority instead, where the host or port
    // check refuses it.
    if (path.find_first_of("?#") != std::string::npos) return std::nullopt;
    for (unsigned char c : path)
        if (c <= 0x20 || c >= 0x7f) return std::nullopt;

    std::string host = authority;
    std::string port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
            if (port.empty()) return std::nullopt;
        }
        if (host != "[::1]") return std::nullopt;
    } else {
        // The last colon splits off the port. User information fails as a result: "user:pw@h"
        // yields the port "pw@h", which is not numeric. An unbracketed "::1" yields the host ":",
        // refused below.
        const auto colon = authority.rfind(':');
        if (colon != std::string::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
        if (host.empty()) return std::nullopt;
        for (unsigned char c : host)
            if (!std::isalnum(c) && c != '.' && c != '-') return std::nullopt;
    }
    if (!port.empty()) {
        // At most five digits keeps std::stoi within int; 99999 passes here and fails the range
        // check.
        if (port.size() > 5) return std::nullopt;
        for (unsigned char c : port)
            if (!std::isdigit(c)) return std::nullopt;
        if (std::stoi(port) > 65535) return std::nullopt;
    }
    // Plain http is accepted only towards this machine.
    if (!https && !isLoopbackHost(host)) return std::nullopt;
    return text;
}

}  // namespace

ServiceEndpoints ServiceEndpointSettings::current() {
    std::lock_guard lock(settingMutex());
    return setting();
}

void ServiceEndpointSettings::set(const ServiceEndpoints& endpoints) {
    std::lock_guard lock(settingMutex());
    setting() = endpoints;
}

void ServiceEndpointSettings::reset() {
    std::lock_guard lock(settingMutex());
    setting() = ServiceEndpoints{};
}

std::optional<std::string> serviceBaseURL(const std::string& text) { return checkedURL(text, false); }

std::optional<std::string> serviceURL(const std::string& text) { return checkedURL(text, true); }

}  // namespace platform
