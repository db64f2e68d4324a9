#pragma once
// The WeChat mini-program bridge of the host's ad component, which finds it
// by class name and talks to it through QVKivAdWmSDKProtocol. The ad
// component's delegate is held weakly: answers after it is gone are dropped.
#include <memory>
#include <optional>
#include <string>

#include "connectors/wechat/WXApiDelegate.hpp"
#include "host/QVKivAdProtocols.hpp"
#include "platform/Object.hpp"

class QVKivAdWmApi : public platform::Object, public QVKivAdWmSDKProtocol, public wechat::WXApiDelegate {
public:
    bool registerApp(const std::string& appID, const std::string& universalLink,
                     const std::weak_ptr<QVKivAdWxApiProtocol>& delegate) override;
    bool handleOpenUrl(const std::string& url) override;
    bool handleOpenUniversalLink(const std::string& activityType, const std::string& webpageURL) override;
    bool isWXAppInstalled() override;
    void launchMiniProgram(const std::string& userName, const std::string& path,
                           const std::optional<std::string>& typeName, std::function<void(bool)> completion) override;

    bool respondsToOnResp() const override { return true; }
    void onResp(const std::shared_ptr<wechat::BaseResp>& resp) override;

    static std::uint64_t getMiniProgramType(const std::optional<std::string>& typeName);
    static void registerClass();

private:
    std::shared_ptr<QVKivAdWmApi> self() { return std::static_pointer_cast<QVKivAdWmApi>(shared_from_this()); }
    std::weak_ptr<QVKivAdWxApiProtocol> apiDelegate_;
};
