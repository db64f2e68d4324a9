#pragma once
// One transaction's log record: a header of order, application, SDK,
// identifier and device facts fixed when the transaction starts, and two
// growing lists of events. The record is uploaded as one line of text whose
// format is the log service's wire format.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/KeyedCoding.hpp"

namespace platform {
class KeyedUnarchiver;
}

namespace alipay {

// A normal event: a step of the transaction with its measurements.
class MQPNormalTrack : public platform::KeyedCoding {
public:
    // lastTime = now (monotonic), currTime = timeString(); every other field empty.
    MQPNormalTrack();
    // An empty text counts as absent: view "", type "native", name ""; the
    // ten measurements from prepTime to showTime "-".
    static MQPNormalTrack initTrackWithCurrView(const std::string& view, const std::string& type,
                                                const std::string& name);

    std::string currView, actionType, actionName, prepTime, sendSize, recvSize, netTime, serverTime, nextView,
        parseTime, bnParseTime, bnCreateTime, showTime, currTime;
    double lastTime = 0;  // seconds of the monotonic clock

    // Second names of parseTime, bnParseTime and bnCreateTime.
    const std::string& dispatchTime() const { return parseTime; }
    void setDispatchTime(std::string v) { parseTime = std::move(v); }
    const std::string& syncHandleTime() const { return bnParseTime; }
    void setSyncHandleTime(std::string v) { bnParseTime = std::move(v); }
    const std::string& asyncHandleTime() const { return bnCreateTime; }
    void setAsyncHandleTime(std::string v) { bnCreateTime = std::move(v); }

    // Whole milliseconds since lastTime as decimal text; lastTime becomes now.
    std::string trackTime();
    // "HH:mm:ss:SSS" of now from the tracker's formatter ("" when shorter).
    static std::string timeString();
    // The 14 fields through safeString, joined by ","; "QUICKPAY@" is
    // removed from currView and nextView first.
    std::string description() const;

    std::vector<std::string> archiveClassHierarchy() const override { return {"MQPNormalTrack", "NSObject"}; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::optional<MQPNormalTrack> decode(const platform::KeyedUnarchiver& coder);
};

// An error event. Kinds: 1 "ex" business, 2 "ne" network, 3 "cs" crash,
// 4 "wr" warning; any other kind leaves the type empty.
class MQPErrorTrack {
public:
    MQPErrorTrack(int kind, std::string code, std::string detail);
    std::string errorType, errorCode, errorDetail;
    // "type,code,detail,-", each field through safeString.
    std::string description() const;
};

class MQPTrackModel : public platform::KeyedCoding {
public:
    using Bytes = std::vector<std::uint8_t>;

    // A new record for `order` (nullopt when there is none): a new log id,
    // the time now, and the header pieces read from the order, the bundle,
    // the SDK, the device identifiers and the device.
    static std::shared_ptr<MQPTrackModel> initWithOrderInfo(const std::optional<std::string>& order);
    // A record read back from an archive; nullptr when it is not one.
    static std::shared_ptr<MQPTrackModel> decode(const platform::KeyedUnarchiver& coder);

    // Not archived.
    std::string aplinktoken, apiInvokeTs, callType;
    // Archived header.
    std::string logId, logTime, orderInfo, appInfo, sdkInfo, tidInfo, devInfo;

    // Events; any thread.
    void addErrorTrack(const MQPErrorTrack& track);
    void addNormalTrack(const MQPNormalTrack& track);
    // `track` appended to `list` ("^" between events).
    static void appendTracks(std::string& list, const std::string& track);
    bool shouldUpload() const;
    std::string normalTracks() const;
    std::string errorTrack() const;

    // The log line, and its UTF-8 bytes (nullopt when empty).
    std::string description() const;
    std::optional<Bytes> getTrackLogData() const;

    std::vector<std::string> archiveClassHierarchy() const override { return {"MQPTrackModel", "NSObject"}; }
    // Takes the record's lock: events appended meanwhile wait.
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    // The archive bytes, nullopt on failure. With `tryOnly`, nullopt at once
    // when another thread holds the record's lock (crash paths).
    std::optional<Bytes> archive(bool tryOnly = false) const;
    // Adds an error event and archives the record under one hold of its
    // lock; with `tryOnly`, nothing happens when the lock is held elsewhere.
    std::optional<Bytes> addErrorTrackAndArchive(const MQPErrorTrack& track, bool tryOnly);

    // Header pieces.
    static std::string fetchOrderInfo(const std::optional<std::string>& order);
    static std::string fetchAppInfo();
    static std::string fetchSdkInfo();
    static std::string fetchTidInfo();
    static std::string fetchDevInfo();
    // The next track number, kept under the user-defaults key "mqptracknokey".
    static std::string fetchTrackNo();

    // Holds the record's lock as another thread appending or archiving
    // would (tests of the crash paths).
    std::unique_lock<std::mutex> holdLockForTesting() const { return std::unique_lock<std::mutex>(mutex_); }

private:
    // Holds the record's lock; with `tryOnly`, a lock that owns nothing when
    // another thread holds it.
    std::unique_lock<std::mutex> lockRecord(bool tryOnly) const;

    mutable std::mutex mutex_;
    std::string normalTracks_;
    std::string errorTrack_;
};

}  // namespace alipay
