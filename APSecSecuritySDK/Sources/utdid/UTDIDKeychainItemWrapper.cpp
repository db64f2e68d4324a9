#include "APSecSecuritySDK/Sources/utdid/UTDIDKeychainItemWrapper.hpp"

namespace apsec {

using nlohmann::json;
using namespace platform;

namespace {

// The query without its return and limit options: what identifies the item.
json itemMatch(const json& query) {
    json match = query;
    match.erase(kSecReturnAttributes);
    match.erase(kSecReturnData);
    match.erase(kSecMatchLimit);
    return match;
}

}  // namespace

UTDIDKeychainItemWrapper::UTDIDKeychainItemWrapper(const std::string& identifier, const std::string& accessGroup) {
    genericPasswordQuery_[kSecClass] = kSecClassGenericPassword;
    genericPasswordQuery_[kSecAttrGeneric] = identifier;
    if (!accessGroup.empty()) genericPasswordQuery_[kSecAttrAccessGroup] = accessGroup;
    genericPasswordQuery_[kSecMatchLimit] = kSecMatchLimitOne;
    genericPasswordQuery_[kSecReturnAttributes] = true;

    json found;
    const OSStatus status = SecItemCopyMatching(genericPasswordQuery_, &found);
    if (status != errSecSuccess || !found.is_object()) {
        resetKeychainItem();
        keychainItemData_[kSecAttrGeneric] = identifier;
        if (!accessGroup.empty()) keychainItemData_[kSecAttrAccessGroup] = accessGroup;
        // A look-up that failed for another reason than "no such item" says
        // nothing about the item: it may exist and hold the only copy.
        unreadItem_ = status != errSecItemNotFound;
        return;
    }
    keychainItemData_ = secItemFormatToDictionary(found);
}

json UTDIDKeychainItemWrapper::objectForKey(const std::string& key) const {
    auto it = keychainItemData_.find(key);
    return it == keychainItemData_.end() ? json() : *it;
}

OSStatus UTDIDKeychainItemWrapper::setObject(const json& value, const std::string& key) {
    if (value.is_null() || key.empty()) return errSecSuccess;
    auto it = keychainItemData_.find(key);
    if (it != keychainItemData_.end() && *it == value) return errSecSuccess;
    json previous = keychainItemData_;
    keychainItemData_[key] = value;
    OSStatus status = writeToKeychain();
    if (status != errSecSuccess) keychainItemData_ = std::move(previous);
    return status;
}

void UTDIDKeychainItemWrapper::resetKeychainItem() {
    if (!keychainItemData_.empty()) {
        SecItemDelete(itemMatch(genericPasswordQuery_));
        unreadItem_ = false;
    }
    // The service attribute carries the store's contents: forgetting it makes
    // the next save write the item again rather than skip an "unchanged" value.
    keychainItemData_.erase(kSecAttrService);
    keychainItemData_[kSecAttrAccount] = "";
    keychainItemData_[kSecAttrLabel] = "";
    keychainItemData_[kSecAttrDescription] = "";
    keychainItemData_[kSecValueData] = "";
}

json UTDIDKeychainItemWrapper::dictionaryToSecItemFormat(const json& dict) const {
    json out = json::object();
    for (auto it = dict.begin(); it != dict.end(); ++it) {
        if (it.key() == kSecValueData) {
            const std::string text = it->is_string() ? it->get<std::string>() : std::string();
            out[kSecValueData] = json::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
        } else {
            out[it.key()] = *it;
        }
    }
    out[kSecClass] = kSecClassGenericPassword;
    return out;
}

json UTDIDKeychainItemWrapper::secItemFormatToDictionary(const json& attributes) const {
    json dict = attributes;
    dict.erase(kSecClass);
    json query = attributes;
    query[kSecClass] = kSecClassGenericPassword;
    query[kSecReturnData] = true;
    query[kSecMatchLimit] = kSecMatchLimitOne;
    query.erase(kSecReturnAttributes);
    query.erase(kSecValueData);
    json data;
    if (SecItemCopyMatching(query, &data) == errSecSuccess && data.is_binary()) {
        const auto& bytes = data.get_binary();
        dict[kSecValueData] = std::string(bytes.begin(), bytes.end());
    } else {
        dict[kSecValueData] = "";
    }
    return dict;
}

OSStatus UTDIDKeychainItemWrapper::writeToKeychain() {
    json found;
    OSStatus status = SecItemCopyMatching(genericPasswordQuery_, &found);
    if (status == errSecSuccess && found.is_object()) {
        // Never overwrite an item this wrapper could not read when it was
        // made: what it holds would be lost for a value made without it.
        if (unreadItem_) return errSecDuplicateItem;
        json match = found;
        match[kSecClass] = kSecClassGenericPassword;
        match.erase(kSecValueData);
        json update = dictionaryToSecItemFormat(keychainItemData_);
        update.erase(kSecClass);
        return SecItemUpdate(match, update);
    }
    if (status != errSecItemNotFound) return status;
    status = SecItemAdd(dictionaryToSecItemFormat(keychainItemData_));
    if (status == errSecSuccess) unreadItem_ = false;
    return status;
}

}  // namespace apsec
