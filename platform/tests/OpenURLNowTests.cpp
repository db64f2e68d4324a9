/*
 * Covers openURLNow, which answers on the calling thread whether an installed app takes a URL and
 * leaves the app's own handler to the main queue, and parseURLParts, which splits out a URL's
 * query and path. The handler therefore runs only once the main loop is drained.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Applications.hpp"
#include "platform/MainLoop.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace open_url_now_tests {

namespace {

using platform::Applications;

class OpenURLNowTest : public qvtest::PlatformTest {};

TEST_F(OpenURLNowTest, AnswersFromAWorkerWhileTheMainThreadWaits) {
    std::atomic<int> handled{0};
    Applications::shared().install({"com.example.wallet", {"walletx"}, {}, [&](const std::string&, const nlohmann::json&) {
                                        ++handled;
                                    }});
    // Each starts at the opposite of its expected value, so a call that did not run would fail the
    // checks.
    bool taken = false, refused = true;
    // The main thread blocks on the worker: an answer that needed the main
    // queue would never come.
    std::thread worker([&] {
        taken = Applications::shared().openURLNow("walletx://pay?x=1");
        refused = Applications::shared().openURLNow("nobody://pay");
    });
    // Joining makes the worker's plain bool writes visible here.
    worker.join();
    EXPECT_TRUE(taken);
    EXPECT_FALSE(refused);
    EXPECT_EQ(handled, 0);  // the app hears of it through the main queue
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(handled, 1);
    auto opened = Applications::shared().openedURLs();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened[0].opened);
    EXPECT_FALSE(opened[1].opened);
}

TEST_F(OpenURLNowTest, ParsedURLCarriesItsQuery) {
    struct Row {
        std::string url, query, path;
    };
    // A ? after # belongs to the fragment, so #f?not yields no query; percent escapes stay as
    // written.
    for (const auto& row : std::vector<Row>{{"a://h/p?x=1&y=2#f", "x=1&y=2", "/p"},
                                            {"a://h/p#f?not", "", "/p"},
                                            {"a://h?", "", ""},
                                            {"a:opaque?q", "q", "opaque"},
                                            {"https://h/p/s/ulink/?scheme=a%3A", "scheme=a%3A", "/p/s/ulink/"}}) {
        SCOPED_TRACE(row.url);
        auto parts = platform::parseURLParts(row.url);
        ASSERT_TRUE(parts);
        EXPECT_EQ(parts->query, row.query);
        EXPECT_EQ(parts->path, row.path);
    }
}

}  // namespace

}  // namespace open_url_now_tests
