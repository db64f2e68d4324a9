/*
 * Fetches the provider's token, first giving the provider a bounded time to start.
 * initAsyncUmidToken sends the start-up to a background thread, blocks its caller until the result
 * handler fires or the limit passes, and then reads the token in either case. That read looks the
 * hook up afresh and keeps nothing from the start-up. The wait limit is the only state that calls
 * share, held in an atomic so no lock is needed.
 */
#include "APSecSecuritySDK/Sources/token/ASSUmidTokenCollector.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "APSecSecuritySDK/Sources/token/ClassHooks.hpp"
#include "platform/MainLoop.hpp"

namespace apsec {

namespace {

std::atomic<std::int64_t> g_startupWaitMs{ASSUmidTokenCollector::kDefaultStartupWait.count()};

// The provider's hook, or nothing when the class or its hook is missing.
std::shared_ptr<ASSUmidTokenCollector::ProviderHook> providerHook() {
    return findClassHook<ASSUmidTokenCollector::ProviderHook>(ASSUmidTokenCollector::kProviderClassName,
                                                              ASSUmidTokenCollector::kProviderHook);
}

// The start-up's semaphore. Shared with the result handler, so a handler
// that answers after the wait gave up touches nothing freed.
struct StartupSignal {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;

    void signal() {
        std::lock_guard lock(mutex);
        signalled = true;
        cv.notify_all();
    }
    void wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        // The predicate covers a handler that fired before the wait began and wakeups without a
        // signal.
        cv.wait_for(lock, limit, [this] { return signalled; });
    }
};

void startProvider(const std::shared_ptr<ASSUmidTokenCollector::ProviderHook>& hook, std::int32_t mode) {
    auto signal = std::make_shared<StartupSignal>();
    const int environment = ASSUmidTokenCollector::providerEnvironment(mode);
    // The task owns references to the hook and the signal because it may outlive this call after a
    // timeout.
    platform::MainLoop::shared().runInBackground([hook, signal, environment] {
        try {
            hook->initWithAppkey("", environment, [signal] { signal->signal(); });
        } catch (...) {
            // A provider that throws is treated as one that never answers.
        }
    });
    // When the provider throws before its handler runs, nothing sets the flag and the caller waits
    // the full limit.
    signal->wait(ASSUmidTokenCollector::startupWaitLimit());
}

}  // namespace

int ASSUmidTokenCollector::providerEnvironment(std::int32_t mode) {
    if (mode == 1) return 1;
    if (mode == 2 || mode == 3) return 2;
    return 0;
}

std::optional<std::string> ASSUmidTokenCollector::initAsyncUmidToken(std::int32_t mode) {
    auto hook = providerHook();
    if (!hook) return std::nullopt;
    // A hook without the start-up message skips the wait, but its token is still read.
    if (hook->initWithAppkey) startProvider(hook, mode);
    return getSecurityTokenResult();
}

std::optional<std::string> ASSUmidTokenCollector::getSecurityTokenResult() {
    auto hook = providerHook();
    if (!hook || !hook->getSecurityToken) return std::nullopt;
    try {
        return hook->getSecurityToken();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> ASSUmidTokenCollector::getSyncUmid() { return getSecurityTokenResult(); }

void ASSUmidTokenCollector::setStartupWaitLimit(std::chrono::milliseconds limit) {
    // A negative limit is stored as 0, so -5 means no waiting.
    g_startupWaitMs.store(std::max<std::int64_t>(limit.count(), 0));
}

std::chrono::milliseconds ASSUmidTokenCollector::startupWaitLimit() {
    return std::chrono::milliseconds(g_startupWaitMs.load());
}

}  // namespace apsec
