/*
 * Checks how URLs and percent-escaped text become file paths and document names. Decoding is all
 * or nothing: a broken escape or bytes that aren't UTF-8 give no result, and the file path
 * function then falls back to the path as written. Document names are cut out after decoding, so
 * an escaped separator can't carry a folder into the name.
 */
#include <gtest/gtest.h>

#include "platform/FileURL.hpp"
#include "platform/Utf8.hpp"

namespace file_url_tests {

namespace fu = platform::fileurl;

TEST(FileURL, PercentDecodingNeedsWholeEscapesAndUTF8) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    };
    // %FF is a whole escape but not valid UTF-8 by itself. A plus sign isn't turned into a space,
    // and %00 decodes to a real NUL byte.
    for (const Case& c : {Case{"a%20b", "a b"}, Case{"%E5%B9%B4", "\xE5\xB9\xB4"}, Case{"100%", std::nullopt},
                          Case{"%4", std::nullopt}, Case{"%zz", std::nullopt}, Case{"%FF", std::nullopt},
                          Case{"%C0%AF", std::nullopt},  // overlong "/"
                          Case{"%ED%A0%80", std::nullopt},  // a surrogate
                          Case{"a+b", "a+b"}, Case{"%00", std::string(1, '\0')}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(platform::percentDecodeUTF8(c.in), c.out);
    }
}

TEST(FileURL, PathsOfURLsAndDocumentNames) {
    struct PathCase {
        const char* url;
        const char* path;
    };
    for (const PathCase& c : {PathCase{"http://h/a/b?q=1#f", "/a/b"}, PathCase{"file:///x/y", "/x/y"},
                              PathCase{"http://host", ""}, PathCase{"/plain/path#x", "/plain/path"},
                              PathCase{"a/b://c", "a/b://c"}}) {  // "://" after a "/" is no scheme
        SCOPED_TRACE(c.url);
        EXPECT_EQ(fu::pathOfURL(c.url), c.path);
    }
    EXPECT_EQ(fu::filePathOfFileURL("file:///a%20b/c"), "/a b/c");
    EXPECT_EQ(fu::filePathOfFileURL("file:///100%"), "/100%");  // undecodable: as given
    EXPECT_EQ(fu::filePathOfFileURL("/not/a/url%20"), "/not/a/url%20");

    struct NameCase {
        const char* url;
        std::string name;
    };
    // ..%2F..%2Fkeep.txt decodes to ../../keep.txt, of which only the part after the last
    // separator is kept; a backslash counts as a separator too. A name of .. gives an empty
    // string, and an embedded NUL is dropped.
    for (const NameCase& c : {NameCase{"file:///p/report.pdf", "report.pdf"},
                              NameCase{"file:///p/..%2F..%2Fkeep.txt", "keep.txt"},
                              NameCase{"file:///p/a%5C..%5Ckeep.txt", "keep.txt"}, NameCase{"file:///p/..", ""},
                              NameCase{"file:///p/%2E%2E", ""}, NameCase{"file:///p/a%00b", "ab"},
                              NameCase{"file:///p/", ""}}) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(fu::documentNameFromURL(c.url), c.name);
    }
}

}  // namespace file_url_tests
