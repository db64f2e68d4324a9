// The demo's native UI script through the executable: the user answers the
// dialogs on screen and each page call gets its one answer.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/tests/support/TestEnvironment.hpp"

namespace native_ui_script_tests {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Drives the application executable with scripts of JSON lines and checks what it prints about
// native dialogs: which page calls get an answer, with what value and in what order. A test takes
// the demo script or writes its own under the fixture's root, and run() executes it in a child
// process and sorts the printed JSON into stdout and stderr records. answersTo() and userLines()
// then filter the stdout records, by callback id and by the "user" key. The script must be
// completely written before run() starts, and what matters inside it is line order, since later
// lines act on the dialogs earlier ones left on screen.
class NativeUIScriptTest : public qvtest::PlatformTest {
protected:
    // Result of one execution. Both vectors keep print order, which the tests rely on when they
    // index user records or compare the order of answers.
    struct Run {
        int status = -1;
        std::vector<json> out;
        std::vector<json> err;
    };
    // Blocks until the executable exits, then reads its redirected output back. The output names
    // are fixed, so a second call in the same test would overwrite the files of the first; the
    // returned Run holds its own parsed copies.
    Run run(const fs::path& script) {
        const fs::path out = root / "out.txt";
        const fs::path err = root / "err.txt";
        // The shell needs the single quotes to keep a path with spaces as one argument. Sending
        // the two streams to separate files is what later lets a test tell reported errors from
        // answers.
        const std::string cmd = std::string("'") + QV_APP_EXE + "' --local-port 0 --sandbox '" + (root / "sandbox").string() +
                                "' --report-unanswered --script '" + script.string() + "' >'" + out.string() + "' 2>'" +
                                err.string() + "'";
        const int rc = std::system(cmd.c_str());
        Run r;
        // system() returns a wait status, not an exit code, so it has to be unpacked. A child
        // killed by a signal has no exit code and gets -1, which fails the tests that expect 0.
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        // The pairs hold pointers so that one loop can fill both vectors of r in place; pairs of
        // values would collect the lines in temporary copies.
        for (const auto& [path, lines] : {std::pair{&out, &r.out}, std::pair{&err, &r.err}}) {
            std::ifstream in(*path);
            for (std::string line; std::getline(in, line);) {
                // With exceptions turned off, a line that is not JSON parses to a discarded value,
                // which is no object and is dropped. An empty err therefore means that no JSON
                // object was printed on stderr, while plain text there does not count.
                auto j = json::parse(line, nullptr, false);
                if (j.is_object()) lines->push_back(std::move(j));
            }
        }
        return r;
    }
    // Returns every payload sent to the callback id, not just the first. Comparing the result with
    // a one-element vector thus checks the value and also that the call was answered exactly once;
    // an empty result means it was never answered.
    static std::vector<json> answersTo(const Run& r, const std::string& id) {
        std::vector<json> found;
        for (const auto& l : r.out)
            if (l.value("callbackId", "") == id) found.push_back(l["payload"]);
        return found;
    }
    // Records of user actions in the order they were printed, so index n is the n-th action that
    // produced a record. Script lines that fail show up in err and add nothing here.
    static std::vector<json> userLines(const Run& r) {
        std::vector<json> found;
        for (const auto& l : r.out)
            if (l.contains("user")) found.push_back(l);
        return found;
    }
};

}  // namespace

