/*
 * Checks the connector's helper functions: query parsing and escaping, typed reads from a
 * dictionary, bounds-checked list changes, version checks, hashing and the log sink, then the
 * parts that ask the platform about the device, the installed applications and images. The plain
 * tests call the functions directly, while those on the fixture start from a platform without
 * replaced readers. Readers, caches and the log sink are shared by the whole process, so a test
 * that replaces a reader resets the caches before asking and clears the replacement afterwards.
 */
#include <gtest/gtest.h>

#include "connectors/wechat/AppCommunicateData.hpp"
#include "connectors/wechat/WeChatApiUtil.hpp"
#include "platform/Applications.hpp"
#include "platform/Bundle.hpp"
#include "platform/Device.hpp"
#include "platform/Image.hpp"
#include "platform/MainLoop.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace we_chat_util_tests {

using namespace wechat;

TEST(WeChatUtilTest, ParseURLParams) {
    using M = std::map<std::string, std::string>;
    // The rows fix the parsing rules: a piece without = is dropped, the last of two equal keys
    // wins, %20 is not unescaped, and in a=b=c the text after the second = is lost.
    struct Case { const char* query; M expected; };
    for (const auto& c : {Case{"a=1&b&c=3", M{{"a", "1"}, {"c", "3"}}}, Case{"a=1&a=2", M{{"a", "2"}}},
                          Case{"x=%20", M{{"x", "%20"}}}, Case{"a=b=c", M{{"a", "b"}}}, Case{"", M{}}})
        EXPECT_EQ(WeChatApiUtil::parseURLParams(c.query), c.expected) << c.query;
}

TEST(WeChatUtilTest, AppendQueryToUrl) {
    // The key is copied as it stands while the value is escaped, so "k&" keeps its & but "a b&c"
    // becomes a%20b%26c. With an empty URL or an absent value the URL comes back unchanged.
    struct Case { WXString url, key, value, expected; };
    for (const auto& c : std::vector<Case>{{"app://p", "k", "v", "app://p?k=v"},
                                           {"app://p?", "k", "v", "app://p?k=v"},
                                           {"app://p?a=1", "k", "v", "app://p?a=1&k=v"},
                                           {"app://p", "k&", "a b&c", "app://p?k&=a%20b%26c"},
                                           {"", "k", "v", ""},
                                           {"app://p", "k", std::nullopt, "app://p"}})
        EXPECT_EQ(WeChatApiUtil::appendQueryToUrl(c.url, c.key, c.value), c.expected);
}

TEST(WeChatUtilTest, EscapersOverPunctuationAndNonAscii) {
    // One input shows how the four escapers differ. The first keeps - _ . ~ and escapes the other
    // punctuation; wxApi_stringByEncodeUrl escapes ~ too. wxApi_stringByEscapingForURLArgumentOnly
    // leaves the URL separators alone, % and # included, and the whole-URL form differs from it by
    // escaping those two. The last character is two UTF-8 bytes, hence %C3%A9.
    const std::string input = "a-_.~!*'();:@&=+$,/?%#[] \"<>\\^`{|}\xC3\xA9";
    EXPECT_EQ(wxApi_stringByEscapingForURLArgument(input),
              "a-_.~%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20%22%3C%3E%5C%5E%60%7B%7C%7D%C3%A9");
    EXPECT_EQ(wxApi_stringByEscapingForURLArgumentOnly(input),
              "a-_.~!*'();:@&=+$,/?%#[]%20%22%3C%3E%5C%5E%60%7B%7C%7D%C3%A9");
    EXPECT_EQ(wxApi_stringByEncodeUrl(input),
              "a-_.%7E%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20%22%3C%3E%5C%5E%60%7B%7C%7D%C3%A9");
    EXPECT_EQ(wxApi_stringByEscapingWholeURL(input), "a-_.~!*'();:@&=+$,/?%25%23[]%20%22%3C%3E%5C%5E%60%7B%7C%7D%C3%A9");

    EXPECT_EQ(wxApi_stringByUnescapingFromURLArgument("a+b%20%C3%A9"), "a b \xC3\xA9");
    // %FF is a complete escape but not valid UTF-8, and %2 lacks a digit. Either one makes the
    // whole result absent instead of partly decoded.
    EXPECT_FALSE(wxApi_stringByUnescapingFromURLArgument("%FF"));
    EXPECT_FALSE(wxApi_stringByUnescapingFromURLArgument("%2"));
    // The hex escapes are read with a small or a capital x, giving A and B, and the + becomes a
    // space.
    EXPECT_EQ(wxApi_stringByEncodeByJsonAndUrlEncode("\\x41\\X42+c"), "AB c");
}

