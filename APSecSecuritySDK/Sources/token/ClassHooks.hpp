#pragma once
// Typed hooks that outside components attach to their classes in the object
// runtime ("DP", "MQPUtilInfo", "UTDevice"). The runtime guards its class
// table but not a class's attachments, so every reader and writer of these
// hooks goes through the one lock here: a hook attached while a token task
// looks for it is either seen whole or not at all.
#include <memory>
#include <string>

namespace platform {
class ClassInfo;
}

namespace apsec {

namespace detail {
std::shared_ptr<void> findClassHook(const std::string& className, const std::string& hookName);
void attachClassHook(platform::ClassInfo* cls, const std::string& hookName, std::shared_ptr<void> hook,
                     bool keepExisting);
}  // namespace detail

// The hook of that name on the named class; nothing when either is missing.
template <class Hook>
std::shared_ptr<Hook> findClassHook(const std::string& className, const std::string& hookName) {
    return std::static_pointer_cast<Hook>(detail::findClassHook(className, hookName));
}

// Attaches (or replaces) a hook on a class. With keepExisting a hook already
// there stays.
template <class Hook>
void attachClassHook(platform::ClassInfo* cls, const std::string& hookName, std::shared_ptr<Hook> hook,
                     bool keepExisting = false) {
    detail::attachClassHook(cls, hookName, std::static_pointer_cast<void>(std::move(hook)), keepExisting);
}

}  // namespace apsec
