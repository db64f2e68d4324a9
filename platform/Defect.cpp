/*
 * Hands each defect message to one process-wide handler, or to standard error when none is set.
 */
#include "platform/Defect.hpp"

#include <iostream>
#include <mutex>

#include <nlohmann/json.hpp>

namespace platform {

namespace {

struct DefectState {
    std::mutex mutex;
    DefectHandler handler;
};

DefectState& state() {
    static DefectState* s = new DefectState();  // lives for the process: reports may come late
    return *s;
}

void writeToStandardError(const std::string& message) {
    // Invalid UTF-8 in the message is replaced; the default error handling would throw from dump.
    std::cerr << nlohmann::json{{"error", message}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
              << std::endl;
}

}  // namespace

void reportDefect(const std::string& message) {
    DefectHandler handler;
    {
        // The handler is copied under the lock and called after it, so it may itself report or
        // install another without deadlock.
        std::lock_guard lock(state().mutex);
        handler = state().handler;
    }
    if (handler) handler(message);
    else writeToStandardError(message);
}

DefectHandler setDefectHandler(DefectHandler handler) {
    std::lock_guard lock(state().mutex);
    DefectHandler previous = std::move(state().handler);
    state().handler = std::move(handler);
    return previous;
}

}  // namespace platform
