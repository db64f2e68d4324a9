// The web cashier's screens: the user agent, load events with the toolbar
// and progress, the scripts evaluated on the page, bar items, refresh,
// rotation and windows the page pushes.
#include <gtest/gtest.h>

#include "connectors/alipay/tests/WebCashierFixture.hpp"
#include "connectors/alipay/webcashier/MQPWKJSBridge.hpp"
#include "connectors/alipay/webcashier/MQPWebService.hpp"
#include "connectors/alipay/webcashier/MQPWebVC.hpp"
#include "platform/Device.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/UIApplication.hpp"
#include "platform/UserDefaults.hpp"

namespace web_cashier_screen_tests {

using alipay::MQPWebService;
using alipay::MQPWebVC;
using alipay::MQPWebView;
using alipaytest::web_cashier_fixture::WebCashierTest;
using nlohmann::json;

// ---- user agent

TEST_F(WebCashierTest, BuildComesFromTheSystemVersionText) {
    // The build is the text between "(Build " and the closing bracket. An empty build, a missing
    // bracket and a missing marker all give the fallback 13C75, so "(Build X" without its bracket
    // does not yield X.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Version 17.0 (Build 21A329)", "21A329"},
        {"Version 9.3 (Build 13E233)", "13E233"},
        {"Version 17.0 (Build )", "13C75"},
        {"Version 17.0 (Build X", "13C75"},
        {"Version 17.0", "13C75"},
        {"", "13C75"},
    };
    for (const auto& [text, build] : cases) EXPECT_EQ(MQPWebService::systemBuild(text), build) << text;

    // The agent is put together from three profile fields. The model picks the device part, the
    // dots of the system version turn into underscores (12.1.4 becomes 12_1_4), and the build
    // 16D57 is cut from the version text.
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) {
        p.model = "iPhone Simulator";
        p.systemVersion = "12.1.4";
        p.operatingSystemVersionString = "Version 12.1.4 (Build 16D57)";
    });
    EXPECT_EQ(MQPWebService::defaultWebViewUserAgent(),
              "Mozilla/5.0 (iPhone; CPU iPhone OS 12_1_4 like Mac OS X) AppleWebKit/607.3.9 (KHTML, like Gecko) "
              "Mobile/16D57");
    // The system version set above stays in force, so 12_1_4 appears again. The iPad form reads
    // "CPU OS" without "iPhone", and a version text without a build ends the agent in 13C75.
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) {
        p.model = "iPad";
        p.operatingSystemVersionString = "Version 12.1.4";
    });
    EXPECT_EQ(MQPWebService::defaultWebViewUserAgent(),
              "Mozilla/5.0 (iPad; CPU OS 12_1_4 like Mac OS X) AppleWebKit/607.3.9 (KHTML, like Gecko) Mobile/13C75");
}

TEST_F(WebCashierTest, ScreensCarryTheSuffixedAgentOnceAndPreferTheEnginesOwn) {
    // The short version is empty, so the suffix takes the bundle version 7 as its middle part.
    platform::Bundle::mainBundle().setInfoDictionary(
        {{"CFBundleIdentifier", "com.example.app"}, {"CFBundleShortVersionString", ""}, {"CFBundleVersion", "7"}});
    const std::string suffix = " AlipaySDK(com.example.app/7/3.8.17)";
    EXPECT_EQ(MQPWebService::sdkUserAgent("UA"), "UA" + suffix);
    // Adding the suffix twice must change nothing, because an agent read back from the engine may
    // already carry it.
    EXPECT_EQ(MQPWebService::sdkUserAgent("UA" + suffix), "UA" + suffix);

    auto vc = openCashier();  // the engine does not answer: the built agent stays
    EXPECT_EQ(vc->webView->customUserAgent, MQPWebService::defaultWebViewUserAgent() + suffix);
    EXPECT_FALSE(vc->webView->allowsLinkPreview);

    // The second round lets the engine report an agent that already ends in the suffix. Both
    // rounds must come out with the same text, the suffix standing there once.
    for (const std::string& engine : std::vector<std::string>{"EngineAgent/1", "EngineAgent/1" + suffix}) {
        // The hook reaches web views as they are created, so it has to be set before the screen
        // opens. It captures the agent by value because it stays installed after this round, until
        // the next round replaces it or TearDown clears it.
        MQPWebView::setCreationHook([engine](MQPWebView& view) {
            view.setResponder([engine](const std::string& script) {
                return script == "navigator.userAgent" ? json(engine) : json(nullptr);
            });
        });
        // openCashier keeps a service that already exists, and opening on one that shows a cashier
        // pushes a further screen. Dropping the service first gives this round a new cashier.
        service.reset();
        auto next = openCashier();
        EXPECT_EQ(next->webView->customUserAgent, "EngineAgent/1" + suffix);
    }
}

