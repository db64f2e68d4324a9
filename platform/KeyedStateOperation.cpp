/*
 * Passes an operation's state changes on to registered callbacks: announceStateChange turns the
 * two state numbers into keys and calls announce on both sides of the caller's change. It does not
 * consult stateTransitionIsValid, which is a separate check.
 */
#include "platform/KeyedStateOperation.hpp"

namespace platform {

void KeyedStateOperation::addKeyObserver(KeyObserver observer) {
    std::lock_guard lock(observersMutex_);
    observers_.push_back(std::move(observer));
}

void KeyedStateOperation::announce(const std::string& key, bool didChange) {
    // The copy is called with the mutex released, so an observer may itself call addKeyObserver;
    // one added that way first hears the next announcement.
    std::vector<KeyObserver> observers;
    {
        std::lock_guard lock(observersMutex_);
        observers = observers_;
    }
    for (auto& o : observers) o(key, didChange);
}

bool KeyedStateOperation::stateTransitionIsValid(int from, int to, bool cancelled) {
    switch (from) {
    case kPaused: return to == kReady;
    case kReady: return to == kPaused || to == kExecuting || (to == kFinished && cancelled);
    case kExecuting: return to == kFinished || to == kPaused;
    case kFinished: return false;
    default: return true;
    }
}

std::string KeyedStateOperation::keyFromState(int state) {
    switch (state) {
    case kPaused: return "isPaused";
    case kReady: return "isReady";
    case kExecuting: return "isExecuting";
    case kFinished: return "isFinished";
    default: return "state";
    }
}

void KeyedStateOperation::announceStateChange(int from, int to, const std::function<void()>& change) {
    const std::string oldKey = keyFromState(from), newKey = keyFromState(to);
    // Ready to executing gives isExecuting false, isReady false, the change, isReady true,
    // isExecuting true.
    announce(newKey, false);
    announce(oldKey, false);
    change();
    announce(oldKey, true);
    announce(newKey, true);
}

}  // namespace platform
