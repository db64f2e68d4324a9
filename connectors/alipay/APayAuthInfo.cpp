/*
 * Writes one set of optional authorisation fields as query text under two sets of parameter names,
 * with both public methods going through a single helper.
 */
#include "connectors/alipay/APayAuthInfo.hpp"

namespace alipay {

namespace {
namespace authinfo_detail {

std::string authInfoText(const APayAuthInfo& info, const char* appName, const char* redirectName,
                         const char* pidName) {
    std::string out;
    // Presence decides, not content: a pid set to an empty string still writes "&pid=".
    if (info.appID) out += std::string(appName) + "=" + *info.appID;
    if (info.redirectUri) out += std::string("&") + redirectName + "=" + *info.redirectUri;
    if (info.pid) out += std::string("&") + pidName + "=" + *info.pid;
    return out;
}

}  // namespace authinfo_detail
}  // namespace

std::string APayAuthInfo::description() const {
    return authinfo_detail::authInfoText(*this, "thirdpartyId", "redirectUri", "pid");
}

std::string APayAuthInfo::wapDescription() const {
    return authinfo_detail::authInfoText(*this, "app_id", "redirect_url", "partner");
}

}  // namespace alipay