TEST_F(WebCashierTest, BeforeNineTheUserAgentDefaultHoldsTheSuffixWhileShown) {
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.systemVersion = "8.4"; });
    // The base agent contains the system version, so it is taken after the profile has been
    // changed to 8.4.
    const std::string base = MQPWebService::defaultWebViewUserAgent();
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    auto vc = openCashier();
    // Below version 9 the suffixed agent goes into the shared "UserAgent" default, and the web
    // view's own agent field stays empty. The default is visible outside this screen, which is why
    // it has to be put back on closing.
    EXPECT_EQ(defaults.stringForKey("UserAgent"), MQPWebService::sdkUserAgent(base));
    EXPECT_TRUE(vc->webView->customUserAgent.empty());
    EXPECT_TRUE(vc->webView->allowsLinkPreview);
    vc->onExitWithResult(std::nullopt);
    settle();
    EXPECT_EQ(defaults.stringForKey("UserAgent"), base);
}

// ---- load events, toolbar and progress

TEST_F(WebCashierTest, LoadsShowProgressAndButtonsOnTheBarOrTheToolbar) {
    // Mode 0 keeps the navigation bar: the progress view hangs in it at y 44 and no toolbar is
    // made. openCashier starts the load without finishing it, so the refresh button is still
    // hidden until finishNavigation.
    auto vc = openCashier();
    auto refresh = vc->navigationItem.rightBarButtonItem->customView;
    ASSERT_TRUE(vc->progress);
    EXPECT_EQ(vc->progress->superview(), service->naviVC->navigationBar());
    EXPECT_EQ(vc->progress->frame.origin.y, 44);
    EXPECT_TRUE(refresh->hidden);
    EXPECT_FALSE(vc->toolbar);
    vc->webView->finishNavigation();
    EXPECT_FALSE(refresh->hidden);

    // Mode 1 puts the progress view at the top of a toolbar instead. The service is dropped first,
    // or this screen would be pushed onto the stack of the previous one.
    service.reset();
    auto hiddenBar = openCashier("https://cashier.example/pay", 1);
    ASSERT_TRUE(hiddenBar->toolbar);
    EXPECT_FALSE(hiddenBar->toolbar->hidden);
    EXPECT_EQ(hiddenBar->progress->superview(), hiddenBar->toolbar);
    EXPECT_EQ(hiddenBar->progress->frame.origin.y, 0);
    const auto screen = platform::UIScreen::mainScreen().bounds().size;
    // The toolbar takes the lowest 44 points over the full width; on a screen 667 points high it
    // would start at y 623.
    EXPECT_EQ(hiddenBar->toolbar->frame, platform::CGRectMake(0, screen.height - 44, screen.width, 44));
    hiddenBar->webView->finishNavigation();
    EXPECT_TRUE(hiddenBar->toolbar->hidden);

    // The toolbar is hidden by now, but its two actions still work: refresh reloads the page once,
    // and shutDown closes the cashier without a result. The delegate hears of the close after the
    // slide out, hence the settle.
    hiddenBar->toolbar->refresh();
    EXPECT_EQ(hiddenBar->webView->reloadCount(), 1);
    hiddenBar->toolbar->shutDown();
    settle();
    ASSERT_EQ(delegate->closes.size(), 1u);
    EXPECT_FALSE(delegate->closes[0]);
}

