/*
 * Runs posted tasks and timers on the thread that drives the loop, and hands other work to a pool
 * of threads. One mutex in Impl guards the queue, the timers, the clock and the counts of
 * background work; tasks are taken out under it and run after it is released, so a task may call
 * back into the loop. Finished background work lowers its count and signals the condition variable
 * that the idle waits sleep on. SerialQueue keeps its own state and borrows a pool worker while it
 * has tasks.
 */
#include "platform/MainLoop.hpp"

#include "platform/Views.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {
// Label of the serial queue whose drain occupies this thread, empty elsewhere; SerialQueue::sync
// reads it to notice a call from its own queue.
thread_local std::string t_serialLabel;
}

struct MainLoop::Impl {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Task> tasks;
    struct Timer {
        std::int64_t due;
        std::int64_t interval;  // 0: one-shot
        Task task;
    };
    // Ordered by (due, id) so timers that fall due together fire in the order set.
    std::map<std::pair<std::int64_t, TimerId>, Timer> timers;
    std::map<TimerId, std::pair<std::int64_t, TimerId>> timerKeys;
    TimerId nextTimer = 1;
    std::int64_t clock = 0;
    std::size_t inFlight = 0;
    std::size_t detached = 0;  // runDetached work, not waited for by runUntilIdle
    std::map<std::uint64_t, MainLoop::WorkTag> detachedTags;
    std::uint64_t nextDetached = 0;
    std::thread::id mainThread = std::this_thread::get_id();

    // Call with the mutex held. Posted tasks go before due timers, and one call gives at most one
    // task, so a task posted by a timer runs ahead of the next timer due at the same time.
    bool popReady(Task& out) {
        if (!tasks.empty()) {
            out = std::move(tasks.front());
            tasks.pop_front();
            return true;
        }
        auto it = timers.begin();
        if (it != timers.end() && it->first.first <= clock) {
            TimerId id = it->first.second;
            Timer timer = std::move(it->second);
            timers.erase(it);
            timerKeys.erase(id);
            if (timer.interval > 0) {
                // The timer goes back into the map under its old id before its task runs, so the
                // task can cancel its own timer. With the clock at 100 and an interval of 50 it is
                // next due at 150.
                auto key = std::make_pair(clock + timer.interval, id);
                timerKeys[id] = key;
                auto copy = timer.task;
                timers.emplace(key, Timer{key.first, timer.interval, std::move(copy)});
            }
            out = std::move(timer.task);
            return true;
        }
        return false;
    }
};

MainLoop::MainLoop() : impl_(std::make_unique<Impl>()) {}

MainLoop& MainLoop::shared() {
    static MainLoop* loop = new MainLoop();  // lives for the process; threads may post late
    return *loop;
}

void MainLoop::async(Task task) {
    std::lock_guard lock(impl_->mutex);
    impl_->tasks.push_back(std::move(task));
    impl_->changed.notify_all();
}

TimerId MainLoop::after(std::int64_t ms, Task task) {
    std::lock_guard lock(impl_->mutex);
    TimerId id = impl_->nextTimer++;
    // A negative delay counts as 0, and such a timer is due at once: runUntilIdle runs it without
    // the clock moving.
    auto key = std::make_pair(impl_->clock + std::max<std::int64_t>(ms, 0), id);
    impl_->timerKeys[id] = key;
    impl_->timers.emplace(key, Impl::Timer{key.first, 0, std::move(task)});
    return id;
}

TimerId MainLoop::every(std::int64_t ms, Task task) {
    std::lock_guard lock(impl_->mutex);
    TimerId id = impl_->nextTimer++;
    // At least 1, because popReady reads an interval of 0 as one-shot.
    std::int64_t interval = std::max<std::int64_t>(ms, 1);
    auto key = std::make_pair(impl_->clock + interval, id);
    impl_->timerKeys[id] = key;
    impl_->timers.emplace(key, Impl::Timer{key.first, interval, std::move(task)});
    return id;
}

void MainLoop::cancel(TimerId id) {
    Task dropped;  // destroyed after the lock is released: its captures may use the loop
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->timerKeys.find(id);
    // Unknown ids, and one-shot timers that popReady has already taken out, end here without
    // effect.
    if (it == impl_->timerKeys.end()) return;
    auto timer = impl_->timers.find(it->second);
    if (timer != impl_->timers.end()) {
        dropped = std::move(timer->second.task);
        impl_->timers.erase(timer);
    }
    impl_->timerKeys.erase(it);
}

