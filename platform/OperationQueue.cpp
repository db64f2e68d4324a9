/*
 * Runs operations on background threads, respecting their dependencies and a limit on how many run
 * at once. An added operation waits in the queue's shared state until it is ready and there is
 * room, then moves to the running list and is started on a detached thread. When it reports
 * finished, it wakes its dependents, runs its completion block and calls the hook that frees its
 * place, which starts further operations. The queue's mutex may be held while an operation's mutex
 * is taken, never the reverse, so hooks are called with the operation's mutex released.
 */
#include "platform/OperationQueue.hpp"

#include <algorithm>

#include "platform/MainLoop.hpp"

namespace platform {

Operation::Operation() : createdThread_(std::this_thread::get_id()) {}

void Operation::start() {
    // A cancelled operation skips its work but still reports finished; otherwise its dependents
    // and its queue would wait for it forever.
    if (!isCancelled()) main();
    reportFinished();
}

void Operation::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
}

bool Operation::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool Operation::isReady() const {
    std::vector<std::shared_ptr<Operation>> deps;
    {
        std::lock_guard lock(mutex_);
        // Copied so that no dependency's mutex is taken while this one is held; two operations
        // depending on each other could otherwise deadlock.
        deps = dependencies_;
    }
    return std::all_of(deps.begin(), deps.end(), [](const auto& d) { return d->isFinished(); });
}

void Operation::addDependency(const std::shared_ptr<Operation>& operation) {
    if (!operation || operation.get() == this) return;
    {
        std::lock_guard lock(mutex_);
        if (std::find(dependencies_.begin(), dependencies_.end(), operation) != dependencies_.end()) return;
        dependencies_.push_back(operation);
    }
    {
        std::lock_guard lock(operation->mutex_);
        operation->dependents_.push_back(weak_from_this());
    }
    // Also covers a dependency that finished before it had this operation on its list of
    // dependents: the queue checks again here, so that finish is not missed.
    readinessChanged();
}

void Operation::removeDependency(const std::shared_ptr<Operation>& operation) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(dependencies_.begin(), dependencies_.end(), operation);
        if (it == dependencies_.end()) return;
        dependencies_.erase(it);
    }
    readinessChanged();
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
    std::lock_guard lock(mutex_);
    return dependencies_;
}

std::function<void()> Operation::completionBlock() const {
    std::lock_guard lock(mutex_);
    return completion_;
}

// The hook locks the queue and then asks operations whether they are ready, which takes their
// mutexes, so it is copied out and called unlocked.
void Operation::readinessChanged() {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = readyHook_;
    }
    if (hook) hook();
}

bool Operation::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void Operation::waitUntilFinished() {
    std::unique_lock lock(mutex_);
    finishedChanged_.wait(lock, [this] { return finished_; });
}

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    completion_ = std::move(block);
    ++completionGeneration_;
}

// Waiters and dependents are released before the completion block runs, so waitUntilFinished may
// return while the block is still running. The place in the queue is freed only after the block,
// so a wait on the whole queue does cover it.
void Operation::reportFinished() {
    std::function<void()> completion, hook, ready;
    std::vector<std::weak_ptr<Operation>> dependents;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        // Copied, not taken: the block may clear or replace itself while it runs.
        completion = completion_;
        generation = completionGeneration_;
        hook.swap(queueHook_);
        ready.swap(readyHook_);
        dependents.swap(dependents_);
    }
    finishedChanged_.notify_all();
    for (auto& weak : dependents)
        if (auto dependent = weak.lock()) dependent->readinessChanged();
    if (completion) completion();
    {
        // A block that did not replace itself is let go once it has run.
        std::lock_guard lock(mutex_);
        // If the block set a successor while running, the generation has moved on, say from 3 to
        // 4, and the successor is kept.
        if (completionGeneration_ == generation) completion_ = nullptr;
    }
    if (hook) hook();
    // Finished while still waiting (started by hand): the queue lets it go.
    if (ready) ready();
}

struct OperationQueue::State : std::enable_shared_from_this<OperationQueue::State> {
    mutable std::mutex mutex;
    std::condition_variable changed;
    int maxConcurrent = -1;
    std::deque<std::shared_ptr<Operation>> waiting;
    std::vector<std::shared_ptr<Operation>> running;

