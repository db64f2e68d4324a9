/*
 * Plays script lines against the application in this process and prints the outcome as JSON lines,
 * answers on one stream and errors on the other. A line is trimmed, checked and parsed, then
 * handed to the first registered line kind whose key it holds. Page answers take another path: the
 * constructor installs a sink in the engine, which prints each one as it is delivered. Line kinds,
 * shows and events sit in one process-wide registry, shared by all drivers. Timers run on virtual
 * time, which wait lines and the end of a script move forward.
 */
#include "host/HeadlessDriver.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <istream>
#include <map>
#include <ostream>
#include <vector>

#include "host/PGPlugin.hpp"
#include "host/PageDataDepth.hpp"
#include "host/SLVAppEnvironment.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/UserActors.hpp"
#include "platform/Alerts.hpp"
#include "platform/Applications.hpp"
#include "platform/Crypto.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/UIApplication.hpp"
#include "platform/Views.hpp"

using nlohmann::json;

namespace {

// Invalid UTF-8 becomes the replacement character; the library's default handler would throw
// instead, and this text is also used to report errors.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Writes `j` as dump() would, straight to `out`: a large answer is never
// held a second time as text.
void writeJSON(std::ostream& out, const json& j) {
    // The serializer sits in the library's detail namespace, outside its public interface, so a
    // library upgrade can change it.
    nlohmann::detail::serializer<json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                              json::error_handler_t::replace);
    // Not pretty-printed, non-ASCII text left as it is, no indent: the same form dump() gives,
    // always on a single line.
    writer.dump(j, false, false, 0);
}

struct LineKindEntry {
    std::string key;
    std::string usage;
    HeadlessDriver::LineKind run;
};
struct ShowEntry {
    std::string description;
    HeadlessDriver::Show show;
};
struct EventEntry {
    std::string usage;
    HeadlessDriver::Event run;
};

// `kinds` is a vector because its order decides which kind takes a line holding several keys. The
// two maps are sorted, so help and error texts list their names alphabetically.
struct Registry {
    std::vector<LineKindEntry> kinds;
    std::map<std::string, ShowEntry> shows;
    std::map<std::string, EventEntry> events;
};

// Declared ahead because the runners below read the registry, while the code that fills it needs
// those runners.
Registry& registry();

// ---- The host's own line kinds

constexpr std::int64_t kWaitRealCapMs = 5000;

// The key is known to be present, since the dispatcher picks a kind by it. The upper bound is one
// day: 24 * 60 * 60 * 1000 = 86400000 ms.
bool runWait(HeadlessDriver& d, json& msg) {
    const json& wait = msg["wait"];
    if (!wait.is_number() || wait.get<double>() < 0 || wait.get<double>() > 86400000.0) {
        d.fail("\"wait\" takes milliseconds from 0 to 86400000");
        return false;
    }
    // A fraction is cut off: 250.9 waits 250 ms, and 0.5 waits 0 ms, which still lets work in
    // flight finish.
    const auto ms = static_cast<std::int64_t>(wait.get<double>());
    // Work in flight gets its real time whatever the line's length, so a
    // reply never depends on how long the script chose to wait.
    d.runVirtualTime(ms, kWaitRealCapMs);
    // Moves the mark past timers set before or during this wait, so the run at the end of the
    // script looks for newer ones. A 3000 ms timer followed by a 1000 ms wait is therefore not
    // something the end run waits for.
    d.markWaited();
    return true;
}

