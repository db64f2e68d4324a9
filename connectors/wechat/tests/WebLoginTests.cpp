// The web login fallback: its screen, the pages it loads, the URLs that
// continue it, the user leaving, and the web view's navigation policy.
#include <gtest/gtest.h>

#include "connectors/wechat/WXWebViewController.hpp"
#include "connectors/wechat/WapAuthHandler.hpp"
#include "connectors/wechat/WeChatEndpoints.hpp"
#include "platform/Alerts.hpp"
#include "platform/Applications.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace web_login_tests {

using namespace wechat;

namespace {

// Used both as the app ID and as the URL scheme on which the login pages return to the app.
const std::string kApp = "wxweblogin";
const std::string kOpen = "https://open.test";

class Receiver : public WXApiDelegate {
public:
    // Lets a test play a delegate that has no onResp.
    bool respondsToOnResp() const override { return answers; }
    void onResp(const std::shared_ptr<BaseResp>& resp) override { responses.push_back(resp); }
    bool answers = true;
    std::vector<std::shared_ptr<BaseResp>> responses;
};

class WebLoginTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        qvtest::PlatformTest::SetUp();
        ASSERT_TRUE(WeChatEndpointSettings::setAll(kOpen));
        handler = WapAuthHandler::shareWapAuthHandlerInstance();
        // The handler is one shared instance, so a login left over from an earlier test has to end
        // first. TearDown does the same for the test that follows.
        handler->endWapAuth();
        root = std::make_shared<platform::UIViewController>();
        receiver = std::make_shared<Receiver>();
    }
    void TearDown() override {
        handler->endWapAuth();
        WeChatEndpointSettings::reset();
        qvtest::PlatformTest::TearDown();
    }
    // Starts a login and runs the main loop so that the first page gets loaded. The default state
    // holds a space and an &, which makes its escaping visible in the URL that continues the
    // login. A failed ASSERT in here leaves this helper, not the test that called it.
    void begin(std::optional<std::string> scope = "snsapi_userinfo", std::optional<std::string> state = "a b&c") {
        auto req = std::make_shared<SendAuthReq>();
        req->setScope(scope);
        req->setState(state);
        ASSERT_TRUE(handler->beginWapAuth(req, root, kApp, receiver));
        platform::MainLoop::shared().runUntilIdle();
    }
    // Needs a running login: the controller is null once the login has ended.
    std::shared_ptr<platform::WKWebView> webView() { return handler->webViewController()->webView(); }

    std::shared_ptr<WapAuthHandler> handler;
    std::shared_ptr<platform::UIViewController> root;
    std::shared_ptr<Receiver> receiver;
};

TEST_F(WebLoginTest, BeginPresentsTheScreenThenLoadsTheMobileCheckPage) {
    auto req = std::make_shared<SendAuthReq>();
    ASSERT_TRUE(handler->beginWapAuth(req, root, kApp, receiver));
    auto nav = std::dynamic_pointer_cast<platform::UINavigationController>(root->presentedViewController());
    ASSERT_TRUE(nav);
    EXPECT_TRUE(root->lastTransitionAnimated);
    auto screen = std::dynamic_pointer_cast<WXWebViewController>(nav->topViewController());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen, handler->webViewController());
    EXPECT_EQ(screen->title, "微信登录");
    ASSERT_TRUE(screen->navigationItem.leftBarButtonItem);
    EXPECT_EQ(screen->navigationItem.leftBarButtonItem->title, "取消");
    EXPECT_TRUE(handler->running());
    // The uid stays within 2^31 - 1, so it also fits a signed 32-bit number.
    EXPECT_LE(handler->timeStamp(), 2147483647u);

    // The page loads once the presentation has finished.
    EXPECT_TRUE(!screen->isViewLoaded() || screen->webView()->url().empty());
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(webView()->url(), kOpen + "/connect/mobilecheck?appid=" + kApp + "&uid=" +
                                    std::to_string(handler->timeStamp()));
    EXPECT_EQ(webView()->frame, platform::UIScreen::mainScreen().bounds());
    EXPECT_EQ(webView()->autoresizingMask,
              platform::UIViewAutoresizingFlexibleWidth | platform::UIViewAutoresizingFlexibleHeight);
    EXPECT_EQ(webView()->superview(), screen->view());

    // Hiding removes the button item altogether, and showing puts one with the same title back.
    handler->onHiddenLeftBar();
    EXPECT_FALSE(screen->navigationItem.leftBarButtonItem);
    handler->onShowLeftBar();
    EXPECT_EQ(screen->navigationItem.leftBarButtonItem->title, "取消");
}

