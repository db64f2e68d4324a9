/*
 * Keeps the event record of the open transaction, stores it as a log file and sends stored files
 * to the log service. A start builds a record, makes it current, queues its first store and arms
 * crash capture; events then go to the current record until a finish detaches it and queues the
 * store and upload. One mutex guards the current record, the claimed names and the uploads in
 * flight, while most file work runs on the task queue. Crashes that could not reach the record
 * wait in a note file, which is merged into the stored log before the next upload pass.
 */
#include "connectors/alipay/tracking/MQPTrackManager.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "connectors/alipay/ConnectorServices.hpp"
#include "connectors/alipay/OrderText.hpp"
#include "connectors/alipay/tracking/MQPCrashHandler.hpp"
#include "connectors/alipay/tracking/MQPTrackUtil.hpp"
#include "platform/FileUtil.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Utf8.hpp"

namespace alipay {

namespace {

constexpr const char* kLogPrefix = "mqpsdklog_";
constexpr const char* kNotePrefix = "mqpcrash_";
// Compared with >=, so 21 requests may be open at once; a 22nd file stays on disk until a later
// pass.
constexpr std::size_t kMaxUploadsInFlight = 21;

// "mqpsdklog_<logTime>.log" ↔ "mqpcrash_<logTime>.note".
std::string noteNameForLog(const std::string& logName) {
    // The name must start with the log prefix: this is not checked, and a name shorter than the
    // prefix makes substr throw.
    std::string time = logName.substr(std::char_traits<char>::length(kLogPrefix));
    if (time.size() >= 4 && time.compare(time.size() - 4, 4, ".log") == 0) time.resize(time.size() - 4);
    return kNotePrefix + time + ".note";
}
std::optional<std::string> logNameForNote(const std::string& noteName) {
    // The prefix contains no dot, so it cannot overlap ".note". A name that passes has at least 9
    // + 5 = 14 characters, and the length computed below cannot drop under zero.
    if (!noteName.starts_with(kNotePrefix) || noteName.size() < 5 ||
        noteName.compare(noteName.size() - 5, 5, ".note") != 0)
        return std::nullopt;
    const std::size_t prefix = std::char_traits<char>::length(kNotePrefix);
    return kLogPrefix + noteName.substr(prefix, noteName.size() - prefix - 5) + ".log";
}

// The crash events of a note: "#name <name>", then "#symbols" or "#text",
// the lines of the event, and "#end".
struct CrashEntry {
    std::string name, detail;
};
// Splits the text into lines, then collects one entry per "#name" line. A note cut off by the
// dying process still counts: without an "#end" the body runs on to the next "#end" or to the end
// of the text.
std::vector<CrashEntry> parseNote(const std::string& text) {
    std::vector<CrashEntry> entries;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        // Text after the last newline is kept as a line, while a final newline adds no empty one:
        // "a\nb" and "a\nb\n" both give two lines.
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A name on the very last line has no marker or body after it and gives no entry.
        if (!lines[i].starts_with("#name ") || i + 1 >= lines.size()) continue;
        CrashEntry entry{lines[i].substr(6), {}};
        const bool symbols = lines[i + 1] == "#symbols";
        std::vector<std::string> body;
        std::size_t j = i + 2;
        for (; j < lines.size() && lines[j] != "#end"; ++j) body.push_back(lines[j]);
        if (symbols) {
            // As a list's description.
            entry.detail = "(\n";
            // Same layout as the call stack text of the terminate recorder: each frame is indented
            // by four spaces and quoted, with a comma after all but the last.
            for (std::size_t k = 0; k < body.size(); ++k)
                entry.detail += "    \"" + body[k] + (k + 1 < body.size() ? "\",\n" : "\"\n");
            entry.detail += ")";
        } else {
            for (std::size_t k = 0; k < body.size(); ++k) entry.detail += (k ? "\n" : "") + body[k];
        }
        entries.push_back(std::move(entry));
        // Continues behind the "#end" line, so body lines are not read again as new events.
        i = j;
    }
    return entries;
}

// Accepts 200, 200.0 and "200", but not "200 OK". The kind is tested before each get, because the
// JSON library throws when asked for a type that does not match.
bool replyNumberIs200(const nlohmann::json& v) {
    if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>() == 200;
    if (v.is_number_float()) return v.get<double>() == 200.0;
    if (v.is_string()) return v.get<std::string>() == "200";
    return false;
}

}  // namespace

