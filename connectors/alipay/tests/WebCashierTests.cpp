#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "connectors/alipay/tests/TrackingFixture.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "connectors/alipay/webcashier/MQPWKJSBridge.hpp"
#include "connectors/alipay/webcashier/MQPWebService.hpp"
#include "connectors/alipay/webcashier/MQPWebVC.hpp"
#include "platform/Applications.hpp"
#include "platform/Device.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/UIApplication.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/ViewAnimation.hpp"

namespace web_cashier_tests {

namespace {

using alipay::MQPWebService;
using alipay::MQPWebVC;
using alipay::MQPWebView;
using nlohmann::json;
using Decision = platform::WKWebView::Navigation::Decision;

// Writes down every result the cashier hands on.
class RecordingDelegate : public alipay::MQPWebServiceDelegate {
public:
    std::vector<std::optional<json>> closes;
    std::vector<json> actions;
    void webServiceCloseWithParams(MQPWebService&, const std::optional<json>& params) override {
        closes.push_back(params);
    }
    void webServiceOnJSAction(MQPWebService&, const json& action) override { actions.push_back(action); }
};

class WebCashierTest : public alipaytest::TrackingTest {
protected:
    void SetUp() override {
        TrackingTest::SetUp();
        platform::Applications::shared().reset();
        alipay::MQPWKJSBridge::resetBridgeScriptCache();
        window = std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen().bounds());
        window->setRootViewController(std::make_shared<platform::UIViewController>());
        window->makeKeyAndVisible();
        delegate = std::make_shared<RecordingDelegate>();
        tracker().transactionWillStart("trade_no=W1", "pay", false);
    }
    void TearDown() override {
        service.reset();
        settle();
        MQPWebView::setCreationHook(nullptr);
        alipay::MQPWKJSBridge::resetBridgeScriptCache();
        platform::ServiceEndpointSettings::reset();
        platform::Applications::shared().reset();
        window.reset();
        TrackingTest::TearDown();
    }

