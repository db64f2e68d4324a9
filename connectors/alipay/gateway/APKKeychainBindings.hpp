#pragma once
// Dictionary-style front of the connector's keychain texts: each operation
// goes to the shared controller's "values.<key>" path, so it shares the
// controller's memory copy and lock (APKKeychainBindingsController.hpp).
#include <optional>
#include <string>

namespace alipay {

class APKKeychainBindings {
public:
    static APKKeychainBindings& sharedKeychainBindings();

    std::optional<std::string> objectForKey(const std::string& key);
    std::optional<std::string> stringForKey(const std::string& key) { return objectForKey(key); }
    void setObject(const std::optional<std::string>& value, const std::string& key);
    void setString(const std::optional<std::string>& value, const std::string& key) { setObject(value, key); }
    void setObject(const std::optional<std::string>& value, const std::string& key, const std::string& accessible);
    void setString(const std::optional<std::string>& value, const std::string& key, const std::string& accessible) {
        setObject(value, key, accessible);
    }
    void removeObjectForKey(const std::string& key);

private:
    friend class APKKeychainBindingsController;
    APKKeychainBindings() = default;
};

}  // namespace alipay
