// Launch URLs by request class, the message classes and the internal models.
#include <gtest/gtest.h>

#include "connectors/wechat/tests/WeChatCodecFixture.hpp"

namespace we_chat_launch_url_tests {

using namespace wechat;
using namespace wechat::codectest;

// ---- Launch URLs ----

TEST_F(WeChatCodecTest, LaunchURLsByClass) {
    // Two of these values need escaping in the URL: the nonce "n n" must become n%20n and the
    // package "Sign=WXPay" must become Sign%3DWXPay. signType=SHA1 is expected although the test
    // sets no such value.
    auto pay = std::make_shared<PayReq>();
    pay->setPartnerId("p");
    pay->setPrepayId("pp");
    pay->setNonceStr("n n");
    pay->setPackage("Sign=WXPay");
    pay->setSign("s");
    pay->setTimeStamp(42);
    auto nontax = std::make_shared<WXNontaxPayReq>();
    // This address is escaped twice. As the value of url it becomes https%3A%2F%2Fa%2Fb; the whole
    // inner query is then escaped again as the value of query, which turns % into %25 and gives
    // https%253A%252F%252Fa%252Fb.
    nontax->setUrlString("https://a/b");
    auto scan = std::make_shared<WXHandleScanResultReq>();
    auto mini = WXLaunchMiniProgramReq::object();
    mini->setUserName("gh_1");
    mini->setPath("p/q");
    auto send = std::make_shared<SendMessageToWXReq>();
    send->setScene(1);
    // A url of nullopt stands for a request that gets no launch URL at all. That differs from a
    // path without parameters, such as "handlescanresult/", and the comparison below keeps the two
    // apart.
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
    // No time stamp is set here, and the row still expects timeStamp=0: the unset number is
    // written out, not left out.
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
    // The dictionary travels as indented JSON over three lines, which is why the expected query
    // has %0A%20%20 in front of the key and %0A in front of the closing brace. A compact dump
    // would change the URL.
    bizWeb->setQueryInfoDic({{"k", "v"}});
    auto invoiceAuth = std::make_shared<WXInvoiceAuthInsertReq>();
    invoiceAuth->setUrlString("https://a/b");
    auto insurance = std::make_shared<WXPayInsuranceReq>();
    insurance->setUrlString("https://a/b");
    auto subMini = std::make_shared<WXSubscribeMiniProgramMsgReq>();
    subMini->setMiniProgramAppid("wx1");
    auto live = WXChannelStartLiveReq::object();
    // This is JSON text already, so it is escaped as given and gains no spaces or line breaks,
    // unlike the dictionary of the business web view above.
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
    // Tests that the URL starts with the path (rfind at position 0), then unescapes and parses the
    // rest. Comparing parsed JSON makes the order of the keys irrelevant. Text that cannot be
    // unescaped is parsed as JSON null, so it fails the comparison instead of throwing.
    auto json = [](const WXString& url, const std::string& path) {
        EXPECT_EQ(url.value_or("").rfind(path, 0), 0u) << url.value_or("(null)");
        return nlohmann::json::parse(wxApi_stringByUnescapingFromURLArgument(url->substr(path.size())).value_or("null"));
    };
    auto cardJson = json(WXApi::genExtraUrlByReq(card, nullptr), "choosecard/?");
    // The whole object is compared, so an extra key fails as well as a missing one. The three
    // numbers were not set and must be sent as 0.
    EXPECT_EQ(cardJson, (nlohmann::json{{"appID", "wx"}, {"shopID", 0}, {"canMultiSelect", 0}, {"cardTpID", "tp"}, {"timeStamp", 0}}));
    auto invoiceJson = json(WXApi::genExtraUrlByReq(invoice, nullptr), "chooseinvoice/?");
    // canMultiSelect is 1 and cardType is INVOICE although the test sets neither; the request
    // class or the generator supplies them.
    EXPECT_EQ(invoiceJson, (nlohmann::json{{"appID", "wx"}, {"shopID", 0}, {"canMultiSelect", 1}, {"cardType", "INVOICE"}, {"timeStamp", 0}}));

    auto emptyPay = std::make_shared<PayReq>();
    // The comparison below covers the whole list of lines, so it has to start empty. No field is
    // filled in, yet exactly one error is expected.
    log.lines.clear();
    EXPECT_FALSE(WXApi::genExtraUrlByReq(emptyPay, nullptr));
    EXPECT_EQ(log.lines, std::vector<std::string>{"wxlog:Error:package is nil"});
}

// Two kinds of values go into these URLs. Some are escaped, so a state of "a b&c" travels as
// a%20b%26c. Others are copied as they stand, and if they hold query syntax or white space the
// generator returns nothing and logs one error that names the field.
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
    // The bad characters differ between the rows: a space, &, #, =, ? and a tab. The check
    // therefore has to cover a set of characters and not just the separator.
    ticket->setTicket("t&evil=1");
    auto mini = WXLaunchMiniProgramReq::object();
    mini->setUserName("gh#x");
    auto sub = std::make_shared<WXSubscribeMsgReq>();
    sub->setTemplateId("t=1");
    auto reserved = std::make_shared<WXSubscribeMsgReq>();
    reserved->setTemplateId("t");
    // The template ID is valid, which leaves reserved as the reason for the refusal. Copied as it
    // stands, this value would put a second template_id into the inner query.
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
    // field is the name expected in the log line, so a row also fails when the request is refused
    // because of a different value.
    struct Row { std::shared_ptr<BaseReq> req; const char* field; };
    for (const auto& r : std::vector<Row>{{auth, "tdiExtInfo"}, {ticket, "ticket"}, {mini, "userName"},
                                          {sub, "templateId"}, {reserved, "reserved"}, {subMini, "miniProgramAppid"},
                                          {biz, "businessType"}, {group, "groupId"}, {join, "extMsg"}}) {
        log.lines.clear();
        EXPECT_FALSE(WXApi::genExtraUrlByReq(r.req, nullptr)) << r.field;
        EXPECT_EQ(log.lines, std::vector<std::string>{std::string("wxlog:Error:") + r.field +
                                                      " contains characters that are not allowed in a URL"});
    }
    // With a plain value the same request goes through. Its inner query
    // scene=0&template_id=t&reserved=r is escaped once as a whole, so = becomes %3D and & becomes
    // %26.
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
    // error is null for a request that must succeed, and the log then has to stay empty. A refused
    // row must have both no URL and its error line.
    struct Row { std::shared_ptr<BaseReq> req; WXString url; const char* error; };
    // The nonce limit is inclusive: 1024 characters pass and 1025 do not. An empty feed ID and an
    // absent corpid are both reported as length 0, so missing and empty texts are treated alike.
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
        if (rows[i].error) { EXPECT_TRUE(log.has(std::string("wxlog:Error:") + rows[i].error)) << i; }
        else EXPECT_TRUE(log.lines.empty()) << i;
    }
    log.lines.clear();
    // A null request is handled like one without a feed ID: it logs that error and yields no URL.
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
    // One character over the limit. The expected error contains the real length, 1025, next to the
    // limit of 1024.
    create->setGroupId(repeat(1025));
    log.lines.clear();
    EXPECT_FALSE(WXApi::genExtraUrlByReq(create, nullptr));
    EXPECT_EQ(log.lines.back(), "wxlog:Error:groupId[length:1025] invaild, limit length[1024]");
    create->setGroupId("g");
    // 512 characters are still accepted and 513 are not. The valid group ID set just before keeps
    // its own check out of the way.
    create->setChatRoomNickName(repeat(512));
    EXPECT_TRUE(WXApi::genExtraUrlByReq(create, nullptr));
    create->setChatRoomNickName(repeat(513));
    EXPECT_FALSE(WXApi::genExtraUrlByReq(create, nullptr));
    EXPECT_EQ(log.lines.back(), "wxlog:Error:chatRoomNickName length over limit[512]");

    auto cards = std::make_shared<AddCardToWXCardPackageReq>();
    std::vector<std::shared_ptr<WXCardItem>> items;
    // 41 cards are one too many. The "#" in the IDs lets the accepted URL further down show that
    // they are escaped.
    for (int i = 0; i < 41; ++i) {
        auto c = std::make_shared<WXCardItem>();
        c->setCardId("c#" + std::to_string(i));
        items.push_back(c);
    }
    cards->setCardAry(items);
    EXPECT_FALSE(WXApi::genExtraUrlByReq(cards, nullptr));
    EXPECT_EQ(log.lines.back(), "wxlog:Error:card ary count invaild");
    // Leaves indexes 0 to 39, which is exactly the 40 cards allowed. The keys id39 and ext39 then
    // prove that the last card reached the URL.
    items.pop_back();
    cards->setCardAry(items);
    auto url = WXApi::genExtraUrlByReq(cards, nullptr);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->rfind("cardpackage/?", 0), 0u);
    EXPECT_EQ(url->find('#'), std::string::npos);  // "#" is escaped
    EXPECT_NE(url->find("id39"), std::string::npos);
    EXPECT_NE(url->find("ext39"), std::string::npos);
    EXPECT_EQ(items[0]->extMsg(), "");  // set on the card itself
    // 13 is the length of "cardpackage/?". Unescaping what follows must bring back the original
    // "c#0".
    auto json = wxApi_stringByUnescapingFromURLArgument(url->substr(13));
    ASSERT_TRUE(json);
    EXPECT_EQ(nlohmann::json::parse(*json)["id0"], "c#0");
}