TEST(WeChatUtilTest, TypedGettersAndLeadingNumbers) {
    // Numbers are read from the front of a text: "42abc" gives 42, and " -3.5e1x" skips the blank,
    // applies the exponent and gives -35. An array or a missing key gives 0.
    WXDict d{{"s", WXValue("42abc")}, {"f", WXValue(" -3.5e1x")}, {"n", WXValue(7)}, {"b", WXValue("yes")},
             {"a", WXValue(platform::PlistArray{})}, {"d", WXValue(WXBytes{1})}};
    EXPECT_EQ(wxApi_integerForKey(d, "s"), 42);
    EXPECT_EQ(wxApi_integerForKey(d, "a"), 0);
    EXPECT_EQ(wxApi_integerForKey(d, "missing"), 0);
    EXPECT_EQ(wxApi_doubleForKey(d, "f"), -35.0);
    EXPECT_EQ(wxApi_integerForKey(d, "n"), 7);
    EXPECT_TRUE(wxApi_boolForKey(d, "b"));
    EXPECT_FALSE(wxApi_stringForKey(d, "n"));
    EXPECT_FALSE(wxApi_dataForKey(d, "s"));
    EXPECT_TRUE(wxApi_dataForKey(d, "d"));
    EXPECT_TRUE(wxApi_arrayForKey(d, "a"));
    // Twenty digits exceed INT64_MAX, 9223372036854775807; the result stops there instead of
    // wrapping.
    EXPECT_EQ(leadingInteger("99999999999999999999"), INT64_MAX);
}

TEST(WeChatUtilTest, SafeMutatorsIgnoreOutOfRange) {
    std::vector<std::shared_ptr<int>> a{std::make_shared<int>(1)};
    wxApi_safeInsertObject(a, std::make_shared<int>(2), 5);  // past the end: nothing
    // Index 1 is one past the last element, and the null pointer in the next call is not added, so
    // the size is still 1 after all three calls.
    wxApi_safeRemoveObjectAtIndex(a, 1);
    wxApi_safeAddObject(a, std::shared_ptr<int>());
    EXPECT_EQ(a.size(), 1u);
    wxApi_safeInsertObject(a, std::make_shared<int>(0), 0);
    EXPECT_EQ(*wxApi_firstObject(a), 0);
    EXPECT_FALSE(wxApi_safeObjectAtIndex(a, 2));
}

