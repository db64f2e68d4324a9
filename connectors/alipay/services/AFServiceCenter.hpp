#pragma once
// The application's entry for calling a service of the Alipay wallet app and
// for handing the wallet's reply back.
//
// `callService` starts a task (AFServiceTask) and keeps it under its session
// until the wallet answers; the application passes the reply it receives by
// its URL scheme to `handleResponseURL`, or the universal-link activity to
// `handleOpenUniversalLink`, which route the reply to the task's
// completion. Every call is one tracked transaction.
//
// Each call's completion runs exactly once: at once for the service error
// (100), the repeat call (102) and a landing-only call that cannot open
// (103), on the main queue for the other open failures (103), and when the
// reply is routed for the rest. A task whose reply never comes keeps its
// completion. Any thread may call; the task list and the recorded call
// time are guarded by one mutex that is never held while a callback runs.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "connectors/alipay/services/AFServiceResponse.hpp"
#include "connectors/alipay/services/AFServiceTask.hpp"

namespace alipay {

// Service types of `callService`; any other value is unknown (code 100).
enum AFService : std::uint64_t {
    AFServiceEInvoice = 0,
    AFServiceAccountAuth = 1,
    AFServiceDeduct = 2,
};

class AFServiceCenter {
public:
    using Completion = AFServiceTask::Completion;

    // Keys of the parameter dictionary of `callService`.
    static constexpr const char* kAFServiceBizParams = "AFBizParam";  // dictionary: the service URL's query items
    static constexpr const char* kAFServiceCBScheme = "AFCBScheme";   // text: our URL scheme ("://" dropped)
    static constexpr const char* kAFServiceCBUlink = "AFCBUlink";     // text: our universal link
    static constexpr const char* kAFServiceForceH5 = "AFForceH5";     // bool: open the landing page only
    static constexpr const char* kAFServiceUseLanding = "AFUseLanding";  // bool: YES turns the landing fall-back off

    // The repeat guard's window, in milliseconds of the main loop's clock.
    static constexpr std::int64_t kRepeatWindowMs = 3000;

    static AFServiceCenter& shared();

    // Calls service `type` with `params` (see the keys above). The
    // completion may be empty.
    void callService(std::uint64_t type, const nlohmann::json& params, Completion completion);
    // Routes a reply URL of the wallet. Only "apmqpdispatch" URLs are read;
    // others are ignored (no completion). A reply without a session gives
    // the URL error to `completion`; a reply for a session no task holds
    // goes to `completion`.
    void handleResponseURL(const std::string& url, Completion completion);
    // A user activity {"activityType", "webpageURL"} of web browsing whose
    // page URL's last path component is "apmqpdispatch": its first "scheme"
    // query item is the reply URL, handed to `handleResponseURL`. YES when
    // such an item was there; NO for any other activity.
    static bool handleOpenUniversalLink(const nlohmann::json& activity, Completion completion);

    // YES when the last accepted call was less than 3.0 s ago; otherwise
    // the call is accepted and its time recorded.
    bool checkIfRepeat();
    std::shared_ptr<AFServiceTask> findTaskWithSession(const std::optional<std::string>& session) const;
    // "oa-Invoice", "oa-AccountAuth", "oa-Deduct", else "unknow".
    static std::string bizNameByService(std::uint64_t type);

    // Sessions of the tasks waiting for a reply (tests).
    std::size_t pendingTaskCount() const;
    // Forgets every task and the recorded call time (tests).
    void resetForTesting();

private:
    AFServiceCenter() = default;
    void storeTask(const std::shared_ptr<AFServiceTask>& task);
    std::shared_ptr<AFServiceTask> takeTask(const std::string& session);

    mutable std::mutex mutex_;
    std::optional<std::int64_t> lastCallDate_;
    std::map<std::string, std::shared_ptr<AFServiceTask>> tasks_;
};

}  // namespace alipay
