// Writes the seed corpora of the fuzz targets with the project's own
// encoders, plus the hostile inputs that once broke a decoder.
//   corpus_seed_writer <corpus folder>
// Run it again after an encoder changes and commit what changed.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"
#include "APSecSecuritySDK/Sources/common/ASSCryptoRoutines.hpp"
#include "APSecSecuritySDK/Sources/rpc/ASSSecurityGTMBase64.hpp"
#include "APSecSecuritySDK/Sources/rpc/APHTTPCookieMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTJsonEncoderMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTNumberMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDHelper.hpp"
#include "connectors/alipay/gateway/APaySecurity.hpp"
#include "connectors/alipay/gateway/APayFrame.hpp"
#include "connectors/alipay/services/AFServiceHelper.hpp"
#include "connectors/alipay/tracking/MQPTrackModel.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "connectors/wechat/AppCommunicateData.hpp"
#include "connectors/wechat/WXApi.hpp"
#include "connectors/wechat/WXInternalModels.hpp"
#include "connectors/wechat/WeChatApiUtil.hpp"
#include "host/QVAESExtensions.hpp"
#include "platform/Crypto.hpp"
#include "platform/Image.hpp"
#include "platform/KeyedArchive.hpp"
#include "platform/KeyedArchiver.hpp"
#include "platform/Media.hpp"
#include "platform/PropertyList.hpp"
#include "platform/Zip.hpp"
#include "platform/tests/support/ZipFixture.hpp"
#include "plugins/page/PGNStorage.hpp"
#include "plugins/files_media/VoiceConverter.hpp"

#include "fuzz/SeedWriter.hpp"

using namespace seedwriter;
using nlohmann::json;

