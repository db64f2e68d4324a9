#pragma once
// Runs the application without a screen: plays a script of page calls and
// application events, one JSON object a line, and prints every answer as one
// JSON line. `usage()` describes every line kind and every show name.
//
// Line kinds and show names are registered with the driver; a layer above
// the host adds its own with `addLineKind` / `addShow` before the run.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/MainLoop.hpp"

class HeadlessDriver {
public:
    HeadlessDriver(std::ostream& out, std::ostream& err);
    ~HeadlessDriver();

    // Runs one script line; false when the line could not be run.
    bool runLine(const std::string& line);
    // Runs every line of a stream, then waits (up to the end wait) for work
    // still in flight; returns the number of failed lines.
    int runScript(std::istream& in);
    int failures() const { return failures_; }

    // Writes one answer line.
    void writeLine(const nlohmann::json& line);
    // Reports the line being run as failed: one {"error": message} line.
    void fail(const std::string& message);
    // The text of an {"error": message} line (without its line end), valid
    // JSON whatever the message holds: invalid UTF-8 is replaced.
    static std::string errorLine(const std::string& message);

    // Real milliseconds the end of a script waits for transfers in flight.
    static constexpr std::int64_t kDefaultEndWaitMs = 10000;
    void setEndWait(std::int64_t ms) { endWaitMs_ = ms; }
    // Runs `ms` of virtual time: work in flight is let finish (up to
    // `realMs` real milliseconds over the whole run) before the clock moves
    // to the next timer, and after it. `newerThan` (a timer id) limits the
    // run to timers set after that one, and leaves the clock at the last of
    // them rather than at the end.
    void runVirtualTime(std::int64_t ms, std::int64_t realMs, platform::TimerId newerThan = 0);
    // Remembers the timers set so far as waited for.
    void markWaited();

    // Prints the page calls of the run that never got their final answer:
    // {"show": "unanswered", "value": [{"frame", "callbackId", "feature", "action"}...]}.
    void showUnanswered();

    // A line kind: lines carrying `key` are run by `run`, which answers
    // whether the line ran (after calling `fail` when it did not). Kinds are
    // tried in the order added; a later kind with the same key replaces one.
    using LineKind = std::function<bool(HeadlessDriver&, nlohmann::json& line)>;
    static void addLineKind(const std::string& key, const std::string& usage, LineKind run);
    // A part of the platform's state printed by {"show": name} as
    // {"show": name, "value": show()}.
    using Show = std::function<nlohmann::json()>;
    static void addShow(const std::string& name, const std::string& description, Show show);
    // An extra name for {"event": name, ...} lines: `run` gets the whole line
    // and answers the line's "result", or {"error": text} when it cannot run.
    using Event = std::function<nlohmann::json(const nlohmann::json& line)>;
    static void addEvent(const std::string& name, const std::string& usage, Event run);

    static std::string usage();

private:
    bool playLine(const std::string& line);
    // Runs the main loop until idle, reporting tasks that throw.
    void drain();
    // Waits up to the end wait for work still in flight.
    void settle();
    // Runs a step of the main loop, reporting tasks that throw, until it
    // completes.
    void guarded(const std::function<void()>& step);
    std::ostream& out_;
    std::ostream& err_;
    int failures_ = 0;
    std::int64_t endWaitMs_ = kDefaultEndWaitMs;
    platform::TimerId lastWaitTimer_ = 0;
};
