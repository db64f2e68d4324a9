// The script lines that drive the Alipay connector's web views: the web
// cashier's top screen and the pending render check. In process, on a
// cashier opened through its service; the executable itself lists them and
// refuses them while nothing is shown.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/AlipayDriverLines.hpp"
#include "app/WeChatWebViewDriverLines.hpp"
#include "connectors/alipay/webcashier/MQPWebService.hpp"
#include "connectors/alipay/webcashier/MQPWebVC.hpp"
#include "connectors/alipay/webcashier/MQPWebViewCheck.hpp"
#include "host/HeadlessDriver.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/UIApplication.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace alipay_web_view_lines_tests {

namespace {

using nlohmann::json;

// Keeps what each close callback passed, in the order the calls came. The optional is stored as it
// arrives, so a close without parameters (nullopt) stays distinct from one with a result object,
// and the length of the list shows how many times the delegate was called.
class Receiver : public alipay::MQPWebServiceDelegate {
public:
    std::vector<std::optional<json>> results;
    void webServiceCloseWithParams(alipay::MQPWebService&, const std::optional<json>& params,
                                   alipay::MQPWebOpening) override {
        results.push_back(params);
    }
};

class AlipayWebViewLinesTest : public qvtest::PlatformTest {
protected:
    // The base set-up runs first, then a key window with a root controller is put up before any
    // test opens a cashier. The "webview" lines have to be registered here because line() runs its
    // text through a plain HeadlessDriver.
    void SetUp() override {
        PlatformTest::SetUp();
        registerWeChatWebViewDriverLines();
        window = std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen().bounds());
        window->setRootViewController(std::make_shared<platform::UIViewController>());
        window->makeKeyAndVisible();
        // The current settings are copied, changed in one place and set again, so the other
        // endpoints keep their values. TearDown resets the whole set.
        auto endpoints = platform::ServiceEndpointSettings::current();
        endpoints.renderCheckGateway = "https://check.example.test";
        platform::ServiceEndpointSettings::set(endpoints);
        // The check is a shared object that outlives a test, so it is reset at both ends; a form
        // left pending by one test would otherwise be answered by a line of the next.
        alipay::MQPWebViewCheck::shared()->reset();
    }
    // Takes things down in the reverse direction: the driver's cashier is cleared first, then the
    // fixture's own reference, and the loop is drained while the window and the platform still
    // stand. Work the cashier had queued thus runs here and not in the following test.
    void TearDown() override {
        alipay::MQPWebViewCheck::shared()->reset();
        setAlipayDriverCashier({});
        service.reset();
        platform::MainLoop::shared().runUntilIdle();
        platform::ServiceEndpointSettings::reset();
        window.reset();
        PlatformTest::TearDown();
    }
    // Opens the cashier, lets the main loop advance by 300, and only then names it as the one the
    // driver lines act on. A failed ASSERT returns from this helper alone, so the calling test
    // goes on and its lines meet no cashier.
    void openCashier(long long mode = 0) {
        service = alipay::MQPWebService::initWithBundleName("AlipaySDK.bundle", "3.8.17");
        service->delegate = receiver;
        ASSERT_TRUE(service->openWithUrl("https://cashier.example.test/pay", "", "Cashier", mode));
        platform::MainLoop::shared().advance(300);
        setAlipayDriverCashier(service);
    }
    // Runs one line: its answer line, or the error it reported.
    json line(const std::string& text) {
        // A new driver and new streams serve each call, so nothing printed for an earlier line can
        // be read by mistake. What carries over between lines is the state of the cashier and the
        // check themselves.
        std::ostringstream out, err;
        HeadlessDriver driver(out, err);
        driver.runLine(text);
        std::istringstream outLines(out.str()), errLines(err.str());
        std::string first;
        // An error wins over an answer: a first line on the error stream is returned at once. Text
        // that isn't JSON gives a discarded value instead of an exception.
        if (std::getline(errLines, first) && !first.empty()) return json::parse(first, nullptr, false);
        std::getline(outLines, first);
        return json::parse(first, nullptr, false);
    }

