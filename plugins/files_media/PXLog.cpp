#include "plugins/files_media/PXLog.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "host/SLVCore.hpp"
#include "platform/UserDefaults.hpp"

namespace fs = std::filesystem;

namespace {
const unsigned char kMarker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
const char* kFirstFile = "px.log";
const char* kDroppedPrefix = "[ERROR] : Error: [JS Framework] Using invalid instance id";

std::mutex& instanceMutex() {
    static std::mutex m;
    return m;
}
std::unique_ptr<PXLog>& instanceSlot() {
    static std::unique_ptr<PXLog> instance;
    return instance;
}
}  // namespace

PXLog& PXLog::sharedInstanceWithPath(const std::string& directory) {
    std::lock_guard<std::mutex> lock(instanceMutex());
    auto& slot = instanceSlot();
    if (!slot) slot.reset(new PXLog(directory));
    return *slot;
}

void PXLog::resetForTesting() {
    std::lock_guard<std::mutex> lock(instanceMutex());
    instanceSlot().reset();
}

PXLog::PXLog(std::string directory) : logRootPath_(std::move(directory)) {
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        UIApplicationWillResignActiveNotification, nullptr,
        [this](const platform::Notification&) { appWillResignActiveNotification(); });
}

PXLog::~PXLog() {
    platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    {
        // A drain in flight still uses this object.
        std::unique_lock<std::mutex> queue(queueMutex_);
        drained_.wait(queue, [this] { return !draining_; });
    }
    std::lock_guard<std::mutex> lock(mutex_);
    closeFile();
    currentLogFilePath_.clear();
}

std::uint64_t PXLog::writeByteLength() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeByteLength_;
}

std::uint64_t PXLog::logFileIndex() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logFileIndex_;
}

std::string PXLog::currentLogFilePath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return currentLogFilePath_;
}

void PXLog::logToPXDebugConsole(const std::string& line) {
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        pending_.push_back(line);
        if (draining_) return;
        draining_ = true;
    }
    SLVCore::Instance().runInBackgroud([this] { drain(); });
}

// Only one drain runs at a time, so lines reach the file in queue order.
// The file is flushed, and the current file's name saved, whenever the queue
// runs dry, so no line waits in a buffer once the drain is done.
void PXLog::drain() {
    for (;;) {
        std::string line;
        bool last = false;
        {
            std::lock_guard<std::mutex> queue(queueMutex_);
            if (pending_.empty()) {
                draining_ = false;
                drained_.notify_all();
                return;
            }
            line = std::move(pending_.front());
            pending_.pop_front();
            last = pending_.empty();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        writeLine(line);
        if (!last) continue;
        if (currentLogFileHanle_) std::fflush(currentLogFileHanle_);
        saveName();
    }
}

// genLogFile's steps, keeping the new empty file open for the lines that
// follow; nil when it cannot be opened. The folder is made only when missing.
// The name is recorded in memory; it reaches the defaults file together with
// the lines, when the queue runs dry (saveName), not once per roll.
std::FILE* PXLog::createLogFile(const std::string& name, std::string& path) {
    platform::UserDefaults::standardUserDefaults().setObjectInMemory(name, kPXLogCurrentFileNameKey);
    nameUnsaved_ = true;
    path = (fs::path(logRootPath_) / name).string();
    std::error_code ec;
    fs::remove(path, ec);
    return openEmpty(path);
}

std::FILE* PXLog::openEmpty(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f && errno == ENOENT) {
        std::error_code ec;
        fs::create_directories(logRootPath_, ec);
        f = std::fopen(path.c_str(), "wb");
    }
    return f;
}

std::string PXLog::genLogFile(const std::string& name) {
    std::string path;
    if (std::FILE* f = createLogFile(name, path)) std::fclose(f);
    saveName();
    return path;
}

// The log files are never flushed to disk, so neither is the name of the
// current one: the defaults file is replaced without waiting for the disk.
void PXLog::saveName() {
    if (!nameUnsaved_.exchange(false)) return;
    platform::UserDefaults::standardUserDefaults().synchronize(platform::Durability::ProcessCrash);
}

void PXLog::closeFile() {
    if (currentLogFileHanle_) std::fclose(currentLogFileHanle_);
    currentLogFileHanle_ = nullptr;
}

// Whether the current file is no longer on disk. An open file is asked
// through its handle (no links left means it was deleted), which costs no
// path lookup per line.
bool PXLog::currentFileDeleted() const {
    if (currentLogFileHanle_) {
        struct stat st {};
        return ::fstat(::fileno(currentLogFileHanle_), &st) == 0 && st.st_nlink == 0;
    }
    std::error_code ec;
    return !fs::exists(currentLogFilePath_, ec);
}

// Runs under `mutex_`.
void PXLog::writeLine(const std::string& line) {
    if (line.rfind(kDroppedPrefix, 0) == 0) return;
    if (!currentLogFileHanle_) currentLogFileHanle_ = createLogFile(kFirstFile, currentLogFilePath_);
    if (currentFileDeleted()) {
        closeFile();
        writeByteLength_ = 0;
        currentLogFileHanle_ = openEmpty(currentLogFilePath_);
    }
    if (!currentLogFileHanle_) return;
    if (writeByteLength_ >= kFileLimit) {
        std::fwrite(kMarker, 1, 4, currentLogFileHanle_);
        const std::string next = "px" + std::to_string(logFileIndex_) + ".log";
        ++logFileIndex_;
        std::string nextPath;
        std::FILE* nextFile = createLogFile(next, nextPath);
        std::fwrite(next.data(), 1, next.size(), currentLogFileHanle_);
        std::fwrite(kMarker, 1, 4, currentLogFileHanle_);
        closeFile();
        currentLogFilePath_ = std::move(nextPath);
        currentLogFileHanle_ = nextFile;
        writeByteLength_ = 0;
        if (!currentLogFileHanle_) return;
    }
    writeByteLength_ += line.size();
    std::fwrite(line.data(), 1, line.size(), currentLogFileHanle_);
}

void PXLog::appWillResignActiveNotification() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto name = platform::UserDefaults::standardUserDefaults().stringForKey(kPXLogCurrentFileNameKey);
    if (!name || name->empty() || *name == kFirstFile) return;
    // Lines still buffered for the current file go before the link.
    closeFile();
    const std::string path = (fs::path(logRootPath_) / *name).string();
    if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
        std::fwrite(kMarker, 1, 4, f);
        std::fwrite(kFirstFile, 1, std::char_traits<char>::length(kFirstFile), f);
        std::fwrite(kMarker, 1, 4, f);
        std::fclose(f);
    }
    platform::UserDefaults::standardUserDefaults().setObject(std::string(kFirstFile), kPXLogCurrentFileNameKey);
}
