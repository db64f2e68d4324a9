/*
 * Translates a set of optional attributes into keychain dictionaries and runs save, delete and
 * fetch with them. query() builds the shared matching part, and each operation adds its own keys.
 * Fetched bytes land in passwordData, from which password() produces text, so a fetch has to come
 * before reading. A status other than success becomes an error in this class's own domain.
 */
#include "APSecSecuritySDK/Sources/storage/VevUraDSSKeychainQuery.hpp"

#include "platform/Utf8.hpp"

namespace apsec {

using nlohmann::json;
using namespace platform;

namespace {

const char* statusKeyText(OSStatus code) {
    switch (code) {
        case errSecUnimplemented: return "errSecUnimplemented";
        case errSecParam: return "errSecParam";
        case errSecAllocate: return "errSecAllocate";
        // This code belongs to this class and not to the keychain; it marks a call whose required
        // attributes were not set.
        case VevUraDSSKeychainQuery::kErrorBadArguments: return "SSKeychainErrorBadArguments";
        case errSecNotAvailable: return "errSecNotAvailable";
        case errSecAuthFailed: return "errSecAuthFailed";
        case errSecDuplicateItem: return "errSecDuplicateItem";
        case errSecItemNotFound: return "errSecItemNotFound";
        case errSecInteractionNotAllowed: return "errSecInteractionNotAllowed";
        case errSecDecode: return "errSecDecode";
        default: return "errSecDefault";
    }
}

bool fail(ComponentError* error, OSStatus status) {
    if (auto e = VevUraDSSKeychainQuery::errorWithCode(status)) report(error, *e);
    return false;
}

}  // namespace

std::optional<ComponentError> VevUraDSSKeychainQuery::errorWithCode(OSStatus code) {
    if (code == errSecSuccess) return std::nullopt;
    return ComponentError{kErrorDomain, code, statusKeyText(code)};
}

std::optional<std::string> VevUraDSSKeychainQuery::password() const {
    // Empty bytes count as no password, the same as bytes that are not valid UTF-8.
    if (!passwordData || passwordData->empty()) return std::nullopt;
    std::string text(passwordData->begin(), passwordData->end());
    if (!isValidUTF8(text)) return std::nullopt;
    return text;
}

void VevUraDSSKeychainQuery::setPassword(const std::optional<std::string>& text) {
    if (!text) passwordData.reset();
    else passwordData = Bytes(text->begin(), text->end());
}

json VevUraDSSKeychainQuery::query() const {
    json q = json::object();
    q[kSecClass] = kSecClassGenericPassword;
    // An unset attribute is left out, which widens the match: a service alone covers all its
    // accounts.
    if (service) q[kSecAttrService] = *service;
    if (account) q[kSecAttrAccount] = *account;
    if (accessGroup) q[kSecAttrAccessGroup] = *accessGroup;
    return q;
}

bool VevUraDSSKeychainQuery::save(ComponentError* error) {
    // Only presence is checked, so empty passwordData gets through here; refusing empty texts is
    // up to the caller.
    if (!service || !account || !passwordData) return fail(error, kErrorBadArguments);
    json changes = json::object();
    // Stored as a binary value, not as an array of numbers, which is also the form fetch() insists
    // on.
    changes[kSecValueData] = json::binary(*passwordData);
    if (label) changes[kSecAttrLabel] = *label;
    changes[kSecAttrAccessible] = kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly;

    const json match = query();
    // Updating comes first, so an existing item is changed in place and survives a failure. On a
    // first save the update answers errSecItemNotFound, and the item is added from the match and
    // the changes merged; a second save ends with the update. An unset label leaves the stored one
    // alone.
    OSStatus status = SecItemUpdate(match, changes);
    if (status == errSecItemNotFound) {
        json item = match;
        item.update(changes);
        status = SecItemAdd(item);
    }
    return status == errSecSuccess || fail(error, status);
}

bool VevUraDSSKeychainQuery::deleteItem(ComponentError* error) {
    // Both attributes are required because a broader query could delete more than one item.
    if (!service || !account) return fail(error, kErrorBadArguments);
    const OSStatus status = SecItemDelete(query());
    return status == errSecSuccess || fail(error, status);
}

bool VevUraDSSKeychainQuery::fetch(ComponentError* error) {
    // Cleared first, so that a failed fetch cannot leave an earlier password to be read.
    passwordData.reset();
    if (!service || !account) return fail(error, kErrorBadArguments);
    json q = query();
    q[kSecReturnData] = true;
    q[kSecMatchLimit] = kSecMatchLimitOne;
    json result;
    const OSStatus status = SecItemCopyMatching(q, &result);
    if (status != errSecSuccess) return fail(error, status);
    // A success without binary data is reported as a decode error, since passwordData could not be
    // filled.
    if (!result.is_binary()) return fail(error, errSecDecode);
    passwordData = Bytes(result.get_binary().begin(), result.get_binary().end());
    return true;
}

std::optional<json> VevUraDSSKeychainQuery::fetchAll(ComponentError* error) {
    // Needs neither service nor account. It asks for attributes and not for data, so the result
    // describes the items without their passwords.
    json q = query();
    q[kSecReturnAttributes] = true;
    q[kSecMatchLimit] = kSecMatchLimitAll;
    json result;
    const OSStatus status = SecItemCopyMatching(q, &result);
    // No matching item is also a status other than success, so the caller gets none and never an
    // empty list on that path.
    if (status != errSecSuccess) {
        fail(error, status);
        return std::nullopt;
    }
    if (!result.is_array()) {
        fail(error, errSecDecode);
        return std::nullopt;
    }
    return result;
}

}  // namespace apsec
