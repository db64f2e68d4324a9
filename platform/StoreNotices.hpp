#pragma once
// A store that could not be read is moved aside (kept for a person to look
// at) and replaced by an empty one. The stores tell it here; whoever runs
// the application (the executable) listens and says so.
#include <filesystem>
#include <functional>

namespace platform {

using StoreSetAsideListener =
    std::function<void(const std::filesystem::path& store, const std::filesystem::path& keptAs)>;

// Replaces the listener (none: nobody hears). It may be called from any
// thread, one call at a time.
void setStoreSetAsideListener(StoreSetAsideListener listener);

// `store` could not be read and was moved to `keptAs`.
void reportStoreSetAside(const std::filesystem::path& store, const std::filesystem::path& keptAs);

}  // namespace platform
