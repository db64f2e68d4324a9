/*
 * Asks the shared check whether a page may render in a web view and follows the question to its
 * yes or no. A question makes the check evaluate a script in an off-screen web view; the tests
 * take that script apart, play the endpoint's status and read the collected answers. Time belongs
 * to the main loop, so a limit passes when a test advances it. Warnings are read from the current
 * transaction's log, which is why the fixture starts a transaction. The check, the endpoint
 * settings and the loading view are shared by all tests, so teardown puts them back.
 */
#include <regex>

#include <gtest/gtest.h>

#include "connectors/alipay/BizContext.hpp"
#include "connectors/alipay/gateway/APConfig.hpp"
#include "connectors/alipay/tests/TrackingFixture.hpp"
#include "connectors/alipay/webcashier/APayLoadView.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "connectors/alipay/webcashier/MQPWebViewCheck.hpp"
#include "platform/Device.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/UIApplication.hpp"

namespace render_check_tests {

namespace {

using alipay::MQPWebViewCheck;
using nlohmann::json;

// Reads the double-quoted script string literal starting at `at` (just past
// its opening quote); nullopt when it does not close. `at` ends after the
// closing quote.
std::optional<std::string> readScriptLiteral(const std::string& script, std::size_t& at) {
    std::string out;
    while (at < script.size()) {
        const char c = script[at++];
        if (c == '"') return out;
        if (c == '\n' || c == '\r') return std::nullopt;
        // A raw U+2028 or U+2029 counts as a line break, as older script engines treat it inside a
        // string, so the script has to escape both. `at` is already past `c`, hence at - 1; each
        // separator is three bytes long in UTF-8.
        if (script.compare(at - 1, 3, "\u2028") == 0 || script.compare(at - 1, 3, "\u2029") == 0) return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        const char e = script[at++];
        if (e == 'u') {
            const unsigned code = std::stoul(script.substr(at, 4), nullptr, 16);
            at += 4;
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else {  // three-byte UTF-8 is all these tests need
                // U+2028 shows the split: the top four bits give E2, the middle six give 80, the
                // low six give A8.
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
        } else if (e == 'n') {
            out += '\n';
        } else {
            out += e;
        }
    }
    return std::nullopt;
}

// The form is kept twice, parsed and as raw text, because the parsed object sorts its keys and
// would hide the order in which they were written.
struct Submission {
    std::string checkURL;
    json form;
    std::string formText;
};

// Splits the evaluated script into the function definition, the check URL
// literal and the form object; fails the test when it is not that shape.
std::optional<Submission> readSubmission(const std::string& script) {
    // The function text must come first and one call must follow it directly, as in
    // mqp_post("URL", {...}), with the closing parenthesis as the last character.
    const std::string& function = MQPWebViewCheck::postFunctionScript();
    if (script.rfind(function, 0) != 0) return std::nullopt;
    const std::string call = "mqp_post(\"";
    if (script.compare(function.size(), call.size(), call) != 0) return std::nullopt;
    std::size_t at = function.size() + call.size();
    auto url = readScriptLiteral(script, at);
    if (!url || script.compare(at, 2, ", ") != 0 || script.back() != ')') return std::nullopt;
    Submission s;
    s.checkURL = *url;
    // Two characters are skipped for the comma and space and one is left off for the closing
    // parenthesis, which together make the 3.
    s.formText = script.substr(at + 2, script.size() - at - 3);
    // With exceptions off, broken JSON gives a discarded value, which the is_object() test below
    // turns into nullopt.
    s.form = json::parse(s.formText, nullptr, false);
    if (!s.form.is_object()) return std::nullopt;
    return s;
}

class RenderCheckTest : public alipaytest::TrackingTest {
protected:
    void SetUp() override {
        TrackingTest::SetUp();
        // Starts from the current settings and replaces one host, so the other endpoints keep
        // their values.
        auto endpoints = platform::ServiceEndpointSettings::current();
        endpoints.renderCheckGateway = "https://check.example.test:8443";
        platform::ServiceEndpointSettings::set(endpoints);
        window = std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen().bounds());
        window->setRootViewController(std::make_shared<platform::UIViewController>());
        window->makeKeyAndVisible();
        check()->reset();
        tracker().transactionWillStart(std::nullopt, "pay", false);
    }
    // The loop is drained after the check is reset and the loading view dismissed, so work they
    // queued runs while the window and the test endpoint still exist.
    void TearDown() override {
        check()->reset();
        alipay::APayLoadView::dismissLoading();
        platform::MainLoop::shared().runUntilIdle();
        platform::ServiceEndpointSettings::reset();
        window.reset();
        TrackingTest::TearDown();
    }
    static std::shared_ptr<MQPWebViewCheck> check() { return MQPWebViewCheck::shared(); }

    // Asks about `url`; the answers land in `answers`.
    void ask(const std::string& url, std::vector<bool>& answers) {
        // `answers` is held by reference and must live until the question is answered or dropped.
        // A list is used instead of a flag so that a second answer would show.
        check()->checkUrlShouldRenderInWebview(url, [&answers](bool yes) { answers.push_back(yes); });
    }
    // Needs a running transaction, since the current log is dereferenced without a test.
    std::string events() const { return tracker().currentLog()->description(); }
    // Matches the start of a warning, so "web_check_code_error" finds that warning whatever status
    // follows it.
    bool warned(const std::string& warning) const { return events().find("wr," + warning) != std::string::npos; }
    void setConfig(const json& config) { alipay::APConfig::shared().updateConfig(config); }

    std::shared_ptr<platform::UIWindow> window;
};

TEST_F(RenderCheckTest, FormCarriesThePageHostAndContextToTheCheckEndpoint) {
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.systemVersion = "16.4"; });
    std::vector<bool> answers;
    // The address carries a user name, a port, a path and a query; of all these only
    // shop.example.com may end up as targetHost.
    ask("https://user@shop.example.com:8080/pay?a=1", answers);

