/*
 * Exercises the operation queue's limit, start order, cancellation by creating thread and
 * completion reports, along with percent escaping and the application's network indicator. Plain
 * steps record themselves and then block on a shared gate, so a test can look at the queue while a
 * known number of them are running. Concurrent operations are ended explicitly instead. The usual
 * order is to add operations, spin until the expected ones have started, check the counts, then
 * open the gate or end them and drain the queue.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/AsciiText.hpp"
#include "platform/OperationQueue.hpp"
#include "platform/UIApplication.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace operation_queue_tests {

using platform::Operation;
using platform::OperationQueue;

namespace {

// A gate the test opens; operations wait on it while it is shut.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        // The predicate covers both spurious wakeups and a gate opened before the wait began, in
        // which case the call returns at once.
        cv.wait(lock, [this] { return open; });
    }
    void release() {
        {
            // Changing the flag under the mutex stops a waiter from testing it, missing the
            // notification and then sleeping for good.
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

// Records its start order and how many ran at once.
struct Shared {
    Gate gate;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
};

class Step : public Operation {
public:
    // The shared state is held by reference, so it must outlive the queue. The tests declare it
    // first, which destroys it last.
    Step(Shared& s, int id) : s_(s), id_(id) {}
    void main() override {
        {
            std::lock_guard lock(s_.mutex);
            s_.order.push_back(id_);
        }
        int now = ++s_.running;
        int peak = s_.peak.load();
        // Raises the peak without losing a concurrent update. A failed exchange reloads `peak`:
        // with now = 3 and a stale 1, finding 2 tries again, while finding 3 ends the loop.
        while (now > peak && !s_.peak.compare_exchange_weak(peak, now)) {
        }
        // Blocking comes after the counters are updated, so the test sees `running` reach the
        // limit while the gate is shut.
        s_.gate.wait();
        --s_.running;
    }

private:
    Shared& s_;
    int id_;
};

// A concurrent operation that ends only when told to, from another thread.
class Manual : public Operation {
public:
    bool isConcurrent() const override { return true; }
    void start() override { started = true; }
    void end() { reportFinished(); }
    std::atomic<bool> started{false};
};

class OperationQueueTest : public qvtest::PlatformTest {};

TEST_F(OperationQueueTest, RunsInOrderAtMostTheLimitAtOnce) {
    Shared s;
    OperationQueue queue(3);
    std::vector<std::shared_ptr<Operation>> ops;
    for (int i = 0; i < 10; ++i) {
        ops.push_back(std::make_shared<Step>(s, i));
        queue.addOperation(ops.back());
    }
    // The count covers running and waiting operations alike. None can finish while the gate is
    // shut, so all ten are still there.
    EXPECT_EQ(queue.operationCount(), 10u);
    while (s.running.load() < 3) std::this_thread::yield();
    EXPECT_EQ(queue.runningCount(), 3u);
    s.gate.release();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue.operationCount(), 0u);
    EXPECT_LE(s.peak.load(), 3);
    // With one at a time the order of starting is the order of adding.
    Shared serial;
    // Opened beforehand so that the steps pass straight through.
    serial.gate.release();
    OperationQueue one(1);
    for (int i = 0; i < 5; ++i) one.addOperation(std::make_shared<Step>(serial, i));
    one.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(serial.order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(serial.peak.load(), 1);
}

TEST_F(OperationQueueTest, AConcurrentOperationHoldsItsPlaceUntilItReportsFinished) {
    OperationQueue queue(1);
    auto first = std::make_shared<Manual>();
    auto second = std::make_shared<Manual>();
    std::atomic<int> completions{0};
    first->setCompletionBlock([&] { ++completions; });
    queue.addOperation(first);
    queue.addOperation(second);
    while (!first->started) std::this_thread::yield();
    // The single place is still taken by `first`, whose start() has returned but which has not
    // reported finished.
    EXPECT_FALSE(second->started);
    EXPECT_FALSE(first->isFinished());

    // Ending from another thread shows that the blocked wait below is woken by the report itself.
    std::thread ender([&] { first->end(); });
    first->waitUntilFinished();  // wakes on the other thread's report
    ender.join();
    EXPECT_TRUE(first->isFinished());
    while (!second->started) std::this_thread::yield();
    second->end();
    second->end();  // a second report changes nothing
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(completions.load(), 1);
}

TEST_F(OperationQueueTest, CancelsOnlyTheOperationsCreatedOnTheGivenThread) {
    Shared s;
    OperationQueue queue(1);
    auto blocker = std::make_shared<Step>(s, 0);
    queue.addOperation(blocker);
    std::shared_ptr<Operation> mine = std::make_shared<Step>(s, 1), theirs;
    // Constructed on the other thread but added from this one, so the id checked below belongs to
    // the creator and not to the thread that queued it.
    std::thread other([&] { theirs = std::make_shared<Step>(s, 2); });
    // Joining first makes the pointer written by that thread visible here.
    other.join();
    queue.addOperation(mine);
    queue.addOperation(theirs);
    const auto otherId = theirs->createdThread();
    EXPECT_NE(otherId, std::this_thread::get_id());

    // The blocker holds the only place behind the shut gate, so `theirs` has not started when it
    // is cancelled.
    queue.cancelOperationsCreatedOn(otherId);
    EXPECT_TRUE(theirs->isCancelled());
    EXPECT_FALSE(mine->isCancelled());
    EXPECT_FALSE(blocker->isCancelled());
    s.gate.release();
    queue.waitUntilAllOperationsAreFinished();
    // A cancelled plain operation skips its work but still finishes.
    EXPECT_EQ(s.order, (std::vector<int>{0, 1}));
    EXPECT_TRUE(theirs->isFinished());
    // A finished operation is not queued again.
    queue.addOperation(theirs);
    EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(PercentEscape, KeepsOnlyLettersDigitsAndTheGivenCharacters) {
    EXPECT_EQ(platform::percentEscape("[\"a b\",{\"k\":1.5}]", "-._~"), "%5B%22a%20b%22%2C%7B%22k%22%3A1.5%7D%5D");
    EXPECT_EQ(platform::percentEscape("-._~!*'();:@&=+$,/?%#", "-._~"),
              "-._~%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23");
    // Escaping works byte by byte: the three UTF-8 bytes of one character become three escapes,
    // and the control byte 7F is escaped too.
    EXPECT_EQ(platform::percentEscape("\xe4\xb8\xad\x7f", "-._~"), "%E4%B8%AD%7F");
    // The explicit length keeps the embedded zero byte, where a plain literal would end at it.
    EXPECT_EQ(platform::percentEscape(std::string("a\0b", 3), "-._~"), "a%00b");
}

TEST_F(OperationQueueTest, NetworkIndicatorIsSafeToSetFromManyThreads) {
    auto& app = platform::UIApplication::shared();
    EXPECT_FALSE(app.networkActivityIndicatorVisible());
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&app, i] {
            // Odd and even threads finish on opposite values, so the state after joining depends
            // on timing. The test therefore sets it once more before checking.
            for (int n = 0; n < 1000; ++n) app.setNetworkActivityIndicatorVisible((n + i) % 2 == 0);
        });
    for (auto& t : threads) t.join();
    app.setNetworkActivityIndicatorVisible(true);
    EXPECT_TRUE(app.networkActivityIndicatorVisible());
    // The application object is shared by the whole process, so the indicator is put back to
    // hidden.
    app.reset();
    EXPECT_FALSE(app.networkActivityIndicatorVisible());
}

}  // namespace

}  // namespace operation_queue_tests
