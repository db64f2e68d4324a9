#pragma once
// One dictionary kept as a property-list file: Documents/<folder>/<file>.
//
// Creating the object makes the folder when missing and reads the file (an
// empty dictionary when there is none, or when it does not hold a
// dictionary: the file is untrusted). Every operation holds the object's
// lock. `save` returns at once; the atomic write runs later on a background
// queue that all such files share, in the order the saves were asked, and
// writes the dictionary as it is when the write runs, so a late write never
// puts back an older state. Tests flush the writes with
// `MainLoop::runUntilIdle`.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace apsec {

class UTDIDPersistentFile : public std::enable_shared_from_this<UTDIDPersistentFile> {
public:
    // Nothing unless both names are non-empty.
    static std::shared_ptr<UTDIDPersistentFile> createWithFile(const std::string& folder, const std::string& file);

    nlohmann::json dataDict() const;
    // Copies the dictionary; anything but a dictionary is ignored.
    void setDataDict(const nlohmann::json& dict);
    void setObject(const nlohmann::json& value, const std::string& key);
    void removeObjectForKey(const std::string& key);
    std::vector<std::string> allKeys() const;
    // Null when absent.
    nlohmann::json objectForKey(const std::string& key) const;
    void save();
    void commit() { save(); }
    // Empties the dictionary and saves.
    void clear();

    const std::filesystem::path& filePath() const { return mFilePath; }

    struct Private;
    explicit UTDIDPersistentFile(Private);

private:
    void writeNow();

    std::filesystem::path mOurDocumentPath;
    std::filesystem::path mFilePath;
    mutable std::recursive_mutex mutex_;
    nlohmann::json mData = nlohmann::json::object();
};

}  // namespace apsec