    std::shared_ptr<platform::UIWindow> window;
    std::shared_ptr<alipay::MQPWebService> service;
    std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
};

// Walks one cashier from its first load to its end. The steps form a chain, so their order
// matters: each expects the state the one before it left.
TEST_F(AlipayWebViewLinesTest, CashierLinesDriveTheTopScreen) {
    openCashier();
    struct Step {
        std::string line;
        json expected;  // the answer's entries that matter
    } steps[] = {
        {R"({"webview": "cashier", "finish": true})",
         {{"finish", true}, {"shown", true}, {"screens", 1}, {"url", "https://cashier.example.test/pay"},
          {"title", "Cashier"}}},
        {R"({"webview": "cashier", "navigate": "https://cashier.example.test/next"})",
         {{"decision", "allowed"}, {"url", "https://cashier.example.test/next"}}},
        {R"({"webview": "cashier", "fail": -1009})", {{"fail", -1009}, {"shown", true}}},
        {R"({"webview": "cashier", "fail": -1009})", {{"error", "the cashier has no load in progress"}}},
        {R"({"webview": "cashier", "navigate": "alipayjsbridge://callNativeFunc?func=pushWindow&cbId=1&data=%7B%22url%22%3A%22https%3A%2F%2Fcashier.example.test%2Fsecond%22%7D"})",
         {{"decision", "cancelled"}, {"screens", 2}, {"url", "https://cashier.example.test/second"}}},
        // The refresh item hides while a page loads.
        {R"({"webview": "cashier", "tap": "refresh"})", {{"error", "the cashier shows no refresh item"}}},
        {R"({"webview": "cashier", "finish": true})", {{"finish", true}}},
        {R"({"webview": "cashier", "tap": "refresh"})", {{"tap", "refresh"}, {"screens", 2}}},
        {R"({"webview": "cashier", "tap": "back"})", {{"tap", "back"}, {"screens", 1}}},
        {R"({"webview": "cashier", "tap": "close"})", {{"error", "the cashier shows no close item"}}},
        {R"({"webview": "cashier", "tap": "forward"})",
         {{"error", "\"tap\" names an item: \"back\", \"refresh\" or \"close\""}}},
        {R"({"webview": "cashier", "navigate": "sdklite://h5quit?resultStatus=9000&memo=x"})",
         {{"decision", "cancelled"}, {"shown", false}}},
        {R"({"webview": "cashier", "finish": true})", {{"error", "the Alipay web cashier is not shown"}}},
    };
    // The first "fail" ends the load begun by "navigate", which is why the same line is refused
    // right after it. The pushWindow address is cancelled as a navigation yet opens a second
    // screen, whose address comes from its percent-encoded data; "back" then returns the count
    // from 2 to 1.
    for (const auto& step : steps) {
        const json answer = line(step.line);
        // Only the expected keys are compared, so an answer may hold more. A missing key reads as
        // null and shows up as a mismatch with the whole answer printed.
        for (const auto& [key, value] : step.expected.items())
            EXPECT_EQ(answer.value(key, json()), value) << step.line << " → " << answer.dump();
    }
    // The cashier already counts as not shown after the quit address, but its result is looked at
    // only once the loop has moved on.
    platform::MainLoop::shared().advance(300);
    ASSERT_EQ(receiver->results.size(), 1u);
    // The query of the quit address comes back as an object of strings: resultStatus is "9000",
    // not the number 9000.
    EXPECT_EQ(receiver->results[0], (json{{"resultStatus", "9000"}, {"memo", "x"}}));
}

