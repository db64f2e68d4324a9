/*
 * Rebuilds the host state for each test and turns asynchronous page calls into plain function
 * calls. Set-up clears the shared core, registers the plugins, and fills in the folders before the
 * frame is created. A test then gets a plugin from make, which binds it to that frame and context,
 * and passes it to ask, which runs the main loop until the answer has arrived.
 */
#pragma once
// Fixture: an application with www, private documents and log folders, one
// page frame, and the file, log and cache plugins made as the host makes them.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host/PGPlugin.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/tests/support/TestEnvironment.hpp"
#include "plugins/files_media/FilesMediaPlugins.hpp"

namespace qvtest {

class FilesTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The core is shared by the whole process, so callbacks and other state from an earlier
        // test have to go first.
        SLVCore::resetForTesting();
        // Drops values an earlier test left in memory, in favour of what is on disk now.
        platform::UserDefaults::standardUserDefaults().reloadFromDisk();
        registerFilesMediaPlugins();
        ctx = std::make_shared<SLVCoreAppContext>();
        ctx->appInfo().appID = "files.test";
        ctx->appInfo().wwwPath = root / "bundle" / "www";
        ctx->appInfo().documentPath = root / "app" / "doc";
        ctx->appInfo().dataPath = root / "app" / "data";
        ctx->appInfo().logPath = root / "app" / "log";
        for (const auto& d : {ctx->appInfo().wwwPath, ctx->appInfo().documentPath, ctx->appInfo().dataPath,
                              ctx->appInfo().logPath})
            std::filesystem::create_directories(d);
        frame = ctx->appWindow().createFrame("index.html", nlohmann::json::object(), "page1");
        frame->baseURL = "file://" + (ctx->appInfo().wwwPath / "index.html").string();
    }
    void TearDown() override {
        // Queued work is finished while the core and the context still exist; run later, it could
        // meet state that is already reset.
        platform::MainLoop::shared().runUntilIdle();
        SLVCore::resetForTesting();
        PlatformTest::TearDown();
    }

    template <class T>
    std::shared_ptr<T> make(const std::string& className) {
        auto* cls = platform::classFromString(className);
        // A name that was not registered is reported as a failure, and the null return below keeps
        // it from being dereferenced.
        EXPECT_NE(cls, nullptr) << className;
        if (!cls) return nullptr;
        auto p = std::dynamic_pointer_cast<T>(cls->createInstance());
        p->initWithWebView(frame, ctx);
        return p;
    }

    // Calls an asynchronous page method and returns its one answer (the test
    // fails when there is not exactly one).
    SLVCallbackRecord ask(PGPlugin& p, const std::string& name, nlohmann::json params) {
        // Cleared so that the count below covers this call alone.
        SLVCore::Instance().clearCallbacks();
        // Asynchronous methods take a callback id first and their own parameters as the second
        // element, whether those are an array or an object.
        p.callPageMethod(name, PGMethod(nlohmann::json::array({"cb", std::move(params)})));
        platform::MainLoop::shared().runUntilIdle();
        const auto& all = SLVCore::Instance().callbacks();
        EXPECT_EQ(all.size(), 1u) << name;
        return all.empty() ? SLVCallbackRecord{} : all.back();
    }
    // The error code of a failure answer, or 0 for success.
    int code(const SLVCallbackRecord& r) { return r.status == 1 ? 0 : r.payload.value("code", -9999); }

    // Creates missing parent folders and replaces existing content. The temporary stream closes at
    // the end of the statement, so the bytes are written before the next step reads them.
    static void put(const std::filesystem::path& p, const std::string& content) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    // Binary mode keeps zero bytes and line ends as stored. A missing file reads as an empty
    // string, so use a separate existence check where that matters.
    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Read from the context on each call, so it follows a changed documentPath. It has no trailing
    // slash, and callers add their own.
    std::string doc() const { return ctx->appInfo().documentPath.string(); }
    std::string www() const { return ctx->appInfo().wwwPath.string(); }

    std::shared_ptr<SLVCoreAppContext> ctx;
    std::shared_ptr<SLVCoreAppFrame> frame;
};

}  // namespace qvtest
