/*
 * Registers two script lines, "user" and "alert", that act on whatever the application is
 * presenting. Both hand a JSON action to host::UserActors::act, print its answer and then run the
 * main loop until idle; an empty answer fails the line instead. The alert line is a narrower form:
 * it builds the equivalent user action, limited to alerts, and sends it down the same path.
 */
#include "app/NativeUIDriverLines.hpp"

#include "host/HeadlessDriver.hpp"
#include "host/UserActors.hpp"
#include "platform/MainLoop.hpp"

using nlohmann::json;

void registerNativeUIDriverLines() {
    HeadlessDriver::addLineKind(
        "user",
        R"(the user:      {"user": "tap", "title": "OK"}   acts on what is on screen and prints
                 {"user": ..., "presented": {"kind", "title", "message", "buttons" or "rows", ...}};
                 "tap" ("title" or "index"), "type" ("text"), "pick" ("date" or "row"/"column"),
                 "select" ("row", "column"), "long-press" ("index"), "dismiss"; "kind" limits the
                 line to one kind ("alert", "confirm", "prompt", "actionSheet", "toast",
                 "datePicker", "picker", "waiting", "menu", "preview", "documentPicker", "nview");
                 {"user": "pick", "files": ["/path/a.pdf", ...]} picks files in the document chooser
                 (paths on this machine, absolute or relative to the working directory; "dismiss"
                 cancels it); {"user": "tap", "kind": "nview", "view": id or JS id, "x": n, "y": n}
                 clicks a shown native view at that point (its centre by default) for the page's
                 "click" listeners; {"user": "type", "kind": "nview", "view": id, "input": control
                 id, "text": "..."} types into the view's drawn input field;
                 {"user": "shareSheet", "completed": true|false} finishes the system share sheet;
                 {"user": "pullToRefresh", "window": id} pulls a window down to refresh it (only a
                 window whose page enabled pull-to-refresh with {"support": true} takes it);
                 {"user": "inspect"} lists what is on screen without acting, an entry with
                 something presented over it marked "covered": true (no user line reaches it))",
        [](HeadlessDriver& d, json& line) {
            const json& action = line["user"];
            // Only the type is checked here; which action words are accepted is left to act, apart
            // from "inspect", which is answered below.
            if (!action.is_string()) {
                d.fail("a user line needs an action string: \"tap\", \"type\", \"pick\", \"select\", "
                       "\"long-press\", \"dismiss\" or \"inspect\"");
                return false;
            }
            // Handled before act and returns without running the main loop, so a look at the
            // screen sets no queued work going.
            if (action == "inspect") {
                d.writeLine(json{{"user", "inspect"}, {"presented", host::UserActors::inspect()}});
                return true;
            }
            auto answer = host::UserActors::act(line);
            if (!answer) {
                d.fail("nothing on screen takes " + line.dump());
                return false;
            }
            d.writeLine(*answer);
            // What the action sets off (answers to the page) follows its line.
            platform::MainLoop::shared().runUntilIdle();
            return true;
        });
    HeadlessDriver::addLineKind(
        "alert",
        R"(an alert:      {"alert": "tap", "title": "OK"}   taps a button of the alert on screen, by its
                 title (or "index"); prints what {"user": "tap", "kind": "alert"} prints)",
        [](HeadlessDriver& d, json& line) {
            // A value that is not a string also differs from "tap", so {"alert": 1} ends here too.
            // Either key, title or index, is enough.
            if (line["alert"] != "tap" || !(line.contains("title") || line.contains("index"))) {
                d.fail("an alert line is {\"alert\": \"tap\", \"title\": BUTTON} or with \"index\"");
                return false;
            }
            // {"alert": "tap", "title": "OK"} becomes {"user": "tap", "kind": "alert", "title":
            // "OK"}. If title and index are both given, both are passed on; other keys of the line
            // are dropped.
            json act = {{"user", "tap"}, {"kind", "alert"}};
            for (const char* key : {"title", "index"})
                if (line.contains(key)) act[key] = line[key];
            auto answer = host::UserActors::act(act);
            if (!answer) {
                d.fail("no alert on screen takes " + line.dump());
                return false;
            }
            // Printed before the loop runs, so that output set off by the tap comes after this
            // answer.
            d.writeLine(*answer);
            platform::MainLoop::shared().runUntilIdle();
            return true;
        });
}
