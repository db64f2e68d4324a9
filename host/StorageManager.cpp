#include "host/StorageManager.hpp"

#include <nlohmann/json.hpp>

#include "platform/FileUtil.hpp"

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<StorageManager>> stores;
    std::weak_ptr<StorageManager> active;
};

Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

}  // namespace

std::shared_ptr<StorageManager> StorageManager::storageWithDomain(const std::string& domain) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto& slot = r.stores[domain];
    if (!slot) slot = std::make_shared<StorageManager>(domain);
    return slot;
}

std::shared_ptr<StorageManager> StorageManager::activeStorageWithDomain(const std::string& domain) {
    auto store = storageWithDomain(domain);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.active = store;
    return store;
}

std::shared_ptr<StorageManager> StorageManager::activeStorage() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.active.lock();
}

bool StorageManager::serializeStorageWithDomain(const std::string& domain) {
    std::shared_ptr<StorageManager> store;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.stores.find(domain);
        if (it == r.stores.end()) return false;
        store = it->second;
    }
    return store->serialize();
}

void StorageManager::resetForTesting() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.stores.clear();
    r.active.reset();
}

long long StorageManager::length() const {
    std::lock_guard lock(mutex_);
    return static_cast<long long>(items_.size());
}

std::optional<std::string> StorageManager::getItem(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

bool StorageManager::setItemPersistent(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    items_[key] = value;
    return writeLocked();
}

void StorageManager::setItem(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    items_[key] = value;
}

bool StorageManager::removeItem(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (items_.erase(key) == 0) return true;
    return writeLocked();
}

bool StorageManager::clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
    return writeLocked();
}

std::vector<std::string> StorageManager::getAllKeys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> keys;
    keys.reserve(items_.size());
    for (const auto& [k, v] : items_) keys.push_back(k);
    return keys;
}

void StorageManager::setRootPath(const std::filesystem::path& root) {
    std::lock_guard lock(mutex_);
    if (root == root_) return;
    root_ = root;
    auto bytes = platform::readFile(root_ / kFileName);
    if (!bytes) return;
    auto doc = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!doc.is_object()) return;
    auto items = doc.find("items");
    if (items == doc.end() || !items->is_object()) return;
    for (const auto& [k, v] : items->items())
        if (v.is_string()) items_.emplace(k, v.get<std::string>());  // in-memory entries win
}

std::filesystem::path StorageManager::rootPath() const {
    std::lock_guard lock(mutex_);
    return root_;
}

bool StorageManager::serialize() {
    std::lock_guard lock(mutex_);
    return writeLocked();
}

bool StorageManager::writeLocked() {
    if (root_.empty()) return false;
    nlohmann::json doc = {{"domain", domain_}, {"items", nlohmann::json::object()}};
    for (const auto& [k, v] : items_) doc["items"][k] = v;
    const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::error_code ec;
    std::filesystem::create_directories(root_, ec);
    return platform::writeFileAtomically(root_ / kFileName, std::vector<std::uint8_t>(text.begin(), text.end()));
}