bool runEvent(HeadlessDriver& d, json& msg) {
    const json& event = msg["event"];
    if (!event.is_string()) {
        d.fail("\"event\" must be a string");
        return false;
    }
    // Registered events are looked up first, so an added one takes the place of an application
    // event of the same name.
    const auto& extra = registry().events;
    auto added = extra.find(event.get<std::string>());
    json answer = added != extra.end() ? added->second.run(msg)
                                       : platform::UIApplication::shared().deliverEvent(event.get<std::string>(), msg);
    // An object with an "error" key means the event could not run, whichever side answered. An
    // error that is not a string is reported as its JSON text.
    if (answer.is_object() && answer.contains("error")) {
        d.fail(answer["error"].is_string() ? answer["error"].get<std::string>() : dump(answer["error"]));
        return false;
    }
    // Queued work runs before the event's own line is written, so page answers it sends appear
    // ahead of that line.
    platform::MainLoop::shared().runUntilIdle();
    d.writeLine(json{{"event", event}, {"result", answer}});
    return true;
}

bool runShow(HeadlessDriver& d, json& msg) {
    const json& name = msg["show"];
    const auto& shows = registry().shows;
    // A name that is not a string ends up at end() as well, so it gets the same message as an
    // unknown name.
    auto it = name.is_string() ? shows.find(name.get<std::string>()) : shows.end();
    if (it == shows.end()) {
        std::string known;
        for (const auto& [n, entry] : shows) known += (known.empty() ? "" : ", ") + n;
        d.fail("\"show\" takes one of: " + known);
        return false;
    }
    d.writeLine(json{{"show", name}, {"value", it->second.show()}});
    return true;
}

// Checks the whole call before running it: argument types, then application, frame, plugin and
// method, each with its own message. `feature` needs no test against end(), because this kind is
// chosen by the presence of that key.
bool runPageCall(HeadlessDriver& d, json& msg) {
    auto feature = msg.find("feature");
    auto action = msg.find("action");
    if (action == msg.end() || !feature->is_string() || !action->is_string()) {
        d.fail("a page call needs \"feature\" and \"action\" strings");
        return false;
    }
    json args = json::array();
    // Moved out rather than copied, as arguments can be large; the line keeps a null in their
    // place. Without the key the call gets an empty array.
    if (auto a = msg.find("args"); a != msg.end()) args = std::move(*a);
    if (!args.is_array()) {
        d.fail("\"args\" must be an array");
        return false;
    }
    bool sync = false;
    if (auto s = msg.find("sync"); s != msg.end()) {
        if (!s->is_boolean()) {
            d.fail("\"sync\" must be true or false");
            return false;
        }
        sync = s->get<bool>();
    }

    // Page calls go to the first application alone; a script line has no key to pick another.
    auto app = SLVCore::Instance().appManager().getFirstApp();
    if (!app) {
        d.fail("no application is running");
        return false;
    }
    std::shared_ptr<SLVCoreAppFrame> frame;
    // A named frame that is not open fails the line instead of falling back to the main frame,
    // which would run the call in the wrong page.
    if (auto f = msg.find("frame"); f != msg.end()) {
        if (!f->is_string()) {
            d.fail("\"frame\" must be a frame id string");
            return false;
        }
        frame = app->appWindow().getFrameByID(f->get<std::string>());
        if (!frame) {
            d.fail("no open frame \"" + f->get<std::string>() + "\"");
            return false;
        }
    } else {
        frame = app->mainFrame();
    }
    if (!frame) {
        d.fail("the application has no launch web view");
        return false;
    }
    const std::string featureName = feature->get<std::string>();
    const std::string actionName = action->get<std::string>();
    auto plugin = app->pluginFor(featureName, frame);
    if (!plugin) {
        d.fail("unknown feature \"" + featureName + "\"");
        return false;
    }
    // Asked beforehand so that a missing method fails the line without the plugin being called.
    // Names that a dispatcher method looks up itself are reported through the listener set in the
    // constructor.
    if (!plugin->respondsToPageMethod(actionName)) {
        d.fail("feature \"" + featureName + "\" has no method \"" + actionName + "\"");
        return false;
    }
    PGMethod method(std::move(args), frame->frameID());
    method.featureName = featureName;
    method.methodName = actionName;
    SyncResult result = plugin->callPageMethod(actionName, method);
    // Without "sync" the returned value is dropped; whatever the call answers later arrives
    // through the callback sink.
    if (sync) {
        json line{{"sync", {{"feature", featureName}, {"action", actionName}}}};
        // Each kind keeps its own key so a reader can tell them apart: no answer gives "absent":
        // true, undefined gives "undefined": true, and a real null gives "result": null.
        switch (result.kind()) {
        case SyncResult::Kind::None: line["absent"] = true; break;
        case SyncResult::Kind::Undefined: line["undefined"] = true; break;
        case SyncResult::Kind::Null: line["result"] = nullptr; break;
        case SyncResult::Kind::Text: line["text"] = result.text(); break;
        default: line["result"] = result.value(); break;
        }
        // Written before the loop runs, so the synchronous answer precedes those sent by work the
        // call queued. An event line does it the other way round.
        d.writeLine(line);
    }
    platform::MainLoop::shared().runUntilIdle();
    return true;
}

