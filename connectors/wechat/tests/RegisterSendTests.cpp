// Registration and request sending: refusals, the transport matrix (URL or
// pasteboard), the launch by universal link with its fall-back to the scheme,
// exactly one completion per send, and context ids.
#include <set>
#include <thread>
#include <tuple>

#include "connectors/wechat/AppCommunicate.hpp"
#include "connectors/wechat/WeChatEndpoints.hpp"
#include "connectors/wechat/WeChatShareUrlCheckHandler.hpp"
#include "connectors/wechat/tests/WeChatConnectorFixture.hpp"
#include "platform/UserDefaults.hpp"

namespace register_send_tests {

using namespace wechat;
using namespace wechat::test;

namespace {

// Builds the requests and reads the pasteboard for the tests below. Registration, the pasteboard,
// the installed apps and the opened URLs are shared by the whole process, so a test sets up what
// it depends on before a send and clears the recorded URLs where it counts them.
class RegisterSendTest : public WeChatConnectorTest {
protected:
    // An empty text is accepted here but refused at the send, and a test uses that to make filling
    // the message fail.
    static std::shared_ptr<SendMessageToWXReq> textReq(const std::string& text = "hello") {
        auto req = std::make_shared<SendMessageToWXReq>();
        req->setBText(true);
        req->setText(text);
        return req;
    }
    // A complete payment request. The partner id matters most to these tests, since a request
    // without it gives no payment URL and the send fails.
    static std::shared_ptr<PayReq> payReq() {
        auto req = std::make_shared<PayReq>();
        req->setPartnerId(std::string("1900000109"));
        req->setPrepayId(std::string("wx2017033010242291fcfe0db70013231072"));
        req->setNonceStr(std::string("5K8264ILTKCH16CQ2502SI8ZNMTM67VS"));
        req->setTimeStamp(1490840662);
        req->setPackage(std::string("Sign=WXPay"));
        req->setSign(std::string("22D9B4E54AB1950F51E0649E8810ACD6"));
        return req;
    }
    // A music video whose high-definition cover pushes the message past what
    // a URL may carry; without the cover it fits.
    static std::shared_ptr<SendMessageToWXReq> bigCoverReq() {
        auto video = WXMusicVideoObject::object();
        video->setMusicUrl(std::string("https://music.example.com/s/1"));
        video->setMusicDataUrl(std::string("https://music.example.com/s/1.mp3"));
        video->setSingerName(std::string("singer"));
        // The 600000 bytes are what makes the message too large; the other fields are a few short
        // strings.
        video->setHdAlbumThumbData(makeData(WXBytes(600000, 7)));
        auto message = WXMediaMessage::message();
        message->setTitle(std::string("song"));
        message->setMediaObject(video);
        auto req = std::make_shared<SendMessageToWXReq>();
        req->setMessage(message);
        return req;
    }
    // The pasteboard record, nullopt when "content" is missing or empty.
    static std::optional<WXDict> pasteboardRecord() {
        // The record is a property list with a dictionary at its root. Bytes that do not parse, or
        // another kind of root, also give nullopt, so a test that expects no record does not tell
        // these cases apart.
        auto bytes = platform::Pasteboard::generalPasteboard()->dataForType("content");
        if (!bytes || bytes->empty()) return std::nullopt;
        auto v = platform::parsePropertyListValue(bytes->data(), bytes->size());
        if (!v || !v->dict()) return std::nullopt;
        return *v->dict();
    }
    static bool has(const std::string& url, const std::string& part) { return url.find(part) != std::string::npos; }
};

}  // namespace

TEST_F(RegisterSendTest, RegistrationRefusesInOrderWithItsMessage) {
    struct Case {
        const char* name;
        std::vector<std::string> query, own;
        WXString appid, link;
        std::string message;
    };
    const std::vector<std::string> all = {"weixin", "weixinULAPI", "weixinURLParamsAPI"};
    const std::string q = "register fail,  WeChat scheme(%) is not be added to LSApplicationQueriesSchemes in plist!";
    // Puts the scheme in place of the first "%". The text must contain one: without it, find gives
    // npos and replace throws.
    auto fill = [](std::string s, const std::string& scheme) { return s.replace(s.find('%'), 1, scheme); };
    const std::string own = "register fail, URL types should not register WeChat scheme(%)!";
    // Several rows break more than one rule to fix the order of the checks. The row without an app
    // id also has a plain http link and no query schemes, and still gets the app id message.
    // "weixin not queried" also registers weixin as its own scheme, so the query check must run
    // before the check of the app's own URL types.
    const std::vector<Case> cases = {
        {"no app id", {}, {}, std::string(), "http://x", "register fail, appId is nil!"},
        {"no link", {}, {}, "wx1", std::nullopt, "register fail, universal link is nil!"},
        {"plain http", all, {}, "wx1", "http://app.example.com/", "register fail, universal link must be https link!"},
        {"query", all, {}, "wx1", "https://app.example.com/?a=1", "register fail, universal link can not contain query!"},
        {"weixin not queried", {"weixinULAPI"}, {"weixin"}, "wx1", kUniversalLink, fill(q, "weixin")},
        {"weixinULAPI not queried", {"weixin"}, {}, "wx1", kUniversalLink, fill(q, "weixinULAPI")},
        {"own weixin", all, {"weixin"}, "wx1", kUniversalLink, fill(own, "weixin")},
        {"own weixinULAPI", all, {"weixinULAPI"}, "wx1", kUniversalLink, fill(own, "weixinULAPI")},
        {"own weixinURLParamsAPI", all, {"weixinURLParamsAPI"}, "wx1", kUniversalLink, fill(own, "weixinURLParamsAPI")},
    };
    for (const auto& c : cases) {
        // Goes before the call because registration reads these two lists and judges them on the
        // spot.
        setInfo(c.query, c.own);
        lines.clear();
        EXPECT_FALSE(WXApi::registerApp(c.appid, c.link)) << c.name;
        EXPECT_EQ(lines.back(), "wxlog:Error:" + c.message) << c.name;
        // A refused registration must leave no app id behind, since sending takes a stored id as a
        // finished registration.
        EXPECT_FALSE(WeChatIdentityHandler::registerAppID()) << c.name;
    }

    // A missing weixinURLParamsAPI is the milder case: it is logged as an error, but the
    // registration goes through.
    setInfo({"weixin", "weixinULAPI"}, {});
    lines.clear();
    EXPECT_TRUE(WXApi::registerApp(std::string("wx1"), std::string("https://app.example.com/wx")));
    EXPECT_TRUE(logged("wxlog:Error:" + fill(q, "weixinURLParamsAPI")));
    // The closing slash is added when the link lacks one and not doubled when it is there, so both
    // spellings are stored alike.
    EXPECT_EQ(WeChatIdentityHandler::registerUniversalLink(), "https://app.example.com/wx/");
    EXPECT_TRUE(WXApi::registerApp(std::string("wx2"), std::string("https://app.example.com/wx/")));
    // A second registration replaces the first without a reset in between.
    EXPECT_EQ(WeChatIdentityHandler::registerAppID(), "wx2");
    EXPECT_EQ(WeChatIdentityHandler::registerUniversalLink(), "https://app.example.com/wx/");
}

TEST_F(RegisterSendTest, MessageTravelsInTheURLOrOnThePasteboard) {
    struct Case {
        const char* name;
        std::string os;
        bool universalLinks, urlParams;
        std::shared_ptr<BaseReq> req;
        bool inURL, erased, onPasteboard, oldText;
    };
    // The URL carries the message when WeChat takes URL parameters. With the big cover it goes
    // both ways: shortened and flagged in the URL, and in a record on the pasteboard. Without URL
    // parameters the pasteboard alone carries it. The payment row uses neither, as its launch URL
    // holds no message data.
    const std::vector<Case> cases = {
        {"whole message in the URL", "17.0", true, true, textReq(), true, false, false, false},
        {"cover dropped from the URL", "17.0", true, true, bigCoverReq(), true, true, true, false},
        {"no URL parameters", "17.0", true, false, textReq(), false, false, true, false},
        {"below 16 the user's text rides along", "15.4", true, false, textReq(), false, false, true, true},
        {"no universal links and command 0", "17.0", false, false, payReq(), false, false, false, false},
        {"no universal links, a message", "14.0", false, false, textReq(), false, false, true, true},
    };
    for (const auto& c : cases) {
        setSystemVersion(c.os);
        installWeChat(c.universalLinks, c.urlParams);
        ASSERT_TRUE(registered());
        // The user's text goes in before the send: if it is still there afterwards, the send left
        // the pasteboard alone.
        platform::Pasteboard::generalPasteboard()->setString("the user's text");
        platform::Applications::shared().clearOpenedURLs();
        lines.clear();
        EXPECT_EQ(send(c.req), 1) << c.name;
        auto urls = opened();
        ASSERT_EQ(urls.size(), 1u) << c.name;
        EXPECT_EQ(has(urls[0], "&_wechat_sdk_biz_data="), c.inURL) << c.name;
        EXPECT_EQ(has(urls[0], "_wechat_sdk_erased_some_params=1"), c.erased) << c.name;
        auto record = pasteboardRecord();
        EXPECT_EQ(record.has_value(), c.onPasteboard) << c.name;
        if (record) {
            // The record is keyed by app id, with "old_text" beside that key and not inside its
            // entry. The 15.4 and 14.0 rows have the old text, the 17.0 rows do not.
            EXPECT_TRUE(record->count(kAppID)) << c.name;
            EXPECT_EQ(record->count("old_text") == 1, c.oldText) << c.name;
        } else {
            EXPECT_EQ(platform::Pasteboard::generalPasteboard()->string(), "the user's text") << c.name;
        }
        // The form of the address tells which way the launch went: https for a universal link,
        // otherwise the scheme.
        EXPECT_EQ(urls[0].rfind("https://", 0) == 0, c.universalLinks) << c.name;
    }
}

TEST_F(RegisterSendTest, AFailedUniversalLinkDegradesToTheSchemeURL) {
    struct Case {
        const char* name;
        std::string os;
        bool bundleIdOnScheme;
    };
    for (const Case& c : {Case{"from 13", "13.0", true}, Case{"12", "12.4", false}}) {
        setSystemVersion(c.os);
        // WeChat says it takes universal links, but none opens it.
        installWeChat(true, false);
        // Puts an app with the same bundle id in place of the first. It still has the weixinULAPI
        // scheme, which is how WeChat announces universal links, but it lists no link it would
        // open, so the first attempt fails and the scheme is left.
        platform::Applications::shared().uninstall("com.example.wechat");
        platform::SimulatedApp app{"com.example.wechat", {"weixin", "weixinULAPI"}, {}, nullptr};
        platform::Applications::shared().install(app);
        ASSERT_TRUE(registered());
        platform::Applications::shared().clearOpenedURLs();
        lines.clear();
        EXPECT_EQ(send(textReq()), 1) << c.name;
        auto all = platform::Applications::shared().openedURLs();
        ASSERT_EQ(all.size(), 2u) << c.name;
        // This option makes the system refuse a link that no app takes. Without it the address
        // could open in a browser, the launch would count as done, and the fall-back would not
        // start.
        EXPECT_EQ(all[0].options.value(platform::UIApplicationOpenURLOptionUniversalLinksOnly, false), true);
        EXPECT_FALSE(all[0].opened);
        EXPECT_EQ(all[1].url.rfind("weixin://app/", 0), 0u) << c.name;
        EXPECT_TRUE(has(all[1].url, "wechat_degrade_launch_by_scheme=1")) << c.name;
        EXPECT_EQ(has(all[1].url, "wechat_app_bundleId="), c.bundleIdOnScheme) << c.name;
        EXPECT_TRUE(all[1].options.empty()) << c.name;
        // Launch log lines quote URLs of at most 200 characters.
        for (const auto& l : lines) {
            if (l.find("lauch app fail and need degrade, url:") == std::string::npos) continue;
            // Cuts out the text between "url:" and ", schemeURL:"; the 4 is the length of "url:".
            // The search is case-sensitive, so the capitals in "schemeURL:" are not mistaken for
            // the start.
            auto url = l.substr(l.find("url:") + 4, l.find(", schemeURL:") - l.find("url:") - 4);
            EXPECT_LE(url.size(), 200u);
        }
        // Not by universal link: nothing is kept to resend.
        EXPECT_FALSE(WeChatIdentityHandler::shareInstance().contextRequest()) << c.name;
    }
}

TEST_F(RegisterSendTest, EverySendFailureCompletesNoExactlyOnce) {
    struct Case {
        const char* name;
        bool registerFirst;
        std::shared_ptr<BaseReq> req;
        std::string message;
    };
    auto badPay = std::make_shared<PayReq>();  // no partner id: no payment URL
    const std::vector<Case> cases = {
        {"not registered", false, textReq(), "send req fail, no register appID!"},
        {"no request", true, nullptr, "send req fail, req is nil!"},
        {"message refused", true, textReq(""), "send req fail, fill appdata fail!"},
        {"no extra URL", true, badPay, "send req fail, extra url is nil!"},
    };
    for (const auto& c : cases) {
        // The reset comes first in every round, or a registration from an earlier case would hide
        // the "not registered" refusal.
        WXApi::resetForTests();
        if (c.registerFirst) { ASSERT_TRUE(registered()); }
        lines.clear();
        int calls = 0;
        EXPECT_EQ(send(c.req, &calls), 0) << c.name;
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_TRUE(logged("wxlog:Error:" + c.message)) << c.name;
    }

    // Responses fail the same way.
    auto resp = std::make_shared<SendMessageToWXResp>();
    for (const auto& [registerFirst, r, message] :
         std::vector<std::tuple<bool, std::shared_ptr<BaseResp>, std::string>>{
             {false, resp, "send resp fail, no register appID!"}, {true, nullptr, "send resp fail, resp is nil!"}}) {
        WXApi::resetForTests();
        if (registerFirst) { ASSERT_TRUE(registered()); }
        // The result starts at -1, which is neither success nor failure, so a completion that did
        // not run cannot pass for a refusal.
        int calls = 0, result = -1;
        WXApi::sendResp(r, [&](bool ok) {
            ++calls;
            result = ok;
        });
        // Runs what is queued on the main loop before counting; a completion that is queued there
        // has not run when sendResp returns. The callback refers to locals of this round, so it
        // has to run within it.
        platform::MainLoop::shared().runUntilIdle();
        EXPECT_EQ(calls, 1) << message;
        EXPECT_EQ(result, 0) << message;
        EXPECT_TRUE(logged("wxlog:Error:" + message));
    }
}

TEST_F(RegisterSendTest, ALaunchThatNeverHappenedGivesTheUserTheirClipboardBack) {
    for (const std::string os : {"15.4", "17.0"}) {
        setSystemVersion(os);
        // WeChat looks installed and able to take universal links, but no launch succeeds, neither
        // the link nor the scheme after it.
        installWeChat(true, false, /*opens=*/false);
        ASSERT_TRUE(registered());
        platform::Pasteboard::generalPasteboard()->setString("the user's text");
        int calls = 0;
        EXPECT_EQ(send(textReq(), &calls), 0) << os;
        EXPECT_EQ(calls, 1) << os;
        // The message put on the pasteboard is taken off again on both systems. The user's text
        // can be put back on 15.4 alone, where it was saved in the record; on 17.0 it was not
        // saved, so nothing is expected of it.
        EXPECT_FALSE(pasteboardRecord()) << os;
        if (os == "15.4") { EXPECT_EQ(platform::Pasteboard::generalPasteboard()->string(), "the user's text"); }
    }
}

TEST_F(RegisterSendTest, ContextIdsAreDigestsAndOnlyFirstSendsAreKept) {
    ASSERT_TRUE(registered());
    auto req = textReq();
    auto id = WXApi::genContextId(req);
    // 64 lowercase hex digits are the written form of a 32-byte digest.
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);