TEST_F(WebCashierTest, LoadFailureYieldsAResultOnlyUnderTheRule) {
    // A failed load ends the cashier with a result when a return prefix is set, the failing URL is
    // http or https, that URL does not itself start with the prefix, and the code is not -999. The
    // last four rows each break one of these conditions and must leave the cashier open.
    struct Case {
        std::string prefix;  // "" = none
        std::string url;
        long long code;
        bool result;
    } cases[] = {
        {"myreturn://", "https://cashier.example/pay", -1001, true},
        {"myreturn://", "http://cashier.example/pay", -1004, true},
        {"myreturn://", "https://cashier.example/pay", -999, false},
        {"https://shop.example/", "https://shop.example/done", -1001, false},
        {"myreturn://", "ftp://cashier.example/pay", -1001, false},
        {"", "https://cashier.example/pay", -1001, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + std::to_string(c.code));
        delegate->closes.clear();
        // Each row gets its own service, and the prefix is set on it before the screen opens. A
        // row with an empty prefix leaves paramsStr as the new service has it.
        makeService();
        if (!c.prefix.empty()) service->paramsStr = c.prefix;
        auto vc = openCashier();
        // The page first gets its response and then fails, so the failure arrives in the middle of
        // a load that had already begun.
        ASSERT_TRUE(vc->webView->respond(200));
        ASSERT_TRUE(vc->webView->failNavigation(c.code, c.url));
        // A failed load reveals the refresh button just as a finished one does, whether or not the
        // cashier then closes.
        EXPECT_FALSE(vc->navigationItem.rightBarButtonItem->customView->hidden);
        settle();
        if (c.result) {
            ASSERT_EQ(delegate->closes.size(), 1u);
            EXPECT_EQ(delegate->closes[0], std::optional<json>(json{
                                               {"resultStatus", "6002"}, {"memo", "web加载失败"}, {"result", ""}}));
        } else {
            EXPECT_TRUE(delegate->closes.empty());
        }
        // The failure is looked up in the transaction's log for rows with and without a result,
        // since recording it does not depend on closing. The brackets around the code are the
        // full-width ones.
        EXPECT_NE(trackText().find("webloaderr（loadFail（" + std::to_string(c.code) + "））," + c.url),
                  std::string::npos);
    }
}

// ---- scripts evaluated on the page

TEST_F(WebCashierTest, FinishedLoadInjectsTheBridgeThenTellsThePageAndAsksTheTitleOnlyWhileEmpty) {
    // The three bytes spell "//b", a harmless comment that can be recognised among the evaluated
    // scripts. SetUp emptied the script cache, so the bridge text is taken from this bundle.
    installBundle({{"bridge.js", {'/', '/', 'b'}}});
    for (const std::string title : {"", "Pay"}) {
        SCOPED_TRACE(title);
        service.reset();
        auto vc = openCashier("https://cashier.example/pay", 0, title);
        // The responder can be set after opening because the load is still unfinished; the scripts
        // compared below run when finishNavigation is called.
        vc->webView->setResponder([](const std::string& script) {
            if (script == "document.title") return json("Cashier");
            if (script == "window.AlipayJSBridge.hasListener('h5PageFinished');") return json(true);
            return json(nullptr);
        });
        vc->webView->finishNavigation();
        std::vector<std::string> expected;
        if (title.empty()) expected.push_back("document.title");
        // The order matters: the bridge script has to run before anything asks
        // window.AlipayJSBridge for a listener. callListener follows because the page answered
        // true to hasListener.
        expected.insert(expected.end(), {"//b", "window.AlipayJSBridge.hasListener('h5PageFinished');",
                                         "window.AlipayJSBridge.callListener('h5PageFinished');"});
        EXPECT_EQ(vc->webView->evaluatedScripts(), expected);
        // A title given by the caller stays, although the page would have answered "Cashier" had
        // it been asked.
        EXPECT_EQ(vc->titleLabel()->text, title.empty() ? "Cashier" : title);
    }
}

