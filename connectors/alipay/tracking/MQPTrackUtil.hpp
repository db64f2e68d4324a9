#pragma once
// Shared text and file rules of the transaction logs: the safe-string rule,
// time stamps and the tracker's date format, the link token, token
// redaction, and the log directory "MQP_DIR" under the caches folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace alipay {

class MQPTrackModel;

class MQPTrackUtil {
public:
    // "," → "，", "^" and "#" removed, "[" "]" "(" ")" → "【" "】" "（" "）";
    // nil, empty, or empty after this → "-".
    static std::string safeString(const std::optional<std::string>& text);
    // Milliseconds since 1970 (the system clock) as decimal text.
    static std::string timestamp();
    static std::int64_t nowMilliseconds();
    // "yyyy-MM-dd HH:mm:ss:SSS" in the device's time zone, of `ms` since 1970.
    static std::string formatDate(std::int64_t ms);
    // "EP1" + MD5 hex of (order + bundle id + ms + UUID) + "_" + ms.
    static std::string aplinktokenFromOrder(const std::optional<std::string>& order);
    // User defaults "ali_wallet_info" (an object; empty when absent or not one).
    static nlohmann::json walletInfo();

    // Replaces the values of "externAppToken", "appToken" and
    // "ap_link_token" (query, form and JSON spellings) and every link token
    // found in the text by "***". Used on every URL text and log line the
    // connector records.
    static std::string redactTokens(const std::string& text);

    // The log directory, created when missing; nullopt when it cannot be.
    static std::optional<std::filesystem::path> trackCachePath();
    // Directory + "/" + name; nullopt without a directory or for a name that
    // is empty or holds "/" or "..".
    static std::optional<std::filesystem::path> pathWithFileName(const std::string& name);
    // "mqpsdklog_" + logTime + ".log".
    static std::string fileNameForRecord(const MQPTrackModel& record);
    // Archives the record into its file (atomically); the file name, or
    // nullopt when archiving or writing fails. With `tryOnly`, fails at once
    // when the record's lock is held elsewhere.
    static std::optional<std::string> writeTrackIntoFile(const MQPTrackModel& record, bool tryOnly = false);
    // The record in the file; nullptr for an empty or bad name, a missing
    // file, or one that is not a record's archive (such a file is deleted).
    static std::shared_ptr<MQPTrackModel> readTrackFromFile(const std::string& name);
};

// The wall clock the connector's logs and wallet calls read: the system
// clock (platform/SystemClock.hpp), unless a test gives a source of its own.
class MQPTrackClock {
public:
    static std::int64_t nowMilliseconds();
    // Test handle: milliseconds since 1970 to answer (nullptr: the system clock).
    static void setSourceForTesting(std::function<std::int64_t()> source);
};

}  // namespace alipay
