/*
 * Keeps a list of observers and hands each posted notification to the matching ones, on the thread
 * that posts it. One mutex guards the observer list, the record of posted notifications and the
 * token counter, but handlers run with it released. Each entry shares an alive flag with the
 * copies a post takes, so a removal also reaches deliveries already under way.
 */
#include "platform/NotificationCenter.hpp"

namespace platform {

namespace {
// The record of posted notifications is a test handle; in a long-running
// process it keeps only the most recent ones instead of growing without end.
constexpr std::size_t kPostedKept = 4096;
}  // namespace

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, const void* object,
                                                          Handler handler) {
    std::lock_guard lock(mutex_);
    Token token = next_++;
    entries_.push_back(Entry{token, name, object, std::make_shared<Handler>(std::move(handler)),
                             std::make_shared<bool>(true)});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->token == token) {
            *it->alive = false;
            entries_.erase(it);
            return;
        }
    }
}

void NotificationCenter::post(const std::string& name, const void* object, nlohmann::json userInfo) {
    Notification note{name, object, std::move(userInfo)};
    std::vector<Entry> snapshot;
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(note);
        // Trims in bulk: at 8193 records the oldest 4097 go and 4096 stay, so the cost of shifting
        // is spread over many posts.
        if (posted_.size() > 2 * kPostedKept)
            posted_.erase(posted_.begin(), posted_.end() - static_cast<std::ptrdiff_t>(kPostedKept));
        for (const auto& e : entries_)
            if ((e.name.empty() || e.name == name) && (!e.object || e.object == object)) snapshot.push_back(e);
    }
    for (const auto& e : snapshot) {
        {
            // Covers only the flag check: the mutex is not recursive, so a handler that posts,
            // adds or removes would deadlock if called under it.
            std::lock_guard lock(mutex_);
            if (!*e.alive) continue;
        }
        (*e.handler)(note);
    }
}

std::vector<Notification> NotificationCenter::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

void NotificationCenter::clearPosted() {
    std::lock_guard lock(mutex_);
    posted_.clear();
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void NotificationCenter::reset() {
    std::lock_guard lock(mutex_);
    // Flags are cleared before the entries go, so a post still working through its snapshot skips
    // them.
    for (auto& e : entries_) *e.alive = false;
    entries_.clear();
    posted_.clear();
}

}  // namespace platform
