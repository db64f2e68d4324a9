#pragma once
// The connector's small keychain texts (the gateway public key, the tid, the
// pseudo device identifiers): generic-password items whose service is the
// main bundle's identifier and whose account is the key, the value being the
// text's UTF-8 bytes.
//
// The controller reaches them through key paths "values.<key>" and keeps a
// memory copy of what it has read or written. Keychain failures are not
// reported through the key paths: a write that fails leaves the new text in
// the memory copy, which a later read replaces with the keychain's item when
// there is one (so an older stored text comes back) and keeps otherwise.
//
// Any thread may call; the key-path operations hold one re-entrant lock for
// their whole run. The memory copy belongs to the sandbox it was made in: a
// process that moves to another sandbox root starts with an empty one.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace alipay {

class APKKeychainBindings;

class APKKeychainBindingsController {
public:
    static APKKeychainBindingsController& sharedKeychainBindingsController();

    APKKeychainBindings& keychainBindings();

    // The main bundle's identifier (empty when the bundle has none).
    static std::string serviceName();

    // The item's bytes as text; none when there is no item, it can't be read
    // or its bytes are not UTF-8.
    std::optional<std::string> stringForKey(const std::string& key);
    // Stores `text` (no text deletes the item), accessible when unlocked.
    bool storeString(const std::optional<std::string>& text, const std::string& key);
    // The same with the given accessibility constant. True when the keychain
    // took the change.
    bool storeString(const std::optional<std::string>& text, const std::string& key, const std::string& accessible);

    // "values.<key>": the keychain's text (refreshing the memory copy) or the
    // memory copy's. Any other path names nothing.
    std::optional<std::string> valueForKeyPath(const std::string& path);
    // "values.<key>": writes the keychain when the text differs from its item
    // (accessible when unlocked, this device only, unless said otherwise),
    // then sets the memory copy. No value removes both.
    void setValue(const std::optional<std::string>& value, const std::string& path);
    void setValue(const std::optional<std::string>& value, const std::string& path, const std::string& accessible);

    // Test handle: forgets the memory copy, as a controller made afresh (a
    // restart of the application) would start.
    void makeAfresh();

private:
    APKKeychainBindingsController();
    nlohmann::json& values();  // holding mutex_

    std::recursive_mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    std::filesystem::path valuesRoot_;
};

}  // namespace alipay
