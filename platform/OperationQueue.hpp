#pragma once
// Operations and the queue that runs them on background threads.
//
// An operation runs once. A plain operation does its work in `main`; a
// concurrent one overrides `start`, declares itself concurrent and calls
// `reportFinished` when it is done (on whatever thread it ends on). The queue
// starts operations in the order they were added, at most
// `maxConcurrentOperationCount` at a time, each on a thread of the platform's
// detached pool (so a transfer may keep its thread as long as it lasts).
// An operation waits in its queue until it is ready: by default, once every
// operation it depends on has finished; a subclass with more conditions calls
// `readinessChanged` when they may have changed.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class OperationQueue;

class Operation : public std::enable_shared_from_this<Operation> {
public:
    Operation();
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Plain operations: runs `main` unless cancelled, then reports finished.
    virtual void start();
    virtual void main() {}
    // Marks the operation cancelled. The work itself decides what that means.
    virtual void cancel();
    bool isCancelled() const;

    virtual bool isConcurrent() const { return false; }
    // True once every dependency has finished.
    virtual bool isReady() const;

    // `operation` must finish before this one is ready (itself and
    // repeats are ignored). Dependencies are held strongly, dependents weakly.
    void addDependency(const std::shared_ptr<Operation>& operation);
    void removeDependency(const std::shared_ptr<Operation>& operation);
    std::vector<std::shared_ptr<Operation>> dependencies() const;
    // True once `reportFinished` ran.
    virtual bool isFinished() const;

    // Blocks the caller until the operation reports finished.
    void waitUntilFinished();
    // Runs once, on the thread that reports the operation finished; none
    // clears it. A completion block may clear or replace itself.
    virtual void setCompletionBlock(std::function<void()> block);
    std::function<void()> completionBlock() const;

    // The thread that created the operation.
    std::thread::id createdThread() const { return createdThread_; }

protected:
    // Called once by a concurrent operation when its work has ended (later
    // calls do nothing): wakes waiters, runs the completion block and frees the
    // operation's place in its queue.
    void reportFinished();
    // Tells the queue holding the operation to look at its readiness again.
    // Call it without holding a lock the operation's `isReady` takes.
    void readinessChanged();

private:
    friend class OperationQueue;
    mutable std::mutex mutex_;
    std::condition_variable finishedChanged_;
    bool cancelled_ = false;
    bool finished_ = false;
    std::function<void()> completion_;
    std::uint64_t completionGeneration_ = 0;
    std::function<void()> queueHook_;  // set by the queue running the operation
    std::function<void()> readyHook_;  // set by the queue holding the operation
    std::vector<std::shared_ptr<Operation>> dependencies_;
    std::vector<std::weak_ptr<Operation>> dependents_;
    std::thread::id createdThread_;
};

class OperationQueue {
public:
    // -1: as many at once as there are operations.
    explicit OperationQueue(int maxConcurrentOperationCount = -1);
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;

    // Queues `operation` (an operation already finished or queued elsewhere is
    // ignored).
    void addOperation(const std::shared_ptr<Operation>& operation);
    // The operations waiting or running, in the order they were added.
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t operationCount() const;
    std::size_t runningCount() const;

    void cancelAllOperations();
    // Cancels every waiting or running operation that was created on `thread`.
    void cancelOperationsCreatedOn(std::thread::id thread);
    void waitUntilAllOperationsAreFinished();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
