/*
 * Keeps one dictionary in memory and mirrors it to a keychain item and a file. Loading prefers the
 * keychain copy and falls back to the file, copying what it found to the other place. Changes only
 * touch memory and set the modified flag; `commit` then writes the keychain first and the file
 * second. `create` must run before `initData`, since loading does nothing without both backing
 * objects.
 */
#include "APSecSecuritySDK/Sources/utdid/UTDIDPersistentConf.hpp"

#include <mutex>

#include "APSecSecuritySDK/Sources/common/ComponentLog.hpp"
#include "platform/PropertyList.hpp"

namespace apsec {

using nlohmann::json;

namespace {

// Shared by every store, as the stores of one process share their keychain.
std::recursive_mutex& readWriteLock() {
    static auto* lock = new std::recursive_mutex();  // lives as long as the process
    return *lock;
}

// The dictionary a keychain service text holds, or nothing.
std::optional<json> dictionaryFromText(const json& text) {
    // Text that is missing, empty, unparsable or not a dictionary gives nothing, which lets the
    // caller fall back to the file.
    if (!text.is_string()) return std::nullopt;
    const auto& s = text.get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    auto parsed = platform::parsePropertyList(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

}  // namespace

std::shared_ptr<UTDIDPersistentConf> UTDIDPersistentConf::initWithIdentifier(const std::string& identifier) {
    if (identifier.empty()) return nullptr;
    auto conf = std::make_shared<UTDIDPersistentConf>(Private{});
    // Held across both steps so that no other store can write between opening the two places and
    // loading them; the steps take it again themselves.
    std::lock_guard lock(readWriteLock());
    conf->create(identifier);
    conf->initData();
    return conf;
}

void UTDIDPersistentConf::create(const std::string& identifier) {
    std::lock_guard lock(readWriteLock());
    mIdentifier = identifier;
    // The empty access group keeps that attribute out of the keychain query.
    mKeyChainWrapper = std::make_unique<UTDIDKeychainItemWrapper>(identifier, "");
    mPersistentFile = UTDIDPersistentFile::createWithFile(kFolder, identifier);
}

void UTDIDPersistentConf::initData() {
    std::lock_guard lock(readWriteLock());
    if (!mKeyChainWrapper || !mPersistentFile) return;
    const json service = mKeyChainWrapper->objectForKey(platform::kSecAttrService);
    const bool keychainHasText = service.is_string() && !service.get_ref<const std::string&>().empty();
    if (keychainHasText) {
        if (auto dict = dictionaryFromText(service)) {
            mDict = std::move(*dict);
            // The keychain copy wins when the two differ; a file that already matches is not
            // written again.
            syncToPF(mDict);
            return;
        }
        logLine("UTDIDPersistentConf: the keychain copy is not a dictionary; using the file's");
    }
    // No keychain copy, or one that cannot be read: the file's dictionary
    // seeds the keychain. Starting empty here would let the next commit
    // overwrite the file's good copy.
    json fileDict = mPersistentFile->dataDict();
    if (!fileDict.empty()) {
        mDict = fileDict;
        syncToKC(mDict);
    } else {
        mDict = json::object();
    }
}

platform::OSStatus UTDIDPersistentConf::syncToKC(const json& dict, bool force) {
    std::lock_guard lock(readWriteLock());
    if (!mKeyChainWrapper) return platform::errSecParam;
    auto xml = platform::writeXMLPropertyList(dict);
    if (!xml) {
        logLine("UTDIDPersistentConf: the dictionary has no property-list form");
        return platform::errSecParam;
    }
    // `setObject` skips a value equal to the held one, so a forced sync of unchanged text has to
    // call the write directly. Changed text takes the normal path, which writes anyway and
    // restores the held attributes on failure.
    if (force && mKeyChainWrapper->objectForKey(platform::kSecAttrService) == json(*xml))
        return mKeyChainWrapper->writeToKeychain();
    return mKeyChainWrapper->setObject(*xml, platform::kSecAttrService);
}

void UTDIDPersistentConf::syncToPF(const json& dict, bool force) {
    std::lock_guard lock(readWriteLock());
    if (!mPersistentFile) return;
    // Comparing with the file object's dictionary avoids queuing a write that would change
    // nothing.
    if (!force && mPersistentFile->dataDict() == dict) return;
    mPersistentFile->setDataDict(dict);
    mPersistentFile->commit();
}

void UTDIDPersistentConf::setObject(const json& value, const std::string& key) {
    if (value.is_null() || key.empty()) return;
    std::lock_guard lock(readWriteLock());
    mDict[key] = value;
    // Set even when the value equals the old one; the comparisons in the sync steps then avoid
    // needless writes.
    mIsModified = true;
}

json UTDIDPersistentConf::objectForKey(const std::string& key) const {
    std::lock_guard lock(readWriteLock());
    auto it = mDict.find(key);
    return it == mDict.end() ? json() : *it;
}

void UTDIDPersistentConf::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(readWriteLock());
    mDict.erase(key);
    // Removing a key that is absent also marks the store modified.
    mIsModified = true;
}

void UTDIDPersistentConf::clear() {
    std::lock_guard lock(readWriteLock());
    mDict = json::object();
    mIsModified = true;
}

bool UTDIDPersistentConf::commit() {
    std::lock_guard lock(readWriteLock());
    if (!mIsModified && !mAlwaysSyncWhenCommit) return true;
    // The file is written whatever the keychain answers, but only the keychain decides the result.
    // If its write fails, the file gets the new dictionary, the store stays modified and false is
    // returned; the next commit tries the keychain again and skips the file if it already matches.
    const bool kept = syncToKC(mDict, mAlwaysSyncWhenCommit) == platform::errSecSuccess;
    syncToPF(mDict, mAlwaysSyncWhenCommit);
    if (kept) mIsModified = false;
    return kept;
}

// The file keeps its contents until the next `commit`. `clear` leaves the store modified, so that
// commit writes the empty dictionary to both places.
void UTDIDPersistentConf::reset() {
    std::lock_guard lock(readWriteLock());
    clear();
    if (mKeyChainWrapper) mKeyChainWrapper->resetKeychainItem();
}

bool UTDIDPersistentConf::alwaysSyncWhenCommit() const {
    std::lock_guard lock(readWriteLock());
    return mAlwaysSyncWhenCommit;
}

void UTDIDPersistentConf::setAlwaysSyncWhenCommit(bool always) {
    std::lock_guard lock(readWriteLock());
    mAlwaysSyncWhenCommit = always;
}

bool UTDIDPersistentConf::isModified() const {
    std::lock_guard lock(readWriteLock());
    return mIsModified;
}

}  // namespace apsec