// ---- The platform's state

json showUnansweredCalls() {
    // Starts as an explicit array, since a default json value is null and an empty list would
    // print as null instead of []. The other list builders below do the same.
    json list = json::array();
    for (const auto& c : SLVCore::Instance().unansweredCalls())
        list.push_back({{"frame", c.frameID}, {"callbackId", c.callbackId}, {"feature", c.feature}, {"action", c.method}});
    return list;
}

json showOpenedURLs() {
    json list = json::array();
    for (const auto& o : platform::Applications::shared().openedURLs())
        list.push_back({{"url", o.url},
                        {"options", o.options},
                        {"source", o.sourceApplication},
                        {"target", o.targetApplication},
                        {"opened", o.opened}});
    return list;
}

json showPasteboard() {
    auto board = platform::Pasteboard::generalPasteboard();
    json items = json::array();
    for (const auto& item : board->items()) {
        json types = json::object();
        // An item can hold several types, each with text or raw bytes. Bytes go out as Base64
        // because JSON strings cannot carry arbitrary ones: the two bytes of "hi" print as
        // {"base64": "aGk="}.
        for (const auto& [type, value] : item) {
            if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value))
                types[type] = {{"base64", platform::crypto::base64Encode(bytes->data(), bytes->size())}};
            else
                types[type] = {{"text", std::get<std::string>(value)}};
        }
        items.push_back(std::move(types));
    }
    return {{"changeCount", board->changeCount()}, {"items", std::move(items)}};
}

// A presented controller: what it is (a page dialog as its plugin named it),
// the page frame that showed it and the page call it answers.
json describeController(const std::shared_ptr<platform::UIViewController>& vc) {
    json out;
    // Alerts are tested first because they are controllers too and may also carry a dialog kind;
    // the next branch would take those and lose their title, message and actions.
    if (auto alert = std::dynamic_pointer_cast<platform::UIAlertController>(vc)) {
        json actions = json::array();
        for (const auto& a : alert->actions()) actions.push_back(a->title());
        const bool sheet = alert->preferredStyle() == platform::UIAlertControllerStyleActionSheet;
        // The plugin's own name for the dialog wins; only without one does the style choose
        // between "actionSheet" and "alert".
        out = {{"kind", !vc->dialogKind.empty() ? vc->dialogKind : sheet ? "actionSheet" : "alert"},
               {"title", alert->title},
               {"message", alert->message},
               {"actions", std::move(actions)},
               {"frame", vc->pageFrameID}};
    } else if (!vc->dialogKind.empty()) {
        out = {{"kind", vc->dialogKind}, {"class", vc->className()}, {"frame", vc->pageFrameID}};
    } else {
        const std::string cls = vc->className();
        out = {{"kind", "controller"}, {"class", cls.empty() ? "UIViewController" : cls}, {"frame", vc->pageFrameID}};
    }
    // Done after the branches, so all three shapes go through it; `out` has to be an object by
    // now.
    host::UserActors::nameCall(out, vc->pageCallbackIds);
    return out;
}

