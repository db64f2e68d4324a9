#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "connectors/wechat/AppCommunicateData.hpp"
#include "connectors/wechat/WXApi.hpp"
#include "platform/Crypto.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

using namespace wechat;

namespace {

// Captures log lines; installs itself as the log block.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        WXLogUtil::sharedInstance().configLogBlock([this](const std::string& l) { lines.push_back(l); }, 0);
    }
    ~LogCapture() { WXLogUtil::sharedInstance().removeLog(); }
    bool has(const std::string& l) const { return std::find(lines.begin(), lines.end(), l) != lines.end(); }
};

class WeChatCodecTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Any bytes starting with "IMG" count as an image of 10x20.
        AppCommunicateData::setImageProbe([](const WXBytes& b) -> std::optional<WXSize> {
            if (b.size() >= 3 && b[0] == 'I' && b[1] == 'M' && b[2] == 'G') return WXSize{10, 20};
            return std::nullopt;
        });
        AppCommunicateData::setUniversalLinkSupport([this] { return ulSupport; });
    }
    bool ulSupport = true;
    LogCapture log;
};

WXData bytes(std::size_t n, std::uint8_t fill = 'x') { return makeData(WXBytes(n, fill)); }
std::string repeat(std::size_t n, const std::string& unit = "a") {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}
const WXValue& at(const AppCommunicateData& d, const std::string& key) { return d.propertList()->at(key); }

}  // namespace

// ---- Message dictionary ----

TEST_F(WeChatCodecTest, ConstructorsDefaultsAndCommonWireForms) {
    AppCommunicateData plain;
    EXPECT_EQ(plain.result(), 1);
    EXPECT_EQ(plain.command(), 0u);
    EXPECT_FALSE(plain.propertList());
    EXPECT_FALSE(plain.transferToStringWithDataErasedPtr(nullptr));

    plain.setSdkVer("2.0.5");
    plain.setIsAutoResend(true);
    plain.setResult(-2);
    plain.initCommonField(1010);
    EXPECT_EQ(*at(plain, "command").string(), "1010");
    EXPECT_EQ(*at(plain, "returnFromApp").string(), "0");
    EXPECT_EQ(*at(plain, "result").string(), "-2");
    EXPECT_EQ(*at(plain, "sdkver").string(), "2.0.5");
    EXPECT_TRUE(at(plain, "isAutoResend").isBool());
    EXPECT_FALSE(plain.propertList()->count("account"));

    // Received dictionaries: no "command" -> nothing; returnFromApp and result rules.
    AppCommunicateData none(WXDict{{"result", WXValue("5")}});
    EXPECT_FALSE(none.propertList());
    EXPECT_EQ(none.result(), 0);
    struct Case { WXDict d; bool rfa; std::int32_t result; };
    std::vector<Case> cases = {
        {{{"command", WXValue("2020")}}, true, 0},
        {{{"command", WXValue("2020")}, {"returnFromApp", WXValue("0")}, {"result", WXValue("-3")}}, false, -3},
        {{{"command", WXValue("2020")}, {"returnFromApp", WXValue("1")}}, true, 0},
        {{{"command", WXValue("2020")}, {"returnFromApp", WXValue(0)}}, true, 0},  // not text: YES
    };
    for (const auto& c : cases) {
        AppCommunicateData d(c.d);
        EXPECT_EQ(d.command(), 2020u);
        EXPECT_EQ(d.returnFromApp(), c.rfa);
        EXPECT_EQ(d.result(), c.result);
    }
    // Wrong-typed values read as absent.
    AppCommunicateData typed(WXDict{{"command", WXValue("1")}, {"openID", WXValue(5)}, {"language", WXValue("en")}});
    EXPECT_FALSE(typed.openID());
    EXPECT_EQ(typed.lang(), "en");
}

TEST_F(WeChatCodecTest, WechatVersionIsStoredOnlyWhenNonZero) {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    AppCommunicateData(WXDict{{"command", WXValue("1")}, {"wechatVersion", WXValue(8)}});
    EXPECT_EQ(defaults.integerForKey(kWechatVersionDefaultsKey), 8);
    AppCommunicateData(WXDict{{"command", WXValue("1")}, {"wechatVersion", WXValue(0)}});
    AppCommunicateData(WXDict{{"command", WXValue("1")}, {"wechatVersion", WXValue("9")}});
    EXPECT_EQ(defaults.integerForKey(kWechatVersionDefaultsKey), 8);
}

