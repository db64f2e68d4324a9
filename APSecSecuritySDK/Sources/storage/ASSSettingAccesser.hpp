#pragma once
// Applies a gateway answer to the switches and checks its app-list version.
// Safe from any thread: updates run one at a time.
#include <nlohmann/json.hpp>

namespace apsec {

class ASSSettingAccesser {
public:
    // "vkeyon" (a text of at least 3 characters): characters 1, 2 and 3 set the
    // token-mode, data-mode and GID switches, each on exactly when it is "1".
    // "logon" (a text of exactly 1 character) sets the log upload switch.
    // Other lengths or types are ignored. The switches are saved once when
    // any of them changed. Answers whether they changed.
    static bool updateSettingModel(const nlohmann::json& answer);
    // True when the answer's "appver" text differs from the stored app-list
    // version and no app-list request is under way.
    static bool verifyVersionUpdated(const nlohmann::json& answer);
};

}  // namespace apsec