std::size_t MainLoop::runUntilIdle() {
    std::size_t ran = 0;
    for (;;) {
        Task task;
        {
            std::unique_lock lock(impl_->mutex);
            for (;;) {
                // Ready work is looked for before the in-flight count, both under one lock.
                // Background work posts its answers before its count drops, so a count of 0 with
                // nothing ready means no such answer is still on its way.
                if (impl_->popReady(task)) break;
                if (impl_->inFlight == 0) return ran;
                impl_->changed.wait(lock);
            }
        }
        task();
        ++ran;
    }
}

void MainLoop::advance(std::int64_t ms) {
    std::int64_t target;
    {
        std::lock_guard lock(impl_->mutex);
        target = impl_->clock + std::max<std::int64_t>(ms, 0);
    }
    runUntilIdle();
    for (;;) {
        {
            std::lock_guard lock(impl_->mutex);
            auto it = impl_->timers.begin();
            if (it == impl_->timers.end() || it->first.first > target) {
                impl_->clock = target;
                break;
            }
            // The clock stops at each due time instead of jumping to target, so timers that a task
            // sets within the span still fire. With a timer every 100 ms set at clock 0, advancing
            // by 250 stops at 100 and 200, then leaves the clock at 250 and the timer due at 300.
            impl_->clock = std::max(impl_->clock, it->first.first);
        }
        runUntilIdle();
    }
    runUntilIdle();
}

std::int64_t MainLoop::now() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->clock;
}

std::size_t MainLoop::pendingTimers() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->timers.size();
}

std::optional<std::int64_t> MainLoop::nextTimerDue(TimerId after) const {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [key, timer] : impl_->timers)
        if (key.second > after) return key.first;
    return std::nullopt;
}

TimerId MainLoop::lastTimerId() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->nextTimer - 1;
}

bool MainLoop::isMainThread() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->mainThread == std::this_thread::get_id();
}

void MainLoop::bindToCurrentThread() {
    std::lock_guard lock(impl_->mutex);
    impl_->mainThread = std::this_thread::get_id();
}

namespace {

// Posts `task` through `post` and waits until it ran. A task that throws
// still releases the waiting thread, which gets the exception; the queue
// that ran it goes on.
void postAndWait(const std::function<void(Task)>& post, const Task& task) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr failure;
    post([&] {
        try {
            task();
        } catch (...) {
            failure = std::current_exception();
        }
        // The mutex and cv live on the waiting thread's stack. Signalling under the lock keeps the
        // waiter from returning, and destroying cv, before notify_all is done.
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

void MainLoop::syncOnMain(const Task& task) {
    if (isMainThread()) {
        task();
        return;
    }
    postAndWait([this](Task t) { async(std::move(t)); }, task);
}

namespace {

// The global concurrent pool. Workers are reused; a task that finds no idle
// worker gets a new one, so a task blocked on another never waits behind it.
// A worker left idle for a while ends.
class WorkerPool {
public:
    void post(Task task) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(task));
        // A woken worker stays counted in idle_, and its task in queue_, until it holds the mutex
        // again, so the two numbers stay comparable. With one idle worker and two quick posts, the
        // first sees 1 <= 1 and wakes it; the second sees 2 > 1 and starts a thread.
        if (queue_.size() <= idle_) {
            ready_.notify_one();
            return;
        }
        lock.unlock();
        std::thread([this] { work(); }).detach();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (queue_.empty()) {
                ++idle_;
                bool got = ready_.wait_for(lock, std::chrono::seconds(5), [&] { return !queue_.empty(); });
                --idle_;
                if (!got) return;
            }
            Task next = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            next();
            // Destroys the captures while the mutex is free; a destructor that posts to the pool
            // would otherwise lock it twice.
            next = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> queue_;
    std::size_t idle_ = 0;
};

WorkerPool& workerPool() {
    static WorkerPool* pool = new WorkerPool();  // lives for the process, like its workers
    return *pool;
}

}  // namespace

void MainLoop::runInBackground(Task task) {
    {
        std::lock_guard lock(impl_->mutex);
        // Counted before the post, so that runUntilIdle called right after cannot find 0 while the
        // task waits for a worker.
        ++impl_->inFlight;
    }
    workerPool().post([this, task = std::move(task)]() mutable {
        task();
        task = nullptr;  // release captures before counting the work done
        std::lock_guard lock(impl_->mutex);
        --impl_->inFlight;
        impl_->changed.notify_all();
    });
}

void MainLoop::runDetached(Task task) {
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(impl_->mutex);
        ++impl_->detached;
        serial = ++impl_->nextDetached;
        // Taken on the calling thread, before the pool has the task, so the tag describes the
        // moment of the call and not that of the run.
        impl_->detachedTags[serial] = WorkTag{currentPageFrame(), currentPageCallbacks()};
    }
    workerPool().post([this, serial, task = std::move(task)]() mutable {
        task();
        task = nullptr;
        std::lock_guard lock(impl_->mutex);
        --impl_->detached;
        impl_->detachedTags.erase(serial);
        impl_->changed.notify_all();
    });
}

std::size_t MainLoop::detachedInFlight() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->detached;
}