TEST_F(NativeUIScriptTest, DemoDialogsAreAnsweredByTheUser) {
    const Run r = run(qvtest::sourceDir() / "demo" / "scripts" / "40-native-ui.jsonl");
    EXPECT_EQ(r.status, 0);
    // The streamed err.front() is evaluated only when the check fails, so it is not reached on an
    // empty vector.
    EXPECT_TRUE(r.err.empty()) << r.err.front();

    EXPECT_EQ(answersTo(r, "alert-1"), std::vector<json>{json({{"index", 0}})});
    EXPECT_EQ(answersTo(r, "prompt-1"), std::vector<json>{json({{"message", "Ada"}, {"index", 0}})});
    // The braces choose the initializer-list constructor: this is one answer whose value is 1, not
    // a vector of length 1. The same holds for the other bare numbers below.
    EXPECT_EQ(answersTo(r, "confirm-1"), std::vector<json>{1});
    EXPECT_EQ(answersTo(r, "sheet-1"), std::vector<json>{2});
    EXPECT_EQ(answersTo(r, "sheet-2"), std::vector<json>{-1});
    EXPECT_EQ(answersTo(r, "date-1"), std::vector<json>{"2021/03/04 00:00:00"});
    // The inner json() makes [1, 2] a single array answer. Without it the braces would mean two
    // separate answers, 1 and 2.
    EXPECT_EQ(answersTo(r, "picker-change"), std::vector<json>{json({1, 2})});
    EXPECT_EQ(answersTo(r, "picker-confirm"), std::vector<json>{json({1, 2})});
    // Cancelling the picker answers nobody, unlike the sheet above, which answers -1.
    EXPECT_TRUE(answersTo(r, "picker-cancel").empty());
    EXPECT_EQ(answersTo(r, "waiting-1"), std::vector<json>{0});

    const auto users = userLines(r);
    // Guards the two indexed reads below; ASSERT stops the test here, where EXPECT would go on and
    // read past the end.
    ASSERT_GE(users.size(), 2u);
    // The toast is on screen, then gone once its long time has passed.
    ASSERT_EQ(users[0]["presented"].size(), 1u);
    EXPECT_EQ(users[0]["presented"][0]["kind"], "toast");
    EXPECT_EQ(users[0]["presented"][0]["text"], "Saved");
    EXPECT_EQ(users[0]["presented"][0]["verticalAlign"], 3);
    EXPECT_EQ(users[1]["presented"], json::array());
    // "presented" has two shapes. The first two records hold an array of what is on screen, while
    // a tap record holds the single dialog that was tapped, so its keys are read directly.
    for (const auto& u : users) {
        if (u["user"] != "tap") continue;
        EXPECT_TRUE(u["presented"].contains("kind")) << u;
        EXPECT_TRUE(u["presented"]["buttons"].is_array()) << u;
    }

    // The loop below checks only reports that were printed, so without this flag a run that
    // printed none would pass.
    bool reported = false;
    for (const auto& l : r.out) {
        if (!l.contains("show") || l["show"] != "unanswered") continue;
        reported = true;
        EXPECT_EQ(l["value"], json::array()) << l;
    }
    EXPECT_TRUE(reported);
}