TEST(WeChatUtilTest, SystemVersionAndDigest) {
    struct Case { const char* version; bool ios13; };
    for (auto c : {Case{"12.9.1", false}, Case{"13.0", true}, Case{"16.4.1", true}}) {
        // The version is cached, so a new reader takes effect after resetCaches. This one refers
        // to the loop's c and must therefore be cleared after the loop, before the version is
        // asked for again.
        WeChatApiUtil::setSystemVersionReader([&] { return std::string(c.version); });
        WeChatApiUtil::resetCaches();
        EXPECT_EQ(WeChatApiUtil::isiOS13plus(), c.ios13) << c.version;
    }
    WeChatApiUtil::setSystemVersionReader(nullptr);
    EXPECT_EQ(WeChatApiUtil::sha256(std::string()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(WeChatApiUtil::sha256(std::nullopt), "");
    // Seven bytes of UTF-8 make four UTF-16 units: one for the a, one for the accented letter and
    // two for the emoji, which needs a surrogate pair.
    EXPECT_EQ(utf16Length(std::string("a\xC3\xA9\xF0\x9F\x98\x80")), 4u);
}

namespace {
struct Recorder : WXApiLogDelegate {
    std::vector<std::pair<std::string, std::int64_t>> lines;
    void onLog(const std::string& l, std::int64_t level) override { lines.emplace_back(l, level); }
};
}  // namespace

TEST(WeChatUtilTest, LogSinkLevelsAndSwitching) {
    auto& sink = WXLogUtil::sharedInstance();
    std::vector<std::string> blockLines;
    // At level 0 the messages of level 1 and 2 are dropped; at level 1, further down, both 0 and 1
    // get through.
    sink.configLogBlock([&](const std::string& l) { blockLines.push_back(l); }, 0);
    sink.printLog("zero", 0);
    sink.printLog("one", 1);
    sink.printLog("two", 2);
    EXPECT_EQ(blockLines, std::vector<std::string>{"zero"});
    sink.configLogBlock(nullptr, 1);  // absent block changes nothing
    EXPECT_EQ(sink.logLevel(), 0);

    auto delegate = std::make_shared<Recorder>();
    // The notice of the change goes to the sink being replaced and not to the new one, so the
    // delegate's first line is "to delegate".
    sink.configLogDelegate(delegate, 1);
    EXPECT_EQ(blockLines.back(), "change into print log by delegate");
    sink.printLog("to delegate", 0);
    ASSERT_EQ(delegate->lines.size(), 1u);
    EXPECT_EQ(delegate->lines[0], (std::pair<std::string, std::int64_t>{"to delegate", 1}));  // configured level
    sink.printLog("one", 1);
    EXPECT_EQ(delegate->lines.size(), 2u);

    std::vector<std::string> second;
    sink.configLogBlock([&](const std::string& l) { second.push_back(l); }, 0);
    EXPECT_EQ(delegate->lines.back().first, "change into print log by block");
    sink.printLog("x", 0);
    EXPECT_EQ(second, std::vector<std::string>{"x"});

    // A released delegate leaves nothing to deliver to.
    sink.configLogDelegate(delegate, 0);
    delegate.reset();
    // The line does not fall back to the earlier block either: second still ends with the change
    // notice.
    sink.printLog("dropped", 0);
    EXPECT_EQ(second.back(), "change into print log by delegate");

    // A one-shot block that removes itself while it runs.
    auto seen = std::make_shared<std::vector<std::string>>();
    sink.configLogBlock([seen, &sink](const std::string& l) {
        sink.removeLog();
        seen->push_back(l);  // its captures must still be alive here
    }, 0);
    sink.printLog("once", 0);
    sink.printLog("never", 0);
    EXPECT_EQ(*seen, std::vector<std::string>{"once"});
    sink.removeLog();
}

namespace {
// A fresh platform with nothing replaced: the connector reads the device and
// the system's applications.
class WeChatPlatformTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The unary + turns the lambdas into plain function pointers. Without it they would have
        // five different types, and the list could not be formed.
        for (auto restore : {+[] { WeChatApiUtil::setSystemVersionReader(nullptr); },
                             +[] { WeChatApiUtil::setDeviceModelReader(nullptr); },
                             +[] { WeChatApiUtil::setScreenScaleReader(nullptr); },
                             +[] { WeChatApiUtil::setCanOpenURL(nullptr); }, +[] { WeChatApiUtil::setOpenURL(nullptr); }})
            restore();
        AppCommunicateData::setImageProbe(nullptr);
        AppCommunicateData::setUniversalLinkSupport(nullptr);
        WeChatApiUtil::resetCaches();
        // The second entry lists the schemes the app may ask about. For a scheme outside it the
        // connector's check answers no, even when an installed app handles it.
        platform::Bundle::mainBundle().setInfoDictionary(
            {{"CFBundleIdentifier", "com.example.app"}, {"LSApplicationQueriesSchemes", {"weixin", "weixinULAPI"}}});
    }
    void TearDown() override {
        platform::Bundle::mainBundle().setInfoDictionary(nlohmann::json::object());
        PlatformTest::TearDown();
    }
};
}  // namespace

