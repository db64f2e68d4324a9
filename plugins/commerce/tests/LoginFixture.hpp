#pragma once
// Fixture for the login tests: the commerce fixture with a data folder for
// the state files, the simulated system sign-in back at its defaults, and an
// OAuth feature naming `extends`.
#include <filesystem>
#include <memory>
#include <string>

#include "CommerceFixture.hpp"
#include "platform/AppleSignIn.hpp"
#include "platform/Device.hpp"
#include "platform/Views.hpp"
#include "plugins/commerce/login/PGAppleOauth.hpp"
#include "plugins/commerce/login/PGOauthManager.hpp"

namespace qvtest {

// An application delegate with a window, the anchor of the system sign-in.
class WindowDelegate : public ToHostDelegate {
public:
    WindowDelegate() : window_(std::make_shared<platform::UIWindow>(platform::CGRectMake(0, 0, 393, 852))) {}
    std::shared_ptr<platform::UIWindow> window() const override { return window_; }

private:
    std::shared_ptr<platform::UIWindow> window_;
};

class LoginTest : public CommerceTest {
protected:
    void SetUp() override {
        CommerceTest::SetUp();
        platform::AppleSignIn::shared().reset();
        windowDelegate = std::make_shared<WindowDelegate>();
        platform::UIApplication::shared().setDelegate(windowDelegate);
        dataPath = root / "appdata";
        std::filesystem::create_directories(dataPath);
        ctx->appInfo().dataPath = dataPath;
    }
    void TearDown() override {
        CommerceTest::TearDown();
        platform::AppleSignIn::shared().reset();
    }

    void loadFeature(const nlohmann::json& extends) {
        ctx->featureList().load(nlohmann::json{{"OAuth", {{"class", "PGOauthManager"}, {"extends", extends}}}});
    }
    std::shared_ptr<PGOauthManager> makeManager(const nlohmann::json& extends) {
        loadFeature(extends);
        return make<PGOauthManager>("PGOauthManager");
    }

    // A service set up the way the manager sets one up.
    template <class T>
    std::shared_ptr<T> makeService() {
        auto s = std::make_shared<T>();
        s->initWithWebView(frame, ctx);
        s->initalize();
        return s;
    }

    static void background() {
        platform::UIApplication::shared().deliverEvent("background", nlohmann::json::object());
        platform::MainLoop::shared().runUntilIdle();
    }

    std::shared_ptr<WindowDelegate> windowDelegate;
    std::filesystem::path dataPath;
};

}  // namespace qvtest