// Closing one thing answers everything it takes off screen: another
// window's bottom confirm under the launch page's dialogs, then the launch
// page's sheet closed by id under the other window's dialogs. A closed
// window's picker leaves the screen; a sheet with nothing to tap goes at a
// tap beside it.
TEST_F(NativeUIScriptTest, ClosingADialogOrWindowAnswersEverythingItTakesAlong) {
    const fs::path script = root / "closing.jsonl";
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file before run() reads it. The string "s1" plays two roles in the script: for the first
    // sheet it is the id that _NativeObj_close takes, with "sheetL" as callback, while for the
    // last sheet it is the callback id itself.
    std::ofstream(script)
        << R"({"feature": "UI", "action": "execMethod", "args": ["NWindow", "NWindow", ["w2", ["second.html", {}, "cbW2", null, {}]]]})" "\n"
        << R"({"feature": "UI", "action": "execMethod", "args": ["UI", "show", ["w2", ["none", 0, null, "cbShow"]]]})" "\n"
        << R"({"feature": "NativeUI", "action": "confirm", "args": [null, ["Sure?", "confirmW2", {"verticalAlign": "bottom"}]], "frame": "w2"})" "\n"
        << R"({"feature": "NativeUI", "action": "prompt", "args": [null, ["Name?", "promptL", "t", "ph"]]})" "\n"
        << R"({"feature": "NativeUI", "action": "alert", "args": [null, ["Hi", "alertL", "t"]]})" "\n"
        << R"({"feature": "NativeUI", "action": "pickDate", "args": ["k", ["dateL", {}]]})" "\n"
        << R"({"feature": "UI", "action": "execMethod", "args": ["UI", "close", ["w2", ["none", 0]]]})" "\n"
        << R"({"show": "presented"})" "\n"
        << R"({"feature": "UI", "action": "execMethod", "args": ["NWindow", "NWindow", ["w3", ["second.html", {}, "cbW3", null, {}]]]})" "\n"
        << R"({"feature": "NativeUI", "action": "actionSheet", "args": [null, [{"title": "T", "buttons": [{"title": "A"}]}, "sheetL", "s1"]]})" "\n"
        << R"({"feature": "NativeUI", "action": "prompt", "args": [null, ["Name?", "promptW3", "t", "ph"]], "frame": "w3"})" "\n"
        << R"({"feature": "NativeUI", "action": "confirm", "args": [null, ["Sure?", "confirmW3", "t"]], "frame": "w3"})" "\n"
        << R"({"feature": "NativeUI", "action": "pickTime", "args": ["k", ["timeW3", {}]], "frame": "w3"})" "\n"
        << R"({"feature": "NativeUI", "action": "_NativeObj_close", "args": ["s1"]})" "\n"
        << R"({"show": "presented"})" "\n"
        << R"({"feature": "NativeUI", "action": "pickDate", "args": ["k", ["dateW3", {}]], "frame": "w3"})" "\n"
        << R"({"feature": "UI", "action": "execMethod", "args": ["UI", "close", ["w3", ["none", 0]]]})" "\n"
        << R"({"user": "inspect"})" "\n"
        << R"({"feature": "NativeUI", "action": "actionSheet", "args": [null, [{"title": "only title"}, "s1"]]})" "\n"
        << R"({"user": "dismiss"})" "\n"
        << R"({"user": "inspect"})" "\n";
    const Run r = run(script);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty()) << r.err.front();
    // The shape of an answer follows the kind of dialog: an alert gives an object with an index, a
    // prompt adds its text, a confirm or sheet gives a bare number, and a date or time picker
    // gives a code and message. Closing w2 sweeps alertL and dateL; closing s1 answers sheetL and
    // sweeps the three w3 dialogs above it. The last row is the title-only sheet, answered 0 by
    // the dismiss.
    const std::vector<std::pair<const char*, json>> expected = {
        {"alertL", {{"index", -1}}},
        {"dateL", {{"code", -2}, {"message", "failed"}}},
        {"sheetL", -1},
        {"promptW3", {{"message", ""}, {"index", -1}}},
        {"confirmW3", -1},
        {"timeW3", {{"code", -2}, {"message", "failed"}}},
        {"s1", 0},
    };
    for (const auto& [id, answer] : expected) EXPECT_EQ(answersTo(r, id), std::vector<json>{answer}) << id;
    // Both calls came from a window that was then closed, so no answer is printed for them, in
    // contrast to the dialogs of live pages swept by the same kind of close.
    for (const char* closedWith : {"confirmW2", "dateW3"}) EXPECT_TRUE(answersTo(r, closedWith).empty()) << closedWith;

    // Counts the two "presented" lines of the script, so the emptiness check in the loop cannot
    // pass just because they were not printed. The unanswered report goes through the same check
    // but is not counted.
    int presentedShows = 0;
    for (const auto& l : r.out) {
        if (!l.contains("show")) continue;
        EXPECT_EQ(l["value"], json::array()) << l;  // nothing presented, nothing unanswered
        presentedShows += l["show"] == "presented";
    }
    EXPECT_EQ(presentedShows, 2);
    const auto users = userLines(r);
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0]["presented"], json::array()) << users[0];  // the closed window's date picker is gone
    // A dismiss record holds the one sheet it acted on, as a tap does, whereas the inspect records
    // on either side hold arrays.
    EXPECT_EQ(users[1]["presented"]["title"], "only title");
    EXPECT_EQ(users[2]["presented"], json::array()) << users[2];
}

