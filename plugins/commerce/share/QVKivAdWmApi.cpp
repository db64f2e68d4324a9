/*
 * Passes an ad component's WeChat calls on to WXApi and publishes this class by name in the object
 * runtime. Incoming URLs are handed over with this object as the delegate, so WeChat's answers
 * arrive in onResp. From there a mini-program launch's extMsg goes to the delegate that
 * registerApp stored.
 */
#include "plugins/commerce/share/QVKivAdWmApi.hpp"

#include <map>

#include "connectors/wechat/WXApi.hpp"
#include "host/QVUnityHandleMediator.hpp"
#include "platform/ObjectRuntime.hpp"

bool QVKivAdWmApi::registerApp(const std::string& appID, const std::string& universalLink,
                               const std::weak_ptr<QVKivAdWxApiProtocol>& delegate) {
    // Replaces the earlier delegate even when the registration below fails.
    apiDelegate_ = delegate;
    return wechat::WXApi::registerApp(appID, universalLink);
}

bool QVKivAdWmApi::handleOpenUrl(const std::string& url) { return wechat::WXApi::handleOpenURL(url, self()); }

bool QVKivAdWmApi::handleOpenUniversalLink(const std::string& activityType, const std::string& webpageURL) {
    return wechat::WXApi::handleOpenUniversalLink(activityType, webpageURL, self());
}

bool QVKivAdWmApi::isWXAppInstalled() { return wechat::WXApi::isWXAppInstalled(); }

std::uint64_t QVKivAdWmApi::getMiniProgramType(const std::optional<std::string>& typeName) {
    // Only these exact texts count: "2" gives 2, while "02", "3" and a missing name all give 0.
    const std::map<std::string, std::uint64_t> types{{"0", 0}, {"1", 1}, {"2", 2}};
    if (!typeName) return 0;
    auto it = types.find(*typeName);
    return it == types.end() ? 0 : it->second;
}

void QVKivAdWmApi::launchMiniProgram(const std::string& userName, const std::string& path,
                                     const std::optional<std::string>& typeName,
                                     std::function<void(bool)> completion) {
    auto req = std::make_shared<wechat::WXLaunchMiniProgramReq>();
    req->setUserName(userName);
    req->setPath(path);
    req->setMiniProgramType(getMiniProgramType(typeName));
    // The launch waits for WeChat's answer like a page's, so a page launch it
    // replaces hears so and never takes the ad's answer; the ad hears that
    // answer through its own onResp. An empty completion still sends; nobody
    // is called back.
    auto request = QVUnityWXRequest::make(QVUnityWXAnswerKind::MiniProgram, this, nullptr);
    request->setSent(req);
    wechat::WXApi::sendReq(req, [request, completion = std::move(completion)](bool ok) {
        // The launch takes the waiting place only once WeChat has accepted it, so a refused one
        // leaves an earlier launch waiting undisturbed. The completion reports this acceptance,
        // not how the launch ended.
        if (ok) QVUnityHandleMediator::sharedMediator().requestTaken(request);
        else request->endQuietly();
        if (completion) completion(ok);
    });
}

void QVKivAdWmApi::onResp(const std::shared_ptr<wechat::BaseResp>& resp) {
    auto launch = std::dynamic_pointer_cast<wechat::WXLaunchMiniProgramResp>(resp);
    if (!launch) return;
    if (auto delegate = apiDelegate_.lock()) delegate->wxApiOnResp(launch->extMsg());
}

void QVKivAdWmApi::registerClass() {
    auto& rt = platform::ObjectRuntime::shared();
    // The class below names NSObject as its parent, so it is registered here unless somebody has
    // done so already.
    if (!rt.classFromString("NSObject")) rt.registerClass("NSObject");
    rt.registerClassOf<QVKivAdWmApi>("QVKivAdWmApi", "NSObject");
    rt.registerProtocol("QVKivAdWmSDKProtocol");
    rt.addProtocol(rt.classFromString("QVKivAdWmApi"), "QVKivAdWmSDKProtocol");
}
