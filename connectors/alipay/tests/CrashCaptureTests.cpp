/*
 * Checks that MQPCrashHandler records fatal signals and uncaught exceptions and then hands them to
 * the handling installed before it. Starting a transaction begins capture and puts a record on
 * disk. The crash happens in the child process of EXPECT_EXIT, so apart from its exit status and
 * error output only files outlive it. The parent then plays the relaunched process and looks for
 * the crash event, marked cs, in the uploaded text. Signal actions, terminate hook and crash count
 * belong to the whole process, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "connectors/alipay/tests/TrackingFixture.hpp"

namespace crash_capture_tests {

namespace {

using alipay::MQPCrashHandler;

// The fixture's array of saved actions is indexed in step with this list, so a signal added here
// needs a larger array and loop bound there.
constexpr int kSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS};

void markerHandler(int) {}
// Uses only write and _exit, which may be called inside a signal handler. Code 9 tells the parent
// that this handler ran.
void earlierSegvHandler(int) {
    static const char text[] = "earlier handler ran\n";
    (void)!::write(2, text, sizeof text - 1);
    ::_exit(9);
}
void customTerminate() {
    static const char text[] = "previous hook ran\n";
    (void)!::write(2, text, sizeof text - 1);
    ::_exit(7);
}
void quietTerminate() { std::abort(); }

// The volatile pointer hides the target from the compiler, so the throw stays a run-time event
// that leaves a noexcept function.
void (*volatile thrower)() = [] { throw std::runtime_error("boom"); };
// An exception nobody catches: std::terminate runs.
void throwOutOfNoexcept() noexcept { thrower(); }

bool sameAction(const struct sigaction& a, const struct sigaction& b) {
    if (a.sa_handler != b.sa_handler || a.sa_flags != b.sa_flags) return false;
    for (int signo = 1; signo < 65; ++signo)
        if (sigismember(&a.sa_mask, signo) != sigismember(&b.sa_mask, signo)) return false;
    return true;
}

// Saves and restores the process's handling of the five signals and the
// terminate hook around each test (the sanitizers install their own).
class AlipayCrashCapture : public alipaytest::TrackingTest {
protected:
    void SetUp() override {
        TrackingTest::SetUp();
        for (int i = 0; i < 5; ++i) ::sigaction(kSignals[i], nullptr, &original_[i]);
        originalTerminate_ = std::get_terminate();
        MQPCrashHandler::setCrashCountForTesting(0);
    }
    // Capture has to stop first: stopping puts back the handling saved at its begin, which would
    // overwrite the originals had they been restored already.
    void TearDown() override {
        TrackingTest::TearDown();  // stops capture
        for (int i = 0; i < 5; ++i) ::sigaction(kSignals[i], &original_[i], nullptr);
        std::set_terminate(originalTerminate_);
        MQPCrashHandler::setCrashCountForTesting(0);
    }

    // The previous handling a crashing child falls back to.
    static void useDefaultFor(int signo) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(signo, &dfl, nullptr);
    }

    // Starts a transaction whose record is on disk.
    void openTransaction() {
        tracker().transactionWillStart("trade_no=T1", "pay", false);
        // Waits for the queued write, so the file exists before a child process starts and
        // crashes.
        tracker().drainQueue();
        ASSERT_TRUE(logFiles().count(kFile));
    }

    // What a relaunched process does: a new transaction, whose upload pass
    // merges crash notes and sends the crashed record.
    std::string lineUploadedAfterRelaunch() {
        tracker().resetForTesting();
        services = alipaytest::RecordingServices::install();
        // Record names carry a time to the millisecond; moving the clock gives the new transaction
        // a different one from the crashed record.
        nowMs += 5000;
        tracker().transactionWillStart(std::nullopt, "pay", false);
        tracker().drainQueue();
        // Several records may be uploaded. The crashed one is known by its trade number, as the
        // new transaction has none; an empty result means it was not sent.
        for (const auto& u : services->uploads()) {
            const std::string text = alipaytest::RecordingServices::text(u.logData);
            if (text.find("(T1,") != std::string::npos) return text;
        }
        return {};
    }

    const std::string kFile = "mqpsdklog_2023-11-14 22:13:20:123.log";
    struct sigaction original_[5];
    std::terminate_handler originalTerminate_ = nullptr;
};

TEST_F(AlipayCrashCapture, BeginAndStopPutBackTheExactEarlierHandling) {
    struct sigaction marker {};
    marker.sa_handler = &markerHandler;
    // Flags and mask are set as well, so that losing either on the way back is noticed, not just
    // the handler.
    marker.sa_flags = SA_RESTART;
    sigemptyset(&marker.sa_mask);
    sigaddset(&marker.sa_mask, SIGUSR2);
    for (int signo : kSignals) ::sigaction(signo, &marker, nullptr);
    // The flags reported may differ from those passed in, so comparisons use this copy. All five
    // signals got the same marker, and one copy stands for them.
    struct sigaction installed {};  // as the system reports it back
    ::sigaction(SIGSEGV, nullptr, &installed);
    ASSERT_EQ(installed.sa_handler, &markerHandler);
    std::set_terminate(&customTerminate);

    MQPCrashHandler::beginTrack();
    // If the handling were saved again here, the recorders would be kept as the earlier handling
    // and stopTrack would put them back.
    MQPCrashHandler::beginTrack();  // a second begin installs nothing more
    EXPECT_TRUE(MQPCrashHandler::isTracking());
    for (int signo : kSignals) {
        struct sigaction now {};
        ::sigaction(signo, nullptr, &now);
        EXPECT_FALSE(sameAction(now, installed)) << signo;
    }
    EXPECT_NE(std::get_terminate(), &customTerminate);

    MQPCrashHandler::stopTrack();
    EXPECT_FALSE(MQPCrashHandler::isTracking());
    for (int signo : kSignals) {
        struct sigaction now {};
        ::sigaction(signo, nullptr, &now);
        EXPECT_TRUE(sameAction(now, installed)) << signo;
    }
    EXPECT_EQ(std::get_terminate(), &customTerminate);
    MQPCrashHandler::stopTrack();  // nothing left to undo
    EXPECT_EQ(std::get_terminate(), &customTerminate);
}

// Code that saves the handlers while capture runs and puts them back after
// capture stopped leaves the recorders installed; a later begin must still
// hand crashes to the handling from before, not to the recorder again.
TEST_F(AlipayCrashCapture, RecordersPutBackByHandAreNeverTakenForTheEarlierHandling) {
    useDefaultFor(SIGSEGV);
    std::set_terminate(&customTerminate);
    MQPCrashHandler::beginTrack();
    struct sigaction whileTracking {};
    ::sigaction(SIGSEGV, nullptr, &whileTracking);
    const std::terminate_handler hookWhileTracking = std::get_terminate();
    MQPCrashHandler::stopTrack();
    ::sigaction(SIGSEGV, &whileTracking, nullptr);
    std::set_terminate(hookWhileTracking);

    openTransaction();  // begins capture again
    // A recorder that took itself for the earlier handling would run again and again instead of
    // letting the default action kill the child.
    EXPECT_EXIT(::raise(SIGSEGV), ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(throwOutOfNoexcept(), ::testing::ExitedWithCode(7), "previous hook ran");
    MQPCrashHandler::stopTrack();
    struct sigaction now {};
    ::sigaction(SIGSEGV, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    EXPECT_EQ(std::get_terminate(), &customTerminate);
}

// The number in the name does not follow the platform: SIGBUS is 7 on Linux, yet its event says
// 10.
TEST_F(AlipayCrashCapture, EventNamesKeepTheClassicSignalNumbers) {
    EXPECT_EQ(MQPCrashHandler::signalEventName(SIGABRT), "Signal Lost 6");
    EXPECT_EQ(MQPCrashHandler::signalEventName(SIGILL), "Signal Lost 4");
    EXPECT_EQ(MQPCrashHandler::signalEventName(SIGSEGV), "Signal Lost 11");
    EXPECT_EQ(MQPCrashHandler::signalEventName(SIGFPE), "Signal Lost 8");
    EXPECT_EQ(MQPCrashHandler::signalEventName(SIGBUS), "Signal Lost 10");
}

TEST_F(AlipayCrashCapture, ASegfaultInATransactionIsUploadedAtTheNextStart) {
    useDefaultFor(SIGSEGV);
    openTransaction();
    // Address 16 lies in a page that is normally unmapped, so the write is a real fault and not a
    // raised signal; volatile keeps the compiler from dropping it.
    EXPECT_EXIT(
        {
            volatile int* bad = reinterpret_cast<volatile int*>(16);
            *bad = 1;
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    const std::string line = lineUploadedAfterRelaunch();
    EXPECT_NE(line.find(",(cs,Signal Lost 11,（"), std::string::npos) << line;
    EXPECT_FALSE(logFiles().count("mqpcrash_2023-11-14 22:13:20:123.note"));  // merged, then removed
}

TEST_F(AlipayCrashCapture, AnEarlierSignalHandlerStillRuns) {
    struct sigaction earlier {};
    earlier.sa_handler = &earlierSegvHandler;
    sigemptyset(&earlier.sa_mask);
    ::sigaction(SIGSEGV, &earlier, nullptr);
    openTransaction();
    // The earlier handler leaves through _exit, so the event checked next can exist only if it was
    // saved before that handler was called.
    EXPECT_EXIT(::raise(SIGSEGV), ::testing::ExitedWithCode(9), "earlier handler ran");
    EXPECT_NE(lineUploadedAfterRelaunch().find("cs,Signal Lost 11,"), std::string::npos);
}

TEST_F(AlipayCrashCapture, AnUncaughtExceptionIsRecordedAndReachesThePreviousHook) {
    std::set_terminate(&customTerminate);
    openTransaction();
    EXPECT_EXIT(throwOutOfNoexcept(), ::testing::ExitedWithCode(7), "previous hook ran");
    const std::string line = lineUploadedAfterRelaunch();
    // The event names the exception type, then gives the type again with the text of what(), here
    // boom.
    EXPECT_NE(line.find("cs,std::runtime_error,std::runtime_error: boom （"), std::string::npos) << line;
}

TEST_F(AlipayCrashCapture, PastTheTwentiethCrashNothingIsRecordedButTheEarlierHandlingRuns) {
    useDefaultFor(SIGSEGV);
    std::set_terminate(&customTerminate);
    openTransaction();
    // The child starts from this count, so each crash below would be the twenty-first. Its own
    // counting does not reach the parent.
    MQPCrashHandler::setCrashCountForTesting(20);
    EXPECT_EXIT(::raise(SIGSEGV), ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(throwOutOfNoexcept(), ::testing::ExitedWithCode(7), "previous hook ran");
    const std::string line = lineUploadedAfterRelaunch();
    // Without this check a record that was not uploaded would pass, since an empty text holds no
    // cs either.
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.find("cs,"), std::string::npos) << line;
}

TEST_F(AlipayCrashCapture, TheExceptionRecorderNeverWaitsForABusyRecord) {
    std::set_terminate(&quietTerminate);
    openTransaction();
    auto record = tracker().currentLog();
    {
        // This thread holds the lock while another reports a crash. If the recorder waited for it,
        // join would not return and the test would hang. The block ends here to free the lock
        // before the record is read.
        auto busy = record->holdLockForTesting();
        std::thread([] { alipay::MQPTrackManager::shared().onTrackCraError("NSRangeException", "index 3"); }).join();
    }
    // Not in the record, but in the crash note the next start merges.
    EXPECT_EQ(record->errorTrack(), "");
    EXPECT_NE(lineUploadedAfterRelaunch().find("cs,NSRangeException,index 3,-"), std::string::npos);
}

TEST_F(AlipayCrashCapture, ACrashEventWithAFreeRecordIsStoredAtOnce) {
    openTransaction();
    tracker().onTrackCraError("E", "d");
    // Read without draining the queue first, so the call itself must have written the event.
    auto stored = alipay::MQPTrackUtil::readTrackFromFile(kFile);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->errorTrack(), "cs,E,d,-");
}

}  // namespace

}  // namespace crash_capture_tests
