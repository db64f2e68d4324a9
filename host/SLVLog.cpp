/*
 * Appends text to one log file and prunes old dated logs from a directory. The file and the
 * directory are set separately: write and clear use only the file, clearOutDatelog scans only the
 * directory, and an unset one makes its methods do nothing. One mutex guards the settings and the
 * file work.
 */
#include "host/SLVLog.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {
// "yyyy-MM-dd.log": the only files of the directory this logger owns (the
// debug log chain and others share the directory).
bool isDatedLogName(const std::string& name) {
    // Four, two and two digits, two dashes and ".log" make 14 characters; the size test comes
    // first so that the fixed positions exist. Digits are not checked as a calendar date.
    if (name.size() != 14 || name.compare(10, 4, ".log") != 0 || name[4] != '-' || name[7] != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}
}  // namespace

SLVLOG& SLVLOG::shared() {
    static SLVLOG logger;
    return logger;
}

void SLVLOG::setLogPath(const std::string& directory) {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = directory;
}

void SLVLOG::setLogFile(const std::string& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    file_ = file;
}

void SLVLOG::setLogType(int type) {
    std::lock_guard<std::mutex> lock(mutex_);
    type_ = type;
}

std::string SLVLOG::logPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

std::string SLVLOG::logFile() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_;
}

std::string SLVLOG::fileNameWithDate() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d.log", &tm);
    return buf;
}

void SLVLOG::clearOutDatelog(int keepDays) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (path_.empty()) return;
    std::error_code ec;
    const auto limit = fs::file_time_type::clock::now() - std::chrono::hours(24) * keepDays;
    fs::directory_iterator it(path_, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (!it->is_regular_file(e) || !isDatedLogName(it->path().filename().string())) continue;
        if (fs::path(file_) == it->path()) continue;
        // The time is read before e is tested. A failed read returns the earliest possible time,
        // which would look old, so the error test is what keeps such a file.
        if (it->last_write_time(e) < limit && !e) fs::remove(it->path(), e);
    }
}

void SLVLOG::write(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (type_ == 0 || file_.empty()) return;
    std::error_code ec;
    const auto parent = fs::path(file_).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    // Opened anew for each call, so a changed file name applies from the next write.
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    if (!out) return;
    out << text;
    if (text.empty() || text.back() != '\n') out << '\n';
}

void SLVLOG::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_.empty()) return;
    std::error_code ec;
    // The existence test keeps clear from creating a file that was not there.
    if (fs::exists(file_, ec)) std::ofstream(file_, std::ios::binary | std::ios::trunc);
}