TEST_F(WebCashierTest, BackItemAsksThePageFirst) {
    const std::string hasListener = "window.AlipayJSBridge.hasListener('h5BackAction');";
    const std::string callListener = "window.AlipayJSBridge.callListener('h5BackAction');";
    // The typeof test comes first so that a page without this function gives false instead of a
    // script error.
    const std::string v1 = "typeof(alipayjsbridgeH5BackAction)=='function'&&alipayjsbridgeH5BackAction()";
    // A listener answer of true or 1 hands the tap to the page. Any other answer here, the string
    // "true" included, moves on to the older question, where it is the other way round: the string
    // "true" keeps the page and the boolean true does not.
    struct Case {
        json listener;
        json v1Answer;
        std::vector<std::string> scripts;
        bool wentBack;
    } cases[] = {
        {true, nullptr, {hasListener, callListener}, false},
        {1, nullptr, {hasListener, callListener}, false},
        {false, "true", {hasListener, v1}, false},
        {false, true, {hasListener, v1}, true},
        {"true", "false", {hasListener, v1}, true},
        {nullptr, nullptr, {hasListener, v1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listener.dump() + " " + c.v1Answer.dump());
        delegate->closes.clear();
        service.reset();
        auto vc = openCashier();
        vc->webView->setResponder([&](const std::string& script) {
            return script == hasListener ? c.listener : script == v1 ? c.v1Answer : json(nullptr);
        });
        // Scripts evaluated while the screen opened are counted off, so that only those caused by
        // the tap are compared.
        const auto before = vc->webView->evaluatedScripts().size();
        ASSERT_TRUE(std::static_pointer_cast<platform::UIButton>(vc->navigationItem.leftBarButtonItem->customView)->tap());
        const auto& all = vc->webView->evaluatedScripts();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.scripts);
        settle();
        // The page has no history, so going back closes the cashier; one close therefore means
        // that the page did not take the tap.
        EXPECT_EQ(delegate->closes.size(), c.wentBack ? 1u : 0u);
    }

    delegate->closes.clear();
    service.reset();
    // With the bridge off the page is asked nothing and the back action runs at once. The flag is
    // set before the screen opens.
    makeService()->shouldLoadJSBridge = false;
    auto plain = openCashier();
    plain->doClickNaviLeftAction();
    EXPECT_TRUE(plain->webView->evaluatedScripts().empty());
    settle();
    EXPECT_EQ(delegate->closes.size(), 1u);
}

TEST_F(WebCashierTest, BackTapWhileGlidingRunsOnceWhenItStops) {
    // Without the bridge no page answer delays the back action, so the gliding scroll view is the
    // one thing holding it up.
    makeService()->shouldLoadJSBridge = false;
    auto vc = openCashier();
    // This gives the page one step of history. If both taps ran, the first would return to /pay
    // and the second, with no history left, would close the cashier; the empty closes at the end
    // rule that out.
    vc->webView->navigate("https://cashier.example/2");
    auto scroll = vc->webView->scrollView();
    scroll->beginDecelerating();
    vc->doClickNaviLeftAction();
    vc->doClickNaviLeftAction();
    EXPECT_EQ(vc->webView->url(), "https://cashier.example/2");
    scroll->endDecelerating();
    EXPECT_EQ(vc->webView->url(), "https://cashier.example/pay");
    // A second glide checks that the waiting tap was used up by the first stop and does not run
    // again.
    scroll->beginDecelerating();
    scroll->endDecelerating();
    settle();
    EXPECT_TRUE(delegate->closes.empty());
}

