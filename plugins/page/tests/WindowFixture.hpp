#pragma once
// A running application with a launch page and its window plugin.
#include <gtest/gtest.h>

#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/MainLoop.hpp"
#include "platform/tests/support/TestEnvironment.hpp"
#include "plugins/page/PGUI.hpp"

class WindowTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        qvtest::PlatformTest::SetUp();
        platform::MainLoop::shared().bindToCurrentThread();
        SLVCore::resetForTesting();
        PGUI::registerClass();
        PGUI::evalJSSyncTimeout = std::chrono::milliseconds(20000);
        // Remote pages are never fetched here: a transfer simply stays open,
        // as with a server that has not answered yet. Tests of remote loads
        // use a loopback server.
        SLVCoreAppFrame::setPageFetch(
            [](platform::HttpRequest, platform::HttpCallbacks) { return std::shared_ptr<platform::HttpTask>(); });
        ctx = makeApp();
        page = ctx->appWindow().createFrame("file:///www/index.html", nlohmann::json::object(), "launch");
        ctx->setMainFrame(page);
        ctx->appWindow().showFrame(page);
        ui = std::dynamic_pointer_cast<PGUI>(ctx->pluginFor("UI", page));
        ASSERT_TRUE(ui);
    }
    void TearDown() override {
        ui.reset();
        ctx.reset();
        SLVCore::resetForTesting();
        SLVCoreAppFrame::setPageFetch(nullptr);
        qvtest::PlatformTest::TearDown();
    }
    static std::shared_ptr<SLVCoreAppContext> makeApp() {
        auto app = std::make_shared<SLVCoreAppContext>();
        for (const char* f : {"UI", "NWindow", "WebviewGroup"}) app->featureList().set(f, {"PGUI", {}, {}, {}});
        SLVCore::Instance().appManager().add(app);
        return app;
    }
    // A page call through the plugin's asynchronous entry.
    bool exec(const std::string& kind, const std::string& name, nlohmann::json args) {
        return ui->callPageMethod("execMethod", PGMethod(nlohmann::json::array({kind, name, std::move(args)}), "launch"))
            .value() == true;
    }
    SyncResult sync(const std::string& name, nlohmann::json args) {
        return ui->callPageMethod("syncExecMethod", PGMethod(nlohmann::json::array({"UI", name, std::move(args)}), "launch"));
    }
    // A synchronous call made off the main thread (script evaluation): it
    // reaches the plugin's dispatcher without the host's main-thread entry.
    SyncResult syncOffMain(const std::string& name, nlohmann::json args) {
        return ui->syncExecMethod(PGMethod(nlohmann::json::array({"UI", name, std::move(args)}), "launch"));
    }
    // Opens a window as the launch page does; `cb` becomes its event callback.
    std::shared_ptr<SLVCoreAppFrame> open(const std::string& id, const std::string& cb = "cbOpen",
                                         nlohmann::json extras = nlohmann::json::object()) {
        exec("NWindow", "NWindow",
             {id, {"https://example.com/" + id + ".html", {{"top", "0px"}}, cb, "https://example.com/a/b.html", extras}});
        return ctx->appWindow().getFrameByID(id);
    }
    std::vector<SLVCallbackRecord> answersTo(const std::string& cb) const {
        std::vector<SLVCallbackRecord> out;
        for (const auto& r : SLVCore::Instance().callbacks())
            if (r.callbackId == cb) out.push_back(r);
        return out;
    }
    std::shared_ptr<SLVCoreAppContext> ctx;
    std::shared_ptr<SLVCoreAppFrame> page;
    std::shared_ptr<PGUI> ui;
};