TEST_F(WeChatCodecTest, TransportCapAndDropOrder) {
    // Pads a dictionary so that its encoding is exactly `target` bytes.
    auto build = [](const std::string& objectType, std::uint64_t target, const char* bulky) {
        WXDict d{{"command", WXValue("1010")}, {"objectType", WXValue(objectType)}, {bulky, WXValue(bytes(1000))}};
        d["pad"] = WXValue(bytes(0));
        auto base = *platform::binaryPropertyListSize(WXValue(d));
        std::size_t pad = target - base;
        // Data markers grow by a few bytes with the count; settle by search.
        for (std::size_t n = pad > 64 ? pad - 64 : 0; n <= pad; ++n) {
            d["pad"] = WXValue(bytes(n));
            if (*platform::binaryPropertyListSize(WXValue(d)) == target) return d;
        }
        ADD_FAILURE() << "no padding reaches " << target;
        return d;
    };
    {
        AppCommunicateData d(build("5", kURLTransportCap, "thumbData"));
        bool erased = false;
        auto text = d.transferToStringWithDataErasedPtr(&erased);
        ASSERT_TRUE(text);
        EXPECT_FALSE(erased);
        EXPECT_EQ(platform::crypto::base64Decode(*text)->size(), kURLTransportCap);
    }
    struct Drop { const char* type; const char* key; };
    for (Drop c : {Drop{"76", "musicVideoHDThumbData"}, Drop{"36", "hdThumbData"}, Drop{"4", "thumbData"}, Drop{"5", "thumbData"}}) {
        auto dict = build(c.type, kURLTransportCap + 1, c.key);
        AppCommunicateData d(dict);
        bool erased = false;
        auto text = d.transferToStringWithDataErasedPtr(&erased);
        ASSERT_TRUE(text) << c.type;
        EXPECT_TRUE(erased);
        auto decoded = platform::parseBinaryPropertyListValue(platform::crypto::base64Decode(*text)->data(),
                                                              platform::crypto::base64Decode(*text)->size());
        EXPECT_FALSE(decoded->dict()->count(c.key));
        // The object's own dictionary keeps everything.
        EXPECT_TRUE(d.propertList()->count(c.key));
        EXPECT_TRUE(AppCommunicateData(dict).transferToStringWithDataErasedPtr(nullptr));  // null flag accepted
    }
    // Type 2 has nothing to drop.
    AppCommunicateData image(build("2", kURLTransportCap + 1, "fileData"));
    bool erased = false;
    EXPECT_FALSE(image.transferToStringWithDataErasedPtr(&erased));
    EXPECT_FALSE(erased);
    EXPECT_TRUE(log.has("wxlog:transfer to data fail after remove unnecessary data"));
}

