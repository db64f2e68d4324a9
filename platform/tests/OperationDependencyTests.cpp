/*
 * Checks how an operation queue orders work by dependency and when it runs and drops completion
 * blocks. Plain operations append their names to a shared log from the queue's threads, so the log
 * shows the order in which their bodies ran. A concurrent operation stays unfinished until the
 * test ends it by hand, which holds its dependents back for a known stretch. Tests read the log
 * only after draining the queue, because they read it without taking its mutex.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/OperationQueue.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace operation_dependency_tests {

using platform::Operation;
using platform::OperationQueue;

namespace {

struct Log {
    std::mutex mutex;
    std::vector<std::string> order;
    void add(const std::string& s) {
        std::lock_guard lock(mutex);
        order.push_back(s);
    }
};

class Named : public Operation {
public:
    Named(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
    void main() override { log_.add(name_); }

private:
    Log& log_;
    std::string name_;
};

// A concurrent operation that finishes when the test says so.
class Held : public Operation {
public:
    bool isConcurrent() const override { return true; }
    // Returning from here does not finish the operation; only end() does. The flag is atomic
    // because the test thread spins on it.
    void start() override { started = true; }
    void end() { reportFinished(); }
    std::atomic<bool> started{false};
};

class OperationDependencyTest : public qvtest::PlatformTest {};

TEST_F(OperationDependencyTest, AnOperationWaitsForItsDependenciesWhileOthersPassIt) {
    Log log;
    // With one place, `free` can finish only if the waiting `dependent` does not occupy that
    // place.
    OperationQueue queue(1);
    auto first = std::make_shared<Held>();
    auto dependent = std::make_shared<Named>(log, "dependent");
    auto free = std::make_shared<Named>(log, "free");
    dependent->addDependency(first);
    dependent->addDependency(first);  // once only
    // Depending on itself is ignored, otherwise the operation could never become ready. The count
    // stays at 1.
    dependent->addDependency(dependent);
    ASSERT_EQ(dependent->dependencies().size(), 1u);
    EXPECT_FALSE(dependent->isReady());

    OperationQueue other;
    other.addOperation(first);       // runs elsewhere; `dependent` waits for it across queues
    queue.addOperation(dependent);
    queue.addOperation(free);        // added later, ready first
    while (!free->isFinished()) std::this_thread::yield();
    // This cannot race, since `first` has not been ended yet.
    EXPECT_FALSE(dependent->isFinished());
    while (!first->started) std::this_thread::yield();
    first->end();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(log.order, (std::vector<std::string>{"free", "dependent"}));

    // Removing the only dependency makes an operation ready at once.
    auto blocker = std::make_shared<Held>();
    auto waiter = std::make_shared<Named>(log, "waiter");
    waiter->addDependency(blocker);
    queue.addOperation(waiter);
    // The blocker is never queued, so without this removal the wait below would not return.
    waiter->removeDependency(blocker);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(log.order.back(), "waiter");
}

TEST_F(OperationDependencyTest, ACompletionBlockRunsOnceAndIsLetGoUnlessItReplacedItself) {
    Log log;
    auto op = std::make_shared<Named>(log, "op");
    // The operation holds the block, so a strong capture would form a cycle for as long as the
    // block is kept.
    std::weak_ptr<Operation> weak = op;
    op->setCompletionBlock([&log, weak] {
        log.add("done");
        if (auto self = weak.lock()) { EXPECT_TRUE(self->completionBlock() != nullptr); }
    });
    OperationQueue queue;
    queue.addOperation(op);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(log.order, (std::vector<std::string>{"op", "done"}));
    // The block was still set while it ran and is cleared afterwards, which releases its captures.
    EXPECT_FALSE(op->completionBlock());

    auto replacing = std::make_shared<Named>(log, "r");
    std::weak_ptr<Operation> weakR = replacing;
    replacing->setCompletionBlock([weakR] {
        if (auto self = weakR.lock()) self->setCompletionBlock([] {});
    });
    queue.addOperation(replacing);
    queue.waitUntilAllOperationsAreFinished();
    // Clearing spares a block installed during the run, so the replacement is still there.
    EXPECT_TRUE(replacing->completionBlock() != nullptr);
}

}  // namespace

}  // namespace operation_dependency_tests
