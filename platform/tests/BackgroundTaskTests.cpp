/*
 * Opens, ends and expires background tasks on the shared application object and checks the open
 * count along the way. Expiry is requested from a second thread, while the handlers are expected
 * on the main thread once its loop is drained.
 */
#include <gtest/gtest.h>

#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace background_task_tests {

namespace {

class BackgroundTaskTest : public qvtest::PlatformTest {};

TEST_F(BackgroundTaskTest, ExpiryRunsEachOpenHandlerOnMainAndEndingClosesTasks) {
    auto& app = platform::UIApplication::shared();
    std::vector<std::string> expired;
    bool onMain = true;
    auto a = app.beginBackgroundTask([&] {
        onMain = onMain && platform::isMainThread();
        expired.push_back("a");
    });
    auto b = app.beginBackgroundTask([&] { expired.push_back("b"); });
    auto c = app.beginBackgroundTask(nullptr);
    EXPECT_NE(a, platform::UIApplication::kInvalidBackgroundTask);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(app.openBackgroundTaskCount(), 3u);

    app.endBackgroundTask(b);
    app.endBackgroundTask(b);  // twice: nothing more
    app.endBackgroundTask(platform::UIApplication::kInvalidBackgroundTask);
    EXPECT_EQ(app.openBackgroundTaskCount(), 2u);

    // join() ends the worker before the loop is drained, so whatever it queued is already waiting.
    // b has ended and c has no handler, which leaves "a" as the one entry.
    std::thread([&] { app.expireBackgroundTasks(); }).join();
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(expired, (std::vector<std::string>{"a"}));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(app.openBackgroundTaskCount(), 2u);  // expiry does not end them
    app.endBackgroundTask(a);
    app.endBackgroundTask(c);
    EXPECT_EQ(app.openBackgroundTaskCount(), 0u);
}

}  // namespace

}  // namespace background_task_tests