TEST_F(WeChatCodecTest, EncodedDictionaryDecodesIndependently) {
    if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    AppCommunicateData d;
    d.setIsAutoResend(true);
    auto req = std::make_shared<SendMessageToWXReq>();
    auto msg = WXMediaMessage::message();
    msg->setTitle("t\xC3\xA9");
    auto page = WXWebpageObject::object();
    page->setWebpageUrl("https://example.com/a");
    msg->setMediaObject(page);
    req->setMessage(msg);
    req->setScene(1);
    ASSERT_TRUE(d.ReqToData(req));
    auto text = d.transferToStringWithDataErasedPtr(nullptr);
    ASSERT_TRUE(text);
    auto file = root / "m.b64";
    std::ofstream(file) << *text;
    std::string cmd = "python3 -c \"import plistlib,base64,sys; d=plistlib.loads(base64.b64decode(open(sys.argv[1]).read())); "
                      "assert d['command']=='1010' and d['returnFromApp']=='0' and d['result']=='1'; "
                      "assert d['isAutoResend'] is True and d['withShareTicket'] is False; "
                      "assert d['miniprogramType']==0 and type(d['miniprogramType']) is int; "
                      "assert d['musicSupportFieldBitset']==0 and d['weworkObjectSubType']=='0'; "
                      "assert d['isVideo']=='0' and d['musicVideoIssueData']=='0' and d['objectType']=='5'; "
                      "assert d['title']=='t\\u00e9' and d['scene']=='1' and d['mediaUrl']=='https://example.com/a'\" " +
                      file.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// ---- Requests and responses ----

TEST_F(WeChatCodecTest, RequestEncodingTable) {
    struct Row { std::shared_ptr<BaseReq> req; const char* command; std::vector<std::string> keys; };
    auto feed = WXChannelOpenFeedReq::object();
    auto mini = WXLaunchMiniProgramReq::object();
    mini->setExtDic({{"k", "v"}});
    auto chat = std::make_shared<CreateChatRoomReq>();
    chat->setOpenID("oid");
    auto a8 = std::make_shared<WXGetA8KeyReq>();
    a8->setAuthUrl("u");
    auto share = WXChannelShareVideoReq::object();
    auto jump = std::make_shared<WXChannelJumpMiniProgramInfo>();
    jump->setUserName("gh");
    share->setJumpInfo(jump);
    std::vector<Row> rows = {
        {mini, "1080", {"weAppExtDic"}},
        {std::make_shared<GetMessageFromWXReq>(), "2000", {}},
        {feed, "2120", {"notGetReleatedList"}},
        {chat, "0", {"openID"}},
        {a8, "2170", {"authUrl"}},
        {share, "2090", {"finderJumpInfo"}},
        {WXChannelBindReq::object(), "2160", {}},
        {WXChannelStartLiveReq::object(), "2150", {}},
    };
    for (const auto& r : rows) {
        AppCommunicateData d;
        EXPECT_TRUE(d.ReqToData(r.req));
        EXPECT_EQ(*at(d, "command").string(), r.command);
        for (const auto& k : r.keys) EXPECT_TRUE(d.propertList()->count(k)) << r.command << " " << k;
    }
    AppCommunicateData f;
    f.ReqToData(feed);
    EXPECT_EQ(at(f, "notGetReleatedList"), WXValue(false));
    AppCommunicateData s;
    s.ReqToData(share);
    EXPECT_EQ(at(s, "finderJumpInfo").dict()->at("finderJumpInfoType"), WXValue(1));

    // Requests without a row: command 0 only with universal-link support.
    auto auth = std::make_shared<SendAuthReq>();
    AppCommunicateData withUL;
    EXPECT_TRUE(withUL.ReqToData(auth));
    EXPECT_EQ(*at(withUL, "command").string(), "0");
    ulSupport = false;
    AppCommunicateData withoutUL;
    EXPECT_TRUE(withoutUL.ReqToData(auth));
    EXPECT_FALSE(withoutUL.propertList());
}

TEST_F(WeChatCodecTest, ShareTextLimitCountsUtf16Units) {
    auto share = [](const std::string& text, int scene = 0) {
        auto r = std::make_shared<SendMessageToWXReq>();
        r->setBText(true);
        r->setText(text);
        r->setScene(scene);
        r->setOpenID("o");
        return r;
    };
    AppCommunicateData ok;
    EXPECT_TRUE(ok.ReqToData(share(repeat(10240))));
    // 5120 emoji = 10240 UTF-16 units (20480 bytes) passes; one more unit fails.
    AppCommunicateData emoji;
    EXPECT_TRUE(emoji.ReqToData(share(repeat(5120, "\xF0\x9F\x98\x80"))));
    AppCommunicateData over;
    EXPECT_FALSE(over.ReqToData(share(repeat(5120, "\xF0\x9F\x98\x80") + "a")));
    EXPECT_TRUE(log.has("wxlog:Error:text length[10241] over limit[10240]!"));
    EXPECT_TRUE(log.has("wxlog:Error:covert req to data fail"));
    // A refused share still carries scene and openID.
    EXPECT_EQ(*at(over, "scene").string(), "0");
    EXPECT_EQ(*at(over, "openID").string(), "o");
    AppCommunicateData empty;
    EXPECT_FALSE(empty.ReqToData(share("")));
    EXPECT_TRUE(log.has("wxlog:Error:text is empty!"));
}

TEST_F(WeChatCodecTest, StateSceneShareWithoutContentBecomesText) {
    auto r = std::make_shared<SendMessageToWXReq>();
    r->setScene(4);
    r->setMessage(WXMediaMessage::message());
    auto scene = WXStateSceneDataObject::object();
    auto url = WXStateJumpUrlInfo::object();
    url->setUrl("https://s");
    scene->setStateJumpDataInfo(url);
    r->setSceneDataObject(scene);
    AppCommunicateData d;
    EXPECT_TRUE(d.ReqToData(r));
    EXPECT_EQ(*at(d, "command").string(), "1020");
    EXPECT_EQ(*at(d, "title").string(), "");
    EXPECT_EQ(*at(d, "stateUrl").string(), "https://s");
    EXPECT_EQ(*at(d, "stateJumpType").string(), "0");
    EXPECT_TRUE(r->bText());
    EXPECT_EQ(r->text(), "");
    EXPECT_TRUE(std::dynamic_pointer_cast<WXTextObject>(r->message()->mediaObject()));
}

TEST_F(WeChatCodecTest, ResponsesByCommand) {
    struct Out { std::shared_ptr<BaseResp> resp; const char* command; bool ok; };
    auto ext = std::make_shared<WXLaunchMiniProgramResp>();
    ext->setExtMsg("m");
    std::vector<Out> outs = {
        {std::make_shared<SendAuthResp>(), "2030", true},
        {std::make_shared<SendMessageToWXResp>(), "2020", true},
        {std::make_shared<ShowMessageFromWXResp>(), "1070", true},
        {ext, "2070", true},
        {std::make_shared<WXChannelBindResp>(), nullptr, false},
    };
    for (const auto& o : outs) {
        AppCommunicateData d;
        log.lines.clear();
        EXPECT_EQ(d.RespToData(o.resp), o.ok);
        if (o.command) EXPECT_EQ(*at(d, "command").string(), o.command);
        EXPECT_EQ(log.has("wxlog:Error:un know resp"), !o.ok);
        EXPECT_EQ(log.has("wxlog:Error:gen resp fail"), !o.ok);
    }

    auto received = [](const char* cmd, WXDict extra = {}) {
        extra["command"] = WXValue(cmd);
        extra["result"] = WXValue("-2");
        return AppCommunicateData(extra).DataToResp();
    };
    auto tdi = received("2030", {{"tdi_ext_info", WXValue("x")}, {"state", WXValue("s")}});
    ASSERT_TRUE(std::dynamic_pointer_cast<SendTdiAuthResp>(tdi));
    EXPECT_EQ(tdi->errCode(), -2);
    auto plainAuth = received("2030", {{"tdi_ext_info", WXValue("")}});
    EXPECT_TRUE(std::dynamic_pointer_cast<SendAuthResp>(plainAuth) && !std::dynamic_pointer_cast<SendTdiAuthResp>(plainAuth));
    auto bind = std::dynamic_pointer_cast<WXChannelBindResp>(received("2160", {{"authBuffer", WXValue(bytes(3))}}));
    ASSERT_TRUE(bind);
    EXPECT_EQ(bind->authBuffer()->size(), 3u);
    auto a8 = std::dynamic_pointer_cast<WXGetA8KeyResp>(received("2170", {{"redirectUrl", WXValue("r")}}));
    EXPECT_EQ(a8->redirctUrl(), "r");
    EXPECT_FALSE(received("2150"));
    EXPECT_FALSE(received("1070"));
    // Round trip through the wire.
    AppCommunicateData out;
    out.RespToData(ext);
    auto back = std::dynamic_pointer_cast<WXLaunchMiniProgramResp>(AppCommunicateData(*out.propertList()).DataToResp());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->extMsg(), "m");
}

// ---- Media messages ----

