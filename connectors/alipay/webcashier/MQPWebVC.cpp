#include "connectors/alipay/webcashier/MQPWebVC.hpp"

#include "connectors/alipay/webcashier/MQPWebService.hpp"

namespace alipay {

std::shared_ptr<MQPWebVC> MQPWebVC::initWithWebService(const std::shared_ptr<MQPWebService>& service) {
    std::shared_ptr<MQPWebVC> vc(new MQPWebVC());
    vc->service = service;
    return vc;
}

MQPWebVC::~MQPWebVC() = default;

bool MQPWebVC::openWithUrl(const std::string& url, const std::string&, const std::string&, long long) {
    return !url.empty();
}

void MQPWebVC::decidePolicyForNavigationAction(platform::WKWebView&, const platform::WKNavigationAction&,
                                               std::function<void(platform::WKNavigationActionPolicy)> decisionHandler) {
    decisionHandler(platform::WKNavigationActionPolicyAllow);
}
void MQPWebVC::decidePolicyForNavigationResponse(platform::WKWebView&, const platform::WKNavigationResponse&,
                                                 std::function<void(platform::WKNavigationResponsePolicy)> decisionHandler) {
    decisionHandler(platform::WKNavigationResponsePolicyAllow);
}
void MQPWebVC::didStartProvisionalNavigation(platform::WKWebView&) {}
void MQPWebVC::didFinishNavigation(platform::WKWebView&) {}
void MQPWebVC::didFailNavigation(platform::WKWebView&, const platform::WKNavigationError&) {}
void MQPWebVC::scrollViewWillBeginDecelerating(platform::UIScrollView&) {}
void MQPWebVC::scrollViewDidEndDecelerating(platform::UIScrollView&) {}
bool MQPWebVC::onJSBridgeURLHandler(const std::string& url) { return MQPWKJSBridge::handleURL(*this, url); }
void MQPWebVC::loadJSBridge(std::function<void(bool)> completion) { MQPWKJSBridge::loadJSBridge(*this, std::move(completion)); }
void MQPWebVC::onCallNativeFunc(const std::string& query) { MQPWKJSBridge::callNativeFunc(*this, query); }
bool MQPWebVC::onH5PayHandler(const std::string&) { return false; }
void MQPWebVC::onH5PayWithError(const platform::WKNavigationError&) {}
nlohmann::json MQPWebVC::resultDicWithQuery(const std::string&) { return nlohmann::json::object(); }
void MQPWebVC::back() {}
void MQPWebVC::refresh() {}
void MQPWebVC::setTitle(const std::string&) {}
void MQPWebVC::onExitWithResult(std::optional<nlohmann::json>) {}
void MQPWebVC::showBackButton(bool) {}
void MQPWebVC::showRefreshButton(bool) {}
void MQPWebVC::showToolbar() {}
void MQPWebVC::hideToolbar() {}
void MQPWebVC::pushWnd(const nlohmann::json&) {}
void MQPWebVC::onAction(const nlohmann::json&) {}
void MQPWebVC::onWebErr(const std::string&, const std::string&) {}
void MQPWebVC::h5BackV1() {}
void MQPWebVC::h5BackV2() {}
void MQPWebVC::notifyPagefinish() {}
void MQPWebVC::parseTitleFromDocument() {}
void MQPWebVC::doClickNaviLeftAction() {}
void MQPWebVC::doClickNaviRightAction() {}
void MQPWebVC::setupWebView() {}
void MQPWebVC::setupSDKUserAgent() {}
void MQPWebVC::rotateAccordingToStatusBarOrientationAndSupportedOrientations() {}
double MQPWebVC::safeAreaHeight() { return 0; }

}  // namespace alipay