TEST_F(WebLoginTest, ANewLoginReplacesTheRunningOneWithAFreshUid) {
    begin();
    // Holding on to the old objects keeps the comparisons below meaningful, since the address of a
    // freed object could be used again for a new one.
    auto firstNav = root->presentedViewController();
    auto firstScreen = handler->webViewController();
    const auto firstUid = handler->timeStamp();
    begin();
    EXPECT_NE(root->presentedViewController(), firstNav);
    EXPECT_EQ(firstNav->presentingViewController(), nullptr);
    EXPECT_NE(handler->webViewController(), firstScreen);
    EXPECT_NE(handler->timeStamp(), firstUid);  // one chance in 2^31 of a false alarm
    // The login that was replaced ends without telling the receiver.
    EXPECT_TRUE(receiver->responses.empty());
}

TEST_F(WebLoginTest, OnlyAWellFormedReturnContinuesTheLogin) {
    EXPECT_FALSE(handler->handleWapOAuthOpenUrl(kApp + "://wapoauth?ticket=T"));  // nothing runs
    begin();
    const std::size_t loads = webView()->loadCount();
    // Refused are a query with nothing in it, a fragment, a space, a line break, another scheme,
    // another host, no query at all, and the right host in capitals. The unchanged load count
    // shows that none of them made the web view load a page.
    for (const std::string& url : {kApp + "://wapoauth?", kApp + "://wapoauth?ticket=T#frag",
                                  kApp + "://wapoauth?ticket=T x", kApp + "://wapoauth?ticket=T\n",
                                  std::string("other://wapoauth?ticket=T"), kApp + "://oauth?code=1", kApp + "://wapoauth",
                                  kApp + "://WAPOAUTH?ticket=T"})
        EXPECT_FALSE(handler->handleWapOAuthOpenUrl(url)) << url;
    EXPECT_EQ(webView()->loadCount(), loads);

    // The scheme is ours in any case.
    EXPECT_TRUE(handler->handleWapOAuthOpenUrl("WXWebLogin://wapoauth?ticket=U"));
    EXPECT_NE(webView()->url().find("&ticket=U"), std::string::npos);

    EXPECT_TRUE(handler->handleWapOAuthOpenUrl(kApp + "://wapoauth?ticket=T&x=1"));
    EXPECT_EQ(webView()->url(), kOpen + "/connect/smsauthorize?appid=" + kApp + "&redirect_uri=" + kApp +
                                    "%3A%2F%2Foauth&response_type=code&scope=snsapi_userinfo&state=a%20b%26c&uid=" +
                                    std::to_string(handler->timeStamp()) + "&ticket=T&x=1");
}

TEST_F(WebLoginTest, EndDismissesTheScreenOnceAndOnlyWhileRunning) {
    // The result tells whether there was a login to end, so the call gives false both before
    // begin() and after the first successful end.
    EXPECT_FALSE(handler->endWapAuth());
    begin();
    EXPECT_TRUE(handler->endWapAuth());
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_TRUE(root->lastTransitionAnimated);
    EXPECT_FALSE(handler->webViewController());
    EXPECT_FALSE(handler->running());
    EXPECT_FALSE(handler->endWapAuth());
    EXPECT_FALSE(handler->handleWapOAuthOpenUrl(kApp + "://wapoauth?ticket=T"));
    // Ending the login through the handler is not the same as the user leaving, so no response is
    // sent.
    EXPECT_TRUE(receiver->responses.empty());
}

TEST_F(WebLoginTest, CancelAsksFirstAndLeavingAnswersMinusTwo) {
    begin();
    auto screen = handler->webViewController();
    // The tap does not end anything yet. It puts a question on top of the login screen, and the
    // login runs on until an answer is chosen.
    ASSERT_TRUE(screen->navigationItem.leftBarButtonItem->tap());
    auto alert = std::dynamic_pointer_cast<platform::UIAlertController>(screen->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "");
    EXPECT_EQ(alert->message, "取消后将退出本次登录");
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0]->title(), "退出登录");
    EXPECT_EQ(alert->actions()[0]->style(), platform::UIAlertActionStyleDefault);
    EXPECT_EQ(alert->actions()[1]->title(), "继续登录");
    EXPECT_EQ(alert->actions()[1]->style(), platform::UIAlertActionStyleCancel);

    // Staying closes the question and changes nothing else, so the same button can ask again
    // below.
    ASSERT_TRUE(platform::AlertTester::tapAction("继续登录", root));
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(handler->running());
    EXPECT_TRUE(receiver->responses.empty());

    ASSERT_TRUE(screen->navigationItem.leftBarButtonItem->tap());
    ASSERT_TRUE(platform::AlertTester::tapAction("退出登录", root));
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(receiver->responses.size(), 1u);
    auto resp = std::dynamic_pointer_cast<SendAuthResp>(receiver->responses[0]);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->errCode(), -2);
    EXPECT_FALSE(resp->code());
    EXPECT_FALSE(handler->running());
    EXPECT_EQ(root->presentedViewController(), nullptr);

    // A delegate without onResp: the login still ends, silently.
    receiver->answers = false;
    begin();
    handler->webViewController()->navigationItem.leftBarButtonItem->tap();
    ASSERT_TRUE(platform::AlertTester::tapAction("退出登录", root));
    platform::MainLoop::shared().runUntilIdle();
    // This is still the one response from the first part; the second login added none.
    EXPECT_EQ(receiver->responses.size(), 1u);
    EXPECT_FALSE(handler->running());
}

