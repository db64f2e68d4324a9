// Seeds for the WeChat connector's fuzz targets: its models and message
// dictionaries made by its own archivers, launch and answer URLs, and the
// QR-code login's first answer with a QR image made by the platform's PNG
// encoder, then scan states, NUL-separated.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/wechat/AppCommunicateData.hpp"
#include "connectors/wechat/WXApi.hpp"
#include "connectors/wechat/WXInternalModels.hpp"
#include "connectors/wechat/WeChatApiUtil.hpp"
#include "fuzz/SeedWriter.hpp"
#include "platform/Crypto.hpp"
#include "platform/Image.hpp"
#include "platform/KeyedArchiver.hpp"
#include "platform/PropertyList.hpp"

namespace seedwriter {

using nlohmann::json;

namespace {

// Turns a converted message into file bytes, binary by default. Nothing comes back when the
// message holds no property list or the writer fails, so callers can pass the result straight to
// put.
std::optional<Bytes> messageBytes(const wechat::AppCommunicateData& d, bool xml = false) {
    if (!d.propertList()) return std::nullopt;
    const platform::PlistValue value(*d.propertList());
    if (!xml) return platform::writeBinaryPropertyList(value);
    // The XML form is written from JSON, so the property list is converted first; the binary form
    // takes it directly.
    auto text = platform::writeXMLPropertyList(platform::plistToJSON(value));
    if (!text) return std::nullopt;
    return bytesOf(*text);
}

// A request or a response as the message dictionary that carries it; nothing
// when it does not convert.
std::optional<Bytes> requestBytes(const std::shared_ptr<wechat::BaseReq>& req) {
    // The message object is local, so its property list is serialised before it goes out of scope.
    wechat::AppCommunicateData d;
    if (!d.ReqToData(req)) return std::nullopt;
    return messageBytes(d);
}
std::optional<Bytes> responseBytes(const std::shared_ptr<wechat::BaseResp>& resp) {
    wechat::AppCommunicateData d;
    // Mirrors requestBytes for the answering direction; a failed conversion stops here, before any
    // property list is read.
    if (!d.RespToData(resp)) return std::nullopt;
    return messageBytes(d);
}

}  // namespace

// ---- Models ----

void wechatModels() {
    const std::string t = "fuzz_wechat_models";
    wechat::AppRegisterInfo info;
    info.setAppID(std::string("wx0123456789abcdef"));
    info.setAppName(std::string("Example"));
    info.setAppName4ZhTw(std::string("\xE7\xAF\x84\xE4\xBE\x8B"));
    info.setAppInstallUrl(std::string("https://example.com/app"));
    info.setAppInfoVer(7);
    info.setNeedUpdateIcon(true);
    // The model object is archived itself, so the key names and value types come from its own
    // encoding and not from a copy kept here.
    put(t, "register-info.archive", platform::KeyedArchiver::archivedData(info));
    wechat::AppSettingItem item;
    item.setAppID(std::string("wx0123456789abcdef"));
    item.setOpenID(std::string("o-123"));
    item.setFlag(5);
    item.setAppAddedByUser(true);
    put(t, "setting-item.archive", platform::KeyedArchiver::archivedData(item));
    // Archives a plain dictionary in place of a model, with a number where setAppID takes text and
    // text where setFlag takes a number.
    put(t, "wrong-types.archive", platform::KeyedArchiver::archivedData(json{{"appID", 12}, {"flag", "x"}}));
    put(t, "nul-in-string.xml", nulInsideString());
}

// ---- WeChat messages and launch URLs ----

void messageDictionaries() {
    using namespace wechat;
    const std::string t = "fuzz_message_dictionary";
    // Both hooks are set on the class, not on one message, so they have to be in place before the
    // first conversion below. The probe reports no size for an image, and universal links count as
    // supported.
    AppCommunicateData::setImageProbe([](const WXBytes&) -> std::optional<WXSize> { return std::nullopt; });
    AppCommunicateData::setUniversalLinkSupport([] { return true; });

    auto textReq = std::make_shared<SendMessageToWXReq>();
    textReq->setBText(true);
    textReq->setText(std::string("hello \xE4\xBD\xA0\xE5\xA5\xBD"));
    AppCommunicateData text;
    // The result is not tested here: messageBytes gives nothing if no property list was made.
    // Keeping the message lets one conversion supply both the binary and the XML file.
    text.ReqToData(textReq);
    put(t, "text.bplist", messageBytes(text));
    put(t, "text.xml", messageBytes(text, true));

    // Built from the inside out: the page goes into the media message, and that into the request.
    // The BText flag is left unset, unlike in the text request above.
    auto page = WXWebpageObject::object();
    page->setWebpageUrl(std::string("https://example.com/a?b=c"));
    auto msg = WXMediaMessage::message();
    msg->setTitle(std::string("t\xC3\xA9"));
    msg->setDescription(std::string("d"));
    msg->setMediaObject(page);
    auto share = std::make_shared<SendMessageToWXReq>();
    share->setMessage(msg);
    share->setScene(1);
    put(t, "share-webpage.bplist", requestBytes(share));

    auto auth = std::make_shared<SendAuthReq>();
    auth->setScope(std::string("snsapi_userinfo"));
    // The same state value goes into the answer below, as an OAuth state is echoed back to the
    // sender.
    auth->setState(std::string("s1"));
    put(t, "auth-req.bplist", requestBytes(auth));

    auto authResp = std::make_shared<SendAuthResp>();
    authResp->setCode(std::string("code-1"));
    authResp->setState(std::string("s1"));
    put(t, "auth-resp.bplist", responseBytes(authResp));

    auto shareResp = std::make_shared<SendMessageToWXResp>();
    shareResp->setErrCode(-2);
    shareResp->setErrStr(std::string("cancelled"));
    put(t, "share-resp.bplist", responseBytes(shareResp));

    put(t, "nul-in-string.xml", nulInsideString());
    // The root is an array, so the property list is well formed but is no message dictionary.
    put(t, "not-a-dict.xml", platform::writeXMLPropertyList(json::array({1, 2})));
    // Each value has an unsuitable type or range; 1e300 is a valid double that no 64-bit integer
    // can hold.
    put(t, "wrong-types.bplist", platform::writeBinaryPropertyList(json{{"command", json::array()}, {"result", "x"}, {"scene", 1e300}}));
}

void launchURLs() {
    using namespace wechat;
    const std::string t = "fuzz_launch_url";
    auto pay = std::make_shared<PayReq>();
    pay->setPartnerId(std::string("p"));
    pay->setPrepayId(std::string("pp"));
    pay->setNonceStr(std::string("n"));
    pay->setPackage(std::string("Sign=WXPay"));
    pay->setSign(std::string("s"));
    put(t, "pay.url", WXApi::genExtraUrlByReq(pay, nullptr));
    auto web = std::make_shared<OpenWebviewReq>();
    // This address has its own question mark, ampersand and non-ASCII bytes, so placing it inside
    // another URL's query depends on escaping.
    web->setUrl(std::string("https://a/b?c=1&d=\xC3\xA9"));
    put(t, "webview.url", WXApi::genExtraUrlByReq(web, nullptr));
    auto qr = std::make_shared<WXQRCodePayReq>();
    // Space, plus and percent are the characters most easily confused by URL escaping: a plus can
    // be read as a space, and a bare percent as the start of an escape.
    qr->setCodeContent(std::string("c d+e%"));
    put(t, "qrpay.url", WXApi::genExtraUrlByReq(qr, nullptr));
    // Each value is escaped before it is joined. Otherwise the "&c=d" within the code would read
    // as a separate parameter.
    put(t, "reply.url", "wx0123456789abcdef://oauth?code=" + wxApi_stringByEscapingForURLArgument("a b&c=d\xE4\xBD\xA0") +
                            "&state=" + wxApi_stringByEscapingForURLArgument("s/1") + "&lang=zh_CN");
    put(t, "pay-reply.url", std::string("wx0123456789abcdef://pay/?returnKey=&ret=0"));
    put(t, "universal-link.url", std::string("https://example.com/app/wx0123456789abcdef/oauth?code=x&state=y"));
    // In turn: a percent sign with no digits, digits that are not hexadecimal, a UTF-8 lead byte
    // alone, two bytes invalid in UTF-8, a literal backslash sequence, and a bare plus.
    put(t, "bad-escapes.url", std::string("x://h?a=%&b=%zz&c=%C3&d=%ff%fe&e=\\x41&f=+"));
    // The escapes decode to a NUL, once as the whole value and once in the middle, where C string
    // handling would cut it short.
    put(t, "nul-escape.url", std::string("x://h?a=%00&b=a%00b"));
    // The first ".." cancels _doc and the next two climb above it.
    put(t, "path-climb.txt", std::string("_doc/../../../etc/passwd"));
    // Decoded, %2e%2e is "..", so the two steps cancel www and sandbox and the path becomes
    // /secret. A check made before decoding would see no dots.
    put(t, "path-file-url.txt", std::string("file:///sandbox/www/%2e%2e/%2e%2e/secret"));
    // Doubled slashes and dot steps collapse to a/c.png, which stays inside the starting
    // directory.
    put(t, "path-relative.txt", std::string("./a//b/./../c.png"));
    put(t, "path-www.txt", std::string("_www/pages/a%20b.html"));
}

// WeChat answers: a flag byte, the answer URL, a newline, the pasteboard bytes.
void wechatAnswers() {
    using namespace wechat;
    const std::string t = "fuzz_wechat_answer";
    const std::string app = "wx0123456789abcdef";
    // The first newline ends the URL, so the URL must not contain one; the pasteboard bytes may
    // hold any value because they run to the end.
    auto answer = [](std::uint8_t flags, const std::string& url, const Bytes& board) {
        return Bytes{flags} + bytesOf(url + "\n") + board;
    };
    auto record = [&](const std::optional<Bytes>& message) -> std::optional<Bytes> {
        if (!message) return std::nullopt;
        // The message is parsed back so that it nests as a dictionary under the app's id.
        // Inserting the raw bytes would store an opaque blob instead.
        auto value = platform::parsePropertyList(*message);
        if (!value) return std::nullopt;
        return platform::writeBinaryPropertyList(json{{app, *value}, {"old_text", "user text"}});
    };
    auto shareResp = std::make_shared<SendMessageToWXResp>();
    shareResp->setErrCode(-2);
    auto onBoard = record(responseBytes(shareResp));
    // The same pasteboard goes into both files and only the flag byte differs, 1 or 2, so any
    // difference in behaviour comes from the flag.
    if (onBoard) {
        put(t, "pasteboard-share-resp.bin", answer(1, app + "://platformId=wechat", *onBoard));
        put(t, "pasteboard-grant.bin", answer(2, app + "://platformId=wechat", *onBoard));
    }
    auto inURL = responseBytes(shareResp);
    if (inURL) {
        // Here the message travels in the URL itself, with an empty pasteboard and flag 0.
        const std::string data = platform::crypto::base64Encode(*inURL);
        // The stated length counts the Base64 text before escaping. Escaping comes last because
        // plus, slash and equals signs in Base64 have meanings of their own in a query.
        const std::string query = "?_wechat_sdk_biz_data_len=" + std::to_string(data.size()) +
                                  "&_wechat_sdk_erased_paste_board_data=1&_wechat_sdk_biz_data=" +
                                  wxApi_stringByEscapingForURLArgument(data);
        put(t, "url-share-resp.bin", answer(0, app + "://platformId=wechat" + query, Bytes{}));
        // The data is intact but the stated length is 1, so the two disagree.
        put(t, "url-bad-length.bin", answer(0, app + "://platformId=wechat?_wechat_sdk_biz_data_len=1&_wechat_sdk_biz_data=" +
                                                   wxApi_stringByEscapingForURLArgument(data), Bytes{}));
    }
    // A usable card, a bare number and a card with an empty id share one list, so each element has
    // to be checked by itself.
    const std::string cards = wxApi_stringByEscapingForURLArgument(
        json::array({{{"card_id", "c1"}, {"code", "x"}, {"is_succ", 1}}, 7, {{"card_id", ""}}}).dump());
    // The out-of-range cards try three limits: 5e9 exceeds 32 bits, -1e308 exceeds every integer
    // type, and 18446744073709551615 is 2^64 - 1, which fits unsigned but not signed 64-bit. The
    // range holds its own strings, so the temporary list lives until the loop ends.
    for (const auto& [name, rest] : std::vector<std::pair<std::string, std::string>>{
             {"oauth", "oauth?code=c&state=s&tdi_ext_info=e&tdi_auth_buffer=QUJD"},
             {"pay", "pay/?returnKey=k&ret=-2&wechat_auth_token=t&wechat_auth_context_id=c"},
             {"refresh-token", "refreshToken?wechat_auth_token=t&wechat_auth_context_id=c"},
             {"resend", "resendContextReqByScheme?wechat_auth_context_id=c"},
             {"cards", "cardPackage/?errCode=0&addCardInfo=" + cards},
             {"cards-out-of-range", "cardPackage?errCode=0&addCardInfo=" + wxApi_stringByEscapingForURLArgument(
                                        R"([{"card_id":"a","is_succ":5e9},{"card_id":"b","is_succ":-1e308},)"
                                        R"({"card_id":"c","is_succ":18446744073709551615}])")},
             {"typed-webview", "opentypewebview/?wx_internal_resptype=subscribeminiprogrammsg&ret=x&nickname=%E4%BD%A0"},
             {"wapoauth", "wapoauth?ticket=a%20b"},
             {"bad-escapes", "channelStartLive?errCode=%zz&errStr=%C3&extMsg=%00"}}) {
        put(t, name + ".bin", answer(0, app + "://" + rest, Bytes{}));
    }
    // The app id is a path component here, not the scheme, so it has to be found in a different
    // place.
    put(t, "universal-link.bin", answer(0, "https://app.example.com/wx/" + app + "/pay/?ret=0", Bytes{}));
    put(t, "not-a-plist.bin", answer(1, app + "://platformId=wechat", bytesOf("not a property list")));
}

void urlsAndBase64() {
    const std::string t = "fuzz_url_and_base64";
    put(t, "base64.txt", platform::crypto::base64Encode(bytesOf("any carnal pleasure.\xff\x00")));
    put(t, "base64-padded.txt", platform::crypto::base64Encode(Bytes{0xfb, 0xff}));
    // The breaks, one a bare newline and one a carriage return with newline, fall between complete
    // groups of four.
    put(t, "base64-wrapped.txt", std::string("YW55IGNh\ncm5hbCBw\r\nbGVhc3VyZS4="));
    // A padding sign stands after a complete group and more data follows it.
    put(t, "base64-bad-tail.txt", std::string("YW55=YQ=="));
    // Besides an escaped ampersand, the query has a name without an equals sign, an empty value,
    // an empty part between two ampersands and an invalid escape.
    put(t, "query.txt", "a=1&b=" + wechat::wxApi_stringByEscapingForURLArgument("x y&z") + "&c&=d&&e=%zz");
}

// ---- QR-code login ----

void wechatQrLogin() {
    const std::string t = "fuzz_wechat_qr_login";
    const auto png = platform::image::encodePNG(platform::image::solid(4, 4, 0x000000FF));
    // Nearly all the inputs below embed this picture, so a failed encoding is counted as a failure
    // and ends the function instead of writing inputs without it.
    if (!png) {
        std::fprintf(stderr, "%s: the PNG encoder gave nothing\n", t.c_str());
        ++g_failures;
        return;
    }
    const std::string first = json{{"uuid", "u-1"}, {"qrcode", {{"qrcodebase64", platform::crypto::base64Encode(*png)}}}}.dump();
    // The separator is built by count because a "\0" literal would convert to an empty string.
    // JSON text escapes control characters, so a raw NUL cannot occur within an answer.
    auto state = [](const json& answer) { return std::string(1, '\0') + answer.dump(); };
    // Three polls follow the first answer, and only the last, 405, carries a wx_code.
    put(t, "confirmed.bin", first + state({{"wx_errcode", 408}}) + state({{"wx_errcode", 404}}) +
                                state({{"wx_errcode", 405}, {"wx_code", "C1"}}));
    // The status arrives as text, as a floating-point number and as an integer, so reading it
    // cannot rely on one JSON type.
    put(t, "keep-alive.bin", first + state({{"wx_errcode", "406"}}) + state({{"wx_errcode", 401.0}}) +
                                 state({{"wx_errcode", 402}}));
    // The 403 state carries a wx_code as well, so the presence of a code does not by itself mean a
    // confirmed login.
    put(t, "cancelled.bin", first + state({{"wx_errcode", 404}}) + state({{"wx_errcode", 403}, {"wx_code", "X"}}));
    // The delegate stops the login when the code is scanned (odd first byte).
    put(t, "stopped.bin", first + std::string(1, '\0') + "\x01" + json{{"wx_errcode", 404}}.dump() +
                              state({{"wx_errcode", 405}}));
    // The text is valid Base64 but decodes to plain words, so it gets past decoding and fails as a
    // picture.
    put(t, "no-image.bin", json{{"uuid", "u"}, {"qrcode", {{"qrcodebase64", "bm90IGFuIGltYWdl"}}}}.dump());
    put(t, "no-uuid.bin", json{{"qrcode", {{"qrcodebase64", platform::crypto::base64Encode(*png)}}}}.dump());
    // The first poll's answer is not JSON, and a well-formed 500 state comes after it.
    put(t, "not-json.bin", first + std::string(1, '\0') + "\x02<html>" + state({{"wx_errcode", 500}}));
    put(t, "empty.bin", "");
    // One column past the QR picture's pixel cap: refused before it is decoded.
    if (const auto wide = platform::image::encodePNG(platform::image::solid(2049, 2048, 0x000000FF)))
        put(t, "picture-over-cap.bin",
            json{{"uuid", "u"}, {"qrcode", {{"qrcodebase64", platform::crypto::base64Encode(*wide)}}}}.dump());
}

}  // namespace seedwriter
