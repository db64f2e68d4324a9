// Seeds for the fuzz targets of the risk component: its Base64 forms and
// sealed records, its RPC replies and its cookies.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"
#include "APSecSecuritySDK/Sources/common/ASSCryptoRoutines.hpp"
#include "APSecSecuritySDK/Sources/rpc/ASSSecurityGTMBase64.hpp"
#include "APSecSecuritySDK/Sources/rpc/APHTTPCookieMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTJsonEncoderMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTNumberMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDHelper.hpp"
#include "fuzz/SeedWriter.hpp"

namespace seedwriter {

using nlohmann::json;

// ---- Risk component records ----

void riskCodecs() {
    using apsec::ASSSecurityGTMBase64;
    const std::string t = "fuzz_risk_codecs";
    // A sibling component's record: the record cipher, then web-safe Base64.
    auto siblingRecord = [](const std::string& plain) -> std::optional<std::string> {
        auto sealed = apsec::routines::componentEncrypt(bytesOf(plain));
        // A failed encryption is passed on as an empty optional, since the bytes are dereferenced
        // next.
        if (!sealed) return std::nullopt;
        return ASSSecurityGTMBase64::stringByWebSafeEncodingData(*sealed, false);
    };
    // The literal ends in a NUL byte, which a plain conversion from a C string would drop. With it
    // there are 22 bytes, one more than a multiple of three, so the encoding ends in two padding
    // signs.
    put(t, "standard.txt", ASSSecurityGTMBase64::stringByEncodingData(bytesOf(lit("any carnal pleasure.\xff\x00"))));
    // These bytes split into the values 62, 63 and 60. Standard Base64 writes +/8= and the bare
    // web-safe form -_8, so both differing characters and the absent padding are covered.
    put(t, "websafe-bare.txt", ASSSecurityGTMBase64::stringByWebSafeEncodingData(Bytes{0xfb, 0xff}, false));
    std::string wrapped = ASSSecurityGTMBase64::stringByEncodingData(Bytes(120, 0xa5)).value_or("");
    // Each step is 76 characters plus the two just inserted. The 160 characters from 120 bytes get
    // breaks at 76 and 154, giving lines of 76, 76 and 8. If encoding failed, the text is empty
    // and the loop does not run.
    for (std::size_t i = 76; i < wrapped.size(); i += 78) wrapped.insert(i, "\r\n");
    put(t, "wrapped.txt", wrapped);
    // The NUL follows a complete group, YWJj for "abc", with more characters behind it.
    put(t, "nul-stop.bin", lit("YWJj\0YQ=x"));
    // Three separate faults: data after a padding sign, a group with one data character, and YR==,
    // whose unused low bits are not zero as they would be in YQ==.
    put(t, "bad-padding.txt", std::string("YQ=x Y=== YR=="));
    // The group YWJj is broken up by whitespace of several kinds, then followed by two non-ASCII
    // bytes and a stray padding sign.
    put(t, "skipped.bin", lit("Y\tW\nJ\vj\f\r \xa0\xff="));
    put(t, "own-record.txt", apsec::ASSCommonUtils::encryptWithAESandBASE64(
                                 json{{"apdid", "A"}, {"statichash", "H"}, {"token", "T"}, {"time", "1"}}.dump()));
    put(t, "own-switches.txt", apsec::ASSCommonUtils::encryptWithAESandBASE64(
                                   json{{"vkeytokenon", 1}, {"vkeydataon", 0}, {"loguploadon", 1}, {"gidon", 0}}.dump()));
    // Here the identifier sits one level down, under value; the apdidc record below holds its text
    // directly.
    put(t, "sibling-apdid.txt", siblingRecord(json{{"apdid", {{"value", "APDID"}}}}.dump()));
    put(t, "sibling-apdidc.txt", siblingRecord(json{{"apdidc", "client"}}.dump()));
    put(t, "sibling-wrong-type.txt", siblingRecord(json{{"apdid", {{"value", 5}}}}.dump()));
    put(t, "deep.txt", nested("[", "]", 200));
    // A packed identifier record, raw and as the Base64 text of a preference.
    const Bytes record{0x5f, 0x5e, 0x10, 0x00, 0x12, 0x34, 0x56, 0x78, 0x03, 0x00,
                       0x0a, 0x0b, 0x0c, 0x0d, 0x01, 0x02, 0x03, 0x04};
    // Packing can give nothing, so the Base64 form is made only after the check.
    auto packed = apsec::UTDIDHelper().pack(record);
    put(t, "packed.bin", packed);
    if (packed) put(t, "packed-base64.txt", ASSSecurityGTMBase64::stringByEncodingData(*packed));
}

// ---- Risk component RPC replies and cookies ----

void rpcReplies() {
    using namespace apsec;
    const std::string t = "fuzz_rpc_decoder";
    auto encode = [](const RpcValue& v) { return DTJsonEncoderMXXTIY::encoder()->encodeObject(v); };
    // One entry gathers many conversions: text that needs escaping, digits held as text, and an
    // integer too large for a byte. 9007199254740993 is 2^53 + 1, which a double rounds to
    // 9007199254740992.
    const RpcValue entry = RpcValue::dictionary(
        {{"name", RpcValue("a\"b\n")}, {"when", RpcValue::date(1.5)}, {"count", RpcValue("123")},
         {"flags", RpcValue::integer(300)}, {"on", RpcValue::boolean(true)}, {"ratio", RpcValue::real(0.25)},
         {"byKey", RpcValue::dictionary({{"k", RpcValue("9007199254740993")}})},
         {"children", RpcValue::array({RpcValue::dictionary({{"name", RpcValue::integer(5)}}), RpcValue::null()})}});
    // The encoded result is spliced in unquoted, so it has to be valid JSON by itself.
    auto envelope = [&](const RpcValue& result) {
        return "{\"resultStatus\":1000,\"memo\":\"ok\",\"result\":" + encode(result) + "}";
    };
    put(t, "model.json", envelope(RpcValue::dictionary({{"next", entry}, {"name", RpcValue("top")}})));
    put(t, "array.json", envelope(RpcValue::array({entry, RpcValue::integer(1), RpcValue("x")})));
    put(t, "typed.json", encode(RpcValue::dictionary({{"result", RpcValue(DTNumberMXXTIY::initWithInt(7))}})));
    // The result key is present with a null value, which is not the same as the missing key in the
    // failure reply.
    put(t, "null-result.json", encode(RpcValue::dictionary({{"result", RpcValue::null()}})));
    put(t, "failure.json", std::string("{\"resultStatus\":\"0999\",\"memo\":\"busy\",\"tips\":\"\"}"));
    put(t, "not-object.json", std::string("[1,\"2\",true]"));
    put(t, "deep.json", nested("[", "]", 100));
}

void rpcCookies() {
    const std::string t = "fuzz_rpc_cookies";
    const apsec::APHTTPCookieMXXTIY cookie(
        {{"Name", "sid"}, {"Value", "v1"}, {"sid", "v1"}, {"Domain", ".example.com"}, {"Path", "/"}});
    put(t, "description.txt", cookie.description());
    put(t, "header-field.txt", cookie.requestHeaderField() + "; path=/p; Domain=.b.example.com");
    // One comma belongs to the date and the other precedes a new pair, so splitting at every comma
    // would cut the date after "Wed".
    put(t, "expires-comma.txt", std::string("id=7; Expires=Wed, 21 Oct 2026 07:28:00 GMT; Domain=example.com, x=y"));
    // Covers a second equals sign within a value, empty parts, a part with no name and a name with
    // no value.
    put(t, "odd-parts.txt", std::string(" a = b = c ;;=;flag; ,,=x"));
}

}  // namespace seedwriter