    // A fresh service with the recording delegate.
    std::shared_ptr<MQPWebService> makeService() {
        service = MQPWebService::initWithBundleName("AlipaySDK.bundle", MQPWebService::kSDKVersion);
        service->delegate = delegate;
        return service;
    }
    // Opens a cashier on a fresh service and answers its first screen.
    std::shared_ptr<MQPWebVC> openCashier(const std::string& url = "https://cashier.example/pay", long long mode = 0,
                                          const std::string& title = "") {
        if (!service) makeService();
        EXPECT_TRUE(service->openWithUrl(url, "", title, mode));
        pump();
        return service->currentWebVC();
    }
    // Runs what is queued (the first load of a screen starts there).
    void pump() { platform::MainLoop::shared().runUntilIdle(); }
    // Lets animations and queued work finish.
    void settle() {
        platform::MainLoop::shared().advance(1000);
        platform::MainLoop::shared().runUntilIdle();
    }
    Decision navigate(const std::shared_ptr<MQPWebVC>& vc, const std::string& url) {
        vc->webView->navigate(url);
        return vc->webView->navigations().back().decision;
    }
    std::string trackText() const {
        const auto log = tracker().currentLog();
        return log ? log->description() : std::string();
    }
    std::vector<std::string> openedURLs() const {
        std::vector<std::string> urls;
        for (const auto& opened : platform::Applications::shared().openedURLs()) urls.push_back(opened.url);
        return urls;
    }
    // The bundle fixture: "AlipaySDK.bundle" with the given files.
    void installBundle(const std::map<std::string, std::vector<std::uint8_t>>& files) {
        const auto app = root / "Fixture.app";
        std::filesystem::create_directories(app / "AlipaySDK.bundle");
        for (const auto& [name, bytes] : files) {
            std::ofstream out(app / "AlipaySDK.bundle" / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        platform::Bundle::mainBundle().setPath(app);
    }
    static std::vector<std::uint8_t> png(double width, double height) {
        return platform::UIImage::imageWithColor(0x108ee9ff, {width, height})->data();
    }

    std::shared_ptr<platform::UIWindow> window;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<MQPWebService> service;
};

// ---- navigation policy

TEST_F(WebCashierTest, NavigationPolicyDecidesEveryRuleInOrder) {
    enum class Close { None, WithoutResult, WithResult };
    struct Case {
        std::string url;
        Decision decision;
        Close close;
        json result = nullptr;
        bool opensApp = false;
        bool bridgeOff = false;
    };
    const std::vector<Case> cases = {
        // Result URLs end the cashier, also from hosts off the white list.
        {"sdklite://h5quit?resultStatus=9000&memo=x%20y", Decision::Cancelled, Close::WithResult,
         {{"resultStatus", "9000"}, {"memo", "x%20y"}}},
        {"sdklite://other", Decision::Cancelled, Close::WithoutResult},
        {"sdklite://h5quit", Decision::Cancelled, Close::WithoutResult},
        {"http://m.vendor.test/?action=h5quit", Decision::Cancelled, Close::WithResult,
         {{"resultStatus", "6001"}, {"memo", "session超时或者界面加载异常，用户点击退出"}, {"result", ""}}},
        {"myreturn://done?a=1&b&c=2=3", Decision::Cancelled, Close::WithResult, {{"a", "1"}}},
        {"MYRETURN://DONE", Decision::Cancelled, Close::WithoutResult},
        // Bridge commands are taken by the bridge.
        {"alipayjsbridge://onRefresh", Decision::Cancelled, Close::None},
        // Off-list web hosts end the cashier; listed ones load.
        {"https://evil.example/steal", Decision::Cancelled, Close::WithoutResult},
        {"https://cashier.example/next", Decision::Allowed, Close::None},
        {"HTTPS://Cashier.example/next", Decision::Cancelled, Close::WithoutResult},
        // Swallowed schemes, bridge text anywhere, no URL at all.
        {"alipaymonitor://x", Decision::Cancelled, Close::None},
        {"alipayreport://x", Decision::Cancelled, Close::None},
        {"alipaybridge://x", Decision::Cancelled, Close::None},
        {"hybrid://x", Decision::Cancelled, Close::None},
        {"https://cashier.example/?next=alipayjsbridge://onBack", Decision::Cancelled, Close::None, nullptr, false,
         true},
        {"not a url", Decision::Cancelled, Close::None},
        // Wallet and store URLs go to the system.
        {"ALIPAYS://platformapi/startapp", Decision::Cancelled, Close::None, nullptr, true},
        {"alipay://pay", Decision::Cancelled, Close::None, nullptr, true},
        {"ITMS-APPS://x", Decision::Cancelled, Close::None, nullptr, true},
        {"itms-appss://x", Decision::Cancelled, Close::None, nullptr, true},
        // The engine's empty documents load; any other scheme leaves the
        // listed web and ends the cashier.
        {"about:blank", Decision::Allowed, Close::None},
        {"about:srcdoc", Decision::Allowed, Close::None},
        {"file:///etc/passwd", Decision::Cancelled, Close::WithoutResult},
        {"javascript:alert(document.cookie)", Decision::Cancelled, Close::WithoutResult},
        {"data:text/html,<b>x</b>", Decision::Cancelled, Close::WithoutResult},
        {"ftp://cashier.example/x", Decision::Cancelled, Close::WithoutResult},
        {"about:config", Decision::Cancelled, Close::WithoutResult},
    };
    auto endpoints = platform::ServiceEndpointSettings::current();
    endpoints.cashierQuitURL = "http://m.vendor.test/?action=h5quit";
    platform::ServiceEndpointSettings::set(endpoints);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        delegate->closes.clear();
        platform::Applications::shared().clearOpenedURLs();
        makeService();
        service->whiteHostList = std::vector<std::string>{"cashier.example"};
        service->paramsStr = "myreturn://Done";
        service->shouldLoadJSBridge = !c.bridgeOff;
        auto vc = openCashier();
        ASSERT_TRUE(vc);
        EXPECT_EQ(navigate(vc, c.url), c.decision);
        settle();
        switch (c.close) {
            case Close::None: EXPECT_TRUE(delegate->closes.empty()); break;
            case Close::WithoutResult:
                ASSERT_EQ(delegate->closes.size(), 1u);
                EXPECT_FALSE(delegate->closes[0]);
                break;
            case Close::WithResult:
                ASSERT_EQ(delegate->closes.size(), 1u);
                EXPECT_EQ(delegate->closes[0], std::optional<json>(c.result));
                break;
        }
        EXPECT_EQ(!openedURLs().empty(), c.opensApp);
        if (c.opensApp) {
            EXPECT_EQ(openedURLs().front(), c.url);
        }
    }
}

TEST_F(WebCashierTest, OffListHostIsRecordedAndEndsTheCashierOnce) {
    makeService()->whiteHostList = std::vector<std::string>{"a.example", "b.example"};
    auto vc = openCashier("https://a.example/");
    EXPECT_EQ(navigate(vc, "https://c.example/x"), Decision::Cancelled);
    EXPECT_EQ(navigate(vc, "https://d.example/y"), Decision::Cancelled);
    settle();
    ASSERT_EQ(delegate->closes.size(), 1u);
    EXPECT_FALSE(delegate->closes[0]);
    const std::string track = trackText();
    // The record writes brackets and commas in their full-width forms.
    EXPECT_NE(track.find("webloaderr（unknowHost（c.example））,host（c.example） not in 【a.example， b.example】"),
              std::string::npos)
        << track;
}

TEST_F(WebCashierTest, OffListSchemeIsRecordedAndEndsTheCashier) {
    makeService()->whiteHostList = std::vector<std::string>{"a.example"};
    auto vc = openCashier("https://a.example/");
    EXPECT_EQ(navigate(vc, "FILE:///etc/passwd"), Decision::Cancelled);
    settle();
    ASSERT_EQ(delegate->closes.size(), 1u);
    EXPECT_FALSE(delegate->closes[0]);
    const std::string track = trackText();
    EXPECT_NE(track.find("webloaderr（unknowScheme（file））,scheme（file） not in 【http， https】"), std::string::npos)
        << track;
}

TEST_F(WebCashierTest, EmptyOrAbsentWhiteListAndEmptyPrefixLetPagesLoad) {
    for (const auto& list : {std::optional<std::vector<std::string>>{}, std::optional(std::vector<std::string>{})}) {
        makeService()->whiteHostList = list;
        service->paramsStr = "";
        auto vc = openCashier("https://any.example/");
        EXPECT_EQ(vc->webView->navigations().front().decision, Decision::Allowed);
        EXPECT_EQ(navigate(vc, "https://other.example/"), Decision::Allowed);
        // Other schemes are still refused, without ending the cashier.
        EXPECT_EQ(navigate(vc, "file:///etc/passwd"), Decision::Cancelled);
        EXPECT_EQ(navigate(vc, "javascript:void(0)"), Decision::Cancelled);
        EXPECT_EQ(navigate(vc, "about:blank"), Decision::Allowed);
    }
    settle();
    EXPECT_TRUE(delegate->closes.empty());
}

// ---- closing

TEST_F(WebCashierTest, FirstCloseWinsUntilTheCashierIsShownAgain) {
    auto vc = openCashier();
    vc->onExitWithResult(json{{"resultStatus", "9000"}});
    vc->onExitWithResult(std::nullopt);
    EXPECT_EQ(navigate(vc, "sdklite://h5quit?resultStatus=4000"), Decision::Cancelled);
    settle();
    ASSERT_EQ(delegate->closes.size(), 1u);
    EXPECT_EQ(delegate->closes[0], std::optional<json>(json{{"resultStatus", "9000"}}));
    EXPECT_FALSE(service->naviVC);

    service->closeWithResult(json{{"late", "1"}});  // nothing shown: nothing to tell
    settle();
    EXPECT_EQ(delegate->closes.size(), 1u);

    auto again = openCashier();
    again->onExitWithResult(json{{"resultStatus", "6001"}});
    settle();
    ASSERT_EQ(delegate->closes.size(), 2u);
    EXPECT_EQ(delegate->closes[1], std::optional<json>(json{{"resultStatus", "6001"}}));
}

TEST_F(WebCashierTest, OpeningWhileSlidingOutFinishesTheOldCloseFirst) {
    auto vc = openCashier();
    vc->onExitWithResult(json{{"resultStatus", "6001"}});
    platform::MainLoop::shared().advance(100);
    auto fresh = openCashier("https://cashier.example/again");
    ASSERT_EQ(delegate->closes.size(), 1u);
    EXPECT_EQ(delegate->closes[0], std::optional<json>(json{{"resultStatus", "6001"}}));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(service->naviVC->viewControllers().size(), 1u);
    EXPECT_EQ(service->naviVC->view()->superview(), window);
    settle();  // the old slide's end changes nothing
    EXPECT_EQ(delegate->closes.size(), 1u);
    EXPECT_TRUE(service->naviVC);
    fresh->onExitWithResult(json{{"resultStatus", "9000"}});
    settle();
    ASSERT_EQ(delegate->closes.size(), 2u);
    EXPECT_EQ(delegate->closes[1], std::optional<json>(json{{"resultStatus", "9000"}}));
}

TEST_F(WebCashierTest, CashierSlidesInAndOutAndTellsTheDelegateAfterItLeft) {
    auto vc = openCashier();
    const auto naviView = service->naviVC->view();
    EXPECT_EQ(naviView->superview(), window);
    EXPECT_EQ(service->apMaskView->superview(), window);
    EXPECT_EQ(naviView->frame, window->frame);
    EXPECT_EQ(platform::UIViewAnimation::presentationFrame(*naviView).origin.y, window->frame.size.height);
    platform::MainLoop::shared().advance(200);
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(platform::UIViewAnimation::presentationFrame(*naviView).origin.y, 0);

    service->closeWithResult(std::nullopt);
    EXPECT_EQ(naviView->frame.origin.y, window->frame.size.height);
    platform::MainLoop::shared().advance(100);
    EXPECT_TRUE(delegate->closes.empty());
    EXPECT_TRUE(service->naviVC);
    platform::MainLoop::shared().advance(100);
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(delegate->closes.size(), 1u);
    EXPECT_FALSE(naviView->superview());
    EXPECT_FALSE(service->naviVC);
    EXPECT_FALSE(service->apMaskView);
}

TEST_F(WebCashierTest, OpeningWhileShownPushesAndBackPopsThenCloses) {
    auto first = openCashier("https://cashier.example/1", 1);
    EXPECT_TRUE(service->naviVC->navigationBarHidden);
    service->naviVC->navigationBarHidden = false;
    ASSERT_TRUE(service->openWithUrl("https://cashier.example/2", 1));
    pump();
    EXPECT_FALSE(service->naviVC->navigationBarHidden);  // pushed screens leave the bar alone
    EXPECT_EQ(service->naviVC->viewControllers().size(), 2u);
    auto second = service->currentWebVC();
    EXPECT_NE(second, first);

    service->back();  // no history on the top screen: it is popped
    EXPECT_EQ(service->currentWebVC(), first);
    settle();
    EXPECT_TRUE(delegate->closes.empty());

    first->webView->navigate("https://cashier.example/1b");
    first->back();  // history: the page goes back
    EXPECT_EQ(first->webView->url(), "https://cashier.example/1");
    first->back();
    settle();
    ASSERT_EQ(delegate->closes.size(), 1u);
    EXPECT_FALSE(delegate->closes[0]);
}

TEST_F(WebCashierTest, EmptyURLShowsNothingAndNoKeyWindowStillShows) {
    makeService();
    EXPECT_FALSE(service->openWithUrl("", 0));
    EXPECT_FALSE(service->naviVC);
    EXPECT_EQ(window->subviews().size(), 1u);

    platform::UIApplication::shared().reset();
    window.reset();
    ASSERT_FALSE(alipay::MMPTools::keyWindow());
    auto vc = openCashier();
    ASSERT_TRUE(vc);
    EXPECT_FALSE(service->apMaskView->superview());
    vc->onExitWithResult(std::nullopt);
    settle();
    EXPECT_EQ(delegate->closes.size(), 1u);
}

TEST_F(WebCashierTest, StatusBarStyleIsResetOnlyWhenTheBarIsVisible) {
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden);
        auto& app = platform::UIApplication::shared();
        app.setStatusBarHidden(hidden);
        app.setStatusBarStyle(1);
        auto vc = openCashier();
        EXPECT_EQ(app.statusBarStyle(), hidden ? 1 : 0);
        app.setStatusBarStyle(hidden ? 3 : app.statusBarStyle());
        vc->onExitWithResult(std::nullopt);
        settle();
        EXPECT_EQ(app.statusBarStyle(), hidden ? 3 : 1);
        service.reset();  // destroying the service leaves the style alone
        EXPECT_EQ(app.statusBarStyle(), hidden ? 3 : 1);
    }
}

