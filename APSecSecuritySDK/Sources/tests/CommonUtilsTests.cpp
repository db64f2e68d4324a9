/*
 * Checks the shared text, digest, record cipher, compression and JSON helpers. Exact expected
 * values are used where the bytes themselves matter, as for digests and encrypted records;
 * compressed data is inflated and compared with its source instead. Much of the checking concerns
 * the line between no value, an empty value and a refused one, which differs from helper to
 * helper. The tests share no fixture and can run in any order.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"
#include "APSecSecuritySDK/Sources/common/ASSJsonWrapper.hpp"
#include "APSecSecuritySDK/Sources/rpc/ASSSecurityGTMBase64.hpp"
#include "APSecSecuritySDK/Sources/tests/GunzipTestSupport.hpp"

namespace common_utils_tests {

using apsec::ASSCommonUtils;
using apsec::ASSJsonWrapper;
using apsec::ASSSecurityGTMBase64;
using apsec::Bytes;
using apsectest::gunzip;
using nlohmann::json;

// The space is the one character treated as blank: a tab, or a space followed by a newline, counts
// as content.
TEST(CommonUtils, BlankTextIsNoneEmptyOrSpacesOnly) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true}, {"", true}, {"   ", true}, {" a ", false}, {"\t", false}, {" \n", false},
    };
    for (const auto& [text, blank] : cases) EXPECT_EQ(ASSCommonUtils::isBlankString(text), blank) << text.value_or("<none>");
}

TEST(CommonUtils, DictionaryReadsAndSortedKeyValueText) {
    const json dict = {{"name", "x"}, {"count", 3}};
    // The default is returned when the key is missing, when its value is not text, and when the
    // container is not an object. A default of none is handed back as none.
    EXPECT_EQ(ASSCommonUtils::getValueFromDictionary(dict, "name", "d"), "x");
    EXPECT_EQ(ASSCommonUtils::getValueFromDictionary(dict, "count", "d"), "d");  // not a text
    EXPECT_EQ(ASSCommonUtils::getValueFromDictionary(dict, "missing", std::nullopt), std::nullopt);
    EXPECT_EQ(ASSCommonUtils::getValueFromDictionary(json::array({"name"}), "name", "d"), "d");
    EXPECT_EQ(ASSCommonUtils::getValueFromProperty(std::nullopt), "");

    // Keys sort without regard to case, character by character: "ID10" precedes "ID2" because 1 is
    // less than 2, and "_" precedes "a" as it does against lower-case letters. Each pair ends in
    // "&", the last included. Values become text on the way: 2.0 gives "2", true gives "1" and
    // null gives "<null>".
    const std::pair<json, std::string> cases[] = {
        {{{"b", 2}, {"A", 1}}, "A=1&b=2&"},
        {{{"ID2", "x"}, {"ID10", "y"}}, "ID10=y&ID2=x&"},
        {{{"c", 2.0}, {"B", 1.5}, {"a", nullptr}, {"_k", true}}, "_k=1&a=<null>&B=1.5&c=2&"},
        {json::object(), ""},
    };
    for (const auto& [dict, text] : cases) EXPECT_EQ(ASSCommonUtils::stringFromSortedDictionary(dict), text);
}

TEST(CommonUtils, DigestsAsLowerCaseHex) {
    EXPECT_EQ(ASSCommonUtils::sha1FromString("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(ASSCommonUtils::md5FromString("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // Empty text has a digest, that of zero bytes; absent text has none.
    EXPECT_EQ(ASSCommonUtils::md5FromString(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(ASSCommonUtils::md5FromString(std::nullopt), std::nullopt);
}

// Golden vectors pin the record cipher (AES-128-CBC, zero IV, the key text's
// leading 16 bytes) that stored records and sibling components depend on.
TEST(CommonUtils, RecordEncodingMatchesGoldenVectorsAndFailsClosed) {
    // Five bytes are padded to one 16-byte block, which makes 24 base64 characters.
    EXPECT_EQ(ASSCommonUtils::encryptWithAESandBASE64("hello"), "/T3wVOZ7WZybRNdY8ULwOw==");
    EXPECT_EQ(ASSCommonUtils::decryptStringWithBASE64andAES("/T3wVOZ7WZybRNdY8ULwOw=="), "hello");
    // The literals are split because "b" and "f" are hex digits and would otherwise be read as
    // part of the escape before them. The text is 17 bytes long, so it needs two blocks, 32 bytes
    // or 44 characters.
    const std::string utf8 = "\xC3\x9C" "berpr\xC3\xBC" "fung \xE2\x9C\x93";
    EXPECT_EQ(ASSCommonUtils::encryptWithAESandBASE64(utf8), "Qb4drQAJ2AanCpkfETMPaqZOJ+4Q7tIA5ovALEpvbgg=");
    EXPECT_EQ(ASSCommonUtils::decryptStringWithBASE64andAES("Qb4drQAJ2AanCpkfETMPaqZOJ+4Q7tIA5ovALEpvbgg="), utf8);
    // Line breaks inside stored text are skipped by the decoder.
    EXPECT_EQ(ASSCommonUtils::decryptStringWithBASE64andAES("/T3wVOZ7\nWZybRNdY8ULwOw==\n"), "hello");

    // Nothing is encrypted for empty text, which matches the decrypting side: a record that
    // decrypts to nothing is refused too.
    EXPECT_EQ(ASSCommonUtils::encryptWithAESandBASE64(""), std::nullopt);
    EXPECT_EQ(ASSCommonUtils::encryptWithAESandBASE64(std::nullopt), std::nullopt);
    // The rows fail at successive stages: no input, base64 that the strict standard decoder
    // rejects, a length that is not a multiple of 16 ("YWJj" is three bytes), and finally the
    // decrypted content.
    const std::optional<std::string> undecodable[] = {
        std::nullopt,
        "",
        "/T3wVOZ7WZybRNdY8ULwOw",                    // padding missing
        "/T3wVOZ7WZybRNdY8ULwOw==!",                 // stray character
        "_T3wVOZ7WZybRNdY8ULwOw==",                  // web-safe alphabet
        "YWJj",                                      // not a whole block
        "AAAAAAAAAAAAAAAAAAAAAA==",                  // bad padding after decryption
        "VcUT4UervnyQQZWydn7x4Q==",                  // decrypts to nothing
    };
    for (const auto& text : undecodable)
        EXPECT_EQ(ASSCommonUtils::decryptStringWithBASE64andAES(text), std::nullopt) << text.value_or("<none>");
}

TEST(CommonUtils, GzipPayloadCarriesMarkerAndInflatesBack) {
    const std::string body = "{\"log\":\"" + std::string(300, 'x') + "\"}";
    auto text = ASSCommonUtils::gzipAndBase64String(body);
    ASSERT_TRUE(text);
    auto raw = ASSSecurityGTMBase64::webSafeDecodeString(*text);
    ASSERT_TRUE(raw);
    // Four marker bytes and the two leading gzip bytes are read by index below, so the size is
    // asserted first.
    ASSERT_GT(raw->size(), 6u);
    EXPECT_EQ(std::string(raw->begin(), raw->begin() + 4), "gzip");
    EXPECT_EQ((*raw)[4], 0x1F);
    EXPECT_EQ((*raw)[5], 0x8B);
    // The marker lies in front of the gzip stream and is not part of it, so inflating starts at
    // offset 4.
    EXPECT_EQ(gunzip(raw->data() + 4, raw->size() - 4), Bytes(body.begin(), body.end()));
    // A length divisible by four shows that the web-safe text keeps its padding.
    EXPECT_EQ(text->size() % 4, 0u);

    EXPECT_EQ(ASSCommonUtils::gzipAndBase64String(""), std::nullopt);
    // No text at all still gives the gzip stream of nothing.
    auto none = ASSSecurityGTMBase64::webSafeDecodeString(*ASSCommonUtils::gzipAndBase64String(std::nullopt));
    ASSERT_TRUE(none);
    // The result is an empty buffer, so what follows the marker is a complete stream of length
    // zero.
    EXPECT_EQ(gunzip(none->data() + 4, none->size() - 4), Bytes{});

    // Output past the first 16 KiB buffer.
    std::mt19937 rng(5);
    // Random bytes do not compress, so 100000 of them must fill a 16 KiB buffer about six times
    // over.
    Bytes noise(100000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    auto gz = ASSCommonUtils::gzipData(noise);
    ASSERT_TRUE(gz);
    // Confirms the premise: with a smaller result, the round trip below would not show that output
    // is carried on from one buffer to the next.
    EXPECT_GT(gz->size(), 16384u);
    EXPECT_EQ(gunzip(gz->data(), gz->size()), noise);

    EXPECT_EQ(ASSCommonUtils::gzipData(Bytes{}), std::nullopt);
    EXPECT_EQ(ASSCommonUtils::formatDataForServer(std::nullopt), std::nullopt);
    EXPECT_EQ(ASSCommonUtils::encodeBase64Data(Bytes{}), std::nullopt);
    // Standard alphabet here, where the gzip payload above uses the web-safe one.
    EXPECT_EQ(ASSCommonUtils::encodeBase64(Bytes{0xFF}), "/w==");
}

TEST(JsonWrapper, WritesObjectsAndReadsOnlyWellFormedContainers) {
    const json record = {{"apdid", "A"}, {"n", 1}};
    // nlohmann::json keeps object keys sorted, so the text can be compared exactly.
    EXPECT_EQ(ASSJsonWrapper::convertToJsonStringWithDictionary(record), R"({"apdid":"A","n":1})");
    EXPECT_EQ(ASSJsonWrapper::convertoDictionaryWithJsonData(*ASSJsonWrapper::convertToJsonDataWithDictionary(record)),
              record);
    EXPECT_EQ(ASSJsonWrapper::convertToJsonStringWithDictionary(json("text")), std::nullopt);
    // JSON has no binary type, and by default nlohmann's dump throws on invalid UTF-8 such as
    // "\xFF" in the next check. Both must come back as none, not as an exception.
    EXPECT_EQ(ASSJsonWrapper::convertToJsonStringWithDictionary({{"b", json::binary({1})}}), std::nullopt);
    EXPECT_EQ(ASSJsonWrapper::convertToJsonStringWithDictionary({{"s", "\xFF"}}), std::nullopt);

    // "3" and the quoted text are valid JSON but not containers. The last row is well formed as
    // well and is refused for its depth of 10000.
    const std::optional<std::string> unreadable[] = {
        std::nullopt, "", "{", "3", "\"text\"", "{\"a\":\"\xFF\"}", std::string(10000, '[') + std::string(10000, ']'),
    };
    for (const auto& text : unreadable)
        EXPECT_EQ(ASSJsonWrapper::convertoDictionaryWithJsonString(text), std::nullopt) << text.value_or("<none>").substr(0, 20);
    // An array is accepted despite the method's name. The brackets inside the string are text and
    // must not count as nesting.
    EXPECT_EQ(ASSJsonWrapper::convertoDictionaryWithJsonString("[1,\"]]]\"]"), json::parse("[1,\"]]]\"]"));
}

}  // namespace common_utils_tests
