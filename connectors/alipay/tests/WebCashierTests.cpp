// The web cashier's navigation policy, and how its screens open and close.
#include <gtest/gtest.h>

#include "connectors/alipay/tests/WebCashierFixture.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "connectors/alipay/webcashier/APayAlertView.hpp"
#include "platform/Applications.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/UIApplication.hpp"
#include "platform/UITabBarController.hpp"
#include "platform/ViewAnimation.hpp"

namespace web_cashier_tests {

using alipaytest::web_cashier_fixture::Decision;
using alipaytest::web_cashier_fixture::WebCashierTest;
using nlohmann::json;

// ---- navigation policy

TEST_F(WebCashierTest, NavigationPolicyDecidesEveryRuleInOrder) {
    // None means the cashier stays open. The other two mean exactly one close, told to the
    // delegate with or without parameters.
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
    // The current endpoints are copied and only the quit URL is replaced, on a host that is not on
    // the white list. This shows that the quit rule is tried before the host rule. TearDown
    // restores the settings.
    auto endpoints = platform::ServiceEndpointSettings::current();
    endpoints.cashierQuitURL = "http://m.vendor.test/?action=h5quit";
    platform::ServiceEndpointSettings::set(endpoints);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The delegate and the list of opened URLs outlive a row, so both are emptied before the
        // next one is counted.
        delegate->closes.clear();
        platform::Applications::shared().clearOpenedURLs();
        makeService();
        // The opening page passes through the same policy, so its host has to be listed and the
        // rules set before the screen opens; otherwise the cashier could end before the row's URL
        // is tried.
        service->whiteHostList = std::vector<std::string>{"cashier.example"};
        service->paramsStr = "myreturn://Done";
        // One row turns the bridge off, so that the refusal of bridge text inside a listed page's
        // query cannot be put down to the bridge taking the command.
        service->shouldLoadJSBridge = !c.bridgeOff;
        auto vc = openCashier();
        ASSERT_TRUE(vc);
        EXPECT_EQ(navigate(vc, c.url), c.decision);
        // The decision is known at once, but closes and opened URLs are complete only after the
        // queued work and the slide out.
        settle();
        switch (c.close) {
            case Close::None: EXPECT_TRUE(delegate->closes.empty()); break;
            case Close::WithoutResult:
                ASSERT_EQ(delegate->closes.size(), 1u);
                // The optional itself must be empty; a close with a JSON null would be a close
                // with a result.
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

// The cashier has left the application only when a wallet URL it handed to
// the system did open, as the open's completion saw it; the store's pages
// never count, even when something opens them.
TEST_F(WebCashierTest, TheCashierLeavesTheApplicationOnlyWhenTheWalletOpened) {
    struct Row {
        const char* url;
        bool appsInstalled;
        bool left;
    };
    // The first two rows have no application for the scheme, so the open fails. In the last two
    // the open succeeds, and still nothing may be reported.
    const std::vector<Row> rows = {
        {"alipays://platformapi/startapp?appId=20000067", false, false},
        {"alipay://platformapi/startapp?appId=20000125", false, false},
        {"alipay://platformapi/startapp?appId=20000125", true, true},
        {"alipays://platformapi/startapp?appId=20000067", true, true},
        {"itms-apps://apps.apple.example/cn/app/x/id1?mt=8", true, false},
        {"itms-appss://apps.apple.example/cn/app/x/id1?mt=8", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.url) + (row.appsInstalled ? " (installed)" : ""));
        // This removes the application installed by the previous row along with its opened URLs;
        // the check below expects a single URL.
        platform::Applications::shared().reset();
        if (row.appsInstalled) {
            // One application takes all four schemes. The store rows therefore do open, and their
            // silence comes from the scheme and not from a failed open.
            platform::SimulatedApp wallet;
            wallet.bundleIdentifier = "com.example.wallet-and-store";
            wallet.urlSchemes = {"alipay", "alipays", "itms-apps", "itms-appss"};
            platform::Applications::shared().install(std::move(wallet));
        }
        delegate->leftApplication.clear();
        makeService();
        // The last argument numbers the opening. The delegate gets the same 7 back, which tells it
        // which cashier the user left from.
        ASSERT_TRUE(service->openWithUrl("https://cashier.example/pay", "", "", 0, 7));
        pump();
        auto vc = service->currentWebVC();
        ASSERT_TRUE(vc);
        EXPECT_EQ(navigate(vc, row.url), Decision::Cancelled);
        EXPECT_TRUE(delegate->leftApplication.empty());  // not before the open's outcome
        settle();
        EXPECT_EQ(delegate->leftApplication, row.left ? std::vector<alipay::MQPWebOpening>{7} : std::vector<alipay::MQPWebOpening>{});
        // The attempt is listed even when no application took the URL, so this holds for the rows
        // that failed to open as well.
        EXPECT_EQ(openedURLs(), std::vector<std::string>{row.url});
        // The wallet URL leaves the cashier on screen, so it is taken down here without a result
        // before the next row.
        service->dismissWithoutResult();
        settle();
    }
}

TEST_F(WebCashierTest, OffListHostIsRecordedAndEndsTheCashierOnce) {
    makeService()->whiteHostList = std::vector<std::string>{"a.example", "b.example"};
    auto vc = openCashier("https://a.example/");
    // The first refusal starts the close. The second arrives while the cashier is leaving: it is
    // still cancelled, but must not cause a second close.
    EXPECT_EQ(navigate(vc, "https://c.example/x"), Decision::Cancelled);
    EXPECT_EQ(navigate(vc, "https://d.example/y"), Decision::Cancelled);
    settle();
    ASSERT_EQ(delegate->closes.size(), 1u);
    EXPECT_FALSE(delegate->closes[0]);
    // The record outlives the cashier, since it belongs to the transaction's log and not to the
    // service.
    const std::string track = trackText();
    // The record writes brackets and commas in their full-width forms.
    EXPECT_NE(track.find("webloaderr（unknowHost（c.example））,host（c.example） not in 【a.example， b.example】"),
              std::string::npos)
        << track;
}

// Our parser reads the host after a backslash, a browser reads the backslash
// as the path's start: such an authority is on no list.
TEST_F(WebCashierTest, ABackslashInTheAuthorityIsOffTheList) {
    struct Case {
        std::string url;
        Decision decision;
        std::string recorded;  // the authority named in the record; "" when the page loads
    };
    const std::vector<Case> cases = {
        {"http://evil.example\\@127.0.0.1/", Decision::Cancelled, "evil.example\\@127.0.0.1"},
        {"http://a.example\\.b.example/", Decision::Cancelled, "a.example\\.b.example"},
        {"https://b.example\\/x", Decision::Cancelled, "b.example\\"},
        {"https://b.example/x\\y?a=\\#\\", Decision::Allowed, ""},
        {"http://127.0.0.1/", Decision::Allowed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        delegate->closes.clear();
        makeService()->whiteHostList = std::vector<std::string>{"127.0.0.1", "b.example"};
        auto vc = openCashier("https://b.example/");
        EXPECT_EQ(navigate(vc, c.url), c.decision);
        settle();
        // An empty authority marks a row whose page loads: the cashier stays open and there is no
        // record to look for.
        if (c.recorded.empty()) {
            EXPECT_TRUE(delegate->closes.empty());
            continue;
        }
        ASSERT_EQ(delegate->closes.size(), 1u);
        EXPECT_FALSE(delegate->closes[0]);
        const std::string track = trackText();
        // The record names the whole authority, with the part before "@" and the backslash, and
        // not just the host one parser would have found.
        EXPECT_NE(track.find("webloaderr（unknowHost（" + c.recorded + "））,host（" + c.recorded +
                             "） not in 【127.0.0.1， b.example】"),
                  std::string::npos)
            << track;
    }
}

TEST_F(WebCashierTest, OffListSchemeIsRecordedAndEndsTheCashier) {
    makeService()->whiteHostList = std::vector<std::string>{"a.example"};
    auto vc = openCashier("https://a.example/");
    // The scheme is written in capitals here and recorded as "file", so it is lowered before it is
    // compared and written down. The record lists the accepted schemes in place of the white list.
    EXPECT_EQ(navigate(vc, "FILE:///etc/passwd"), Decision::Cancelled);
    settle();
    ASSERT_EQ(delegate->closes.size(), 1u);
    EXPECT_FALSE(delegate->closes[0]);
    const std::string track = trackText();
    EXPECT_NE(track.find("webloaderr（unknowScheme（file））,scheme（file） not in 【http， https】"), std::string::npos)
        << track;
}

TEST_F(WebCashierTest, EmptyOrAbsentWhiteListAndEmptyPrefixLetPagesLoad) {
    // An absent list and an empty one mean the same: hosts are not checked. An empty list does not
    // mean that no host is allowed.
    for (const auto& list : {std::optional<std::vector<std::string>>{}, std::optional(std::vector<std::string>{})}) {
        makeService()->whiteHostList = list;
        // Any URL starts with an empty string, so an empty prefix has to count as no prefix;
        // otherwise the first page would already end the cashier.
        service->paramsStr = "";
        auto vc = openCashier("https://any.example/");
        // The first load is itself a navigation the policy decides, which is why it can be read
        // from the list here.
        EXPECT_EQ(vc->webView->navigations().front().decision, Decision::Allowed);
        EXPECT_EQ(navigate(vc, "https://other.example/"), Decision::Allowed);
        // Other schemes are still refused, without ending the cashier.
        EXPECT_EQ(navigate(vc, "file:///etc/passwd"), Decision::Cancelled);
        EXPECT_EQ(navigate(vc, "javascript:void(0)"), Decision::Cancelled);
        EXPECT_EQ(navigate(vc, "about:blank"), Decision::Allowed);
    }
    // No closes are cleared between the rounds, so this one check covers both.
    settle();
    EXPECT_TRUE(delegate->closes.empty());
}

// ---- where the cashier shows

struct SilentAlertDelegate : alipay::APayAlertViewDelegate {
    // The alert is dismissed by the test itself below, so a click has nothing to do here.
    void alertViewClickedButtonAtIndex(alipay::APayAlertView&, long long) override {}
};

// An application whose root is a tab-bar controller: the top controller is
// the selected tab's, and the cashier and the connector's alert show over it.
TEST_F(WebCashierTest, TheCashierAndTheConnectorsAlertShowOverTheSelectedTab) {
    using alipay::UIViewControllerAPEX;
    auto tabs = std::make_shared<platform::UITabBarController>();
    auto first = std::make_shared<platform::UIViewController>();
    auto second = std::make_shared<platform::UIViewController>();
    auto sheet = std::make_shared<platform::UIViewController>();
    tabs->setViewControllers({first, second});
    EXPECT_EQ(tabs->selectedViewController(), first);
    tabs->setSelectedViewController(std::make_shared<platform::UIViewController>());  // not a tab
    EXPECT_EQ(tabs->selectedViewController(), first);
    tabs->setSelectedViewController(second);
    // The fixture's window has a plain root controller, so a new key window with the tabs as its
    // root takes its place. openCashier then shows the cashier in this one.
    window = std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen().bounds());
    window->setRootViewController(tabs);
    window->makeKeyAndVisible();
    EXPECT_EQ(UIViewControllerAPEX::apCurrentTopViewController(), second);
    // The walk goes from the tab controller to the selected tab and on to whatever that tab
    // presents, which makes the sheet the top controller.
    ASSERT_TRUE(second->presentViewController(sheet, false, nullptr));
    EXPECT_EQ(UIViewControllerAPEX::apCurrentTopViewController(), sheet);

    // The cashier slides over the window, above the tabs.
    auto vc = openCashier();
    ASSERT_TRUE(vc);
    settle();
    const auto& views = window->subviews();
    // Later subviews lie above earlier ones, so a smaller index means further down. A view that is
    // not in the window gets the index size(), which is why the checks also compare with the size
    // to prove that the view is there.
    const auto at = [&](const std::shared_ptr<platform::UIView>& view) {
        return std::find(views.begin(), views.end(), view) - views.begin();
    };
    ASSERT_LT(at(tabs->view()), static_cast<long>(views.size()));
    EXPECT_LT(at(tabs->view()), at(service->naviVC->view()));
    // The cashier's view is added to the window directly and is not presented by a controller, so
    // the walk still ends at the sheet.
    EXPECT_EQ(UIViewControllerAPEX::apCurrentTopViewController(), sheet);

    // The connector's alert goes above both.
    auto alertDelegate = std::make_shared<SilentAlertDelegate>();
    auto alert = alipay::APayAlertView::initWithTitle("Pay", "Open the wallet?", alertDelegate, "Cancel", {"OK"});
    alert->show();
    // The alert brings its own controller, whose view is added to the window above the cashier and
    // serves as the base to present from.
    ASSERT_TRUE(alert->bottomContrller());
    EXPECT_LT(at(service->naviVC->view()), at(alert->bottomContrller()->view()));
    EXPECT_LT(at(alert->bottomContrller()->view()), static_cast<long>(views.size()));
    bool alertShown = false;
    // The alert controller is presented and not added as a subview of the window, so it is looked
    // for among the window's presentations.
    for (const auto& shown : window->presentations())
        alertShown = alertShown || shown.presented == alert->alertContrller();
    EXPECT_TRUE(alertShown);

    // Another tab selected: the walk follows it.
    tabs->setSelectedViewController(first);
    // The sheet belongs to the second tab, so selecting the first leaves it out of the walk.
    EXPECT_EQ(UIViewControllerAPEX::apCurrentTopViewController(), first);
    alert->dismissWithClickedButtonIndex(0, false);
    settle();
}

// ---- closing

TEST_F(WebCashierTest, FirstCloseWinsUntilTheCashierIsShownAgain) {
    auto vc = openCashier();
    // The close is claimed by the first call, long before the delegate is told. A later close
    // without a result and a quit URL with its own result are both dropped, though the URL is
    // still cancelled.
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

    // The same service is used again: settle has removed the old cashier, so this opens a new one
    // that may be closed once more.
    auto again = openCashier();
    again->onExitWithResult(json{{"resultStatus", "6001"}});
    settle();
    ASSERT_EQ(delegate->closes.size(), 2u);
    EXPECT_EQ(delegate->closes[1], std::optional<json>(json{{"resultStatus", "6001"}}));
}

// Each opening's close is told with that opening. A new opening while the
// cashier slides out finishes the old close first; one while a cashier is
// shown takes it away untold; a page's further window is refused while the
// cashier slides out.
TEST_F(WebCashierTest, ANewOpeningEndsWhatEarlierOpeningsLeftOnScreen) {
    makeService();
    ASSERT_TRUE(service->openWithUrl("https://cashier.example/1", "", "", 0, 7));
    pump();
    auto vc = service->currentWebVC();
    vc->onExitWithResult(json{{"resultStatus", "6001"}});
    // The slide out takes 200 milliseconds, so at 100 the cashier is half way out and its close
    // has not been told yet.
    platform::MainLoop::shared().advance(100);
    // Without an opening number the call stands for a further window of the shown page, and a
    // cashier on its way out takes none.
    EXPECT_FALSE(service->openWithUrl("https://cashier.example/pushed", "", "", 0));
    EXPECT_FALSE(service->openWithUrl("", "", "", 0, 8));  // nothing to open: nothing changes
    EXPECT_TRUE(service->isClosing());
    // A numbered opening does not wait for the slide. It completes the old close at once, with its
    // result and its number 7, and then shows the new cashier as the sole screen of its stack.
    ASSERT_TRUE(service->openWithUrl("https://cashier.example/again", "", "", 0, 8));
    pump();
    ASSERT_EQ(delegate->closes.size(), 1u);
    EXPECT_EQ(delegate->closes[0], std::optional<json>(json{{"resultStatus", "6001"}}));
    EXPECT_EQ(delegate->openings, std::vector<alipay::MQPWebOpening>{7});
    auto fresh = service->currentWebVC();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(service->naviVC->viewControllers().size(), 1u);
    EXPECT_EQ(service->naviVC->view()->superview(), window);
    settle();  // the old slide's end changes nothing
    EXPECT_EQ(delegate->closes.size(), 1u);
    EXPECT_TRUE(service->naviVC);

    // Shown, with a pushed window: a new opening replaces the whole stack untold.
    ASSERT_TRUE(service->openWithUrl("https://cashier.example/again/more", "", "", 0));
    EXPECT_EQ(service->naviVC->viewControllers().size(), 2u);
    // The view is held on to because the service replaces its navigation controller, and the test
    // must still see that the old view left the window.
    const auto oldView = service->naviVC->view();
    ASSERT_TRUE(service->openWithUrl("https://cashier.example/third", "", "", 0, 9));
    pump();
    EXPECT_FALSE(oldView->superview());
    EXPECT_EQ(service->naviVC->viewControllers().size(), 1u);
    // Opening 8 was replaced by 9 without a word to the delegate, so the openings told in the end
    // are 7 and 9.
    EXPECT_EQ(service->shownOpening(), 9u);
    settle();
    EXPECT_EQ(delegate->closes.size(), 1u);

    service->currentWebVC()->onExitWithResult(json{{"resultStatus", "9000"}});
    settle();
    ASSERT_EQ(delegate->closes.size(), 2u);
    EXPECT_EQ(delegate->closes[1], std::optional<json>(json{{"resultStatus", "9000"}}));
    EXPECT_EQ(delegate->openings, (std::vector<alipay::MQPWebOpening>{7, 9}));
    // Zero stands for no cashier shown, once the close has gone through.
    EXPECT_EQ(service->shownOpening(), 0u);

    // Taken away without a result, a close under way included.
    ASSERT_TRUE(service->openWithUrl("https://cashier.example/fourth", "", "", 0, 10));
    pump();
    service->currentWebVC()->onExitWithResult(json{{"resultStatus", "9000"}});
    // The close with 9000 has begun but not been told. Dismissing now drops it, so the count stays
    // at 2 even after settling.
    service->dismissWithoutResult();
    settle();
    EXPECT_EQ(delegate->closes.size(), 2u);
    EXPECT_FALSE(service->naviVC);
    EXPECT_FALSE(service->apMaskView);
    // The root controller's view is the one left; the mask and the cashier's view are both gone
    // from the window.
    EXPECT_EQ(window->subviews().size(), 1u);
}

TEST_F(WebCashierTest, CashierSlidesInAndOutAndTellsTheDelegateAfterItLeft) {
    auto vc = openCashier();
    // The view is kept in a variable because the service gives up its navigation controller when
    // the close is done.
    const auto naviView = service->naviVC->view();
    EXPECT_EQ(naviView->superview(), window);
    EXPECT_EQ(service->apMaskView->superview(), window);
    // The frame holds the target from the start, and presentationFrame tells where the view is
    // drawn meanwhile. pump does not move the clock, so the view is still drawn one window height
    // down, just below the screen.
    EXPECT_EQ(naviView->frame, window->frame);
    EXPECT_EQ(platform::UIViewAnimation::presentationFrame(*naviView).origin.y, window->frame.size.height);
    platform::MainLoop::shared().advance(200);
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(platform::UIViewAnimation::presentationFrame(*naviView).origin.y, 0);

    service->closeWithResult(std::nullopt);
    // On closing, the frame jumps to the target below the window at once while the view is drawn
    // sliding there.
    EXPECT_EQ(naviView->frame.origin.y, window->frame.size.height);
    platform::MainLoop::shared().advance(100);
    // Half way through, the delegate has heard nothing and the controller still exists; both
    // change only once the view has left.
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
    // Mode 1 had hidden the bar. It is shown by hand so that a push applying the mode again would
    // be noticed.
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

    // Going back uses up page history first. Only with none left does it leave the screen, and
    // since this is the last one on the stack, the cashier closes without a result.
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
    // An empty URL is refused before anything is built: no controller is made and the window keeps
    // its root view alone.
    EXPECT_FALSE(service->openWithUrl("", 0));
    EXPECT_FALSE(service->naviVC);
    EXPECT_EQ(window->subviews().size(), 1u);

    // Both the application's state and the fixture's own reference are cleared, so that no key
    // window is left to show the cashier in.
    platform::UIApplication::shared().reset();
    window.reset();
    ASSERT_FALSE(alipay::MMPTools::keyWindow());
    auto vc = openCashier();
    ASSERT_TRUE(vc);
    // The mask is made but has no window to sit in. The close must still reach the delegate, even
    // with no visible slide.
    EXPECT_FALSE(service->apMaskView->superview());
    vc->onExitWithResult(std::nullopt);
    settle();
    EXPECT_EQ(delegate->closes.size(), 1u);
}

TEST_F(WebCashierTest, StatusBarStyleIsResetOnlyWhenTheBarIsVisible) {
    // With the bar visible, opening turns style 1 into 0 and closing brings back 1. With the bar
    // hidden, neither step touches the style.
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden);
        auto& app = platform::UIApplication::shared();
        app.setStatusBarHidden(hidden);
        app.setStatusBarStyle(1);
        auto vc = openCashier();
        EXPECT_EQ(app.statusBarStyle(), hidden ? 1 : 0);
        // In the hidden round the style is changed to 3 while the cashier is open. If closing
        // restored a remembered style, it would come back as 1. In the visible round this line
        // sets the style it already has.
        app.setStatusBarStyle(hidden ? 3 : app.statusBarStyle());
        vc->onExitWithResult(std::nullopt);
        settle();
        EXPECT_EQ(app.statusBarStyle(), hidden ? 3 : 1);
        service.reset();  // destroying the service leaves the style alone
        EXPECT_EQ(app.statusBarStyle(), hidden ? 3 : 1);
    }
}

}  // namespace web_cashier_tests
