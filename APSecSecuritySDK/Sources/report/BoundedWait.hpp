#pragma once
// Runs blocking work on a detached background thread and waits for its answer
// for a limited time. The answer goes into a slot that the work and the
// waiter share: when the wait runs out the caller goes on with what the slot
// held, and a later answer lands in the slot (kept alive by the work) and is
// dropped. An exception from the work leaves the slot as it was.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/MainLoop.hpp"

namespace apsec {

template <class T>
T answerWithin(std::chrono::nanoseconds limit, T initial, std::function<T()> work) {
    struct Slot {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        T value;
    };
    auto slot = std::make_shared<Slot>();
    slot->value = std::move(initial);
    platform::MainLoop::shared().runDetached([slot, work = std::move(work)] {
        try {
            T answer = work();
            std::lock_guard lock(slot->mutex);
            slot->value = std::move(answer);
        } catch (...) {
            // The slot keeps what it held.
        }
        {
            std::lock_guard lock(slot->mutex);
            slot->finished = true;
        }
        slot->done.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    slot->done.wait_for(lock, limit, [&] { return slot->finished; });
    return slot->value;
}

}  // namespace apsec
