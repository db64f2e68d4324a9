#pragma once
// Fixture for the native UI plugin tests: an application context with one
// page frame, a key window with a root controller to present from, and the
// plugin created by class name as the host creates it. `answers(cb)` lists
// what reached the page for a callback id.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/H5PUIToast.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/UIApplication.hpp"
#include "platform/Views.hpp"
#include "platform/tests/support/TestEnvironment.hpp"
#include "plugins/nativeui/NativeUIPlugins.hpp"
#include "plugins/nativeui/PGNativeUI.hpp"

namespace qvtest {

class NativeUITest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        SLVCore::resetForTesting();
        registerNativeUIPlugins();
        ctx = std::make_shared<SLVCoreAppContext>();
        ctx->appInfo().appID = "app.test";
        ctx->appInfo().wwwPath = root / "app" / "www";
        ctx->appInfo().documentPath = root / "app" / "doc";
        ctx->appInfo().dataPath = root / "app" / "data";
        for (const auto& d : {ctx->appInfo().wwwPath, ctx->appInfo().documentPath, ctx->appInfo().dataPath})
            std::filesystem::create_directories(d);
        frame = ctx->appWindow().createFrame("index.html", nlohmann::json::object(), "page1");
        window = std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen().bounds());
        window->setRootViewController(std::make_shared<platform::UIViewController>());
        window->makeKeyAndVisible();
        H5PUIToast::reset();
        ui = make();
    }
    void TearDown() override {
        ui.reset();
        H5PUIToast::reset();
        platform::MainLoop::shared().runUntilIdle();
        SLVCore::resetForTesting();
        PlatformTest::TearDown();
    }

    std::shared_ptr<PGNativeUI> make(std::shared_ptr<SLVCoreAppFrame> f = nullptr) {
        auto* cls = platform::classFromString("PGNativeUI");
        EXPECT_NE(cls, nullptr);
        if (!cls) return nullptr;
        auto p = std::dynamic_pointer_cast<PGNativeUI>(cls->createInstance());
        p->setFeatureName("NativeUI");
        p->initWithWebView(f ? f : frame, ctx);
        return p;
    }

    // Calls a page method by name, as the host does.
    SyncResult call(const std::string& name, nlohmann::json args) {
        return ui->callPageMethod(name, PGMethod(std::move(args), "page1"));
    }

    // The payloads sent to `cb` so far (after letting the main loop run).
    std::vector<nlohmann::json> answers(const std::string& cb) {
        platform::MainLoop::shared().runUntilIdle();
        std::vector<nlohmann::json> out;
        for (const auto& r : SLVCore::Instance().callbacks())
            if (r.callbackId == cb) out.push_back(r.payload);
        return out;
    }
    std::vector<SLVCallbackRecord> records(const std::string& cb) {
        platform::MainLoop::shared().runUntilIdle();
        std::vector<SLVCallbackRecord> out;
        for (const auto& r : SLVCore::Instance().callbacks())
            if (r.callbackId == cb) out.push_back(r);
        return out;
    }

    // Sorts the device into the legacy (below system 8) or current dialogs.
    void useSystem(const std::string& version) {
        platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) { p.systemVersion = version; });
    }

    std::shared_ptr<SLVCoreAppContext> ctx;
    std::shared_ptr<SLVCoreAppFrame> frame;
    std::shared_ptr<platform::UIWindow> window;
    std::shared_ptr<PGNativeUI> ui;
};

}  // namespace qvtest
