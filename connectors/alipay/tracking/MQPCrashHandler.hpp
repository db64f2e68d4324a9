#pragma once
// Crash capture while a transaction is open: an uncaught C++ exception (the
// terminate hook) or one of the fatal signals SIGABRT, SIGILL, SIGSEGV,
// SIGFPE and SIGBUS is recorded as a crash event ("cs") of the open record
// before the process goes down; the handling that was in place before runs
// afterwards.
//
// The signal recorder only makes async-signal-safe calls: it writes its
// event into a crash note opened beforehand (`armNote`) with `write` and
// `backtrace_symbols_fd`. The tracker merges that note into the crashed
// record at the next transaction start. Past the 20th crash of the process
// nothing more is recorded, but the earlier handling still runs.
#include <filesystem>
#include <string>

namespace alipay {

class MQPCrashHandler {
public:
    // Saves the current terminate hook and signal actions and installs the
    // recorders. Installs nothing more while already installed.
    static void beginTrack();
    // Puts back exactly what beginTrack saved.
    static void stopTrack();
    static bool isTracking();

    // Opens (creating or emptying) the crash note the signal recorder writes
    // to; replaces the one opened before. The file is written only on a crash.
    static void armNote(const std::filesystem::path& notePath);
    // Stops writing to the note (the file stays on disk).
    static void disarmNote();
    // The note path armed now ("" when none).
    static std::filesystem::path armedNote();
    // Writes one crash event into the armed note, with only
    // async-signal-safe calls; false without a note.
    static bool writeNote(const char* name, const char* detail);

    // The crash event name of a signal: "Signal Lost <n>" with the classic
    // numbers (SIGABRT 6, SIGILL 4, SIGSEGV 11, SIGFPE 8, SIGBUS 10).
    static std::string signalEventName(int signo);

    // Crashes seen so far by this process (both recorders).
    static int crashCount();
    // Tests: a new crash count.
    static void setCrashCountForTesting(int count);
};

}  // namespace alipay