// ---- user agent

TEST_F(WebCashierTest, BuildComesFromTheSystemVersionText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Version 17.0 (Build 21A329)", "21A329"},
        {"Version 9.3 (Build 13E233)", "13E233"},
        {"Version 17.0 (Build )", "13C75"},
        {"Version 17.0 (Build X", "13C75"},
        {"Version 17.0", "13C75"},
        {"", "13C75"},
    };
    for (const auto& [text, build] : cases) EXPECT_EQ(MQPWebService::systemBuild(text), build) << text;

    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) {
        p.model = "iPhone Simulator";
        p.systemVersion = "12.1.4";
        p.operatingSystemVersionString = "Version 12.1.4 (Build 16D57)";
    });
    EXPECT_EQ(MQPWebService::defaultWebViewUserAgent(),
              "Mozilla/5.0 (iPhone; CPU iPhone OS 12_1_4 like Mac OS X) AppleWebKit/607.3.9 (KHTML, like Gecko) "
              "Mobile/16D57");
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) {
        p.model = "iPad";
        p.operatingSystemVersionString = "Version 12.1.4";
    });
    EXPECT_EQ(MQPWebService::defaultWebViewUserAgent(),
              "Mozilla/5.0 (iPad; CPU OS 12_1_4 like Mac OS X) AppleWebKit/607.3.9 (KHTML, like Gecko) Mobile/13C75");
}

