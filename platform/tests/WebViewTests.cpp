// The web engine's record and the web view's navigation delegate.
#include <gtest/gtest.h>

#include "platform/MainLoop.hpp"
#include "platform/WebView.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

using namespace platform;

namespace {

class WebViewTest : public qvtest::PlatformTest {};

// Cancels URLs containing "block", allows the rest; with `hold` it keeps the
// decision handler for the test to call.
class Policy : public WKNavigationDelegate {
public:
    void decidePolicyForNavigationAction(WKWebView&, const WKNavigationAction& action,
                                         std::function<void(WKNavigationActionPolicy)> decide) override {
        asked.push_back(action.url);
        if (hold) {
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
    engine.loadURL("https://c.example/");
    EXPECT_FALSE(engine.canGoForward());
    EXPECT_EQ(engine.loadCount(), 4u);

    EXPECT_TRUE(engine.evaluateJavaScript("1+1").is_null());
    engine.setResponder([](const std::string& s) { return nlohmann::json(s.size()); });
    EXPECT_EQ(engine.evaluateJavaScript("abc"), 3);
    EXPECT_EQ(engine.evaluatedScripts().size(), 2u);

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
    EXPECT_EQ(policy->asked, (std::vector<std::string>{"https://ok.example/", "app://block/me"}));
    EXPECT_EQ(view->url(), "https://ok.example/");
    const auto navigations = view->navigations();
    ASSERT_EQ(navigations.size(), 3u);
    EXPECT_EQ(navigations[1].decision, WKWebView::Navigation::Decision::Allowed);
    EXPECT_EQ(navigations[2].decision, WKWebView::Navigation::Decision::Cancelled);
    EXPECT_EQ(navigations[2].action.navigationType, WKNavigationTypeLinkActivated);
}

TEST_F(WebViewTest, LaterDecisionCountsOnceAndOutlivesNothing) {
    auto view = std::make_shared<WKWebView>(CGRectMake(0, 0, 320, 480));
    auto policy = std::make_shared<Policy>();
    policy->hold = true;
    view->navigationDelegate = policy;
    view->loadRequest("https://later.example/");
    EXPECT_EQ(view->url(), "");
    EXPECT_EQ(view->navigations().back().decision, WKWebView::Navigation::Decision::Pending);
    policy->held(WKNavigationActionPolicyAllow);
    policy->held(WKNavigationActionPolicyCancel);  // ignored
    EXPECT_EQ(view->url(), "https://later.example/");
    EXPECT_EQ(view->navigations().back().decision, WKWebView::Navigation::Decision::Allowed);

    // A decision after the view is gone loads nothing and does not crash.
    view->loadRequest("https://gone.example/");
    auto decide = policy->held;
    view.reset();
    decide(WKNavigationActionPolicyAllow);
}

}  // namespace
