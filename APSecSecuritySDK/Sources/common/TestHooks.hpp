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

namespace apsec::testing {

void addProcessStateReset(std::function<void()> reset);
void forgetProcessState();

}  // namespace apsec::testing