TEST_F(WebCashierTest, ScreensCarryTheSuffixedAgentOnceAndPreferTheEnginesOwn) {
    platform::Bundle::mainBundle().setInfoDictionary(
        {{"CFBundleIdentifier", "com.example.app"}, {"CFBundleShortVersionString", ""}, {"CFBundleVersion", "7"}});
    const std::string suffix = " AlipaySDK(com.example.app/7/3.8.17)";
    EXPECT_EQ(MQPWebService::sdkUserAgent("UA"), "UA" + suffix);
    EXPECT_EQ(MQPWebService::sdkUserAgent("UA" + suffix), "UA" + suffix);

    auto vc = openCashier();  // the engine does not answer: the built agent stays
    EXPECT_EQ(vc->webView->customUserAgent, MQPWebService::defaultWebViewUserAgent() + suffix);
    EXPECT_FALSE(vc->webView->allowsLinkPreview);

    for (const std::string& engine : std::vector<std::string>{"EngineAgent/1", "EngineAgent/1" + suffix}) {
        MQPWebView::setCreationHook([engine](MQPWebView& view) {
            view.setResponder([engine](const std::string& script) {
                return script == "navigator.userAgent" ? json(engine) : json(nullptr);
            });
        });
        service.reset();
        auto next = openCashier();
        EXPECT_EQ(next->webView->customUserAgent, "EngineAgent/1" + suffix);
    }
}