TEST_F(WeChatCodecTest, MediaLimitsAtTheirBoundaries) {
    auto withObject = [](std::shared_ptr<platform::Object> o, std::function<void(WXMediaMessage&)> edit = {}) {
        auto m = WXMediaMessage::message();
        m->setMediaObject(std::move(o));
        if (edit) edit(*m);
        return m;
    };
    auto page = [] {
        auto p = WXWebpageObject::object();
        p->setWebpageUrl("u");
        return p;
    };
    auto image = [](std::size_t n) {
        auto i = WXImageObject::object();
        i->setImageData(bytes(n));
        return i;
    };
    auto mini = [](std::uint64_t type) {
        auto m = WXMiniProgramObject::object();
        m->setWebpageUrl("u");
        m->setMiniProgramType(type);
        return m;
    };
    auto thumb = [](std::size_t n) {
        WXBytes b(n, 0);
        b[0] = 'I', b[1] = 'M', b[2] = 'G';
        return makeData(std::move(b));
    };
    struct Case { const char* name; std::shared_ptr<WXMediaMessage> pass, fail; const char* error; };
    std::vector<Case> cases = {
        {"title", withObject(page(), [](auto& m) { m.setTitle(repeat(512)); }),
         withObject(page(), [](auto& m) { m.setTitle(repeat(513)); }), "mediaMessage title too large,largest size is 512"},
        {"thumb", withObject(page(), [&](auto& m) { m.setThumbData(thumb(65536)); }),
         // Not an image either: the size is checked before any decoding.
         withObject(page(), [&](auto& m) { m.setThumbData(bytes(65537)); }), "mediaMessage thumbData too large,largest size is 65536"},
        {"image", withObject(image(26214400)), withObject(image(26214401)), "object image data too large, largest size is 26214400"},
        {"miniProgramType", withObject(mini(2)), withObject(mini(3)), "miniProgramType is invaild"},
    };
    for (const auto& c : cases) {
        AppCommunicateData ok, bad;
        EXPECT_TRUE(ok.MakeMediaMessage(c.pass)) << c.name;
        log.lines.clear();
        EXPECT_FALSE(bad.MakeMediaMessage(c.fail)) << c.name;
        EXPECT_TRUE(log.has(std::string("wxlog:Error:") + c.error)) << c.name;
    }
    // Thumbnail bytes that are not an image.
    AppCommunicateData notImage;
    EXPECT_FALSE(notImage.MakeMediaMessage(withObject(page(), [](auto& m) { m.setThumbData(bytes(10)); })));
    EXPECT_TRUE(log.has("wxlog:Error:mediaMessage thumbData can not be translate into  UIImage"));
    // The 1 GiB file limit, over one buffer: one byte too many is refused,
    // then the same buffer cut to the limit in place (no new allocation) passes.
    auto fileBytes = std::make_shared<WXBytes>(std::size_t{1073741825}, 'x');
    auto big = WXFileObject::object();
    big->setFileData(fileBytes);  // the message shares the buffer, never copies it
    AppCommunicateData tooBig;
    log.lines.clear();
    EXPECT_FALSE(tooBig.MakeMediaMessage(withObject(big)));
    EXPECT_TRUE(log.has("wxlog:Error:object fileData too large, largest size is 1073741824"));
    fileBytes->pop_back();
    ASSERT_EQ(big->fileData()->size(), 1073741824u);
    AppCommunicateData atLimit;
    EXPECT_TRUE(atLimit.MakeMediaMessage(withObject(big)));
    // The big file is shared, not copied, into the dictionary.
    AppCommunicateData d;
    d.initCommonField(1010);
    EXPECT_TRUE(d.MakeLinkObject(big));
    EXPECT_EQ(at(d, "fileData").data().get(), big->fileData().get());
    // No payload at all.
    AppCommunicateData empty;
    EXPECT_FALSE(empty.MakeLinkObject(WXMiniProgramObject::object()));
    EXPECT_TRUE(log.has("wxlog:Error:object lose some param"));
}

TEST_F(WeChatCodecTest, MusicVideoTypesAndAlwaysWrittenKeys) {
    auto mv = WXMusicVideoObject::object();
    mv->setMusicUrl("m");
    AppCommunicateData missing;
    EXPECT_FALSE(missing.MakeLinkObject(mv));  // type 76 needs data URL and singer
    auto vip = std::make_shared<WXMusicVipInfo>();
    vip->setMusicId("id");
    mv->setMusicVipInfo(vip);
    AppCommunicateData d89;
    d89.initCommonField(1010);
    ASSERT_TRUE(d89.MakeLinkObject(mv));
    EXPECT_EQ(*at(d89, "objectType").string(), "89");
    EXPECT_EQ(at(d89, "musicSupportFieldBitset"), WXValue(1));
    EXPECT_EQ(*at(d89, "musicMid").string(), "id");

    mv->setMusicVipInfo(nullptr);
    mv->setMusicDataUrl("d");
    mv->setSingerName("s");
    mv->setHdAlbumThumbData(bytes(4));
    auto m = WXMediaMessage::message();
    m->setMediaObject(mv);
    AppCommunicateData d76;
    d76.initCommonField(1010);
    EXPECT_FALSE(d76.MakeMediaMessage(m));  // no title: refused after the object keys
    EXPECT_TRUE(log.has("wxlog:Error:title is nill"));
    EXPECT_EQ(*at(d76, "objectType").string(), "76");
    // Forms of the always-written keys.
    EXPECT_TRUE(at(d76, "withShareTicket").isBool());
    EXPECT_TRUE(at(d76, "appbrandissecrectmessage").isBool());
    EXPECT_TRUE(at(d76, "miniprogramType").isInteger());
    EXPECT_EQ(at(d76, "musicSupportFieldBitset"), WXValue(0));
    EXPECT_EQ(*at(d76, "weworkObjectSubType").string(), "0");
    EXPECT_EQ(*at(d76, "videoDuration").string(), "0");
    EXPECT_FALSE(d76.propertList()->count("enterpriseCardMsgType"));

    // Reading it back as a received 1010 message.
    m->setTitle("t");
    AppCommunicateData full;
    full.initCommonField(1010);
    ASSERT_TRUE(full.MakeMediaMessage(m));
    auto back = AppCommunicateData(*full.propertList()).mediaMessage();
    ASSERT_TRUE(back);
    auto obj = std::dynamic_pointer_cast<WXMusicVideoObject>(back->mediaObject());
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->singerName(), "s");
    EXPECT_EQ(obj->hdAlbumThumbData()->size(), 4u);
}