json showPresented() {
    json list = json::array();
    // Without a key window there are no controllers to list, but alert views are still gathered
    // below, as they do not hang on the window's presentations.
    if (auto window = platform::UIApplication::shared().keyWindow())
        for (const auto& shown : window->presentations()) list.push_back(describeController(shown.presented));
    for (const auto& view : platform::AlertTester::visibleAlertViews()) {
        json buttons = json::array();
        for (long long i = 0; i < view->numberOfButtons(); ++i) buttons.push_back(view->buttonTitleAtIndex(i));
        list.push_back({{"kind", view->dialogKind.empty() ? "alertView" : view->dialogKind},
                        {"title", view->title},
                        {"message", view->message},
                        {"buttons", buttons},
                        {"frame", view->pageFrameID}});
        // A dialog kind replaces "alertView" in "kind", so this flag is what still shows that the
        // dialog is an alert view.
        if (!view->dialogKind.empty()) list.back()["legacy"] = true;
        host::UserActors::nameCall(list.back(), view->pageCallbackIds);
    }
    return list;
}

json showAppState() {
    static const char* const kStatus[] = {"active", "inactive", "background"};
    auto& application = platform::UIApplication::shared();
    json state{{"statusBarHidden", application.isStatusBarHidden()},
               {"statusBarStyle", application.statusBarStyle()},
               {"orientation", application.statusBarOrientation()},
               {"fullScreen", SLVCoreUIState::shared().isFullScreen()}};
    // With no application running "appStatus" is left out, while the status bar fields are still
    // given.
    if (auto app = SLVCore::Instance().appManager().getFirstApp()) {
        const int status = SLVAppEnvironment::of(*app).appStatus;
        // The index is checked before the table is read: 1 prints "inactive", and a value outside
        // 0 to 2, such as 7, prints as the number itself.
        state["appStatus"] = status >= 0 && status < 3 ? json(kStatus[status]) : json(status);
    }
    return state;
}

// Fills the registry it is given instead of calling the add functions: they go through registry(),
// whose static is still being initialised at this point, and entering it again is undefined
// behaviour. The order of the kinds matters: a line with both "wait" and "feature" runs as a wait.
void addBuiltIns(Registry& r) {
    r.kinds.push_back({"wait", R"(a pause:       {"wait": 250}   the main loop runs 250 virtual milliseconds: work in flight
                 finishes first (up to 5 s of real time a line), then the clock moves to each
                 timer due, letting what it starts finish, and on to the end)", runWait});
    r.kinds.push_back({"event", R"(an app event:  {"event": "openURL", "url": "quorveldemo://safepay/?result=ok", "options": {}}
                 also "background", "foreground", "resignActive", "becomeActive", "memoryWarning",
                 "shortcut" ({"item": {...}}), "userActivity" ({"activity": {"webpageURL": ...}}),
                 "rotate" ({"orientation": 3}), "terminate")",
                       runEvent});
    r.kinds.push_back({"show", R"(a look:        {"show": "pasteboard"}   prints {"show": ..., "value": ...}, a part of the
                 platform's state (names below))",
                       runShow});
    r.kinds.push_back({"feature", R"(a page call:   {"feature": "Storage", "action": "setItem", "args": ["k", "v"], "sync": true}
                 "sync" defaults to false; "frame" names the calling web view (default: the launch
                 web view); for asynchronous calls the callback id is usually args[0].)",
                       runPageCall});
    r.shows["unanswered"] = {"the page calls not answered yet: frame, callbackId, feature, action", showUnansweredCalls};
    r.shows["openedURLs"] = {"every URL opened toward another app, in order, with its options and who opened it",
                             showOpenedURLs};
    r.shows["pasteboard"] = {"the general pasteboard: its change count and each item's types (text, or bytes as Base64)",
                             showPasteboard};
    r.shows["presented"] = {"alerts, action sheets and controllers on screen, outermost first, then alert views; "
                            "each names the page frame that showed it (\"frame\", \"\" for the application's own)",
                            showPresented};
    r.shows["appState"] = {"the application's state (active, inactive, background) and the status bar's",
                           showAppState};
}