TEST_F(WebCashierTest, BeforeNineTheUserAgentDefaultHoldsTheSuffixWhileShown) {
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.systemVersion = "8.4"; });
    const std::string base = MQPWebService::defaultWebViewUserAgent();
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    auto vc = openCashier();
    EXPECT_EQ(defaults.stringForKey("UserAgent"), MQPWebService::sdkUserAgent(base));
    EXPECT_TRUE(vc->webView->customUserAgent.empty());
    EXPECT_TRUE(vc->webView->allowsLinkPreview);
    vc->onExitWithResult(std::nullopt);
    settle();
    EXPECT_EQ(defaults.stringForKey("UserAgent"), base);
}

// ---- load events, toolbar and progress

TEST_F(WebCashierTest, LoadsShowProgressAndButtonsOnTheBarOrTheToolbar) {
    auto vc = openCashier();
    auto refresh = vc->navigationItem.rightBarButtonItem->customView;
    ASSERT_TRUE(vc->progress);
    EXPECT_EQ(vc->progress->superview(), service->naviVC->navigationBar());
    EXPECT_EQ(vc->progress->frame.origin.y, 44);
    EXPECT_TRUE(refresh->hidden);
    EXPECT_FALSE(vc->toolbar);
    vc->webView->finishNavigation();
    EXPECT_FALSE(refresh->hidden);

    service.reset();
    auto hiddenBar = openCashier("https://cashier.example/pay", 1);
    ASSERT_TRUE(hiddenBar->toolbar);
    EXPECT_FALSE(hiddenBar->toolbar->hidden);
    EXPECT_EQ(hiddenBar->progress->superview(), hiddenBar->toolbar);
    EXPECT_EQ(hiddenBar->progress->frame.origin.y, 0);
    const auto screen = platform::UIScreen::mainScreen().bounds().size;
    EXPECT_EQ(hiddenBar->toolbar->frame, platform::CGRectMake(0, screen.height - 44, screen.width, 44));
    hiddenBar->webView->finishNavigation();
    EXPECT_TRUE(hiddenBar->toolbar->hidden);

    hiddenBar->toolbar->refresh();
    EXPECT_EQ(hiddenBar->webView->reloadCount(), 1);
    hiddenBar->toolbar->shutDown();
    settle();
    ASSERT_EQ(delegate->closes.size(), 1u);
    EXPECT_FALSE(delegate->closes[0]);
}

