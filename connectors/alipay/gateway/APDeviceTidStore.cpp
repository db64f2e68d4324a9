/*
 * Writes the gateway's tid and client key to two separate stores; an empty argument leaves the
 * value stored earlier in place, so this cannot be used to clear either.
 */
#include "connectors/alipay/gateway/APDeviceTidStore.hpp"

#include <nlohmann/json.hpp>

#include "connectors/alipay/gateway/APKKeychainBindings.hpp"
#include "platform/UserDefaults.hpp"

namespace alipay {

void APDeviceTidStore::saveTid(const std::string& tid, const std::string& clientKey) {
    if (!tid.empty()) APKKeychainBindings::sharedKeychainBindings().setObject(tid, kTidKey);
    if (!clientKey.empty()) {
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject(clientKey, kClientKeyKey);
        defaults.synchronize();
    }
}

}  // namespace alipay
