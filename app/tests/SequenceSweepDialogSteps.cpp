// Steps of the native dialogs, pickers, menus, waiting views and toasts.
#include "app/tests/SequenceSweep.hpp"


namespace sequence_sweep {

// Builds the step kinds that show, update and close native dialogs, some of them on a window that
// closes underneath. Most steps stand alone and may close or update something that was never
// shown; only action sheets are tracked, through m.sheets. Calls that show a dialog on the step's
// own window are mostly marked repeatable, while those on a closing window are not, since a copy
// of the line would name a window already gone.
std::vector<StepKind> dialogSteps() {
    return {
        {"alert", "dialogs", 3,
         [](Gen& g) {
             g.call("NativeUI", "alert", {nullptr, {"Saved", g.id("alert"), "Note"}});
             g.repeatable();
         }},
        {"confirm", "dialogs", 3,
         [](Gen& g) {
             g.call("NativeUI", "confirm",
                    {nullptr, {"Delete?", g.id("confirm"), {{"verticalAlign", g.m.coin() ? "bottom" : "center"}}}});
             g.repeatable();
         }},
        {"prompt", "dialogs", 3,
         [](Gen& g) {
             g.call("NativeUI", "prompt", {nullptr, {"Name?", g.id("prompt"), "Name", "first name"}});
             g.repeatable();
         }},
        {"sheet", "dialogs", 3,
         [](Gen& g) {
             const std::string sheet = g.obj("sheet");
             // One draw in three gives a sheet with neither buttons nor a cancel entry.
             json options = g.m.below(3) == 0
                                ? json{{"title", "only title"}}
                                : json{{"title", "Share"}, {"cancel", "Cancel"}, {"buttons", {{{"title", "Mail"}}}}};
             g.call("NativeUI", "actionSheet", {nullptr, {options, g.id("sheet"), sheet}});
             g.repeatable();
             // The list must hold the same string that was passed to actionSheet, as "close sheet"
             // sends it back to name the sheet.
             g.m.sheets.push_back(sheet);
         }},
        {"close sheet", "dialogs", 2,
         [](Gen& g) {
             if (g.m.sheets.empty()) return;
             // The picked name stays in the list, so a sheet can be closed twice or after the user
             // has dismissed it.
             g.call("NativeUI", "_NativeObj_close", {g.m.pick(g.m.sheets)});
         }},
        {"date picker", "dialogs", 2,
         [](Gen& g) {
             g.call("NativeUI", g.m.coin() ? "pickDate" : "pickTime", {"k", {g.id("date"), {{"title", "When"}}}});
             g.repeatable();
         }},
        {"picker over a closing window", "dialogs", 1,
         [](Gen& g) {
             // A window shows a picker and closes with it on screen.
             const std::string w = openWindow(g);
             // Both pickers are called on w, the new window, so that they belong to the window
             // closed below.
             if (g.m.coin())
                 g.call("NativeUI", g.m.coin() ? "pickDate" : "pickTime", {"k", {g.id("date"), {{"title", "When"}}}}, false, w);
             else
                 g.call("NativeUI", "showPicker",
                        {{{"range", json::array({json::array({"a", "b"})})}}, g.id("pcancel"), g.id("pok"), g.id("pchange")},
                        false, w);
             // The pause separates showing from closing; without it the close would follow the
             // picker call at once and might come before the picker is on screen.
             g.line({{"wait", 100}});
             // The close names w only in its arguments and passes no window for the call itself,
             // unlike the picker calls above.
             g.call("UI", "execMethod", {"UI", "close", {w, {"none", 0}}});
         }},
        {"confirm over a closing window", "dialogs", 1,
         [](Gen& g) {
             overClosingWindow(g, [&g](const std::string& w) {
                 g.call("NativeUI", "confirm", {nullptr, {"Delete?", g.id("confirm"), {{"verticalAlign", "center"}}}}, false, w);
             });
         }},
        {"prompt over a closing window", "dialogs", 1,
         [](Gen& g) {
             overClosingWindow(g, [&g](const std::string& w) {
                 g.call("NativeUI", "prompt", {nullptr, {"Name?", g.id("prompt"), "Name", "first name"}}, false, w);
             });
         }},
        {"menu over a closing window", "dialogs", 1,
         [](Gen& g) {
             overClosingWindow(g, [&g](const std::string& w) {
                 g.call("NativeUI", "showMenu",
                        {nullptr, {{{"title", "More"}}, {{{"title", "One"}}}, g.id("menu")}}, false, w);
             });
         }},
        {"list picker", "dialogs", 2,
         [](Gen& g) {
             // The explicit json::array calls matter: nested braces of string pairs, {{"a", "b"},
             // {"x", "y"}}, would be read as an object with the keys a and x instead of two
             // columns of two rows.
             g.call("NativeUI", "showPicker",
                    {{{"range", json::array({json::array({"a", "b"}), json::array({"x", "y"})})}}, g.id("pcancel"),
                     g.id("pok"), g.id("pchange")});
             g.repeatable();
         }},
        {"waiting view", "dialogs", 2,
         [](Gen& g) {
             if (g.m.coin()) {
                 // json::object() keeps the empty options an object, as bare braces would become
                 // null. Only this branch is repeatable; the closing call carries no id.
                 g.call("NativeUI", "WaitingView", {"loading", {"Loading...", json::object(), g.id("waiting")}});
                 g.repeatable();
             } else {
                 g.call("NativeUI", "closeWaiting", json::array());
             }
         }},

        {"toast", "dialogs", 2,
         [](Gen& g) {
             if (g.m.coin())
                 g.call("NativeUI", "toast", {nullptr, {"Saved", {{"duration", g.m.coin() ? "long" : "short"}}}});
             else
                 g.call("NativeUI", "closeToast", json::array());
         }},
        {"menu", "dialogs", 2,
         [](Gen& g) {
             if (g.m.coin())
                 g.call("NativeUI", "showMenu",
                        {nullptr, {{{"title", "More"}}, {{{"title", "One"}}, {{"title", "Two"}, {"checked", true}}}, g.id("menu")}});
             else
                 g.call("NativeUI", "hideMenu", json::array());
         }},
        {"update picker", "dialogs", 2,
         [](Gen& g) {
             // Changes the shape as well as the text: the list picker above has two columns of two
             // rows, and this gives three rows and one. No check is made that a picker is open.
             g.call("NativeUI", "updatePicker",
                    {{{"range", json::array({json::array({"c", "d", "e"}), json::array({"z"})})}}});
         }},
    };
}

}  // namespace sequence_sweep
