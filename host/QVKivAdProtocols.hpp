#pragma once
// What the host's ad component asks of the WeChat mini-program bridge, which
// it finds by class name ("QVKivAdWmApi") without linking WeChat itself.
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The ad component's side: hears a mini program's answer (its extMsg).
class QVKivAdWxApiProtocol {
public:
    virtual ~QVKivAdWxApiProtocol() = default;
    virtual void wxApiOnResp(const std::optional<std::string>& extMsg) = 0;
};

class QVKivAdWmSDKProtocol {
public:
    virtual ~QVKivAdWmSDKProtocol() = default;
    // Keeps the delegate weakly; the answer is WeChat's registration result.
    virtual bool registerApp(const std::string& appID, const std::string& universalLink,
                             const std::weak_ptr<QVKivAdWxApiProtocol>& delegate) = 0;
    virtual bool handleOpenUrl(const std::string& url) = 0;
    virtual bool handleOpenUniversalLink(const std::string& activityType, const std::string& webpageURL) = 0;
    virtual bool isWXAppInstalled() = 0;
    // Type names "0", "1", "2" (release, test, preview); anything else is 0.
    virtual void launchMiniProgram(const std::string& userName, const std::string& path,
                                   const std::optional<std::string>& typeName,
                                   std::function<void(bool)> completion) = 0;
};
