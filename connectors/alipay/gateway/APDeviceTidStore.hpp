#pragma once
// Where the tid and client key the cashier gateway hands out are kept: the
// tid in the keychain bindings under "tid", the client key in the user
// defaults under "clientKey". The device's `saveTid:clientKey:` is this.
#include <string>

namespace alipay {

class APDeviceTidStore {
public:
    static constexpr const char* kTidKey = "tid";
    static constexpr const char* kClientKeyKey = "clientKey";

    // Stores each non-empty one; either may be stored without the other.
    static void saveTid(const std::string& tid, const std::string& clientKey);
};

}  // namespace alipay
