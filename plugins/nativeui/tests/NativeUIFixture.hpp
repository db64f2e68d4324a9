#pragma once
// Fixture for the native UI plugin tests: an application context with one
// page frame, a key window with a root controller to present from, and the
// plugin created by class name as the host creates it. `answers(cb)` lists
// what reached the page for a callback id.
#include <memory>
#include <string>
#include <vector>

#include "host/H5PUIToast.hpp"
#include "platform/Device.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/UIApplication.hpp"
#include "platform/Views.hpp"
#include "plugins/nativeui/PGNativeUI.hpp"
#include "plugins/nativeui/tests/NativePageFixture.hpp"

namespace qvtest {

class NativeUITest : public NativePageTest {
protected:
    void SetUp() override {
        NativePageTest::SetUp();
        window = std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen().bounds());
        window->setRootViewController(std::make_shared<platform::UIViewController>());
        window->makeKeyAndVisible();
        H5PUIToast::reset();
        ui = make();
    }
    void TearDown() override {
        ui.reset();
        H5PUIToast::reset();
        NativePageTest::TearDown();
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
        std::vector<nlohmann::json> out;
        for (const auto& r : records(cb)) out.push_back(r.payload);
        return out;
    }

    // Sorts the device into the legacy (below system 8) or current dialogs.
    void useSystem(const std::string& version) {
        platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) { p.systemVersion = version; });
    }

    std::shared_ptr<platform::UIWindow> window;
    std::shared_ptr<PGNativeUI> ui;
};

}  // namespace qvtest
