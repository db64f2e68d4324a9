#pragma once
// Keychain texts by service and account; each call builds one
// VevUraDSSKeychainQuery. Out-errors are filled only when passed.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/common/ComponentError.hpp"

namespace apsec {

class VevUraDSSKeychain {
public:
    static std::optional<std::string> passwordForService(const std::string& service, const std::string& account,
                                                         ComponentError* error = nullptr);
    static bool deletePasswordForService(const std::string& service, const std::string& account,
                                         ComponentError* error = nullptr);
    static bool setPassword(const std::string& password, const std::string& service, const std::string& account,
                            ComponentError* error = nullptr);
    // The attribute dictionaries of the service's items; none when there are
    // none or the look-up fails.
    static std::optional<nlohmann::json> accountsForService(const std::string& service);

    // A process-wide accessibility value kept for callers; saves always use
    // after-first-unlock, this device only, whatever it holds.
    static std::optional<std::string> accessibilityType();
    static void setAccessibilityType(const std::optional<std::string>& type);
};

}  // namespace apsec
