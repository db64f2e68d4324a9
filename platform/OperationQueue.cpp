#include "platform/OperationQueue.hpp"

#include <algorithm>

#include "platform/MainLoop.hpp"

namespace platform {

Operation::Operation() : createdThread_(std::this_thread::get_id()) {}

void Operation::start() {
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
}

void Operation::reportFinished() {
    std::function<void()> completion, hook;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        completion.swap(completion_);
        hook.swap(queueHook_);
    }
    finishedChanged_.notify_all();
    if (completion) completion();
    if (hook) hook();
}

struct OperationQueue::State : std::enable_shared_from_this<OperationQueue::State> {
    mutable std::mutex mutex;
    std::condition_variable changed;
    int maxConcurrent = -1;
    std::deque<std::shared_ptr<Operation>> waiting;
    std::vector<std::shared_ptr<Operation>> running;

    // Under `mutex`: starts waiting operations while there is room.
    void startWaiting(std::unique_lock<std::mutex>& lock) {
        while (!waiting.empty() && (maxConcurrent < 0 || running.size() < static_cast<std::size_t>(maxConcurrent))) {
            auto op = waiting.front();
            waiting.pop_front();
            running.push_back(op);
            std::weak_ptr<State> weak = weak_from_this();
            std::weak_ptr<Operation> weakOp = op;
            {
                std::lock_guard opLock(op->mutex_);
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
    for (auto& op : operations()) op->cancel();
}

void OperationQueue::cancelOperationsCreatedOn(std::thread::id thread) {
    for (auto& op : operations())
        if (op->createdThread() == thread) op->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->running.empty() && state_->waiting.empty(); });
}

}  // namespace platform
