#pragma once
// In-process notifications: observers by name and optional sender, delivered
// synchronously on the posting thread. Adding or removing observers while a
// notification is delivered is safe: delivery works on a snapshot, and an
// observer removed before its turn is not called.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

struct Notification {
    std::string name;
    const void* object = nullptr;   // the sender, compared by identity
    nlohmann::json userInfo;        // null when absent
};

class NotificationCenter {
public:
    using Token = std::uint64_t;
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // `object` nullptr observes every sender; `name` "" observes every name.
    Token addObserver(const std::string& name, const void* object, Handler handler);
    void removeObserver(Token token);
    void post(const std::string& name, const void* object = nullptr, nlohmann::json userInfo = nullptr);

    // Test handle: every notification posted since the last clear.
    std::vector<Notification> posted() const;
    void clearPosted();
    std::size_t observerCount() const;
    void reset();

private:
    struct Entry {
        Token token;
        std::string name;
        const void* object;
        std::shared_ptr<Handler> handler;
        std::shared_ptr<bool> alive;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<Notification> posted_;
    Token next_ = 1;
};

}  // namespace platform
