/*
 * Exercises the bridge through which a cashier page calls native code, from the raw address down
 * to the calls made on the screen. Addresses and query texts go into the bridge's static
 * functions, a recording screen writes down what they ask for, and the tests compare that list.
 * Script messages take a second path, through a web view to a delegate that collects the
 * addresses. The bundle's path, its info dictionary and the cached bridge script are shared by the
 * process, so the fixture saves and restores the first two and empties the cache around each test.
 */
#include <filesystem>
#include <cctype>
#include <fstream>

#include <gtest/gtest.h>

#include "connectors/alipay/webcashier/MQPWKJSBridge.hpp"
#include "platform/Bundle.hpp"
#include "platform/Crypto.hpp"
#include "platform/MainLoop.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace script_bridge_tests {

namespace {

using alipay::MQPWKJSBridge;
using nlohmann::json;

// A screen that writes down what the bridge asked of it.
class RecordingScreen : public alipay::MQPJSBridgeScreen {
public:
    // Each call as one text with its arguments after a colon, in the order made, so one comparison
    // covers which calls came, how often and with what. Json arguments are dumped with sorted
    // keys, which keeps the texts stable.
    std::vector<std::string> calls;
    // Kept apart from "calls" because an exit may come without a result, and nullopt has to stay
    // distinct from any json value.
    std::vector<std::optional<json>> exits;
    void back() override { calls.push_back("back"); }
    void refresh() override { calls.push_back("refresh"); }
    void setTitle(const std::string& title) override { calls.push_back("title:" + title); }
    void onExitWithResult(const std::optional<json>& result) override {
        calls.push_back("exit");
        exits.push_back(result);
    }
    void showBackButton(bool show) override { calls.push_back(std::string("backButton:") + (show ? "1" : "0")); }
    void showRefreshButton(bool show) override {
        calls.push_back(std::string("refreshButton:") + (show ? "1" : "0"));
    }
    void onAction(const json& data) override { calls.push_back("action:" + data.dump()); }
    void pushWnd(const json& params) override { calls.push_back("push:" + params.dump()); }
    void loadJSBridge() override { calls.push_back("loadJs"); }
    void evaluateScript(const std::string& script) override { calls.push_back("eval:" + script); }
};

class RecordingHandler : public alipay::MQPJSBridgeURLHandler {
public:
    std::vector<std::string> urls;
    bool onJSBridgeURLHandler(const std::string& url) override {
        urls.push_back(url);
        return true;
    }
};

std::string base64(const std::string& text) { return platform::crypto::base64Encode(text.data(), text.size()); }

// Packs a statement the way a page hands over its exit result: a json object with the statement
// under "name", encoded as base64.
std::string exitPayload(const std::string& name) { return base64(json{{"name", name}}.dump()); }

class ScriptBridgeTest : public qvtest::PlatformTest {
protected:
    // Notes the bundle's settings before a test replaces them, and empties the script cache so
    // that no text read by an earlier test is found.
    void SetUp() override {
        PlatformTest::SetUp();
        previousBundle = platform::Bundle::mainBundle().path();
        previousInfo = platform::Bundle::mainBundle().infoDictionary();
        MQPWKJSBridge::resetBridgeScriptCache();
    }
    void TearDown() override {
        MQPWKJSBridge::resetBridgeScriptCache();
        platform::Bundle::mainBundle().setPath(previousBundle);
        platform::Bundle::mainBundle().setInfoDictionary(previousInfo);
        PlatformTest::TearDown();
    }
    // Uses a new screen for each address, so calls never mix between cases. The check does not
    // stop the test, and the calls are returned even when the address was not taken as expected.
    std::vector<std::string> run(const std::string& url, bool expectHandled = true) {
        RecordingScreen screen;
        EXPECT_EQ(MQPWKJSBridge::handleURL(screen, url), expectHandled) << url;
        return screen.calls;
    }
    std::filesystem::path previousBundle;
    json previousInfo;
};

using Calls = std::vector<std::string>;

// "Handled" means that the address belongs to the bridge, not that something was done: an unknown
// command or an unusable title is taken and has no effect. An address that is not taken must leave
// the screen untouched.
TEST_F(ScriptBridgeTest, CommandsRunOnTheScreenAndEveryBridgeURLIsTaken) {
    // Some rows settle precedence: of two titles the last counts, "bshow" outranks "show", and a
    // missing flag hides the button. A raw 0xFF byte makes the whole address unusable, while the
    // same byte escaped as "%FF" costs only the value it stands in.
    struct Case {
        std::string url;
        bool handled;
        Calls calls;
    } cases[] = {
        {"alipayjsbridge://onBack", true, {"back"}},
        {"alipayjsbridge://onRefresh?x=1", true, {"refresh"}},
        {"alipayjsbridge://setTitle?title=%E6%94%AF%E4%BB%98", true, {"title:支付"}},
        {"alipayjsbridge://setTitle?title=a&title=b", true, {"title:b"}},
        // A value whose escapes are not UTF-8 is dropped, not passed on garbled.
        {"alipayjsbridge://setTitle?title=%FF%FE", true, {}},
        {"alipayjsbridge://setTitle?title=%4", true, {}},
        {"alipayjsbridge://setTitle", true, {}},
        {"alipayjsbridge://showBackButton?bshow=true", true, {"backButton:1"}},
        {"alipayjsbridge://showBackButton?show=1", true, {"backButton:1"}},
        {"alipayjsbridge://showBackButton?bshow=false&show=1", true, {"backButton:0"}},
        {"alipayjsbridge://showBackButton", true, {"backButton:0"}},
        {"alipayjsbridge://onLoadJs", true, {"loadJs"}},
        {"alipayjsbridge://onExit", true, {"exit"}},
        {"alipayjsbridge://somethingElse?title=x", true, {}},
        {"alipayjsbridge://callNativeFunc?func=refresh&cbId=1", true, {"refresh"}},
        // Anything but exactly the bridge scheme is not a command.
        {"AlipayJSBridge://onBack", false, {}},
        {"https://example.com/onBack", false, {}},
        {"alipayjsbridge ://onBack", false, {}},
        {"alipayjsbridge://onBack?\xFF", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.url, c.handled), c.calls) << c.url;
}

// The name is the text between "func=" and "&cbId=", and the data is all that follows "&data=",
// decoded and then read as json. The order of the parts therefore matters, unlike in an ordinary
// query.
TEST_F(ScriptBridgeTest, NativeFunctionsAreCutByPositionAndReadTheirData) {
    struct Case {
        std::string query;
        Calls calls;
    } cases[] = {
        {"func=back", {"back"}},
        // Without "&cbId=" the name runs on into "&data=..." and matches nothing.
        {"func=back&data=%7B%7D", {}},
        {"func=title&cbId=3&data=%7B%22title%22%3A%22Pay%22%7D", {"title:Pay"}},
        {"func=title&cbId=3&data=%7B%22title%22%3A5%7D", {}},
        {"func=title&cbId=3&data=%5B%22Pay%22%5D", {}},
        {"func=title&cbId=3&data=%7Bbroken", {}},
        {"func=backButton&cbId=3&data=%7B%22bshow%22%3A%22YES%22%7D", {"backButton:1"}},
        {"func=backButton&cbId=3&data=%7Bbroken", {"backButton:0"}},
        {"func=refreshButton&cbId=3&data=%7B%22show%22%3A2%7D", {"refreshButton:1"}},
        {"func=action&cbId=3&data=%7B%22k%22%3A%5B1%5D%7D", {"action:{\"k\":[1]}"}},
        {"func=action&cbId=3&data=%5B1%5D", {}},
        {"func=pushWindow&cbId=3&data=%7B%22url%22%3A%22https%3A%2F%2Fa.test%2Fp%22%2C%22title%22%3A%22T%22%7D",
         {"push:{\"title\":\"T\",\"url\":\"https://a.test/p\"}"}},
        {"func=pushWindow&cbId=3&data=%7B%22url%22%3A%22alipays%3A%2F%2Fx%22%7D", {}},
        {"func=pushWindow&cbId=3&data=%7B%22url%22%3A7%7D", {}},
        {"func=exit&cbId=3&data=%7B%22result%22%3A%22%22%7D", {"exit"}},
        {"func=unknown&cbId=3&data=%7B%7D", {}},
        {"cbId=3", {}},
    };
    for (const auto& c : cases) {
        RecordingScreen screen;
        MQPWKJSBridge::callNativeFunc(screen, c.query);
        EXPECT_EQ(screen.calls, c.calls) << c.query;
    }
}

TEST_F(ScriptBridgeTest, QueryTextsBecomeDictionaries) {
    // No pair to be found gives nullopt, whereas "&&" below gives an empty dictionary; callers
    // have to expect both.
    EXPECT_EQ(MQPWKJSBridge::dictionaryFromString(""), std::nullopt);
    EXPECT_EQ(MQPWKJSBridge::dictionaryFromString("a"), std::nullopt);
    // Step by step: "=2" has no key, "b=" no value and "c" no "=", so all three are dropped.
    // "d=x%3Dy=z" is split at its first "=" and then decoded to "x=y=z". The later "a=3" replaces
    // "a=1", and "%C0" is not UTF-8, so "f" is dropped.
    EXPECT_EQ(MQPWKJSBridge::dictionaryFromString("a=1&=2&b=&c&d=x%3Dy=z&e=%E2%82%AC&a=3&f=%C0"),
              (json{{"a", "3"}, {"d", "x=y=z"}, {"e", "€"}}));
    EXPECT_EQ(MQPWKJSBridge::dictionaryFromString("&&"), json::object());
    // A byte that is not UTF-8 in a key costs that pair alone; the pairs after it are still read.
    EXPECT_EQ(MQPWKJSBridge::dictionaryFromString("k\xB0=1&ok=2"), (json{{"ok", "2"}}));

    // A start mark that is missing puts the cut at the beginning of the text, and a missing or
    // empty end mark lets it run to the end. So "func=a" cut at "&cbId=" gives back all of
    // "func=a". A cut with nothing in it is nullopt, not an empty text.
    struct Cut {
        std::string text, start, end;
        std::optional<std::string> expected;
    } cuts[] = {
        {"func=a&cbId=1&data=x", "func=", "&cbId=", "a"},
        {"func=a&cbId=1&data=x", "&cbId=", "&data=", "1"},
        {"func=a&cbId=1&data=x", "&data=", "", "x"},
        {"func=a", "&cbId=", "&data=", "func=a"},
        {"func=&cbId=1", "func=", "&cbId=", std::nullopt},
        {"x&data=", "&data=", "", std::nullopt},
    };
    for (const auto& c : cuts)
        EXPECT_EQ(MQPWKJSBridge::subStrInStr(c.text, c.start, c.end), c.expected) << c.text << " " << c.start;
}

// The statement has to begin the text and carry a status as its second argument. With several
// statements the last one having a status wins, so an empty status in the second leaves the first
// in force, and a missing third argument gives an empty result.
TEST_F(ScriptBridgeTest, ExitResultsComeFromTheLastStatementWithAStatus) {
    {
        RecordingScreen screen;
        EXPECT_TRUE(MQPWKJSBridge::handleURL(
            screen, "alipayjsbridge://onExit?result=" + exitPayload("loc:setResult('paid','9000','ok')")));
        ASSERT_EQ(screen.exits.size(), 1u);
        EXPECT_EQ(screen.exits[0], (json{{"memo", "paid"}, {"resultStatus", "9000"}, {"result", "ok"}}));
    }
    struct Case {
        std::string name;
        std::optional<json> expected;
    } cases[] = {
        {"loc:setResult('first','4000','a');loc:setResult('second','','b')",
         json{{"memo", "first"}, {"resultStatus", "4000"}, {"result", "a"}}},
        {"loc:setResult('first','4000','a');loc:setResult('second','6001','b')",
         json{{"memo", "second"}, {"resultStatus", "6001"}, {"result", "b"}}},
        {"loc:setResult('m','8000')", json{{"memo", "m"}, {"resultStatus", "8000"}, {"result", ""}}},
        {"loc:setResult('m','')", std::nullopt},
        {"loc:setResult('m')", std::nullopt},
        {" loc:setResult('m','9000','x')", std::nullopt},
        {"other('m','9000','x')", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MQPWKJSBridge::exitResult(exitPayload(c.name)), c.expected) << c.name;

    // Each step of the decoding can fail without harm: no payload, no base64, json that is not an
    // object, and a name that is not text all give nullopt.
    EXPECT_EQ(MQPWKJSBridge::exitResult(std::nullopt), std::nullopt);
    EXPECT_EQ(MQPWKJSBridge::exitResult("not base64!"), std::nullopt);
    EXPECT_EQ(MQPWKJSBridge::exitResult(base64("[1]")), std::nullopt);
    EXPECT_EQ(MQPWKJSBridge::exitResult(base64(R"({"name":5})")), std::nullopt);

    // The native "exit" function decodes the same way.
    RecordingScreen screen;
    // The payload travels inside json inside a query here, so it must come out of two more
    // wrappings before it is decoded as above.
    const std::string data = json{{"result", exitPayload("loc:setResult('x','9000','y')")}}.dump();
    std::string escaped;
    // Escapes each byte that is not a letter or digit as two hex digits: "{" is 0x7B, so c >> 4
    // gives 7 and c & 15 gives B, "%7B". The byte is unsigned because a negative value would be
    // invalid for std::isalnum and would spoil the index into "hex".
    for (unsigned char c : data) {
        static constexpr char hex[] = "0123456789ABCDEF";
        if (std::isalnum(c)) escaped += static_cast<char>(c);
        else escaped += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    MQPWKJSBridge::callNativeFunc(screen, "func=exit&cbId=1&data=" + escaped);
    ASSERT_EQ(screen.exits.size(), 1u);
    EXPECT_EQ(screen.exits[0], (json{{"memo", "x"}, {"resultStatus", "9000"}, {"result", "y"}}));
}

// Texts count as true when they are "true" or "yes" in the forms listed, or when a number other
// than zero can be read at their start. "  +007" skips spaces, sign and zeros and finds 7; "0x1"
// stops at the "x" having found only 0. Lists and objects are false even when they hold something.
TEST_F(ScriptBridgeTest, PageBooleansFollowTheTextAndNumberRules) {
    struct Case {
        json value;
        bool expected;
    } cases[] = {
        {true, true},      {false, false},    {1, true},          {0, false},       {-2, true},
        {0.5, true},       {0.0, false},      {"true", true},     {"YES", true},    {"yes", true},
        {"1", true},       {"  +007", true},  {"-1", true},       {"000", false},   {"0x1", false},
        {"false", false},  {"no", false},     {"", false},        {"  ", false},    {nullptr, false},
        {json::array({1}), false},            {json{{"a", 1}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(MQPWKJSBridge::boolValue(&c.value), c.expected) << c.value.dump();
    // A null pointer stands for a member that is not there, and is false just like a json null.
    EXPECT_FALSE(MQPWKJSBridge::boolValue(nullptr));
}

// The answer is json inside a single-quoted script literal, so two kinds of quoting meet. Single
// quotes are taken out of the bundle's values, "4'2" becoming "42", and the empty short version
// gives way to CFBundleVersion.
TEST_F(ScriptBridgeTest, SdkInfoAnswersWithEscapedLiterals) {
    platform::Bundle::mainBundle().setInfoDictionary(
        {{"CFBundleIdentifier", "com.o'neil.app"}, {"CFBundleShortVersionString", ""}, {"CFBundleVersion", "4'2"}});
    RecordingScreen screen;
    MQPWKJSBridge::handleURL(screen, "alipayjsbridge://callNativeFunc?func=sdkInfo&cbId=7&data=");
    ASSERT_EQ(screen.calls.size(), 1u);
    EXPECT_EQ(screen.calls[0],
              "eval:window.AlipayJSBridge.callBackFromNativeFunc('7','{\\\"app_name\\\":\\\"com.oneil.app\\\","
              "\\\"app_version\\\":\\\"42\\\",\\\"sdk_version\\\":\\\"15.8.30\\\"}');");

    // A callback id can hold nothing that ends the literal or the line.
    const std::string script = MQPWKJSBridge::sdkInfoScript("a'b\\c\n\u2028\u2029</script>");
    const std::string prefix = "window.AlipayJSBridge.callBackFromNativeFunc('";
    ASSERT_EQ(script.rfind(prefix, 0), 0u);
    EXPECT_EQ(script.substr(prefix.size(), script.find("','") - prefix.size()),
              "a\\'b\\\\c\\n\\u2028\\u2029\\u003C/script>");

    // Without any bundle values the script is still complete, with empty texts in place of the
    // name and version.
    platform::Bundle::mainBundle().setInfoDictionary(json::object());
    EXPECT_NE(MQPWKJSBridge::sdkInfoScript("1").find(R"(\"app_name\":\"\",\"app_version\":\"\")"), std::string::npos);
}

// What a page posts can be any json value, so the bridge checks both the handler's name and that
// the body is text before passing it on.
TEST_F(ScriptBridgeTest, OnlyTextMessagesToTheBridgeHandlerReachTheDelegate) {
    auto handler = std::make_shared<RecordingHandler>();
    auto bridge = MQPWKJSBridge::initWithDelegate(handler);
    platform::WKWebView webView(platform::CGRect{});
    ASSERT_TRUE(webView.userContentController().addScriptMessageHandler(bridge, "MQPJSBridgeScheme"));

    EXPECT_TRUE(webView.userContentController().postMessage("MQPJSBridgeScheme", "alipayjsbridge://onBack"));
    webView.userContentController().postMessage("MQPJSBridgeScheme", json{{"url", "alipayjsbridge://onBack"}});
    webView.userContentController().postMessage("MQPJSBridgeScheme", 42);
    // Calls the bridge directly, since the web view has it registered under one name and would not
    // bring it a message under another.
    bridge->didReceiveScriptMessage(webView.userContentController(), {"other", "alipayjsbridge://onRefresh"});
    EXPECT_EQ(handler->urls, std::vector<std::string>{"alipayjsbridge://onBack"});

    // A gone delegate is not an error.
    handler.reset();
    // Nothing is left to compare here; the test is that the message can be delivered with no
    // handler behind it.
    webView.userContentController().postMessage("MQPJSBridgeScheme", "alipayjsbridge://onBack");
}

TEST_F(ScriptBridgeTest, BridgeScriptIsReadOnceAndRetriedWhileMissing) {
    const auto bundleDir = root / "pkg" / "AlipaySDK.bundle";
    std::filesystem::create_directories(bundleDir);
    platform::Bundle::mainBundle().setPath(root / "pkg");

    platform::WKWebView webView(platform::CGRect{});
    bool failNext = false;
    // Stands in for the page's script engine: the second argument of the completion reports a
    // failure, so failNext = true makes an evaluated script count as not injected.
    webView.setAsyncResponder([&](const std::string&, platform::WebEngine::Completion done) {
        done(json(), failNext);
    });
    std::vector<bool> outcomes;
    auto inject = [&] {
        MQPWKJSBridge::injectBridgeScript(webView, "AlipaySDK.bundle", [&](bool ok) { outcomes.push_back(ok); });
    };

    // The caller is told false, but the miss is not remembered, so the same call succeeds once the
    // file exists.
    inject();  // no file yet: nothing evaluated
    EXPECT_TRUE(webView.evaluatedScripts().empty());

    // The unnamed stream is destroyed at the end of this statement, which writes and closes the
    // file before inject() reads it.
    std::ofstream(bundleDir / "bridge.js") << "window.AlipayJSBridge = {};";
    inject();
    failNext = true;
    inject();
    // Read once: later changes to the file are not seen.
    std::ofstream(bundleDir / "bridge.js") << "changed";
    failNext = false;
    // Passing no completion is allowed; the script is evaluated all the same, which shows only in
    // the list of evaluated scripts.
    MQPWKJSBridge::injectBridgeScript(webView, "AlipaySDK.bundle", nullptr);

    // Three outcomes for three calls with a completion: file missing, injected, and evaluated with
    // a failure. The last call adds to the scripts but not to this list, so there are three
    // scripts as well.
    EXPECT_EQ(outcomes, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(webView.evaluatedScripts(), std::vector<std::string>(3, "window.AlipayJSBridge = {};"));
    // Once a text is cached the bundle name is no longer looked at, so even this name gets the
    // script read before.
    EXPECT_EQ(MQPWKJSBridge::bridgeScript("../outside"), "window.AlipayJSBridge = {};");

    // With the cache empty the name counts again. "../pkg/AlipaySDK.bundle" leads to the directory
    // that exists and is still turned down, so it is the way out of the bundle that is refused and
    // not a missing file.
    MQPWKJSBridge::resetBridgeScriptCache();
    EXPECT_EQ(MQPWKJSBridge::bridgeScript("../pkg/AlipaySDK.bundle"), std::nullopt);
    EXPECT_EQ(MQPWKJSBridge::bridgeScript("Missing.bundle"), std::nullopt);
}

}  // namespace

}  // namespace script_bridge_tests
