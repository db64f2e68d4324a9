#pragma once
// Relaunch handle for tests. The component keeps process-wide caches and
// once-guards (loaded switches, cached identifiers, the once-per-process
// checks); a test that plays a relaunch forgets them all with
// `forgetProcessState()`, together with `platform::Keychain::reload()` and
// `platform::UserDefaults::reloadFromDisk()`.
//
// Each owner of such state registers one reset function, once, from the code
// that creates the state (a function-local static initialiser is the usual
// place). Registration and forgetting are thread-safe; resets run in the
// order they were registered, without the registry's lock held.
#include <functional>
#include <mutex>

namespace apsec::testing {

void addProcessStateReset(std::function<void()> reset);
void forgetProcessState();

// Process-wide state: the fields of `Fields` behind their own `lock`.
template <class Fields, class Mutex = std::mutex>
struct ProcessWide : Fields {
    Mutex lock;

    // Runs `f` on the fields with the lock held; answers what `f` does.
    template <class F>
    auto with(F&& f) {
        std::lock_guard held(lock);
        return f(static_cast<Fields&>(*this));
    }
};

// Creates one process-wide state, kept for the life of the process, whose
// fields `forgetProcessState()` puts back to their defaults under its lock.
// Call it from a function-local static initialiser.
template <class Fields, class Mutex = std::mutex>
ProcessWide<Fields, Mutex>& newProcessWide() {
    auto* state = new ProcessWide<Fields, Mutex>();  // lives as long as the process
    addProcessStateReset([state] {
        std::lock_guard lock(state->lock);
        static_cast<Fields&>(*state) = Fields{};
    });
    return *state;
}

}  // namespace apsec::testing
