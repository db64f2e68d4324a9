/*
 * Checks the base64, MD5 and gzip helpers against fixed answers and by round trips, with no
 * fixture or platform state. Base64 is approached from three sides: an encoding table, a table of
 * strict decoding cases run through both alphabets, and random data sent out and back. Gzip output
 * is inflated by a separate test helper, so the compressor is not judged by its own inverse. In
 * these helpers empty input means no value, which the tests keep apart from an empty value.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "APSecSecuritySDK/Sources/rpc/ASSSecurityGTMBase64.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTGZipUtilMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTMD5UtilMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/tests/GunzipTestSupport.hpp"

namespace codec_tests {

using apsec::ASSSecurityGTMBase64;
using apsec::Bytes;
using apsec::DTGZipUtilMXXTIY;
using apsec::DTMD5UtilMXXTIY;
using apsectest::gunzip;

namespace {

// Copies by the view's length, so a view built with an explicit length keeps its zero bytes, while
// one built from a plain literal stops at the first.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The mt19937 sequence is fixed for a given seed, so a failing length or buffer fails the same way
// on the next run.
Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

}  // namespace

TEST(GTMBase64, EncodesWithEachAlphabetAndPaddingRule) {
    struct Case {
        Bytes in;
        std::string standard, webSafePadded, webSafeBare;
    };
    // "f" is 0x66, 01100110: the first six bits are 25 (Z), the last two filled up with zeros are
    // 32 (g), and two "=" complete the group. The last two rows reach values 62 and 63, where the
    // alphabets differ: 0xFB 0xEF 0xBE splits into four times 62, so "++++" becomes "----".
    const Case cases[] = {
        {bytesOf("f"), "Zg==", "Zg==", "Zg"},
        {bytesOf("fo"), "Zm8=", "Zm8=", "Zm8"},
        {bytesOf("foo"), "Zm9v", "Zm9v", "Zm9v"},
        {bytesOf("foob"), "Zm9vYg==", "Zm9vYg==", "Zm9vYg"},
        {bytesOf("fooba"), "Zm9vYmE=", "Zm9vYmE=", "Zm9vYmE"},
        {bytesOf("foobar"), "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
        {bytesOf("abc"), "YWJj", "YWJj", "YWJj"},
        {Bytes{0xFF}, "/w==", "_w==", "_w"},
        {Bytes{0xFB, 0xEF, 0xBE}, "++++", "----", "----"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(ASSSecurityGTMBase64::stringByEncodingData(c.in), c.standard);
        EXPECT_EQ(ASSSecurityGTMBase64::encodeData(c.in), bytesOf(c.standard));
        EXPECT_EQ(ASSSecurityGTMBase64::stringByWebSafeEncodingData(c.in, true), c.webSafePadded);
        EXPECT_EQ(ASSSecurityGTMBase64::stringByWebSafeEncodingData(c.in, false), c.webSafeBare);
    }
    // The length decides, not the pointer: "x" with length 0 counts as empty.
    EXPECT_EQ(ASSSecurityGTMBase64::encodeData({}), std::nullopt);
    EXPECT_EQ(ASSSecurityGTMBase64::stringByEncodingBytes("x", 0), std::nullopt);
    EXPECT_EQ(ASSSecurityGTMBase64::stringByWebSafeEncodingData({}, true), std::nullopt);
}

TEST(GTMBase64, DecodesByTheStrictRules) {
    struct Case {
        std::string in;
        std::optional<std::string> standard;  // nullopt: fails
        std::optional<std::string> webSafe;
    };
    using std::nullopt;
    // A two-character tail holds 12 bits, 8 of data and 4 spare. Q is 16 (010000), so "YQ==" gives
    // "a"; R is 17 (010001), its spare bits are not zero and it fails. A three-character tail has
    // 2 spare bits: I (001000) passes, J (001001) and K (001010) fail.
    const Case cases[] = {
        {"YWJj", "abc", "abc"},
        {"YQ==", "a", "a"},
        {"YWI=", "ab", "ab"},
        {"YWI", nullopt, "ab"},        // three-character tail: padding required by the standard calls
        {"YQ", nullopt, "a"},
        {"Y", nullopt, nullopt},       // one character cannot make a byte
        {"YWJjY", nullopt, nullopt},
        {"YQ=x", nullopt, nullopt},    // second "=" missing
        {"YQ=", nullopt, nullopt},
        {"Y===", nullopt, nullopt},    // "=" after the first character
        {"=YWJ", nullopt, nullopt},
        {"YQ===", nullopt, nullopt},
        {"YQ==YQ==", nullopt, nullopt},  // only skipped characters after the padding
        {"YWI==", nullopt, nullopt},
        {"YR==", nullopt, nullopt},    // leftover bits not zero
        {"YWJ=", nullopt, nullopt},
        {"YWK", nullopt, nullopt},
        {"YQ= =\r\n", "a", "a"},       // skipped characters between and after the padding
        {"Y\tW\nJ\vj\f\r \xA0\xFF", "abc", "abc"},
        {std::string("YWJj\0ignored!", 13), "abc", "abc"},   // input ends at the first zero byte
        {std::string("YQ=\0=", 5), nullopt, nullopt},
        {std::string("\0YWJj", 5), "", ""},
        {"/w==", "\xFF", nullopt},
        {"_w==", nullopt, "\xFF"},
        {"_w", nullopt, "\xFF"},
        {"YW*j", nullopt, nullopt},
        {"   ", "", ""},
    };
    // Pointer and size are passed so that the rows with embedded zero bytes reach the decoder
    // whole. The comparison is between optionals, so the blank row must succeed with no bytes,
    // which is not the same as failing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto standard = ASSSecurityGTMBase64::decodeBytes(c.in.data(), c.in.size());
        auto webSafe = ASSSecurityGTMBase64::webSafeDecodeBytes(c.in.data(), c.in.size());
        EXPECT_EQ(standard, c.standard ? std::optional(bytesOf(*c.standard)) : std::nullopt);
        EXPECT_EQ(webSafe, c.webSafe ? std::optional(bytesOf(*c.webSafe)) : std::nullopt);
    }
    // Input of length zero fails, although input made up of skipped characters decodes to an empty
    // value.
    EXPECT_EQ(ASSSecurityGTMBase64::decodeData({}), std::nullopt);
    EXPECT_EQ(ASSSecurityGTMBase64::webSafeDecodeString(""), std::nullopt);
    // A text decodes through its ASCII bytes; one without them gives nothing.
    EXPECT_EQ(ASSSecurityGTMBase64::decodeString("YWJj"), bytesOf("abc"));
    // The tail is a no-break space in UTF-8. It has no ASCII form, so the whole text is refused
    // even though its first four characters decode on their own.
    EXPECT_EQ(ASSSecurityGTMBase64::decodeString("YWJj\xC2\xA0"), std::nullopt);
}

TEST(GTMBase64, RoundTripsEveryLengthAndIgnoresLineBreaks) {
    // Lengths 1 to 64 pass through each remainder modulo 3 many times, so full groups and both
    // kinds of tail are covered. The length doubles as the seed.
    for (std::size_t n = 1; n <= 64; ++n) {
        SCOPED_TRACE(n);
        const Bytes in = randomBytes(n, static_cast<unsigned>(n));
        EXPECT_EQ(ASSSecurityGTMBase64::decodeData(*ASSSecurityGTMBase64::encodeData(in)), in);
        // The web-safe decoder has to take both forms, bare here and padded on the next line.
        EXPECT_EQ(ASSSecurityGTMBase64::webSafeDecodeData(*ASSSecurityGTMBase64::webSafeEncodeData(in, false)), in);
        EXPECT_EQ(ASSSecurityGTMBase64::webSafeDecodeData(*ASSSecurityGTMBase64::webSafeEncodeData(in, true)), in);
    }
    // 1000 bytes leave a remainder of 1, so the text has 1336 characters and ends in "==". Cut at
    // 76 it makes 18 lines, and the line break after the last one also tests skipping behind the
    // padding.
    const Bytes big = randomBytes(1000, 7);
    const std::string text = *ASSSecurityGTMBase64::stringByEncodingData(big);
    std::string wrapped;
    for (std::size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + "\r\n";
    EXPECT_EQ(ASSSecurityGTMBase64::decodeString(wrapped), big);
}

TEST(MD5Text, DigestsTextUpToItsFirstZeroByteAndData) {
    EXPECT_EQ(DTMD5UtilMXXTIY::MD5StringFromString("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // The explicit length carries the zero byte into the view; the digest still equals that of
    // "abc", so the text form reads like a C string.
    EXPECT_EQ(DTMD5UtilMXXTIY::MD5StringFromString(std::string_view("abc\0def", 7)),
              "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(DTMD5UtilMXXTIY::MD5StringFromData(bytesOf("abc")), "900150983cd24fb0d6963f7d28e17f72");
    // MD5 is defined for empty input, but this helper answers none. ASSCommonUtils::md5FromString
    // differs: it returns the digest for empty text.
    EXPECT_EQ(DTMD5UtilMXXTIY::MD5StringFromString(""), std::nullopt);
    EXPECT_EQ(DTMD5UtilMXXTIY::MD5StringFromData({}), std::nullopt);
}

TEST(GZip, CompressesToAGzipStreamThatInflatesBack) {
    Bytes text;
    for (int i = 0; i < 40; ++i) {
        const std::string line = "{\"field\":" + std::to_string(i) + ",\"value\":\"repeated body\"}";
        text.insert(text.end(), line.begin(), line.end());
    }
    // The inputs pull in different directions: a single byte, a short run, repetitive text, 1 MiB
    // of noise that hardly shrinks and so needs a large output, and 1 MiB of zeros that shrinks to
    // very little.
    const Bytes inputs[] = {bytesOf("a"), Bytes(160, 'x'), text, randomBytes(1 << 20, 3), Bytes(1 << 20, 0)};
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.size());
        auto gz = DTGZipUtilMXXTIY::compressGZip(in);
        ASSERT_TRUE(gz);
        // A gzip stream has at least a 10-byte header and an 8-byte trailer. The assertion also
        // guards the index reads below.
        ASSERT_GE(gz->size(), 18u);
        EXPECT_EQ((*gz)[0], 0x1F);
        EXPECT_EQ((*gz)[1], 0x8B);
        EXPECT_EQ((*gz)[8], 2);  // header flag of the best compression level
        EXPECT_EQ(gunzip(*gz), in);
    }
    EXPECT_EQ(DTGZipUtilMXXTIY::compressGZip({}), std::nullopt);
}

}  // namespace codec_tests
