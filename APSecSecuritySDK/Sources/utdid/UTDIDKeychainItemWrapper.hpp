#pragma once
// One generic-password keychain item, found by its generic attribute (the
// store's identifier) and, when given, its access group. The item's
// attributes are held as a dictionary keyed by the keychain's attribute
// constants; the value data is held as text.
//
// A change is written at once: the found item is updated in place, else the
// item is added. When the write fails the held attributes go back to what
// they were, so the next attempt with the same value writes again.
//
// When the look-up at creation fails for another reason than "not found",
// the wrapper starts empty but never overwrites an item it finds later
// (the write answers errSecDuplicateItem): the item may hold the only copy
// of the store. Deleting through `resetKeychainItem` lifts that guard.
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Keychain.hpp"

namespace apsec {

class UTDIDKeychainItemWrapper {
public:
    UTDIDKeychainItemWrapper(const std::string& identifier, const std::string& accessGroup);

    // Null when absent.
    nlohmann::json objectForKey(const std::string& key) const;
    // Nothing for a null value or one equal to the held value; otherwise sets
    // it and writes the item. Answers the write's status (success when
    // nothing needed writing).
    platform::OSStatus setObject(const nlohmann::json& value, const std::string& key);
    // Deletes the item when one was held, then empties account, label,
    // description, value and the service attribute.
    void resetKeychainItem();
    platform::OSStatus writeToKeychain();

    // Keychain form: the held attributes plus the class, the value text as
    // UTF-8 data.
    nlohmann::json dictionaryToSecItemFormat(const nlohmann::json& dict) const;
    // Reads the value data of the item the attributes name and gives the
    // attributes with the value as text; the attributes unchanged when the
    // item has no readable data.
    nlohmann::json secItemFormatToDictionary(const nlohmann::json& attributes) const;

    const nlohmann::json& keychainItemData() const { return keychainItemData_; }

private:
    nlohmann::json keychainItemData_ = nlohmann::json::object();
    nlohmann::json genericPasswordQuery_ = nlohmann::json::object();
    bool unreadItem_ = false;
};

}  // namespace apsec