TEST_F(WeChatCodecTest, ReadingLocationsAndUnknownTypes) {
    struct Case { std::string payload; double lng, lat; };
    for (const auto& c : {Case{"1.5|-2.25", 1.5, -2.25}, Case{"3", -1000, -1000}, Case{"1|2|3", -1000, -1000}, Case{"", -1000, -1000}}) {
        AppCommunicateData d(WXDict{{"command", WXValue("1010")}, {"objectType", WXValue("14")}});
        if (!c.payload.empty()) d.setFileData(makeData(WXBytes(c.payload.begin(), c.payload.end())));
        auto loc = std::dynamic_pointer_cast<WXLocationObject>(d.mediaMessage()->mediaObject());
        ASSERT_TRUE(loc);
        EXPECT_EQ(loc->lng(), c.lng);
        EXPECT_EQ(loc->lat(), c.lat);
    }
    AppCommunicateData mini(WXDict{{"command", WXValue("1010")}, {"objectType", WXValue("36")}});
    EXPECT_FALSE(mini.mediaMessage());
    EXPECT_FALSE(mini.DataToReq());
}

// ---- State scene and flat media message ----

TEST_F(WeChatCodecTest, StateSceneChecks) {
    auto scene = WXStateSceneDataObject::object();
    AppCommunicateData noTarget;
    noTarget.initCommonField(1020);
    EXPECT_FALSE(noTarget.MakeSceneDataObject(WXStateSceneDataObject::object(), "x"));
    EXPECT_TRUE(log.has("wxlog:Error:state jump url should not be null!"));

    auto target = std::make_shared<WXStateJumpMiniProgramInfo>();
    target->setUsername("gh");
    target->setMiniProgramType(2);
    scene->setStateJumpDataInfo(target);
    scene->setStateId(repeat(10240));
    AppCommunicateData ok;
    ok.initCommonField(1020);
    EXPECT_TRUE(ok.MakeSceneDataObject(scene, "the text"));
    EXPECT_EQ(scene->stateTitle(), "the text");  // the caller's object takes the text
    EXPECT_EQ(*at(ok, "stateJumpType").string(), "1");
    EXPECT_EQ(*at(ok, "stateJumpInfoMiniProgramType").string(), "2");
    EXPECT_EQ(ok.sceneMessage()->jumpType(), 0u);  // written as text, read as a number

    scene->setStateId(repeat(10241));
    AppCommunicateData over;
    over.initCommonField(1020);
    EXPECT_FALSE(over.MakeSceneDataObject(scene, "other"));
    EXPECT_TRUE(log.has("wxlog:Error:stateId too large, largest size is 10240"));
    EXPECT_EQ(scene->stateTitle(), "the text");
}

TEST_F(WeChatCodecTest, FlatMediaMessageRoundTrip) {
    auto m = WXMediaInternalMessage::message();
    m->setObjectType(36);
    m->setAppBrandUserName("gh_1");
    m->setAppBrandPath("pages/a?x=1");
    m->setMediaUrl("u");
    AppCommunicateData out;
    ASSERT_TRUE(out.MakeMediaInternalMessage(m));
    EXPECT_EQ(*at(out, "command").string(), "1010");
    EXPECT_FALSE(out.MakeMediaInternalMessage(nullptr));

    auto read = [](WXDict d) { return AppCommunicateData(d).mediaInternalMessage(); };
    auto back = read(*out.propertList());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->appBrandUserName(), "gh_1@app");
    EXPECT_EQ(back->appBrandPath(), "pages/a.html?x=1");
    auto dict = *out.propertList();
    dict["appBrandPath"] = WXValue("pages/b");
    EXPECT_EQ(read(dict)->appBrandPath(), "pages/b.html");
    for (const char* bad : {"gh@app", ""}) {
        dict["appBrandUserName"] = WXValue(bad);
        EXPECT_FALSE(read(dict)) << bad;
    }
    EXPECT_TRUE(log.has("wxlog:Error:nsAppBrandUserName format is not right"));
    EXPECT_FALSE(read({{"command", WXValue("1010")}, {"objectType", WXValue("3")}, {"extInfo", WXValue("e")}}));
    EXPECT_FALSE(read({{"command", WXValue("1010")}, {"objectType", WXValue("45")}, {"extInfo", WXValue("e")}}));
    EXPECT_TRUE(read({{"command", WXValue("1010")}, {"objectType", WXValue("45")}, {"enterpriseCardInfo", WXValue("c")}}));

    // The high-definition thumbnail's size comes from decoding it, but only
    // bytes within the limit are ever handed to the decoder.
    std::size_t decoded = 0;
    AppCommunicateData::setImageProbe([&](const WXBytes& b) -> std::optional<WXSize> {
        ++decoded;
        return WXSize{static_cast<double>(b.size()), 1};
    });
    WXDict hd{{"command", WXValue("1010")}, {"objectType", WXValue("5")}, {"mediaUrl", WXValue("u")}};
    hd["hdThumbData"] = WXValue(bytes(131072));
    auto ok = read(hd);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->hdThumbImageSize().width, 131072);
    hd["hdThumbData"] = WXValue(bytes(131073));
    EXPECT_FALSE(read(hd));
    EXPECT_EQ(decoded, 1u);
    AppCommunicateData::setImageProbe(nullptr);
}

// ---- Launch URLs ----

