/*
 * Keeps type-erased hooks in a class's attachment map, with lookup and attachment sharing one
 * process-wide mutex.
 */
#include "APSecSecuritySDK/Sources/token/ClassHooks.hpp"

#include <mutex>

#include "platform/ObjectRuntime.hpp"

namespace apsec::detail {

namespace {

std::mutex& hooksMutex() {
    static auto* m = new std::mutex();  // lives as long as the process
    return *m;
}

}  // namespace

std::shared_ptr<void> findClassHook(const std::string& className, const std::string& hookName) {
    platform::ClassInfo* cls = platform::classFromString(className);
    if (!cls) return nullptr;
    std::lock_guard lock(hooksMutex());
    auto it = cls->attachments.find(hookName);
    // The pointer is copied under the lock, so the caller's hook stays alive if another replaces
    // it later.
    return it == cls->attachments.end() ? nullptr : it->second;
}

void attachClassHook(platform::ClassInfo* cls, const std::string& hookName, std::shared_ptr<void> hook,
                     bool keepExisting) {
    if (!cls) return;
    std::lock_guard lock(hooksMutex());
    auto& slot = cls->attachments[hookName];
    // A slot just created by the line above is null, so keepExisting still fills it.
    if (keepExisting && slot) return;
    slot = std::move(hook);
}

}  // namespace apsec::detail
