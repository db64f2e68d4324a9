#include <gtest/gtest.h>

#include "platform/Regex.hpp"

namespace regex_tests {

namespace {

using platform::Regex;

TEST(RegexTest, MatchesGroupsAndReplaces) {
    auto answer = Regex::compile(R"((\w+)=\{(.*?)(?=\}(;|$)))");
    ASSERT_TRUE(answer);
    auto all = answer->allMatches("memo={};result={x};Status={9000}");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].groups[1], "memo");
    EXPECT_EQ(all[0].groups[2], "");
    EXPECT_EQ(all[2].groups[2], "9000");
    EXPECT_EQ(all[0].groups[3], ";");
    EXPECT_EQ(all[2].groups[3], "");  // matched the end: the group took nothing

    auto sign = Regex::compile("sign=(.+?)&");
    ASSERT_TRUE(sign);
    EXPECT_EQ(sign->replaceFirst("a=1&sign=X&b=2&sign=Y&", ""), "a=1&b=2&sign=Y&");
    EXPECT_EQ(sign->replaceFirst("a=1", ""), "a=1");

    Regex::Options caseless;
    caseless.caseInsensitive = true;
    EXPECT_TRUE(Regex::compile("ABC", caseless)->firstMatch("xabcx"));
    EXPECT_FALSE(Regex::compile("ABC")->firstMatch("xabcx"));
    EXPECT_FALSE(Regex::compile("(unclosed"));
    // Text that is not UTF-8 is searched, not refused.
    EXPECT_TRUE(Regex::compile("b")->firstMatch(std::string("a\xff" "b")));
}

TEST(RegexTest, AdversarialMegabyteEndsAsNoMatch) {
    auto answer = Regex::compile(R"((\w+)=\{(.*?)(?=\}(;|$)))");
    ASSERT_TRUE(answer);
    std::string text;
    while (text.size() < (1u << 20)) text += "a={";
    // Without a closing brace every start scans to the end: the limit stops
    // the search and it counts as no match.
    EXPECT_TRUE(answer->allMatches(text).empty());
    EXPECT_TRUE(answer->hitLimit());

    // A small limit makes even a plain search give up.
    Regex::Options tight;
    tight.matchLimit = 10;
    auto nested = Regex::compile("(a+)+$", tight);
    EXPECT_FALSE(nested->firstMatch(std::string(40, 'a') + "!"));
    EXPECT_TRUE(nested->hitLimit());
}

}  // namespace

}  // namespace regex_tests