TEST_F(WebCashierTest, EvaluationAnswersAfterTheScreenIsGoneDoNothing) {
    std::vector<platform::WebEngine::Completion> pending;
    auto vc = openCashier();
    // Answers are collected instead of given, which leaves the questions of the back tap and of
    // the finished load open while the screen goes away.
    vc->webView->setAsyncResponder(
        [&](const std::string&, platform::WebEngine::Completion done) { pending.push_back(std::move(done)); });
    vc->doClickNaviLeftAction();
    vc->webView->finishNavigation();
    ASSERT_FALSE(pending.empty());
    std::weak_ptr<MQPWebVC> weak = vc;
    // The test's own reference has to go, or the screen could not be freed. That the weak pointer
    // then expires shows that the waiting completions do not keep the screen alive.
    vc.reset();
    service->closeWithResult(std::nullopt);
    settle();
    EXPECT_TRUE(weak.expired());
    // An answer of false to the back question would normally lead on to the next question and then
    // to going back. With the screen gone it must neither touch freed memory nor add a second
    // close.
    for (auto& done : pending) done(json(false), false);
    settle();
    EXPECT_EQ(delegate->closes.size(), 1u);
}

// ---- bar items and the rest of the screen

TEST_F(WebCashierTest, BarItemsFollowTheScreenAndTheBundleImages) {
    auto leftX = [](const std::shared_ptr<MQPWebVC>& vc) {
        return vc->navigationItem.leftBarButtonItem->customView->frame.origin.x;
    };
    auto vc = openCashier();  // 393 points wide at scale 3
    EXPECT_EQ(leftX(vc), -20);
    const auto& left = *vc->navigationItem.leftBarButtonItem;
    EXPECT_TRUE(left.isAccessibilityElement);
    EXPECT_EQ(left.accessibilityLabel, "返回");
    // Without bundle images the label is the first view in the container, at x 15. With an image
    // it moves to second place, as checked further down.
    auto label = std::dynamic_pointer_cast<platform::UILabel>(left.customView->subviews()[0]->subviews()[0]);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text, "返回");
    EXPECT_EQ(label->frame.origin.x, 15);
    EXPECT_EQ(vc->navigationItem.rightBarButtonItem->accessibilityLabel, "刷新");
    EXPECT_EQ(vc->navigationItem.rightBarButtonItem->customView->frame.origin.x, 15);

    // The screen size and the images are read when a screen is built, so both are changed before a
    // new service opens one. The left item then sits at -16 instead of -20.
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) {
        p.screenBounds = {0, 0, 375, 667};
        p.screenScale = 2;
    });
    installBundle({{"alipay_msp_back.png", png(12, 20)}, {"alipay_msp_refresh.png", png(22, 22)}});
    service.reset();
    vc = openCashier();
    EXPECT_EQ(leftX(vc), -16);
    const auto container = vc->navigationItem.leftBarButtonItem->customView->subviews()[0];
    ASSERT_EQ(container->subviews().size(), 2u);
    // The image keeps its size of 12 by 20 and is centred in 44 points of height: (44 - 20) / 2 =
    // 12. The label follows 4 points after it, at x 31.
    EXPECT_EQ(container->subviews()[0]->frame, platform::CGRectMake(15, 12, 12, 20));
    EXPECT_EQ(container->subviews()[1]->frame.origin.x, 15 + 12 + 4);
    const auto right = vc->navigationItem.rightBarButtonItem->customView->subviews()[0];
    // On the refresh item the image takes the place of the text, so it is the only view there,
    // again centred: (44 - 22) / 2 = 11.
    ASSERT_EQ(right->subviews().size(), 1u);
    EXPECT_EQ(right->subviews()[0]->frame, platform::CGRectMake(23, 11, 22, 22));

    vc->webView->finishNavigation();  // the refresh item shows once the page has loaded
    const auto reloads = vc->webView->reloadCount();
    ASSERT_TRUE(std::static_pointer_cast<platform::UIButton>(vc->navigationItem.rightBarButtonItem->customView)->tap());
    EXPECT_EQ(vc->webView->reloadCount(), reloads + 1);
}

