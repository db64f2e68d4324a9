#pragma once
// A gate that loopback server handlers pass before they answer, so a test can
// hold replies while it acts and then let them all go. Open until `hold()`;
// `release()` opens it and wakes every waiting handler.
#include <condition_variable>
#include <mutex>

namespace qvtest {

class ReplyGate {
public:
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    // Called on a server thread: returns at once while open, else once released.
    void pass() {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return !held_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

}  // namespace qvtest
