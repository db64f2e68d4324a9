// The headless driver: the lines it plays, the answers and the platform's
// state it prints, the lines it refuses, the calls left unanswered, and the
// work in flight it waits for before moving the clock.
#include <algorithm>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host/HeadlessDriver.hpp"
#include "host/PageDataDepth.hpp"
#include "host/PGPlugin.hpp"
#include "host/SLVAppEnvironment.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/tests/HostFixture.hpp"
#include "platform/Alerts.hpp"
#include "platform/Applications.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/UIApplication.hpp"
#include "platform/Views.hpp"

namespace host_driver_tests {

using nlohmann::json;
using qvtest::host_fixture::HostTest;
using qvtest::host_fixture::HostTestPlugin;
using qvtest::host_fixture::jsonLines;
using qvtest::host_fixture::RecordingDelegate;

namespace {

// Wraps the inner text in the given number of arrays: nested(2) is [[1]]. The default inner is a
// bare number, which adds no level.
std::string nested(std::size_t levels, const std::string& inner = "1") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

}  // namespace

TEST_F(HostTest, DriverPlaysCallsEventsAndWaitsAndReportsBadLines) {
    SLVCore::Instance().start();
    // The script's two platform events go through this delegate to the engine. Its return values
    // are what the event lines print: true for openURL, null for background, whose method returns
    // nothing.
    platform::UIApplication::shared().setDelegate(std::make_shared<RecordingDelegate>());
    std::ostringstream out, err;
    HeadlessDriver driver(out, err);
    std::istringstream script(R"({"feature": "Test", "action": "value", "sync": true}
{"feature": "Test", "action": "text", "sync": true}
{"feature": "Test", "action": "nothing", "sync": true}
not json at all
{"feature": "Test", "action": "echo", "args": ["cb1", {"v": [1, 2]}]}
{"feature": "Test", "action": "missing"}
{"feature": "Nope", "action": "echo"}
{"feature": "Test", "action": "fail", "args": ["cb2"]}
{"feature": "Test", "action": "stream", "args": ["cb3"]}
# a comment

{"event": "background"}
{"event": "openURL", "url": "app://back?auth_code=x"}
{"event": "nonsense"}
{"feature": "Test", "action": "later", "args": ["cb4"]}
{"wait": 499}
{"feature": "Test", "action": "value", "sync": true}
{"wait": "soon"}
{"wait": 1}
)");
    // The five are the text that is not JSON, the unknown action, the unknown feature, the unknown
    // event and the wait given as a string. The fail action is not among them: that call ran, and
    // its answer carries an error status. Blank and # lines do not count.
    EXPECT_EQ(driver.runScript(script), 5);
    EXPECT_EQ(driver.failures(), 5);

    std::vector<json> lines;
    std::istringstream outLines(out.str());
    for (std::string l; std::getline(outLines, l);) lines.push_back(json::parse(l));
    const std::string frame = app()->mainFrame()->frameID();
    auto syncOf = [](const char* action) { return json{{"feature", "Test"}, {"action", action}}; };
    // Order is part of the check. The later action is due after 500 ms of virtual time: the wait
    // of 499 leaves it one short, so the sync call prints first; the refused wait moves nothing,
    // and the last millisecond lets cb4 out.
    const std::vector<json> expected = {
        {{"sync", syncOf("value")}, {"result", {{"n", 1}}}},
        {{"sync", syncOf("text")}, {"text", "string:v"}},
        {{"sync", syncOf("nothing")}, {"absent", true}},
        {{"callbackId", "cb1"}, {"status", 1}, {"keepCallback", false}, {"payload", {{"v", {1, 2}}}}, {"frame", frame}},
        {{"callbackId", "cb2"},
         {"status", 2},
         {"keepCallback", false},
         {"payload", {{"code", -1}, {"message", "failed"}}},
         {"frame", frame}},
        {{"callbackId", "cb3"}, {"status", 1}, {"keepCallback", true}, {"payload", 1}, {"frame", frame}},
        {{"callbackId", "cb3"}, {"status", 1}, {"keepCallback", true}, {"payload", 2}, {"frame", frame}},
        {{"event", "background"}, {"result", nullptr}},
        {{"event", "openURL"}, {"result", true}},
        {{"sync", syncOf("value")}, {"result", {{"n", 1}}}},  // 499 ms: not yet
        {{"callbackId", "cb4"}, {"status", 1}, {"keepCallback", false}, {"payload", "late"}, {"frame", frame}},
    };
    EXPECT_EQ(lines, expected);

    std::istringstream errLines(err.str());
    int errors = 0;
    for (std::string l; std::getline(errLines, l); ++errors) EXPECT_TRUE(json::parse(l).contains("error")) << l;
    EXPECT_EQ(errors, 5);
    EXPECT_EQ(SLVCore::Instance().sysEvents().size(), 2u);
}

// The driver writes answers out piece by piece; each line must be the very
// text the payload's own JSON dump gives, escapes and bad bytes included.
TEST_F(HostTest, DriverPrintsAnswersAsTheirJSONDump) {
    std::ostringstream out, err;
    HeadlessDriver driver(out, err);
    // The string is built from the array's size less one, which keeps the NUL in the middle and
    // drops only the terminator. A bare pointer would stop at that NUL.
    const char controls[] = "controls \x01\x1F \b\f\n\r\t nul \0 end";
    // Plain runs of 37, 9 and 16 bytes around two characters that need escaping put the breaks
    // between copied and escaped text at uneven offsets.
    const std::string longRun = std::string(37, 'x') + "\"" + std::string(9, 'y') + "\x01" + std::string(16, 'z');
    const std::vector<json> payloads = {
        "plain",
        "quote \" backslash \\ slash / del \x7F",
        std::string(controls, sizeof controls - 1),
        "\xE4\xBD\xA0\xE5\xA5\xBD \xC3\xA9 \xF0\x9F\x98\x80",
        "bad \xC0\xAF lone \x80 cut \xE2\x82",
        longRun,
        json{{"k\n\"", {1, 2.5, -3, nullptr, true, 1e300, 18446744073709551615ull}}, {"\xFF", "v"}, {"e", json::object()}},
        json::array({json::array(), "\t", json{{"a", "b"}}}),
        42,
    };
    for (const auto& p : payloads) {
        out.str("");
        // Goes straight to the engine without a script line. The frame name and callback id hold a
        // quote and a control character because they need escaping just as the payload does.
        SLVCore::Instance().sendToPageFunction("f\"", "cb\x01", SLVPluginResult::resultWithStatus(PGCommandStatusOK, p));
        // Keys stand in alphabetical order, as nlohmann's default object keeps them. The replace
        // handler puts U+FFFD in place of broken UTF-8; the default handler would throw on those
        // rows.
        const std::string expected = "{\"callbackId\":\"cb\\u0001\",\"frame\":\"f\\\"\",\"keepCallback\":false,\"payload\":" +
                                     p.dump(-1, ' ', false, json::error_handler_t::replace) + ",\"status\":1}\n";
        EXPECT_EQ(out.str(), expected);
    }
}

// Lines the driver cannot run, including calls whose plugin code throws now or
// on a later turn, fail one by one; the lines after them still run.
TEST_F(HostTest, DriverSurvivesBadFieldsAndThrowingPluginCode) {
    SLVCore::Instance().start();
    std::ostringstream out, err;
    HeadlessDriver driver(out, err);
    // Some rows have fields of the wrong type, others reach plugin code that throws. careless
    // reads argument 3, so a single argument is too few and "three" is not a number; carelessLater
    // reads argument 9 of an empty list, on a later turn.
    const std::vector<std::string> bad = {
        R"({"feature": "Test", "action": "value", "sync": "yes"})",
        R"({"feature": "Test", "action": "value", "sync": true, "frame": 7})",
        R"({"feature": "Test", "action": "careless", "args": ["cb"], "sync": true})",
        R"({"feature": "Test", "action": "careless", "args": [1, 2, 3, "three"], "sync": true})",
        R"({"feature": "Test", "action": "carelessLater", "args": []})",
        R"({"feature": 1, "action": "echo"})",
        R"({"feature": "Test", "action": "echo", "args": {"cb": 1}})",
        R"([1, 2])",
    };
    for (const auto& line : bad) {
        SCOPED_TRACE(line);
        const int before = driver.failures();
        // For carelessLater the exception comes after the call has returned, so this holds only if
        // runLine also runs the queued work before it reports.
        EXPECT_FALSE(driver.runLine(line));
        EXPECT_EQ(driver.failures(), before + 1);
    }
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(driver.runLine(R"({"feature": "Test", "action": "careless", "args": [0, 0, 0, 5], "sync": true})"));
    EXPECT_EQ(json::parse(out.str()), json({{"sync", {{"feature", "Test"}, {"action", "careless"}}}, {"result", 5}}));

    std::istringstream errLines(err.str());
    int errors = 0;
    for (std::string l; std::getline(errLines, l); ++errors) EXPECT_TRUE(json::parse(l)["error"].is_string()) << l;
    EXPECT_EQ(errors, static_cast<int>(bad.size()));
}


// A bad line fails alone with one error line and runs nothing: text after the
// value, a NUL byte anywhere, nesting past the limit (checked before the
// parser recurses). The lines after it run.
TEST_F(HostTest, DriverRefusesTrailingBytesNulBytesAndDeepNesting) {
    SLVCore::Instance().start();
    std::ostringstream out, err;
    HeadlessDriver driver(out, err);
    const std::string call = R"({"feature": "Test", "action": "echo", "args": ["cb", 1]})";
    // The line object and its args array take two levels.
    const std::size_t argsRoom = host::kMaxPageDataDepth - 2;
    // The length given with "\0" matters: the bare literal would add nothing. The last row is one
    // level too deep, since the object, the args array and argsRoom + 1 arrays make
    // kMaxPageDataDepth + 1.
    const std::vector<std::string> bad = {
        call + std::string("\0", 1) + "garbage",
        call + std::string("\0", 1),
        std::string("\0", 1) + call,
        call + " x",
        call + call,
        call + "]",
        R"({"feature": "Test", "action": "echo", "args": ["cb", )" + nested(100000) + "]}",
        nested(100000),
        std::string(100000, '{'),
        R"({"feature": "Test", "action": "echo", "args": ["cb", )" + nested(argsRoom + 1) + "]}",
    };
    for (const auto& line : bad) {
        SCOPED_TRACE(line.substr(0, 80));
        const int before = driver.failures();
        EXPECT_FALSE(driver.runLine(line));
        EXPECT_EQ(driver.failures(), before + 1);
    }
    // Several rows begin with a complete echo call, so empty output shows that the good part was
    // not run before the rest was refused.
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(jsonLines(err.str()).size(), bad.size());
    // Brackets inside strings are text, not nesting; the deepest allowed line runs.
    EXPECT_TRUE(driver.runLine(R"({"feature": "Test", "action": "echo", "args": ["cb", ")" + std::string(1000, '[') +
                               R"(\"{"]})"));
    // These levels add up to exactly kMaxPageDataDepth. Together with the last refused row this
    // pins the limit from both sides.
    EXPECT_TRUE(driver.runLine(R"({"feature": "Test", "action": "echo", "args": ["cb2", )" + nested(argsRoom) + "]}"));
    const auto lines = jsonLines(out.str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["payload"], std::string(1000, '[') + "\"{");
    EXPECT_EQ(lines[1]["callbackId"], "cb2");
}

