#pragma once
// Fixture for the native view plugin: an application context with one page
// frame ("page1", base URL in the www folder) and the plugin created by class
// name as the host creates it.
#include <memory>
#include <string>

#include "host/PGNativeView.hpp"
#include "platform/ObjectRuntime.hpp"
#include "plugins/nativeui/PGNativeObj.hpp"
#include "plugins/nativeui/tests/NativePageFixture.hpp"

namespace qvtest {

class NativeObjTest : public NativePageTest {
protected:
    void SetUp() override {
        NativePageTest::SetUp();
        frame->baseURL = "file://" + ctx->appInfo().wwwPath.string() + "/";
        obj = make();
    }
    void TearDown() override {
        obj.reset();
        NativePageTest::TearDown();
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

    std::shared_ptr<PGNativeObj> obj;
};

}  // namespace qvtest
