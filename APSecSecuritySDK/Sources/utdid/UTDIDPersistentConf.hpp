#pragma once
// A small dictionary kept in two places at once, a keychain item and a
// property-list file (Documents/.UTSystemConfig/<identifier>), with commit
// semantics. Whichever place holds data at load time seeds the other.
//
// The keychain item is the one whose generic attribute is the identifier; it
// carries the whole dictionary as XML property-list text in its service
// attribute. Both places are untrusted on load: a keychain text that is not
// a dictionary falls back to the file's dictionary (and the keychain is
// rewritten from it); the store starts empty only when neither holds one.
//
// Every read, change and commit of every store holds one process-wide
// re-entrant lock.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/utdid/UTDIDKeychainItemWrapper.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDPersistentFile.hpp"

namespace apsec {

class UTDIDPersistentConf {
public:
    static constexpr const char* kFolder = ".UTSystemConfig";

    // A loaded store; nothing for an empty identifier.
    static std::shared_ptr<UTDIDPersistentConf> initWithIdentifier(const std::string& identifier);

    // Both required; otherwise ignored and the store stays unmodified.
    void setObject(const nlohmann::json& value, const std::string& key);
    // Null when absent.
    nlohmann::json objectForKey(const std::string& key) const;
    void removeObjectForKey(const std::string& key);
    void clear();
    // Writes both places when modified, or always when `mAlwaysSyncWhenCommit`
    // is set (then both are written even when they look unchanged). The store
    // stays modified when the keychain write fails, so the next commit tries
    // again. True when the keychain holds the dictionary afterwards.
    bool commit();
    // `clear`, then deletes the keychain item.
    void reset();

    bool alwaysSyncWhenCommit() const;
    void setAlwaysSyncWhenCommit(bool always);
    bool isModified() const;

    // Load steps, exposed as the library names them.
    void create(const std::string& identifier);
    void initData();
    platform::OSStatus syncToKC(const nlohmann::json& dict, bool force = false);
    void syncToPF(const nlohmann::json& dict, bool force = false);

    struct Private {};
    explicit UTDIDPersistentConf(Private) {}

private:
    std::unique_ptr<UTDIDKeychainItemWrapper> mKeyChainWrapper;
    std::shared_ptr<UTDIDPersistentFile> mPersistentFile;
    nlohmann::json mDict = nlohmann::json::object();
    std::string mIdentifier;
    bool mIsModified = false;
    bool mAlwaysSyncWhenCommit = false;
};

}  // namespace apsec
