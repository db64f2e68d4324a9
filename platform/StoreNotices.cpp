#include "platform/StoreNotices.hpp"

#include <mutex>
#include <utility>

namespace platform {

namespace {

struct SetAsideListener {
    std::mutex mutex;
    StoreSetAsideListener listener;
};

SetAsideListener& setAsideListener() {
    static auto* shared = new SetAsideListener();
    return *shared;
}

}  // namespace

void setStoreSetAsideListener(StoreSetAsideListener listener) {
    auto& s = setAsideListener();
    std::lock_guard lock(s.mutex);
    s.listener = std::move(listener);
}

void reportStoreSetAside(const std::filesystem::path& store, const std::filesystem::path& keptAs) {
    auto& s = setAsideListener();
    std::lock_guard lock(s.mutex);
    if (s.listener) s.listener(store, keptAs);
}

}  // namespace platform
