#pragma once
// Common ground of the native UI and native view plugin fixtures: an
// application context with its folders made and one page frame ("page1"),
// with the native UI plugin classes registered. `records(cb)` lists what
// reached the page for a callback id after letting the main loop run.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "platform/MainLoop.hpp"
#include "platform/tests/support/TestEnvironment.hpp"
#include "plugins/nativeui/NativeUIPlugins.hpp"

namespace qvtest {

class NativePageTest : public PlatformTest {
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
    }
    void TearDown() override {
        platform::MainLoop::shared().runUntilIdle();
        SLVCore::resetForTesting();
        PlatformTest::TearDown();
    }

    std::vector<SLVCallbackRecord> records(const std::string& cb) {
        platform::MainLoop::shared().runUntilIdle();
        std::vector<SLVCallbackRecord> out;
        for (const auto& r : SLVCore::Instance().callbacks())
            if (r.callbackId == cb) out.push_back(r);
        return out;
    }

    std::shared_ptr<SLVCoreAppContext> ctx;
    std::shared_ptr<SLVCoreAppFrame> frame;
};

}  // namespace qvtest