// Built on first use, so other layers can register entries before any driver exists, even from
// static initialisers. It is never deleted, so it also outlasts the destructors of other statics.
Registry& registry() {
    static Registry* r = [] {
        auto* made = new Registry();
        addBuiltIns(*made);
        return made;
    }();
    return *r;
}

}  // namespace

// A replaced kind keeps its place in the order, so overriding one does not change which key wins
// on a line that holds several. Registration has no lock.
void HeadlessDriver::addLineKind(const std::string& key, const std::string& usage, LineKind run) {
    auto& kinds = registry().kinds;
    for (auto& k : kinds)
        if (k.key == key) {
            k = {key, usage, std::move(run)};
            return;
        }
    kinds.push_back({key, usage, std::move(run)});
}

// A name already present, a built-in one included, is overwritten.
void HeadlessDriver::addShow(const std::string& name, const std::string& description, Show show) {
    registry().shows[name] = {description, std::move(show)};
}

void HeadlessDriver::addEvent(const std::string& name, const std::string& usage, Event run) {
    registry().events[name] = {usage, std::move(run)};
}

// Both callbacks capture `this` and the streams are held by reference, so the driver must stay at
// its address, and the streams must outlive it, until the destructor has run.
HeadlessDriver::HeadlessDriver(std::ostream& out, std::ostream& err) : out_(out), err_(err) {
    // A name a dispatcher does not know fails the line as an unknown action does.
    PGPlugin::setUnknownMethodListener([this](const std::string& feature, const std::string& dispatcher,
                                              const std::string& method) {
        fail("feature \"" + feature + "\" has no method \"" + method + "\" (called through \"" + dispatcher + "\")");
    });
    // Written field by field: the payload is dumped where it is, not copied.
    // The lines are the record: the engine keeps none of its own meanwhile.
    SLVCore::Instance().setCallbackSink(
        [this](const SLVCallbackRecord& r) {
            // The object is put together by hand, so the strings and the payload go through the
            // JSON writer for quoting and escaping, while the flag and the status are written as
            // plain literals.
            out_ << "{\"callbackId\":";
            writeJSON(out_, r.callbackId);
            out_ << ",\"frame\":";
            writeJSON(out_, r.frameID);
            out_ << ",\"keepCallback\":" << (r.keepCallback ? "true" : "false") << ",\"payload\":";
            writeJSON(out_, r.payload);
            out_ << ",\"status\":" << r.status << "}\n";
            // Flushed per line, so a program reading the output sees each answer at once and loses
            // none of them if the process ends abruptly.
            out_.flush();
        },
        false);
}

// Both hooks hold `this`; left in place, the next answer or unknown method would write through a
// destroyed driver.
HeadlessDriver::~HeadlessDriver() {
    SLVCore::Instance().setCallbackSink(nullptr);
    PGPlugin::setUnknownMethodListener(nullptr);
}

// Line breaks inside strings are escaped by the writer, so the one added here is the only real one
// and each answer stays on one line.
void HeadlessDriver::writeLine(const json& line) {
    writeJSON(out_, line);
    out_ << '\n';
    out_.flush();
}

std::string HeadlessDriver::errorLine(const std::string& message) { return dump(json{{"error", message}}); }

// The count, not a return value, is the record of failure: listeners and queued tasks report here
// too, outside any line's own result.
void HeadlessDriver::fail(const std::string& message) {
    ++failures_;
    err_ << errorLine(message) << '\n';
    err_.flush();
}

