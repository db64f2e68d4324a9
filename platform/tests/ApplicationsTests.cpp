/*
 * Checks how URLs travel between the application under test and simulated other applications:
 * which may be opened, who receives them and how an answer comes back. The set-up gives the main
 * bundle its identifier, its own scheme and the schemes it may ask about, while install() adds a
 * peer with schemes, link prefixes and a handler. openURL() returns before anything has happened;
 * handlers, completions and delegate events follow when the main loop is drained. The last two
 * tests need no fixture, as they check the URL and scheme parsing alone.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Applications.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Bundle.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace applications_tests {

using nlohmann::json;
using namespace platform;

namespace {

// Records the system events our application receives.
class RecordingDelegate : public UIApplicationDelegate {
public:
    bool didFinishLaunchingWithOptions(const json&) override { return true; }
    bool openURL(const std::string& url, const json& options) override {
        // The list of pairs becomes a JSON object, so tests read an event by key. A URL event has
        // the key "openURL" and a link event "userActivity", which tells the two ways in apart.
        events.push_back({{"openURL", url}, {"options", options}, {"onMain", isMainThread()}});
        return true;
    }
    bool continueUserActivity(const json& activity, const std::function<void(const json&)>&) override {
        events.push_back({{"userActivity", activity}, {"onMain", isMainThread()}});
        return true;
    }
    std::vector<json> events;
};

class ApplicationsTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        Applications::shared().reset();
        // The application's own scheme is wxapp123; weixin and weixinULAPI are the ones it may
        // query. json::array() makes the URL types a list even with a single entry.
        Bundle::mainBundle().setInfoDictionary(
            {{"CFBundleIdentifier", "com.example.app"},
             {"CFBundleURLTypes", json::array({{{"CFBundleURLName", "weixin"}, {"CFBundleURLSchemes", {"wxapp123"}}}})},
             {"LSApplicationQueriesSchemes", {"weixin", "weixinULAPI"}}});
        delegate = std::make_shared<RecordingDelegate>();
        UIApplication::shared().setDelegate(delegate);
    }
    void TearDown() override {
        Applications::shared().reset();
        // The main bundle is shared by the process, so its dictionary is emptied for the tests
        // that follow.
        Bundle::mainBundle().setInfoDictionary(json::object());
        PlatformTest::TearDown();
    }
    std::shared_ptr<RecordingDelegate> delegate;
};

}  // namespace

TEST_F(ApplicationsTest, CanOpenURLNeedsAnAppAndAListedScheme) {
    // The peer also claims wechat, which the bundle does not list, so installation and listing are
    // tested apart. Its handler is null because canOpenURL() only asks and delivers nothing.
    Applications::shared().install({"com.example.wechat", {"weixin", "weixinULAPI", "wechat"}, {"help.example.com"}, nullptr});
    struct Case {
        const char* url;
        bool expected;
    } cases[] = {
        {"weixin://", true},
        {"WEIXIN://app/x/", true},            // schemes compare without case
        {"weixinULAPI://", true},
        {"wechat://", false},                 // installed, but not listed as query scheme
        {"alipay://", false},                 // not installed
        {"wxapp123://oauth", true},           // our own scheme
        {"https://help.example.com/app/", true},
        {"https://example.org/", true},       // the browser
        {"http://", false},                   // no host
        {"no scheme at all", false},
        {"", false},
        {"1abc://x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Applications::shared().canOpenURL(c.url), c.expected) << c.url;

    Applications::shared().uninstall("com.example.wechat");
    // The scheme is still listed, so the refusal comes from the missing application alone.
    EXPECT_FALSE(Applications::shared().canOpenURL("weixin://"));
}

TEST_F(ApplicationsTest, OpenedURLsAreRecordedAndHandedToTheApp) {
    std::vector<std::pair<std::string, json>> received;
    // The link claim includes a path: /app/wx1/pay/ on that host belongs to the peer, /other does
    // not.
    Applications::shared().install({"com.example.wechat", {"weixin"}, {"help.example.com/app"},
                                    [&](const std::string& url, const json& options) {
                                        EXPECT_TRUE(isMainThread());
                                        received.emplace_back(url, options);
                                    }});
    std::vector<bool> results;
    auto record = [&](bool opened) { results.push_back(opened); };
    // With this option a link is opened only by an application that claims it, and the browser
    // does not step in.
    const json ulOnly{{UIApplicationOpenURLOptionUniversalLinksOnly, true}};

    Applications::shared().openURL("weixin://app/wx1/pay/?a=1", json::object(), record);
    Applications::shared().openURL("https://help.example.com/app/wx1/pay/", ulOnly, record);
    Applications::shared().openURL("https://help.example.com/other", ulOnly, record);  // outside the claimed path
    Applications::shared().openURL("https://help.example.com/other", json::object(), record);  // the browser takes it
    Applications::shared().openURL("alipay://x", json::object(), record);
    EXPECT_TRUE(results.empty());     // completions come through the main queue
    EXPECT_TRUE(received.empty());
    MainLoop::shared().runUntilIdle();

    // In call order: the peer by scheme, the peer by link, refused because nobody claims the path,
    // the browser for the same URL without the option, and refused because no application has the
    // scheme.
    EXPECT_EQ(results, (std::vector<bool>{true, true, false, true, false}));
    // Only the first two calls reached the peer's handler; the browser's URL is not passed to it.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].first, "weixin://app/wx1/pay/?a=1");
    EXPECT_EQ(received[0].second[UIApplicationOpenURLOptionsSourceApplicationKey], "com.example.app");
    EXPECT_EQ(received[1].first, "https://help.example.com/app/wx1/pay/");

    auto opened = Applications::shared().openedURLs();
    // The log keeps refused requests too, so its indices match the order of the calls.
    ASSERT_EQ(opened.size(), 5u);
    EXPECT_EQ(opened[0].targetApplication, "com.example.wechat");
    EXPECT_EQ(opened[1].options, ulOnly);
    EXPECT_FALSE(opened[2].opened);
    EXPECT_EQ(opened[3].targetApplication, kBrowserBundleIdentifier);
    EXPECT_EQ(opened[4].url, "alipay://x");
    EXPECT_FALSE(opened[4].opened);
    // None of these URLs was meant for our own application, so its delegate hears nothing.
    EXPECT_TRUE(delegate->events.empty());
}

TEST_F(ApplicationsTest, PeerAnswerArrivesAsSystemEventOnTheMainQueue) {
    Applications::shared().setOwnUniversalLinks({"app.example.com/wx"});
    // The peer answers later: once by our scheme, once by our universal link.
    Applications::shared().install(
        {"com.example.wechat", {"weixin"}, {}, [](const std::string& url, const json&) {
             // The URL is captured by copy, since the handler's reference may be gone when the
             // timer fires 100 ms later.
             MainLoop::shared().after(100, [url] {
                 Applications::shared().openURLFromApp("com.example.wechat", "wxapp123://pay/?ret=0&for=" + url);
                 Applications::shared().openURLFromApp("com.example.wechat", "https://app.example.com/wx/wxapp123/pay/?ret=0");
             });
         }});

    Applications::shared().openURL("weixin://app/wxapp123/pay/", json::object(), nullptr);
    // Runs what is due without moving the virtual clock, so the peer's timer stays pending until
    // advance(100).
    MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(delegate->events.empty());  // the peer has not answered yet

    MainLoop::shared().advance(100);
    ASSERT_EQ(delegate->events.size(), 2u);
    EXPECT_EQ(delegate->events[0]["openURL"], "wxapp123://pay/?ret=0&for=weixin://app/wxapp123/pay/");
    EXPECT_EQ(delegate->events[0]["options"][UIApplicationOpenURLOptionsSourceApplicationKey], "com.example.wechat");
    EXPECT_EQ(delegate->events[0]["onMain"], true);
    // A claimed link arrives as a browsing activity with the URL inside, not through openURL().
    EXPECT_EQ(delegate->events[1]["userActivity"],
              json({{"activityType", NSUserActivityTypeBrowsingWeb},
                    {"webpageURL", "https://app.example.com/wx/wxapp123/pay/?ret=0"}}));

    auto opened = Applications::shared().openedURLs();
    // One request from us and two answers from the peer; index 1 is the first answer, with source
    // and target swapped.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[1].sourceApplication, "com.example.wechat");
    EXPECT_EQ(opened[1].targetApplication, "com.example.app");
}

TEST(ApplicationsURLPartsTest, ReadsSchemeHostAndPath) {
    // Scheme and host come back in lower case. User information, port, query and fragment are left
    // out, so only /app/x remains as the path.
    auto p = parseURLParts("HTTPS://user:pw@Help.Example.com:443/app/x?q=1#f");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->scheme, "https");
    EXPECT_EQ(p->host, "help.example.com");
    EXPECT_EQ(p->path, "/app/x");
    // Without "//" there is no host, and all that follows the colon is the path.
    p = parseURLParts("weixin:app");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->host, "");
    EXPECT_EQ(p->path, "app");
    EXPECT_FALSE(parseURLParts("://x"));
    EXPECT_FALSE(parseURLParts("a b://x"));
    EXPECT_FALSE(parseURLParts("1app://x"));
    EXPECT_TRUE(parseURLParts("a1+-.z://x"));
}

// A scheme starts with a letter and goes on with letters, digits, "+", "-" or ".". Bytes outside
// ASCII do not count as letters.
TEST(ApplicationsURLPartsTest, SchemeTextTable) {
    for (const char* good : {"a", "Z", "alipays", "x-wallet+v1.2", "WX0123"}) EXPECT_TRUE(platform::isURLScheme(good)) << good;
    for (const char* bad : {"", "1a", "-a", "+a", ".a", "a b", "a_b", "a:b", "a/", "\xc3\xa9t\xc3\xa9"})
        EXPECT_FALSE(platform::isURLScheme(bad)) << bad;
}

}  // namespace applications_tests
