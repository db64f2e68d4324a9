// Seeds for the Alipay connector's fuzz targets, made by the connector's own
// writers (the frame, the service encoders, the track record, the bridge).
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "connectors/alipay/gateway/APaySecurity.hpp"
#include "connectors/alipay/gateway/APayFrame.hpp"
#include "connectors/alipay/services/AFServiceHelper.hpp"
#include "connectors/alipay/tracking/MQPTrackModel.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "fuzz/SeedWriter.hpp"
#include "platform/Crypto.hpp"

namespace seedwriter {

using nlohmann::json;

// ---- Alipay cashier gateway ----

// Replies under the fixed request key of fuzz_alipay_gateway_reply, made by
// the frame's own gzip and the platform's 3DES.
void alipayGateway() {
    const std::string t = "fuzz_alipay_gateway_reply";
    // The 24 characters are the three 8-byte keys of triple DES. The target deciphers under this
    // same key, so changing it here alone would leave the enciphered pieces unreadable to it.
    const Bytes key = bytesOf("0123456789abcdefghijklmn");
    // Lengths are written as five decimal digits padded with zeros, so 57 becomes "00057". Only
    // sizes up to 99999 keep the field at its fixed width.
    auto five = [](std::size_t n) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%05zu", n);
        return bytesOf(buf);
    };
    // Lays out one framed reply: the mode byte, the protocol's length and its clear JSON, then the
    // length and bytes of the enciphered result. Without a result it stops after the protocol,
    // which lets a caller append a second part of its own.
    auto reply = [&](std::uint8_t mode, const json& protocol, const std::optional<json>& result, bool gzip) {
        const std::string proto = protocol.dump();
        Bytes out = Bytes{mode} + five(proto.size()) + bytesOf(proto);
        if (!result) return out;
        Bytes piece = bytesOf(result->dump());
        // Compression has to come before enciphering, because ciphertext hardly shrinks. The
        // length written after it counts the enciphered bytes, not the JSON or the gzip data.
        if (gzip) piece = *alipay::APayFrame::gzipCompressWithData(piece);
        const Bytes enciphered = *platform::crypto::encrypt(platform::crypto::Cipher::TripleDES, key, {}, piece);
        return out + five(enciphered.size()) + enciphered;
    };
    const json protocol = {{"data", {{"namespace", "com.alipay.mobilecashier"}, {"params", {{"p", 1}}}}}};
    // The reply carries two pairs of values, T1 and K1 as plain fields and T2 and K2 inside the
    // onload command, so the two sources can be told apart.
    const json routed = {{"end_code", "0"},
                         {"tid", "T1"},
                         {"client_key", "K1"},
                         {"form", {{"onload", {{"name", "js://update('x','T2','K2');js://wappay('https://w.example/','a=1')"}}}}}};
    // Mode 0 is followed directly by JSON, with no length fields and no enciphering, so it does
    // not go through reply().
    put(t, "plain.bin", Bytes{0} + bytesOf(json{{"data", {{"params", {{"tid", "T"}, {"client_key", "K"}}}}}}.dump()));
    put(t, "gzip.bin", reply(2, protocol, routed, true));
    put(t, "not-compressed.bin", reply(1, protocol, routed, false));
    put(t, "public-key.bin", reply(2, {{"data", {{"params", {{"public_key", "MIGf"}}}}}}, routed, true));
    // reply() returns early here, and the appended "00000" becomes the second length: a frame that
    // announces an empty result.
    put(t, "second-length-zero.bin", reply(2, protocol, std::nullopt, false) + bytesOf("00000"));
    // 0x82 is mode 2 with the top bit set as well; the piece is still compressed and enciphered as
    // for mode 2.
    put(t, "log.bin", reply(0x82, protocol, json{{"success", true}}, true));

