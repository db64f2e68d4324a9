#pragma once
// The process-wide token manager behind `ASSSecureSdk`.
//
// Token tasks run one at a time, in the order of the calls, on the manager's
// serial queue; a task's callback runs on that queue's thread. The starting
// calls only enqueue and return at once. The manager's fields (the stored
// report result, the previous apdid, the client id and the last login time)
// sit behind one lock that readers take only to copy them and a task only to
// replace them, never across the provider or gateway waits: `getTokenResult`
// never waits for a running task and never touches the network.
//
// "MQPUtilInfo" (terminal id) and "UTDevice" (device identifier) are classes
// found by name in the object runtime and reached through typed hooks on the
// class; a missing class or hook reads as nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/storage/ASSStorageModel.hpp"
#include "APSecSecuritySDK/Sources/token/ASSInputArgument.hpp"
#include "APSecSecuritySDK/Sources/token/ASSTokenResult.hpp"
#include "platform/MainLoop.hpp"

namespace apsec {

class ASSSecurityManager : public std::enable_shared_from_this<ASSSecurityManager> {
public:
    static constexpr const char* kUtilInfoClassName = "MQPUtilInfo";
    static constexpr const char* kUtilInfoHook = "share";
    // What the attachment kUtilInfoHook of "MQPUtilInfo" holds: the "tid"
    // property of the object its class message "share" answers. An empty
    // function is a class that does not answer "share" or declares no "tid".
    struct UtilInfoHook {
        std::function<std::optional<std::string>()> shareTid;
    };
    static constexpr const char* kQueueLabel = "com.alipay.asssecuresdk.task";
    // Seconds after an accepted report during which its result is reused.
    static constexpr double kReuseWindowSeconds = 86400.0;

    // The shared manager, created on first use (thread-safe): it loads the
    // stored report result, the previous apdid, the client id (made and kept
    // when missing) and the last login time, in that order, then the stored
    // gateway switches and app-list setting.
    static std::shared_ptr<ASSSecurityManager> sharedInstance();

    // Enqueues a token task. `userid` and `tid` are the parameters' text
    // values ("" otherwise); a blank tid becomes `getTid` ("" when none).
    void init(std::int32_t envMode, const nlohmann::json& parameters, ASSTokenCallback callback);
    // The same with the identifier and tid given (no user id).
    void init(std::int32_t envMode, const std::optional<std::string>& utdid, const std::optional<std::string>& tid,
              ASSTokenCallback callback);

    // The token as it stands, built at once on the caller's thread.
    ASSTokenResult getTokenResult() const;
    // The stored apdid when there is a stored result. Otherwise starts a
    // mode-0 task for info's "tid" and answers the previous apdid or the
    // client id.
    std::optional<std::string> getApdidResult(const nlohmann::json& info);

    // The terminal id from "MQPUtilInfo", or none.
    static std::optional<std::string> getTid();
    // The device identifier from "UTDevice", or "".
    static std::string getUtdid();

    static void saveTrustData(const std::optional<std::string>& trust);
    static std::optional<std::string> loadTrustData();

    // Reloads the four fields from storage and restores the default switches
    // and app-list setting (not saved).
    void resetCache();

    // The token task and its steps (run on the task queue).
    void initializeSecuritySDKTask(const ASSInputArgument& argument);
    // True on the dates when the stored result is used without a report.
    static bool checkDate();
    ASSStorageModel getApdidToken(const nlohmann::json& args);
    // True when the last login time is blank, unreadable as a time that has
    // passed within the reuse window, or in the future.
    bool checkIfTodayFirst() const;
    // Accepts a gateway answer whose "success" is not 0 (or false), with a
    // token and an apdid that are not blank; the token, the apdid and a
    // "time" must each be storable (ASSStorageModel::isStorableField).
    static bool verifyNetworkResult(const nlohmann::json& answer);

    // Copies of the fields.
    std::optional<ASSStorageModel> modelCache() const;
    std::optional<std::string> prevApdid() const;
    std::string randomIC4() const;
    std::optional<std::string> lastLoginTime() const;

    ASSSecurityManager();
    ASSSecurityManager(const ASSSecurityManager&) = delete;
    ASSSecurityManager& operator=(const ASSSecurityManager&) = delete;

private:
    struct Fields {
        std::optional<ASSStorageModel> modelCache;
        std::optional<std::string> prevApdid;
        std::string randomIC4;
        std::optional<std::string> lastLoginTime;
    };
    static Fields loadFields();
    Fields fields() const;
    void enqueue(ASSInputArgument argument);

    mutable std::mutex fieldsMutex_;
    Fields fields_;
    platform::SerialQueue asyncTaskQueue_{kQueueLabel};
};

}  // namespace apsec