// A closed page takes its centre confirms, prompts, share sheet, document
// chooser and web login off screen unanswered (the host lets their calls
// go); a live page's dialog taken along answers as swept; the closed page's
// alert stays for the user, its tap answering nobody; another page's web
// login stays. Later dialogs are the user's to answer.
TEST_F(NativeUIScriptTest, AClosedPageTakesItsScreensAlong) {
    // Builds two script lines, one creating the window and one showing it. The raw strings stop
    // and resume around the quotes, so "w2" comes out as ["w2", [...]. Each line ends in a newline
    // so that the pieces can be chained.
    auto open = [](const std::string& id) {
        return R"({"feature": "UI", "action": "execMethod", "args": ["NWindow", "NWindow", [")" + id +
               R"(", ["second.html", {}, "cbOpen", null, {}]]]})" "\n" +
               R"({"feature": "UI", "action": "execMethod", "args": ["UI", "show", [")" + id +
               R"(", ["none", 0, null, "cbShow"]]]})" "\n";
    };
    auto close = [](const std::string& id) {
        return R"({"feature": "UI", "action": "execMethod", "args": ["UI", "close", [")" + id + R"(", ["none", 0]]]})" "\n";
    };
    const fs::path script = root / "closed-page.jsonl";
    // In the first part the stack is, from the bottom, confirmW2, promptW2, confirmL, alertW2.
    // Closing w2 removes the first two silently, answers confirmL with -1 and leaves the alert. In
    // the last part w6 asks for services but starts no login, so closing it must not disturb
    // loginL, which the launch page began.
    std::ofstream(script)
        // Dialogs: the closed page's confirm, its prompt above, the launch
        // page's confirm above that, the closed page's alert on top.
        << open("w2")
        << R"({"feature": "NativeUI", "action": "confirm", "args": [null, ["Sure?", "confirmW2"]], "frame": "w2"})" "\n"
        << R"({"feature": "NativeUI", "action": "prompt", "args": [null, ["Name?", "promptW2"]], "frame": "w2"})" "\n"
        << R"({"feature": "NativeUI", "action": "confirm", "args": [null, ["Sure?", "confirmL"]]})" "\n"
        << R"({"feature": "NativeUI", "action": "alert", "args": [null, ["Bye", "alertW2", "t"]], "frame": "w2"})" "\n"
        << close("w2")
        << R"({"user": "inspect"})" "\n"
        << R"({"user": "tap", "index": 0})" "\n"
        // The share sheet, with later dialogs of the launch page.
        << open("w3")
        << R"({"feature": "Share", "action": "sendWithSystem", "args": ["shareW3", {"content": "x"}], "frame": "w3"})" "\n"
        << close("w3")
        << R"({"feature": "NativeUI", "action": "alert", "args": [null, ["Hi", "alertL", "t"]]})" "\n"
        << R"({"feature": "NativeUI", "action": "confirm", "args": [null, ["Sure?", "bottomL", {"verticalAlign": "bottom"}]]})" "\n"
        << R"({"user": "tap", "index": 0})" "\n"
        << R"({"user": "tap", "index": 0})" "\n"
        // The document chooser.
        << open("w4")
        << R"({"feature": "File", "action": "chooseFile", "args": ["chooseW4", {}], "frame": "w4"})" "\n"
        << close("w4")
        << R"({"user": "inspect"})" "\n"
        // The web login of the closing page leaves; another page's stays.
        << R"({"peer": "wechat", "installed": false})" "\n"
        << open("w5")
        << R"({"feature": "OAuth", "action": "getServices", "args": ["servicesW5"], "frame": "w5"})" "\n"
        << R"({"feature": "OAuth", "action": "login", "args": ["weixin", "loginW5", {"state": "s5"}], "frame": "w5"})" "\n"
        << R"({"wait": 100})" "\n"
        << close("w5")
        << R"({"show": "presented"})" "\n"
        << R"({"feature": "OAuth", "action": "getServices", "args": ["servicesL"]})" "\n"
        << R"({"feature": "OAuth", "action": "login", "args": ["weixin", "loginL", {"state": "sL"}]})" "\n"
        << R"({"wait": 100})" "\n"
        << open("w6")
        << R"({"feature": "OAuth", "action": "getServices", "args": ["servicesW6"], "frame": "w6"})" "\n"
        << close("w6")
        << R"({"webview": "wechat"})" "\n"
        << R"({"webview": "wechat", "tap": "取消"})" "\n"
        << R"({"user": "tap", "title": "退出登录"})" "\n"
        << R"({"wait": 100})" "\n"
        << R"({"show": "presented"})" "\n";
    const Run r = run(script);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty()) << r.err.front();

    const std::vector<std::pair<const char*, json>> expected = {
        {"confirmL", -1},
        {"alertL", {{"index", 0}}},
        {"bottomL", 0},
        {"loginL", {{"code", -2}, {"message", ""}}},
    };
    for (const auto& [id, answer] : expected) {
        const auto got = answersTo(r, id);
        // Stops the test before got[0] is read from an empty vector, and also rules out a second
        // answer.
        ASSERT_EQ(got.size(), 1u) << id;
        // For an answer carrying a code only that code is compared; the message in the row is not
        // checked. The other answers must match completely.
        if (answer.is_object() && answer.contains("code"))
            EXPECT_EQ(got[0]["code"], answer["code"]) << id;
        else
            EXPECT_EQ(got[0], answer) << id;
    }
    // Calls from pages closed before an answer could reach them. alertW2 belongs here although its
    // alert is tapped: the dialog outlives the page, but the tap has no call left to answer.
    for (const char* closedWith : {"confirmW2", "promptW2", "alertW2", "shareW3", "chooseW4", "loginW5"})
        EXPECT_TRUE(answersTo(r, closedWith).empty()) << closedWith;

    const auto users = userLines(r);
    // The six records follow the script: inspect and tap after w2 closes, two taps after w3,
    // inspect after w4, and the tap that ends the web login. The checks by index below depend on
    // this order, so adding a user line to the script shifts them.
    ASSERT_EQ(users.size(), 6u);
    // Only the closed page's alert stays, for the user to tap.
    ASSERT_EQ(users[0]["presented"].size(), 1u) << users[0];
    EXPECT_EQ(users[0]["presented"][0]["message"], "Bye");
    EXPECT_EQ(users[1]["presented"]["message"], "Bye");
    // The bottom confirm, then the alert below it: nothing of the closed page's sheet in between.
    EXPECT_EQ(users[2]["presented"]["kind"], "confirm");
    EXPECT_EQ(users[3]["presented"]["message"], "Hi");
    EXPECT_EQ(users[4]["presented"], json::array()) << users[4];

    // Gathered in script order: the first is taken after w5 closes, the second after the launch
    // page's login has ended.
    std::vector<json> presented;
    for (const auto& l : r.out) {
        if (l.value("show", "") == "presented") presented.push_back(l["value"]);
        if (l.value("show", "") == "unanswered") { EXPECT_EQ(l["value"], json::array()) << l; }
    }
    ASSERT_EQ(presented.size(), 2u);
    EXPECT_EQ(presented[0], json::array()) << presented[0];  // the closed page's web login left
    EXPECT_EQ(presented[1], json::array()) << presented[1];
    // Both webview lines of the script come after w6 is closed, so a single record with running
    // set to true shows that the launch page's login survived that close.
    bool runningAfterOtherClose = false;
    for (const auto& l : r.out)
        if (l.contains("webview") && l.value("running", false)) runningAfterOtherClose = true;
    EXPECT_TRUE(runningAfterOtherClose);
}

