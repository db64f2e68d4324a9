#include "connectors/alipay/tracking/MQPCrashHandler.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "connectors/alipay/tracking/MQPTrackManager.hpp"

namespace alipay {

namespace {

constexpr int kSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS};
constexpr int kSignalCount = 5;
constexpr int kMaxRecordedCrashes = 20;

// Saved by beginTrack, read by the recorders (written only while the
// recorders are not installed).
struct sigaction gSavedActions[kSignalCount];
std::atomic<std::terminate_handler> gSavedTerminate{nullptr};
std::atomic<bool> gInstalled{false};
std::atomic<int> gCrashCount{0};
// The crash note's descriptor. Once made it is never closed, only pointed at
// another file (or at /dev/null when disarmed), so a recorder that loaded it
// can never write into a file that later took over its number.
std::atomic<int> gNoteFd{-1};
std::atomic<bool> gNoteArmed{false};
std::mutex gInstallMutex;  // begin/stop/arm; never taken on a crash path

std::mutex& notePathMutex() {
    static std::mutex m;
    return m;
}
std::filesystem::path& notePath() {
    static auto* p = new std::filesystem::path();
    return *p;
}

// The numbers the crash events carry, whatever this system numbers them.
int classicNumber(int signo) {
    switch (signo) {
        case SIGABRT: return 6;
        case SIGILL: return 4;
        case SIGSEGV: return 11;
        case SIGFPE: return 8;
        case SIGBUS: return 10;
        default: return signo;
    }
}

// Async-signal-safe writes.
void writeAll(int fd, const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n <= 0) return;
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}
void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }
void writeNumber(int fd, int value) {
    char digits[16];
    int n = 0;
    unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 16);
    char out[16];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    writeAll(fd, out, static_cast<std::size_t>(n));
}

// Puts back the saved signal actions and terminate hook. Async-signal-safe.
void restoreSaved() {
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &gSavedActions[i], nullptr);
    std::set_terminate(gSavedTerminate.load());
    gInstalled.store(false);
}

void signalRecorder(int signo, siginfo_t*, void*) {
    const int count = gCrashCount.fetch_add(1) + 1;
    const int fd = gNoteFd.load();
    if (count <= kMaxRecordedCrashes && fd >= 0 && gNoteArmed.load()) {
        writeText(fd, "#name Signal Lost ");
        writeNumber(fd, classicNumber(signo));
        writeText(fd, "\n#symbols\n");
        void* frames[128];
        const int n = ::backtrace(frames, 128);
        ::backtrace_symbols_fd(frames, n < 20 ? n : 20, fd);
        writeText(fd, "#end\n");
        ::fsync(fd);
    }
    restoreSaved();
    // Pending until this handler returns; then the restored handling takes it.
    ::kill(::getpid(), signo);
}

std::string exceptionName() {
    std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) return "std::terminate";
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                      std::free);
    return status == 0 && demangled ? demangled.get() : type->name();
}

std::string exceptionReason() {
    std::exception_ptr current = std::current_exception();
    if (!current) return {};
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

std::string callStackSymbols() {
    void* frames[128];
    const int n = ::backtrace(frames, 128);
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, n), std::free);
    std::string out = "(\n";
    for (int i = 0; symbols && i < n; ++i) {
        out += "    \"";
        out += symbols.get()[i];
        out += i + 1 < n ? "\",\n" : "\"\n";
    }
    return out + ")";
}

[[noreturn]] void terminateRecorder() {
    const int count = gCrashCount.fetch_add(1) + 1;
    std::terminate_handler previous = gSavedTerminate.load();
    if (count <= kMaxRecordedCrashes) {
        const std::string name = exceptionName();
        const std::string text = name + ": " + exceptionReason() + " " + callStackSymbols();
        MQPTrackManager::shared().onTrackCraError(name, text);
    }
    restoreSaved();
    if (previous && previous != &terminateRecorder) previous();
    std::abort();
}

}  // namespace

void MQPCrashHandler::beginTrack() {
    std::lock_guard<std::mutex> lock(gInstallMutex);
    if (gInstalled.load()) return;
    // Load the unwinder now: the first back trace may allocate, which the
    // signal recorder must not.
    void* warm[4];
    ::backtrace(warm, 4);
    // Someone may have put our own recorders back by hand (saving and
    // restoring handlers around us). Those are never the earlier handling:
    // a crash would hand the signal back to the recorder for ever.
    const std::terminate_handler previous = std::set_terminate(&terminateRecorder);
    if (previous != &terminateRecorder) gSavedTerminate.store(previous);
    struct sigaction recorder {};
    recorder.sa_sigaction = &signalRecorder;
    recorder.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&recorder.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction earlier {};
        ::sigaction(kSignals[i], &recorder, &earlier);
        const bool ours = (earlier.sa_flags & SA_SIGINFO) && earlier.sa_sigaction == &signalRecorder;
        if (!ours) gSavedActions[i] = earlier;
    }
    gInstalled.store(true);
}

void MQPCrashHandler::stopTrack() {
    std::lock_guard<std::mutex> lock(gInstallMutex);
    if (!gInstalled.load()) return;
    restoreSaved();
}

bool MQPCrashHandler::isTracking() { return gInstalled.load(); }

namespace {
// Points the note descriptor at `fd` (which is closed). Caller holds notePathMutex.
bool pointNoteAt(int fd) {
    if (fd < 0) return false;
    const int current = gNoteFd.load();
    if (current < 0) {
        gNoteFd.store(fd);
        return true;
    }
    const bool ok = ::dup3(fd, current, O_CLOEXEC) >= 0;
    ::close(fd);
    return ok;
}
}  // namespace

void MQPCrashHandler::armNote(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> lock(notePathMutex());
    gNoteArmed.store(false);
    const bool ok = pointNoteAt(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!ok) pointNoteAt(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    notePath() = ok ? path : std::filesystem::path();
    gNoteArmed.store(ok);
}

void MQPCrashHandler::disarmNote() {
    std::lock_guard<std::mutex> lock(notePathMutex());
    gNoteArmed.store(false);
    if (gNoteFd.load() >= 0) pointNoteAt(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    notePath().clear();
}

std::filesystem::path MQPCrashHandler::armedNote() {
    std::lock_guard<std::mutex> lock(notePathMutex());
    return notePath();
}

bool MQPCrashHandler::writeNote(const char* name, const char* detail) {
    const int fd = gNoteFd.load();
    if (fd < 0 || !gNoteArmed.load()) return false;
    writeText(fd, "#name ");
    writeText(fd, name);
    writeText(fd, "\n#text\n");
    writeText(fd, detail);
    writeText(fd, "\n#end\n");
    ::fsync(fd);
    return true;
}

std::string MQPCrashHandler::signalEventName(int signo) { return "Signal Lost " + std::to_string(classicNumber(signo)); }

int MQPCrashHandler::crashCount() { return gCrashCount.load(); }

void MQPCrashHandler::setCrashCountForTesting(int count) { gCrashCount.store(count); }

}  // namespace alipay