TEST_F(WeChatCodecTest, LaunchURLsByClass) {
    auto pay = std::make_shared<PayReq>();
    pay->setPartnerId("p");
    pay->setPrepayId("pp");
    pay->setNonceStr("n n");
    pay->setPackage("Sign=WXPay");
    pay->setSign("s");
    pay->setTimeStamp(42);
    auto nontax = std::make_shared<WXNontaxPayReq>();
    nontax->setUrlString("https://a/b");
    auto scan = std::make_shared<WXHandleScanResultReq>();
    auto mini = WXLaunchMiniProgramReq::object();
    mini->setUserName("gh_1");
    mini->setPath("p/q");
    auto send = std::make_shared<SendMessageToWXReq>();
    send->setScene(1);
    struct Row { std::shared_ptr<BaseReq> req; WXString url; };
    std::vector<Row> rows = {
        {pay, "pay/?nonceStr=n%20n&package=Sign%3DWXPay&partnerId=p&prepayId=pp&timeStamp=42&sign=s&signType=SHA1"},
        {nontax, "opentypewebview/?type=3&query=url%3Dhttps%253A%252F%252Fa%252Fb"},
        {scan, "handlescanresult/"},
        {mini, "jumpWxa/?userName=gh_1&path=p%2Fq&miniProgramType=0&extMsg="},
        {send, "sendreq/?"},
        {std::make_shared<WXOfflinePayReq>(), "offlinepay/"},
        {WXChannelBindReq::object(), "channelBind/?"},
        {std::make_shared<GetMessageFromWXReq>(), std::nullopt},
        {std::make_shared<WXOpenTypeWebViewReq>(), std::nullopt},
    };
    auto joint = std::make_shared<WXJointPayReq>();
    joint->setPartnerId("p");
    joint->setPrepayId("pp");
    joint->setNonceStr("n");
    joint->setPackage("k");
    joint->setSign("s");
    auto qr = std::make_shared<WXQRCodePayReq>();
    qr->setCodeContent("c d");
    auto web = std::make_shared<OpenWebviewReq>();
    web->setUrl("https://a/b?c=1");
    auto bizWeb = std::make_shared<WXOpenBusinessWebViewReq>();
    bizWeb->setBusinessType(7);
    bizWeb->setQueryInfoDic({{"k", "v"}});
    auto invoiceAuth = std::make_shared<WXInvoiceAuthInsertReq>();
    invoiceAuth->setUrlString("https://a/b");
    auto insurance = std::make_shared<WXPayInsuranceReq>();
    insurance->setUrlString("https://a/b");
    auto subMini = std::make_shared<WXSubscribeMiniProgramMsgReq>();
    subMini->setMiniProgramAppid("wx1");
    auto live = WXChannelStartLiveReq::object();
    live->setLiveJsonInfo("{\"a\":1}");
    auto redirect = std::make_shared<WXLaunchWxaRedirectingPageReq>();
    redirect->setTicket("tk");
    auto video = WXChannelShareVideoReq::object();
    video->setLocalIdentifier("id");
    auto openLive = WXChannelOpenLiveReq::object();
    openLive->setFeedID("f");
    openLive->setNonceID("n");
    auto bizView = WXOpenBusinessViewReq::object();
    bizView->setBusinessType("bt");
    bizView->setQuery("a=b");
    rows.insert(rows.end(), {
        {joint, "jointpay/?nonceStr=n&package=k&partnerId=p&prepayId=pp&timeStamp=0&sign=s&signType=SHA1"},
        {qr, "openQRCodePay/?codeContent=c%20d&extraMsg="},
        {web, "openwebview/?url=https%3A%2F%2Fa%2Fb%3Fc%3D1"},
        {bizWeb, "openbusinesswebview/?type=7&query=%7B%0A%20%20%22k%22%3A%20%22v%22%0A%7D"},
        {std::make_shared<OpenRankListReq>(), "openranklist/"},
        {invoiceAuth, "opentypewebview/?type=2&query=url%3Dhttps%253A%252F%252Fa%252Fb"},
        {insurance, "opentypewebview/?type=4&query=url%3Dhttps%253A%252F%252Fa%252Fb"},
        {subMini, "opentypewebview/?type=5&query=miniProgramAppid%3Dwx1"},
        {live, "channelStartLive/?liveJsonInfo=%7B%22a%22%3A1%7D"},
        {std::make_shared<WXGetA8KeyReq>(), "opensdkGeta8Key/?"},
        {redirect, "launchwxaredirectingpage/?ticket=tk"},
        {video, "finderShareVideo/?"},
        {openLive, "finderOpenLive/?"},
        {bizView, "jumpFakeNativeWxa/?businessType=bt&query=a%3Db&extInfo="},
    });
    for (const auto& r : rows) EXPECT_EQ(WXApi::genExtraUrlByReq(r.req, nullptr), r.url);

    // Card and invoice choices travel as escaped JSON behind their path.
    auto card = std::make_shared<WXChooseCardReq>();
    card->setAppID("wx");
    card->setCardTpID("tp");
    auto invoice = std::make_shared<WXChooseInvoiceReq>();
    invoice->setAppID("wx");
    auto json = [](const WXString& url, const std::string& path) {
        EXPECT_EQ(url.value_or("").rfind(path, 0), 0u) << url.value_or("(null)");
        return nlohmann::json::parse(wxApi_stringByUnescapingFromURLArgument(url->substr(path.size())).value_or("null"));
    };
    auto cardJson = json(WXApi::genExtraUrlByReq(card, nullptr), "choosecard/?");
    EXPECT_EQ(cardJson, (nlohmann::json{{"appID", "wx"}, {"shopID", 0}, {"canMultiSelect", 0}, {"cardTpID", "tp"}, {"timeStamp", 0}}));
    auto invoiceJson = json(WXApi::genExtraUrlByReq(invoice, nullptr), "chooseinvoice/?");
    EXPECT_EQ(invoiceJson, (nlohmann::json{{"appID", "wx"}, {"shopID", 0}, {"canMultiSelect", 1}, {"cardType", "INVOICE"}, {"timeStamp", 0}}));

    auto emptyPay = std::make_shared<PayReq>();
    log.lines.clear();
    EXPECT_FALSE(WXApi::genExtraUrlByReq(emptyPay, nullptr));
    EXPECT_EQ(log.lines, std::vector<std::string>{"wxlog:Error:package is nil"});
}

