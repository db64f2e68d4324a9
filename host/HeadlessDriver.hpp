#pragma once
// Runs the application without a screen: plays a script of page calls and
// application events, one JSON object a line, and prints every answer as one
// JSON line.
//
//   {"feature": "Storage", "action": "setItem", "args": [...], "sync": true, "frame": "<frame id>"}
//   {"event": "openURL", "url": "...", "options": {...}}     (also background, foreground,
//        resignActive, becomeActive, memoryWarning, shortcut, userActivity, rotate, terminate)
//   {"wait": 250}                                            (the main loop runs 250 ms)
//
// Answers: {"callbackId": ..., "status": 1|2, "keepCallback": bool, "payload": ..., "frame": ...},
// {"sync": {"feature": ..., "action": ...}, "result": ...} (or "text": raw text, "absent": true,
// "undefined": true), {"event": ..., "result": ...}; errors go to the error stream as {"error": ...}.
#include <iosfwd>
#include <string>

class HeadlessDriver {
public:
    HeadlessDriver(std::ostream& out, std::ostream& err);
    ~HeadlessDriver();

    // Runs one script line; false when the line could not be run.
    bool runLine(const std::string& line);
    // Runs every line of a stream; returns the number of failed lines.
    int runScript(std::istream& in);
    int failures() const { return failures_; }

    static const char* usage();

private:
    bool playLine(const std::string& line);
    // Runs the main loop until idle, reporting tasks that throw.
    void drain();
    void fail(const std::string& message);
    std::ostream& out_;
    std::ostream& err_;
    int failures_ = 0;
};