void HeadlessDriver::showUnanswered() { writeLine(json{{"show", "unanswered"}, {"value", showUnansweredCalls()}}); }

bool HeadlessDriver::runLine(const std::string& raw) {
    // A plugin that throws on arguments it did not expect fails this line
    // only; the run goes on with the next one.
    try {
        return playLine(raw);
    } catch (const std::exception& e) {
        fail(std::string("the line failed: ") + e.what());
    } catch (...) {
        fail("the line failed");
    }
    // Work queued before the line threw is run now, so its answers do not mix with those of the
    // next line.
    drain();
    return false;
}

void HeadlessDriver::drain() {
    guarded([] { platform::MainLoop::shared().runUntilIdle(); });
}

void HeadlessDriver::settle() {
    guarded([this] {
        // False means the time ran out with work unfinished, which counts as one more failure.
        if (!platform::MainLoop::shared().settle(endWaitMs_))
            fail("work still in flight " + std::to_string(endWaitMs_) + " ms after the end of the script");
    });
}

bool HeadlessDriver::playLine(const std::string& raw) {
    // A NUL byte would end the parser's input early, running what comes
    // before it as if it were the whole line.
    if (raw.find('\0') != std::string::npos) {
        fail("a line holds a NUL byte");
        return false;
    }
    // Trimming the end also removes the carriage return that getline leaves on each line of a file
    // with CRLF endings.
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    std::size_t first = line.find_first_not_of(" \t");
    // Counts as a success. Leading blanks are passed over first, so an indented "  # note" is a
    // comment too.
    if (first == std::string::npos || line[first] == '#') return true;  // blank lines and comments

    // The parser recurses per level: nesting is bounded before it runs.
    if (host::jsonTextNestsDeeperThan(line, host::kMaxPageDataDepth)) {
        fail("a line nests deeper than " + std::to_string(host::kMaxPageDataDepth) + " levels");
        return false;
    }
    // Strict: anything after the value makes the line bad.
    auto msg = json::parse(line, nullptr, false);
    // With exceptions turned off the parser returns a discarded value on bad text. Valid JSON that
    // is not an object, such as [1] or 5, is refused as well.
    if (msg.is_discarded() || !msg.is_object()) {
        // The echo stops at 200 bytes. That may split a UTF-8 character, which the error line's
        // replacement of invalid bytes absorbs.
        fail("not one JSON object: " + line.substr(0, 200));
        return false;
    }
    std::string known;
    // The first kind whose key is present takes the line, and other kinds' keys on it are ignored.
    // The names passed on the way are collected for the message below.
    for (const auto& kind : registry().kinds) {
        if (msg.contains(kind.key)) return kind.run(*this, msg);
        known += (known.empty() ? "\"" : ", \"") + kind.key + "\"";
    }
    fail("a line needs one of the keys " + known + " (a page call: \"feature\" and \"action\"; see --help)");
    return false;
}

// Example: at 1000 with `ms` 250 the end is 1250. With timers due at 1100 and 1300, the clock
// moves 100 and that timer's work settles; 1300 lies past the end, so the loop stops and the clock
// moves the last 150.
void HeadlessDriver::runVirtualTime(std::int64_t ms, std::int64_t realMs, platform::TimerId newerThan) {
    auto& loop = platform::MainLoop::shared();
    const std::int64_t end = loop.now() + ms;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    // One deadline covers the whole run, so slow work early on leaves less for later steps. Once
    // it is spent the result stays at 0, never negative.
    auto realLeft = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return std::max<std::int64_t>(left.count(), 0);
    };
    // Work in flight finishes (within the real-time budget) before the clock
    // moves on, and again after every timer that falls due: a reply always
    // comes before a later timer, however slowly it travels.
    for (;;) {
        guarded([&] { loop.settle(realLeft()); });
        const auto next = loop.nextTimerDue(newerThan);
        // A timer due exactly at the end still runs.
        if (!next || *next > end) break;
        // The distance is worked out inside the step, so a retry after a throw moves only what is
        // left. A timer already overdue gives 0, as the clock cannot go back.
        guarded([&] { loop.advance(std::max<std::int64_t>(*next - loop.now(), 0)); });
    }
    if (newerThan == 0) guarded([&] { loop.advance(std::max<std::int64_t>(end - loop.now(), 0)); });
}

