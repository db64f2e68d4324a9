// The simulated WeChat app: its switches, and the answers it opens our
// application with.
#include <gtest/gtest.h>

#include "platform/Applications.hpp"
#include "platform/Bundle.hpp"
#include "platform/Crypto.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/PropertyList.hpp"
#include "platform/SimulatedWeChat.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace simulated_we_chat_tests {

using platform::SimulatedWeChat;
using platform::SimulatedWeChatSettings;

namespace {

// Plays an application with the URL scheme wx1 that WeChat opens with its answers. The bundle's
// dictionary, the pasteboard and the simulated app are all shared by the process, so each test
// starts from a known state.
class SimulatedWeChatTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Must be read before the dictionary is replaced below; TearDown puts it back for the
        // tests that follow.
        saved = platform::Bundle::mainBundle().infoDictionary();
        // The system answers canOpenURL only for schemes declared under
        // LSApplicationQueriesSchemes, so all three that the tests ask about are listed.
        platform::Bundle::mainBundle().setInfoDictionary(
            {{"CFBundleIdentifier", "com.example.app"},
             {"LSApplicationQueriesSchemes", {"weixin", "weixinULAPI", "weixinURLParamsAPI"}},
             {"CFBundleURLTypes", {{{"CFBundleURLSchemes", {"wx1"}}}}}});
        platform::Pasteboard::resetAll();
        SimulatedWeChat::shared().reset();
    }
    void TearDown() override {
        SimulatedWeChat::shared().reset();
        platform::Bundle::mainBundle().setInfoDictionary(saved);
        PlatformTest::TearDown();
    }
    // Opens WeChat with `url` and answers what WeChat opened us with.
    std::vector<std::string> open(const std::string& url) {
        // The answer arrives through the main loop, so the loop runs until idle before the list is
        // read. Entries from other applications, or not actually opened, are left out. The list is
        // then cleared, so each call returns only its own answers.
        platform::Applications::shared().openURL(url, nlohmann::json::object(), nullptr);
        platform::MainLoop::shared().runUntilIdle();
        std::vector<std::string> back;
        for (auto& o : platform::Applications::shared().openedURLs())
            if (o.sourceApplication == SimulatedWeChat::kBundleIdentifier && o.opened) back.push_back(o.url);
        platform::Applications::shared().clearOpenedURLs();
        return back;
    }
    nlohmann::json saved;
};

}  // namespace

TEST_F(SimulatedWeChatTest, SwitchesDecideWhatTheSystemSeesAndWhatOpens) {
    auto& apps = platform::Applications::shared();
    struct Case {
        const char* name;
        // Each case changes one switch and leaves the others at their defaults. weixin, ul and
        // params are the expected canOpenURL results for the three schemes, and opens is what
        // openURL should report. The "refuses" case keeps the two apart: every scheme is visible,
        // yet opening fails.
        SimulatedWeChatSettings s;
        bool weixin, ul, params, opens;
    };
    const std::vector<Case> cases = {
        {"default", {}, true, true, true, true},
        {"absent", {.installed = false}, false, false, false, false},
        {"no universal links", {.universalLinks = false}, true, false, true, true},
        {"no URL parameters", {.urlParams = false}, true, true, false, true},
        {"refuses", {.refuse = true}, true, true, true, false},
    };
    for (const auto& c : cases) {
        // Replaces the settings as a whole: the case after "absent" does not mention installed and
        // still expects the app to be there.
        SimulatedWeChat::shared().apply(c.s);
        EXPECT_EQ(apps.canOpenURL("weixin://"), c.weixin) << c.name;
        EXPECT_EQ(apps.canOpenURL("weixinULAPI://"), c.ul) << c.name;
        EXPECT_EQ(apps.canOpenURL("weixinURLParamsAPI://"), c.params) << c.name;
        // Stays false if the completion is never called, so silence counts as not opened.
        bool opened = false;
        apps.openURL("weixin://app/wx1/", nlohmann::json::object(), [&](bool ok) { opened = ok; });
        platform::MainLoop::shared().runUntilIdle();
        EXPECT_EQ(opened, c.opens) << c.name;
    }
}

