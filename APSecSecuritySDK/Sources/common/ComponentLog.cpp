/*
 * Hands each line to the installed sink, or to standard error without one. The sink and its mutex
 * are never freed, so logging still works during static destruction.
 */
#include "APSecSecuritySDK/Sources/common/ComponentLog.hpp"

#include <cstdio>
#include <mutex>

namespace apsec {

namespace {

std::mutex& sinkMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

LogSink& currentSink() {
    static LogSink* sink = new LogSink();
    return *sink;
}

}  // namespace

void logLine(const std::string& line) {
    LogSink sink;
    {
        std::lock_guard lock(sinkMutex());
        // Copied so that the sink runs unlocked and may itself log.
        sink = currentSink();
    }
    if (sink) {
        sink(line);
        return;
    }
    std::fprintf(stderr, "[apsec] %s\n", line.c_str());
}

LogSink setLogSink(LogSink sink) {
    std::lock_guard lock(sinkMutex());
    LogSink old = std::move(currentSink());
    currentSink() = std::move(sink);
    return old;
}

}  // namespace apsec