MQPTrackManager& MQPTrackManager::shared() {
    // Never destroyed: crash paths and queued work may reach it at exit.
    static auto* manager = new MQPTrackManager();
    return *manager;
}

MQPTrackManager::MQPTrackManager() : queue_(std::make_unique<platform::SerialQueue>("com.alipay.sdk.mqptrack")) {}

platform::SerialQueue& MQPTrackManager::taskQueue() { return *queue_; }

void MQPTrackManager::setApLogBlock(std::function<void(const std::string&)> block) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    apLogBlock_ = std::move(block);
}

// Tries one millisecond later for each name that is taken, so the returned time can lie ahead of
// the clock. If ms and ms + 1 are both taken, the time for ms + 2 is used. Callers hold the lock,
// since both name sets are read here.
std::string MQPTrackManager::freeLogTime(std::int64_t ms) {
    // Never the name of a stored file or of a record still on its way there.
    for (int attempt = 0; attempt < 100000; ++attempt, ++ms) {
        const std::string time = MQPTrackUtil::formatDate(ms);
        const std::string name = kLogPrefix + time + ".log";
        if (claimed_.count(name) || uploadTasks_.count(name)) continue;
        auto path = MQPTrackUtil::pathWithFileName(name);
        std::error_code ec;
        if (path && std::filesystem::exists(*path, ec)) continue;
        return time;
    }
    // After 100000 taken names, about 100 seconds' worth, the next time is returned without a
    // check.
    return MQPTrackUtil::formatDate(ms);
}

// Opens a record for a new transaction. With newLog false an open record is kept and the call does
// nothing; with newLog true the open record is replaced, and stored first if it is worth
// uploading.
void MQPTrackManager::transactionWillStart(const std::optional<std::string>& order, const std::string& api,
                                           bool newLog) {
    if (!newLog && currentLog()) return;

    // The record is made without the tracker's lock: its header reads the
    // upper layers, which may report to the tracker themselves.
    auto record = MQPTrackModel::initWithOrderInfo(order);
    record->apiInvokeTs = MQPTrackUtil::timestamp();
    record->callType = api;
    // The first event keeps the link token: it ties the log to the order.
    record->addNormalTrack(actionTrack("eptyp", api + "|" + record->aplinktoken, /*redact=*/false));
    record->addNormalTrack(actionTrack("PgApiInvoke", api, true));
    const auto wallet = MQPTrackUtil::walletInfo();
    // A missing member becomes an empty part, so the event keeps its two separators: a wallet
    // without appVersion gives "name||sdk".
    auto walletText = [&](const char* key) { return ordertext::textMember(wallet, key).value_or(""); };
    record->addNormalTrack(actionTrack(
        "PgWltVer", walletText("appName") + "|" + walletText("appVersion") + "|" + walletText("sdkVersion"), true));

    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Checked again because the lock was not held while the record was built, so another thread
    // may have opened one since the first check.
    if (currentLog_) {
        if (!newLog) return;  // another start got there first
        auto previous = std::move(currentLog_);
        currentLog_ = nullptr;
        ++generation_;
        MQPCrashHandler::stopTrack();
        // Queued ahead of the upload pass below, so the replaced record can be on disk by the time
        // that pass lists the folder.
        if (previous->shouldUpload()) queue_->async([this, previous] { storeRecord(previous); });
    }
    queue_->async([this] { uploadLogAll(); });

    // The file name is derived from the record, so logTime has to be settled before
    // fileNameForRecord is called.
    record->logTime = freeLogTime(MQPTrackUtil::nowMilliseconds());
    const std::string fileName = MQPTrackUtil::fileNameForRecord(*record);
    // The file appears only when the queued store runs. Until then this entry is what stops
    // another start in the same millisecond from choosing the same name.
    claimed_.insert(fileName);
    currentLog_ = record;
    ++generation_;
    // An early copy on disk gives a later crash note something to merge into; a note without a
    // readable log is dropped.
    transactionStoreToLocal();
    // Armed before the recorders go in, so that a signal caught by them already finds this
    // transaction's note.
    if (auto dir = MQPTrackUtil::trackCachePath()) MQPCrashHandler::armNote(*dir / noteNameForLog(fileName));
    MQPCrashHandler::beginTrack();
}