    const auto view = check()->webview;
    ASSERT_TRUE(view);
    EXPECT_EQ(view->superview(), window);
    // One point wide at x = -10, the view lies left of the visible area although it is attached to
    // the window.
    EXPECT_EQ(view->frame.origin.x, -10);
    EXPECT_EQ(view->frame.size.width, 1);
    ASSERT_EQ(view->evaluatedScripts().size(), 1u);
    const std::string script = view->evaluatedScripts()[0];

    const std::string function = MQPWebViewCheck::postFunctionScript();
    EXPECT_EQ(function.rfind("function mqp_post(path, params) {", 0), 0u);
    for (const char* step : {"form.setAttribute(\"method\", \"POST\");", "form.setAttribute(\"action\", path);",
                             "field.setAttribute(\"type\", \"hidden\");", "field.setAttribute(\"name\", key);",
                             "field.setAttribute(\"value\", params[key]);", "document.body.appendChild(form);",
                             "form.submit();"})
        EXPECT_NE(function.find(step), std::string::npos) << step;

    const auto submission = readSubmission(script);
    ASSERT_TRUE(submission) << script;
    // Encoded once here, the same text is expected in both the address and the form.
    const std::string bizContext = alipay::MMPTools::urlEncode(alipay::BizContext::getBizContext());
    EXPECT_EQ(submission->checkURL, "https://check.example.test:8443/h5/checkStatus.json?targetHost=shop.example.com"
                                    "&bizContext=" + bizContext + "&osVersion=16.4&osType=ios");
    EXPECT_EQ(check()->lastCheckURL(), submission->checkURL);

    const std::string key = submission->form.value("randomKey", "");
    // The test can check the key's form but not its value: twelve characters from 0-9 and a-z. The
    // key belongs to the posted form and must not appear in the address.
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-z]{12}"))) << key;
    EXPECT_EQ(submission->checkURL.find(key), std::string::npos);
    // Compares the raw text because the order of the form's members is part of what is expected,
    // and the parsed object no longer shows it.
    EXPECT_EQ(submission->formText, "{\"targetHost\":\"shop.example.com\",\"bizContext\":\"" + bizContext +
                                        "\",\"randomKey\":\"" + key + "\",\"osVersion\":\"16.4\",\"osType\":\"ios\"}");
    EXPECT_TRUE(answers.empty());
}

