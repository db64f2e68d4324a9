/*
 * Checks URL splitting, query extraction and query field parsing with literal strings. The
 * as-written parser keeps letter case and gives the port as text, while the plain one lowercases
 * the host. Both return an optional, empty when the text has no valid scheme.
 */
#include <gtest/gtest.h>

#include "platform/URLText.hpp"

namespace urltexttests {

using platform::parseURLParts;
using platform::parseURLPartsAsWritten;

TEST(URLTextTest, PartsAsWrittenKeepCaseAndGivePortAndQueryPresence) {
    struct Row {
        const char* url;
        const char* scheme;
        const char* host;
        const char* port;
        const char* query;
        // Separates "h5quit?", which has an empty query, from a URL with none; the query text is
        // empty in both.
        bool hasQuery;
    };
    const Row rows[] = {
        {"HTTPS://u@Help.Example.com:8443/x?q=1#f", "HTTPS", "Help.Example.com", "8443", "q=1", true},
        {"http://[::1]:80/p", "http", "[::1]", "80", "", false},
        {"http://[::1/p", "http", "[::1", "", "", false},
        {"sdklite://h5quit?", "sdklite", "h5quit", "", "", true},
        {"x://h#a?b", "x", "h", "", "", false},
        {"mailto:a@b?c", "mailto", "", "", "c", true},
    };
    for (const auto& r : rows) {
        const auto p = parseURLPartsAsWritten(r.url);
        ASSERT_TRUE(p) << r.url;
        EXPECT_EQ(p->scheme, r.scheme) << r.url;
        EXPECT_EQ(p->host, r.host) << r.url;
        EXPECT_EQ(p->port, r.port) << r.url;
        EXPECT_EQ(p->query, r.query) << r.url;
        EXPECT_EQ(p->hasQuery, r.hasQuery) << r.url;
    }
    EXPECT_EQ(parseURLParts("HTTPS://Help.Example.com")->host, "help.example.com");
    // A scheme has to start with a letter, so the leading digit makes the whole parse fail.
    EXPECT_FALSE(parseURLPartsAsWritten("1x://h"));
}

TEST(URLTextTest, RawQueryAndFields) {
    EXPECT_EQ(platform::rawQueryOf("a://h/p?x=1&y#f"), "x=1&y");
    EXPECT_EQ(platform::rawQueryOf("a://h#f?x=1"), "x=1");  // not read as a URL first
    EXPECT_EQ(platform::rawQueryOf("a://h/p"), "");
    EXPECT_TRUE(platform::queryFields("").empty());
    // Empty pieces are kept, so "&&" yields a nameless field and the total is five. Only the first
    // "=" splits, which leaves "x=y" as the value of c. "b" has no value at all, unlike a field
    // with an empty one.
    const auto fields = platform::queryFields("a=1&b&&c=x=y&=z");
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0].name, "a");
    EXPECT_EQ(fields[0].value, "1");
    EXPECT_EQ(fields[1].name, "b");
    EXPECT_EQ(fields[1].value, std::nullopt);
    EXPECT_EQ(fields[2].name, "");
    EXPECT_EQ(fields[2].value, std::nullopt);
    EXPECT_EQ(fields[3].value, "x=y");
    EXPECT_EQ(fields[4].name, "");
    EXPECT_EQ(fields[4].value, "z");
}

}  // namespace urltexttests
