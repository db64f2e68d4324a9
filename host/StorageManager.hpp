#pragma once
// The host's key-value stores: one per domain (an application id, or "" for
// an application without one), string keys to string values, persisted as
// one file under the root path the application gives (its data directory).
// Writes replace the file atomically. Thread-safe.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class StorageManager {
public:
    // The file a store keeps under its root path.
    static constexpr const char* kFileName = "qvstorage.json";

    // The store of a domain, created (empty, without a root) on first use.
    static std::shared_ptr<StorageManager> storageWithDomain(const std::string& domain);
    // The same store, made the active one.
    static std::shared_ptr<StorageManager> activeStorageWithDomain(const std::string& domain);
    static std::shared_ptr<StorageManager> activeStorage();
    // Writes the store of a domain to its file; false when there is no such
    // store, it has no root yet, or the write failed.
    static bool serializeStorageWithDomain(const std::string& domain);
    // Test handle: forgets every store held in memory (a process restart).
    static void resetForTesting();

    explicit StorageManager(std::string domain) : domain_(std::move(domain)) {}

    const std::string& domain() const { return domain_; }
    long long length() const;
    std::optional<std::string> getItem(const std::string& key) const;
    // Stores and writes the file at once.
    bool setItemPersistent(const std::string& key, const std::string& value);
    // Stores in memory; written by the next persisting change or `serialize`.
    void setItem(const std::string& key, const std::string& value);
    bool removeItem(const std::string& key);
    bool clear();
    // Keys in a stable (sorted) order.
    std::vector<std::string> getAllKeys() const;

    // Sets the folder of the store's file and reads what it holds there;
    // entries set before the root was known are kept over the file's.
    void setRootPath(const std::filesystem::path& root);
    std::filesystem::path rootPath() const;
    bool serialize();

private:
    bool writeLocked();
    std::string domain_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> items_;
    std::filesystem::path root_;
};
