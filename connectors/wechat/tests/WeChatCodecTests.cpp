/*
 * Drives AppCommunicateData in both directions: requests, responses and media objects are encoded
 * into a property-list dictionary whose entries are checked by key, and hand-built dictionaries
 * are decoded back into message objects. Most attempts use a fresh AppCommunicateData, because
 * entries written by a refused call stay in its dictionary. A refusal is usually checked by the
 * false or null result together with the exact log line, so the captured log is cleared where an
 * earlier line could satisfy the check. The image probe, the universal-link switch and the file
 * limit are static settings of the class, shared by all its objects.
 */
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "connectors/wechat/AppCommunicateData.hpp"
#include "connectors/wechat/WXApi.hpp"
#include "connectors/wechat/tests/WeChatCodecFixture.hpp"
#include "platform/Crypto.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace we_chat_codec_tests {

using namespace wechat;
using namespace wechat::codectest;

// ---- Message dictionary ----

TEST_F(WeChatCodecTest, ConstructorsDefaultsAndCommonWireForms) {
    // A default object starts with result 1 but has no dictionary yet, so there is nothing to
    // transfer. The null flag pointer must be tolerated on that path too.
    AppCommunicateData plain;
    EXPECT_EQ(plain.result(), 1);
    EXPECT_EQ(plain.command(), 0u);
    EXPECT_FALSE(plain.propertList());
    EXPECT_FALSE(plain.transferToStringWithDataErasedPtr(nullptr));

    plain.setSdkVer("2.0.5");
    plain.setIsAutoResend(true);
    plain.setResult(-2);
    // This call creates the dictionary from the fields set before it. Command and result go out as
    // text, "1010" and "-2", while isAutoResend keeps its boolean type; an account that was not
    // set is left out instead of being written empty.
    plain.initCommonField(1010);
    EXPECT_EQ(*at(plain, "command").string(), "1010");
    EXPECT_EQ(*at(plain, "returnFromApp").string(), "0");
    EXPECT_EQ(*at(plain, "result").string(), "-2");
    EXPECT_EQ(*at(plain, "sdkver").string(), "2.0.5");
    EXPECT_TRUE(at(plain, "isAutoResend").isBool());
    EXPECT_FALSE(plain.propertList()->count("account"));

    // Received dictionaries: no "command" -> nothing; returnFromApp and result rules.
    AppCommunicateData none(WXDict{{"result", WXValue("5")}});
    // Without a command the whole dictionary is discarded, so the "5" is not read and result is 0,
    // not the 1 of a default-constructed object.
    EXPECT_FALSE(none.propertList());
    EXPECT_EQ(none.result(), 0);
    struct Case { WXDict d; bool rfa; std::int32_t result; };
    // In these rows returnFromApp is false just for the text "0". A missing key, the text "1" and
    // the integer 0 all read as true, and a missing result reads as 0.
    std::vector<Case> cases = {
        {{{"command", WXValue("2020")}}, true, 0},
        {{{"command", WXValue("2020")}, {"returnFromApp", WXValue("0")}, {"result", WXValue("-3")}}, false, -3},
        {{{"command", WXValue("2020")}, {"returnFromApp", WXValue("1")}}, true, 0},
        {{{"command", WXValue("2020")}, {"returnFromApp", WXValue(0)}}, true, 0},  // not text: YES
    };
    // Numbers past the 32-bit range saturate: a result of 2^32 is no success.
    for (const auto& [result, read] : std::vector<std::pair<WXValue, std::int32_t>>{
             {WXValue("4294967296"), INT32_MAX}, {WXValue(std::int64_t{4294967296}), INT32_MAX},
             {WXValue(-5e9), INT32_MIN}, {WXValue(5e9), INT32_MAX}})
        cases.push_back({{{"command", WXValue("2020")}, {"result", result}, {"scene", result}}, true, read});
    // The saturation rows put one value under both "result" and "scene", so a single expected
    // number serves both readers; for example 5e9 becomes 2147483647 in each. The rows without
    // "scene" skip that check.
    for (const auto& c : cases) {
        AppCommunicateData d(c.d);
        if (c.d.count("scene")) {
            EXPECT_EQ(d.scene(), c.result);
        }
        EXPECT_EQ(d.command(), 2020u);
        EXPECT_EQ(d.returnFromApp(), c.rfa);
        EXPECT_EQ(d.result(), c.result);
    }
    // Wrong-typed values read as absent.
    AppCommunicateData typed(WXDict{{"command", WXValue("1")}, {"openID", WXValue(5)}, {"language", WXValue("en")}});
    // The integer under openID is not turned into "5"; the getter reports nothing. The text entry
    // beside it is still read, so one mistyped value does not spoil the rest.
    EXPECT_FALSE(typed.openID());
    EXPECT_EQ(typed.lang(), "en");
}