TEST_F(WeChatCodecTest, AuthEscapingAndRawValuesThatCannotInject) {
    auto auth = std::make_shared<SendTdiAuthReq>();
    auth->setScope("snsapi_userinfo");
    auth->setState("a b&c");
    auth->setExtData("x y");
    auth->setTdiExtInfo("tdi");
    EXPECT_EQ(WXApi::genExtraUrlByReq(auth, nullptr),
              "auth/?scope=snsapi_userinfo&state=a%20b%26c&isOption1=0&nonautomatic=0&extData=x%20y&tdi_ext_info=tdi");
    auto plain = std::make_shared<SendAuthReq>();
    plain->setScope("s");
    EXPECT_EQ(WXApi::genExtraUrlByReq(plain, nullptr), "auth/?scope=s&state=&isOption1=0&nonautomatic=0");

    // Every value that goes into the URL unescaped refuses query syntax.
    auth->setTdiExtInfo("a b");
    auto ticket = std::make_shared<WXLaunchWxaRedirectingPageReq>();
    ticket->setTicket("t&evil=1");
    auto mini = WXLaunchMiniProgramReq::object();
    mini->setUserName("gh#x");
    auto sub = std::make_shared<WXSubscribeMsgReq>();
    sub->setTemplateId("t=1");
    auto reserved = std::make_shared<WXSubscribeMsgReq>();
    reserved->setTemplateId("t");
    reserved->setReserved("r&template_id=evil");
    auto subMini = std::make_shared<WXSubscribeMiniProgramMsgReq>();
    subMini->setMiniProgramAppid("wx1&x=1");
    auto biz = WXOpenBusinessViewReq::object();
    biz->setBusinessType("a?b");
    auto group = std::make_shared<CreateChatRoomReq>();
    group->setGroupId("g\tx");
    auto join = std::make_shared<JoinChatRoomReq>();
    join->setGroupId("g");
    join->setExtMsg("e&x=1");
    struct Row { std::shared_ptr<BaseReq> req; const char* field; };
    for (const auto& r : std::vector<Row>{{auth, "tdiExtInfo"}, {ticket, "ticket"}, {mini, "userName"},
                                          {sub, "templateId"}, {reserved, "reserved"}, {subMini, "miniProgramAppid"},
                                          {biz, "businessType"}, {group, "groupId"}, {join, "extMsg"}}) {
        log.lines.clear();
        EXPECT_FALSE(WXApi::genExtraUrlByReq(r.req, nullptr)) << r.field;
        EXPECT_EQ(log.lines, std::vector<std::string>{std::string("wxlog:Error:") + r.field +
                                                      " contains characters that are not allowed in a URL"});
    }
    reserved->setReserved("r");
    EXPECT_EQ(WXApi::genExtraUrlByReq(reserved, nullptr),
              "opentypewebview/?type=1&query=scene%3D0%26template_id%3Dt%26reserved%3Dr");
}

TEST_F(WeChatCodecTest, ChannelRequestsNeedTheirTexts) {
    auto feed = [](WXString id, WXString nonce) {
        auto r = WXChannelOpenFeedReq::object();
        r->setFeedID(id);
        r->setNonceID(nonce);
        return r;
    };
    auto service = [](WXString url, WXString corp) {
        auto r = WXOpenCustomerServiceReq::object();
        r->setUrl(url);
        r->setCorpid(corp);
        return r;
    };
    auto profile = [](WXString user) {
        auto r = WXChannelOpenProfileReq::object();
        r->setUserName(user);
        return r;
    };
    struct Row { std::shared_ptr<BaseReq> req; WXString url; const char* error; };
    std::vector<Row> rows = {
        {feed("f", "n"), "finderOpenFeed/?", nullptr},
        {feed(std::string(), "n"), std::nullopt, "OpenFeed: feedID.length = 0"},
        {feed("f", repeat(1025)), std::nullopt, "OpenFeed: nonceID.length too long"},
        {feed("f", repeat(1024)), "finderOpenFeed/?", nullptr},
        {service("u", std::nullopt), std::nullopt, "OpenCustomerService: corpid.length = 0"},
        {service(repeat(10241), "c"), std::nullopt, "OpenCustomerService: url.length too long"},
        {service("u", "c"), "customerService/?", nullptr},
        {profile(repeat(1025)), std::nullopt, "OpenProfile: userName.length too long"},
        {profile("p"), "finderOpenProfile/?", nullptr},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        log.lines.clear();
        EXPECT_EQ(WXApi::genExtraUrlByReq(rows[i].req, nullptr), rows[i].url) << i;
        if (rows[i].error) EXPECT_TRUE(log.has(std::string("wxlog:Error:") + rows[i].error)) << i;
        else EXPECT_TRUE(log.lines.empty()) << i;
    }
    log.lines.clear();
    EXPECT_FALSE(WXApi::genFinderOpenLiveExtraUrl(nullptr));
    EXPECT_TRUE(log.has("wxlog:Error:OpenLive: feedID.length = 0"));

    // Joining checks the same texts as creating, without a room name.
    auto join = std::make_shared<JoinChatRoomReq>();
    join->setGroupId("g");
    join->setExtMsg("a&b");
    log.lines.clear();
    EXPECT_FALSE(WXApi::genExtraUrlByReq(join, nullptr));
    EXPECT_TRUE(log.has("wxlog:Error:extMsg contains characters that are not allowed in a URL"));
    join->setExtMsg("ab");
    EXPECT_EQ(WXApi::genExtraUrlByReq(join, nullptr), "joinchatroom/?groupid=g&extmsg=ab");
}

