#include "connectors/alipay/webcashier/MQPWebService.hpp"

#include "connectors/alipay/webcashier/MQPWebVC.hpp"

namespace alipay {

MQPWebService::MQPWebService(std::string bundleName, std::string sdkVersion)
    : bundleName(std::move(bundleName)), sdkVersion(std::move(sdkVersion)) {}

std::shared_ptr<MQPWebService> MQPWebService::initWithBundleName(const std::string& bundleName,
                                                                 const std::string& sdkVersion) {
    return std::shared_ptr<MQPWebService>(new MQPWebService(bundleName, sdkVersion));
}

MQPWebService::~MQPWebService() = default;

bool MQPWebService::openWithUrl(const std::string& url, long long h5mode) { return openWithUrl(url, "", "", h5mode); }
bool MQPWebService::openWithUrl(const std::string&, const std::string&, const std::string&, long long) { return false; }
void MQPWebService::closeWithResult(std::optional<nlohmann::json>) {}
void MQPWebService::back() {}
void MQPWebService::onServiceBack() {}
void MQPWebService::onServiceClosed(const std::optional<nlohmann::json>&) {}
std::shared_ptr<MQPWebVC> MQPWebService::currentWebVC() const { return nullptr; }
void MQPWebService::setToolbarHidden(bool) {}
void MQPWebService::setBackButtonHidden(bool) {}
void MQPWebService::setRefreshButtonHidden(bool) {}
void MQPWebService::refresh() {}
void MQPWebService::setTitle(const std::string&) {}
void MQPWebService::cleanAndRecovery() {}
void MQPWebService::changeSDKUA4iOS8() {}
void MQPWebService::resumeSDKUA4iOS8() {}
std::string MQPWebService::defaultWebViewUserAgent() { return {}; }
void MQPWebService::getDefaulUserAgentByBlock(std::function<void(std::optional<std::string>)> callback) {
    if (callback) callback(std::nullopt);
}
std::string MQPWebService::sdkUserAgent(const std::string& base) { return base; }
std::string MQPWebService::systemBuild(const std::string&) { return "13C75"; }

}  // namespace alipay
