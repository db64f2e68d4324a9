// The web engine's record and the web view's navigation delegate.
#include <gtest/gtest.h>

#include "platform/MainLoop.hpp"
#include "platform/WebView.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace web_view_tests {

using namespace platform;

namespace {

class WebViewTest : public qvtest::PlatformTest {};

// Cancels URLs containing "block", allows the rest; with `hold` it keeps the
// decision handler for the test to call.
class Policy : public WKNavigationDelegate {
public:
    // The answer goes through the callback and not a return value, so it may come during this call
    // or later.
    void decidePolicyForNavigationAction(WKWebView&, const WKNavigationAction& action,
                                         std::function<void(WKNavigationActionPolicy)> decide) override {
        asked.push_back(action.url);
        if (hold) {
            // A second held navigation replaces this handler, so a test has to call or copy the
            // first one before it loads again.
            held = decide;
            return;
        }
        decide(action.url.find("block") != std::string::npos ? WKNavigationActionPolicyCancel
                                                             : WKNavigationActionPolicyAllow);
    }
    std::vector<std::string> asked;
    bool hold = false;
    std::function<void(WKNavigationActionPolicy)> held;
};

TEST_F(WebViewTest, EngineKeepsHistoryAndAnswersScripts) {
    WebEngine engine;
    engine.loadURL("https://a.example/");
    engine.loadURL("https://b.example/");
    engine.goBack();
    EXPECT_EQ(engine.url(), "https://a.example/");
    EXPECT_TRUE(engine.canGoForward());
    // The load starts from a.example, where going back had led, so it drops b.example as the
    // forward entry.
    engine.loadURL("https://c.example/");
    EXPECT_FALSE(engine.canGoForward());
    // The three loadURL calls and the step back each count as a load, which makes four.
    EXPECT_EQ(engine.loadCount(), 4u);

    // With no responder set the answer is null, yet the script is still recorded: it is one of the
    // two counted below.
    EXPECT_TRUE(engine.evaluateJavaScript("1+1").is_null());
    engine.setResponder([](const std::string& s) { return nlohmann::json(s.size()); });
    EXPECT_EQ(engine.evaluateJavaScript("abc"), 3);
    EXPECT_EQ(engine.evaluatedScripts().size(), 2u);

    // Each load is known by a number. Stopping makes that number stale although no newer load has
    // begun.
    const std::uint64_t load = engine.beginLoad();
    EXPECT_TRUE(engine.isCurrentLoad(load));
    engine.stopLoading();
    EXPECT_FALSE(engine.isCurrentLoad(load));
}

TEST_F(WebViewTest, DelegateDecidesEveryNavigation) {
    auto view = std::make_shared<WKWebView>(CGRectMake(0, 0, 320, 480));
    // Without a delegate everything loads.
    view->loadRequest("https://first.example/");
    EXPECT_EQ(view->url(), "https://first.example/");

    auto policy = std::make_shared<Policy>();
    view->navigationDelegate = policy;
    view->loadRequest("https://ok.example/");
    view->navigate("app://block/me");
    // The first request came before the delegate was set, so it was not asked about, but it still
    // takes index 0 in the navigations below.
    EXPECT_EQ(policy->asked, (std::vector<std::string>{"https://ok.example/", "app://block/me"}));
    // A cancelled navigation leaves the URL at the last one allowed.
    EXPECT_EQ(view->url(), "https://ok.example/");
    const auto navigations = view->navigations();
    ASSERT_EQ(navigations.size(), 3u);
    EXPECT_EQ(navigations[1].decision, WKWebView::Navigation::Decision::Allowed);
    EXPECT_EQ(navigations[2].decision, WKWebView::Navigation::Decision::Cancelled);
    // The view records navigate as an activated link, which lets a delegate tell it from other
    // kinds of navigation.
    EXPECT_EQ(navigations[2].action.navigationType, WKNavigationTypeLinkActivated);
}

TEST_F(WebViewTest, LaterDecisionCountsOnceAndOutlivesNothing) {
    auto view = std::make_shared<WKWebView>(CGRectMake(0, 0, 320, 480));
    auto policy = std::make_shared<Policy>();
    policy->hold = true;
    view->navigationDelegate = policy;
    view->loadRequest("https://later.example/");
    // Until the decision arrives the URL stays empty, and the navigation is already listed as
    // pending.
    EXPECT_EQ(view->url(), "");
    EXPECT_EQ(view->navigations().back().decision, WKWebView::Navigation::Decision::Pending);
    policy->held(WKNavigationActionPolicyAllow);
    policy->held(WKNavigationActionPolicyCancel);  // ignored
    // The first call settles the navigation, so the later cancel changes neither the URL nor the
    // recorded decision.
    EXPECT_EQ(view->url(), "https://later.example/");
    EXPECT_EQ(view->navigations().back().decision, WKWebView::Navigation::Decision::Allowed);

    // A decision after the view is gone loads nothing and does not crash.
    view->loadRequest("https://gone.example/");
    // The second request has replaced the held handler, so this is the one for gone.example, still
    // undecided when the test lets go of the view.
    auto decide = policy->held;
    view.reset();
    decide(WKNavigationActionPolicyAllow);
}

}  // namespace

