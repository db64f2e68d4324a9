#pragma once
// The apdid entry other components call: the stored apdid when a report was
// accepted; otherwise it starts a token task for info's "tid" and answers
// the previous apdid or the client id at once.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace apsec {

class SecureSdk {
public:
    // getApdidWithInfo:
    static std::optional<std::string> getApdidWithInfo(const nlohmann::json& info);
};

}  // namespace apsec
