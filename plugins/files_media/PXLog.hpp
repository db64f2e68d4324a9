#pragma once
// The debug log chain: lines go to "px.log" in the log directory; a file
// holding 10240 bytes or more of lines links to the next numbered file
// ("px0.log", "px1.log", ...) with FF FF FF FF, the next name, FF FF FF FF.
// Resigning active links the current numbered file back to "px.log".
//
// Lines are written in the order they were handed in; write steps and the
// chain closing never interleave. Lines handed in while a background drain is
// already under way join it instead of starting background work of their own.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/NotificationCenter.hpp"

inline constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* kPXLogCurrentFileNameKey = "kPXLogCurrentFileNameKey";

class PXLog {
public:
    static constexpr std::uint64_t kFileLimit = 10240;

    // The single instance; the first call's directory is kept.
    static PXLog& sharedInstanceWithPath(const std::string& directory);
    ~PXLog();

    // Queues one line and hands its write step to the host's background work.
    void logToPXDebugConsole(const std::string& line);
    // Records the name as current, replaces any file of that name with an empty one; its path.
    std::string genLogFile(const std::string& name);
    void appWillResignActiveNotification();

    const std::string& logRootPath() const { return logRootPath_; }
    std::uint64_t writeByteLength() const;
    std::uint64_t logFileIndex() const;
    std::string currentLogFilePath() const;

    // Tests: forgets the instance (closing its file) so the next call makes a new one.
    static void resetForTesting();

private:
    explicit PXLog(std::string directory);
    void drain();
    void writeLine(const std::string& line);
    std::FILE* createLogFile(const std::string& name, std::string& path);
    std::FILE* openEmpty(const std::string& path) const;
    bool currentFileDeleted() const;
    void saveName();
    void closeFile();

    std::string logRootPath_;
    mutable std::mutex mutex_;  // the file state below
    std::mutex queueMutex_;     // pending_ and draining_
    std::condition_variable drained_;
    std::deque<std::string> pending_;
    bool draining_ = false;
    std::FILE* currentLogFileHanle_ = nullptr;
    std::string currentLogFilePath_;
    std::uint64_t writeByteLength_ = 0;
    std::uint64_t logFileIndex_ = 0;
    std::atomic<bool> nameUnsaved_{false};  // the current name is not yet in the defaults file
    platform::NotificationCenter::Token observer_ = 0;
};