TEST_F(WebCashierTest, LoadFailureYieldsAResultOnlyUnderTheRule) {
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
        makeService();
        if (!c.prefix.empty()) service->paramsStr = c.prefix;
        auto vc = openCashier();
        ASSERT_TRUE(vc->webView->respond(200));
        ASSERT_TRUE(vc->webView->failNavigation(c.code, c.url));
        EXPECT_FALSE(vc->navigationItem.rightBarButtonItem->customView->hidden);
        settle();
        if (c.result) {
            ASSERT_EQ(delegate->closes.size(), 1u);
            EXPECT_EQ(delegate->closes[0], std::optional<json>(json{
                                               {"resultStatus", "6002"}, {"memo", "web加载失败"}, {"result", ""}}));
        } else {
            EXPECT_TRUE(delegate->closes.empty());
        }
        EXPECT_NE(trackText().find("webloaderr（loadFail（" + std::to_string(c.code) + "））," + c.url),
                  std::string::npos);
    }
}

// ---- scripts evaluated on the page

TEST_F(WebCashierTest, FinishedLoadInjectsTheBridgeThenTellsThePageAndAsksTheTitleOnlyWhileEmpty) {
    installBundle({{"bridge.js", {'/', '/', 'b'}}});
    for (const std::string title : {"", "Pay"}) {
        SCOPED_TRACE(title);
        service.reset();
        auto vc = openCashier("https://cashier.example/pay", 0, title);
        vc->webView->setResponder([](const std::string& script) {
            if (script == "document.title") return json("Cashier");
            if (script == "window.AlipayJSBridge.hasListener('h5PageFinished');") return json(true);
            return json(nullptr);
        });
        vc->webView->finishNavigation();
        std::vector<std::string> expected;
        if (title.empty()) expected.push_back("document.title");
        expected.insert(expected.end(), {"//b", "window.AlipayJSBridge.hasListener('h5PageFinished');",
                                         "window.AlipayJSBridge.callListener('h5PageFinished');"});
        EXPECT_EQ(vc->webView->evaluatedScripts(), expected);
        EXPECT_EQ(vc->titleLabel()->text, title.empty() ? "Cashier" : title);
    }
}

TEST_F(WebCashierTest, BackItemAsksThePageFirst) {
    const std::string hasListener = "window.AlipayJSBridge.hasListener('h5BackAction');";
    const std::string callListener = "window.AlipayJSBridge.callListener('h5BackAction');";
    const std::string v1 = "typeof(alipayjsbridgeH5BackAction)=='function'&&alipayjsbridgeH5BackAction()";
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
        const auto before = vc->webView->evaluatedScripts().size();
        ASSERT_TRUE(std::static_pointer_cast<platform::UIButton>(vc->navigationItem.leftBarButtonItem->customView)->tap());
        const auto& all = vc->webView->evaluatedScripts();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.scripts);
        settle();
        EXPECT_EQ(delegate->closes.size(), c.wentBack ? 1u : 0u);
    }

    delegate->closes.clear();
    service.reset();
    makeService()->shouldLoadJSBridge = false;
    auto plain = openCashier();
    plain->doClickNaviLeftAction();
    EXPECT_TRUE(plain->webView->evaluatedScripts().empty());
    settle();
    EXPECT_EQ(delegate->closes.size(), 1u);
}

TEST_F(WebCashierTest, BackTapWhileGlidingRunsOnceWhenItStops) {
    makeService()->shouldLoadJSBridge = false;
    auto vc = openCashier();
    vc->webView->navigate("https://cashier.example/2");
    auto scroll = vc->webView->scrollView();
    scroll->beginDecelerating();
    vc->doClickNaviLeftAction();
    vc->doClickNaviLeftAction();
    EXPECT_EQ(vc->webView->url(), "https://cashier.example/2");
    scroll->endDecelerating();
    EXPECT_EQ(vc->webView->url(), "https://cashier.example/pay");
    scroll->beginDecelerating();
    scroll->endDecelerating();
    settle();
    EXPECT_TRUE(delegate->closes.empty());
}

