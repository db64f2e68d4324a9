/*
 * Applies a base URL for WeChat's hosts in two steps, a loopback rule for plain http and then the
 * endpoint settings' own check, stopping at the first refusal.
 */
#include "app/WeChatHostsOption.hpp"

#include "connectors/wechat/WeChatEndpoints.hpp"

bool applyWeChatHostsOption(const std::string& baseURL, std::string& error) {
    if (baseURL.rfind("http://", 0) == 0) {
        const std::string rest = baseURL.substr(7);
        const std::string host = rest.substr(0, rest.find_first_of(":/"));
        if (host != "127.0.0.1" && host != "localhost") {
            error = "--wechat-hosts: plain http only on loopback";
            return false;
        }
    }
    if (!wechat::WeChatEndpointSettings::setAll(baseURL)) {
        error = "--wechat-hosts: not a base URL of scheme, host and port: " + baseURL;
        return false;
    }
    return true;
}