    const std::string c = "fuzz_alipay_commands";
    // Base64 has no quotes, commas or brackets, so the JSON options can sit inside a single-quoted
    // command argument.
    const std::string options = platform::crypto::base64Encode(bytesOf(json{{"bar", {{"hide", true}}}}.dump()));
    put(c, "update-and-wappay.txt", std::string("js://update('x','T1','K1');js://wappay('https://w.example/','a=1')"));
    // The last two arguments are commands themselves, so brackets appear inside quotes and must
    // not end the outer call.
    put(c, "confirm.txt", std::string("js://confirm('T','M','OK','No','js://exit()','js://download(https://d.example/)')"));
    put(c, "openweb.txt", "loc:openweb('https://h.example/','Title','" + options + "')");
    // A command with no argument list at all.
    put(c, "download.txt", std::string("js://download"));

    const std::string k = "fuzz_public_key";
    put(k, "built-in.txt", std::string(alipay::APaySecurity::kBuiltInPublicKey));
    // A 512-bit key made once by the platform's key generator (a fixed one,
    // so that the seeds stay the same from one run to the next).
    const std::string rsa512 =
        "MFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAI+K4Vr+mD/mJDNiO4o5lcJT/dDw+6ak\n"
        "fCJwbIw7oYhXVWa7PPZ4aVF8ctBjZfWfl4hU5pIwN1gMFh4FBS6I0nkCAwEAAQ==\n";
    put(k, "rsa-512.txt", rsa512);
    // The same key as raw DER bytes, so the target starts from both the text and the binary form.
    put(k, "rsa-512.der", platform::crypto::base64Decode(rsa512, true));

    const std::string g = "fuzz_alipay_config";
    // Numbers are given as strings, one of them negative, and one value is null, so the reader's
    // conversions meet each of these forms.
    put(g, "config.json", json{{"launchAppSwitch", json::array({{{"scheme", "alipays"}}, {{"scheme", "alipay"}}})},
                               {"deg_log_mcgw", "10000"},
                               {"disable_universal_link", "-1"},
                               {"configQueryInterval", "30"},
                               {"tbreturl", nullptr}}
                              .dump());
    put(g, "error.json", json{{"error", "busy"}}.dump());
    // Valid JSON whose top level is an array of mixed types, where the other two seeds have an
    // object.
    put(g, "not-a-dictionary.json", json::array({1, "2", nullptr}).dump());
}

// ---- Alipay wallet service replies ----