TEST_F(WebCashierTest, EvaluationAnswersAfterTheScreenIsGoneDoNothing) {
    std::vector<platform::WebEngine::Completion> pending;
    auto vc = openCashier();
    vc->webView->setAsyncResponder(
        [&](const std::string&, platform::WebEngine::Completion done) { pending.push_back(std::move(done)); });
    vc->doClickNaviLeftAction();
    vc->webView->finishNavigation();
    ASSERT_FALSE(pending.empty());
    std::weak_ptr<MQPWebVC> weak = vc;
    vc.reset();
    service->closeWithResult(std::nullopt);
    settle();
    EXPECT_TRUE(weak.expired());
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
    auto label = std::dynamic_pointer_cast<platform::UILabel>(left.customView->subviews()[0]->subviews()[0]);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text, "返回");
    EXPECT_EQ(label->frame.origin.x, 15);
    EXPECT_EQ(vc->navigationItem.rightBarButtonItem->accessibilityLabel, "刷新");
    EXPECT_EQ(vc->navigationItem.rightBarButtonItem->customView->frame.origin.x, 15);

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
    EXPECT_EQ(container->subviews()[0]->frame, platform::CGRectMake(15, 12, 12, 20));
    EXPECT_EQ(container->subviews()[1]->frame.origin.x, 15 + 12 + 4);
    const auto right = vc->navigationItem.rightBarButtonItem->customView->subviews()[0];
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
    vc->refresh();
    EXPECT_EQ(vc->webView->reloadCount(), 1);

    // A first load the policy cancelled leaves no current request.
    service.reset();
    makeService();
    ASSERT_TRUE(service->openWithUrl("hybrid://start", "", "", 0));
    pump();
    vc = service->currentWebVC();
    EXPECT_FALSE(vc->webView->currentRequest());
    vc->refresh();
    EXPECT_EQ(vc->webView->navigations().size(), 2u);
    EXPECT_EQ(vc->webView->reloadCount(), 0);
}

TEST_F(WebCashierTest, RotationRelaysTheScreenAFifthOfASecondLater) {
    auto vc = openCashier("https://cashier.example/pay", 1);
    ASSERT_TRUE(vc->toolbar);
    const auto before = vc->webView->frame;
    auto& app = platform::UIApplication::shared();
    app.setStatusBarOrientation(3);
    platform::NotificationCenter::defaultCenter().post("UIApplicationDidChangeStatusBarOrientationNotification");
    platform::MainLoop::shared().advance(199);
    EXPECT_EQ(vc->webView->frame, before);
    platform::MainLoop::shared().advance(1);
    const auto win = window->frame.size;
    const double safe = platform::Device::currentDevice().profile().safeAreaInsets.bottom;
    EXPECT_EQ(vc->webView->frame, platform::CGRectMake(0, 0, win.width, win.height - safe));

    app.setStatusBarOrientation(1);
    platform::NotificationCenter::defaultCenter().post("UIApplicationDidChangeStatusBarOrientationNotification");
    platform::MainLoop::shared().advance(200);
    const double bar = app.statusBarHeight();
    EXPECT_EQ(vc->webView->frame, platform::CGRectMake(0, bar, win.width, win.height - bar - safe));
}

TEST_F(WebCashierTest, PushWindowOpensOnlyWebPagesAndActionsReachTheDelegate) {
    auto vc = openCashier();
    for (const json& params : {json{{"url", "javascript:alert(1)"}}, json{{"url", "file:///etc/passwd"}},
                               json{{"url", 7}}, json{{"url", ""}}, json::array()})
        vc->pushWnd(params);
    EXPECT_EQ(service->naviVC->viewControllers().size(), 1u);
    vc->pushWnd({{"url", "https://cashier.example/more"}, {"method", "POST"}, {"title", "More"}});
    pump();
    ASSERT_EQ(service->naviVC->viewControllers().size(), 2u);
    auto pushed = service->currentWebVC();
    EXPECT_EQ(pushed->webView->currentRequest()->url, "https://cashier.example/more");
    EXPECT_EQ(pushed->webView->currentRequest()->httpMethod, "POST");
    EXPECT_EQ(pushed->titleLabel()->text, "More");

    pushed->onAction({{"type", "share"}});
    ASSERT_EQ(delegate->actions.size(), 1u);
    EXPECT_EQ(delegate->actions[0], (json{{"type", "share"}}));
}

}  // namespace

}  // namespace web_cashier_tests