// Two open sheets under one id: closing the id closes both, the newer first,
// each answering -1; a second close finds nothing.
TEST_F(NativeUIScriptTest, ClosingAnIdClosesEverySheetOpenUnderIt) {
    const fs::path script = root / "sheets.jsonl";
    // Both sheets are given the id "sh" but have different callbacks, which is how their answers
    // are told apart. The wait before the final show leaves time for a late or repeated answer to
    // appear.
    std::ofstream(script)
        << R"({"feature": "NativeUI", "action": "actionSheet", "args": [null, [{"title": "A", "cancel": ""}, "sheetA", "sh"]]})" "\n"
        << R"({"feature": "NativeUI", "action": "actionSheet", "args": [null, [{"title": "B", "cancel": ""}, "sheetB", "sh"]]})" "\n"
        << R"({"feature": "NativeUI", "action": "_NativeObj_close", "args": ["sh"]})" "\n"
        << R"({"feature": "NativeUI", "action": "_NativeObj_close", "args": ["sh"]})" "\n"
        << R"({"wait": 100})" "\n"
        << R"({"show": "presented"})" "\n";
    const Run r = run(script);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty()) << r.err.front();
    // Exactly one -1 for each sheet also proves that the second close sent nothing more, and the
    // checks on status and err show that closing an id with no open sheet is not an error.
    EXPECT_EQ(answersTo(r, "sheetA"), std::vector<json>{-1});
    EXPECT_EQ(answersTo(r, "sheetB"), std::vector<json>{-1});
    // Takes the callback ids of all answers, so the comparison checks the order and also that no
    // other callback was answered.
    std::vector<std::string> order;
    for (const auto& l : r.out)
        if (l.contains("callbackId")) order.push_back(l["callbackId"]);
    EXPECT_EQ(order, (std::vector<std::string>{"sheetB", "sheetA"}));
    for (const auto& l : r.out)
        if (l.contains("show")) { EXPECT_EQ(l["value"], json::array()) << l; }
}