// ---- Message classes ----

TEST_F(WeChatCodecTest, ThumbnailQualityLoop) {
    // Returns the qualities asked for and the thumbnail that was kept. An encoding is filled with
    // the number of its attempt, so its first byte tells which attempt it came from.
    auto run = [](std::function<std::size_t(double)> sizeAt) {
        std::vector<double> qualities;
        auto m = WXMediaMessage::message();
        m->setThumbImage([&](double q) -> std::optional<WXBytes> {
            qualities.push_back(q);
            return WXBytes(sizeAt(q), static_cast<std::uint8_t>(qualities.size()));
        });
        return std::make_pair(qualities, m->thumbData());
    };
    // Exactly 32768 bytes fit, so one call is enough. The first quality is a float widened to
    // double, about 0.6000000238, and would not equal the double 0.6.
    auto [once, small] = run([](double) { return 32768; });
    EXPECT_EQ(once, std::vector<double>{static_cast<double>(0.6f)});
    auto [twice, fits] = run([](double q) { return q > 0.55 ? 32769 : 100; });
    EXPECT_EQ(twice.size(), 2u);
    EXPECT_EQ(fits->size(), 100u);
    // No size fits here. Taking 0.1 off 0.6000000238 six times leaves about 0.0000000238, the
    // quality expected on the seventh and last try; the surplus of the float is still there.
    auto [all, last] = run([](double) { return 40000; });
    ASSERT_EQ(all.size(), 7u);
    EXPECT_NEAR(all.back(), 0.0000000238, 1e-9);
    EXPECT_EQ((*last)[0], 7);  // the last encoding is kept

    auto m = WXMediaMessage::message();
    m->setThumbData(bytes(3));
    // The cast picks the overload for pixel buffers over the one that takes an encoder. A null
    // buffer must leave the three bytes set before in place.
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
    // Needs more than 32 bits: cut down to 32, this value would come back as 0.
    info.setAppInfoVer(1ull << 40);
    // Lies above 2147483647, so reading it as a signed 32-bit number would make it negative.
    // nextUpdateInfoTime is one higher, so swapping the two times is noticed too.
    info.setLastUpdateIconTime(4000000000u);
    info.setAppInfoFlag(7);
    info.setIsNewApp(true);
    info.setAppDownloadUrlMD5("md5");
    info.setNextUpdateInfoTime(4000000001u);
    // This value is not archived: the 9 must come back as 0 below.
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
    // The name has no check of its own; this text covers it together with the format.
    EXPECT_EQ(back.description(), "{ name:n appid:wx1}");

    AppSettingItem item;
    item.setAppID("a");
    auto itemBytes = platform::KeyedArchiver::archivedData(item);
    AppSettingItem itemBack(*platform::KeyedUnarchiver::fromData(*itemBytes));
    EXPECT_EQ(itemBack.appID(), "a");
    EXPECT_EQ(itemBack.flag(), 0u);
}

}  // namespace we_chat_launch_url_tests