// Depth is measured in two ways, by scanning raw text and by walking a parsed value, and both must
// agree. A scalar has depth 0, each array or object around it adds 1, and a depth equal to the
// limit is not deeper.
TEST(PageDataDepthTest, DepthOfTextAndOfValues) {
    struct Row {
        std::string text;
        std::size_t limit;
        bool deeper;
    };
    // The object row has four levels: object, array, object and the empty array. In the row of
    // strings just the outer array counts; its last string is one backslash, whose escape must not
    // hide the closing quote. The sibling row opens five brackets but is three deep, so closing
    // ones must be subtracted.
    const std::vector<Row> rows = {
        {"1", 0, false},
        {"[]", 0, true},
        {"[]", 1, false},
        {R"({"a": [1, {"b": []}]})", 3, true},
        {R"({"a": [1, {"b": []}]})", 4, false},
        {R"(["[[[[", "\"[[[", "\\"])", 1, false},
        {"[[], [], [[]]]", 3, false},
        {"[[], [], [[]]]", 2, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(host::jsonTextNestsDeeperThan(row.text, row.limit), row.deeper);
        EXPECT_EQ(host::nestsDeeperThan(json::parse(row.text), row.limit), row.deeper);
    }
    // A value far deeper than any stack would allow to walk recursively.
    json deep = json::array();
    // Builds downwards without recursion. The pointer stays valid because a parent gets no second
    // element once cur has moved into its first.
    json* cur = &deep;
    for (int i = 0; i < 100000; ++i) {
        cur->push_back(json::array());
        cur = &cur->back();
    }
    EXPECT_TRUE(host::nestsDeeperThan(deep));
    EXPECT_FALSE(host::nestsDeeperThan(deep, 100001));  // the outer array and 100,000 inside
}

TEST_F(HostTest, DriverShowsThePlatformsState) {
    SLVCore::Instance().start();
    std::ostringstream out, err;
    HeadlessDriver driver(out, err);

    auto board = platform::Pasteboard::generalPasteboard();
    // Text and raw bytes are printed differently, so there is one item of each. The four bytes 89
    // 50 4E 47 become iVBORw==, padded because the second group holds a single byte.
    board->setItems({{{"public.utf8-plain-text", std::string("hi")}},
                     {{"public.png", std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}}}});
    platform::Applications::shared().openURL("https://example.com/a?b=1", json{{"k", 1}}, nullptr);
    auto window = std::make_shared<platform::UIWindow>(platform::CGRect{});
    auto root = std::make_shared<platform::UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto alert = platform::UIAlertController::alertControllerWithTitle("T", "M", platform::UIAlertControllerStyleAlert);
    alert->addAction(platform::UIAlertAction::actionWithTitle("OK", platform::UIAlertActionStyleDefault));
    root->presentViewController(alert);
    SLVAppEnvironment::of(*app()).appStatus = 2;
    // The show is added after the driver was built and must still be found, so names have to be
    // looked up when a line runs.
    HeadlessDriver::addShow("custom", "a part a later layer adds", [] { return json{{"n", 7}}; });

    for (const char* name : {"pasteboard", "openedURLs", "presented", "appState", "unanswered", "custom"})
        EXPECT_TRUE(driver.runLine(json{{"show", name}}.dump())) << name;
    EXPECT_FALSE(driver.runLine(R"({"show": "nothing such"})"));
    EXPECT_FALSE(driver.runLine(R"({"show": 3})"));
    platform::MainLoop::shared().runUntilIdle();

    const auto lines = jsonLines(out.str());
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0]["show"], "pasteboard");
    EXPECT_EQ(lines[0]["value"]["items"],
              json::parse(R"([{"public.utf8-plain-text": {"text": "hi"}}, {"public.png": {"base64": "iVBORw=="}}])"));
    ASSERT_EQ(lines[1]["value"].size(), 1u);
    EXPECT_EQ(lines[1]["value"][0]["url"], "https://example.com/a?b=1");
    EXPECT_EQ(lines[1]["value"][0]["options"], json({{"k", 1}}));
    EXPECT_EQ(lines[2]["value"],
              json::parse(R"([{"kind": "alert", "title": "T", "message": "M", "actions": ["OK"], "frame": ""}])"));
    EXPECT_EQ(lines[3]["value"]["appStatus"], "background");
    EXPECT_EQ(lines[4]["value"], json::array());
    EXPECT_EQ(lines[5]["value"], json({{"n", 7}}));
    EXPECT_EQ(jsonLines(err.str()).size(), 2u);

    const std::string help = HeadlessDriver::usage();
    for (const char* word : {"openedURLs", "pasteboard", "presented", "appState", "unanswered", "custom",
                             "\"feature\"", "\"event\"", "\"wait\"", "\"show\""})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

// echo gives its final answer at once, stream answers but keeps its callback, later answers after
// 500 ms, and the sync call is answered by its return value. So stream and later are the two still
// open at the show line.
TEST_F(HostTest, DriverListsCallsLeftUnanswered) {
    SLVCore::Instance().start();
    std::ostringstream out, err;
    HeadlessDriver driver(out, err);
    std::istringstream script(R"({"feature": "Test", "action": "echo", "args": ["done", 1]}
{"feature": "Test", "action": "stream", "args": ["kept"]}
{"feature": "Test", "action": "later", "args": ["slow"]}
{"feature": "Test", "action": "value", "args": ["sync-call"], "sync": true}
{"show": "unanswered"}
{"wait": 500}
)");
    EXPECT_EQ(driver.runScript(script), 0);
    driver.showUnanswered();
    std::vector<json> shows;
    for (auto& l : jsonLines(out.str()))
        if (l.contains("show")) shows.push_back(l["value"]);
    const std::string frame = app()->mainFrame()->frameID();
    auto entry = [&](const char* id, const char* action) {
        return json{{"frame", frame}, {"callbackId", id}, {"feature", "Test"}, {"action", action}};
    };
    ASSERT_EQ(shows.size(), 2u);
    // The slow call is missing from the second list because its answer closed it. The kept one
    // stays in both, since its two answers asked to keep the callback.
    EXPECT_EQ(shows[0], json::array({entry("kept", "stream"), entry("slow", "later")}));
    EXPECT_EQ(shows[1], json::array({entry("kept", "stream")}));
}

// Work in flight finishes before the virtual clock moves on, so a slow reply
// always beats a later timeout; the end of a script runs the steps such work
// sets after the last wait. Every run prints the same answers.
TEST_F(HostTest, DriverWaitsForWorkInFlightBeforeMovingTheClock) {
    SLVCore::Instance().start();
    const std::string frame = app()->mainFrame()->frameID();
    // slowReply needs 20 ms of real time on another thread, then 100 ms of virtual time; its
    // timeout stands at 1000 virtual ms. In the first script, moving the clock by 1500 at once
    // would reach the timeout before the reply arrived. In the second, no wait follows the call,
    // so the script's end must let the thread and the 100 ms step finish.
    const std::vector<std::pair<const char*, std::vector<std::string>>> scripts = {
        {R"({"feature": "Test", "action": "slowReply", "args": ["w"]}
{"wait": 1500}
{"feature": "Test", "action": "echo", "args": ["after", 0]})",
         {"w:reply", "after:0"}},
        // Without a wait: the script's end lets the reply come and its step run.
        {R"({"feature": "Test", "action": "echo", "args": ["before", 0]}
{"wait": 10}
{"feature": "Test", "action": "slowReply", "args": ["end"]})",
         {"before:0", "end:reply"}},
    };
    for (const auto& [text, expected] : scripts) {
        // The reply comes from a real thread, so a single passing run could be luck. The engine is
        // shared by the runs; a timeout left from an earlier one finds its call already answered
        // and prints nothing.
        for (int run = 0; run < 10; ++run) {
            SCOPED_TRACE(std::string(text) + " run " + std::to_string(run));
            std::ostringstream out, err;
            HeadlessDriver driver(out, err);
            std::istringstream script(text);
            EXPECT_EQ(driver.runScript(script), 0) << err.str();
            std::vector<std::string> answers;
            for (auto& l : jsonLines(out.str()))
                if (l.contains("callbackId")) answers.push_back(l["callbackId"].get<std::string>() + ":" + l["payload"].dump());
            for (auto& a : answers) a.erase(std::remove(a.begin(), a.end(), '"'), a.end());
            EXPECT_EQ(answers, expected);
        }
    }
}

}  // namespace host_driver_tests