// The text holds a double quote, a backslash, a single quote, "<" and U+2028, and the version also
// a line feed. The two values take different roads: the host arrives percent-encoded, while the
// version is escaped for the script and reads back unchanged. A raw quote or line break would
// already make readSubmission fail.
TEST_F(RenderCheckTest, HostileHostAndVersionTextsStayInsideTheirLiterals) {
    const std::string awkward = "a\"b\\c'd<e\u2028f";
    platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) { p.systemVersion = awkward + "\n"; });
    std::vector<bool> answers;
    ask("https://" + awkward + "/p", answers);
    ASSERT_TRUE(check()->webview);
    const auto submission = readSubmission(check()->webview->evaluatedScripts().at(0));
    ASSERT_TRUE(submission);
    EXPECT_EQ(submission->form["targetHost"], "a%22b%5Cc%27d%3Ce%E2%80%A8f");
    EXPECT_EQ(submission->form["osVersion"], awkward + "\n");
    EXPECT_EQ(submission->checkURL, check()->lastCheckURL());
    EXPECT_NE(submission->checkURL.find("targetHost=a%22b%5Cc%27d%3Ce%E2%80%A8f&"), std::string::npos);
}

// Of these statuses only 200 means yes. 400 is an ordinary no and leaves no warning, while 500 and
// 302 are a no with their code in the log.
TEST_F(RenderCheckTest, TheAnswerStatusDecides) {
    struct Case {
        long long status;
        bool yes;
        std::optional<std::string> warning;
    } cases[] = {
        {200, true, std::nullopt},
        {400, false, std::nullopt},
        {500, false, "web_check_code_error,500"},
        {302, false, "web_check_code_error,302"},
    };
    for (const auto& c : cases) {
        tracker().transactionWillStart(std::nullopt, "pay", true);
        // The loading view has to be up before the question, otherwise its absence after the
        // answer would prove nothing.
        alipay::APayLoadView::showLoading();
        platform::MainLoop::shared().runUntilIdle();
        ASSERT_TRUE(alipay::APayLoadView::shownLoadingView());

        std::vector<bool> answers;
        ask("https://shop.example.com/", answers);
        // Keeps the view alive past the answer, when the check lets go of it, so its final state
        // can still be read.
        const auto view = check()->webview;
        ASSERT_TRUE(check()->answerPendingForm(c.status));
        platform::MainLoop::shared().runUntilIdle();

        EXPECT_EQ(answers, std::vector<bool>{c.yes}) << c.status;
        EXPECT_FALSE(alipay::APayLoadView::shownLoadingView()) << c.status;
        EXPECT_FALSE(check()->webview) << c.status;
        EXPECT_FALSE(view->superview()) << c.status;
        EXPECT_FALSE(view->loading) << c.status;  // the answer is never loaded
        EXPECT_EQ(view->navigations().back().decision, platform::WKWebView::Navigation::Decision::Allowed);
        EXPECT_FALSE(warned("web_check_timeOut")) << c.status;
        if (c.warning) { EXPECT_TRUE(warned(*c.warning)) << events(); }
        else EXPECT_FALSE(warned("web_check_code_error")) << events();

        // Neither the question's own timer nor a second answer says more.
        EXPECT_FALSE(check()->answerPendingForm(200));
        // Ten seconds is well past the 3 s limit that holds when none is configured.
        platform::MainLoop::shared().advance(10'000);
        EXPECT_EQ(answers.size(), 1u);
        EXPECT_FALSE(warned("web_check_timeOut")) << c.status;
    }
}

// The limit is the whole number at the start of the configured value, given as text or as a
// number. " 1x" skips the space and stops at the x, giving 1 s; "abc" and "-4" both give 0, and a
// missing entry gives 3 s.
TEST_F(RenderCheckTest, TheTimeLimitComesFromTheConfiguration) {
    struct Case {
        std::optional<json> value;
        std::int64_t ms;
    } cases[] = {
        {json("5"), 5000}, {std::nullopt, 3000}, {json("abc"), 0}, {json(2), 2000}, {json(" 1x"), 1000},
        {json("-4"), 0},
    };
    for (const auto& c : cases) {
        tracker().transactionWillStart(std::nullopt, "pay", true);
        // For the missing value a configuration with some other entry is set, so the default is
        // reached through an absent key and no limit stays behind from the row before.
        setConfig(c.value ? json{{"configWebCheckTimeOut", *c.value}} : json{{"other", "1"}});
        EXPECT_EQ(MQPWebViewCheck::timeOutSeconds() * 1000, c.ms);
        std::vector<bool> answers;
        ask("https://shop.example.com/", answers);
        EXPECT_TRUE(answers.empty());  // never inside the call, even at 0 s
        if (c.ms > 0) {
            // Stops one millisecond short of the limit, then takes the last one, so the answer is
            // pinned to the exact moment.
            platform::MainLoop::shared().advance(c.ms - 1);
            EXPECT_TRUE(answers.empty()) << c.ms;
            platform::MainLoop::shared().advance(1);
        } else {
            // A limit of 0 needs no time to pass, only a turn of the main loop.
            platform::MainLoop::shared().runUntilIdle();
        }
        EXPECT_EQ(answers, std::vector<bool>{false}) << c.ms;
        EXPECT_TRUE(warned("web_check_timeOut,-")) << events();
        EXPECT_FALSE(check()->webview);
        // The form went away with the timeout, so there is nothing left for a late status to
        // answer.
        EXPECT_FALSE(check()->answerPendingForm(200));
    }
}

// The first question starts at 0 ms and would run out at 3000; the second starts at 2000 and runs
// out at 5000. The checks at 3500 therefore fall between the two limits.
TEST_F(RenderCheckTest, ANewerQuestionDropsTheOlderOneWithItsFormAndTimer) {
    std::vector<bool> first, second;
    ask("https://one.example.com/", first);
    const auto firstView = check()->webview;
    platform::MainLoop::shared().advance(2000);
    ask("https://two.example.com/", second);
    const auto secondView = check()->webview;

    ASSERT_TRUE(secondView);
    EXPECT_NE(secondView, firstView);
    EXPECT_FALSE(firstView->superview());
    // The view holds its delegate weakly; once that has expired, the old view has nobody to report
    // to.
    EXPECT_TRUE(firstView->navigationDelegate.expired());
    EXPECT_NE(secondView->evaluatedScripts().at(0).find("targetHost=two.example.com"), std::string::npos);

    // The first question's limit passes: the second is still waiting.
    platform::MainLoop::shared().advance(1500);
    EXPECT_TRUE(second.empty());
    // A late answer to the first form reaches nobody.
    firstView->navigate(firstView->url().empty() ? "https://check.example.test/" : firstView->url());
    firstView->respond(200);
    EXPECT_TRUE(second.empty());

    ASSERT_TRUE(check()->answerPendingForm(500));
    EXPECT_EQ(second, std::vector<bool>{false});
    // Goes past the second question's limit as well: its timer must have ended with the answer,
    // and the first question must stay silent for good.
    platform::MainLoop::shared().advance(10'000);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second.size(), 1u);
    EXPECT_FALSE(warned("web_check_timeOut"));
}

// The check refuses to post to this host but does not answer early. The caller still gets a no, by
// the same timeout that covers an endpoint that stays silent.
TEST_F(RenderCheckTest, AnUnusableCheckHostAsksNothingAndTheLimitAnswers) {
    auto endpoints = platform::ServiceEndpointSettings::current();
    endpoints.renderCheckGateway = "http://check.example.test";  // plain http off loopback
    platform::ServiceEndpointSettings::set(endpoints);
    std::vector<bool> answers;
    ask("https://shop.example.com/", answers);
    // The view is created all the same; what must be missing is a script in it and, with that, a
    // form that could be answered.
    ASSERT_TRUE(check()->webview);
    EXPECT_TRUE(check()->webview->evaluatedScripts().empty());
    EXPECT_FALSE(check()->answerPendingForm(200));
    platform::MainLoop::shared().advance(3000);
    EXPECT_EQ(answers, std::vector<bool>{false});
}

}  // namespace

}  // namespace render_check_tests