TEST_F(SimulatedWeChatTest, AnswersAuthorisationPaymentAndMessages) {
    struct Case {
        const char* name;
        SimulatedWeChatSettings s;
        std::string url;
        std::string answer;
    };
    // State and prepayId come back still escaped, as in s%201 and wx%2Bp1. A denied authorisation
    // (-4) answers with code=authdeny, while another failure (-1) leaves the code out altogether.
    // A payment carries the error code in ret. An empty answer means that no URL may come back.
    const std::vector<Case> cases = {
        {"auth", {}, "weixin://app/wx1/auth/?scope=snsapi_userinfo&state=s%201", "wx1://oauth?code=simulated-code-1&state=s%201"},
        {"auth denied", {.errCode = -4}, "weixin://app/wx1/auth/?scope=x&state=s", "wx1://oauth?code=authdeny&state=s"},
        {"auth failed", {.errCode = -1}, "weixin://app/wx1/auth/?scope=x&state=s", "wx1://oauth?state=s"},
        {"pay", {.errCode = -2}, "weixin://app/wx1/pay/?partnerId=1", "wx1://pay/?returnKey=&ret=-2"},
        {"pay echoes its prepayid", {}, "weixin://app/wx1/pay/?partnerId=1&prepayId=wx%2Bp1", "wx1://pay/?returnKey=wx%2Bp1&ret=0"},
        {"silent", {.answers = false}, "weixin://app/wx1/pay/?partnerId=1", ""},
    };
    for (const auto& c : cases) {
        SimulatedWeChat::shared().reset();
        SimulatedWeChat::shared().apply(c.s);
        auto back = open(c.url);
        if (c.answer.empty()) {
            EXPECT_TRUE(back.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(back.size(), 1u) << c.name;
        EXPECT_EQ(back[0], c.answer) << c.name;
    }

    // A message answers with a share response: in the URL, or on the pasteboard.
    SimulatedWeChat::shared().apply({});
    // With URL parameters on, the response travels in the query, so finding the parameter is
    // enough here.
    auto back = open("weixin://app/wx1/sendreq/?");
    ASSERT_EQ(back.size(), 1u);
    auto q = back[0].find("_wechat_sdk_biz_data=");
    ASSERT_NE(q, std::string::npos);
    SimulatedWeChat::shared().apply({.urlParams = false});
    back = open("weixin://app/wx1/sendreq/?");
    ASSERT_EQ(back.size(), 1u);
    // With URL parameters off, the URL only says that WeChat answered; the response itself is on
    // the general pasteboard, as a property list keyed by our scheme. Its command and result are
    // strings, not numbers.
    EXPECT_EQ(back[0], "wx1://platformId=wechat");
    auto bytes = platform::Pasteboard::generalPasteboard()->dataForType("content");
    ASSERT_TRUE(bytes);
    auto record = platform::parsePropertyList(*bytes);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["wx1"]["command"], "2020");
    EXPECT_EQ((*record)["wx1"]["result"], "0");
}

TEST_F(SimulatedWeChatTest, UniversalLinkWithAContextIdGetsATokenFirst) {
    platform::Applications::shared().setOwnUniversalLinks({"app.example.com/wx"});
    SimulatedWeChat::shared().apply({});
    // The request's message names our universal link.
    auto message = platform::writeBinaryPropertyList(nlohmann::json{{"universalLink", "https://app.example.com/wx/"}});
    std::string data = platform::crypto::base64Encode(*message);
    std::string escaped;
    // Of the base64 alphabet, only these three characters can be misread in a query, where a plus
    // may stand for a space. The rest are letters and digits and pass unchanged.
    for (char c : data) escaped += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    std::string base = "https://help.wechat.example/app/wx1/pay/?_wechat_sdk_biz_data=" + escaped;

    // A request with a context id gets no payment answer yet, only a token together with the same
    // context id, sent to our universal link.
    auto back = open(base + "&wechat_auth_context_id=c1");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], "https://app.example.com/wx/wx1/refreshToken?wechat_auth_token=simulated-token-1"
                       "&wechat_auth_context_id=c1");
    // The resend carries the token in place of the context id and gets the real answer. returnKey
    // is empty because the request has no prepayId.
    back = open(base + "&wechat_auth_token=simulated-token-1");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], "https://app.example.com/wx/wx1/pay/?returnKey=&ret=0");
    // Without our universal link claimed, the answer comes by scheme.
    platform::Applications::shared().setOwnUniversalLinks({});
    // The request is the same as before, so the link named in its message is not enough; our
    // application must also have claimed it.
    back = open(base + "&wechat_auth_token=simulated-token-1");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], "wx1://pay/?returnKey=&ret=0");
}

// A request that got only the token and then saw another request come in
// place of its resend is never answered: the user never saw it, so it is
// listed apart from the unanswered ones, as superseded, and giving up on
// the unanswered ones does not answer it. The connector's self-check, which
// the token alone ends, is never listed.
TEST_F(SimulatedWeChatTest, ARequestSupersededAfterTheTokenIsListedApart) {
    auto& wechat = SimulatedWeChat::shared();
    wechat.apply({});
    const std::string link = "https://help.wechat.example/app/wx1/";
    // The first id is that of the connector's self-check, the second that of an ordinary request.
    // Both go through the same steps and differ only in what is listed as superseded.
    for (const std::string cid : {"TestAutoCheckContextId_0123", "c1"}) {
        SCOPED_TRACE(cid);
        // Clears the lists, so that those checked below hold only this round's requests.
        wechat.reset();
        wechat.apply({});
        const std::string first = link + "pay/?prepayId=p1&wechat_auth_context_id=" + cid;
        ASSERT_EQ(open(first).size(), 1u);  // the token
        EXPECT_TRUE(wechat.unanswered().empty());
        // Carries the token but p2 instead of p1, so it is another request and not the resend of
        // the first. It gets its own answer all the same.
        ASSERT_EQ(open(link + "pay/?prepayId=p2&wechat_auth_token=simulated-token-1").size(), 1u);
        const bool check = cid != "c1";
        EXPECT_TRUE(wechat.unanswered().empty());
        EXPECT_EQ(wechat.superseded(), check ? std::vector<std::string>{} : std::vector<std::string>{first});
        // Giving up must leave this count as it is, although it also empties the superseded list:
        // the request disappears without being answered.
        const std::size_t answers = wechat.answered().size();
        wechat.cancelUnanswered();
        EXPECT_EQ(wechat.answered().size(), answers);
        EXPECT_TRUE(wechat.unanswered().empty());
        EXPECT_TRUE(wechat.superseded().empty());
    }
}

}  // namespace simulated_we_chat_tests