// Wallet replies to service calls: reply URLs by our scheme and the
// universal-link pages that carry them, from the service encoders.
void walletServiceReplies() {
    const std::string t = "fuzz_alipay_service_reply";
    // A fixed session keeps the seed files identical from one run to the next.
    const std::string session = "00000000-0000-4000-8000-000000000001";
    auto base64Text = [](const std::string& text) { return platform::crypto::base64Encode(text.data(), text.size()); };
    auto reply = [&](const json& payload, const std::string& prefix = "demoapp://apmqpdispatch?") {
        return prefix + base64Text(payload.dump());
    };
    // The first byte chooses how the target delivers the text: 0 as an opened URL, 1 as a
    // universal-link page. The NUL is built by count because a "\0" literal would convert to an
    // empty string.
    auto asURL = [](const std::string& url) { return std::string(1, '\0') + url; };
    auto asActivity = [](const std::string& page) { return std::string(1, '\1') + page; };
    const std::string ok = reply({{"session", session}, {"result", {{"code", "9000"}, {"memo", "ok"}}}});
    put(t, "reply.bin", asURL(ok));
    put(t, "reply-app-token.bin",
        asURL(reply({{"session", session}, {"result", {{"type", "appToken"}, {"appToken", "tok"}}}})));
    put(t, "reply-no-session.bin", asURL(reply({{"result", json::object()}})));
    put(t, "reply-result-text.bin", asURL(reply({{"session", session}, {"result", "text"}})));
    put(t, "reply-array.bin", asURL(reply(json::array({session}))));
    // Built by hand to nest 100 objects around the number 1: 500 characters of openings, the digit
    // and 100 closings, 601 in all before Base64.
    put(t, "reply-deep.bin",
        asURL("demoapp://apmqpdispatch?" + base64Text(nested("{\"a\":", "}", 100, "1"))));
    // The percent sign is outside the Base64 alphabet, and "%%%" is no valid URL escape either.
    put(t, "reply-not-base64.bin", asURL("demoapp://apmqpdispatch?%%%"));
    // Three layers: the token JSON is escaped as a query value, the wallet URL holding it becomes
    // a payload field, and the whole payload is Base64 under the dispatch prefix.
    const std::string dispatch =
        reply({{"scheme", "demoapp"},
               {"session", session},
               {"mqpURL", "alipays://platformapi/startapp?appId=20000067&mqpLoc=" +
                              alipay::AFServiceHelper::queryComponentEncode(
                                  json{{"token", "EP1x_1"}, {"externAppToken", "t"}}.dump())}},
              "apmqpdispatch://dispatch/payload?");
    put(t, "dispatch.bin", asURL(dispatch));
    // The whole reply URL travels as one query value, so it is escaped to keep its own "?" and
    // Base64 signs from being read as part of the page's address.
    put(t, "universal-link.bin",
        asActivity("https://app.example.com/cb/apmqpdispatch?scheme=" + alipay::MMPTools::urlEncode(ok)));
    put(t, "universal-link-no-scheme.bin", asActivity("https://app.example.com/cb/apmqpdispatch/?x=1"));
    put(t, "landing.bin",
        asURL("https://wallet.example.com/p/s/i?scheme=" +
              alipay::MMPTools::urlEncode("alipays://platformapi/startapp?ap_link_token=EP1x_1&mqpLoc=%7B%7D")));
}

// Order strings, recorded URL texts, versions and a stored log record for
// fuzz_alipay_track_text (selector byte first).
void alipayTrackText() {
    const std::string t = "fuzz_alipay_track_text";
    // The selector is a byte value, not a digit character: sel(0, ...) starts with a NUL, which
    // the count constructor keeps.
    auto sel = [](char selector, const std::string& text) { return std::string(1, selector) + text; };
    // Mixes quoted and bare values in one order string.
    put(t, "order.bin", sel(0, "partner=\"P\"&out_trade_no=\"X\"&user_id=U&biz_type=trade"));
    put(t, "order-biz-content.bin",
        sel(0, "app_id=A&biz_content=" + alipay::MMPTools::urlEncode(json{{"out_trade_no", "B7"}}.dump())));
    // appToken occurs twice, as a direct parameter and inside the escaped JSON of q, so a search
    // of the top level alone finds only the first.
    put(t, "url-tokens.bin",
        sel(1, "alipays://x?appToken=a&externAppToken=b&ap_link_token=EP1" + std::string(32, 'a') + "_1&q=" +
                   alipay::MMPTools::urlEncode(json{{"appToken", "c"}}.dump())));
    // Two versions split by a newline. The second has a part of twenty nines, too large for a
    // 64-bit integer, and a negative part.
    put(t, "versions.bin", sel(2, "10.1.87.6000\n99999999999999999999.-3"));
    put(t, "hex.bin", sel(3, "#108EE9%zz+"));
    auto record = alipay::MQPTrackModel::initWithOrderInfo("trade_no=T");
    // The header's id, time and device pieces as a fixed record has them.
    record->logId = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
    record->logTime = "2024-05-06 07:08:09:010";
    // Repeats the time in logTime; change both together to keep the header consistent.
    record->sdkInfo = "(iphone,3,15.8.30,h.a.3.8.17,com.alipay.mcpay,5.0.0,-,2024-05-06 07:08:09:010,-)";
    record->tidInfo = "(TID0123456789,UTDID0123456789,-,-,-)";
    auto track = alipay::MQPNormalTrack::initTrackWithCurrView("v", "biz", "eptyp|1|pay");
    // Fixed for the same reason as the header's time: a clock reading would change the seed on
    // every run.
    track.currTime = "07:08:09:010";
    record->addNormalTrack(track);
    record->addErrorTrack(alipay::MQPErrorTrack(3, "Signal Lost 11", "(\n    \"frame\"\n)"));
    // The selector must go in front of the bytes, so the optional is opened here instead of being
    // handed to put(). An empty archive still has to raise the failure count, or the writer would
    // exit with success.
    if (auto archive = record->archive()) put(t, "record.bin", prefixed(4, *archive));
    else ++g_failures;
}