// Storing the version is a side effect of constructing from a dictionary, which is why unnamed
// temporaries are enough here. The 8 has to be stored first: the later inputs that must not be
// stored are recognised by the 8 still being there.
TEST_F(WeChatCodecTest, WechatVersionIsStoredOnlyWhenNonZero) {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    AppCommunicateData(WXDict{{"command", WXValue("1")}, {"wechatVersion", WXValue(8)}});
    EXPECT_EQ(defaults.integerForKey(kWechatVersionDefaultsKey), 8);
    AppCommunicateData(WXDict{{"command", WXValue("1")}, {"wechatVersion", WXValue(0)}});
    AppCommunicateData(WXDict{{"command", WXValue("1")}, {"wechatVersion", WXValue("9")}});
    // Covers two inputs at once: the number 0, and "9", which is text and therefore not accepted
    // as a version.
    EXPECT_EQ(defaults.integerForKey(kWechatVersionDefaultsKey), 8);
    // Past the 32-bit range it saturates; below 0 it is 0 and not stored.
    AppCommunicateData(WXDict{{"command", WXValue("1")}, {"wechatVersion", WXValue(-1)}});
    EXPECT_EQ(defaults.integerForKey(kWechatVersionDefaultsKey), 8);
    AppCommunicateData(WXDict{{"command", WXValue("1")}, {"wechatVersion", WXValue(5e9)}});
    EXPECT_EQ(defaults.integerForKey(kWechatVersionDefaultsKey), UINT32_MAX);
}

