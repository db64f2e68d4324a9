#include <gtest/gtest.h>

#include "connectors/wechat/WeChatApiUtil.hpp"

using namespace wechat;

TEST(WeChatUtilTest, ParseURLParams) {
    using M = std::map<std::string, std::string>;
    struct Case { const char* query; M expected; };
    for (const auto& c : {Case{"a=1&b&c=3", M{{"a", "1"}, {"c", "3"}}}, Case{"a=1&a=2", M{{"a", "2"}}},
                          Case{"x=%20", M{{"x", "%20"}}}, Case{"a=b=c", M{{"a", "b"}}}, Case{"", M{}}})
        EXPECT_EQ(WeChatApiUtil::parseURLParams(c.query), c.expected) << c.query;
}

TEST(WeChatUtilTest, AppendQueryToUrl) {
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
    const std::string input = "a-_.~!*'();:@&=+$,/?%#[] \"<>\\^`{|}\xC3\xA9";
    EXPECT_EQ(wxApi_stringByEscapingForURLArgument(input),
              "a-_.~%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20%22%3C%3E%5C%5E%60%7B%7C%7D%C3%A9");
    EXPECT_EQ(wxApi_stringByEscapingForURLArgumentOnly(input),
              "a-_.~!*'();:@&=+$,/?%#[]%20%22%3C%3E%5C%5E%60%7B%7C%7D%C3%A9");
    EXPECT_EQ(wxApi_stringByEncodeUrl(input),
              "a-_.%7E%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20%22%3C%3E%5C%5E%60%7B%7C%7D%C3%A9");
    EXPECT_EQ(wxApi_stringByEscapingWholeURL(input), "a-_.~!*'();:@&=+$,/?%25%23[]%20%22%3C%3E%5C%5E%60%7B%7C%7D%C3%A9");

    EXPECT_EQ(wxApi_stringByUnescapingFromURLArgument("a+b%20%C3%A9"), "a b \xC3\xA9");
    EXPECT_FALSE(wxApi_stringByUnescapingFromURLArgument("%FF"));
    EXPECT_FALSE(wxApi_stringByUnescapingFromURLArgument("%2"));
    EXPECT_EQ(wxApi_stringByEncodeByJsonAndUrlEncode("\\x41\\X42+c"), "AB c");
}

TEST(WeChatUtilTest, TypedGettersAndLeadingNumbers) {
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
    EXPECT_EQ(leadingInteger("99999999999999999999"), INT64_MAX);
}

TEST(WeChatUtilTest, SafeMutatorsIgnoreOutOfRange) {
    std::vector<std::shared_ptr<int>> a{std::make_shared<int>(1)};
    wxApi_safeInsertObject(a, std::make_shared<int>(2), 5);  // past the end: nothing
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
        WeChatApiUtil::setSystemVersionReader([&] { return std::string(c.version); });
        WeChatApiUtil::resetCaches();
        EXPECT_EQ(WeChatApiUtil::isiOS13plus(), c.ios13) << c.version;
    }
    EXPECT_EQ(WeChatApiUtil::sha256(std::string()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(WeChatApiUtil::sha256(std::nullopt), "");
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
    sink.configLogBlock([&](const std::string& l) { blockLines.push_back(l); }, 0);
    sink.printLog("zero", 0);
    sink.printLog("one", 1);
    sink.printLog("two", 2);
    EXPECT_EQ(blockLines, std::vector<std::string>{"zero"});
    sink.configLogBlock(nullptr, 1);  // absent block changes nothing
    EXPECT_EQ(sink.logLevel(), 0);

    auto delegate = std::make_shared<Recorder>();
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
    sink.printLog("dropped", 0);
    EXPECT_EQ(second.back(), "change into print log by delegate");
    sink.removeLog();
}
