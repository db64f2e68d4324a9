/*
 * Moves an unreadable store to a free name and tells one process-wide listener. setStoreAside
 * picks the name, renames the store and then its companions, and last calls reportStoreSetAside,
 * which runs the listener on the calling thread. One mutex guards the listener both while it is
 * replaced and while it runs.
 */
#include "platform/StoreNotices.hpp"

#include <mutex>
#include <string>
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
    // Held while the listener runs, so the listener must not set a listener or report a store
    // itself: a std::mutex cannot be locked twice by one thread.
    std::lock_guard lock(s.mutex);
    if (s.listener) s.listener(store, keptAs);
}

namespace {

// Whether anything, a dangling link included, has this name.
bool nameTaken(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

std::optional<std::filesystem::path> setStoreAside(const std::filesystem::path& store, const SetAsideNames& names) {
    const std::string base = store.string() + names.suffix;
    std::string kept;
    for (unsigned long n = 1;; ++n) {
        kept = n == 1 && !names.numberFirst ? base : base + "-" + std::to_string(n);
        bool taken = nameTaken(kept);
        // A leftover companion of an earlier copy rules the name out too, since renaming onto it
        // could replace it.
        for (const auto& companion : names.companions) taken = taken || nameTaken(kept + companion);
        if (!taken) break;
    }
    std::error_code ec;
    // The store goes first: if it cannot move, its companions stay beside it.
    std::filesystem::rename(store, kept, ec);
    if (ec) return std::nullopt;
    for (const auto& companion : names.companions) {
        const std::filesystem::path from = store.string() + companion;
        if (nameTaken(from)) std::filesystem::rename(from, kept + companion, ec);
    }
    reportStoreSetAside(store, kept);
    return std::filesystem::path(kept);
}

}  // namespace platform
