#pragma once
// Fixture for the native view plugin: an application context with one page
// frame ("page1", base URL in the www folder) and the plugin created by class
// name as the host creates it.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/PGNativeView.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/tests/support/TestEnvironment.hpp"
#include "plugins/nativeui/NativeUIPlugins.hpp"
#include "plugins/nativeui/PGNativeObj.hpp"

namespace qvtest {

class NativeObjTest : public PlatformTest {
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
        frame->baseURL = "file://" + ctx->appInfo().wwwPath.string() + "/";
        obj = make();
    }
    void TearDown() override {
        obj.reset();
        platform::MainLoop::shared().runUntilIdle();
        SLVCore::resetForTesting();
        PlatformTest::TearDown();
    }

    std::shared_ptr<PGNativeObj> make() {
        auto* cls = platform::classFromString("PGNativeObj");
        EXPECT_NE(cls, nullptr);
        if (!cls) return nullptr;
        auto p = std::dynamic_pointer_cast<PGNativeObj>(cls->createInstance());
        p->setFeatureName("NativeObj");
        p->initWithWebView(frame, ctx);
        return p;
    }

    SyncResult call(const std::string& name, nlohmann::json args, const std::string& htmlID = "page1") {
        return obj->callPageMethod(name, PGMethod(std::move(args), htmlID));
    }

    std::shared_ptr<PGNativeView> view(const std::string& id) {
        return std::dynamic_pointer_cast<PGNativeView>(ctx->appWindow().getNativeViewById(id));
    }
    // Creates a window-level view of 100 × 80 points at (10, 20).
    std::shared_ptr<PGNativeView> makeView(const std::string& id, const std::string& jsID = "") {
        call("View", {jsID, id, {{"left", 10}, {"top", 20}, {"width", 100}, {"height", 80}}});
        return view(id);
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
    std::shared_ptr<PGNativeObj> obj;
};

}  // namespace qvtest