namespace {

// Records the load events of a navigation and answers responses by status.
class LoadRecorder : public WKNavigationDelegate {
public:
    // Splits on the status: 200 is allowed and the load goes on, 404 is cancelled and the load
    // fails. Policy for actions is not overridden here, so the base class decides it, and the test
    // below relies on its letting navigations start.
    void decidePolicyForNavigationResponse(WKWebView&, const WKNavigationResponse& response,
                                           std::function<void(WKNavigationResponsePolicy)> decide) override {
        events.push_back("response " + std::to_string(response.statusCode));
        decide(response.statusCode >= 400 ? WKNavigationResponsePolicyCancel : WKNavigationResponsePolicyAllow);
    }
    void didStartProvisionalNavigation(WKWebView& web) override {
        // Reads the request back from the view, so the view must have stored the new request
        // before it makes this call.
        events.push_back("start " + web.currentRequest().httpMethod + " " + web.currentRequest().url);
    }
    void didFinishNavigation(WKWebView&) override { events.push_back("finish"); }
    void didFailProvisionalNavigation(WKWebView&, const WKNavigationError& e) override {
        events.push_back("failProvisional " + std::to_string(e.code) + " " + e.failingURL);
    }
    // Reached when a load breaks after its response was allowed. In the test below, the failure
    // after a 200 arrives here, while the one with no response at all goes to the provisional
    // callback.
    void didFailNavigation(WKWebView&, const WKNavigationError& e) override {
        events.push_back("fail " + std::to_string(e.code) + " " + e.failingURL);
    }
    std::vector<std::string> events;
};

TEST_F(WebViewTest, AllowedNavigationsStartRespondAndEndOnce) {
    auto web = std::make_shared<WKWebView>(CGRectMake(0, 0, 320, 480));
    auto recorder = std::make_shared<LoadRecorder>();
    web->navigationDelegate = recorder;
    EXPECT_FALSE(web->finishNavigation());  // nothing loading

    web->loadRequest("https://pay.example/cashier", "POST");
    EXPECT_TRUE(web->loading);
    EXPECT_TRUE(web->respond(200));
    EXPECT_TRUE(web->finishNavigation());
    EXPECT_FALSE(web->loading);
    EXPECT_FALSE(web->failNavigation(-1001));  // already ended

    // No method is given here, and the expected events show the request going out as GET.
    web->navigate("https://pay.example/next");
    web->respond(200);
    // Without a URL argument the error names the current request; the failure with -999 further
    // down passes its own URL, and the error names that one.
    web->failNavigation(-1009);

    web->navigate("https://pay.example/missing");
    web->respond(404);  // cancelled by the delegate: fails before committing
    // Cancelling the response has already ended the load, with code 102 and no call to
    // failNavigation, so nothing is left to finish.
    EXPECT_FALSE(web->finishNavigation());

    web->navigate("https://pay.example/slow");
    web->failNavigation(-999, "https://pay.example/other");

    // Comparing the whole list also catches events too many: a second end for one load would fail
    // the test as surely as a missing one.
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"start POST https://pay.example/cashier", "response 200", "finish",
                                        "start GET https://pay.example/next", "response 200",
                                        "fail -1009 https://pay.example/next", "start GET https://pay.example/missing",
                                        "response 404", "failProvisional 102 https://pay.example/missing",
                                        "start GET https://pay.example/slow",
                                        "failProvisional -999 https://pay.example/other"}));
    // The request stays in place after its load has failed, and the other URL given to that
    // failure does not replace it.
    EXPECT_EQ(web->currentRequest().url, "https://pay.example/slow");
}