// Detaches the record at once, so later events no longer reach it, and leaves storing, uploading
// and the end of crash capture to the queue. Until that job has run, a fatal signal is still
// written to the note.
void MQPTrackManager::transactionDidFinish() {
    std::shared_ptr<MQPTrackModel> record;
    std::uint64_t generation;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        record = std::move(currentLog_);
        currentLog_ = nullptr;
        generation = generation_.load();
    }
    queue_->async([this, record, generation] {
        if (record && record->shouldUpload()) {
            if (auto name = storeRecord(record)) uploadLogFile(*name);
        }
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // A start made since then has raised the generation and armed its own note. The numbers
        // then differ, and crash capture is left to the new transaction.
        if (generation_.load() == generation && !currentLog_) {
            MQPCrashHandler::stopTrack();
            const auto note = MQPCrashHandler::armedNote();
            MQPCrashHandler::disarmNote();
            std::error_code ec;
            // An empty note means no crash was written, so it can go. One with content stays for
            // mergeCrashNotes.
            if (!note.empty() && std::filesystem::file_size(note, ec) == 0 && !ec) std::filesystem::remove(note, ec);
        }
    });
}

void MQPTrackManager::transactionStoreToLocal() {
    std::shared_ptr<MQPTrackModel> record;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        record = currentLog_;
    }
    if (!record) return;
    // The job holds its own reference, so the record outlives a finish that comes first. Whether
    // it is worth storing is decided when the job runs, with the events it has by then.
    queue_->async([this, record] {
        if (record->shouldUpload()) storeRecord(record);
    });
}

std::optional<std::string> MQPTrackManager::storeRecord(const std::shared_ptr<MQPTrackModel>& record) {
    return MQPTrackUtil::writeTrackIntoFile(*record);
}

// Builds "action|timestamp|name" as the event's name. Redaction covers the whole text, not just
// the last part, so a caller that needs a token kept must pass false.
MQPNormalTrack MQPTrackManager::actionTrack(const std::string& action, const std::string& name, bool redact) {
    const std::string text = action + "|" + MQPTrackUtil::timestamp() + "|" + name;
    return MQPNormalTrack::initTrackWithCurrView("", "biz", redact ? MQPTrackUtil::redactTokens(text) : text);
}

void MQPTrackManager::onTrackAction(const std::string& action, const std::optional<std::string>& name) {
    appendNormalTrack(actionTrack(action, name.value_or(""), true));
}

void MQPTrackManager::onTrackBizError(const std::string& code, const std::optional<std::string>& detail) {
    // The first number is the kind of error: 1 here, 2 from onTrackNetError, 4 from onTrackWarn
    // and 3 for crashes.
    onErrorTrack(MQPErrorTrack(1, code, detail.value_or("")));
}

void MQPTrackManager::onTrackNetError(const std::string& code, const std::optional<std::string>& detail) {
    onErrorTrack(MQPErrorTrack(2, code, detail.value_or("")));
}

void MQPTrackManager::onTrackWarn(const std::string& code, const std::optional<std::string>& detail) {
    onErrorTrack(MQPErrorTrack(4, code, detail.value_or("")));
}

