#pragma once
// A store that could not be read is moved aside (kept for a person to look
// at) and replaced by an empty one. The stores tell it here; whoever runs
// the application (the executable) listens and says so.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using StoreSetAsideListener =
    std::function<void(const std::filesystem::path& store, const std::filesystem::path& keptAs)>;

// Replaces the listener (none: nobody hears). It may be called from any
// thread, one call at a time.
void setStoreSetAsideListener(StoreSetAsideListener listener);

// `store` could not be read and was moved to `keptAs`.
void reportStoreSetAside(const std::filesystem::path& store, const std::filesystem::path& keptAs);

// How a store's damaged copies are named: "<store><suffix>" for the first
// (or "<store><suffix>-1" when `numberFirst`), then "<store><suffix>-<n>"
// from 2 on. A companion file ("<store>-wal") moves along as the copy's name
// followed by the companion's own suffix ("<copy>-wal").
struct SetAsideNames {
    std::string suffix;
    bool numberFirst = false;
    std::vector<std::string> companions = {};
};

// Moves the damaged `store` aside under the first name that neither the copy
// nor any of its companions uses yet (an earlier copy is never replaced),
// moves the companions that exist along, and reports it. The name it was kept
// as; none when the store could not be moved (nothing reported then).
std::optional<std::filesystem::path> setStoreAside(const std::filesystem::path& store, const SetAsideNames& names);

}  // namespace platform
