#include "APSecSecuritySDK/Sources/errorlog/ASSLogUpdater.hpp"

#include <atomic>

#include "APSecSecuritySDK/Sources/errorlog/TSCENTERBugTrackMessageService.hpp"
#include "APSecSecuritySDK/Sources/report/ASSCommon.hpp"
#include "APSecSecuritySDK/Sources/report/BoundedWait.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTRpcClientMXXTIY.hpp"

namespace apsec {

namespace {

constexpr const char* kAccepted = "{\"success\":true}";
std::atomic<std::int64_t> g_waitLimitNs{ASSLogUpdater::kDefaultWaitLimit.count()};

}  // namespace

void ASSLogUpdater::setWaitLimit(std::chrono::nanoseconds limit) { g_waitLimitNs = limit.count(); }

std::chrono::nanoseconds ASSLogUpdater::waitLimit() { return std::chrono::nanoseconds(g_waitLimitNs.load()); }

bool ASSLogUpdater::updateLog(const std::optional<std::string>& payload) {
    return answerWithin<bool>(waitLimit(), false, [payload] {
        auto& client = DTRpcClientMXXTIY::defaultClient();
        auto config = std::make_shared<DTRpcConfigMXXTIY>();
        config->gatewayURL = ASSCommon::getRPCURL();
        config->networkActivityIndicatorVisible = false;
        config->requestGZip = false;
        config->operationType = TSCENTERBugTrackMessageService::kOperation;
        client.setConfig(config, DTRpcConfigManagerMXXTIY::Global);
        return TSCENTERBugTrackMessageService().logCollect(payload) == kAccepted;
    });
}

}  // namespace apsec