std::vector<MainLoop::WorkTag> MainLoop::detachedTags() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<WorkTag> tags;
    for (const auto& [serial, tag] : impl_->detachedTags) tags.push_back(tag);
    return tags;
}

bool MainLoop::settle(std::int64_t ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(ms, 0));
    for (;;) {
        Task task;
        {
            std::unique_lock lock(impl_->mutex);
            for (;;) {
                // Ready tasks run even past the deadline, which is looked at only when nothing is
                // ready. A limit of 0 therefore still drains the queue, then reports whether
                // detached work remains.
                if (impl_->popReady(task)) break;
                if (impl_->inFlight == 0 && impl_->detached == 0) return true;
                // Work of the ordinary kind is always waited for, as runUntilIdle does.
                if (impl_->inFlight == 0 && std::chrono::steady_clock::now() >= deadline) return false;
                if (impl_->inFlight == 0) impl_->changed.wait_until(lock, deadline);
                else impl_->changed.wait(lock);
            }
        }
        task();
    }
}

void MainLoop::reset() {
    // Dropped tasks are destroyed after the lock is released: their captures may use the loop.
    std::deque<Task> tasks;
    std::map<std::pair<std::int64_t, TimerId>, Impl::Timer> timers;
    {
        std::unique_lock lock(impl_->mutex);
        impl_->changed.wait(lock, [&] { return impl_->inFlight == 0; });
        // Detached transfers end soon after they are cancelled; one that is not
        // is left to finish on its own rather than holding the next test.
        impl_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return impl_->detached == 0; });
        tasks.swap(impl_->tasks);
        timers.swap(impl_->timers);
        // nextTimer keeps its value: an id from before the reset cannot match a timer set later,
        // so cancelling it does nothing.
        impl_->timerKeys.clear();
        impl_->clock = 0;
        impl_->mainThread = std::this_thread::get_id();
    }
}

// Held by shared_ptr, which the drain copies, so queued tasks still run after the SerialQueue
// object is gone.
struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> tasks;
    bool running = false;
};

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {}

SerialQueue::~SerialQueue() = default;

void SerialQueue::async(Task task) {
    bool start = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
        // Only a post that finds no drain running starts one; while a drain is busy, further posts
        // just queue behind it.
        if (!state_->running) {
            state_->running = true;
            start = true;
        }
    }
    if (!start) return;
    // One drain at a time keeps the order; the drain counts as background work
    // so the main loop's idle wait covers it.
    MainLoop::shared().runInBackground([state = state_, label = label_] {
        t_serialLabel = label;
        for (;;) {
            Task next;
            {
                std::lock_guard lock(state->mutex);
                if (state->tasks.empty()) {
                    // Cleared under the lock that saw the queue empty: a post comes either before,
                    // and is drained here, or after, and starts a new drain.
                    state->running = false;
                    state->cv.notify_all();
                    break;
                }
                next = std::move(state->tasks.front());
                state->tasks.pop_front();
            }
            next();
        }
        // Pool threads are reused, so a label left behind would make a later sync from unrelated
        // work run inline.
        t_serialLabel.clear();
    });
}

void SerialQueue::sync(const Task& task) {
    // A task already on this queue runs the nested one inline; waiting would block the very drain
    // that has to run it.
    if (t_serialLabel == label_) {
        task();
        return;
    }
    postAndWait([this](Task t) { async(std::move(t)); }, task);
}

std::string SerialQueue::currentLabel() { return t_serialLabel; }

void failMainThreadCheck(const char* function, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: %s must run on the main thread\n", file, line, function);
    std::fflush(stderr);
    std::abort();
}

}  // namespace platform
