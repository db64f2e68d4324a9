#include "connectors/alipay/APayAuthInfo.hpp"

namespace alipay {

namespace {

std::string authInfoText(const APayAuthInfo& info, const char* appName, const char* redirectName,
                         const char* pidName) {
    std::string out;
    if (info.appID) out += std::string(appName) + "=" + *info.appID;
    if (info.redirectUri) out += std::string("&") + redirectName + "=" + *info.redirectUri;
    if (info.pid) out += std::string("&") + pidName + "=" + *info.pid;
    return out;
}

}  // namespace

std::string APayAuthInfo::description() const { return authInfoText(*this, "thirdpartyId", "redirectUri", "pid"); }

std::string APayAuthInfo::wapDescription() const { return authInfoText(*this, "app_id", "redirect_url", "partner"); }

}  // namespace alipay
