/*
 * Registers the log operation, sends the payload through the message service and compares the
 * reply, all inside one bounded wait.
 */
#include "APSecSecuritySDK/Sources/errorlog/ASSLogUpdater.hpp"

#include <atomic>

#include "APSecSecuritySDK/Sources/errorlog/TSCENTERBugTrackMessageService.hpp"
#include "APSecSecuritySDK/Sources/report/ASSCommon.hpp"
#include "APSecSecuritySDK/Sources/report/BoundedWait.hpp"

namespace apsec {

namespace {

constexpr const char* kAccepted = "{\"success\":true}";
// Atomic, so the limit can change while other threads read it; an updateLog call uses the value it
// reads at its start.
std::atomic<std::int64_t> g_waitLimitNs{ASSLogUpdater::kDefaultWaitLimit.count()};

}  // namespace

void ASSLogUpdater::setWaitLimit(std::chrono::nanoseconds limit) { g_waitLimitNs = limit.count(); }

std::chrono::nanoseconds ASSLogUpdater::waitLimit() { return std::chrono::nanoseconds(g_waitLimitNs.load()); }

bool ASSLogUpdater::updateLog(const std::optional<std::string>& payload) {
    // The work owns a copy of the payload and does not depend on the caller's string.
    return answerWithin<bool>(waitLimit(), false, [payload] {
        ASSCommon::registerRPCConfig(TSCENTERBugTrackMessageService::kOperation, false);
        return TSCENTERBugTrackMessageService().logCollect(payload) == kAccepted;
    });
}

}  // namespace apsec
