#pragma once
// Fixture for the page-service plugin tests: an application context with a
// data folder, one page frame, and plugins created by class name as the host
// creates them.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host/PGPlugin.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/StorageManager.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/tests/support/TestEnvironment.hpp"
#include "plugins/page/PagePlugins.hpp"

namespace qvtest {

class PageServicesTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        SLVCore::resetForTesting();
        StorageManager::resetForTesting();
        registerPagePlugins();
        ctx = makeContext("app.test");
        frame = ctx->appWindow().createFrame("index.html", nlohmann::json::object(), "page1");
    }
    void TearDown() override {
        SLVCore::resetForTesting();
        StorageManager::resetForTesting();
        PlatformTest::TearDown();
    }

    std::shared_ptr<SLVCoreAppContext> makeContext(const std::string& appID) {
        auto c = std::make_shared<SLVCoreAppContext>();
        c->appInfo().appID = appID;
        c->appInfo().dataPath = root / "apps" / (appID.empty() ? "_" : appID) / "data";
        std::filesystem::create_directories(c->appInfo().dataPath);
        return c;
    }

    template <class T>
    std::shared_ptr<T> make(const std::string& className, std::shared_ptr<SLVCoreAppFrame> f = nullptr,
                            std::shared_ptr<SLVCoreAppContext> c = nullptr) {
        auto* cls = platform::classFromString(className);
        EXPECT_NE(cls, nullptr) << className;
        if (!cls) return nullptr;
        auto p = std::dynamic_pointer_cast<T>(cls->createInstance());
        p->initWithWebView(f ? f : frame, c ? c : ctx);
        return p;
    }

    // The plugin the host creates for a page call of `feature` from `f`
    // (known to the application, so it hears the host's life-cycle hooks).
    template <class T>
    std::shared_ptr<T> hosted(const std::string& feature, const std::string& className,
                              const std::shared_ptr<SLVCoreAppFrame>& f) {
        ctx->featureList().set(feature, SLVFeatureList::Info{className, {}, {}, nlohmann::json::object()});
        return std::dynamic_pointer_cast<T>(ctx->pluginFor(feature, f));
    }

    // The same plugin hosted for this page and for a second window, "windowB".
    template <class T>
    struct TwoPages {
        std::shared_ptr<T> pageA;
        std::shared_ptr<SLVCoreAppFrame> windowB;
        std::shared_ptr<T> pageB;
    };
    template <class T>
    TwoPages<T> hostedOnTwoPages(const std::string& feature, const std::string& className) {
        TwoPages<T> two;
        two.pageA = hosted<T>(feature, className, frame);
        two.windowB = ctx->appWindow().createFrame("b.html", nlohmann::json::object(), "windowB");
        two.pageB = hosted<T>(feature, className, two.windowB);
        return two;
    }

    static SyncResult call(PGPlugin& p, const std::string& name, nlohmann::json args = nlohmann::json::array()) {
        return p.callPageMethod(name, PGMethod(std::move(args)));
    }

    static const std::vector<SLVCallbackRecord>& callbacks() { return SLVCore::Instance().callbacks(); }
    static void clearCallbacks() { SLVCore::Instance().clearCallbacks(); }

    std::shared_ptr<SLVCoreAppContext> ctx;
    std::shared_ptr<SLVCoreAppFrame> frame;
};

}  // namespace qvtest
