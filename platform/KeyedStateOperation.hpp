#pragma once
// A concurrent operation whose state its observers follow by key, as the
// network operations of the connectors report theirs.
//
// States: -1 paused, 1 ready, 2 executing, 3 finished; any other value is a
// state before the operation was made ready. Allowed changes: paused → ready;
// ready → paused or executing, → finished only once cancelled; executing →
// finished or paused; finished → nothing; from any other value → anything.
// A change is announced as will-change of the new state's key, will-change of
// the old one, did-change of the old, did-change of the new.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/OperationQueue.hpp"

namespace platform {

class KeyedStateOperation : public Operation {
public:
    enum KeyedState : int { kPaused = -1, kReady = 1, kExecuting = 2, kFinished = 3 };

    // Called with the key and false before a change, true after it; on the
    // thread that makes the change.
    using KeyObserver = std::function<void(const std::string& key, bool didChange)>;
    void addKeyObserver(KeyObserver observer);

    static bool stateTransitionIsValid(int from, int to, bool cancelled);
    // "isPaused", "isReady", "isExecuting", "isFinished"; "state" for any other value.
    static std::string keyFromState(int state);

protected:
    void announce(const std::string& key, bool didChange);
    // Announces the change around `change`, which stores the new state.
    void announceStateChange(int from, int to, const std::function<void()>& change);

private:
    std::mutex observersMutex_;
    std::vector<KeyObserver> observers_;
};

}  // namespace platform