// The screen taken off screen with a controller below it (its cancel
// question too): the login ends as if the user had left it, once.
TEST_F(WebLoginTest, AScreenTakenAlongFromBelowLeavesTheLogin) {
    auto below = std::make_shared<platform::UIViewController>();
    ASSERT_TRUE(root->presentViewController(below, false, nullptr));
    // begin() presents on root, so root is pointed at the lower controller while outer keeps the
    // real bottom of the stack.
    auto outer = root;
    root = below;
    begin();
    // Opens the cancel question, so that the dismissal from outer takes the lower controller away
    // together with the login screen and the question on it.
    handler->webViewController()->navigationItem.leftBarButtonItem->tap();
    outer->dismissViewController();
    platform::MainLoop::shared().runUntilIdle();
    // One response, although several controllers went away at once: the question that disappears
    // must not count as a second way of leaving.
    ASSERT_EQ(receiver->responses.size(), 1u);
    auto resp = std::dynamic_pointer_cast<SendAuthResp>(receiver->responses[0]);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->errCode(), -2);
    EXPECT_FALSE(handler->running());
    EXPECT_FALSE(handler->webViewController());
    EXPECT_EQ(below->presentedViewController(), nullptr);
}

TEST_F(WebLoginTest, OnlyTheAppsOwnSchemeLeavesTheWebView) {
    std::vector<std::string> reached;
    // Both schemes get an installed application. If the weixin address stays unopened, that comes
    // from the web view's rule and not from a missing application.
    for (const std::string& scheme : {kApp, std::string("weixin")})
        platform::Applications::shared().install(
            {"com.example." + scheme, {scheme}, {}, [&](const std::string& url, const nlohmann::json&) { reached.push_back(url); }});
    begin();
    auto view = webView();
    using D = platform::WKWebView::Navigation::Decision;
    // decision is what the web view does with the navigation, and handedOver tells whether the
    // system opened the URL. In these rows a navigation is cancelled exactly when it is handed
    // over, so no URL is both opened outside and loaded inside.
    struct Case { std::string url; D decision; bool handedOver; };
    const std::vector<Case> cases = {
        {"https://open.test/next", D::Allowed, false},
        {"http://open.test/plain", D::Allowed, false},
        {kApp + "://oauth?code=C&state=S", D::Cancelled, true},
        {"weixin://app/anything", D::Allowed, false},     // another app's scheme is not opened
        {"javascript:alert(1)", D::Allowed, false},
    };
    for (const auto& c : cases) {
        view->navigate(c.url);
        platform::MainLoop::shared().runUntilIdle();
        EXPECT_EQ(view->navigations().back().decision, c.decision) << c.url;
        // Counts the URL instead of just searching for it, so handing it over twice fails as well.
        EXPECT_EQ(std::count(reached.begin(), reached.end(), c.url), c.handedOver ? 1 : 0) << c.url;
    }
    // The app's scheme with nothing to open it stays in the web view.
    platform::Applications::shared().uninstall("com.example." + kApp);
    view->navigate(kApp + "://oauth?code=D");
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(view->navigations().back().decision, D::Allowed);
}

TEST_F(WebLoginTest, PadsFromIOS13AskForTheMobileContentMode) {
    // Mobile mode needs two things at once, a pad and at least version 13. The rows therefore pair
    // the first version that counts with a lower one on a pad, and add a phone with a much newer
    // system.
    struct Case { platform::UserInterfaceIdiom idiom; const char* version; platform::WKContentMode mode; };
    for (const auto& c : {Case{platform::UserInterfaceIdiom::pad, "13.0", platform::WKContentModeMobile},
                          Case{platform::UserInterfaceIdiom::pad, "12.4", platform::WKContentModeRecommended},
                          Case{platform::UserInterfaceIdiom::phone, "17.0", platform::WKContentModeRecommended}}) {
        platform::DeviceProfile profile = platform::Device::currentDevice().profile();
        profile.idiom = c.idiom;
        profile.systemVersion = c.version;
        // The profile has to be in place before begin(), which creates a new web view for the row
        // and replaces the login of the row before.
        platform::Device::currentDevice().setProfile(profile);
        begin();
        EXPECT_EQ(webView()->configuration().defaultWebpagePreferences.preferredContentMode, c.mode) << c.version;
    }
}

}  // namespace

}  // namespace web_login_tests