// With mode 1 the "close" tap is accepted, where the mode 0 cashier above answered that it shows
// no close item.
TEST_F(AlipayWebViewLinesTest, TheToolbarCloseEndsACashierWithoutItsBar) {
    openCashier(1);
    ASSERT_TRUE(line(R"({"webview": "cashier", "finish": true})").contains("finish"));
    EXPECT_EQ(line(R"({"webview": "cashier", "navigate": "https://cashier.example.test/n"})")["decision"], "allowed");
    const json closed = line(R"({"webview": "cashier", "tap": "close"})");
    EXPECT_EQ(closed["tap"], "close") << closed.dump();
    EXPECT_EQ(closed["shown"], false);
    platform::MainLoop::shared().advance(300);
    // Closing by the toolbar calls the delegate once, with no parameters at all, unlike the quit
    // address, which delivers an object.
    EXPECT_EQ(receiver->results, (std::vector<std::optional<json>>{std::nullopt}));
}

// Neither a check nor a cashier exists at the start, so both kinds of line must first answer with
// their refusals.
TEST_F(AlipayWebViewLinesTest, CheckLinesAnswerThePendingForm) {
    EXPECT_EQ(line(R"({"webview": "check", "status": 200})")["error"], "no render check is waiting for its answer");
    EXPECT_EQ(line(R"({"webview": "cashier"})")["error"], "the Alipay web cashier is not shown");

    // The callback writes into this local list, so the list shows both the answer given and how
    // often it was given.
    std::vector<bool> answers;
    alipay::MQPWebViewCheck::shared()->checkUrlShouldRenderInWebview("https://shop.example.test/",
                                                                     [&](bool yes) { answers.push_back(yes); });
    // A status given as a string is refused and leaves the check waiting: the numeric 200 on the
    // next line still finds it.
    EXPECT_TRUE(line(R"({"webview": "check", "status": "200"})").contains("error"));
    EXPECT_EQ(line(R"({"webview": "check", "status": 200})"), (json{{"webview", "check"}, {"status", 200}}));
    EXPECT_EQ(answers, std::vector<bool>{true});
    // A check takes one answer. The same line sent again is an error, since nothing is pending any
    // more.
    EXPECT_TRUE(line(R"({"webview": "check", "status": 200})").contains("error"));
    EXPECT_NE(line(R"({"webview": "other"})").value("error", "").find("\"cashier\""), std::string::npos);
}

TEST_F(AlipayWebViewLinesTest, TheExecutableListsTheLinesAndRefusesThemWithNothingShown) {
    const auto out = root / "out.txt";
    const auto script = root / "script.jsonl";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the executable reads it.
    std::ofstream(script) << R"({"webview": "cashier", "navigate": "https://a.example.test/"}
{"webview": "check", "status": 200}
)";
    const std::string app = std::string("'") + QV_APP_EXE + "'";
    ASSERT_EQ(std::system((app + " --help >'" + out.string() + "'").c_str()), 0);
    std::stringstream help;
    help << std::ifstream(out).rdbuf();
    EXPECT_NE(help.str().find(R"({"webview": "cashier", "navigate": URL})"), std::string::npos);
    EXPECT_NE(help.str().find(R"({"webview": "check", "status": CODE})"), std::string::npos);

    const std::string run = app + " --local-port 0 --sandbox '" + (root / "sandbox").string() + "' --script '" + script.string() +
                            "' >'" + out.string() + "' 2>'" + (root / "err.txt").string() + "'";
    // The outcome is judged by the error file: both lines must be refused, in script order.
    std::system(run.c_str());
    std::vector<std::string> errors;
    std::ifstream err(root / "err.txt");
    for (std::string l; std::getline(err, l);) {
        const json j = json::parse(l, nullptr, false);
        // Other text on the error stream is passed over; it parses to a discarded value, which is
        // not an object.
        if (j.is_object() && j.contains("error")) errors.push_back(j["error"]);
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"the Alipay web cashier is not shown",
                                                "no render check is waiting for its answer"}));
}

}  // namespace

}  // namespace alipay_web_view_lines_tests
