#pragma once
// The connector's transaction tracker. The payment core opens a transaction
// when an entry starts and closes it when the result goes back; meanwhile
// every part of the connector reports actions and errors into the open
// record. Records are stored as files under "MQP_DIR" in the caches folder
// and uploaded through the gateway client's log requests at the next
// transaction start (or when their transaction finishes). Crash capture is
// armed while a transaction is open.
//
// Events may be added from any thread; file work runs on the serial queue
// "com.alipay.sdk.mqptrack"; the application's log sink is called on the
// main queue. Texts that may hold URLs (event names, error details, log
// lines) have their token values redacted before they are recorded.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "connectors/alipay/tracking/MQPTrackModel.hpp"

namespace platform {
class SerialQueue;
}

namespace alipay {

class MQPTrackManager {
public:
    static MQPTrackManager& shared();

    // The application's log sink (nullptr: none).
    void setApLogBlock(std::function<void(const std::string&)> block);

    // Opens a transaction for `order` started by the entry `api`. With a
    // record already open: nothing, unless `newLog`, which stores the open
    // record (when it has events) and replaces it.
    void transactionWillStart(const std::optional<std::string>& order, const std::string& api, bool newLog);
    // Closes the open record at once; it is stored and uploaded on the queue.
    void transactionDidFinish();
    // Stores the open record (when it has events) on the queue.
    void transactionStoreToLocal();

    // A normal event: no view, type "biz", name "action|timestamp|name".
    void onTrackAction(const std::string& action, const std::optional<std::string>& name);
    // Error events of kind 1, 2 and 4.
    void onTrackBizError(const std::string& code, const std::optional<std::string>& detail);
    void onTrackNetError(const std::string& code, const std::optional<std::string>& detail);
    void onTrackWarn(const std::string& code, const std::optional<std::string>& detail);
    // A crash event (kind 3), stored to the record's file at once on the
    // calling thread. Never waits for the record's lock: when it is held,
    // the event goes into the crash note that the next start merges.
    void onTrackCraError(const std::string& name, const std::string& detail);
    // Events into the open record; ignored without one.
    void onNormalTrack(const MQPNormalTrack& track);
    void onErrorTrack(const MQPErrorTrack& track);

    // The open record's values; nullopt without a record.
    std::optional<std::string> aplinktoken() const;
    std::optional<std::string> callType() const;
    std::optional<std::string> apiInvokeTs() const;
    // The open record itself (tests, crash capture).
    std::shared_ptr<MQPTrackModel> currentLog() const;

    // Writes the open record's file now, on the calling thread; its name, or
    // nullopt without a record or on failure.
    std::optional<std::string> storeToLocal();

    // Upload of stored files; call on the task queue (or from tests).
    void uploadLogAll();
    void uploadLogFile(const std::string& name);
    bool uploadTrack(const std::string& name);
    void removeUploadedFiles(const std::string& name, bool succ);
    // Deletes the named file of the log directory ("/" and ".." refused).
    void removeLogFile(const std::string& name);
    // Names being uploaded.
    std::set<std::string> uploadTasks() const;

    // The date in the tracker's format ("yyyy-MM-dd HH:mm:ss:SSS"); now when
    // `ms` (since 1970) is nullopt.
    static std::string stringFromDate(std::optional<std::int64_t> ms = std::nullopt);
    // Sends "[AlipaySDK]:<time> <text>" to the log sink on the main queue.
    static void log(const std::string& text);

    // Waits until the task queue has run everything queued so far (tests).
    void drainQueue();
    // Drops the open record, the upload list and the sink, and stops crash
    // capture (tests).
    void resetForTesting();

    platform::SerialQueue& taskQueue();

private:
    friend class APTrackManager;
    MQPTrackManager();
    // Appends without redaction (events that carry the link token).
    void appendNormalTrack(const MQPNormalTrack& track);
    static MQPNormalTrack actionTrack(const std::string& action, const std::string& name, bool redact);
    std::optional<std::string> storeRecord(const std::shared_ptr<MQPTrackModel>& record);
    void mergeCrashNotes();
    std::string freeLogTime(std::int64_t ms);

    mutable std::recursive_mutex mutex_;  // the tracker's lock
    std::shared_ptr<MQPTrackModel> currentLog_;
    std::set<std::string> uploadTasks_;
    std::set<std::string> claimed_;  // file names of this process's records not yet uploaded
    std::function<void(const std::string&)> apLogBlock_;
    std::atomic<std::uint64_t> generation_{0};
    std::unique_ptr<platform::SerialQueue> queue_;
};

}  // namespace alipay
