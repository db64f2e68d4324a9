/*
 * Stores texts as generic-password keychain items under the app's bundle identifier and keeps a
 * memory copy beside them. The bindings class forwards its calls here as "values." paths. The path
 * methods hold the mutex throughout and use the plain string methods, which take no lock
 * themselves, for the keychain work. Reads prefer the keychain and fall back on the copy, so a
 * text stays readable in this process even when its keychain write failed.
 */
#include "connectors/alipay/gateway/APKKeychainBindingsController.hpp"

#include "connectors/alipay/gateway/APKKeychainBindings.hpp"
#include "platform/Bundle.hpp"
#include "platform/Keychain.hpp"
#include "platform/Sandbox.hpp"
#include "platform/Utf8.hpp"

namespace alipay {

namespace {

using nlohmann::json;

constexpr std::string_view kValuesPrefix = "values.";

// Class, service and account together identify one item, so reading, updating, deleting and adding
// must all start from this same query.
json itemQuery(const std::string& key) {
    return json{{platform::kSecClass, platform::kSecClassGenericPassword},
                {platform::kSecAttrService, APKKeychainBindingsController::serviceName()},
                {platform::kSecAttrAccount, key}};
}

json::binary_t bytesOf(const std::string& text) { return json::binary_t(std::vector<std::uint8_t>(text.begin(), text.end())); }

// "values.tid" gives "tid". A bare "values." gives none, so an empty key is neither read nor
// written.
std::optional<std::string> keyOfPath(const std::string& path) {
    if (path.size() <= kValuesPrefix.size() || path.compare(0, kValuesPrefix.size(), kValuesPrefix) != 0)
        return std::nullopt;
    return path.substr(kValuesPrefix.size());
}

}  // namespace

APKKeychainBindingsController& APKKeychainBindingsController::sharedKeychainBindingsController() {
    // Never destroyed, so it stays usable while other static objects are torn down at exit.
    static auto* controller = new APKKeychainBindingsController();
    return *controller;
}

APKKeychainBindingsController::APKKeychainBindingsController() = default;

APKKeychainBindings& APKKeychainBindingsController::keychainBindings() {
    static auto* bindings = new APKKeychainBindings();
    return *bindings;
}

std::string APKKeychainBindingsController::serviceName() {
    return platform::Bundle::mainBundle().bundleIdentifier().value_or("");
}

std::optional<std::string> APKKeychainBindingsController::stringForKey(const std::string& key) {
    json query = itemQuery(key);
    query[platform::kSecReturnData] = true;
    query[platform::kSecMatchLimit] = platform::kSecMatchLimitOne;
    json result;
    // A missing item and a failed read look the same to the caller: both give none.
    if (platform::SecItemCopyMatching(query, &result) != platform::errSecSuccess || !result.is_binary())
        return std::nullopt;
    std::string text(result.get_binary().begin(), result.get_binary().end());
    // Bytes that are not UTF-8 count as no text.
    if (!platform::isValidUTF8(text)) return std::nullopt;
    return text;
}

bool APKKeychainBindingsController::storeString(const std::optional<std::string>& text, const std::string& key) {
    // This default differs from that of `setValue`, which limits items to this device.
    return storeString(text, key, platform::kSecAttrAccessibleWhenUnlocked);
}

bool APKKeychainBindingsController::storeString(const std::optional<std::string>& text, const std::string& key,
                                                const std::string& accessible) {
    // Deleting an item that does not exist reports false, as the keychain answers "not found".
    if (!text) return platform::SecItemDelete(itemQuery(key)) == platform::errSecSuccess;
    // An existing item has to be updated, because the keychain refuses to add a second one with
    // the same identity.
    if (stringForKey(key)) {
        // The accessibility is written along with the data, so an update can change both.
        const json changes{{platform::kSecAttrAccessible, accessible}, {platform::kSecValueData, bytesOf(*text)}};
        return platform::SecItemUpdate(itemQuery(key), changes) == platform::errSecSuccess;
    }
    json item = itemQuery(key);
    item[platform::kSecValueData] = bytesOf(*text);
    item[platform::kSecAttrAccessible] = accessible;
    return platform::SecItemAdd(item) == platform::errSecSuccess;
}

json& APKKeychainBindingsController::values() {
    const auto& root = platform::Sandbox::shared().root();
    // A changed root discards the copy, so texts from one sandbox do not show up in another.
    // Callers must hold `mutex_`, since this may replace `values_`.
    if (root != valuesRoot_) {
        values_ = json::object();
        valuesRoot_ = root;
    }
    return values_;
}

std::optional<std::string> APKKeychainBindingsController::valueForKeyPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto key = keyOfPath(path);
    if (!key) return std::nullopt;
    json& copy = values();
    // Without a stored text the copy is left as it is and answers below; this is the fallback
    // after a failed write or read.
    if (auto stored = stringForKey(*key)) {
        auto it = copy.find(*key);
        if (it == copy.end() || *it != *stored) copy[*key] = *stored;
    }
    auto it = copy.find(*key);
    if (it == copy.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void APKKeychainBindingsController::setValue(const std::optional<std::string>& value, const std::string& path) {
    // Items marked this way can be read only while the device is unlocked and do not move to
    // another device through a backup.
    setValue(value, path, platform::kSecAttrAccessibleWhenUnlockedThisDeviceOnly);
}

void APKKeychainBindingsController::setValue(const std::optional<std::string>& value, const std::string& path,
                                             const std::string& accessible) {
    std::lock_guard lock(mutex_);
    const auto key = keyOfPath(path);
    if (!key) return;
    const auto stored = stringForKey(*key);
    // An equal text never touches the keychain; failures stay silent.
    if (!stored || stored != value) storeString(value, *key, accessible);
    json& copy = values();
    // The copy follows the request whatever the keychain answered. After a failed delete, the next
    // read finds the stored text and puts it back.
    if (value) copy[*key] = *value;
    else copy.erase(*key);
}

void APKKeychainBindingsController::makeAfresh() {
    std::lock_guard lock(mutex_);
    values_ = json::object();
    // Forgets only the memory side; keychain items remain and are picked up again by the next
    // read.
    valuesRoot_.clear();
}

APKKeychainBindings& APKKeychainBindings::sharedKeychainBindings() {
    return APKKeychainBindingsController::sharedKeychainBindingsController().keychainBindings();
}

std::optional<std::string> APKKeychainBindings::objectForKey(const std::string& key) {
    // The prefix added here is the one `keyOfPath` strips; a path without it would be ignored.
    return APKKeychainBindingsController::sharedKeychainBindingsController().valueForKeyPath("values." + key);
}

void APKKeychainBindings::setObject(const std::optional<std::string>& value, const std::string& key) {
    APKKeychainBindingsController::sharedKeychainBindingsController().setValue(value, "values." + key);
}

void APKKeychainBindings::setObject(const std::optional<std::string>& value, const std::string& key,
                                    const std::string& accessible) {
    APKKeychainBindingsController::sharedKeychainBindingsController().setValue(value, "values." + key, accessible);
}

// No value means removal all the way down: the item is deleted and the copy's entry erased.
void APKKeychainBindings::removeObjectForKey(const std::string& key) { setObject(std::nullopt, key); }

}  // namespace alipay