// Pins the size limit to the byte. A message of exactly kURLTransportCap goes out whole, one byte
// more makes the encoder drop a bulky entry chosen by objectType, and a type without such an entry
// fails.
TEST_F(WeChatCodecTest, TransportCapAndDropOrder) {
    // Pads a dictionary so that its encoding is exactly `target` bytes.
    auto build = [](const std::string& objectType, std::uint64_t target, const char* bulky) {
        // The bulky entry holds 1000 bytes, so once it is dropped a dictionary that was one byte
        // too large fits again with plenty of room.
        WXDict d{{"command", WXValue("1010")}, {"objectType", WXValue(objectType)}, {bulky, WXValue(bytes(1000))}};
        d["pad"] = WXValue(bytes(0));
        // Measured with an empty pad, so target - base is the most padding that can fit. The
        // subtraction is unsigned, hence target must not be smaller than base.
        auto base = *platform::binaryPropertyListSize(WXValue(d));
        std::size_t pad = target - base;
        // Data markers grow by a few bytes with the count; settle by search.
        for (std::size_t n = pad > 64 ? pad - 64 : 0; n <= pad; ++n) {
            d["pad"] = WXValue(bytes(n));
            if (*platform::binaryPropertyListSize(WXValue(d)) == target) return d;
        }
        // ASSERT macros cannot be used in a lambda that returns a value, so the failure is
        // recorded here and the last attempt is returned.
        ADD_FAILURE() << "no padding reaches " << target;
        return d;
    };
    {
        // The cap is inclusive and applies to the binary property list, not to the longer base64
        // text, which is why the text is decoded before its size is compared.
        AppCommunicateData d(build("5", kURLTransportCap, "thumbData"));
        bool erased = false;
        auto text = d.transferToStringWithDataErasedPtr(&erased);
        ASSERT_TRUE(text);
        EXPECT_FALSE(erased);
        EXPECT_EQ(platform::crypto::base64Decode(*text)->size(), kURLTransportCap);
    }
    struct Drop { const char* type; const char* key; };
    // Each row pairs an objectType with the entry that is given up for it. Types 4 and 5 lose the
    // ordinary thumbnail, while 36 and 76 lose their high-definition one.
    for (Drop c : {Drop{"76", "musicVideoHDThumbData"}, Drop{"36", "hdThumbData"}, Drop{"4", "thumbData"}, Drop{"5", "thumbData"}}) {
        auto dict = build(c.type, kURLTransportCap + 1, c.key);
        AppCommunicateData d(dict);
        bool erased = false;
        auto text = d.transferToStringWithDataErasedPtr(&erased);
        ASSERT_TRUE(text) << c.type;
        EXPECT_TRUE(erased);
        // Both decoded buffers are temporaries that live until the end of this full expression, so
        // the data pointer stays valid while the parser runs.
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
    // A failed transfer leaves the flag false as well, so the flag alone does not tell a failure
    // from a message sent whole; the returned value has to be checked first.
    EXPECT_FALSE(erased);
    EXPECT_TRUE(log.has("wxlog:transfer to data fail after remove unnecessary data"));
}

// Lets Python's plistlib decode the message, so an error shared by this library's own encoder and
// parser cannot cancel itself out. Machines without python3 skip the test.
TEST_F(WeChatCodecTest, EncodedDictionaryDecodesIndependently) {
    if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    AppCommunicateData d;
    d.setIsAutoResend(true);
    auto req = std::make_shared<SendMessageToWXReq>();
    auto msg = WXMediaMessage::message();
    // The title ends in the two UTF-8 bytes of U+00E9, so the script also checks that text outside
    // ASCII survives the encoding.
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
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the script opens it.
    std::ofstream(file) << *text;
    // Python treats False as equal to 0, so comparing values would not tell a boolean from an
    // integer; the script therefore uses "is" and type() where the type matters. A failed assert
    // makes the process exit with a non-zero status, which the final check sees.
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
    // For each request the row gives the command text and the keys that must be present. The
    // values behind two of those keys are checked separately after the loop.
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
    // The chat room request encodes with command "0" yet still carries its openID, so command 0
    // does not mean that the dictionary holds no request data.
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
    // The jump information is a dictionary nested inside the message, and its type tag is the
    // integer 1, not text.
    EXPECT_EQ(at(s, "finderJumpInfo").dict()->at("finderJumpInfoType"), WXValue(1));

    // Requests without a row: command 0 only with universal-link support.
    auto auth = std::make_shared<SendAuthReq>();
    AppCommunicateData withUL;
    EXPECT_TRUE(withUL.ReqToData(auth));
    EXPECT_EQ(*at(withUL, "command").string(), "0");
    // The switch installed by the fixture reads this member at each call, so changing it here is
    // enough to affect the next encoding.
    ulSupport = false;
    AppCommunicateData withoutUL;
    // True without a dictionary is a valid outcome: the request is accepted but there is nothing
    // to put on the wire. Callers have to look at propertList() as well as at the return value.
    EXPECT_TRUE(withoutUL.ReqToData(auth));
    EXPECT_FALSE(withoutUL.propertList());
}

TEST_F(WeChatCodecTest, ShareTextLimitCountsUtf16Units) {
    // Scene and openID are filled in on every share so that the checks after a refusal can show
    // they were written even though the text was rejected.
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
    // 5120 emoji of two units each plus one letter give 10241 units, the number in the log line.
    // Counting bytes would give 20481 and counting characters 5121.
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

// A message without a media object is completed as a text share when it carries scene data. Its
// empty text is accepted here, although a plain text share with empty text is refused.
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
    // Shares with scene data go out under 1020 instead of 1010. The URL target gives jump type
    // "0"; a mini program target gives "1".
    EXPECT_EQ(*at(d, "command").string(), "1020");
    EXPECT_EQ(*at(d, "title").string(), "");
    EXPECT_EQ(*at(d, "stateUrl").string(), "https://s");
    EXPECT_EQ(*at(d, "stateJumpType").string(), "0");
    // Encoding modifies the caller's request: the text flag is set, the text becomes empty and a
    // WXTextObject is placed in its message. Code that reuses a request after sending will see
    // these changes.
    EXPECT_TRUE(r->bText());
    EXPECT_EQ(r->text(), "");
    EXPECT_TRUE(std::dynamic_pointer_cast<WXTextObject>(r->message()->mediaObject()));
}

// The set of responses that can be written differs from the set that can be read.
// WXChannelBindResp is refused when writing but decoded from 2160, whereas 1070 is written but
// yields null when read.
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
        // The loop checks the presence of the error lines against each row, and has() searches
        // everything captured so far, so a line left by an earlier row would give a wrong answer.
        log.lines.clear();
        EXPECT_EQ(d.RespToData(o.resp), o.ok);
        if (o.command) {
            EXPECT_EQ(*at(d, "command").string(), o.command);
        }
        EXPECT_EQ(log.has("wxlog:Error:un know resp"), !o.ok);
        EXPECT_EQ(log.has("wxlog:Error:gen resp fail"), !o.ok);
    }

    // Builds a dictionary as it would arrive from the other application, with result "-2" so that
    // a test can see the code reach errCode(). Command and result overwrite entries of the same
    // name in extra.
    auto received = [](const char* cmd, WXDict extra = {}) {
        extra["command"] = WXValue(cmd);
        extra["result"] = WXValue("-2");
        return AppCommunicateData(extra).DataToResp();
    };
    // A non-empty tdi_ext_info selects SendTdiAuthResp for command 2030. With an empty one, as in
    // the next case, the ordinary SendAuthResp is built.
    auto tdi = received("2030", {{"tdi_ext_info", WXValue("x")}, {"state", WXValue("s")}});
    ASSERT_TRUE(std::dynamic_pointer_cast<SendTdiAuthResp>(tdi));
    EXPECT_EQ(tdi->errCode(), -2);
    auto plainAuth = received("2030", {{"tdi_ext_info", WXValue("")}});
    // The negated cast is needed because the first one would also succeed for a class derived from
    // SendAuthResp.
    EXPECT_TRUE(std::dynamic_pointer_cast<SendAuthResp>(plainAuth) && !std::dynamic_pointer_cast<SendTdiAuthResp>(plainAuth));
    auto bind = std::dynamic_pointer_cast<WXChannelBindResp>(received("2160", {{"authBuffer", WXValue(bytes(3))}}));
    ASSERT_TRUE(bind);
    EXPECT_EQ(bind->authBuffer()->size(), 3u);
    auto a8 = std::dynamic_pointer_cast<WXGetA8KeyResp>(received("2170", {{"redirectUrl", WXValue("r")}}));
    EXPECT_EQ(a8->redirctUrl(), "r");
    // Commands that have no response to decode give a null pointer, so the result must be tested
    // before use.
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
    // The optional edit runs after the media object is attached; an empty std::function converts
    // to false and is skipped.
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
    // Makes n bytes that the fixture's probe takes for an image. n must be at least 3, because the
    // first three bytes are overwritten with the marker.
    auto thumb = [](std::size_t n) {
        WXBytes b(n, 0);
        b[0] = 'I', b[1] = 'M', b[2] = 'G';
        return makeData(std::move(b));
    };
    // In each row the two messages sit on either side of one limit, such as titles of 512 and 513
    // characters or images of 26214400 bytes (25 MiB) and one byte more. The limit itself is
    // allowed.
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
    // Ten bytes are well within the size limit, so this input gets as far as the probe, which
    // refuses it for not starting with the marker.
    EXPECT_FALSE(notImage.MakeMediaMessage(withObject(page(), [](auto& m) { m.setThumbData(bytes(10)); })));
    EXPECT_TRUE(log.has("wxlog:Error:mediaMessage thumbData can not be translate into  UIImage"));
    // The file limit (1 GiB, lowered here to 1 MiB), over one buffer: one
    // byte too many is refused, then the same buffer cut to the limit in
    // place (no new allocation) passes.
    EXPECT_EQ(AppCommunicateData::kMaxFileDataBytes, std::size_t{1073741824});
    EXPECT_EQ(AppCommunicateData::maxFileDataBytes(), AppCommunicateData::kMaxFileDataBytes);
    constexpr std::size_t kFileLimit = std::size_t{1} << 20;
    // The limit is static and would outlast this test; the fixture's TearDown sets it again with
    // 0.
    AppCommunicateData::setMaxFileDataBytesForTesting(kFileLimit);
    auto fileBytes = std::make_shared<WXBytes>(kFileLimit + 1, 'x');
    auto big = WXFileObject::object();
    big->setFileData(fileBytes);  // the message shares the buffer, never copies it
    AppCommunicateData tooBig;
    log.lines.clear();
    EXPECT_FALSE(tooBig.MakeMediaMessage(withObject(big)));
    EXPECT_TRUE(log.has("wxlog:Error:object fileData too large, largest size is " + std::to_string(kFileLimit)));
    // pop_back changes the size from 1048577 to 1048576 without moving the buffer. The message
    // holds the same shared pointer and so sees the shorter file at once, which the next line
    // confirms.
    fileBytes->pop_back();
    ASSERT_EQ(big->fileData()->size(), kFileLimit);
    AppCommunicateData atLimit;
    EXPECT_TRUE(atLimit.MakeMediaMessage(withObject(big)));
    // The big file is shared, not copied, into the dictionary.
    AppCommunicateData d;
    d.initCommonField(1010);
    EXPECT_TRUE(d.MakeLinkObject(big));
    // Compares the pointers, not the contents: equal bytes in a second buffer would fail, and that
    // is intended, since a copy could cost up to 1 GiB.
    EXPECT_EQ(at(d, "fileData").data().get(), big->fileData().get());
    // No payload at all.
    AppCommunicateData empty;
    EXPECT_FALSE(empty.MakeLinkObject(WXMiniProgramObject::object()));
    EXPECT_TRUE(log.has("wxlog:Error:object lose some param"));
}