// Runs while the process is going down, so it must not wait for a lock another thread may hold. If
// the tracker or the record cannot be had at once, the crash goes to the armed note instead.
// Without an open record nothing is kept.
void MQPTrackManager::onTrackCraError(const std::string& crashName, const std::string& crashDetail) {
    const std::string name = MQPTrackUtil::redactTokens(crashName);
    const std::string detail = MQPTrackUtil::redactTokens(crashDetail);
    std::unique_lock<std::recursive_mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        MQPCrashHandler::writeNote(name.c_str(), detail.c_str());
        return;
    }
    auto record = currentLog_;
    lock.unlock();
    if (!record) return;
    auto bytes = record->addErrorTrackAndArchive(MQPErrorTrack(3, name, detail), /*tryOnly=*/true);
    if (!bytes) {
        MQPCrashHandler::writeNote(name.c_str(), detail.c_str());
        return;
    }
    // Written right here and not through the queue, because the process may end before a queued
    // job gets its turn.
    if (auto path = MQPTrackUtil::pathWithFileName(MQPTrackUtil::fileNameForRecord(*record)))
        platform::writeFileAtomically(*path, *bytes);
}

// Redacts all four text fields of a copy before appending. Events given straight to
// appendNormalTrack skip this, so their makers decide what is redacted.
void MQPTrackManager::onNormalTrack(const MQPNormalTrack& track) {
    MQPNormalTrack copy = track;
    for (std::string* f : {&copy.currView, &copy.actionType, &copy.actionName, &copy.nextView})
        *f = MQPTrackUtil::redactTokens(*f);
    appendNormalTrack(copy);
}

void MQPTrackManager::appendNormalTrack(const MQPNormalTrack& track) {
    // Under the tracker's lock, so that a finish never detaches the record
    // between the look-up and the append.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (currentLog_) currentLog_->addNormalTrack(track);
}

// Error code and detail are redacted before the lock is taken, which keeps the locked part short.
// With no open record the error is dropped.
void MQPTrackManager::onErrorTrack(const MQPErrorTrack& track) {
    MQPErrorTrack copy = track;
    copy.errorCode = MQPTrackUtil::redactTokens(copy.errorCode);
    copy.errorDetail = MQPTrackUtil::redactTokens(copy.errorDetail);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (currentLog_) currentLog_->addErrorTrack(copy);
}

// Returns a copy made under the lock, as another thread may detach the record at any moment. Empty
// when no transaction is open; the two getters below work the same way.
std::optional<std::string> MQPTrackManager::aplinktoken() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return currentLog_ ? std::optional<std::string>(currentLog_->aplinktoken) : std::nullopt;
}

std::optional<std::string> MQPTrackManager::callType() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return currentLog_ ? std::optional<std::string>(currentLog_->callType) : std::nullopt;
}

std::optional<std::string> MQPTrackManager::apiInvokeTs() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return currentLog_ ? std::optional<std::string>(currentLog_->apiInvokeTs) : std::nullopt;
}

std::shared_ptr<MQPTrackModel> MQPTrackManager::currentLog() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return currentLog_;
}

// Stores on the calling thread and without asking shouldUpload, unlike transactionStoreToLocal.
std::optional<std::string> MQPTrackManager::storeToLocal() {
    auto record = currentLog();
    if (!record) return std::nullopt;
    return storeRecord(record);
}

// Adds the crashes found in leftover notes to their stored logs, then deletes the notes. The names
// are collected first because files are removed along the way, and the lock is taken anew for each
// note so that other threads are not held up for the whole pass.
void MQPTrackManager::mergeCrashNotes() {
    auto dir = MQPTrackUtil::trackCachePath();
    if (!dir) return;
    std::error_code ec;
    std::vector<std::string> notes;
    for (const auto& entry : std::filesystem::directory_iterator(*dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(kNotePrefix)) notes.push_back(name);
    }
    for (const auto& note : notes) {
        const auto notePath = *dir / note;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // The open transaction's note (armed now or about to be) is not a crash.
        if (currentLog_ && note == noteNameForLog(MQPTrackUtil::fileNameForRecord(*currentLog_))) continue;
        if (MQPCrashHandler::armedNote() == notePath) continue;
        const auto bytes = platform::readFile(notePath);
        const auto logName = logNameForNote(note);
        // An empty note, an unreadable one or one with an unexpected name has nothing to merge and
        // falls through to the removal below.
        if (bytes && logName && !bytes->empty()) {
            // A successful upload deletes the log file, and a crash merged into it meanwhile would
            // be lost with it.
            if (uploadTasks_.count(*logName)) continue;  // merged once that upload is over
            if (auto record = MQPTrackUtil::readTrackFromFile(*logName)) {
                for (const auto& crash : parseNote(std::string(bytes->begin(), bytes->end()))) {
                    // A damaged event (not UTF-8) can never be stored with the
                    // record; it is dropped rather than keeping the note forever.
                    if (!platform::isValidUTF8(crash.name) || !platform::isValidUTF8(crash.detail)) continue;
                    record->addErrorTrack(MQPErrorTrack(3, crash.name, crash.detail));
                }
                // The note is removed only after the record holding its events has been written; a
                // failed write keeps it.
                if (!MQPTrackUtil::writeTrackIntoFile(*record)) continue;  // try again next time
            }
        }
        std::filesystem::remove(notePath, ec);
    }
}

