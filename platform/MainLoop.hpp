#pragma once
// The process's main queue, serial queues and the global concurrent pool.
//
// Everything the system defers goes through here. The main queue runs on the
// thread that owns it (the executable's main thread, or a test's thread); its
// timers run on a virtual clock that only `advance` moves, so nothing ever
// sleeps waiting for a timer. Work sent to background queues runs on real
// threads; `runUntilIdle` waits for it to finish so that answers it posts back
// to the main queue are delivered before it returns.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using Task = std::function<void()>;
using TimerId = std::uint64_t;

class MainLoop {
public:
    static MainLoop& shared();

    // Posts a task to the main queue; safe from any thread.
    void async(Task task);
    // Runs `task` on the main queue once the virtual clock has moved `ms` on.
    TimerId after(std::int64_t ms, Task task);
    // Repeats every `ms` until cancelled.
    TimerId every(std::int64_t ms, Task task);
    void cancel(TimerId id);

    // Runs posted tasks and due timers, waiting for background work in flight,
    // until nothing is left that can run without the clock moving. Returns the
    // number of tasks run.
    std::size_t runUntilIdle();
    // Moves the virtual clock by `ms`, firing due timers in order, then idles.
    void advance(std::int64_t ms);
    // Virtual milliseconds since the loop was created.
    std::int64_t now() const;
    // Pending timer count (tests).
    std::size_t pendingTimers() const;
    // The virtual time the earliest pending timer set after timer `after`
    // falls due (every timer: 0); nothing when there is none.
    std::optional<std::int64_t> nextTimerDue(TimerId after = 0) const;
    // The id of the timer set last (0: none yet).
    TimerId lastTimerId() const;

    bool isMainThread() const;
    // Makes the calling thread the main thread (tests, the executable).
    void bindToCurrentThread();

    // Runs `task` on the main queue and returns once it ran. From the main
    // thread it runs inline.
    void syncOnMain(const Task& task);

    // Background work. Each call is counted as in flight until it returns.
    void runInBackground(Task task);

    // Background work that may last as long as a peer makes it (network
    // transfers). It is counted apart: `runUntilIdle` and `advance` do not
    // wait for it, so the main queue goes on while it runs; what it posts back
    // runs whenever the main queue next runs.
    // Each piece is tagged with the page frame and the callback ids of the
    // page call running when it was started (`currentPageFrame`).
    void runDetached(Task task);
    // Detached work in flight.
    std::size_t detachedInFlight() const;
    struct WorkTag {
        std::string frameID;                   // "" outside page calls
        std::vector<std::string> callbackIds;  // none outside page calls
    };
    // The tags of the detached work in flight, oldest first.
    std::vector<WorkTag> detachedTags() const;
    // Runs the main queue like `runUntilIdle`, and also waits for detached
    // work, for at most `ms` real milliseconds. True when no work of either
    // kind is left in flight.
    bool settle(std::int64_t ms);

    // Resets the loop to a fresh state (tests only; waits for background work,
    // and for detached work up to a few seconds).
    void reset();

    struct Impl;
private:
    MainLoop();
    std::unique_ptr<Impl> impl_;
    friend class SerialQueue;
};

// A queue that runs its tasks one after another on a background thread.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Task task);
    // Runs `task` on the queue and waits for it.
    void sync(const Task& task);
    const std::string& label() const { return label_; }
    // The label of the serial queue running the caller, or "" .
    static std::string currentLabel();

private:
    struct State;
    std::string label_;
    std::shared_ptr<State> state_;
};

inline bool isMainThread() { return MainLoop::shared().isMainThread(); }

// The two ways to the main queue. `postToMain` always posts, even from the
// main thread (the task runs after the caller returns); `runOnMain` runs the
// task inline when called on the main thread and posts it otherwise.
inline void postToMain(Task task) { MainLoop::shared().async(std::move(task)); }
inline void runOnMain(Task task) {
    if (isMainThread()) task();
    else postToMain(std::move(task));
}

// Reports a main-thread check that failed and aborts.
[[noreturn]] void failMainThreadCheck(const char* function, const char* file, int line);

}  // namespace platform

// Debug builds: aborts with a message when the caller is not on the main
// thread. Release builds: nothing.
#ifdef NDEBUG
#define QV_ASSERT_MAIN_THREAD() ((void)0)
#else
#define QV_ASSERT_MAIN_THREAD() \
    (::platform::isMainThread() ? (void)0 : ::platform::failMainThreadCheck(__func__, __FILE__, __LINE__))
#endif