// The same object encodes as type 89 when it has VIP information with a music id and as type 76
// otherwise. The two types have different required fields, so attaching or removing that
// information changes what is accepted.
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
    // Still without data URL and singer, which made the attempt above fail; as type 89 the object
    // passes. The bitset is 1 here and 0 for type 76 below.
    ASSERT_TRUE(d89.MakeLinkObject(mv));
    EXPECT_EQ(*at(d89, "objectType").string(), "89");
    EXPECT_EQ(at(d89, "musicSupportFieldBitset"), WXValue(1));
    EXPECT_EQ(*at(d89, "musicMid").string(), "id");

    // Removing the VIP information takes the object back to type 76, so the data URL and the
    // singer now have to be supplied.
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
    // The checks from here on read the dictionary of a refused message. A filled dictionary is
    // therefore no proof of success; the return value decides.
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
    // The message is the one refused above with a title added, which shows that the title was all
    // it lacked.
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
    // The payload is text of the form longitude|latitude and needs exactly two parts. With one
    // part, three parts or no file data both values become -1000, which lies outside the range of
    // real coordinates. The numbers 1.5 and -2.25 are exact in binary, so plain equality works.
    for (const auto& c : {Case{"1.5|-2.25", 1.5, -2.25}, Case{"3", -1000, -1000}, Case{"1|2|3", -1000, -1000}, Case{"", -1000, -1000}}) {
        AppCommunicateData d(WXDict{{"command", WXValue("1010")}, {"objectType", WXValue("14")}});
        if (!c.payload.empty()) d.setFileData(makeData(WXBytes(c.payload.begin(), c.payload.end())));
        auto loc = std::dynamic_pointer_cast<WXLocationObject>(d.mediaMessage()->mediaObject());
        ASSERT_TRUE(loc);
        EXPECT_EQ(loc->lng(), c.lng);
        EXPECT_EQ(loc->lat(), c.lat);
    }
    AppCommunicateData mini(WXDict{{"command", WXValue("1010")}, {"objectType", WXValue("36")}});
    // Type 36 without any of its content gives no media message, and DataToReq passes that on as
    // null instead of returning a request with an empty message.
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
    // Exactly at the limit of 10240, so the scene is still accepted; the later call uses one
    // character more.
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
    // The refused call was given "other", yet the title is still the one from the successful call,
    // so a failure does not alter the caller's object in this respect.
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
    // No initCommonField was needed: this call writes the command itself. The null message after
    // it is refused without disturbing the entries, which are read back below.
    EXPECT_EQ(*at(out, "command").string(), "1010");
    EXPECT_FALSE(out.MakeMediaInternalMessage(nullptr));

    auto read = [](WXDict d) { return AppCommunicateData(d).mediaInternalMessage(); };
    auto back = read(*out.propertList());
    ASSERT_TRUE(back);
    // Reading normalises the mini program fields: "@app" is appended to the user name, and ".html"
    // is inserted before the query, or at the end when there is none.
    EXPECT_EQ(back->appBrandUserName(), "gh_1@app");
    EXPECT_EQ(back->appBrandPath(), "pages/a.html?x=1");
    auto dict = *out.propertList();
    dict["appBrandPath"] = WXValue("pages/b");
    EXPECT_EQ(read(dict)->appBrandPath(), "pages/b.html");
    // The suffix must not be there already: "gh@app" is refused just like an empty name, so a name
    // taken from a decoded message cannot be fed in again unchanged.
    for (const char* bad : {"gh@app", ""}) {
        dict["appBrandUserName"] = WXValue(bad);
        EXPECT_FALSE(read(dict)) << bad;
    }
    EXPECT_TRUE(log.has("wxlog:Error:nsAppBrandUserName format is not right"));
    // extInfo alone is not enough content for types 3 and 45; type 45 is accepted once
    // enterpriseCardInfo is present.
    EXPECT_FALSE(read({{"command", WXValue("1010")}, {"objectType", WXValue("3")}, {"extInfo", WXValue("e")}}));
    EXPECT_FALSE(read({{"command", WXValue("1010")}, {"objectType", WXValue("45")}, {"extInfo", WXValue("e")}}));
    EXPECT_TRUE(read({{"command", WXValue("1010")}, {"objectType", WXValue("45")}, {"enterpriseCardInfo", WXValue("c")}}));

    // The high-definition thumbnail's size comes from decoding it, but only
    // bytes within the limit are ever handed to the decoder.
    std::size_t decoded = 0;
    // This probe reports the number of bytes as the width, so a width of 131072 proves that the
    // whole thumbnail reached it, and the counter shows how often it ran.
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
    // Still 1 after the second read: the thumbnail of 131073 bytes was refused before the probe
    // was called.
    EXPECT_EQ(decoded, 1u);
    // The probe holds a reference to the local counter, so it has to be removed before the test
    // returns.
    AppCommunicateData::setImageProbe(nullptr);
}

}  // namespace we_chat_codec_tests
