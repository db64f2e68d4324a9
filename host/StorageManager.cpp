#include "host/StorageManager.hpp"

#include <nlohmann/json.hpp>

#include "host/SLVLog.hpp"
#include "host/StorageDatabase.hpp"
#include "platform/FileUtil.hpp"
#include "platform/StoreNotices.hpp"

namespace {

struct StoreRegistry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<StorageManager>> stores;
    std::weak_ptr<StorageManager> active;
};

StoreRegistry& storeRegistry() {
    static StoreRegistry* r = new StoreRegistry();
    return *r;
}

// Imports the earlier JSON store of `root` into the database, once: the
// file ({"domain": ..., "items": {key: value}}) is removed after its entries
// are committed, with the temporary files its atomic writes left behind. Rows
// already in the database are newer and win. A file that cannot be read
// stays for a later start; one that reads but does not parse holds nothing.
void importJSONStore(StorageDatabase& db, const std::filesystem::path& root, const std::string& ownDomain) {
    const auto path = root / StorageManager::kJSONFileName;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    auto bytes = platform::readFile(path);
    if (!bytes) return;
    const auto doc = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    std::string domain = ownDomain;
    if (doc.is_object())
        if (auto d = doc.find("domain"); d != doc.end() && d->is_string()) domain = d->get<std::string>();
    const nlohmann::json* items = nullptr;
    if (doc.is_object())
        if (auto it = doc.find("items"); it != doc.end() && it->is_object()) items = &*it;
    if (items && !items->empty()) {
        if (!db.begin()) return;
        bool ok = true;
        for (const auto& [k, v] : items->items())
            if (v.is_string() && !(ok = db.putIfAbsent(domain, k, v.get_ref<const std::string&>()))) break;
        if (!ok || !db.commit()) {
            db.rollback();
            return;
        }
    }
    std::filesystem::remove(path, ec);
    const std::string leftover = std::string(".") + StorageManager::kJSONFileName + ".";
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        const auto name = entry.path().filename().string();
        if (name.size() == leftover.size() + 6 && name.compare(0, leftover.size(), leftover) == 0)
            std::filesystem::remove(entry.path(), ec);
    }
}

// Moves a damaged database and its "-wal" and "-shm" companions aside, kept
// as "<name>.damaged-<n>" (with the same companions' suffixes), the first <n>
// from 1 that names no file yet. False when the database could not be moved.
bool moveDamagedStoreAside(const std::filesystem::path& file) {
    const auto kept =
        platform::setStoreAside(file, {.suffix = ".damaged", .numberFirst = true, .companions = {"-wal", "-shm"}});
    if (!kept) return false;
    SLVLOG::shared().write("[ERROR] : storage: " + file.string() + " is damaged; kept as " + kept->string() +
                           " and replaced by an empty store");
    return true;
}

}  // namespace

std::shared_ptr<StorageManager> StorageManager::storageWithDomain(const std::string& domain) {
    auto& r = storeRegistry();
    std::lock_guard lock(r.mutex);
    auto& slot = r.stores[domain];
    if (!slot) slot = std::make_shared<StorageManager>(domain);
    return slot;
}

std::shared_ptr<StorageManager> StorageManager::activeStorageWithDomain(const std::string& domain) {
    auto store = storageWithDomain(domain);
    auto& r = storeRegistry();
    std::lock_guard lock(r.mutex);
    r.active = store;
    return store;
}

std::shared_ptr<StorageManager> StorageManager::activeStorage() {
    auto& r = storeRegistry();
    std::lock_guard lock(r.mutex);
    return r.active.lock();
}

bool StorageManager::serializeStorageWithDomain(const std::string& domain) {
    std::shared_ptr<StorageManager> store;
    {
        auto& r = storeRegistry();
        std::lock_guard lock(r.mutex);
        auto it = r.stores.find(domain);
        if (it == r.stores.end()) return false;
        store = it->second;
    }
    return store->serialize();
}

void StorageManager::resetForTesting() {
    auto& r = storeRegistry();
    std::lock_guard lock(r.mutex);
    r.stores.clear();
    r.active.reset();
}

StorageManager::StorageManager(std::string domain) : domain_(std::move(domain)) {}

StorageManager::~StorageManager() = default;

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
    unsaved_.insert(key);  // until committed, also when the commit fails
    return flushLocked();
}

void StorageManager::setItem(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    items_[key] = value;
    unsaved_.insert(key);
}

bool StorageManager::removeItem(const std::string& key) {
    std::lock_guard lock(mutex_);
    unsaved_.erase(key);
    if (items_.erase(key) == 0) return true;
    return db_ && db_->remove(domain_, key);
}

bool StorageManager::clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
    unsaved_.clear();
    return db_ && db_->removeAll(domain_);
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
    flushLocked();
    db_.reset();
    root_ = root;
    // Everything held so far is kept over the new root's entries.
    for (const auto& [k, v] : items_) unsaved_.insert(k);
    if (root_.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(root_, ec);
    const auto file = root_ / kFileName;
    // A store SQLite finds not a database or corrupt is kept aside and
    // replaced; any other failure (busy, locked, unreadable) leaves it alone.
    const auto keepDamaged = [&file] { return moveDamagedStoreAside(file); };
    db_ = StorageDatabase::open(file, keepDamaged);
    if (!db_) return;
    importJSONStore(*db_, root_, domain_);
    auto rows = db_->entries(domain_);
    if (!rows && db_->lastFailureIsDamage()) {
        // The header read well but the table did not (an import into it
        // failed too, and its file was kept).
        if (!keepDamaged()) return;
        db_.reset();
        if (!(db_ = StorageDatabase::open(file))) return;
        importJSONStore(*db_, root_, domain_);
        rows = db_->entries(domain_);
    }
    if (rows)
        for (auto& [k, v] : *rows) items_.emplace(std::move(k), std::move(v));  // in-memory entries win
    flushLocked();
}

std::filesystem::path StorageManager::rootPath() const {
    std::lock_guard lock(mutex_);
    return root_;
}

bool StorageManager::serialize() {
    std::lock_guard lock(mutex_);
    return flushLocked();
}

// Commits every entry changed only in memory, in one transaction.
bool StorageManager::flushLocked() {
    if (!db_) return false;
    if (unsaved_.empty()) return true;
    if (unsaved_.size() == 1) {
        const auto& key = *unsaved_.begin();
        if (!db_->put(domain_, key, items_.at(key))) return false;
        unsaved_.clear();
        return true;
    }
    if (!db_->begin()) return false;
    for (const auto& key : unsaved_) {
        if (!db_->put(domain_, key, items_.at(key))) {
            db_->rollback();
            return false;
        }
    }
    if (!db_->commit()) {
        db_->rollback();
        return false;
    }
    unsaved_.clear();
    return true;
}