// Of the five script lines three fail: a tap and a press come before any alert is up, and "Nope"
// matches no button. The failed tap must leave the alert on screen, because the last line still
// has to find it and get index 0.
TEST_F(NativeUIScriptTest, AlertLineTapsTheAlertOnScreenByTitle) {
    const fs::path script = root / "alert.jsonl";
    std::ofstream(script) << R"({"alert": "tap", "title": "OK"})" << "\n"
                          << R"({"alert": "press", "title": "OK"})" << "\n"
                          << R"({"feature": "NativeUI", "action": "alert", "args": [null, ["m", "a", "t"]]})" << "\n"
                          << R"({"alert": "tap", "title": "Nope"})" << "\n"
                          << R"({"alert": "tap", "title": "OK"})" << "\n";
    const Run r = run(script);
    // One failed line is enough for a nonzero exit status, yet the script runs on, since the
    // answer checked below comes from its last line.
    EXPECT_NE(r.status, 0);
    ASSERT_EQ(r.err.size(), 3u);
    for (const auto& e : r.err) EXPECT_TRUE(e.contains("error")) << e;
    EXPECT_EQ(answersTo(r, "a"), std::vector<json>{json({{"index", 0}})});
    // The script has no "user" line of its own: a successful alert tap is recorded under that key
    // too, and the failed ones leave no such record.
    EXPECT_EQ(userLines(r).size(), 1u);
}

// Four lines fail for different reasons: nothing is on screen, the action is a number instead of a
// string, the kind is confirm while an alert is up, and the title matches no button. The tap by
// index then succeeds on the same alert, so the failures neither closed nor answered it.
TEST_F(NativeUIScriptTest, UserLineWithNothingToActOnPrintsAnError) {
    const fs::path script = root / "user.jsonl";
    std::ofstream(script) << R"({"user": "tap", "title": "OK"})" << "\n"
                          << R"({"user": 3})" << "\n"
                          << R"({"feature": "NativeUI", "action": "alert", "args": [null, ["m", "a", "t"]]})" << "\n"
                          << R"({"user": "tap", "kind": "confirm", "title": "OK"})" << "\n"
                          << R"({"user": "tap", "title": "Nope"})" << "\n"
                          << R"({"user": "tap", "index": 0})" << "\n";
    const Run r = run(script);
    EXPECT_NE(r.status, 0);
    ASSERT_EQ(r.err.size(), 4u);
    for (const auto& e : r.err) EXPECT_TRUE(e.contains("error")) << e;
    // In the alert's arguments ["m", "a", "t"] the second is the callback id, so "a" collects the
    // answer. One element means that the two rejected taps on the open alert sent nothing.
    EXPECT_EQ(answersTo(r, "a"), std::vector<json>{json({{"index", 0}})});
    EXPECT_EQ(userLines(r).size(), 1u);
}

}  // namespace native_ui_script_tests
