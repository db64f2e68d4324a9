// WeChat's answers: which URLs are ours, the handler chain, the message in
// the URL or on the pasteboard, the command table, and WeChat's requests to
// confirm the token or resend the last request.
#include "connectors/wechat/AppCommunicate.hpp"
#include "connectors/wechat/WXApiInternal.hpp"
#include "connectors/wechat/WapAuthHandler.hpp"
#include "connectors/wechat/WeChatEndpoints.hpp"
#include "connectors/wechat/tests/WeChatConnectorFixture.hpp"
#include "platform/Crypto.hpp"
#include "platform/PropertyList.hpp"

namespace answer_tests {

using namespace wechat;
using namespace wechat::test;

namespace {

// Each test starts with the application registered and a fresh delegate that records what it is
// given. Most tests feed a URL through handle() and then check both its return value, whether the
// URL was taken, and the delegate's lists, since a URL can be taken without anything being
// delivered.
class AnswerTest : public WeChatConnectorTest {
protected:
    void SetUp() override {
        WeChatConnectorTest::SetUp();
        ASSERT_TRUE(registered());
        delegate = std::make_shared<RecordingDelegate>();
    }
    bool handle(const std::string& url) { return WXApi::handleOpenURL(url, delegate); }
    static std::string scheme(const std::string& rest) { return std::string(kAppID) + "://" + rest; }

    // A message dictionary as WeChat writes it: binary property list in Base64.
    static std::string encoded(const WXDict& message) {
        auto bytes = platform::writeBinaryPropertyList(WXValue(message));
        return platform::crypto::base64Encode(*bytes);
    }
    // Leaves a message under this application's id, as WeChat does before it opens the
    // application. The last argument is false here; the test that expects the user's own text back
    // passes true instead.
    static void putOnPasteboard(const WXDict& message) {
        AppCommunicate::setPropertyList(message, std::string(kAppID), false);
    }
    // A missing "content" entry and an empty one both count as no message, so the tests do not
    // depend on how the pasteboard is cleared.
    static bool pasteboardHasMessage() {
        auto bytes = platform::Pasteboard::generalPasteboard()->dataForType("content");
        return bytes && !bytes->empty();
    }
    // Command 2020 arrives as SendMessageToWXResp. Tests that put command 2090 on the pasteboard
    // get WXChannelShareVideoResp, so the class of the answer shows which source was read.
    static WXDict shareResponse() {
        return {{"command", WXValue("2020")}, {"result", WXValue("0")}, {"returnFromApp", WXValue("1")}};
    }

