/*
 * Tests the cashier frame in both directions. A request is a five-digit length and the protocol
 * JSON in clear, then, when there are parameters, an envelope with the wrapped request key and the
 * parameters enciphered under it; the tests build one with APayFrame and open it with
 * decodeRequest and the tests' private key. Replies are made by replyBody under the same request
 * key and read back by processRepData. The fixture configures the tests' public key, but a key
 * stored in the keychain bindings outranks it, so the tests on keys store and remove keys in a set
 * order. The last two tests need no fixture and cover the header and the compression alone.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "connectors/alipay/gateway/APKKeychainBindings.hpp"
#include "connectors/alipay/gateway/APaySecurity.hpp"
#include "connectors/alipay/tests/GatewayFrameSupport.hpp"
#include "platform/UserDefaults.hpp"

namespace gateway_frame_tests {

namespace {

using namespace alipaytest;
using alipay::APayFrame;
using alipay::APaySecurity;
using alipay::APTaskInfoData;
using nlohmann::json;

const json kProtocol = {{"data", {{"namespace", "com.alipay.mobilecashier"}, {"api_version", "4.9.0"}}}};

// Collects the errors a decode reports. The sink holds a pointer to this object, so the object
// must outlive the call that gets the sink.
struct Reports {
    std::vector<std::string> errors;
    APayFrame::BizErrorReport sink() {
        return [this](const std::string& error, const std::string& detail) {
            EXPECT_EQ(detail, "");
            errors.push_back(error);
        };
    }
};

using AlipayGatewayFrame = GatewayTest;

TEST_F(AlipayGatewayFrame, ARequestRoundTripsThroughTheGatewaysPrivateKey) {
    const APTaskInfoData info = APTaskInfoData::make();
    ASSERT_TRUE(info.valid());
    EXPECT_EQ(info.key().find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    // The zero sits right behind the first 24 bytes, the length of a three-key Triple DES key.
    EXPECT_EQ(info.bytes[24], 0);
    // A new key is made for each request, so two of them must differ.
    EXPECT_NE(APTaskInfoData::make().key(), info.key());

    // The run of 300 equal letters makes sure that gzip shrinks the parameters, which the zip type
    // checked below depends on.
    const json params = {{"action", {{"type", "cashier"}, {"method", "main"}}}, {"external_info", std::string(300, 'x')}};
    std::int64_t zipType = -1;
    const auto body = APayFrame::reqDataWithProto(jsonBytes(kProtocol), jsonBytes(params), zipType, info);
    ASSERT_TRUE(body);
    EXPECT_EQ(zipType, APayFrame::kZipGzip);
    EXPECT_EQ(std::string(body->begin(), body->begin() + 5), fiveDigits(kProtocol.dump().size()));

    const auto request = decodeRequest(*body);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->protocol, kProtocol);
    // RSA output is as long as the modulus: 1024 bits make 128 bytes.
    EXPECT_EQ(request->wrappedLength, "00128");
    EXPECT_EQ(request->key, info.key());
    EXPECT_EQ(json::parse(*APayFrame::gzipDecompressWithData(request->piece)), params);

    // A piece that does not shrink goes as it is.
    const Bytes tiny = bytesOf("{}");
    // Gzip's header and trailer alone take 18 bytes, so the two bytes of "{}" can't get smaller.
    ASSERT_TRUE(APayFrame::reqDataWithProto(jsonBytes(kProtocol), tiny, zipType, info));
    std::int64_t noParam = -1;
    // Without parameters there is no envelope: the body is the five digits and the protocol piece,
    // and the zip type says none. The reverse, parameters without a protocol piece, gives no body
    // at all.
    const auto protocolOnly = APayFrame::reqDataWithProto(jsonBytes(kProtocol), std::nullopt, noParam, info);
    EXPECT_EQ(noParam, APayFrame::kZipNone);
    EXPECT_EQ(protocolOnly->size(), 5 + kProtocol.dump().size());
    EXPECT_FALSE(APayFrame::reqDataWithProto(std::nullopt, tiny, zipType, info));
}

TEST_F(AlipayGatewayFrame, TheEnvelopePadsThePayloadToTheNextBlock) {
    const APTaskInfoData info = APTaskInfoData::make();
    // Padding adds 1 to 8 bytes, so a full block gains a whole extra one: 17 grows by 7 to 24, but
    // 16 grows by 8 to 24, 24 to 32, and an empty payload to 8.
    for (const auto& [n, d] : std::vector<std::pair<std::size_t, std::size_t>>{{16, 24}, {17, 24}, {23, 24}, {24, 32}, {0, 8}}) {
        const auto envelope = APaySecurity::sharedSecurity().encryptData(Bytes(n, 7), info);
        ASSERT_TRUE(envelope) << n;
        EXPECT_EQ(std::string(envelope->begin(), envelope->begin() + 5), "00128");
        // The payload's length digits start at 133, behind five length digits and the 128-byte
        // wrapped key.
        EXPECT_EQ(std::string(envelope->begin() + 133, envelope->begin() + 138), fiveDigits(d)) << n;
        // The 10 is the two five-digit lengths: a 17-byte payload makes 5 + 128 + 5 + 24 = 162
        // bytes.
        EXPECT_EQ(envelope->size(), 128 + d + 10) << n;
    }
    EXPECT_FALSE(APaySecurity::sharedSecurity().encryptData(Bytes(16, 7), APTaskInfoData{}));  // no key made
}

TEST_F(AlipayGatewayFrame, PiecesOverFiveDigitsAreNeverFramed) {
    const APTaskInfoData info = APTaskInfoData::make();
    std::int64_t zipType = 0;
    // 100,000 needs a sixth digit, which the frame has no room for; 99,999 is the longest piece. A
    // row of braces is not valid JSON, yet it is framed, so the protocol's content is not checked
    // here.
    EXPECT_FALSE(APayFrame::reqDataWithProto(Bytes(100000, '{'), std::nullopt, zipType, info));
    EXPECT_TRUE(APayFrame::reqDataWithProto(Bytes(99999, '{'), std::nullopt, zipType, info));
    // Random bytes don't compress: 99,992 of them pad to 100,000.
    EXPECT_FALSE(APayFrame::reqDataWithProto(bytesOf("{}"), platform::crypto::randomBytes(99992), zipType, info));
    // 99,000 is a multiple of 8 and pads to 99,008, which still fits in five digits even with
    // gzip's few extra bytes.
    EXPECT_TRUE(APayFrame::reqDataWithProto(bytesOf("{}"), platform::crypto::randomBytes(99000), zipType, info));
    // What counts is the size after compression.
    EXPECT_TRUE(APayFrame::reqDataWithProto(bytesOf("{}"), Bytes(500000, 'a'), zipType, info));
}

TEST_F(AlipayGatewayFrame, UnusableGatewayKeysAreNeverStoredOrUsed) {
    const std::string rsa2048 =
        "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA0P6ugupn3oUbIqFblu3j1q5TKeUekffo+D5Z92e4XnIyS1tXGBkZLtPPrpH8zBcks"
        "hVIWDML4/XOIW3g0s/NSg59axqWu6ppW1Y3hpiZFz6QNVq07GpML7Ot/7Vo6syiXZBGvFXmJ4g2lxx1F8507N5vos8WlZu8aF6E/9r6fC8v66"
        "apGuMeONSejq0A+XTb2sU7EE+l9wCmxDtBcnetJ6FIYOen7Yh50yAmWcG3531qBfErAv/Vcy1/oAzMc/pe10VYkxMtsvbHVncthG2+o4ce/WwI"
        "Sx+aIz771Y1cpUi7qPLAc9imzuS/oyOudG+yawN1/Suqeav7fQ8NY/PVgwIDAQAB";
    const std::string ec =
        "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEsi1vQA7zKxeH0y3m9T1r1q2onDJlPIuDEve978Fm3KeLXsMlL72pe2bE6pbGTZo6eNGFI7CNhNb8"
        "HwPAMJIk0Q==";
    // A good key with one byte behind it: the DER still starts with a readable key, so it is
    // refused just if the whole input has to be used up.
    Bytes der = pemBody(gatewayKeys().publicPEM);
    der.push_back(0);
    // The rows break different rules: encoding, key type, key size, exact length of the DER, and
    // length of the text. The last one starts with a good key, so nothing but what follows it can
    // be the reason.
    const struct {
        const char* name;
        std::string key;
    } refused[] = {
        {"bad Base64", "MIGf*MA0"},
        {"EC key", ec},
        {"2048 bits", rsa2048},
        {"trailing bytes", platform::crypto::base64Encode(der)},
        {"over 1023 characters", gatewayPublicKeyBase64() + std::string(1024, 'A')},
    };
    const APTaskInfoData info = APTaskInfoData::make();
    auto& bindings = alipay::APKKeychainBindings::sharedKeychainBindings();
    // Checks the key in force by name and by use: the tests' private key can recover the request
    // key just if the configured public key wrapped it. An ASSERT that fails in here leaves the
    // lambda, not the test, so the loop goes on to the next key.
    auto sendsWithTheConfiguredKey = [&](const char* name) {
        EXPECT_EQ(APaySecurity::sharedSecurity().publicKey(), gatewayPublicKeyBase64()) << name;
        std::int64_t zipType = 0;
        const auto body = APayFrame::reqDataWithProto(jsonBytes(kProtocol), bytesOf("{\"a\":1}"), zipType, info);
        ASSERT_TRUE(body) << name;
        const auto request = decodeRequest(*body);
        ASSERT_TRUE(request && request->hasEnvelope) << name;
        EXPECT_EQ(request->key, info.key()) << name;
    };
    for (const auto& c : refused) {
        // Pushed: not stored.
        bindings.removeObjectForKey("public_key");
        APaySecurity::sharedSecurity().savePublicKey(c.key);
        EXPECT_EQ(bindings.objectForKey("public_key"), std::nullopt) << c.name;
        sendsWithTheConfiguredKey(c.name);
        // Kept by an earlier run: passed over.
        bindings.setObject(c.key, "public_key");
        sendsWithTheConfiguredKey(c.name);
        // A good stored key stays in use when a bad one is pushed.
        bindings.setObject(std::string(APaySecurity::kBuiltInPublicKey), "public_key");
        APaySecurity::sharedSecurity().savePublicKey(c.key);
        EXPECT_EQ(APaySecurity::sharedSecurity().publicKey(), APaySecurity::kBuiltInPublicKey) << c.name;
    }
    // The stored key wins over the configured one; without either, the built-in one is used.
    APaySecurity::sharedSecurity().savePublicKey(std::nullopt);
    EXPECT_EQ(APaySecurity::sharedSecurity().publicKey(), APaySecurity::kBuiltInPublicKey);
    // Takes the sources away one by one: with the stored key gone the configured one counts, and
    // after the endpoint reset the built-in one does.
    bindings.removeObjectForKey("public_key");
    EXPECT_EQ(APaySecurity::sharedSecurity().publicKey(), gatewayPublicKeyBase64());
    platform::ServiceEndpointSettings::reset();
    EXPECT_EQ(APaySecurity::sharedSecurity().publicKey(), APaySecurity::kBuiltInPublicKey);
    const auto builtIn = platform::crypto::parseRSAPublicKeyBase64(APaySecurity::kBuiltInPublicKey);
    ASSERT_TRUE(builtIn);
    // 128 bytes are the 1024 bits that the frame's wrapped key length of 00128 stands for.
    EXPECT_EQ(builtIn->modulusBytes, 128u);

    // A configured key that can't be used makes requests with parameters
    // unsendable, never sent as their protocol piece alone.
    auto endpoints = platform::ServiceEndpointSettings::current();
    // Nothing is stored at this point, so the configured key is the one in turn, and its failure
    // does not lead on to the built-in key. A request without parameters needs no key and can
    // still be built.
    endpoints.cashierPublicKey = rsa2048;
    platform::ServiceEndpointSettings::set(endpoints);
    std::int64_t zipType = 0;
    EXPECT_FALSE(APayFrame::reqDataWithProto(jsonBytes(kProtocol), bytesOf("{\"a\":1}"), zipType, info));
    EXPECT_TRUE(APayFrame::reqDataWithProto(jsonBytes(kProtocol), std::nullopt, zipType, info));
}

TEST_F(AlipayGatewayFrame, RepliesDecodeByTheirZipTypeAndLengths) {
    const APTaskInfoData info = APTaskInfoData::make();
    const std::string key(info.key());
    const json result = {{"form", {{"onload", {{"name", "js://exit()"}}}}}};
    const json protocol = {{"data", {{"params", {{"p", 1}}}}}};
    const json keyProtocol = {{"data", {{"params", {{"public_key", "NEWKEY"}, {"p", 1}}}}}};
    // Puts bare length digits behind a good protocol piece, with no enciphered bytes after them.
    auto withLength = [&](const std::string& d) {
        Bytes b = replyBody(protocol, std::nullopt, key, false);
        b.insert(b.end(), d.begin(), d.end());
        return b;
    };
    // One byte is cut off, so the second length promises one more byte than the body has.
    Bytes pastEnd = replyBody(protocol, jsonBytes(result), key, true);
    pastEnd.pop_back();
    // Promises 40 bytes and brings two.
    Bytes shortProtocol = bytesOf("00040{}");

    // Zip type 0 reads the body as plain JSON, 1 as a frame with an uncompressed result, 2 as a
    // frame with a gzip result. A bad second length falls back to the whole protocol JSON, while a
    // bad protocol piece gives nothing. A public key in the protocol piece is returned alone,
    // ahead of the result. Lengths must be five plain digits, so "-0002" and "0x002" are refused
    // although number parsers may take them.
    const struct {
        const char* name;
        std::optional<Bytes> body;
        std::int64_t zipType;
        std::optional<json> expected;
    } cases[] = {
        {"plain JSON", jsonBytes(protocol), 0, json{{"p", 1}}},
        {"plain JSON with a key", jsonBytes(keyProtocol), 0, json{{"public_key", "NEWKEY"}}},
        {"plain JSON without params", jsonBytes(json{{"data", 1}}), 0, std::nullopt},
        {"plain text", bytesOf("busy"), 0, std::nullopt},
        {"gzip", replyBody(protocol, jsonBytes(result), key, true), 2, result},
        {"not compressed", replyBody(protocol, jsonBytes(result), key, false), 1, result},
        {"key in the protocol piece wins", replyBody(keyProtocol, jsonBytes(result), key, true), 2,
         json{{"public_key", "NEWKEY"}}},
        {"second length 00000", withLength("00000"), 2, protocol},
        {"second length cut short", withLength("000"), 2, protocol},
        {"second length past the end", pastEnd, 2, protocol},
        {"second length not digits", withLength("0001x"), 2, protocol},
        {"no body", std::nullopt, 2, std::nullopt},
        {"empty body", Bytes{}, 0, std::nullopt},
        {"under five bytes", bytesOf("0001"), 2, std::nullopt},
        {"protocol length 0", bytesOf("00000{}"), 2, std::nullopt},
        {"protocol length past the end", shortProtocol, 2, std::nullopt},
        {"protocol length not digits", bytesOf("0x002{}"), 2, std::nullopt},
        {"signed protocol length", bytesOf("-0002{}"), 2, std::nullopt},
        {"protocol not JSON", bytesOf("00002{]"), 2, std::nullopt},
        {"protocol too deep", bytesOf(fiveDigits(20000) + std::string(10000, '[') + std::string(10000, ']')), 2,
         std::nullopt},
        {"result not a dictionary", replyBody(protocol, jsonBytes(json::array({1})), key, true), 2, std::nullopt},
    };
    for (const auto& c : cases) {
        Reports reports;
        EXPECT_EQ(APayFrame::processRepData(c.body, c.zipType, info, false, reports.sink()), c.expected) << c.name;
        // A malformed body is not reported here: it yields its fallback or nothing, and the error
        // list stays empty.
        EXPECT_TRUE(reports.errors.empty()) << c.name;
    }
}

TEST_F(AlipayGatewayFrame, DecodingFailuresAreReportedForCashierRepliesOnly) {
    const APTaskInfoData info = APTaskInfoData::make();
    const APTaskInfoData other = APTaskInfoData::make();
    const json protocol = {{"data", {{"params", {{"p", 1}}}}}};
    const Bytes otherKey = replyBody(protocol, bytesOf("{\"a\":1}"), std::string(other.key()), true);
    // Enciphered under the right key but never compressed, so with zip type 2 it decrypts and then
    // fails to unpack.
    const Bytes notGzip = replyBody(protocol, bytesOf("{\"a\":1}"), std::string(info.key()), false);
    const Bytes gzipNotJson = replyBody(protocol, bytesOf("{\"a\":"), std::string(info.key()), true);
    // The empty key is not used, because replyBody returns after the protocol piece when there is
    // no result. The bytes added next declare a length of 5, which Triple DES blocks of 8 can't
    // make up.
    Bytes oddLength = replyBody(protocol, std::nullopt, "", false);
    for (char c : std::string("00005abcde")) oddLength.push_back(static_cast<std::uint8_t>(c));

    const struct {
        const char* name;
        Bytes body;
        std::vector<std::string> reported;
    } cases[] = {
        {"another request's key", otherKey, {"deCryptGzip(decrypt err)"}},
        {"not a multiple of 8", oddLength, {"deCryptGzip(decrypt err)"}},
        {"not gzip", notGzip, {"deCryptGzip(unzip err)"}},
        {"gzip of broken JSON", gzipNotJson, {}},
    };
    // Each body is decoded twice, as a cashier reply and then with the flag set that silences
    // reports. Both give no result; the difference lies in the reports alone. Broken JSON that
    // unpacked well is not reported in either case.
    for (const auto& c : cases) {
        Reports cashier, log;
        EXPECT_EQ(APayFrame::processRepData(c.body, 2, info, false, cashier.sink()), std::nullopt) << c.name;
        EXPECT_EQ(cashier.errors, c.reported) << c.name;
        EXPECT_EQ(APayFrame::processRepData(c.body, 2, info, true, log.sink()), std::nullopt) << c.name;
        EXPECT_TRUE(log.errors.empty()) << c.name;
    }
}

TEST_F(AlipayGatewayFrame, TidAndClientKeyAreStoredOnlyTogether) {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    auto& keychain = alipay::APKKeychainBindings::sharedKeychainBindings();
    // An empty or missing client key, a missing tid and a tid that is not a string: each leaves
    // both stores untouched, so a tid is never kept with a client key it doesn't belong to.
    for (const json& half : {json{{"tid", "T1"}, {"client_key", ""}}, json{{"tid", "T1"}}, json{{"client_key", "K1"}},
                             json{{"tid", 5}, {"client_key", "K1"}}}) {
        // The dictionary comes back unchanged even when nothing in it is stored.
        EXPECT_EQ(APayFrame::parseResponseDict(half), half);
        EXPECT_EQ(keychain.objectForKey("tid"), std::nullopt) << half;
        EXPECT_TRUE(defaults.objectForKey("clientKey").is_null()) << half;
    }
    const APTaskInfoData info = APTaskInfoData::make();
    // "K2" has two characters and is still stored, so the ten characters that
    // UIDeviceAPEX::saveTid asks for are not a rule on this path.
    const json both = {{"tid", "T2"}, {"client_key", "K2"}, {"x", 1}};
    // The protocol piece has no params to offer, so what is returned and stored comes from the
    // enciphered result.
    const Bytes body = replyBody(json{{"data", 1}}, jsonBytes(both), std::string(info.key()), true);
    EXPECT_EQ(APayFrame::processRepData(body, 2, info, false), both);
    // The pair is split over two stores: the tid goes to the keychain bindings, the client key to
    // the user defaults.
    EXPECT_EQ(keychain.objectForKey("tid"), "T2");
    EXPECT_EQ(defaults.stringForKey("clientKey"), "K2");
}

TEST_F(AlipayGatewayFrame, AUsablePublicKeyInAResultIsStored) {
    const std::string pushed = APaySecurity::kBuiltInPublicKey;  // any good key other than the configured one
    EXPECT_FALSE(APayFrame::needUpdatePublicKeyWithJson(std::nullopt));
    EXPECT_FALSE(APayFrame::needUpdatePublicKeyWithJson(json{{"tid", "T"}}));
    // A key the gateway pushes asks for a re-send either way; only a usable one is kept.
    EXPECT_TRUE(APayFrame::needUpdatePublicKeyWithJson(json{{"public_key", "K9"}}));
    // "K9" is no usable key, so the answer is true while the stored and the used key stay as they
    // were.
    EXPECT_EQ(alipay::APKKeychainBindings::sharedKeychainBindings().objectForKey("public_key"), std::nullopt);
    EXPECT_EQ(APaySecurity::sharedSecurity().publicKey(), gatewayPublicKeyBase64());
    EXPECT_TRUE(APayFrame::needUpdatePublicKeyWithJson(json{{"public_key", pushed}}));
    // The pushed key is in force at once, ahead of the configured one, so a re-send made now is
    // wrapped with it.
    EXPECT_EQ(APaySecurity::sharedSecurity().publicKey(), pushed);
    EXPECT_EQ(alipay::APKKeychainBindings::sharedKeychainBindings().objectForKey("public_key"), pushed);
}

TEST(AlipayGatewayHeaders, TheMspGzipHeaderNamesTheZipTypeInAnyCase) {
    // 2 stands for compressed, 1 for not compressed and 0 for no such header. An empty value
    // counts as false, but a null one as if the header were missing. "YES" and " 01" count as
    // true, the name has to match in full apart from case, and headers that are an array give 0.
    const struct {
        json headers;
        std::int64_t zipType;
    } cases[] = {
        {{{"Msp-Gzip", "true"}}, 2},  {{{"MSP-GZIP", "FALSE"}}, 1}, {{{"msp-gzip", "false"}}, 1},
        {{{"Msp-Gzip", "YES"}}, 2},   {{{"Msp-Gzip", " 01"}}, 2},   {{{"Msp-Gzip", "0"}}, 1},
        {{{"Msp-Gzip", ""}}, 1},      {{{"Msp-Gzip", nullptr}}, 0}, {{{"Content-Type", "x"}}, 0},
        {{{"Msp-Gzipx", "true"}}, 0}, {json::object(), 0},          {json::array(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(APayFrame::getZipTypeFromHeader(c.headers), c.zipType) << c.headers;
}

TEST(AlipayGatewayGzip, CompressionMatchesZlibAndUnpackingIsCapped) {
    Bytes text;
    // The changing numbers keep the text from being one plain repeat, so the two compressors have
    // real choices to agree on.
    for (int i = 0; i < 20000; ++i) {
        const std::string line = "{\"n\":" + std::to_string(i * 7919 % 1000) + "}";
        text.insert(text.end(), line.begin(), line.end());
    }
    // The bare zlib stream with the same settings.
    z_stream zs{};
    // The 31 is the largest window, 15 bits, plus 16, which asks zlib for a gzip header and
    // trailer.
    ASSERT_EQ(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // With this much room a single deflate call with Z_FINISH can complete, so no loop is needed.
    Bytes expected(deflateBound(&zs, text.size()));
    zs.next_in = text.data();
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = expected.data();
    zs.avail_out = static_cast<uInt>(expected.size());
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case and has to be cut to the bytes written before it can
    // be compared.
    expected.resize(zs.total_out);
    deflateEnd(&zs);

    const auto gz = APayFrame::gzipCompressWithData(text);
    ASSERT_TRUE(gz);
    // Byte equality is possible because zlib's default gzip header carries no time stamp.
    EXPECT_EQ(*gz, expected);
    EXPECT_EQ(APayFrame::gzipDecompressWithData(*gz), text);
    // Empty input is refused in both directions, not turned into an empty stream.
    EXPECT_FALSE(APayFrame::gzipCompressWithData({}));
    EXPECT_FALSE(APayFrame::gzipDecompressWithData({}));

    // zlib streams are taken too; cut or damaged streams are not.
    uLongf zlibSize = compressBound(text.size());
    Bytes zlibStream(zlibSize);
    // zlibSize goes in as the room available and comes back as the length written.
    ASSERT_EQ(compress(zlibStream.data(), &zlibSize, text.data(), text.size()), Z_OK);
    zlibStream.resize(zlibSize);
    EXPECT_EQ(APayFrame::gzipDecompressWithData(zlibStream), text);
    // A gzip stream ends with a four-byte CRC and a four-byte length; this cuts off the length,
    // though all the data is still there.
    EXPECT_FALSE(APayFrame::gzipDecompressWithData(Bytes(gz->begin(), gz->end() - 4)));
    Bytes damaged = *gz;
    // The CRC takes the bytes from 8 to 5 before the end, so 6 before the end is inside it.
    damaged[damaged.size() - 6] ^= 0xFF;  // the CRC
    EXPECT_FALSE(APayFrame::gzipDecompressWithData(damaged));

    // Output up to 16 MiB unpacks; one byte more does not.
    const Bytes atCap(APayFrame::kMaxGunzipOutput, 'z');
    // The cap is on the unpacked size: 16 MiB of one letter pack into a small stream, so the
    // length of the input would not give such a body away.
    const auto atCapGz = APayFrame::gzipCompressWithData(atCap);
    EXPECT_EQ(APayFrame::gzipDecompressWithData(*atCapGz), atCap);
    Bytes overCap = atCap;
    overCap.push_back('z');
    EXPECT_FALSE(APayFrame::gzipDecompressWithData(*APayFrame::gzipCompressWithData(overCap)));
}

}  // namespace

}  // namespace gateway_frame_tests