TEST_F(WebCashierTest, RefreshReloadsOrLoadsTheFirstRequestAgain) {
    makeService();
    ASSERT_TRUE(service->openWithUrl("https://cashier.example/form", "POST", "", 0));
    pump();
    auto vc = service->currentWebVC();
    EXPECT_EQ(vc->webView->currentRequest()->httpMethod, "POST");
    // The page has a current request, so refresh is a plain reload and the web view keeps the
    // POST.
    vc->refresh();
    EXPECT_EQ(vc->webView->reloadCount(), 1);

    // A first load the policy cancelled leaves no current request.
    service.reset();
    makeService();
    // The policy swallows this scheme without closing the cashier, which leaves a screen on which
    // nothing was loaded.
    ASSERT_TRUE(service->openWithUrl("hybrid://start", "", "", 0));
    pump();
    vc = service->currentWebVC();
    EXPECT_FALSE(vc->webView->currentRequest());
    vc->refresh();
    // Cancelled attempts count as navigations too: the first load and the one made by refresh give
    // 2, while the reload count stays at 0.
    EXPECT_EQ(vc->webView->navigations().size(), 2u);
    EXPECT_EQ(vc->webView->reloadCount(), 0);
}

TEST_F(WebCashierTest, RotationRelaysTheScreenAFifthOfASecondLater) {
    auto vc = openCashier("https://cashier.example/pay", 1);
    ASSERT_TRUE(vc->toolbar);
    const auto before = vc->webView->frame;
    auto& app = platform::UIApplication::shared();
    // The notification carries no orientation here, so the new one is set on the application
    // before it is posted.
    app.setStatusBarOrientation(3);
    platform::NotificationCenter::defaultCenter().post("UIApplicationDidChangeStatusBarOrientationNotification");
    // The new layout is due 200 milliseconds after the notification: at 199 the old frame still
    // stands, and one more brings the change.
    platform::MainLoop::shared().advance(199);
    EXPECT_EQ(vc->webView->frame, before);
    platform::MainLoop::shared().advance(1);
    const auto win = window->frame.size;
    const double safe = platform::Device::currentDevice().profile().safeAreaInsets.bottom;
    // In orientation 3 the page starts at the top edge and gives up only the bottom safe area.
    // Back in orientation 1 it also leaves room for the status bar: a window of 800 with a bar of
    // 20 and a safe area of 34 leaves 746.
    EXPECT_EQ(vc->webView->frame, platform::CGRectMake(0, 0, win.width, win.height - safe));

    app.setStatusBarOrientation(1);
    platform::NotificationCenter::defaultCenter().post("UIApplicationDidChangeStatusBarOrientationNotification");
    platform::MainLoop::shared().advance(200);
    const double bar = app.statusBarHeight();
    EXPECT_EQ(vc->webView->frame, platform::CGRectMake(0, bar, win.width, win.height - bar - safe));
}

TEST_F(WebCashierTest, PushWindowOpensOnlyWebPagesAndActionsReachTheDelegate) {
    auto vc = openCashier();
    // None of these may open a window: two schemes that are not web pages, a URL that is a number,
    // an empty one, and parameters that are not an object at all.
    for (const json& params : {json{{"url", "javascript:alert(1)"}}, json{{"url", "file:///etc/passwd"}},
                               json{{"url", 7}}, json{{"url", ""}}, json::array()})
        vc->pushWnd(params);
    EXPECT_EQ(service->naviVC->viewControllers().size(), 1u);
    // Method and title travel with the URL to the new screen. Its first load is queued, so pump
    // has to run before the current request can be read.
    vc->pushWnd({{"url", "https://cashier.example/more"}, {"method", "POST"}, {"title", "More"}});
    pump();
    ASSERT_EQ(service->naviVC->viewControllers().size(), 2u);
    auto pushed = service->currentWebVC();
    EXPECT_EQ(pushed->webView->currentRequest()->url, "https://cashier.example/more");
    EXPECT_EQ(pushed->webView->currentRequest()->httpMethod, "POST");
    EXPECT_EQ(pushed->titleLabel()->text, "More");

    // The action is sent from the pushed screen and must reach the service's delegate unchanged.
    pushed->onAction({{"type", "share"}});
    ASSERT_EQ(delegate->actions.size(), 1u);
    EXPECT_EQ(delegate->actions[0], (json{{"type", "share"}}));
}

}  // namespace web_cashier_screen_tests
