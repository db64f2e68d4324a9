#pragma once
// The component's own error log: one file per local day,
// Library/errorlog/ASSErrorLog<yyyyMMdd>.log, capped at 51200 bytes, and the
// upload of the newest closed day to the risk gateway.
//
// One logger per process. All file work and the upload run one at a time on
// the logger's serial queue; nothing is reported back: a failed write, list,
// removal or upload is dropped and the file stays for a later pass. Lines
// are "<yyyyMMdHHmmss>,<message>,<tid>,<utdid>,<bundle id>;" in local time of
// the device's time zone (the day of month without a leading zero).
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace apsec {

class ASSLogger {
public:
    static constexpr const char* kSubPath = "/errorlog";
    static constexpr const char* kFilePrefix = "ASSErrorLog";
    static constexpr std::size_t kMaxFileBytes = 51200;
    // A log file larger than this is not read for upload.
    static constexpr std::size_t kMaxUploadBytes = 1024 * 1024;
    static constexpr std::size_t kMaxIdUnits = 20;

    static ASSLogger& sharedInstance();

    // Sets the tid and utdid written in every line from the report arguments
    // ("tid", "utdid": texts, else ""), each cut to 20 UTF-16 units.
    void initializeWithArgs(const nlohmann::json& args);
    std::string loggerInfo() const;

    // Queues the write of one line into today's file.
    void addLogWithMessage(const std::string& message);
    // Queues an upload pass when the gateway host is reachable over Wi-Fi;
    // otherwise does nothing.
    void uploadLog();
    // One upload pass, run on the calling thread (the queue runs it for
    // uploadLog).
    void uploadLogCertified();
    // Waits until the work queued so far has run (tests, shutdown).
    void waitUntilIdle();

    // The first 20 UTF-16 units of a text of 21 or more, without splitting a
    // surrogate pair; shorter texts unchanged.
    static std::string limitedLengthString(const std::string& text);
    // {"type": "", "error": text} as JSON text.
    static std::string generateJsonMessage(const std::string& text);
    // "ASSErrorLog<yyyyMMdd>.log" of today in the device's time zone.
    static std::string todayFileName();

private:
    ASSLogger();
    void writeLine(const std::string& message);
};

}  // namespace apsec