    EXPECT_EQ(send(req), 1);
    auto& store = WeChatIdentityHandler::shareInstance();
    // Compares pointers: the store keeps the very request that was sent, so a later change to that
    // object shows in the stored one as well.
    EXPECT_EQ(store.contextRequest(), req);
    ASSERT_TRUE(store.contextID());
    // The URL and the store must hold the same id, because a token that comes back later is
    // accepted only if its context id matches the stored one.
    EXPECT_TRUE(has(opened().back(), "wechat_auth_context_id=" + *store.contextID()));

    auto again = textReq("again");
    int result = -1;
    // Sent with these flags it is not a first send: the URL gets no context id, and the store must
    // keep the earlier request rather than this one.
    WXApi::sendReq(again, true, false, [&](bool ok) { result = ok; });
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(has(opened().back(), "wechat_auth_context_id="));
    EXPECT_EQ(store.contextRequest(), req);
}

TEST(WeChatSendCounter, StartsAtOneAndNeverRepeatsAcrossThreads) {
    // The counter belongs to the whole process, so it is reset here to start at 1 and again at the
    // end for the tests that follow.
    WXApi::resetForTests();
    EXPECT_EQ(WXApi::genAutoIncreaceID(), 1u);
    // Sized up front and not grown later, so the references the threads hold stay valid. A thread
    // writes to its own list, so the lists need no lock.
    std::vector<std::vector<std::uint32_t>> seen(4);
    std::vector<std::thread> threads;
    for (auto& s : seen) {
        threads.emplace_back([&s] {
            for (int i = 0; i < 2000; ++i) s.push_back(WXApi::genAutoIncreaceID());
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::uint32_t> all;
    for (auto& s : seen) all.insert(s.begin(), s.end());
    // One id was taken before the threads began, so 4 x 2000 calls should give 2 to 8001. A
    // repeated id would shrink the set below 8000, and the two ends show that nothing was skipped.
    EXPECT_EQ(all.size(), 8000u);
    EXPECT_EQ(*all.begin(), 2u);
    EXPECT_EQ(*all.rbegin(), 8001u);
    WXApi::resetForTests();
}

TEST_F(RegisterSendTest, ABlockedWebPageShareCompletesNoOnce) {
    ASSERT_TRUE(registered());
    // A rule fetch started by mistake would go to the local machine and not to the real service.
    WeChatEndpointSettings::setAll("http://127.0.0.1:9");
    // A fresh cached rule that allows one host only: no fetch is due.
    WeChatShareUrlCheckHandler::setClock([] { return 1'000'000.0; });
    nlohmann::json record = {{"lastReqTimeStamp", 1'000'000.0},
                             {"config", {{"state", 1}, {"interval", 3600}, {"wait_time", 5000},
                                         {"rules", {{{"host", "allowed.example.com"}, {"querys", nlohmann::json::array()}}}}}}};
    // Has to be saved under the registered app id before the first share, which looks its rules up
    // there.
    WeChatShareUrlCheckHandler::saveRecordDic(record, kAppID);
    auto share = [&](const std::string& pageUrl, int* calls) {
        auto page = WXWebpageObject::object();
        page->setWebpageUrl(pageUrl);
        auto message = WXMediaMessage::message();
        message->setTitle(std::string("page"));
        message->setMediaObject(page);
        auto req = std::make_shared<SendMessageToWXReq>();
        req->setMessage(message);
        return send(req, calls);
    };
    platform::Pasteboard::generalPasteboard()->setString("the user's text");
    int calls = 0;
    EXPECT_EQ(share("https://elsewhere.example.com/p", &calls), 0);
    EXPECT_EQ(calls, 1);
    // The refusal comes before the launch and leaves no record on the pasteboard: a blocked page
    // must not reach WeChat that way either.
    EXPECT_TRUE(opened().empty());
    EXPECT_FALSE(pasteboardRecord());

    EXPECT_EQ(share("https://allowed.example.com/p", &calls), 1);
    // The count is still 1 after a second share through the same variable, so it stands for this
    // send alone.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(opened().size(), 1u);
    // Clock and endpoints are static settings that would otherwise carry over into later tests.
    WeChatShareUrlCheckHandler::setClock(nullptr);
    WeChatEndpointSettings::reset();
}

TEST_F(RegisterSendTest, CapabilitiesFollowWhatTheSystemCanOpen) {
    struct Case {
        const char* name;
        std::string os;
        bool installed, universalLinks;
        bool byScheme;
    };
    // Launching by universal link needs three things together: system 12 or later, WeChat
    // installed, and WeChat announcing universal links. The last three rows each lack one of them
    // and fall back to the scheme.
    for (const Case& c : {Case{"17 with universal links", "17.0", true, true, false},
                          Case{"17 without", "17.0", true, false, true},
                          Case{"below 12", "11.4", true, true, true},
                          Case{"absent", "17.0", false, false, true}}) {
        setSystemVersion(c.os);
        installWeChat(c.universalLinks, false);
        if (!c.installed) platform::Applications::shared().uninstall("com.example.wechat");
        EXPECT_EQ(WXApi::isWXAppInstalled(), c.installed) << c.name;
        EXPECT_EQ(WXApi::isWXAppSupportApi(), c.installed) << c.name;
        EXPECT_EQ(WXApi::isDefaultLaunchByScheme(), c.byScheme) << c.name;
    }
    EXPECT_EQ(WXApi::getApiVersion(), "2.0.5");
    EXPECT_TRUE(WXApi::isAppRegisterQueryScheme("weixinULAPI"));
    // Schemes are compared with case, so the upper-case spelling is not found although weixin is
    // listed.
    EXPECT_FALSE(WXApi::isAppRegisterQueryScheme("WEIXIN"));
    EXPECT_TRUE(WXApi::isAppRegisterWechatSecheme(kAppID));

    auto& defaults = platform::UserDefaults::standardUserDefaults();
    // Both a missing value and one that is not a number read as 0, so a caller cannot tell an
    // unknown version from a stored 0.
    EXPECT_EQ(WXApi::tryGetWechatVersion(), 0u);
    defaults.setObject(nlohmann::json("not a number"), kWechatVersionDefaultsKey);
    EXPECT_EQ(WXApi::tryGetWechatVersion(), 0u);
    defaults.setObject(nlohmann::json(402653952), kWechatVersionDefaultsKey);
    EXPECT_EQ(WXApi::tryGetWechatVersion(), 402653952u);
    // A stored number past the 32-bit range saturates at its nearer end.
    for (const auto& [stored, read] : std::vector<std::pair<nlohmann::json, std::uint32_t>>{
             {5e9, UINT32_MAX}, {-5e9, 0u}, {5000000000LL, UINT32_MAX}, {-1, 0u}, {1e308, UINT32_MAX}, {7.9, 7u}}) {
        // 5e9 lies above 4294967295 and gives that maximum, -1 gives 0, and 7.9 loses its fraction
        // and gives 7. The limits have to be applied before the conversion, because casting a
        // floating-point number outside the target's range is undefined in C++.
        defaults.setObject(stored, kWechatVersionDefaultsKey);
        EXPECT_EQ(WXApi::tryGetWechatVersion(), read) << stored;
    }

    setSystemVersion("17.0");
    installWeChat(true, true);
    // Opening WeChat needs the app id for its URL, so it fails until registration is done, even
    // with WeChat installed.
    EXPECT_FALSE(WXApi::openWXApp());
    ASSERT_TRUE(registered());
    platform::Applications::shared().clearOpenedURLs();
    EXPECT_TRUE(WXApi::openWXApp());
    platform::MainLoop::shared().runUntilIdle();
    // The whole list is compared, so this also shows that one URL was opened and that it carries
    // no pairs after the app id.
    EXPECT_EQ(opened(), std::vector<std::string>{std::string("https://") + kWeChatHelpHost + "/app/" + kAppID + "/"});
}

}  // namespace register_send_tests