// Bridge URLs, native-function queries, exit results and literal texts for
// fuzz_alipay_bridge (selector byte first), made with the connector's URL
// coding and Base64.
void alipayBridge() {
    const std::string t = "fuzz_alipay_bridge";
    auto sel = [](char selector, const std::string& text) { return std::string(1, selector) + text; };
    auto base64Text = [](const std::string& text) { return platform::crypto::base64Encode(text.data(), text.size()); };
    const std::string paid = base64Text(json{{"name", "loc:setResult('paid','9000','ok')"}}.dump());
    // Two statements joined by a semicolon in one name, with different result codes.
    const std::string two =
        base64Text(json{{"name", "loc:setResult('a','4000','x');loc:setResult('b','6001','y')"}}.dump());
    // Base64 may contain "+", "/" and "=", which have meanings of their own in a query, hence the
    // escaping on top.
    put(t, "on-exit.bin", sel(0, "alipayjsbridge://onExit?result=" + alipay::MMPTools::urlEncode(paid)));
    put(t, "set-title.bin", sel(0, "alipayjsbridge://setTitle?title=" + alipay::MMPTools::urlEncode("\xE6\x94\xAF")));
    put(t, "back-button.bin", sel(0, "alipayjsbridge://showBackButton?bshow=true&show=0"));
    put(t, "push-window.bin",
        sel(1, "func=pushWindow&cbId=3&data=" +
                   alipay::MMPTools::urlEncode(json{{"url", "https://a.example/"}, {"title", "T"}}.dump())));
    put(t, "sdk-info.bin", sel(1, "func=sdkInfo&cbId=7&data="));
    // The result is wrapped three times: Base64 inside JSON inside an escaped query value. The
    // next seed gives the same Base64 bare.
    put(t, "exit.bin", sel(1, "func=exit&cbId=1&data=" + alipay::MMPTools::urlEncode(json{{"result", two}}.dump())));
    put(t, "statements.bin", sel(2, two));
    // The three bytes are U+2028, a line separator that older JavaScript does not accept inside a
    // string literal. The literal is split before "e" because that letter is a hex digit and would
    // otherwise be taken into the \xA8 escape.
    put(t, "literal.bin", sel(3, "a'b\"c\\d<\xE2\x80\xA8" "e"));
}

