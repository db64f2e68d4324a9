#pragma once
// The host's file logger: lines appended to a dated file in a log directory.
// Thread-safe.
#include <mutex>
#include <string>

class SLVLOG {
public:
    SLVLOG() = default;
    // The process-wide logger (debug lines of the host).
    static SLVLOG& shared();

    void setLogPath(const std::string& directory);
    void setLogFile(const std::string& file);
    // 0: off; 1: to the file.
    void setLogType(int type);
    // "yyyy-MM-dd.log" of today (local time).
    static std::string fileNameWithDate();
    // Removes dated "yyyy-MM-dd.log" files of the log directory older than
    // `keepDays` days (by modification time), never the current file nor any
    // other file of the directory.
    void clearOutDatelog(int keepDays = 7);
    // Appends the text (a line ending is added when missing).
    void write(const std::string& text);
    void debug(const std::string& text) { write("[DEBUG] : " + text); }
    // Empties the current file.
    void clear();

    std::string logPath() const;
    std::string logFile() const;

private:
    mutable std::mutex mutex_;
    std::string path_;
    std::string file_;
    int type_ = 1;
};
