// The moves every feature shares: windows, the page calling again, the
// application's events, the user, the clock.
#include "app/tests/SequenceSweep.hpp"

#include "platform/AsciiText.hpp"

namespace sequence_sweep {

// Builds page calls, user acts, application events and waits as script lines, using the
// generator's state to choose and record them. Closing, moving and querying draw from the recorded
// windows and pass over the first, while replaying draws from the recorded calls. The generator
// must therefore hold at least two windows, or one call, before those steps have anything to do.
// The two helpers that open windows differ in what they record: the "window" step keeps its window
// for later steps, the closing-window helper does not.
std::string percent(const std::string& text) { return platform::percentEscape(text, "-_.~"); }

// Creates the window before showing it and returns its name without recording it. The caller
// decides whether later steps may draw it.
std::string openWindow(Gen& g) {
    const std::string w = g.obj("w");
    g.call("UI", "execMethod", {"NWindow", "NWindow", {w, {"second.html", {{"top", "0px"}}, g.id("win"), nullptr, json::object()}}});
    g.call("UI", "execMethod", {"UI", "show", {w, {"none", 0, nullptr, g.id("show")}}});
    return w;
}

// The window never enters the recorded list, so no later step can draw it after the close at the
// end. The wait of 100 lets whatever `show` started get under way before its window goes.
void overClosingWindow(Gen& g, const std::function<void(const std::string& window)>& show) {
    const std::string w = openWindow(g);
    show(w);
    g.line({{"wait", 100}});
    g.call("UI", "execMethod", {"UI", "close", {w, {"none", 0}}});
}

// A step whose precondition fails returns without adding a line, so a drawn step can be empty.
std::vector<StepKind> sharedSteps() {
    return {
        {"window", "", 3,
         [](Gen& g) {
             const std::string w = openWindow(g);
             g.m.windows.push_back(w);
         }},
        {"close window", "", 3,
         [](Gen& g) {
             if (g.m.windows.size() < 2) return;
             // Index 0 is left out, so the first window stays open: with three windows the draw
             // gives 1 or 2. The size check above also keeps the draw from being asked for a range
             // of zero.
             const std::size_t at = 1 + g.m.below(g.m.windows.size() - 1);
             const std::string w = g.m.windows[at];
             g.call("UI", "execMethod", {"UI", "close", {w, {"none", 0}}});
             // Removed so that later steps no longer draw the closed window.
             g.m.windows.erase(g.m.windows.begin() + static_cast<long>(at));
         }},
        {"again", "", 4,
         [](Gen& g) {
             if (g.m.calls.empty()) return;
             const auto& [call, from] = g.m.pick(g.m.calls);
             std::string text = call.dump();
             // Gives the repeated call fresh ids by swapping the step number they end with: from
             // step 3 to step 12, `win#3"` becomes `win#12"`. The closing quote in the pattern
             // keeps `#3"` from matching inside `#31"`. Searching on from behind the inserted text
             // also ends the loop when both numbers are equal.
             const std::string was = "#" + std::to_string(from) + "\"", now = "#" + std::to_string(g.m.step) + "\"";
             for (std::size_t at = text.find(was); at != std::string::npos; at = text.find(was, at + now.size()))
                 text.replace(at, was.size(), now);
             g.line(json::parse(text));
         }},
        {"same id again", "", 2,
         [](Gen& g) {
             // The page calls again with a callback id still waiting.
             if (g.m.calls.empty()) return;
             // The recorded line goes out unchanged, old step number included, where "again" would
             // renumber its ids.
             g.line(g.m.pick(g.m.calls).first);
         }},
        {"window move", "", 3,
         [](Gen& g) {
             if (g.m.windows.size() < 2) return;
             const std::string w = g.m.windows[1 + g.m.below(g.m.windows.size() - 1)];
             // A hidden window stays in the recorded list, so a later draw can show, load or close
             // it. Of these moves only showing carries a callback id.
             switch (g.m.below(5)) {
             case 0: g.call("UI", "execMethod", {"UI", "hide", {w, {"none", 0}}}); break;
             case 1: g.call("UI", "execMethod", {"UI", "show", {w, {"none", 0, nullptr, g.id("show")}}}); break;
             case 2: g.call("UI", "execMethod", {"UI", "setOption", {w, {{{"top", "10px"}, {"height", "50%"}}}}}); break;
             case 3: g.call("UI", "execMethod", {"UI", "load", {w, {"second.html"}}}); break;
             default: g.call("UI", "execMethod", {"UI", "evalJS", {w, {"document.title = 'x'"}}});
             }
         }},
        {"window query", "", 2,
         [](Gen& g) {
             // What a window answers later: its metrics, whether its content
             // rendered, whether it can go back or forward.
             if (g.m.windows.size() < 2) return;
             const std::string on = g.m.windows[1 + g.m.below(g.m.windows.size() - 1)];
             switch (g.m.below(4)) {
             case 0: g.call("UI", "execMethod", {"NWindow", "getMetrics", {on, {g.id("metrics")}}}); break;
             case 1:
                 // The window is named twice, as the target of the call and as its first argument.
                 g.call("UI", "execMethod",
                        {"NWindow", "checkRenderedContent", {on, {on, g.id("rendered"), {{"type", "center"}}}}});
                 break;
             case 2: g.call("UI", "execMethod", {"NWindow", "canBack", {on, {g.id("back")}}}); break;
             default: g.call("UI", "execMethod", {"NWindow", "canForward", {on, {g.id("forward")}}});
             }
             g.repeatable();
         }},
        {"back key", "", 1, [](Gen& g) { g.line({{"event", "backKey"}}); }},
        {"app event", "", 3,
         [](Gen& g) {
             static const char* const events[] = {"resignActive", "background", "foreground", "becomeActive",
                                                  "memoryWarning"};
             // The bound must equal the number of events in the array, as the bound for the waits
             // below must equal theirs.
             g.line({{"event", events[g.m.below(5)]}});
         }},
        {"user", "", 5,
         [](Gen& g) {
             const std::vector<json> lines = {
                 {{"user", "tap"}, {"index", 0}},
                 {{"user", "tap"}, {"index", 1}},
                 {{"user", "dismiss"}},
                 {{"user", "pick"}, {"kind", "datePicker"}, {"date", "2021/03/04 10:20:00"}},
                 {{"user", "type"}, {"text", "Ada"}},
                 {{"user", "select"}, {"kind", "picker"}, {"column", 0}, {"row", 1}},
             };
             g.line(g.m.pick(lines));
         }},
        {"wait", "", 4,
         [](Gen& g) {
             static const int waits[] = {100, 1000, 5000};
             g.line({{"wait", waits[g.m.below(3)]}});
         }},
    };
}

}  // namespace sequence_sweep
