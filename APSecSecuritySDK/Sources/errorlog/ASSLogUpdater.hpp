#pragma once
// Sends one error log payload to the risk gateway and waits for it, at most
// 30 seconds (a setting tests shorten). Success is exactly the returned text
// {"success":true}; a failure, an exception or a late reply is false.
#include <chrono>
#include <optional>
#include <string>

namespace apsec {

class ASSLogUpdater {
public:
    static constexpr std::chrono::nanoseconds kDefaultWaitLimit = std::chrono::seconds(30);

    bool updateLog(const std::optional<std::string>& payload);

    static void setWaitLimit(std::chrono::nanoseconds limit);
    static std::chrono::nanoseconds waitLimit();
};

}  // namespace apsec