    std::shared_ptr<RecordingDelegate> delegate;
};

}  // namespace

// The refusals come first and must leave the delegate untouched: no URL, no delegate, a foreign
// scheme, another application's path and an activity that is not web browsing. The accepted forms
// then deliver to the same list, so its size of two also proves that the refused ones added
// nothing.
TEST_F(AnswerTest, OnlyAnswersForThisApplicationAreTaken) {
    EXPECT_FALSE(WXApi::handleOpenURL(std::nullopt, delegate));
    EXPECT_FALSE(WXApi::handleOpenURL(scheme("pay/?ret=0"), nullptr));
    EXPECT_FALSE(handle("otherapp://pay/?ret=0"));
    EXPECT_FALSE(handle("https://app.example.com/wx/otherapp/pay/?ret=0"));
    EXPECT_FALSE(WXApi::handleOpenUniversalLink("NSUserActivityTypeHandoff",
                                                std::string(kUniversalLink) + kAppID + "/pay/?ret=0", delegate));
    EXPECT_TRUE(logged("wxlog:activity type[NSUserActivityTypeHandoff] not be handled by WeChat connector"));
    EXPECT_TRUE(delegate->resps.empty());

    EXPECT_TRUE(handle(scheme("pay/?ret=-2&returnKey=k")));
    EXPECT_TRUE(WXApi::handleOpenUniversalLink(platform::NSUserActivityTypeBrowsingWeb,
                                               std::string(kUniversalLink) + kAppID + "/pay/?ret=0", delegate));
    ASSERT_EQ(delegate->resps.size(), 2u);
    EXPECT_EQ(delegate->resps[0]->errCode(), -2);
    EXPECT_EQ(delegate->resps[1]->errCode(), 0);

    // The app id's scheme in any case is ours; API names and link paths are exact.
    std::string upper = kAppID;
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    delegate->resps.clear();
    EXPECT_TRUE(handle(upper + "://oauth?code=C2&state=S"));
    ASSERT_EQ(delegate->resps.size(), 1u);
    EXPECT_EQ(wxClassName(delegate->resps[0].get()), "SendAuthResp");
    EXPECT_TRUE(WXApi::isURLContainApi("pay/", upper + "://pay/?ret=0"));
    EXPECT_FALSE(WXApi::isURLContainApi("pay/", scheme("PAY/?ret=0")));
    // Unlike the scheme, the app id in a universal link's path must match in case, so the
    // upper-case id that was taken above is refused here.
    EXPECT_FALSE(WXApi::handleOpenUniversalLink(platform::NSUserActivityTypeBrowsingWeb,
                                                std::string(kUniversalLink) + upper + "/pay/?ret=0", delegate));

    // Drops the registration made in SetUp, so a URL of the form taken above is now refused for
    // want of an app id.
    WXApi::resetForTests();
    EXPECT_FALSE(handle(scheme("pay/?ret=0")));
    EXPECT_TRUE(logged("wxlog:Error:handle open url fail, no register appID!"));
}

// Runs one table of URLs through the whole path. Each case names the response class and error code
// that must reach the delegate, with a further check of the fields where `more` is set.
TEST_F(AnswerTest, HandlerChainBuildsEachResponse) {
    struct Case {
        std::string url;
        std::string cls;
        std::int32_t errCode;
        std::function<void(const BaseResp&)> more;
    };
    // The typed null pointer only carries the target type into the generic lambda; its value is
    // not used. The result points at the same response object, so it is good only while the
    // delegate's list keeps that response.
    auto as = [](auto* typed, const BaseResp& r) { return dynamic_cast<std::remove_pointer_t<decltype(typed)>*>(const_cast<BaseResp*>(&r)); };
    // The error code follows what the URL carries. For oauth a code gives 0, no code gives -1, and
    // "authdeny" gives -4 with the code withheld. For pay, a missing `ret` and one that is no
    // number, such as "ok", both give -1, so neither can pass for the success value 0.
    const std::vector<Case> cases = {
        {scheme("oauth?code=C1&state=S&lang=zh_CN&country=CN&reason=ok"), "SendAuthResp", 0,
         [&](const BaseResp& r) {
             auto a = as((SendAuthResp*)nullptr, r);
             EXPECT_EQ(a->code(), "C1");
             EXPECT_EQ(a->state(), "S");
             EXPECT_EQ(a->lang(), "zh_CN");
             EXPECT_EQ(a->country(), "CN");
             EXPECT_EQ(r.errStr(), "ok");
         }},
        {scheme("oauth?state=S"), "SendAuthResp", -1, [&](const BaseResp& r) { EXPECT_FALSE(as((SendAuthResp*)nullptr, r)->code()); }},
        {scheme("oauth?code=authdeny"), "SendAuthResp", -4, [&](const BaseResp& r) { EXPECT_FALSE(as((SendAuthResp*)nullptr, r)->code()); }},
        {scheme("oauth?code=C&tdi_ext_info=E&tdi_auth_buffer=QUJD"), "SendTdiAuthResp", 0,
         [&](const BaseResp& r) {
             auto t = as((SendTdiAuthResp*)nullptr, r);
             ASSERT_TRUE(t->tdiAuthBuffer());
             // "QUJD" is Base64 for the three bytes "ABC", so the field holds decoded bytes and
             // not the query text.
             EXPECT_EQ(std::string(t->tdiAuthBuffer()->begin(), t->tdiAuthBuffer()->end()), "ABC");
         }},
        {scheme("launchwxaredirectingpage?ticket=T&errcode=3&errstr=E"), "WXLaunchWxaRedirectingPageResp", 3,
         [&](const BaseResp& r) { EXPECT_EQ(as((WXLaunchWxaRedirectingPageResp*)nullptr, r)->ticket(), "T"); }},
        {scheme("pay/?ret=-2&returnKey=K&notifyStr=N"), "PayResp", -2,
         [&](const BaseResp& r) {
             EXPECT_EQ(as((PayResp*)nullptr, r)->returnKey(), "K");
             EXPECT_EQ(r.errStr(), "N");
         }},
        {scheme("pay/"), "PayResp", -1, nullptr},
        {scheme("pay/?ret=ok"), "PayResp", -1, nullptr},
        {scheme("jointpay/?ret=0&returnKey=K"), "WXJointPayResp", 0, nullptr},
        {scheme("offlinepay/?ret=7&errStr=E"), "WXOfflinePayResp", 7, [](const BaseResp& r) { EXPECT_EQ(r.errStr(), "E"); }},
        {scheme("openQRCodePay/?errCode=0&errStr=a%20b"), "WXQRCodePayResp", 0, [](const BaseResp& r) { EXPECT_EQ(r.errStr(), "a b"); }},
        {scheme("openwebview/?ret=0&notifyStr=N"), "OpenWebviewResp", 0, nullptr},
        {scheme("openbusinesswebview/?ret=0&errmsg=M&resultInfo=%7B%7D&type=9"), "WXOpenBusinessWebViewResp", 0,
         [&](const BaseResp& r) {
             auto b = as((WXOpenBusinessWebViewResp*)nullptr, r);
             // The query carries "%7B%7D", so this also shows that the value is unescaped.
             EXPECT_EQ(b->result(), "{}");
             EXPECT_EQ(b->businessType(), 9u);
         }},
        {scheme("openranklist/?ret=1"), "OpenRankListResp", 1, nullptr},
        {scheme("opentypewebview/?wx_internal_resptype=subscribemessage&ret=0&openid=O&template_id=T&scene=8"),
         "WXSubscribeMsgResp", 0, [&](const BaseResp& r) { EXPECT_EQ(as((WXSubscribeMsgResp*)nullptr, r)->scene(), 8u); }},
        {scheme("opentypewebview/?wx_internal_resptype=invoice_auth_insert&ret=0&wx_order_id=W"), "WXInvoiceAuthInsertResp", 0,
         [&](const BaseResp& r) { EXPECT_EQ(as((WXInvoiceAuthInsertResp*)nullptr, r)->wxOrderId(), "W"); }},
        {scheme("opentypewebview/?wx_internal_resptype=nontaxpay&ret=0"), "WXNontaxPayResp", 0, nullptr},
        {scheme("opentypewebview/?wx_internal_resptype=payinsurance"), "WXPayInsuranceResp", -1, nullptr},
        {scheme("opentypewebview/?wx_internal_resptype=subscribeminiprogrammsg&ret=0&nickname=a%20b"),
         "WXSubscribeMiniProgramMsgResp", 0,
         [&](const BaseResp& r) { EXPECT_EQ(as((WXSubscribeMiniProgramMsgResp*)nullptr, r)->nickName(), "a b"); }},
        {scheme("channelStartLive?errCode=0&errStr=a%20b&extMsg=x"), "WXChannelStartLiveResp", 0,
         [](const BaseResp& r) { EXPECT_EQ(r.errStr(), "a b"); }},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the size check below counts this URL's answers alone.
        delegate->resps.clear();
        EXPECT_TRUE(handle(c.url)) << c.url;
        ASSERT_EQ(delegate->resps.size(), 1u) << c.url;
        EXPECT_EQ(wxClassName(delegate->resps[0].get()), c.cls) << c.url;
        EXPECT_EQ(delegate->resps[0]->errCode(), c.errCode) << c.url;
        if (c.more) c.more(*delegate->resps[0]);
    }
    // An unknown typed web view is not this handler's; nothing reaches the
    // delegate, also without the method.
    delegate->resps.clear();
    EXPECT_FALSE(handle(scheme("opentypewebview/?wx_internal_resptype=other")));
    delegate->answersResp = false;
    // The URL still counts as taken when the delegate does not answer the response method; only
    // the delivery falls away.
    EXPECT_TRUE(handle(scheme("pay/?ret=0")));
    EXPECT_TRUE(delegate->resps.empty());
}

// Every value of a URL query is text, so the mini-program fallback to an
// integer 5 is only reachable with parameters of another source; the chain
// is fed such a dictionary directly.
TEST_F(AnswerTest, TypedWebViewTakesAnIntegerFiveWhenTheTypeIsNoText) {
    const std::string url = scheme("opentypewebview/?");
    struct Case {
        WXValue type;
        bool taken;
    };
    // Only a number equal to 5 is taken, and 5.0 counts as one. The text "5" is refused although
    // it looks the same, and so is the empty text: a type that is text does not reach the integer
    // fallback.
    const Case cases[] = {{WXValue(5), true}, {WXValue(""), false}, {WXValue(4), false},
                          {WXValue("5"), false}, {WXValue(5.0), true}};
    for (const auto& c : cases) {
        delegate->resps.clear();
        // The dictionary goes in as it stands, with "openid" still escaped. The "a b" expected
        // below therefore shows that unescaping happens in the handler chain and not only while a
        // URL is being parsed.
        WXDict params{{"wx_internal_resptype", c.type}, {"ret", WXValue("3")}, {"openid", WXValue("a%20b")}};
        EXPECT_EQ(detail::offerToHandlerChain(url, params, delegate), c.taken);
        ASSERT_EQ(delegate->resps.size(), c.taken ? 1u : 0u);
        if (!c.taken) continue;
        EXPECT_EQ(wxClassName(delegate->resps[0].get()), "WXSubscribeMiniProgramMsgResp");
        EXPECT_EQ(delegate->resps[0]->errCode(), 3);
        EXPECT_EQ(dynamic_cast<WXSubscribeMiniProgramMsgResp&>(*delegate->resps[0]).openId(), "a b");
    }
    // With no type at all the fallback reads 0: not taken.
    EXPECT_FALSE(detail::offerToHandlerChain(url, WXDict{{"ret", WXValue("0")}}, delegate));
}

// Of the five entries in the first list only c1 and c2 remain: the bare 7 is no dictionary, one
// card id is empty, and one entry has none. The order of the rest is kept.
TEST_F(AnswerTest, CardListsKeepDictionariesWithACardId) {
    std::string cards = R"([{"card_id":"c1","card_ext":"e","code":"x","is_succ":1},7,{"card_id":""},{"code":"y"},{"card_id":"c2","is_succ":"0"}])";
    ASSERT_TRUE(handle(scheme("cardPackage/?errCode=0&addCardInfo=" + wxApi_stringByEscapingForURLArgument(cards))));
    auto added = delegate->only<AddCardToWXCardPackageResp>();
    ASSERT_TRUE(added);
    ASSERT_EQ(added->cardAry().size(), 2u);
    EXPECT_EQ(added->cardAry()[0]->cardId(), "c1");
    EXPECT_EQ(added->cardAry()[0]->extMsg(), "e");
    EXPECT_EQ(added->cardAry()[0]->cardState(), 1u);
    EXPECT_EQ(added->cardAry()[1]->cardId(), "c2");

    // A state is read as int: numbers past the 32-bit range saturate at its
    // ends and are kept in the unsigned field as the platform keeps them.
    delegate->resps.clear();
    cards = R"([{"card_id":"a","is_succ":5e9},{"card_id":"b","is_succ":-5e9},{"card_id":"c","is_succ":1e308},)"
            R"({"card_id":"d","is_succ":18446744073709551615},{"card_id":"e","is_succ":-1},{"card_id":"f","is_succ":2.7}])";
    // This URL has no slash after the API name and its JSON is not escaped, while the first one
    // has both; the two forms must be read alike.
    ASSERT_TRUE(handle(scheme("cardPackage?errCode=0&addCardInfo=" + cards)));
    added = delegate->only<AddCardToWXCardPackageResp>();
    ASSERT_TRUE(added);
    std::vector<std::uint32_t> states;
    for (const auto& card : added->cardAry()) states.push_back(card->cardState());
    // In order: 5e9 stops at the largest int; -5e9 stops at the smallest, whose bits read
    // 0x80000000 unsigned; 1e308 and the largest 64-bit number stop at the largest int again; -1
    // wraps to UINT32_MAX; 2.7 loses its fraction.
    EXPECT_EQ(states, (std::vector<std::uint32_t>{INT32_MAX, 0x80000000u, INT32_MAX, INT32_MAX, UINT32_MAX, 2}));

    delegate->resps.clear();
    std::string chosen = R"([{"card_id":"i1","encrypt_code":"E","app_id":"A"}])";
    ASSERT_TRUE(handle(scheme("chooseinvoice/?errCode=0&chooseInvoiceInfo=" + wxApi_stringByEscapingForURLArgument(chosen))));
    auto invoice = delegate->only<WXChooseInvoiceResp>();
    ASSERT_TRUE(invoice);
    ASSERT_EQ(invoice->cardAry().size(), 1u);
    EXPECT_EQ(invoice->cardAry()[0]->encryptCode(), "E");
    EXPECT_EQ(invoice->cardAry()[0]->appID(), "A");

    // Unescaped, these are an object, a text that is no JSON, and an empty array. None of them
    // yields a card, yet the response itself must still be delivered, so the application hears
    // that the choice has ended.
    for (const std::string bad : {"%7B%7D", "not%20json", "%5B%5D"}) {
        delegate->resps.clear();
        ASSERT_TRUE(handle(scheme("choosecard/?errCode=0&chooseCardInfo=" + bad)));
        auto card = delegate->only<WXChooseCardResp>();
        ASSERT_TRUE(card) << bad;
        EXPECT_TRUE(card->cardAry().empty()) << bad;
    }
}

// The pasteboard holds command 2090 and the URL carries command 2020, so the class of the response
// tells which of the two messages was used.
TEST_F(AnswerTest, MessageInTheURLIsUsedWhenItsLengthMatches) {
    putOnPasteboard({{"command", WXValue("2090")}, {"result", WXValue("0")}});
    const std::string data = encoded(shareResponse());
    const std::string escaped = wxApi_stringByEscapingForURLArgument(data);
    // The length is that of the Base64 text before percent-escaping. The escaped form can be
    // longer, as "+", "/" and "=" may each grow to three characters.
    const std::string len = std::to_string(data.size());

    // Declared length differs: ignored, the pasteboard message is read.
    ASSERT_TRUE(handle(scheme("platformId=wechat?_wechat_sdk_biz_data_len=3&_wechat_sdk_biz_data=" + escaped)));
    EXPECT_TRUE(loggedContaining("data len is not invalid, origin:3"));
    EXPECT_TRUE(delegate->only<WXChannelShareVideoResp>());
    // Reading the message from the pasteboard also removes it, which is why it is put there again
    // for the next step.
    EXPECT_FALSE(pasteboardHasMessage());

    // Matching: the URL's message; the pasteboard is left alone unless asked.
    putOnPasteboard({{"command", WXValue("2090")}});
    delegate->resps.clear();
    ASSERT_TRUE(handle(scheme("platformId=wechat?_wechat_sdk_biz_data_len=" + len + "&_wechat_sdk_biz_data=" + escaped)));
    EXPECT_TRUE(delegate->only<SendMessageToWXResp>());
    EXPECT_TRUE(pasteboardHasMessage());

    delegate->resps.clear();
    // With the erase flag set to 1, the message still comes from the URL, but the one on the
    // pasteboard is removed as well.
    ASSERT_TRUE(handle(scheme("platformId=wechat?_wechat_sdk_erased_paste_board_data=1&_wechat_sdk_biz_data_len=" + len +
                              "&_wechat_sdk_biz_data=" + escaped)));
    EXPECT_TRUE(delegate->only<SendMessageToWXResp>());
    EXPECT_FALSE(pasteboardHasMessage());
}

// With a delegate that takes grant requests, handling the URL only hands over a block and leaves
// the pasteboard untouched. The message is read and delivered when the application runs that
// block.
TEST_F(AnswerTest, FromOS16TheGrantIsAskedFirstAndThePasteboardReadOnce) {
    delegate->answersGrant = true;
    putOnPasteboard(shareResponse());
    ASSERT_TRUE(handle(scheme("platformId=wechat")));
    EXPECT_TRUE(delegate->resps.empty());
    EXPECT_TRUE(pasteboardHasMessage());
    ASSERT_EQ(delegate->grants.size(), 1u);
    delegate->grants[0]();
    EXPECT_TRUE(delegate->only<SendMessageToWXResp>());
    EXPECT_FALSE(pasteboardHasMessage());
    // A new message is put up before the same block runs again, so the count staying at one shows
    // that the block is spent, and not merely that the pasteboard was empty.
    putOnPasteboard(shareResponse());
    delegate->grants[0]();
    EXPECT_EQ(delegate->resps.size(), 1u);

    // Below 16 the pasteboard is read at once, the user's text restored.
    setSystemVersion("15.0");
    delegate->resps.clear();
    // The user's text must be there before the message is written, since the call with `true` is
    // what keeps it for later. After the read the text is back and the message itself is gone.
    AppCommunicate::getDataPasteboard()->setString("mine");
    AppCommunicate::setPropertyList(shareResponse(), std::string(kAppID), true);
    ASSERT_TRUE(handle(scheme("platformId=wechat")));
    EXPECT_TRUE(delegate->only<SendMessageToWXResp>());
    EXPECT_EQ(AppCommunicate::getDataPasteboard()->string(), "mine");
    EXPECT_FALSE(AppCommunicate::propertyListForAllApp());
}

// The return value and the delivery are separate. Commands 2090 and 2160 give one response and
// 2000 gives one request, while 2150 is taken without any delivery and 1010 is refused.
TEST_F(AnswerTest, CommandTableDeliversOnceOrRefusesTheWrongClass) {
    struct Case {
        const char* command;
        bool answer;
        std::size_t resps, reqs;
    };
    for (const Case& c : {Case{"2090", true, 1, 0}, Case{"2150", true, 0, 0}, Case{"1010", false, 0, 0},
                          Case{"2000", true, 0, 1}, Case{"2160", true, 1, 0}}) {
        // Both lists are emptied, so an answer delivered as the wrong kind shows up in the counts.
        delegate->resps.clear();
        delegate->reqs.clear();
        putOnPasteboard({{"command", WXValue(c.command)}, {"result", WXValue("0")}});
        EXPECT_EQ(handle(scheme("platformId=wechat")), c.answer) << c.command;
        EXPECT_EQ(delegate->resps.size(), c.resps) << c.command;
        EXPECT_EQ(delegate->reqs.size(), c.reqs) << c.command;
    }
    // The last case's message was consumed when it was read, so the same URL now finds nothing and
    // is refused.
    EXPECT_FALSE(handle(scheme("platformId=wechat")));
    EXPECT_TRUE(logged("wxlog:Error:appdata is nil"));
}

// Follows a refreshToken answer from the send that opened the context to the resend it causes,
// then a second round in which another send comes before the resend is due.
TEST_F(AnswerTest, RefreshTokenRecordsItAndResendsAfterATenthOfASecond) {
    auto req = std::make_shared<SendMessageToWXReq>();
    req->setBText(true);
    req->setText(std::string("hi"));
    ASSERT_EQ(send(req), 1);
    auto cid = WeChatIdentityHandler::shareInstance().contextID();
    ASSERT_TRUE(cid);
    // Forgets the URL of the first send, so that opened() counts only what the token answer
    // causes.
    platform::Applications::shared().clearOpenedURLs();

    ASSERT_TRUE(handle(scheme("refreshToken?wechat_auth_token=T0K&wechat_auth_context_id=" + *cid)));
    EXPECT_EQ(WeChatIdentityHandler::loadTokenFromKeychain(), "T0K");
    EXPECT_FALSE(WeChatIdentityHandler::shareInstance().contextRequest());
    // The clock is stopped one millisecond short and then moved on by one, which pins the delay at
    // exactly 100 ms.
    platform::MainLoop::shared().advance(99);
    EXPECT_TRUE(opened().empty());
    platform::MainLoop::shared().advance(1);
    ASSERT_EQ(opened().size(), 1u);
    // The resent URL carries the new token in place of a context id, and the token must not show
    // up in the log.
    EXPECT_NE(opened()[0].find("wechat_auth_token=T0K"), std::string::npos);
    EXPECT_EQ(opened()[0].find("wechat_auth_context_id"), std::string::npos);
    EXPECT_FALSE(loggedContaining("T0K"));

    EXPECT_TRUE(delegate->ownResps.empty());

    // A send within 0.1 s cancels the resend: WeChat, which got only the
    // token, will never answer that request, so its sender hears at once,
    // and once, that it was never sent, as that request's own answer.
    ASSERT_EQ(send(req), 1);
    // Read again, because the context of the first send was given up when its token was recorded.
    // The id belongs to the send just made.
    cid = WeChatIdentityHandler::shareInstance().contextID();
    ASSERT_TRUE(handle(scheme("refreshToken?wechat_auth_token=T1&wechat_auth_context_id=" + *cid)));
    EXPECT_EQ(WXApi::pendingDelayedRuns(), 1u);
    auto other = std::make_shared<SendMessageToWXReq>();
    other->setBText(true);
    other->setText(std::string("other"));
    platform::Applications::shared().clearOpenedURLs();
    ASSERT_EQ(send(other), 1);
    EXPECT_EQ(WXApi::pendingDelayedRuns(), 0u);
    // Goes well past the 100 ms, so a resend that was not really cancelled would show as a second
    // opened URL.
    platform::MainLoop::shared().advance(200);
    EXPECT_EQ(opened().size(), 1u);
    ASSERT_EQ(delegate->ownResps.size(), 1u);
    EXPECT_EQ(delegate->ownResps[0].first, req);
    EXPECT_EQ(wxClassName(delegate->ownResps[0].second.get()), "SendMessageToWXResp");
    EXPECT_EQ(delegate->ownResps[0].second->errCode(), -3);
    EXPECT_EQ(delegate->ownResps[0].second->errStr(), std::optional<std::string>("send req fail"));
    // The failure must arrive only through the call that names the request, not a second time as a
    // plain response.
    EXPECT_TRUE(delegate->resps.empty());
}

// The context id does not match the pending request, so the token is not stored. The URL is still
// taken, and after the same 100 ms a failure link is opened in place of a resend.
TEST_F(AnswerTest, AFailedTokenRecordTellsWeChat) {
    auto req = std::make_shared<SendMessageToWXReq>();
    req->setBText(true);
    req->setText(std::string("hi"));
    ASSERT_EQ(send(req), 1);
    platform::Applications::shared().clearOpenedURLs();
    ASSERT_TRUE(handle(scheme("refreshToken?wechat_auth_token=T&wechat_auth_context_id=wrong")));
    platform::MainLoop::shared().advance(100);
    ASSERT_EQ(opened().size(), 1u);
    // rfind with position 0 tests for a prefix. The rest of the error text after "context" is left
    // open on purpose of the match, while the bundle id, the share flag and error code 5 are
    // fixed.
    EXPECT_EQ(opened()[0].rfind(std::string("https://") + kWeChatHelpHost + "/app/" + kAppID +
                                    "/refreshTokenFail/?bundleID=com.example.app&isShare=1&errCode=5&errMsg=context",
                                0),
              0u)
        << opened()[0];
    EXPECT_FALSE(WeChatIdentityHandler::loadTokenFromKeychain());
}

TEST_F(AnswerTest, ResendByScheme) {
    auto req = std::make_shared<SendMessageToWXReq>();
    req->setBText(true);
    req->setText(std::string("hi"));
    ASSERT_EQ(send(req), 1);
    // Copied out as a string, so the id stays usable whatever later happens to the handler's
    // context.
    auto cid = *WeChatIdentityHandler::shareInstance().contextID();
    platform::Applications::shared().clearOpenedURLs();

    // A wrong context id falls through to the message path (nothing there).
    EXPECT_FALSE(handle(scheme("resendContextReqByScheme?wechat_auth_context_id=wrong")));
    EXPECT_TRUE(logged("wxlog:Error:cid not match"));
    EXPECT_TRUE(logged("wxlog:Error:appdata is nil"));

    // The refused try did not use up the context: the right id still gets the request sent again,
    // after the same 100 ms.
    ASSERT_TRUE(handle(scheme("resendContextReqByScheme?wechat_auth_context_id=" + cid)));
    platform::MainLoop::shared().advance(100);
    ASSERT_EQ(opened().size(), 1u);
    EXPECT_EQ(opened()[0].rfind("weixin://app/", 0), 0u);
}

TEST_F(AnswerTest, WithoutWeChatSignInGoesToTheWebLoginWhichTheOauthAnswerEnds) {
    // Points the endpoints at the local machine, so the web login contacts no real server. The
    // setting is shared by the whole process and must be undone at the end of the test.
    WeChatEndpointSettings::setAll("http://127.0.0.1:9");
    platform::Applications::shared().uninstall("com.example.wechat");
    auto root = std::make_shared<platform::UIViewController>();
    auto req = std::make_shared<SendAuthReq>();
    req->setScope(std::string("snsapi_userinfo"));
    req->setState(std::string("s"));
    // -1 can come from no answer, as the callback stores 0 or 1. The separate counter catches a
    // callback that runs twice.
    int result = -1, calls = 0;
    WXApi::sendAuthReq(req, root, delegate, [&](bool ok) {
        result = ok;
        ++calls;
    });
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(calls, 1);
    auto web = WapAuthHandler::shareWapAuthHandlerInstance();
    EXPECT_TRUE(web->running());
    // The login stays inside the application, so no URL may have been opened.
    EXPECT_TRUE(opened().empty());

    // An answer of another state (another request's, or a stale one) is
    // delivered as any answer and leaves the web login running.
    struct Watcher : RecordingDelegate {
        // Starts as true, so the check for false below passes only if an answer really arrived
        // after the login had stopped.
        bool runningAtAnswer = true;
        // Notes whether the web login is running at the moment of delivery, which cannot be seen
        // once handleOpenURL has returned, and then records the answer as usual.
        void onRespForReq(const std::shared_ptr<BaseReq>& r, const std::shared_ptr<BaseResp>& resp) override {
            runningAtAnswer = WapAuthHandler::shareWapAuthHandlerInstance()->running();
            RecordingDelegate::onRespForReq(r, resp);
        }
    };
    auto watcher = std::make_shared<Watcher>();
    // The request was sent with state "s", so a different state and a missing one must both fail
    // to match.
    for (const char* other : {"oauth?code=OLD&state=s0", "oauth?code=OLD", "oauth?code=OLD&state=s2"})
        EXPECT_TRUE(WXApi::handleOpenURL(scheme(other), watcher)) << other;
    EXPECT_EQ(watcher->resps.size(), 3u);
    EXPECT_TRUE(watcher->ownResps.empty());
    EXPECT_TRUE(web->running());

    // Its own answer (its state, as sent or still escaped) ends it before the
    // delegate hears it, as the web login's request's answer.
    EXPECT_TRUE(WXApi::handleOpenURL(scheme("oauth?code=C&state=%73"), watcher));
    ASSERT_EQ(watcher->ownResps.size(), 1u);
    EXPECT_EQ(watcher->ownResps[0].first, req);
    EXPECT_FALSE(watcher->runningAtAnswer);
    EXPECT_FALSE(web->running());
    // Runs what the ended login may have left on the loop while the local endpoints are still set,
    // and only then restores them.
    platform::MainLoop::shared().runUntilIdle();
    WeChatEndpointSettings::reset();
}

TEST_F(AnswerTest, AWebLoginBeforeRegistrationAnswersNo) {
    // Undoes the registration from SetUp; with WeChat uninstalled as well, the request would
    // otherwise go to the web login.
    WXApi::resetForTests();
    platform::Applications::shared().uninstall("com.example.wechat");
    auto req = std::make_shared<SendAuthReq>();
    req->setScope(std::string("snsapi_userinfo"));
    // Collecting the answers in a list checks two things at once: the callback runs exactly once,
    // and it says no.
    std::vector<bool> answers;
    WXApi::sendAuthReq(req, std::make_shared<platform::UIViewController>(), delegate,
                       [&](bool ok) { answers.push_back(ok); });
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_TRUE(logged("wxlog:Error:send req fail, no register appID!"));
    EXPECT_FALSE(WapAuthHandler::shareWapAuthHandlerInstance()->running());
}

// A new request cancels a waiting resend, but a response must not. The resend is set up by the
// token answer, the response is sent before it is due, and both must go out.
TEST_F(AnswerTest, SendingAResponseLeavesAPendingResendAlone) {
    auto req = std::make_shared<SendMessageToWXReq>();
    req->setBText(true);
    req->setText(std::string("hi"));
    ASSERT_EQ(send(req), 1);
    auto cid = WeChatIdentityHandler::shareInstance().contextID();
    ASSERT_TRUE(handle(scheme("refreshToken?wechat_auth_token=T2&wechat_auth_context_id=" + *cid)));
    auto resp = std::make_shared<GetMessageFromWXResp>();
    resp->setBText(true);
    resp->setText(std::string("answer"));
    int result = -1;
    WXApi::sendResp(resp, [&](bool ok) { result = ok; });
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(result, 1);
    EXPECT_NE(opened().back().find("/sendresp/?"), std::string::npos);
    // Running the loop until idle does not reach the 100 ms, so the resend must still be waiting
    // here.
    EXPECT_EQ(WXApi::pendingDelayedRuns(), 1u);
    // Drops the response's URL, so the single URL expected after the delay can only be the resend.
    platform::Applications::shared().clearOpenedURLs();
    platform::MainLoop::shared().advance(100);
    EXPECT_EQ(opened().size(), 1u);
}

}  // namespace answer_tests
