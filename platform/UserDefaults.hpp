#pragma once
// The standard user defaults: property-list values by key, kept in
// Library/Preferences/<bundle identifier>.plist (a binary property list,
// replaced atomically on every write; setObjectInMemory waits for the next).
// Values are JSON values that have a property-list form (no null anywhere;
// data as JSON binary).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/FileUtil.hpp"

namespace platform {

class UserDefaults {
public:
    static UserDefaults& standardUserDefaults();

    // The stored value, or null when there is none.
    nlohmann::json objectForKey(const std::string& key);
    // Stores `value` and writes the file. A null value removes the key. A
    // value without a property-list form is refused: false, nothing changes.
    // A failed write also answers false and leaves the earlier value.
    bool setObject(const nlohmann::json& value, const std::string& key);
    // Stores `value` in memory only: reads see it at once, and it reaches the
    // file with the next write (any change, or synchronize()). For a value
    // rewritten often whose owner writes it out at its own pace.
    bool setObjectInMemory(const nlohmann::json& value, const std::string& key);
    bool removeObjectForKey(const std::string& key);
    // Adds fallbacks (a dictionary; a null value drops one) that reads see
    // when the key holds nothing. They are kept in memory only, never
    // written, and last until the sandbox changes.
    void registerDefaults(const nlohmann::json& defaults);

    // Typed reads: a value of another type counts as absent.
    std::optional<std::string> stringForKey(const std::string& key);
    std::optional<std::vector<std::uint8_t>> dataForKey(const std::string& key);
    // Numbers and booleans read as the platform reads them (0 / false when absent).
    bool boolForKey(const std::string& key);
    long long integerForKey(const std::string& key);
    double doubleForKey(const std::string& key);
    nlohmann::json dictionaryRepresentation();

    // Writes the current values; false when the write fails. A caller that
    // writes often and need not outlive a power cut may skip waiting for the
    // disk (`Durability::ProcessCrash`).
    bool synchronize(Durability durability = Durability::PowerCut);

    std::filesystem::path filePath() const;

    // Test handles.
    // Drops what is in memory and reads the file again.
    void reloadFromDisk();
    // The next `count` writes fail as a full disk would.
    void failNextWrites(int count);

private:
    UserDefaults();
    struct State;
    State* state_;  // lives as long as the process
};

}  // namespace platform