// Web payment pages on the default interception hosts and authorisation
// result URLs for fuzz_alipay_intercept (selector byte first); query values
// are written with the connector's URL coding and the wallet's JSON.
void alipayInterception() {
    const std::string t = "fuzz_alipay_intercept";
    auto sel = [](char selector, const std::string& text) { return std::string(1, selector) + text; };
    auto enc = [](const std::string& text) { return alipay::MMPTools::urlEncode(text); };
    const std::string trade = "https://trade.webpay.example/w/trade_pay.do?";
    // The values keep literal quotes around them, and show_url holds an $OrderId$ placeholder
    // under its escaping.
    put(t, "trade-quoted.bin",
        sel(0, trade + "trade_no=\"T1\"&payPhaseId=\"P1\"&app_name=\"tb\"&extern_token=\"E1\"&show_url=\"" +
                   enc("http://s.example/$OrderId$") + "\""));
    put(t, "trade-cid.bin", sel(0, "https://cashier.webpay.example/w/trade_pay.do?alipay_trade_no=T2&cid=C2"));
    // The escaped comma keeps both trade numbers in one value, while return_url is left unescaped.
    put(t, "batch.bin", sel(0, "https://trade-prod.webpay.example/batch_payment.do?trade_nos=" + enc("B1,B2") +
                                   "&sid=S&return_url=http://r.example/"));
    put(t, "direct-pay.bin",
        sel(0, "https://cashier.webpay.example/home/exterfaceAssign.htm?service=alipay.wap.create.direct.pay.by.user"));
    put(t, "request-token.bin",
        sel(0, "https://wapgw.webpay.example/service/rest.htm?req_data=" +
                   enc("<direct_trade_create_req><request_token>RT</request_token></direct_trade_create_req>")));
    put(t, "mobile-pay.bin", sel(0, "https://cashier.webpay.example/cashier/mobilepay.htm?o=1"));
    // The path and parameters look like a payment page, but the host is not one of the
    // interception hosts.
    put(t, "other-host.bin", sel(0, "https://shop.example/w/trade_pay.do?trade_no=T&app_name=a&extern_token=e"));
    // "x=1=2" has a second equals sign and "y" has none, which tests where a pair is split.
    put(t, "auth-result.bin", sel(1, "demoapp://platformapi/?resultStatus=9000&auth_code=A1&x=1=2&y"));
    const json answer{{"memo", {{"ResultStatus", "9000"}, {"result", "auth_code=A2"}, {"memo", ""}}}};
    // The whole query is one escaped JSON text, not name and value pairs as in the seed before.
    put(t, "auth-v2-result.bin", sel(2, "demoapp://safepay/?" + enc(answer.dump())));
}

// Addresses a web cashier page navigates to for fuzz_alipay_web_policy
// (selector byte first: service, host list, return prefix), query values
// written with the connector's URL coding.
void alipayWebPolicy() {
    const std::string t = "fuzz_alipay_web_policy";
    // Here the selector's bits act as separate switches: 3 sets the lowest two, 5 the first and
    // third, 7 all three.
    auto sel = [](char selector, const std::string& text) { return std::string(1, selector) + text; };
    auto enc = [](const std::string& text) { return alipay::MMPTools::urlEncode(text); };
    put(t, "allowed.bin", sel(3, "https://cashier.webpay.example/pay?x=1#top"));
    // The host lies between a user name with password and a port, so taking the text up to the
    // first colon would give the wrong one.
    put(t, "unknown-host.bin", sel(3, "https://user:pw@evil.example:8443/p"));
    // Colons inside the brackets belong to the address; only the one after "]" starts the port.
    put(t, "ipv6-host.bin", sel(3, "https://[::1]:8080/p"));
    put(t, "quit.bin", sel(1, "sdklite://h5quit?result=" + enc("9000") + "&memo=" + enc("ok=1")));
    // Scheme and host are case-insensitive in URLs, so this should compare equal to a lower-case
    // return prefix on those parts.
    put(t, "return.bin", sel(5, "HTTPS://RETURN.example/back?out_trade_no=1&trade_status=TRADE_SUCCESS&a=b=c"));
    put(t, "wallet.bin", sel(0, "alipays://platformapi/startapp?appId=20000067"));
    put(t, "bridge.bin", sel(1, "alipayjsbridge://setTitle?title=" + enc("T")));
    put(t, "monitor.bin", sel(1, "alipaymonitor://x"));
    put(t, "blank-in-url.bin", sel(3, "https://a.example/a b"));
    put(t, "no-scheme.bin", sel(7, "//a.example/p?q"));
    // A scheme must begin with a letter, so "1http" is not one.
    put(t, "bad-scheme.bin", sel(7, "1http://a.example/"));
}

