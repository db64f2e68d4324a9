/*
 * Checks text conversion between named charsets in table form: exact round trips, refusals with
 * their status, and decoding to UTF-8. Conversion is all or nothing, so a result is either
 * complete or empty with a reason. Charset names are matched without regard to case, and names
 * carrying conversion options are refused.
 */
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "platform/TextEncoding.hpp"

namespace text_encoding_tests {

using platform::convertText;
using Status = platform::TextConversion::Status;

TEST(TextEncoding, ConvertsBetweenCharsetsAndBack) {
    struct Case {
        std::string utf8;
        const char* charset;
        std::string bytes;
    } cases[] = {
        {"caf\xc3\xa9", "iso-8859-1", "caf\xe9"},
        {"caf\xc3\xa9", "LATIN1", "caf\xe9"},
        {"\xe4\xb8\xad\xe6\x96\x87", "GBK", "\xd6\xd0\xce\xc4"},
        {"\xe2\x82\xac", "windows-1252", "\x80"},
        {"A\xc3\xa9", "UTF-16BE", std::string("\0A\0\xe9", 4)},
        {"", "GBK", ""},
    };
    for (const auto& c : cases) {
        auto out = convertText(c.utf8, "UTF-8", c.charset);
        ASSERT_TRUE(out.ok()) << c.charset;
        EXPECT_EQ(out.bytes, c.bytes) << c.charset;
        // The way back proves that nothing was lost or replaced by a similar character.
        auto back = convertText(out.bytes, c.charset, "utf-8");
        ASSERT_TRUE(back.ok()) << c.charset;
        EXPECT_EQ(back.bytes, c.utf8) << c.charset;
    }
    // UTF-16 with a byte-order mark reads back whatever order it was written in.
    auto bom = convertText("\xe4\xb8\xad", "UTF-8", "UTF-16");
    ASSERT_TRUE(bom.ok());
    EXPECT_EQ(convertText(bom.bytes, "UTF-16", "UTF-8").bytes, "\xe4\xb8\xad");
}

TEST(TextEncoding, RefusesWhatItCannotConvertExactly) {
    struct Case {
        std::string input;
        const char* from;
        const char* to;
        // Unencodable means the input is well formed but the target lacks the character. Invalid
        // means the input is malformed or cut short in its own charset. UnknownCharset covers
        // either name, including an empty one.
        Status status;
    } cases[] = {
        {"\xe4\xb8\xad", "UTF-8", "ISO-8859-1", Status::Unencodable},
        {"caf\xc3\xa9", "UTF-8", "ASCII", Status::Unencodable},
        {"caf\xff", "UTF-8", "UTF-16", Status::Invalid},
        {"\xd6", "GBK", "UTF-8", Status::Invalid},           // cut inside a character
        {std::string("A\0B", 3), "UTF-16BE", "UTF-8", Status::Invalid},  // odd length
        {"\xe4\xb8", "UTF-8", "GBK", Status::Invalid},                 // cut inside a character
        {"abc", "UTF-8", "x-no-such-charset", Status::UnknownCharset},
        {"abc", "UTF-8", "ASCII//TRANSLIT", Status::UnknownCharset},
        {"abc", "UTF-8//IGNORE", "ASCII", Status::UnknownCharset},
        {"abc", "", "ASCII", Status::UnknownCharset},
    };
    for (const auto& c : cases) {
        auto out = convertText(c.input, c.from, c.to);
        EXPECT_EQ(out.status, c.status) << c.from << " -> " << c.to;
        // No partial output escapes: "caf" before the bad byte would convert, yet the result stays
        // empty.
        EXPECT_TRUE(out.bytes.empty());
    }
}

TEST(TextEncoding, DecodesByCharsetNameOrGivesNoText) {
    using platform::decodeText;
    // A missing value marks failure, while empty input decodes to a present, empty text.
    const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
        {"caf\xc3\xa9", "utf-8", "caf\xc3\xa9"},
        {"caf\xe9", "ISO-8859-1", "caf\xc3\xa9"},
        {"\xd6\xd0", "GBK", "\xe4\xb8\xad"},
        {"\xd6\xd0", "gb2312", "\xe4\xb8\xad"},
        {"\x82\xa0", "Shift_JIS", "\xe3\x81\x82"},
        {"", "utf-8", ""},
        {"caf\xff", "UTF-8", std::nullopt},      // not UTF-8
        {"abc", "x-no-such-charset", std::nullopt},
        {"abc", "UTF-8//IGNORE", std::nullopt},  // options are not names
        {"abc", "", std::nullopt},
    };
    for (const auto& [bytes, charset, expected] : cases) EXPECT_EQ(decodeText(bytes, charset), expected) << charset;
}

}  // namespace text_encoding_tests