TEST_F(WeChatPlatformTest, DeviceFactsComeFromTheCurrentDevice) {
    struct Case { const char* version; const char* model; double scale; bool ios15, iPad, visionPro, twoX; };
    for (auto c : {Case{"14.8", "iPhone", 3, false, false, false, false},
                   Case{"16.1", "iPad", 2, true, true, false, true},
                   Case{"17.2", "Apple Vision Pro", 2, true, false, true, true}}) {
        platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) {
            p.systemVersion = c.version;
            p.model = c.model;
            p.screenScale = c.scale;
        });
        WeChatApiUtil::resetCaches();
        EXPECT_EQ(WeChatApiUtil::isiOS15plus(), c.ios15) << c.version;
        EXPECT_EQ(WeChatApiUtil::isiPad(), c.iPad) << c.model;
        EXPECT_EQ(WeChatApiUtil::isVisionPro(), c.visionPro) << c.model;
        EXPECT_EQ(WeChatApiUtil::is2xScreen(), c.twoX) << c.scale;
    }
    // A replacement wins until it is cleared again.
    WeChatApiUtil::setSystemVersionReader([] { return std::string("9.3"); });
    WeChatApiUtil::resetCaches();
    EXPECT_FALSE(WeChatApiUtil::isiOS10plus());
    WeChatApiUtil::setSystemVersionReader(nullptr);
    WeChatApiUtil::resetCaches();
    // The device still has version 17.2 from the last row, so this holds as soon as the
    // replacement is gone and the caches are reset.
    EXPECT_TRUE(WeChatApiUtil::isiOS16Plus());
}

TEST_F(WeChatPlatformTest, InstalledWeChatIsSeenAndLaunchedThroughTheSystem) {
    auto& apps = platform::Applications::shared();
    EXPECT_FALSE(WeChatApiUtil::isWXAppSupportApi());
    std::vector<std::string> heard;
    apps.install({"com.example.wechat", {"weixin", "weixinULAPI"}, {}, [&](const std::string& url, const nlohmann::json&) {
                      heard.push_back(url);
                  }});
    EXPECT_TRUE(WeChatApiUtil::isWXAppSupportApi());
    EXPECT_TRUE(WeChatApiUtil::isWXSupportUniversalLinkAPI());
    EXPECT_TRUE(WeChatApiUtil::isAppInstalledWithCatchException(std::string("weixin")));
    // Installed but not listed among the schemes we may ask about.
    EXPECT_FALSE(WeChatApiUtil::isWXSupportParseParamsFromURL());

    EXPECT_TRUE(WeChatApiUtil::launchApp("weixin"));
    // The opened URL reaches the application's handler through the main loop, so heard is read
    // after the loop has run.
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(heard, std::vector<std::string>{"weixin://"});
    ASSERT_EQ(apps.openedURLs().size(), 1u);
    EXPECT_EQ(apps.openedURLs()[0].targetApplication, "com.example.wechat");
}

TEST_F(WeChatPlatformTest, ThumbnailIsAPlatformJPEGThatTheCodecAccepts) {
    auto image = platform::image::solid(300, 200, 0x3366CCFF);
    auto message = WXMediaMessage::message();
    message->setThumbImage(&image);
    ASSERT_TRUE(message->thumbData());
    auto header = platform::image::probe(*message->thumbData());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, platform::image::Format::JPEG);
    // The connector's own probe reads the same bytes as the platform's, and the size is still 300
    // by 200 after encoding.
    EXPECT_EQ(probeImage(*message->thumbData()), (WXSize{300, 200}));

    auto page = WXWebpageObject::object();
    page->setWebpageUrl("https://example.com");
    message->setMediaObject(page);
    AppCommunicateData accepted;
    EXPECT_TRUE(accepted.MakeMediaMessage(message));
    message->setThumbData(makeData(WXBytes{0xFF, 0xD8, 0xFF, 0x00}));  // a JPEG start, nothing behind it
    // A second object keeps this result apart from the first one. The page is unchanged, so the
    // thumbnail is what causes the refusal.
    AppCommunicateData refused;
    EXPECT_FALSE(refused.MakeMediaMessage(message));
}

}  // namespace we_chat_util_tests
