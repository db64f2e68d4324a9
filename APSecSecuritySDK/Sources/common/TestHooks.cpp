/*
 * Keeps a process-wide list of reset functions and runs them on request. Entries stay registered
 * after a run, so each later call runs them again.
 */
#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"

#include <mutex>
#include <vector>

namespace apsec::testing {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::function<void()>> resets;
};

Registry& registry() {
    static Registry* r = new Registry();  // lives as long as the process
    return *r;
}

}  // namespace

void addProcessStateReset(std::function<void()> reset) {
    if (!reset) return;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.resets.push_back(std::move(reset));
}

void forgetProcessState() {
    std::vector<std::function<void()>> resets;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        // Working on a copy lets a reset register another one without deadlock.
        resets = r.resets;
    }
    for (auto& reset : resets) reset();
}

}  // namespace apsec::testing
