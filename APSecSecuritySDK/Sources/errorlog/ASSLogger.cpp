/*
 * Keeps one error log file per day and uploads the latest finished one. addLogWithMessage fixes
 * the time and ids on the calling thread, then appends on a serial queue; uploadLog checks the
 * network first and puts the upload on the same queue, so appending, uploading and removing do not
 * overlap. initializeWithArgs sets the ids that later lines carry, and lines logged before it have
 * empty ones.
 */
#include "APSecSecuritySDK/Sources/errorlog/ASSLogger.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <strings.h>

#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"
#include "APSecSecuritySDK/Sources/common/ComponentError.hpp"
#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/device/VevUraDDeviceInfoMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/errorlog/ASSLogUpdater.hpp"
#include "APSecSecuritySDK/Sources/report/ASSCommon.hpp"
#include "APSecSecuritySDK/Sources/storage/VevUraDLocalStorage.hpp"
#include "platform/MainLoop.hpp"
#include "platform/SystemClock.hpp"
#include "platform/Utf8.hpp"

namespace apsec {

namespace {

using Bytes = VevUraDLocalStorage::Bytes;
constexpr int kFolder = VevUraDLocalStorage::kFolderLibrary;

struct LoggerFields {
    // Two empty ids with their separator, so a line written before initialization has the same
    // number of fields.
    std::string loggerInfo = ",";
};

testing::ProcessWide<LoggerFields>& fields() {
    static auto& state = testing::newProcessWide<LoggerFields>();
    return state;
}

platform::SerialQueue& queue() {
    static auto* q = new platform::SerialQueue("com.alipay.asssecuresdk.errorlog");  // lives as long as the process
    return *q;
}

bool failed(const ComponentError& error) { return error.code != 0 || !error.domain.empty(); }

// Length in bytes of the UTF-8 sequence starting at `i`, and how many UTF-16
// units its character takes; a byte that starts no valid sequence counts as
// one unit on its own.
std::pair<std::size_t, std::size_t> characterAt(const std::string& s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length: 0xC3 shifted right by 5 is 6, so two bytes.
    // A continuation byte such as 0xA9 matches no pattern and gives 0.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the text also counts as a single byte, which keeps the loop
    // below inside the string.
    if (len == 0 || i + len > s.size()) return {1, 1};
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return {1, 1};
    // A four-byte sequence encodes a character above U+FFFF, which takes a surrogate pair in
    // UTF-16.
    return {len, len == 4 ? 2 : 1};
}

std::string twoDigits(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// Month and day are padded to two digits so that name order is date order, which
// uploadLogCertified relies on.
std::string fileNameFor(const platform::LocalTime& t) {
    return std::string(ASSLogger::kFilePrefix) + std::to_string(t.year) + twoDigits(t.month) + twoDigits(t.day) +
           ".log";
}

// "yyyyMMdHHmmss": the day of month without a leading zero.
std::string lineTimeFor(const platform::LocalTime& t) {
    // On the 5th at 09:07:02 the part after year and month is "5090702", while the file name has
    // "05" for the day.
    return std::to_string(t.year) + twoDigits(t.month) + std::to_string(t.day) + twoDigits(t.hour) +
           twoDigits(t.minute) + twoDigits(t.second);
}

}  // namespace

ASSLogger::ASSLogger() = default;

ASSLogger& ASSLogger::sharedInstance() {
    static ASSLogger* instance = new ASSLogger();  // one per process
    return *instance;
}

void ASSLogger::initializeWithArgs(const nlohmann::json& args) {
    // Each id is shortened before joining, so a long tid cannot push out the utdid. The
    // dereferences rely on the given default standing in for a missing key.
    const std::string info = limitedLengthString(*ASSCommonUtils::getValueFromDictionary(args, "tid", "")) + "," +
                             limitedLengthString(*ASSCommonUtils::getValueFromDictionary(args, "utdid", ""));
    fields().with([&](LoggerFields& f) { f.loggerInfo = info; });
}

std::string ASSLogger::loggerInfo() const {
    return fields().with([](LoggerFields& f) { return f.loggerInfo; });
}

std::string ASSLogger::limitedLengthString(const std::string& text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto [len, n] = characterAt(text, i);
        units += n;
        i += len;
    }
    // The first pass only counts, so a text within the limit is returned unchanged.
    if (units <= kMaxIdUnits) return text;
    std::size_t end = 0;
    units = 0;
    while (end < text.size()) {
        const auto [len, n] = characterAt(text, end);
        // With one unit left, a character that needs two is left out whole and the result ends one
        // unit short of the limit.
        if (units + n > kMaxIdUnits) break;  // never half of a surrogate pair
        units += n;
        end += len;
    }
    return text.substr(0, end);
}

std::string ASSLogger::generateJsonMessage(const std::string& text) {
    nlohmann::ordered_json message = {{"type", ""}, {"error", text}};
    // The replace handler substitutes invalid UTF-8, where the default handler would throw. The
    // ordered type keeps "type" ahead of "error".
    return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string ASSLogger::todayFileName() { return fileNameFor(platform::SystemClock::localTime()); }

void ASSLogger::addLogWithMessage(const std::string& message) {
    // The time is taken now, not when the queue gets to the line.
    const platform::LocalTime now = platform::SystemClock::localTime();
    // Taken before queueing, so a later initializeWithArgs does not alter a line already logged.
    const std::string info = loggerInfo();
    queue().async([message, now, info] {
        const std::string bundleId = VevUraDDeviceInfoMXXTIY::getIE4().value_or("");
        const std::string line = lineTimeFor(now) + "," + message + "," + info + "," + bundleId + ";";
        const std::string name = fileNameFor(now);
        if (!VevUraDLocalStorage::isFileExist(name, kFolder, kSubPath) &&
            !VevUraDLocalStorage::createFile(name, kFolder, kSubPath, nullptr))
            return;
        ComponentError error;
        const std::uint64_t size = VevUraDLocalStorage::getFileSize(name, kFolder, kSubPath, &error);
        // Without a known size the line is dropped, because the choice below between appending and
        // starting over depends on it.
        if (failed(error)) return;
        Bytes content;
        // When the line no longer fits, content stays empty and the save below replaces the day's
        // earlier lines with this one alone.
        if (size + line.size() <= kMaxFileBytes) {
            auto existing = VevUraDLocalStorage::loadDataFromFile(name, kFolder, kSubPath);
            // A file that cannot be read is left as it is; going on would overwrite it with just
            // the new line.
            if (!existing) return;
            content = std::move(*existing);
        }
        content.insert(content.end(), line.begin(), line.end());
        VevUraDLocalStorage::saveDataToFile(name, content, kFolder, kSubPath);
    });
}

void ASSLogger::uploadLog() {
    // Status 1 is Wi-Fi, so nothing is uploaded over cellular. This check runs on the calling
    // thread, before anything is queued.
    if (VevUraDDeviceInfoMXXTIY::getIE1(ASSCommon::getServerHost()) != 1) return;
    queue().async([this] { uploadLogCertified(); });
}

void ASSLogger::uploadLogCertified() {
    auto names = VevUraDLocalStorage::getDocumentsFolderFileListFromFolder(kFolder, kSubPath, nullptr);
    if (!names) return;
    // Files without the log prefix are neither sent nor removed.
    names->erase(std::remove_if(names->begin(), names->end(),
                                [](const std::string& n) { return n.rfind(kFilePrefix, 0) != 0; }),
                 names->end());
    if (names->empty()) return;
    // Names share the prefix and continue with year, month and day, so this order puts the oldest
    // day first.
    std::stable_sort(names->begin(), names->end(), [](const std::string& a, const std::string& b) {
        return ::strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    std::size_t candidate = names->size() - 1;
    // Today's file may still receive lines, so the day before it in the list is taken. With three
    // files ending in today's, candidate is 1 and only index 0 is removed below; with today's
    // alone there is nothing to send.
    if (names->back() == todayFileName()) {
        if (names->size() < 2) return;
        candidate = names->size() - 2;
    }
    // Days older than the candidate are removed without being sent, so one pass uploads at most
    // one file.
    for (std::size_t i = 0; i < candidate; ++i)
        VevUraDLocalStorage::removeFile((*names)[i], kFolder, kSubPath, nullptr);
    const std::string& name = (*names)[candidate];

    // A file too large or not UTF-8 counts as unreadable: nothing is sent and
    // the file stays until a later pass removes it as an older day.
    ComponentError error;
    const std::uint64_t size = VevUraDLocalStorage::getFileSize(name, kFolder, kSubPath, &error);
    if (failed(error) || size > kMaxUploadBytes) return;
    const auto data = VevUraDLocalStorage::loadDataFromFile(name, kFolder, kSubPath);
    // The size is tested again on the bytes actually loaded, since the earlier figure came from a
    // separate read.
    if (!data || data->size() > kMaxUploadBytes) return;
    const std::string text(data->begin(), data->end());
    if (!platform::isValidUTF8(text)) return;

    const auto payload = ASSCommonUtils::gzipAndBase64String(generateJsonMessage(text));
    // The file goes only after an accepted reply; otherwise it stays, and a later pass tries again
    // if it is still the latest finished day. The wait for the reply occupies the queue, so lines
    // logged meanwhile are written afterwards.
    if (ASSLogUpdater().updateLog(payload)) VevUraDLocalStorage::removeFile(name, kFolder, kSubPath, nullptr);
}

void ASSLogger::waitUntilIdle() {
    // The empty task runs after the work queued before it, so its return means that work has
    // finished.
    queue().sync([] {});
}

}  // namespace apsec
