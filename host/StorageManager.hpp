#pragma once
// The host's key-value stores: one per domain (an application id, or "" for
// an application without one), string keys to string values, kept in an
// SQLite database under the root path the application gives (its data
// directory). One table holds (domain, key, value) for every domain sharing
// that root. Every persisting change is its own durable transaction, so a
// process killed during a burst of writes leaves a database that opens and
// holds a prefix of them. Thread-safe.
//
// Each store keeps a copy of its entries in memory (reads never touch the
// disk); the database is the copy that outlives the process.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class StorageDatabase;

class StorageManager {
public:
    // The database file a store keeps under its root path (SQLite adds its
    // "-wal" and "-shm" companions beside it).
    static constexpr const char* kFileName = "storage.sqlite3";
    // The earlier one-file JSON store: imported once into the database on
    // the first start that finds it, then removed.
    static constexpr const char* kJSONFileName = "qvstorage.json";

    // The store of a domain, created (empty, without a root) on first use.
    static std::shared_ptr<StorageManager> storageWithDomain(const std::string& domain);
    // The same store, made the active one.
    static std::shared_ptr<StorageManager> activeStorageWithDomain(const std::string& domain);
    static std::shared_ptr<StorageManager> activeStorage();
    // Writes what the store of a domain holds only in memory; false when
    // there is no such store, it has no root yet, or the write failed.
    static bool serializeStorageWithDomain(const std::string& domain);
    // Test handle: forgets every store held in memory (a process restart).
    static void resetForTesting();

    explicit StorageManager(std::string domain);
    ~StorageManager();
    StorageManager(const StorageManager&) = delete;
    StorageManager& operator=(const StorageManager&) = delete;

    const std::string& domain() const { return domain_; }
    long long length() const;
    std::optional<std::string> getItem(const std::string& key) const;
    // Stores and commits at once; false when the store has no root yet or
    // the commit failed (the entry is then kept in memory for a later write).
    bool setItemPersistent(const std::string& key, const std::string& value);
    // Stores in memory; committed by the next persisting change or `serialize`
    // (several entries then go in one transaction).
    void setItem(const std::string& key, const std::string& value);
    bool removeItem(const std::string& key);
    bool clear();
    // Keys in a stable (sorted) order.
    std::vector<std::string> getAllKeys() const;

    // Opens the database in `root` (created when missing), imports the JSON
    // store found there once, and reads the domain's entries; entries set
    // before the root was known are kept over the database's and committed.
    void setRootPath(const std::filesystem::path& root);
    std::filesystem::path rootPath() const;
    bool serialize();

private:
    bool flushLocked();
    std::string domain_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> items_;
    // Keys changed in memory and not yet committed.
    std::set<std::string> unsaved_;
    std::filesystem::path root_;
    std::unique_ptr<StorageDatabase> db_;
};