struct Inbox : WKScriptMessageHandler {
    std::vector<WKScriptMessage> messages;
    void didReceiveScriptMessage(WKUserContentController& controller, const WKScriptMessage& m) override {
        messages.push_back(m);
        // The body may also be an object or a number; those just compare unequal to the string.
        // Removal happens in the middle of delivery, so the controller must cope with its handlers
        // changing during the call.
        if (m.body == "leave") controller.removeScriptMessageHandlerForName(m.name);
    }
};

TEST_F(WebViewTest, ScriptMessagesReachTheHandlerOfTheirNameWithAnyBody) {
    WKWebView web(CGRectMake(0, 0, 320, 480));
    auto inbox = std::make_shared<Inbox>();
    auto& contents = web.userContentController();
    EXPECT_TRUE(contents.addScriptMessageHandler(inbox, "Bridge"));
    // A name takes one handler. The second is turned down and the first stays, as the messages
    // counted below show.
    EXPECT_FALSE(contents.addScriptMessageHandler(std::make_shared<Inbox>(), "Bridge"));
    // The nested braces build an object with the single key "func", not a list.
    EXPECT_TRUE(contents.postMessage("Bridge", {{"func", "exit"}}));
    EXPECT_TRUE(contents.postMessage("Bridge", 42));
    EXPECT_FALSE(contents.postMessage("Other", "x"));
    EXPECT_TRUE(contents.postMessage("Bridge", "leave"));  // a handler may remove itself while it runs
    EXPECT_FALSE(contents.hasScriptMessageHandler("Bridge"));
    // "Bridge" was posted to three times; the message for "Other" had no handler and went nowhere.
    ASSERT_EQ(inbox->messages.size(), 3u);
    EXPECT_EQ(inbox->messages[0].body["func"], "exit");
    EXPECT_EQ(inbox->messages[1].body, 42);
}

struct Glide : UIScrollViewDelegate {
    std::vector<std::string> events;
    void scrollViewWillBeginDecelerating(UIScrollView&) override { events.push_back("begin"); }
    void scrollViewDidEndDecelerating(UIScrollView&) override { events.push_back("end"); }
};

TEST_F(WebViewTest, ScrollViewTellsItsDelegateWhenDecelerationBeginsAndEnds) {
    auto web = std::make_shared<WKWebView>(CGRectMake(0, 0, 320, 480));
    auto glide = std::make_shared<Glide>();
    auto scroll = web->scrollView();
    // Each call must give the same scroll view, or a delegate set through one pointer would miss
    // the events raised through another.
    EXPECT_EQ(scroll, web->scrollView());
    scroll->delegate = glide;
    scroll->endDecelerating();  // not gliding: nothing to end
    scroll->beginDecelerating();
    EXPECT_TRUE(scroll->isDecelerating());
    scroll->endDecelerating();
    // endDecelerating ran twice but reports one end, because the first call came before any glide
    // had begun.
    EXPECT_EQ(glide->events, (std::vector<std::string>{"begin", "end"}));
}

}  // namespace

}  // namespace web_view_tests
