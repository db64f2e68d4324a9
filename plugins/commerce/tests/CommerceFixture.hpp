#pragma once
// Fixture for the commerce plugin tests: one application with one page, the
// module's classes registered, the simulated WeChat app and an application
// delegate that hands URLs opening the application to the host.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "connectors/wechat/WXApi.hpp"
#include "host/PGPlugin.hpp"
#include "host/QVUnityHandleMediator.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/Applications.hpp"
#include "platform/Bundle.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/SimulatedWeChat.hpp"
#include "platform/UIApplication.hpp"
#include "platform/tests/support/TestEnvironment.hpp"
#include "plugins/commerce/CommercePlugins.hpp"

namespace qvtest {

inline constexpr const char* kWxAppID = "wxd0c0ffee12345678";
inline constexpr const char* kWxLink = "https://app.example.com/wx/";

class ToHostDelegate : public platform::UIApplicationDelegate {
public:
    bool didFinishLaunchingWithOptions(const nlohmann::json&) override { return true; }
    bool openURL(const std::string& url, const nlohmann::json& options) override {
        SLVCore::handleSysEvent(SLVSysEventOpenURL, nlohmann::json::array({url, options}));
        return true;
    }
    bool continueUserActivity(const nlohmann::json& activity,
                              const std::function<void(const nlohmann::json&)>&) override {
        SLVCore::handleSysEvent(SLVSysEventContinueUserActivity, activity);
        return true;
    }
};

// The call a manager hands one of its services: the callback id at
// `callbackAt` is opened with the host for the fixture's page first, as the
// manager's dispatch does.
inline PGMethod pageCall(std::size_t callbackAt, nlohmann::json args) {
    if (args.is_array() && args.size() > callbackAt && args[callbackAt].is_string())
        SLVCore::Instance().openCallback("page", args[callbackAt].get<std::string>(), "Test", "service");
    return PGMethod(std::move(args));
}

class CommerceTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        SLVCore::resetForTesting();
        savedInfo = platform::Bundle::mainBundle().infoDictionary();
        platform::Pasteboard::resetAll();
        wechat::WXApi::resetForTests();
        platform::SimulatedWeChat::shared().reset();
        registerCommercePlugins();
        delegate = std::make_shared<ToHostDelegate>();
        platform::UIApplication::shared().setDelegate(delegate);
        ctx = std::make_shared<SLVCoreAppContext>();
        frame = ctx->appWindow().createFrame("index.html", nlohmann::json::object(), "page");
    }
    void TearDown() override {
        platform::MainLoop::shared().runUntilIdle();
        platform::UIApplication::shared().setDelegate(nullptr);
        platform::SimulatedWeChat::shared().reset();
        wechat::WXApi::resetForTests();
        platform::Pasteboard::resetAll();
        platform::Bundle::mainBundle().setInfoDictionary(savedInfo);
        SLVCore::resetForTesting();
        PlatformTest::TearDown();
    }

    // Info.plist of an application registered with WeChat under `appID`
    // (through its "weixin" URL type), with `kWxLink` as the application's
    // universal link, plus `extra` keys.
    static void setInfo(const std::optional<std::string>& appID, nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json info = {{"CFBundleIdentifier", "com.example.app"},
                               {"LSApplicationQueriesSchemes", {"weixin", "weixinULAPI", "weixinURLParamsAPI"}},
                               {"SLVUniversalLink", kWxLink}};
        if (appID)
            info["CFBundleURLTypes"] =
                nlohmann::json::array({{{"CFBundleURLName", "WeiXin"}, {"CFBundleURLSchemes", {*appID}}}});
        for (auto it = extra.begin(); it != extra.end(); ++it) info[it.key()] = it.value();
        platform::Bundle::mainBundle().setInfoDictionary(info);
    }
    static void wechatApp(bool installed, bool refuse = false, std::int64_t errCode = 0, bool answers = true) {
        platform::SimulatedWeChatSettings s;
        s.installed = installed;
        s.refuse = refuse;
        s.answers = answers;
        s.errCode = errCode;
        platform::SimulatedWeChat::shared().apply(s);
    }

    // Lets the simulated WeChat app and the connector's resends play out on
    // the virtual clock.
    static void playWeChat() {
        for (int i = 0; i < 20; ++i) {
            platform::MainLoop::shared().runUntilIdle();
            platform::MainLoop::shared().advance(100);
        }
        platform::MainLoop::shared().runUntilIdle();
    }

    template <class T>
    std::shared_ptr<T> make(const std::string& className) {
        auto* cls = platform::classFromString(className);
        EXPECT_NE(cls, nullptr) << className;
        if (!cls) return nullptr;
        auto p = std::dynamic_pointer_cast<T>(cls->createInstance());
        if (p) p->initWithWebView(frame, ctx);
        return p;
    }

    static SyncResult call(PGPlugin& p, const std::string& name, nlohmann::json args) {
        auto r = p.callPageMethod(name, PGMethod(std::move(args)));
        platform::MainLoop::shared().runUntilIdle();
        return r;
    }
    static const std::vector<SLVCallbackRecord>& answers() { return SLVCore::Instance().callbacks(); }
    static void clearAnswers() { SLVCore::Instance().clearCallbacks(); }
    // After a call a manager finds no service for: nothing was answered when
    // `answeredTo` is null, else that callback alone got the error answer -3.
    static void expectNoServiceAnswer(const char* answeredTo) {
        if (!answeredTo) {
            EXPECT_TRUE(answers().empty());
            return;
        }
        ASSERT_EQ(answers().size(), 1u);
        EXPECT_EQ(answers()[0].callbackId, answeredTo);
        EXPECT_EQ(answers()[0].status, 2);
        EXPECT_EQ(answers()[0].payload["code"], -3);
    }

    nlohmann::json savedInfo;
    std::shared_ptr<ToHostDelegate> delegate;
    std::shared_ptr<SLVCoreAppContext> ctx;
    std::shared_ptr<SLVCoreAppFrame> frame;
};

}  // namespace qvtest
