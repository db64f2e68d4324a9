/*
 * Offers one-call keychain access by service and account. Each call fills a fresh query object,
 * runs one operation on it and drops it, so nothing carries over between calls. The accessibility
 * value is the only shared state; it sits behind its own lock and does not reach the queries.
 */
#include "APSecSecuritySDK/Sources/storage/VevUraDSSKeychain.hpp"

#include <mutex>

#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/storage/VevUraDSSKeychainQuery.hpp"

namespace apsec {

namespace {

struct Accessibility {
    std::optional<std::string> type;
};

testing::ProcessWide<Accessibility>& accessibility() {
    // Held by reference and initialised once, on first use, so callers share one value and one
    // lock.
    static auto& state = testing::newProcessWide<Accessibility>();
    return state;
}

VevUraDSSKeychainQuery queryFor(const std::string& service, const std::string& account) {
    VevUraDSSKeychainQuery q;
    q.service = service;
    q.account = account;
    return q;
}

}  // namespace

std::optional<std::string> VevUraDSSKeychain::passwordForService(const std::string& service,
                                                                 const std::string& account, ComponentError* error) {
    auto q = queryFor(service, account);
    if (!q.fetch(error)) return std::nullopt;
    // A fetch can succeed and still give none here, without an error, when the stored bytes are
    // empty or not UTF-8.
    return q.password();
}

bool VevUraDSSKeychain::deletePasswordForService(const std::string& service, const std::string& account,
                                                 ComponentError* error) {
    return queryFor(service, account).deleteItem(error);
}

bool VevUraDSSKeychain::setPassword(const std::string& password, const std::string& service,
                                    const std::string& account, ComponentError* error) {
    auto q = queryFor(service, account);
    q.setPassword(password);
    return q.save(error);
}

std::optional<nlohmann::json> VevUraDSSKeychain::accountsForService(const std::string& service) {
    VevUraDSSKeychainQuery q;
    // The account stays unset, so the query matches the service's items under whatever account.
    q.service = service;
    return q.fetchAll(nullptr);
}

std::optional<std::string> VevUraDSSKeychain::accessibilityType() {
    auto& a = accessibility();
    // The returned copy is made before the lock is released, so a concurrent set cannot change it
    // midway.
    std::lock_guard lock(a.lock);
    return a.type;
}

void VevUraDSSKeychain::setAccessibilityType(const std::optional<std::string>& type) {
    auto& a = accessibility();
    std::lock_guard lock(a.lock);
    a.type = type;
}

}  // namespace apsec