namespace {
// A store writes "." + name + ".XXXXXX" and renames it into place; another
// thread may be doing so while the pass lists the folder. Only a temporary
// file left behind for a minute is a stray.
bool isFreshWriteInProgress(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    // Matches names such as ".mqpsdklog_X.log.AbCdEf". Other hidden files are not covered and are
    // treated as strays.
    if (name.empty() || name[0] != '.' || !name.substr(1).starts_with(kLogPrefix)) return false;
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(path, ec);
    if (ec) return false;
    // A file written 59 seconds ago counts as fresh and one of 60 seconds does not. A write time
    // in the future gives a negative age, which is fresh too.
    return std::filesystem::file_time_type::clock::now() - written < std::chrono::minutes(1);
}
}  // namespace

void MQPTrackManager::uploadLogAll() {
    // Merging comes first, so that logs sent in this pass already contain their crashes.
    mergeCrashNotes();
    auto dir = MQPTrackUtil::trackCachePath();
    if (!dir) return;
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(*dir, ec)) names.push_back(entry.path().filename().string());
    if (ec || names.empty()) return;
    std::sort(names.begin(), names.end());
    // Goes from the last name in text order to the first, so the later names get the free upload
    // places when there are more files than places.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const std::string& name = *it;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            // The open transaction's file and crash note are still being written.
            if (name == MQPCrashHandler::armedNote().filename().string()) continue;
            if (currentLog_) {
                const std::string open = MQPTrackUtil::fileNameForRecord(*currentLog_);
                if (name == open || name == noteNameForLog(open)) continue;
            }
            // Crash notes are merged (or dropped) above; a note whose record
            // is being sent waits for the next pass.
            if (name.starts_with(kNotePrefix)) continue;
            if (isFreshWriteInProgress(*dir / name)) continue;
            // The folder is meant for logs and notes alone: whatever else is found here,
            // subfolders included, is deleted.
            if (!name.starts_with(kLogPrefix)) {
                removeLogFile(name);
                continue;
            }
        }
        uploadLogFile(name);
    }
}

// Reserves a place for the file, then asks for the request. The name stays in uploadTasks_ until
// removeUploadedFiles gets the answer, which keeps the same file from being sent twice at once.
void MQPTrackManager::uploadLogFile(const std::string& name) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (name.empty() || !name.starts_with(kLogPrefix)) return;
        if (uploadTasks_.count(name)) return;
        // A file that cannot be sent now stays for the next pass.
        if (uploadTasks_.size() >= kMaxUploadsInFlight) return;
        // Listed before the request, as its answer may come at once.
        uploadTasks_.insert(name);
    }
    // The request is made without the tracker's lock held.
    if (!uploadTrack(name)) {
        // No request was started, so no answer will come to clear the name. Left in the set, it
        // would block this file and use up a place.
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        uploadTasks_.erase(name);
    }
}