void HeadlessDriver::markWaited() { lastWaitTimer_ = platform::MainLoop::shared().lastTimerId(); }

// Repeats the step after each throw, so one bad task does not hold up those queued behind it. This
// ends only if a throwing task is used up by its attempt; a step that throws every time would
// never return.
void HeadlessDriver::guarded(const std::function<void()>& step) {
    for (;;) {
        try {
            step();
            return;
        } catch (const std::exception& e) {
            fail(std::string("a queued answer failed: ") + e.what());
        } catch (...) {
            fail("a queued answer failed");
        }
    }
}

int HeadlessDriver::runScript(std::istream& in) {
    int before = failures_;
    // Timers that exist before the first line, such as those set at start-up, are marked as waited
    // for, so the final run does not wait for them.
    markWaited();
    std::string line;
    while (std::getline(in, line)) runLine(line);
    // The order matters: idle work first, then transfers in flight, then timers, since each stage
    // can create work for the next.
    drain();
    settle();
    // Timers set since the last wait (by the lines after it, or by work that
    // finished while the script ended) still run, up to the end wait of
    // virtual time: a step queued by a late reply answers all the same.
    runVirtualTime(endWaitMs_, endWaitMs_, lastWaitTimer_);
    // The difference keeps failures from before the script out of the result. It counts calls to
    // fail(), including those made while finishing.
    return failures_ - before;
}

std::string HeadlessDriver::usage() {
    const Registry& r = registry();
    std::string text =
        "Script lines, one JSON object each (blank lines and lines starting with # are skipped).\n"
        "A line with anything after its object, a NUL byte, or nesting deeper than " +
        std::to_string(host::kMaxPageDataDepth) + " levels is refused.\n";
    // The page call is the common line: listed first.
    for (const auto& k : r.kinds)
        if (k.key == "feature") text += "  " + k.usage + "\n";
    for (const auto& k : r.kinds)
        if (k.key != "feature") text += "  " + k.usage + "\n";
    // Covers added events alone; the application's own names are part of the "event" kind's text.
    if (!r.events.empty()) {
        text += "Further events:\n";
        for (const auto& [name, entry] : r.events) text += "  " + entry.usage + "\n";
    }
    text += "Show names:\n";
    for (const auto& [name, entry] : r.shows) text += "  " + name + ": " + entry.description + "\n";
    // The wait shown is taken from the default constant, 10000 / 1000 = 10 s, so the text follows
    // if that constant changes.
    text += R"(Answers, one JSON object a line on standard output:
  {"callbackId": "cb1", "status": 1, "keepCallback": false, "payload": {...}, "frame": "..."}
  {"sync": {"feature": "Storage", "action": "getItem"}, "text": "string:v"}
  {"event": "openURL", "result": true}
  {"show": "openedURLs", "value": [...]}
A synchronous answer is "result" (a JSON value), "text" (raw text the page reads as it is, not
as JSON: Storage's getItem answers "string:" and the value, or "null:" for a missing key, and the
page's script takes the prefix off), "absent" (no answer) or "undefined".
A line that cannot be run prints {"error": "..."} on standard error; the run goes on and the
exit status is 1. At the end of a script the driver waits for transfers still in flight (up to
)" + std::to_string(kDefaultEndWaitMs / 1000) +
            R"( s), then runs the timers set since the last wait (up to as long of virtual time).
Example:
  {"feature": "Storage", "action": "setItem", "args": ["greeting", "hello"], "sync": true}
)";
    return text;
}