    // Under `mutex`: starts ready waiting operations, in the order they were
    // added, while there is room.
    void startWaiting(std::unique_lock<std::mutex>& lock) {
        const auto before = waiting.size();
        // Drops operations that were started by hand and finished while still waiting here.
        std::erase_if(waiting, [](const auto& o) { return o->isFinished(); });
        if (waiting.size() != before) changed.notify_all();
        // A limit of 0 starts nothing. With a limit of 2 and three ready operations, two start and
        // the third waits until one ends. An operation that is not ready is passed over, so later
        // ones may overtake it.
        while (maxConcurrent < 0 || running.size() < static_cast<std::size_t>(maxConcurrent)) {
            auto it = std::find_if(waiting.begin(), waiting.end(), [](const auto& o) { return o->isReady(); });
            if (it == waiting.end()) break;
            auto op = *it;
            waiting.erase(it);
            // Counted as running before the lock is released below, so another thread entering
            // meanwhile cannot exceed the limit.
            running.push_back(op);
            std::weak_ptr<State> weak = weak_from_this();
            std::weak_ptr<Operation> weakOp = op;
            {
                std::lock_guard opLock(op->mutex_);
                // Holds weak pointers only: the state owns the operation, and the operation owns
                // this hook, so strong ones would keep both alive in a cycle.
                op->queueHook_ = [weak, weakOp] {
                    if (auto self = weak.lock()) self->ended(weakOp);
                };
            }
            lock.unlock();
            MainLoop::shared().runDetached([op] {
                op->start();
                // A plain operation is done when `start` returns.
                if (!op->isConcurrent()) op->reportFinished();
            });
            // The lists may have changed while unlocked, so the loop tests the limit and searches
            // from the front again.
            lock.lock();
        }
    }

    void ended(const std::weak_ptr<Operation>& weakOp) {
        std::unique_lock lock(mutex);
        auto op = weakOp.lock();
        running.erase(std::remove_if(running.begin(), running.end(),
                                     [&](const std::shared_ptr<Operation>& o) { return !op || o == op; }),
                      running.end());
        startWaiting(lock);
        changed.notify_all();
    }
};

OperationQueue::OperationQueue(int maxConcurrentOperationCount) : state_(std::make_shared<State>()) {
    state_->maxConcurrent = maxConcurrentOperationCount < 0 ? -1 : maxConcurrentOperationCount;
}

OperationQueue::~OperationQueue() = default;

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    std::unique_lock lock(state_->mutex);
    // Lowering the limit does not stop running operations; new ones just wait until enough have
    // ended.
    state_->maxConcurrent = count < 0 ? -1 : count;
    state_->startWaiting(lock);
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->maxConcurrent;
}

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
    if (!operation || operation->isFinished()) return;
    {
        std::lock_guard opLock(operation->mutex_);
        if (operation->queueHook_) return;  // already in a queue
        operation->queueHook_ = [] {};      // holds its place until started
    }
    {
        std::weak_ptr<State> weak = state_;
        std::lock_guard opLock(operation->mutex_);
        // Set before the operation joins the waiting list. A readiness change in between finds
        // nothing to start, but the startWaiting call at the end checks it anyway.
        operation->readyHook_ = [weak] {
            if (auto self = weak.lock()) {
                std::unique_lock lock(self->mutex);
                self->startWaiting(lock);
            }
        };
    }
    std::unique_lock lock(state_->mutex);
    state_->waiting.push_back(operation);
    state_->startWaiting(lock);
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::shared_ptr<Operation>> all(state_->running.begin(), state_->running.end());
    all.insert(all.end(), state_->waiting.begin(), state_->waiting.end());
    return all;
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->running.size() + state_->waiting.size();
}

std::size_t OperationQueue::runningCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->running.size();
}

void OperationQueue::cancelAllOperations() {
    // Works on a copy with the queue unlocked, because cancel is virtual and an override that
    // reports finished comes back into the queue's mutex. Cancelled operations stay in the queue
    // until they finish.
    for (auto& op : operations()) op->cancel();
}

void OperationQueue::cancelOperationsCreatedOn(std::thread::id thread) {
    for (auto& op : operations())
        if (op->createdThread() == thread) op->cancel();
}

// Must not be called from an operation of this queue, which would wait for itself.
void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->running.empty() && state_->waiting.empty(); });
}

}  // namespace platform
