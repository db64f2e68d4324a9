#pragma once
// Fixture for the image and video compression tests: the zip plugin on an
// application the host knows (its answers come back through the host), and
// page calls that wait for their answers.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/SLVCore.hpp"
#include "platform/MainLoop.hpp"
#include "plugins/files_media/PGZip.hpp"
#include "plugins/files_media/tests/FilesFixture.hpp"

namespace qvtest {

class CompressTest : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        SLVCore::Instance().appManager().add(ctx);
        zip = make<PGZip>("PGZip");
        ASSERT_TRUE(zip);
    }

    // Calls `method` once for each options dictionary (callback ids "cb0",
    // "cb1", ...), lets the work finish, and returns every answer.
    std::vector<SLVCallbackRecord> send(const std::string& method, const std::vector<nlohmann::json>& requests) {
        SLVCore::Instance().clearCallbacks();
        int n = 0;
        for (const auto& options : requests)
            zip->callPageMethod(method, PGMethod(nlohmann::json::array({options, "cb" + std::to_string(n++)})));
        platform::MainLoop::shared().runUntilIdle();
        return SLVCore::Instance().callbacks();
    }
    // One call and its one answer.
    SLVCallbackRecord ask(const std::string& method, const nlohmann::json& options) {
        const auto all = send(method, {options});
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? SLVCallbackRecord{} : all.back();
    }

    std::shared_ptr<PGZip> zip;
};

}  // namespace qvtest
