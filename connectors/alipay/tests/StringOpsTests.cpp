#include <gtest/gtest.h>

#include <array>
#include <set>

#include "connectors/alipay/WXApiNSStringURLArgumentsAdditions.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"

namespace string_ops_tests {

namespace {

using alipay::WXApiNSStringURLArgumentsAdditions;
using nlohmann::json;

TEST(AlipayStringOps, QueryValueEscapingFollowsTheReservedSetAndUtf8Bytes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a b&c", "a%20b%26c"},
        {"/", "%2F"},
        {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
        {"Az09-_.~", "Az09-_.~"},
        {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"\xE6\x94\xAF", "%E6%94%AF"},  // one CJK character, three bytes
        {std::string("a\0b", 3), "a%00b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(alipay::MMPTools::urlEncode(c.in), c.out) << c.in;
}

TEST(AlipayStringOps, RandomTextHasTheAskedLengthAndCoversTheAlphabetEvenly) {
    EXPECT_EQ(WXApiNSStringURLArgumentsAdditions::randomNumWithCount(0), "");
    const std::string key = WXApiNSStringURLArgumentsAdditions::randomNumWithCount(24);
    ASSERT_EQ(key.size(), 24u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_NE(key, WXApiNSStringURLArgumentsAdditions::randomNumWithCount(24));

    // 36,000 draws: each character expected 1,000 times. A modulo over bytes
    // would give the first four characters about 1,110 and the rest about 990.
    const std::string many = WXApiNSStringURLArgumentsAdditions::randomNumWithCount(36000);
    ASSERT_EQ(many.size(), 36000u);
    std::array<int, 128> counts{};
    for (char c : many) ++counts[static_cast<unsigned char>(c)];
    int low = 0, high = 0;
    for (char c : std::string("0123")) low += counts[static_cast<unsigned char>(c)];
    for (char c : std::string("wxyz")) high += counts[static_cast<unsigned char>(c)];
    // Far beyond chance for a fair source (the difference's deviation is about 90).
    EXPECT_LT(std::abs(low - high), 400);
    for (char c : std::string("0123456789abcdefghijklmnopqrstuvwxyz"))
        EXPECT_GT(counts[static_cast<unsigned char>(c)], 800) << c;
}

TEST(AlipayStringOps, OrderParametersDropQuotesAndIncompleteParts) {
    EXPECT_EQ(WXApiNSStringURLArgumentsAdditions::parseOrder(std::nullopt), std::nullopt);
    EXPECT_EQ(*WXApiNSStringURLArgumentsAdditions::parseOrder(std::string("a=1&b=\"2\"&c")),
              (json{{"a", "1"}, {"b", "2"}}));
    // Empty names or values, a value made only of quotes, a repeated name,
    // and a value holding "=" (only the piece before the second "=" counts).
    EXPECT_EQ(*WXApiNSStringURLArgumentsAdditions::parseOrder(std::string("=1&x=&q=\"\"&a=1&a=2&u=k=v&&")),
              (json{{"a", "2"}, {"u", "k"}}));
    EXPECT_EQ(*WXApiNSStringURLArgumentsAdditions::parseOrder(std::string("")), json::object());
}

TEST(AlipayStringOps, JsonReadingGivesAnyValueButNothingForBadOrDeepText) {
    EXPECT_EQ(*WXApiNSStringURLArgumentsAdditions::objectWithString(R"({"a":[1,{"b":null}]})"),
              json::parse(R"({"a":[1,{"b":null}]})"));
    EXPECT_EQ(*WXApiNSStringURLArgumentsAdditions::objectWithString("\"t\""), json("t"));
    EXPECT_EQ(WXApiNSStringURLArgumentsAdditions::objectWithString("{a:1}"), std::nullopt);
    EXPECT_EQ(WXApiNSStringURLArgumentsAdditions::objectWithString(""), std::nullopt);
    EXPECT_EQ(WXApiNSStringURLArgumentsAdditions::objectWithString(std::string(100000, '[') + std::string(100000, ']')),
              std::nullopt);
}

}  // namespace

}  // namespace string_ops_tests