// Returns true only if a service call took the request; the outcome arrives later in the reply
// callback. A record that yields no data is deleted, since trying again would not help, while a
// missing processor leaves the file for another pass.
bool MQPTrackManager::uploadTrack(const std::string& name) {
    auto record = MQPTrackUtil::readTrackFromFile(name);  // a damaged file is deleted
    if (!record) return false;
    auto data = record->getTrackLogData();
    if (!data) {
        removeLogFile(name);
        return false;
    }
    auto services = ConnectorServices::current();
    if (!services->hasProcessor()) return false;
    if (services->isEnableForKey("deg_log_mcgw")) {
        const nlohmann::json proto = {
            {"data", {{"api_name", "/sdk/log"}, {"api_version", "1.0.0"}, {"params", {{"log_v", "1.0"}}}}}};
        const std::string text = proto.dump();
        return services->processLog(ConnectorServices::Bytes(text.begin(), text.end()), *data,
                                    [name](const nlohmann::json& reply) {
                                        // Only a boolean true counts as success; the text "true"
                                        // or a missing member does not. The contains test must
                                        // come first, as indexing a constant JSON object with an
                                        // absent key is undefined.
                                        const bool ok = reply.is_object() && reply.contains("result") &&
                                                        reply["result"].is_boolean() && reply["result"].get<bool>();
                                        MQPTrackManager::shared().removeUploadedFiles(name, ok);
                                    });
    }
    return services->processMdapLog(*data, [name](const nlohmann::json& reply) {
        bool ok = false;
        if (reply.is_object()) {
            auto header = reply.find("responseHrader");
            auto code = reply.find("code");
            // Both the header status and the code must be 200. An answer with status 200 and code
            // 500 counts as failed, and the file is kept.
            ok = header != reply.end() && header->is_object() && header->contains("Http-Status") &&
                 replyNumberIs200((*header)["Http-Status"]) && code != reply.end() && replyNumberIs200(*code);
        }
        MQPTrackManager::shared().removeUploadedFiles(name, ok);
    });
}

// Frees the upload place whatever the answer. After a failure the file and its claim remain for
// another try; after a success the file is deleted and the name may be used again.
void MQPTrackManager::removeUploadedFiles(const std::string& name, bool succ) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    uploadTasks_.erase(name);
    if (!succ) return;
    removeLogFile(name);
    claimed_.erase(name);
}

void MQPTrackManager::removeLogFile(const std::string& name) {
    auto path = MQPTrackUtil::pathWithFileName(name);
    if (!path) return;
    std::error_code ec;
    // Errors are ignored, and a file that is already gone is no error.
    std::filesystem::remove_all(*path, ec);
}

std::set<std::string> MQPTrackManager::uploadTasks() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return uploadTasks_;
}

std::string MQPTrackManager::stringFromDate(std::optional<std::int64_t> ms) {
    auto& self = shared();
    std::lock_guard<std::recursive_mutex> lock(self.mutex_);
    return MQPTrackUtil::formatDate(ms.value_or(MQPTrackUtil::nowMilliseconds()));
}

// Copies the block under the lock and calls it later on the main loop without the lock, so it may
// call the tracker itself. Replacing the block does not affect lines already posted.
void MQPTrackManager::log(const std::string& text) {
    auto& self = shared();
    std::function<void(const std::string&)> block;
    {
        std::lock_guard<std::recursive_mutex> lock(self.mutex_);
        block = self.apLogBlock_;
    }
    if (!block) return;
    const std::string line = "[AlipaySDK]:" + stringFromDate() + " " + MQPTrackUtil::redactTokens(text);
    platform::postToMain([block, line] { block(line); });
}

void MQPTrackManager::drainQueue() {
    queue_->sync([] {});
}

void MQPTrackManager::resetForTesting() {
    // Must come before the lock is taken: queued jobs need the same mutex, and waiting for them
    // while holding it would hang.
    drainQueue();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    currentLog_ = nullptr;
    uploadTasks_.clear();
    claimed_.clear();
    apLogBlock_ = nullptr;
    // Makes a finish job queued under an earlier generation leave the crash handler alone.
    ++generation_;
    MQPCrashHandler::stopTrack();
    MQPCrashHandler::disarmNote();
}

}  // namespace alipay