// Crash notes and gateway replies for fuzz_alipay_track_upload (selector
// byte first: the framed upload when odd), the reply written with the
// wallet's JSON.
void alipayTrackUpload() {
    const std::string t = "fuzz_alipay_track_upload";
    // A NUL separates the note from the reply, so a note must not contain one. The reply is dumped
    // JSON, in which control characters are escaped, so it brings no NUL of its own.
    auto seed = [](char selector, const std::string& note, const json& reply) {
        return std::string(1, selector) + note + std::string(1, '\0') + reply.dump();
    };
    const std::string symbols = "#name SIGSEGV\n#symbols\n0 app 0x1\n1 libc 0x2\n#end\n";
    const std::string text = "#name NSRangeException\n#text\nindex 3 beyond\nbounds\n#end\n";
    put(t, "mdap-ok.bin", seed(0, symbols, {{"responseHrader", {{"Http-Status", 200}}}, {"code", "200"}}));
    // The status is text here and the code a floating-point 200.0, against a number and a text in
    // the seed before.
    put(t, "mdap-refused.bin", seed(0, text, {{"responseHrader", {{"Http-Status", "500"}}}, {"code", 200.0}}));
    put(t, "framed-ok.bin", seed(1, symbols + text, {{"result", true}}));
    // The result is the text "true", not the boolean, and the note stops right after opening its
    // symbols block.
    put(t, "framed-text-result.bin", seed(1, "#name a\n#symbols", {{"result", "true"}}));
    put(t, "unclosed.bin", seed(0, "#name x\n#text\nno end", json::array({1})));
    // Three names without any body, the last without a newline; the nullptr is dumped as the JSON
    // text null.
    put(t, "names-only.bin", seed(1, "#name \n#name \n#name", nullptr));
    put(t, "empty-note.bin", seed(0, "", {{"code", 200}}));
}

// Replies of the connector's HTTP operation for fuzz_alipay_url_reply
// (selector byte first: byte range, second run), bodies in the platform's
// text encodings.
void alipayURLReplies() {
    const std::string t = "fuzz_alipay_url_reply";
    // The head begins with the bare status code, and an empty line parts it from the body as in
    // HTTP.
    auto reply = [](char selector, const std::string& head, const std::string& body) {
        return std::string(1, selector) + head + "\r\n\r\n" + body;
    };
    put(t, "json.bin", reply(0, "200\r\nContent-Type: application/json; charset=utf-8", R"({"result":"ok"})"));
    // Four bytes that form two GBK characters and are not valid UTF-8, so the declared charset
    // decides whether they decode.
    put(t, "gbk.bin", reply(0, "200\r\nContent-Type: text/plain; charset=GBK", "\xD6\xA7\xB8\xB6"));
    // lit() is needed because the body holds NULs, at which a plain conversion from the literal
    // would stop.
    put(t, "latin1-pieces.bin",
        reply(2, "200\r\nContent-Type: text/html; charset=\"iso-8859-1\"\r\nContent-Length: 9", lit("caf\xE9\0 \0bar")));
    // Content-Range ends are inclusive, so 0-3 covers exactly the four bytes of "abcd" out of ten.
    put(t, "range-continues.bin", reply(1, "206\r\nContent-Range: bytes 0-3/10", "abcd"));
    // Starts at byte 5, leaving byte 4 uncovered after a first part of 0-3. Selector 3 asks for
    // both the byte range and the second run.
    put(t, "range-gap.bin", reply(3, "206\r\nContent-Range: bytes 5-8/10", "efgh"));
    // Status 200 with "*" for the range and all ten bytes: the server sent the whole body to a
    // range request.
    put(t, "range-whole.bin", reply(1, "200\r\nContent-Range: bytes */10", "0123456789"));
    put(t, "unknown-charset.bin", reply(0, "500\r\nContent-Type: text/plain; charset=x-none", "\xFF\xFE"));
    // Only the selector byte, so the target meets a reply with no head, separator or body.
    put(t, "no-head.bin", std::string(1, '\0'));
}

}  // namespace seedwriter
