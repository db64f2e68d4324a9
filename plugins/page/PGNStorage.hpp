#pragma once
// Key-value storage for pages: string keys to string values in the host store
// of the application's domain.
#include <memory>
#include <optional>
#include <string>

#include "host/PGPlugin.hpp"

class StorageManager;

// The error code of the asynchronous methods; its message is the host's text
// for it ("failed").
enum class StorageCode {
    Failed = -1,  // missing or mistyped arguments, or no value to give
};

class PGNStorage : public PGPlugin {
public:
    static void registerClass();

    const std::string& domain() const { return domain_; }
    void setDomain(const std::string& d) { domain_ = d; }

    // Direct synchronous methods (the call's whole arguments array).
    SyncResult getLength(const PGMethod& m);
    SyncResult getItem(const PGMethod& m);
    SyncResult setItem(const PGMethod& m);
    SyncResult removeItem(const PGMethod& m);
    SyncResult clear(const PGMethod& m);
    SyncResult key(const PGMethod& m);
    SyncResult getAllKeys(const PGMethod& m);
    // [method name, its arguments]: calls "JSNStorage_<name>" when there is one.
    SyncResult SyncexecMethod(const PGMethod& m);

    SyncResult JSNStorage_getLength(const PGMethod& m);
    SyncResult JSNStorage_getItem(const PGMethod& m);
    SyncResult JSNStorage_setItem(const PGMethod& m);
    SyncResult JSNStorage_removeItem(const PGMethod& m);
    SyncResult JSNStorage_clear(const PGMethod& m);
    SyncResult JSNStorage_key(const PGMethod& m);
    // Key at 1, value at 2 (index 0 is the callback id).
    SyncResult JSNStorage_getItemAsync(const PGMethod& m);
    SyncResult JSNStorage_setItemAsync(const PGMethod& m);
    SyncResult JSNStorage_removeItemASync(const PGMethod& m);

    // Asynchronous: callback id at 0.
    void getItemAsync(const PGMethod& m);
    void setItemAsync(const PGMethod& m);
    void removeItemAsync(const PGMethod& m);
    void clearAsync(const PGMethod& m);
    void getAllKeysAsync(const PGMethod& m);

    void onAppStarted(const nlohmann::json& options) override;
    void onAppClose() override;
    void onAppEnterBackground() override {}

    // The key used to read the legacy enciphered file.
    static std::string getAESKey();
    std::string getStorageFilePath() const;
    // Imports the legacy files once (see the implementation).
    void migrateStorage();

private:
    // A call's entry arguments: the key at `keyIndex` and the value after it
    // (each absent when not a string), and whether the call reaches the value.
    struct EntryArgs {
        std::optional<std::string> key;
        std::optional<std::string> value;
        bool hasKey = false;
        bool hasValue = false;
        static EntryArgs read(const nlohmann::json& args, std::size_t keyIndex);
    };

    std::shared_ptr<StorageManager> store() const;
    // The value itself, or nothing when the key is absent or not stored.
    std::optional<std::string> valueFor(const std::optional<std::string>& key) const;
    bool set(const EntryArgs& a);
    bool remove(const EntryArgs& a);
    void answerFailed(const std::string& callbackId);
    bool importLegacy(const nlohmann::json& dict);

    std::string domain_;
};
