/*
 * Pins down how the shared main loop orders work: queued tasks run when the test drains the loop,
 * and timers follow a virtual clock that the test moves with advance. Background closures run on
 * other threads and hand results back through async or syncOnMain, which the test thread serves
 * while it drains the loop. Since that thread acts as the main thread, a test must drain the loop
 * before it reads what a task wrote. The serial queue is checked apart from the loop.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/MainLoop.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace main_loop_tests {

using platform::MainLoop;
using platform::SerialQueue;

namespace {

class MainLoopTest : public qvtest::PlatformTest {
protected:
    MainLoop& loop = MainLoop::shared();
};

}  // namespace

TEST_F(MainLoopTest, TimersFireInDueOrderOnlyWhenTheClockMoves) {
    std::vector<std::string> fired;
    loop.after(30, [&] { fired.push_back("c@" + std::to_string(loop.now())); });
    loop.after(10, [&] { fired.push_back("a@" + std::to_string(loop.now())); });
    loop.after(10, [&] { fired.push_back("b@" + std::to_string(loop.now())); });  // same time: order set
    loop.after(0, [&] { fired.push_back("now"); });
    // Queued after the zero-delay timer yet runs before it: the loop takes waiting tasks first,
    // then timers already due.
    loop.async([&] {
        fired.push_back("task");
        loop.after(5, [&] { fired.push_back("nested@" + std::to_string(loop.now())); });
    });

    loop.runUntilIdle();
    EXPECT_EQ(fired, (std::vector<std::string>{"task", "now"}));
    EXPECT_EQ(loop.now(), 0);
    EXPECT_EQ(loop.pendingTimers(), 4u);

    loop.advance(15);
    // Inside a callback the clock reads the timer's due time, not the target: during advance(15)
    // the entries say 5 and 10, and only afterwards does now() give 15.
    EXPECT_EQ(fired, (std::vector<std::string>{"task", "now", "nested@5", "a@10", "b@10"}));
    EXPECT_EQ(loop.now(), 15);

    loop.advance(100);
    EXPECT_EQ(fired.back(), "c@30");
    EXPECT_EQ(loop.now(), 115);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(MainLoopTest, EveryRepeatsUntilCancelledEvenFromItsOwnTask) {
    std::vector<std::int64_t> ticks;
    // Declared before every() is called because the callback reads it by reference; the assignment
    // is complete before the first tick, since nothing fires until advance.
    platform::TimerId id = 0;
    id = loop.every(10, [&] {
        ticks.push_back(loop.now());
        if (ticks.size() == 3) loop.cancel(id);
    });
    std::vector<std::int64_t> other;
    auto otherId = loop.every(25, [&] { other.push_back(loop.now()); });
    auto never = loop.after(20, [&] { ADD_FAILURE() << "cancelled timer fired"; });
    loop.cancel(never);

    // Ticks fall at 10, 20 and 30, where the callback cancels itself, so 40 to 60 stay silent; the
    // other timer reaches 50 and would next fire at 75.
    loop.advance(60);
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{10, 20, 30}));
    EXPECT_EQ(other, (std::vector<std::int64_t>{25, 50}));
    loop.cancel(otherId);
    loop.cancel(otherId);  // twice is harmless
    loop.advance(100);
    EXPECT_EQ(other.size(), 2u);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(MainLoopTest, RunUntilIdleWaitsForBackgroundWorkThatPostsBack) {
    std::vector<std::string> steps;
    loop.runInBackground([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        loop.async([&] {
            EXPECT_TRUE(platform::isMainThread());
            steps.push_back("first answer");
            // A second round of background work started from the answer.
            loop.runInBackground([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                loop.async([&] { steps.push_back("second answer"); });
            });
        });
    });
    // Holds however far the background thread has got: steps is touched only on this thread, by
    // tasks that wait for the loop to run, so it needs no lock.
    EXPECT_TRUE(steps.empty());
    loop.runUntilIdle();
    EXPECT_EQ(steps, (std::vector<std::string>{"first answer", "second answer"}));
}

TEST_F(MainLoopTest, SyncOnMainFromBackgroundRunsOnTheMainThread) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> after{false};
    std::thread::id mainId = std::this_thread::get_id();
    loop.runInBackground([&] {
        EXPECT_FALSE(platform::isMainThread());
        loop.syncOnMain([&] { ranOnMain = platform::isMainThread() && std::this_thread::get_id() == mainId; });
        after = ranOnMain.load();  // syncOnMain returned only after the task ran
    });
    // The worker is blocked in syncOnMain until this call runs its task; waiting for the worker in
    // any other way here would deadlock.
    loop.runUntilIdle();
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(after);

    bool inlineRan = false;
    loop.syncOnMain([&] { inlineRan = true; });  // from the main thread: inline
    EXPECT_TRUE(inlineRan);
}

// A task that throws on the main queue releases the thread that waits for it
// with the exception; the loop does not hang on the waiting background work.
TEST_F(MainLoopTest, SyncOnMainHandsAThrowingTasksExceptionToTheWaiter) {
    std::atomic<bool> caught{false};
    loop.runInBackground([&] {
        try {
            loop.syncOnMain([] { throw std::runtime_error("page went away"); });
        } catch (const std::runtime_error& e) {
            caught = std::string(e.what()) == "page went away";
        }
    });
    loop.runUntilIdle();
    EXPECT_TRUE(caught.load());
}

TEST_F(MainLoopTest, SerialQueueKeepsOrderAndKnowsItsLabel) {
    SerialQueue queue("com.test.serial");
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> concurrent{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            // A count above 1 means that two tasks were inside at once; the short sleeps at 0, 50,
            // 100 and 150 give a second one time to show up.
            if (++concurrent > 1) overlapped = true;
            if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            {
                std::lock_guard lock(m);
                order.push_back(i);
            }
            --concurrent;
        });
    }
    std::string label;
    queue.sync([&] {
        label = SerialQueue::currentLabel();
        queue.sync([] {});  // re-entrant sync on the same queue runs inline
    });
    EXPECT_EQ(label, "com.test.serial");
    EXPECT_EQ(SerialQueue::currentLabel(), "");
    std::lock_guard lock(m);
    ASSERT_EQ(order.size(), 200u);  // sync waited for everything queued before it
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
}

TEST_F(MainLoopTest, DroppingATaskMayTouchTheLoop) {
    // An object whose clean-up cancels its own timer or posts work, captured by
    // tasks that the loop discards.
    struct Owner {
        platform::TimerId timer = 0;
        // Runs inside the loop's own cancel or reset, so both calls re-enter the loop; dropping a
        // task while holding a non-recursive lock would deadlock here.
        ~Owner() {
            MainLoop::shared().cancel(timer);
            MainLoop::shared().async([] {});
        }
    };
    auto owner = std::make_shared<Owner>();
    owner->timer = loop.after(1000, [] {});
    auto cancelled = loop.after(50, [owner] {});
    loop.after(60, [owner] {});
    // Two holders remain, the timers at 50 and 60, so the destructor runs in reset() and not in
    // cancel().
    owner.reset();
    loop.cancel(cancelled);  // drops one holder
    loop.reset();            // drops the last one
    EXPECT_EQ(loop.pendingTimers(), 0u);
    loop.runUntilIdle();
}

}  // namespace main_loop_tests