namespace {

// The 49-byte XML property list with a NUL inside a string.
std::string nulInsideString() {
    return lit("<?xml version=\"1.0\"?><plist><string>a\0b</string></plist>");
}


const json kSampleValue = {
    {"name", "caf\xC3\xA9"}, {"count", 42}, {"ratio", 0.5}, {"on", true},
    {"list", {1, "two", {{"three", 3}}}}, {"empty", json::object()}, {"negative", -7},
};

// ---- Property lists and keyed archives ----

void propertyLists() {
    const std::string t = "fuzz_property_list";
    put(t, "dict.xml", platform::writeXMLPropertyList(kSampleValue));
    put(t, "dict.bplist", platform::writeBinaryPropertyList(kSampleValue));
    put(t, "array.xml", platform::writeXMLPropertyList(json::array({"a", 1, 2.5, false, json::array()})));
    platform::PlistDict dict;
    dict["data"] = platform::PlistBytes{0, 1, 2, 255};
    dict["date"] = platform::PlistDate{7.5e8};
    dict["uid"] = platform::PlistUID{3};
    dict["big"] = std::uint64_t{18446744073709551615ull};
    dict["text"] = std::string("\xE4\xBD\xA0\xE5\xA5\xBD");
    const auto binary = platform::writeBinaryPropertyList(platform::PlistValue(dict));
    put(t, "typed.bplist", binary);
    if (binary) put(t, "typed-truncated.bplist", Bytes(binary->begin(), binary->begin() + binary->size() / 2));
    put(t, "nul-in-string.xml", nulInsideString());
    put(t, "nul-in-key.xml", lit("<?xml version=\"1.0\"?><plist><dict><key>k\0y</key><string>v</string></dict></plist>"));
    put(t, "deep-array.xml", "<?xml version=\"1.0\"?><plist>" + nested("<array>", "</array>", 300) + "</plist>");
    put(t, "bad-entity.xml", "<?xml version=\"1.0\"?><plist><string>&#0;&#xD800;&bogus;</string></plist>");
    put(t, "openstep.txt", "{ key = (a, b, \"c\"); data = <0001ff>; }");
}

void keyedArchives() {
    const std::string t = "fuzz_keyed_archive";
    put(t, "string-dict.archive", platform::archiveStringDictionary({{"token", "abc"}, {"lang", "zh_CN"}}));
    put(t, "value.archive", platform::KeyedArchiver::archivedData(kSampleValue));
    put(t, "array.archive", platform::KeyedArchiver::archivedData(json::array({"x", json::array({1, 2}), nullptr})));
    wechat::AppRegisterInfo info;
    info.setAppID(std::string("wx0123456789abcdef"));
    info.setAppName(std::string("Example"));
    put(t, "register-info.archive", platform::KeyedArchiver::archivedData(info));
    put(t, "nul-in-string.xml", nulInsideString());
    if (auto a = platform::archiveStringDictionary({{"k", "v"}})) put(t, "truncated.archive", Bytes(a->begin(), a->begin() + a->size() * 2 / 3));
}

void wechatModels() {
    const std::string t = "fuzz_wechat_models";
    wechat::AppRegisterInfo info;
    info.setAppID(std::string("wx0123456789abcdef"));
    info.setAppName(std::string("Example"));
    info.setAppName4ZhTw(std::string("\xE7\xAF\x84\xE4\xBE\x8B"));
    info.setAppInstallUrl(std::string("https://example.com/app"));
    info.setAppInfoVer(7);
    info.setNeedUpdateIcon(true);
    put(t, "register-info.archive", platform::KeyedArchiver::archivedData(info));
    wechat::AppSettingItem item;
    item.setAppID(std::string("wx0123456789abcdef"));
    item.setOpenID(std::string("o-123"));
    item.setFlag(5);
    item.setAppAddedByUser(true);
    put(t, "setting-item.archive", platform::KeyedArchiver::archivedData(item));
    put(t, "wrong-types.archive", platform::KeyedArchiver::archivedData(json{{"appID", 12}, {"flag", "x"}}));
    put(t, "nul-in-string.xml", nulInsideString());
}

// ---- WeChat messages and launch URLs ----

std::optional<Bytes> messageBytes(const wechat::AppCommunicateData& d, bool xml = false) {
    if (!d.propertList()) return std::nullopt;
    const platform::PlistValue value(*d.propertList());
    if (!xml) return platform::writeBinaryPropertyList(value);
    auto text = platform::writeXMLPropertyList(platform::plistToJSON(value));
    if (!text) return std::nullopt;
    return bytesOf(*text);
}

// A request or a response as the message dictionary that carries it; nothing
// when it does not convert.
std::optional<Bytes> requestBytes(const std::shared_ptr<wechat::BaseReq>& req) {
    wechat::AppCommunicateData d;
    if (!d.ReqToData(req)) return std::nullopt;
    return messageBytes(d);
}
std::optional<Bytes> responseBytes(const std::shared_ptr<wechat::BaseResp>& resp) {
    wechat::AppCommunicateData d;
    if (!d.RespToData(resp)) return std::nullopt;
    return messageBytes(d);
}

void messageDictionaries() {
    using namespace wechat;
    const std::string t = "fuzz_message_dictionary";
    AppCommunicateData::setImageProbe([](const WXBytes&) -> std::optional<WXSize> { return std::nullopt; });
    AppCommunicateData::setUniversalLinkSupport([] { return true; });

    auto textReq = std::make_shared<SendMessageToWXReq>();
    textReq->setBText(true);
    textReq->setText(std::string("hello \xE4\xBD\xA0\xE5\xA5\xBD"));
    AppCommunicateData text;
    text.ReqToData(textReq);
    put(t, "text.bplist", messageBytes(text));
    put(t, "text.xml", messageBytes(text, true));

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
    put(t, "not-a-dict.xml", platform::writeXMLPropertyList(json::array({1, 2})));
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
    web->setUrl(std::string("https://a/b?c=1&d=\xC3\xA9"));
    put(t, "webview.url", WXApi::genExtraUrlByReq(web, nullptr));
    auto qr = std::make_shared<WXQRCodePayReq>();
    qr->setCodeContent(std::string("c d+e%"));
    put(t, "qrpay.url", WXApi::genExtraUrlByReq(qr, nullptr));
    put(t, "reply.url", "wx0123456789abcdef://oauth?code=" + wxApi_stringByEscapingForURLArgument("a b&c=d\xE4\xBD\xA0") +
                            "&state=" + wxApi_stringByEscapingForURLArgument("s/1") + "&lang=zh_CN");
    put(t, "pay-reply.url", std::string("wx0123456789abcdef://pay/?returnKey=&ret=0"));
    put(t, "universal-link.url", std::string("https://example.com/app/wx0123456789abcdef/oauth?code=x&state=y"));
    put(t, "bad-escapes.url", std::string("x://h?a=%&b=%zz&c=%C3&d=%ff%fe&e=\\x41&f=+"));
    put(t, "nul-escape.url", std::string("x://h?a=%00&b=a%00b"));
    put(t, "path-climb.txt", std::string("_doc/../../../etc/passwd"));
    put(t, "path-file-url.txt", std::string("file:///sandbox/www/%2e%2e/%2e%2e/secret"));
    put(t, "path-relative.txt", std::string("./a//b/./../c.png"));
    put(t, "path-www.txt", std::string("_www/pages/a%20b.html"));
}

// WeChat answers: a flag byte, the answer URL, a newline, the pasteboard bytes.
void wechatAnswers() {
    using namespace wechat;
    const std::string t = "fuzz_wechat_answer";
    const std::string app = "wx0123456789abcdef";
    auto answer = [](std::uint8_t flags, const std::string& url, const Bytes& board) {
        return Bytes{flags} + bytesOf(url + "\n") + board;
    };
    auto record = [&](const std::optional<Bytes>& message) -> std::optional<Bytes> {
        if (!message) return std::nullopt;
        auto value = platform::parsePropertyList(*message);
        if (!value) return std::nullopt;
        return platform::writeBinaryPropertyList(json{{app, *value}, {"old_text", "user text"}});
    };
    auto shareResp = std::make_shared<SendMessageToWXResp>();
    shareResp->setErrCode(-2);
    auto onBoard = record(responseBytes(shareResp));
    if (onBoard) {
        put(t, "pasteboard-share-resp.bin", answer(1, app + "://platformId=wechat", *onBoard));
        put(t, "pasteboard-grant.bin", answer(2, app + "://platformId=wechat", *onBoard));
    }
    auto inURL = responseBytes(shareResp);
    if (inURL) {
        const std::string data = platform::crypto::base64Encode(*inURL);
        const std::string query = "?_wechat_sdk_biz_data_len=" + std::to_string(data.size()) +
                                  "&_wechat_sdk_erased_paste_board_data=1&_wechat_sdk_biz_data=" +
                                  wxApi_stringByEscapingForURLArgument(data);
        put(t, "url-share-resp.bin", answer(0, app + "://platformId=wechat" + query, Bytes{}));
        put(t, "url-bad-length.bin", answer(0, app + "://platformId=wechat?_wechat_sdk_biz_data_len=1&_wechat_sdk_biz_data=" +
                                                   wxApi_stringByEscapingForURLArgument(data), Bytes{}));
    }
    const std::string cards = wxApi_stringByEscapingForURLArgument(
        json::array({{{"card_id", "c1"}, {"code", "x"}, {"is_succ", 1}}, 7, {{"card_id", ""}}}).dump());
    for (const auto& [name, rest] : std::vector<std::pair<std::string, std::string>>{
             {"oauth", "oauth?code=c&state=s&tdi_ext_info=e&tdi_auth_buffer=QUJD"},
             {"pay", "pay/?returnKey=k&ret=-2&wechat_auth_token=t&wechat_auth_context_id=c"},
             {"refresh-token", "refreshToken?wechat_auth_token=t&wechat_auth_context_id=c"},
             {"resend", "resendContextReqByScheme?wechat_auth_context_id=c"},
             {"cards", "cardPackage/?errCode=0&addCardInfo=" + cards},
             {"typed-webview", "opentypewebview/?wx_internal_resptype=subscribeminiprogrammsg&ret=x&nickname=%E4%BD%A0"},
             {"wapoauth", "wapoauth?ticket=a%20b"},
             {"bad-escapes", "channelStartLive?errCode=%zz&errStr=%C3&extMsg=%00"}}) {
        put(t, name + ".bin", answer(0, app + "://" + rest, Bytes{}));
    }
    put(t, "universal-link.bin", answer(0, "https://app.example.com/wx/" + app + "/pay/?ret=0", Bytes{}));
    put(t, "not-a-plist.bin", answer(1, app + "://platformId=wechat", bytesOf("not a property list")));
}

void urlsAndBase64() {
    const std::string t = "fuzz_url_and_base64";
    put(t, "base64.txt", platform::crypto::base64Encode(bytesOf("any carnal pleasure.\xff\x00")));
    put(t, "base64-padded.txt", platform::crypto::base64Encode(Bytes{0xfb, 0xff}));
    put(t, "base64-wrapped.txt", std::string("YW55IGNh\ncm5hbCBw\r\nbGVhc3VyZS4="));
    put(t, "base64-bad-tail.txt", std::string("YW55=YQ=="));
    put(t, "query.txt", "a=1&b=" + wechat::wxApi_stringByEscapingForURLArgument("x y&z") + "&c&=d&&e=%zz");
}

// ---- Network text ----

void cookies() {
    const std::string t = "fuzz_cookies";
    const std::string url = "https://www.example.com/a/b\n";
    put(t, "basic.txt", url + "id=1; Path=/; Secure; HttpOnly\nlang=zh; Domain=example.com");
    put(t, "dates.txt", url +
        "a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT\n"
        "b=2; Expires=Sunday, 06-Nov-94 08:49:37 GMT\n"
        "c=3; Expires=Sun Nov  6 08:49:37 1994\n"
        "d=4; Expires=Thu, 01 Jan 2099 00:00:00 GMT; Max-Age=60\n"
        "e=5; Max-Age=-1\n"
        "f=6; Expires=Fri, 31 Dec 9999 23:59:59 GMT\n"
        "g=7; Expires=Mon, 32 Foo 1600 25:61:61 GMT");
    put(t, "hostile.txt", url +
        "=noname\n"
        "x=\"quoted; still\"; Path=relative\n"
        "y=1; Domain=.com\n"
        "z=1; Domain=evil.org\n"
        "w=1; Max-Age=99999999999999999999999\n"
        "; ; ;\n"
        "v=a\rb");
    put(t, "other-url.txt", std::string("http://192.168.0.1:8080\nsid=9; Path=/x"));
}

void httpHeaders() {
    const std::string t = "fuzz_http_header";
    put(t, "ok.txt", std::string("X-Test: 1\nHTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                 "Set-Cookie: a=1\r\nContent-Length: 2\r\n\r\nok"));
    put(t, "continuation.txt", std::string("Accept: */*\nHTTP/1.1 404 Not Found\r\nX-Long: a\r\n b\r\nX-Empty:\r\n"
                                           ":novalue\r\nNoColon\r\nContent-Length: 0\r\n\r\n"));
    put(t, "http10.txt", std::string("\nHTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n\r\n"));
    put(t, "chunked.txt", std::string("X-A: b\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"));
    put(t, "bad-request-header.txt", std::string("Bad Name: v\nHTTP/1.1 200 OK\r\n\r\n"));
    put(t, "nul-header.txt", lit("X-Nul: a\0b\nHTTP/1.1 200 OK\r\nX-Nul: a\0b\r\n\r\n"));
    put(t, "garbage.txt", std::string("X: y\nnot http at all\r\n\r\n"));
}

void xhrText() {
    const std::string t = "fuzz_xhr_decoder";
    put(t, "utf8.bin", prefixed(0, prefixed(3, bytesOf("caf\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80 end"))));
    put(t, "utf8-bom.bin", prefixed(0, prefixed(1, bytesOf("\xEF\xBB\xBFtext"))));
    put(t, "utf8-invalid.bin", prefixed(0, prefixed(2, bytesOf("a\xC3(b\xED\xA0\x80\xF4\x90\x80\x80\xFF\xC0\xAF"))));
    put(t, "utf8-cut.bin", prefixed(0, prefixed(5, bytesOf("ab\xF0\x9F\x98"))));
    put(t, "gb18030.bin", prefixed(1, prefixed(1, bytesOf("\xC4\xE3\xBA\xC3 \x81\x30\x81\x30 \x95\x32\x82\x36 a"))));
    put(t, "gb18030-invalid.bin", prefixed(1, prefixed(3, bytesOf("\x81\x30\xFF\x80\x81"))));
}

// ---- Files left behind, files pages write ----

void legacyStore() {
    const std::string t = "fuzz_legacy_store";
    const std::string key = PGNStorage::getAESKey();
    if (auto archive = platform::archiveStringDictionary({{"k1", "v1"}, {"k2", "\xE4\xBD\xA0"}}))
        put(t, "aes-string-dict.bin", qv_AESEncryptWithKey(*archive, key));
    if (auto archive = platform::KeyedArchiver::archivedData(json{{"k", "v"}, {"n", 1}, {"d", {{"x", 1}}}}))
        put(t, "aes-mixed.bin", qv_AESEncryptWithKey(*archive, key));
    put(t, "aes-nul-in-string.bin", qv_AESEncryptWithKey(bytesOf(nulInsideString()), key));
    put(t, "aes-not-archive.bin", qv_AESEncryptWithKey(bytesOf("plain text, not an archive"), key));
    put(t, "storage.xml", platform::writeXMLPropertyList(json{{"k1", "v1"}, {"num", 2}}));
    put(t, "nul-in-string.xml", nulInsideString());
    put(t, "bad-padding.bin", Bytes(32, 0x41));
}

void mediaFiles() {
    const std::string t = "fuzz_media_info";
    // Byte 0 picks the extension: 0 .jpg, 1 .png, 2 .gif, 3 .webp, 4 .mp4,
    // 5 .m4a, 6 .mp3, 7 .wav, 8 .amr, 9 .m3u8, 10 .bin, 11 none.
    const auto pixels = platform::image::solid(4, 3, 0x336699FF);
    if (auto png = platform::image::encodePNG(pixels)) put(t, "image.png", prefixed(1, *png));
    if (auto jpeg = platform::image::encodeJPEG(pixels, 0.5)) {
        put(t, "image.jpg", prefixed(0, *jpeg));
        put(t, "jpeg-named.png", prefixed(1, *jpeg));
        put(t, "jpeg-truncated.jpg", prefixed(0, Bytes(jpeg->begin(), jpeg->begin() + jpeg->size() / 2)));
    }
    put(t, "postscript-named.jpg", prefixed(0, bytesOf("%!PS-Adobe-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n")));
    put(t, "pdf-named.png", prefixed(1, bytesOf("%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n")));
    put(t, "svg-named.gif", prefixed(2, bytesOf("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>")));
    put(t, "playlist-outside.m3u8", prefixed(9, bytesOf("#EXTM3U\n#EXTINF:1,\nfile:///etc/passwd\n#EXTINF:1,\n../../secret.mp3\n")));
    put(t, "concat-named.mp4", prefixed(4, bytesOf("ffconcat version 1.0\nfile '/etc/passwd'\n")));
    put(t, "http-playlist.m3u8", prefixed(9, bytesOf("#EXTM3U\n#EXTINF:1,\nhttp://127.0.0.1:1/x.ts\n")));

    const auto tmp = fs::temp_directory_path() / "qv-seed-media";
    fs::create_directories(tmp);
    struct Clip { const char* name; std::uint8_t ext; const char* codec; };
    for (const Clip& c : {Clip{"tone.wav", 7, "pcm_s16le"}, Clip{"tone.m4a", 5, "aac"}}) {
        platform::media::AudioClipOptions o;
        o.seconds = 0.05;
        o.sampleRate = 8000;
        o.codec = c.codec;
        o.tags = {{"title", "t"}};
        const auto file = tmp / c.name;
        if (!platform::media::writeAudioClip(file, o)) {
            std::fprintf(stderr, "%s/%s: no clip\n", t.c_str(), c.name);
            ++g_failures;
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        put(t, c.name, prefixed(c.ext, b));
    }
    platform::media::VideoClipOptions v;
    v.width = 16;
    v.height = 16;
    v.frames = 2;
    v.rotationClockwise = 90;
    if (platform::media::writeVideoClip(tmp / "clip.mp4", v)) {
        std::ifstream in(tmp / "clip.mp4", std::ios::binary);
        Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        put(t, "clip.mp4", prefixed(4, b));
    }
    fs::remove_all(tmp);
}

// Videos pages hand to compression: our own clips, whole and cut short.
void videosToReencode() {
    const std::string t = "fuzz_video_reencode";
    const auto tmp = fs::temp_directory_path() / "qv-seed-reencode";
    fs::create_directories(tmp);
    auto bytesOfFile = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    platform::media::VideoClipOptions v;
    v.width = 24;
    v.height = 16;
    v.frames = 4;
    v.fps = 20;
    v.rotationClockwise = 90;
    if (platform::media::writeVideoClip(tmp / "clip.mp4", v)) {
        const Bytes clip = bytesOfFile(tmp / "clip.mp4");
        put(t, "clip.mp4", clip);
        put(t, "clip-cut.mp4", Bytes(clip.begin(), clip.begin() + clip.size() / 2));
    } else {
        std::fprintf(stderr, "%s: no clip\n", t.c_str());
        ++g_failures;
    }
    platform::media::AudioClipOptions a;
    a.seconds = 0.05;
    a.sampleRate = 8000;
    if (platform::media::writeAudioClip(tmp / "tone.m4a", a)) put(t, "sound-only.m4a", bytesOfFile(tmp / "tone.m4a"));
    fs::remove_all(tmp);
}

void imagesToCompress() {
    const std::string t = "fuzz_image_compress";
    // Bytes 0 to 4: the turn, the decode width, the target width and height,
    // the crop origin; then the image file.
    const auto pixels = platform::image::solid(40, 30, 0x336699FF);
    const Bytes whole{0, 0, 40, 30, 0x00}, turned{1, 20, 15, 20, 0x21};
    if (auto png = platform::image::encodePNG(pixels)) {
        put(t, "png.bin", whole + *png);
        put(t, "png-turned.bin", turned + *png);
    }
    if (auto jpeg = platform::image::encodeJPEG(pixels, 0.8)) {
        put(t, "jpeg.bin", whole + *jpeg);
        put(t, "jpeg-truncated.bin", turned + Bytes(jpeg->begin(), jpeg->begin() + jpeg->size() / 2));
    }
}

// ---- Archives ----

void zipArchives() {
    const std::string t = "fuzz_unzip";
    const auto tmp = fs::temp_directory_path() / "qv-seed-zip";
    fs::remove_all(tmp);
    fs::create_directories(tmp / "src" / "sub" / "empty");
    std::ofstream(tmp / "src" / "a.txt", std::ios::binary) << "alpha alpha alpha alpha";
    std::ofstream(tmp / "src" / "sub" / "b.bin", std::ios::binary) << lit("\0\1\2\3 binary");
    const auto packed = tmp / "folder.zip";
    if (platform::zip::zipDirectory(tmp / "src", packed).ok()) {
        std::ifstream in(packed, std::ios::binary);
        put(t, "folder.zip", withFixedZipTimes(Bytes(std::istreambuf_iterator<char>(in), {})));
    } else {
        std::fprintf(stderr, "%s/folder.zip: the writer gave nothing\n", t.c_str());
        ++g_failures;
    }
    fs::remove_all(tmp);

    using E = qvtest::RawZipEntry;
    const std::string text = "text that deflates, text that deflates, text that deflates";
    put(t, "empty.zip", qvtest::rawZip({}));
    put(t, "stored-and-deflated.zip", qvtest::rawZip({E{"s.txt", text}, E{"d/d.txt", text, true}, E{"d/", ""}}));
    put(t, "parent.zip", qvtest::rawZip({E{"ok.txt", "ok"}, E{"../x", "x"}}));
    put(t, "absolute.zip", qvtest::rawZip({E{"/abs", "x"}}));
    put(t, "backslash.zip", qvtest::rawZip({E{"..\\..\\x", "x"}}));
    put(t, "symlink.zip", qvtest::rawZip({E{"link", "/etc/passwd", false, 0120777}, E{"link/x", "x"}}));
    put(t, "through-link.zip", qvtest::rawZip({E{"up/bait.txt", "x"}, E{"up", "replaces the link"}}));
    put(t, "bad-crc.zip", qvtest::rawZip({E{"c.txt", text, true, 0100644, std::nullopt, 1u}}));
    put(t, "size-lies.zip", qvtest::rawZip({E{"small.txt", text, true, 0100644, 4u}, E{"big.txt", "b", false, 0100644, 900u}}));
    put(t, "dos-entry.zip", qvtest::rawZip({E{"dos.txt", "dos", false, 0}}));
}

// ---- Script lines and type encodings ----

void driverLines() {
    const std::string t = "fuzz_driver_line";
    put(t, "calls.jsonl", json{{"feature", "Storage"}, {"action", "setItem"}, {"args", {"k", "v"}}, {"sync", true}}.dump() + "\n" +
                              json{{"feature", "UI"}, {"action", "alert"}, {"args", {"cb1", {{"title", "t"}, {"buttons", {"a", "b"}}}}}}.dump() + "\n" +
                              json{{"wait", 250}}.dump() + "\n# comment\n\n" +
                              json{{"event", "background"}}.dump() + "\n" +
                              json{{"event", "openURL"}, {"url", "app://x?code=1"}, {"options", {{"k", "v"}}}}.dump() + "\n");
    put(t, "bad-lines.jsonl", std::string("not json\n[1,2]\n{\"wait\": -1}\n{\"wait\": \"soon\"}\n{\"event\": 3}\n"
                                          "{\"feature\": \"X\"}\n{\"feature\": 1, \"action\": []}\n"));
    put(t, "trailing.jsonl", std::string("{\"event\": \"background\"} trailing\n{\"event\": \"foreground\"}{}\n"));
    put(t, "nul.jsonl", lit("{\"event\": \"background\"}\0garbage\n{\"feature\": \"A\\u0000B\", \"action\": \"x\"}\n"));
    put(t, "deep.jsonl", "{\"feature\": \"UI\", \"action\": \"x\", \"args\": [" + nested("[", "]", 1500) + "]}\n");
    put(t, "numbers.jsonl", std::string("{\"feature\": \"T\", \"action\": \"n\", \"args\": [1e308, -0.0, 9223372036854775808, \"12abc\", {\"url\": 5}]}\n"));
}

void typeEncodings() {
    const std::string t = "fuzz_type_encoding";
    const std::map<std::string, std::string> seeds = {
        {"method.txt", "v@:@"},
        {"numbers.txt", "q24@0:8d16"},
        {"struct.txt", "{CGRect={CGPoint=dd}{CGSize=dd}}"},
        {"block.txt", "@?<v@?@B>"},
        {"pointer.txt", "^{Node=i^{Node}}"},
        {"qualified.txt", "rn^vNoORV@"},
        {"unclosed.txt", "{A={B=i"},
        {"empty-name.txt", "{=}"},
        {"nested-block.txt", "@?<@?<v@?>@?:>"},
        {"deep.txt", nested("{S=", "}", 200, "i")},
    };
    for (const auto& [name, text] : seeds) put(t, name, text);
}

// ---- Risk component records ----

void riskCodecs() {
    using apsec::ASSSecurityGTMBase64;
    const std::string t = "fuzz_risk_codecs";
    // A sibling component's record: the record cipher, then web-safe Base64.
    auto siblingRecord = [](const std::string& plain) -> std::optional<std::string> {
        auto sealed = apsec::routines::componentEncrypt(bytesOf(plain));
        if (!sealed) return std::nullopt;
        return ASSSecurityGTMBase64::stringByWebSafeEncodingData(*sealed, false);
    };
    put(t, "standard.txt", ASSSecurityGTMBase64::stringByEncodingData(bytesOf(lit("any carnal pleasure.\xff\x00"))));
    put(t, "websafe-bare.txt", ASSSecurityGTMBase64::stringByWebSafeEncodingData(Bytes{0xfb, 0xff}, false));
    std::string wrapped = ASSSecurityGTMBase64::stringByEncodingData(Bytes(120, 0xa5)).value_or("");
    for (std::size_t i = 76; i < wrapped.size(); i += 78) wrapped.insert(i, "\r\n");
    put(t, "wrapped.txt", wrapped);
    put(t, "nul-stop.bin", lit("YWJj\0YQ=x"));
    put(t, "bad-padding.txt", std::string("YQ=x Y=== YR=="));
    put(t, "skipped.bin", lit("Y\tW\nJ\vj\f\r \xa0\xff="));
    put(t, "own-record.txt", apsec::ASSCommonUtils::encryptWithAESandBASE64(
                                 json{{"apdid", "A"}, {"statichash", "H"}, {"token", "T"}, {"time", "1"}}.dump()));
    put(t, "own-switches.txt", apsec::ASSCommonUtils::encryptWithAESandBASE64(
                                   json{{"vkeytokenon", 1}, {"vkeydataon", 0}, {"loguploadon", 1}, {"gidon", 0}}.dump()));
    put(t, "sibling-apdid.txt", siblingRecord(json{{"apdid", {{"value", "APDID"}}}}.dump()));
    put(t, "sibling-apdidc.txt", siblingRecord(json{{"apdidc", "client"}}.dump()));
    put(t, "sibling-wrong-type.txt", siblingRecord(json{{"apdid", {{"value", 5}}}}.dump()));
    put(t, "deep.txt", nested("[", "]", 200));
    // A packed identifier record, raw and as the Base64 text of a preference.
    const Bytes record{0x5f, 0x5e, 0x10, 0x00, 0x12, 0x34, 0x56, 0x78, 0x03, 0x00,
                       0x0a, 0x0b, 0x0c, 0x0d, 0x01, 0x02, 0x03, 0x04};
    auto packed = apsec::UTDIDHelper().pack(record);
    put(t, "packed.bin", packed);
    if (packed) put(t, "packed-base64.txt", ASSSecurityGTMBase64::stringByEncodingData(*packed));
}

// ---- Risk component RPC replies and cookies ----

void rpcReplies() {
    using namespace apsec;
    const std::string t = "fuzz_rpc_decoder";
    auto encode = [](const RpcValue& v) { return DTJsonEncoderMXXTIY::encoder()->encodeObject(v); };
    const RpcValue entry = RpcValue::dictionary(
        {{"name", RpcValue("a\"b\n")}, {"when", RpcValue::date(1.5)}, {"count", RpcValue("123")},
         {"flags", RpcValue::integer(300)}, {"on", RpcValue::boolean(true)}, {"ratio", RpcValue::real(0.25)},
         {"byKey", RpcValue::dictionary({{"k", RpcValue("9007199254740993")}})},
         {"children", RpcValue::array({RpcValue::dictionary({{"name", RpcValue::integer(5)}}), RpcValue::null()})}});
    auto envelope = [&](const RpcValue& result) {
        return "{\"resultStatus\":1000,\"memo\":\"ok\",\"result\":" + encode(result) + "}";
    };
    put(t, "model.json", envelope(RpcValue::dictionary({{"next", entry}, {"name", RpcValue("top")}})));
    put(t, "array.json", envelope(RpcValue::array({entry, RpcValue::integer(1), RpcValue("x")})));
    put(t, "typed.json", encode(RpcValue::dictionary({{"result", RpcValue(DTNumberMXXTIY::initWithInt(7))}})));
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
    put(t, "expires-comma.txt", std::string("id=7; Expires=Wed, 21 Oct 2026 07:28:00 GMT; Domain=example.com, x=y"));
    put(t, "odd-parts.txt", std::string(" a = b = c ;;=;flag; ,,=x"));
}

}  // namespace

// Voice files from our own writers: a tone as WAV (FFmpeg's writer, with its
// LIST chunk), the AMR the converter makes of it and the 48-byte-header WAV
// it decodes back; an AMR cut inside a frame.
void voiceFiles() {
    const std::string t = "fuzz_amr_wav";
    const auto tmp = fs::temp_directory_path() / "qv-seed-voice";
    fs::create_directories(tmp);
    platform::media::AudioClipOptions o;
    o.seconds = 0.1;
    o.sampleRate = 8000;
    o.codec = "pcm_s16le";
    const auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    if (!platform::media::writeAudioClip(tmp / "tone.wav", o) ||
        !VoiceConverter::wavToAmr((tmp / "tone.wav").string(), (tmp / "tone.amr").string()) ||
        !VoiceConverter::amrToWav((tmp / "tone.amr").string(), (tmp / "back.wav").string())) {
        std::fprintf(stderr, "%s: the writers gave nothing\n", t.c_str());
        ++g_failures;
        return;
    }
    put(t, "tone.wav", read(tmp / "tone.wav"));
    put(t, "tone.amr", read(tmp / "tone.amr"));
    put(t, "back.wav", read(tmp / "back.wav"));
    put(t, "cut.amr", read(tmp / "tone.amr").substr(0, 6 + 32 + 10));
    put(t, "magic.amr", std::string("#!AMR\n"));
    std::error_code ec;
    fs::remove_all(tmp, ec);
}

// ---- Login: saved state and WeChat's web API replies ----

void loginStates() {
    const std::string t = "fuzz_login_state";
    const json wx = {{"code", "0a1B2c"}, {"openid", "o-user"}, {"access_token", "AT-1"}, {"refresh_token", "RT-1"},
                     {"userInfo", {{"openid", "o-user"}, {"nickname", "Ann"}, {"privilege", json::array()}}},
                     {"extra", "st"}, {"expires_in", 1765507200.5}};
    const json apple = {{"state", "s"}, {"user", "000123.abc.0420"}, {"email", "jane@example.com"},
                        {"authorizationCode", "c1"}, {"identityToken", "e.y.J"}, {"realUserStatus", 2},
                        {"fullName", {{"giveName", "Jane"}, {"givenName", "Jane"}, {"familyName", "Doe"}}},
                        {"scope", "full_name,email"}};
    const json odd = {{"access_token", 7}, {"expires_in", "soon"}, {"userInfo", "x"}, {"fullName", json::array()},
                      {"realUserStatus", 1.5}};
    for (const auto& [name, dict, key] : {std::tuple{"weixin", wx, "tessbrindle"},
                                          std::tuple{"apple", apple, "quillmorna"},
                                          std::tuple{"mistyped", odd, "tessbrindle"}}) {
        const auto archive = platform::KeyedArchiver::archivedData(dict);
        put(t, std::string(name) + ".archive", archive);
        if (archive) put(t, std::string(name) + ".file", qv_AESEncryptWithKey(*archive, key));
    }
    put(t, "array.archive", platform::KeyedArchiver::archivedData(json::array({"access_token", "AT"})));
}

void wxOauthReplies() {
    const std::string t = "fuzz_wx_oauth_reply";
    put(t, "token.json", R"({"access_token":"AT","expires_in":7200,"refresh_token":"RT","openid":"o","scope":"snsapi_userinfo"})");
    put(t, "numeric-text.json", R"({"access_token":"AT","expires_in":"7200","openid":7})");
    put(t, "profile.json", R"({"openid":"o","nickname":"Ann","sex":1,"privilege":["a"],"unionid":"u"})");
    put(t, "errcode.json", R"({"errcode":40029,"errmsg":"invalid code"})");
    put(t, "array.json", R"([{"openid":"o"}])");
    put(t, "huge-expiry.json", R"({"access_token":"AT","expires_in":1e308})");
    put(t, "deep.json", "{\"a\":" + nested("[", "]", 300) + "}");
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    propertyLists();
    keyedArchives();
    wechatModels();
    messageDictionaries();
    launchURLs();
    wechatAnswers();
    urlsAndBase64();
    cookies();
    httpHeaders();
    xhrText();
    legacyStore();
    mediaFiles();
    imagesToCompress();
    videosToReencode();
    driverLines();
    typeEncodings();
    zipArchives();
    riskCodecs();
    rpcReplies();
    rpcCookies();
    voiceFiles();
    alipayGateway();
    walletServiceReplies();
    alipayTrackText();
    alipayBridge();
    alipayInterception();
    loginStates();
    wxOauthReplies();
    driverPluginCalls();
    localServerPaths();
    timeZoneNames();
    keychainStores();
    wechatQrLogin();
    alipayWebPolicy();
    alipayTrackUpload();
    alipayURLReplies();
    frameURLs();
    urlCacheRecords();
    jsonStores();
    packageManifests();
    return g_failures == 0 ? 0 : 1;
}
