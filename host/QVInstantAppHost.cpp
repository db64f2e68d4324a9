#include "host/QVInstantAppHost.hpp"

#include <optional>

#include "platform/Bundle.hpp"
#include "platform/ServiceEndpoints.hpp"

namespace host {

namespace {

// A base URL over http or https with a host, an optional port and nothing
// after them (one trailing "/" dropped).
std::optional<std::string> instantAppBaseURL(const std::string& text) {
    static const std::string http = "http://";
    if (text.rfind(http, 0) == 0) {
        // The same shape rules as an https address; plain http is the
        // package's own choice here.
        auto checked = platform::serviceBaseURL("https://" + text.substr(http.size()));
        if (!checked) return std::nullopt;
        return http + checked->substr(std::string("https://").size());
    }
    return platform::serviceBaseURL(text);
}

}  // namespace

std::string instantAppShareHost() {
    const auto& info = platform::Bundle::mainBundle().infoDictionary();
    auto it = info.find(kInstantAppShareHostKey);
    if (it != info.end() && it->is_string())
        if (auto base = instantAppBaseURL(it->get<std::string>())) return *base;
    return kDefaultInstantAppShareHost;
}

}  // namespace host