TEST_F(WeChatCodecTest, ChatRoomAndCardLimits) {
    auto create = std::make_shared<CreateChatRoomReq>();
    create->setGroupId(repeat(1025));
    log.lines.clear();
    EXPECT_FALSE(WXApi::genExtraUrlByReq(create, nullptr));
    EXPECT_EQ(log.lines.back(), "wxlog:Error:groupId[length:1025] invaild, limit length[1024]");
    create->setGroupId("g");
    create->setChatRoomNickName(repeat(512));
    EXPECT_TRUE(WXApi::genExtraUrlByReq(create, nullptr));
    create->setChatRoomNickName(repeat(513));
    EXPECT_FALSE(WXApi::genExtraUrlByReq(create, nullptr));
    EXPECT_EQ(log.lines.back(), "wxlog:Error:chatRoomNickName length over limit[512]");

    auto cards = std::make_shared<AddCardToWXCardPackageReq>();
    std::vector<std::shared_ptr<WXCardItem>> items;
    for (int i = 0; i < 41; ++i) {
        auto c = std::make_shared<WXCardItem>();
        c->setCardId("c#" + std::to_string(i));
        items.push_back(c);
    }
    cards->setCardAry(items);
    EXPECT_FALSE(WXApi::genExtraUrlByReq(cards, nullptr));
    EXPECT_EQ(log.lines.back(), "wxlog:Error:card ary count invaild");
    items.pop_back();
    cards->setCardAry(items);
    auto url = WXApi::genExtraUrlByReq(cards, nullptr);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->rfind("cardpackage/?", 0), 0u);
    EXPECT_EQ(url->find('#'), std::string::npos);  // "#" is escaped
    EXPECT_NE(url->find("id39"), std::string::npos);
    EXPECT_NE(url->find("ext39"), std::string::npos);
    EXPECT_EQ(items[0]->extMsg(), "");  // set on the card itself
    auto json = wxApi_stringByUnescapingFromURLArgument(url->substr(13));
    ASSERT_TRUE(json);
    EXPECT_EQ(nlohmann::json::parse(*json)["id0"], "c#0");
}

// ---- Message classes ----

TEST_F(WeChatCodecTest, ThumbnailQualityLoop) {
    auto run = [](std::function<std::size_t(double)> sizeAt) {
        std::vector<double> qualities;
        auto m = WXMediaMessage::message();
        m->setThumbImage([&](double q) -> std::optional<WXBytes> {
            qualities.push_back(q);
            return WXBytes(sizeAt(q), static_cast<std::uint8_t>(qualities.size()));
        });
        return std::make_pair(qualities, m->thumbData());
    };
    auto [once, small] = run([](double) { return 32768; });
    EXPECT_EQ(once, std::vector<double>{static_cast<double>(0.6f)});
    auto [twice, fits] = run([](double q) { return q > 0.55 ? 32769 : 100; });
    EXPECT_EQ(twice.size(), 2u);
    EXPECT_EQ(fits->size(), 100u);
    auto [all, last] = run([](double) { return 40000; });
    ASSERT_EQ(all.size(), 7u);
    EXPECT_NEAR(all.back(), 0.0000000238, 1e-9);
    EXPECT_EQ((*last)[0], 7);  // the last encoding is kept

    auto m = WXMediaMessage::message();
    m->setThumbData(bytes(3));
    m->setThumbImage(static_cast<const platform::image::PixelBuffer*>(nullptr));
    EXPECT_EQ(m->thumbData()->size(), 3u);
    EXPECT_EQ(WXLocationObject::object()->lng(), -1000.0);
    EXPECT_NE(WXMediaMessage::message(), WXMediaMessage::message());
}

// ---- Internal models ----

TEST_F(WeChatCodecTest, RegisterInfoArchiveKeepsEverythingButRankWeight) {
    AppRegisterInfo info;
    info.setAppAddedByUser(true);
    info.setAppID("wx1");
    info.setAppName("n");
    info.setAppDescription4ZhTw("zh");
    info.setAppDescription4EnUs("en");
    info.setNeedUpdateWatermark(true);
    info.setAppInfoVer(1ull << 40);
    info.setLastUpdateIconTime(4000000000u);
    info.setAppInfoFlag(7);
    info.setIsNewApp(true);
    info.setAppDownloadUrlMD5("md5");
    info.setNextUpdateInfoTime(4000000001u);
    info.setRankWeight(9);
    auto bytes = platform::KeyedArchiver::archivedData(info);
    ASSERT_TRUE(bytes);
    auto coder = platform::KeyedUnarchiver::fromData(*bytes);
    ASSERT_TRUE(coder);
    AppRegisterInfo back(*coder);
    EXPECT_TRUE(back.appAddedByUser());
    EXPECT_EQ(back.appID(), "wx1");
    EXPECT_EQ(back.appDescription4ZhTw(), "zh");
    EXPECT_EQ(back.appDescription4EnUs(), "en");
    EXPECT_TRUE(back.needUpdateWatermark());
    EXPECT_EQ(back.appInfoVer(), 1ull << 40);
    EXPECT_EQ(back.lastUpdateIconTime(), 4000000000u);
    EXPECT_EQ(back.appInfoFlag(), 7u);
    EXPECT_TRUE(back.isNewApp());
    EXPECT_EQ(back.appDownloadUrlMD5(), "md5");
    EXPECT_EQ(back.nextUpdateInfoTime(), 4000000001u);
    EXPECT_EQ(back.rankWeight(), 0u);
    EXPECT_FALSE(back.appIconUrl());
    EXPECT_EQ(back.description(), "{ name:n appid:wx1}");

    AppSettingItem item;
    item.setAppID("a");
    auto itemBytes = platform::KeyedArchiver::archivedData(item);
    AppSettingItem itemBack(*platform::KeyedUnarchiver::fromData(*itemBytes));
    EXPECT_EQ(itemBack.appID(), "a");
    EXPECT_EQ(itemBack.flag(), 0u);
}
