/*
 * Drives the tracker through whole transactions: a start opens a record and arms crash capture,
 * events are added to it, and a finish closes and uploads it. Storing runs on a queue, so tests
 * call drainQueue() before they look at files or uploads. The recording services stand in for the
 * gateway and hold each upload until answer() is called, or reply at once when immediateReply is
 * set. A log file stays on disk until a successful reply deletes it, which lets later upload
 * passes retry it. resetForTesting() drops the tracker's memory but leaves the files, as a restart
 * of the app would.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "connectors/alipay/tests/TrackingFixture.hpp"
#include "connectors/alipay/tracking/APTrackManager.hpp"
#include "platform/UserDefaults.hpp"

namespace tracker_tests {

namespace {

using alipay::MQPCrashHandler;
using alipay::MQPTrackManager;
using alipaytest::RecordingServices;

// File names come from the record's time, so this is the first record started at the fixture's
// initial clock.
const std::string kFirstFile = "mqpsdklog_2023-11-14 22:13:20:123.log";
// The key is spelled responseHrader on purpose: it is the spelling the tracker looks up, and a
// reply with the usual spelling counts as a failure in the table of replies below.
const nlohmann::json kMdapOk = {{"responseHrader", {{"Http-Status", 200}}}, {"code", 200}};

// The normal events of a log line, split at "^".
std::vector<std::string> normalEvents(const std::string& line) {
    // The first group holding nothing but "-" comes right before the normal events, so the first
    // match marks where their list begins.
    const std::string marker = ",(-),(";
    const std::size_t start = line.find(marker);
    if (start == std::string::npos) return {};
    const std::size_t from = start + marker.size();
    // Values have their parentheses replaced by full-width ones, so the next "),(" is the real end
    // of the group. A record without normal events yields the single entry "-", not an empty list.
    const std::string list = line.substr(from, line.find("),(", from) - from);
    std::vector<std::string> events;
    std::size_t at = 0;
    while (true) {
        const std::size_t next = list.find('^', at);
        events.push_back(list.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) return events;
        at = next + 1;
    }
}

class AlipayTracker : public alipaytest::TrackingTest {};

TEST_F(AlipayTracker, StartRecordsThreeEventsStoresTheFileAndArmsCapture) {
    // The tracker reads the wallet's name and version from the user defaults; they turn up in the
    // third event below.
    platform::UserDefaults::standardUserDefaults().setObject(
        {{"appName", "com.alipay.iphoneclient"}, {"appVersion", "10.1"}}, "ali_wallet_info");
    tracker().transactionWillStart("trade_no=T1", "pay", false);
    const auto token = tracker().aplinktoken();
    ASSERT_TRUE(token);
    EXPECT_EQ(tracker().callType(), "pay");
    EXPECT_EQ(tracker().apiInvokeTs(), "1700000000123");
    EXPECT_TRUE(MQPCrashHandler::isTracking());

    const auto events = normalEvents(tracker().currentLog()->description());
    ASSERT_EQ(events.size(), 3u);
    // rfind with position 0 is a prefix test. The rest of each event, which ends in its time, is
    // left unchecked.
    EXPECT_EQ(events[0].rfind("-,biz,eptyp|1700000000123|pay|" + *token + ",-,", 0), 0u) << events[0];
    EXPECT_EQ(events[1].rfind("-,biz,PgApiInvoke|1700000000123|pay,-,", 0), 0u) << events[1];
    EXPECT_EQ(events[2].rfind("-,biz,PgWltVer|1700000000123|com.alipay.iphoneclient|10.1|,-,", 0), 0u) << events[2];

    // The start only queues the write, so the file is certain to exist only once the queue has run
    // dry.
    tracker().drainQueue();
    EXPECT_TRUE(logFiles().count(kFirstFile));
    auto stored = alipay::MQPTrackUtil::readTrackFromFile(kFirstFile);
    ASSERT_TRUE(stored);
    EXPECT_EQ(normalEvents(stored->description()).size(), 3u);

    // A second start without newLog changes nothing.
    tracker().transactionWillStart("trade_no=T2", "auth", false);
    // The last argument is newLog. With false and a record already open, the call keeps that
    // record, so its token and its three events stay as they were.
    EXPECT_EQ(tracker().aplinktoken(), token);
    EXPECT_EQ(normalEvents(tracker().currentLog()->description()).size(), 3u);
}

TEST_F(AlipayTracker, NewLogStoresTheOpenRecordAndNeverReusesItsFileName) {
    tracker().transactionWillStart("trade_no=T1", "pay", false);
    // Added after the record was first stored, so it reaches the file only if the next start
    // stores the record again; the file must then hold 3 + 1 = 4 events.
    tracker().onTrackAction("step", std::string("one"));
    const auto first = tracker().currentLog();
    // Same millisecond: the new record's time moves on by 1 ms.
    tracker().transactionWillStart("trade_no=T2", "pay", true);
    const auto second = tracker().currentLog();
    ASSERT_NE(first, second);
    // Both records start at 20:123. Keeping that time would give both the same file name and the
    // second would overwrite the first, so the new one moves on to 124.
    EXPECT_EQ(second->logTime, "2023-11-14 22:13:20:124");
    tracker().drainQueue();
    auto stored = alipay::MQPTrackUtil::readTrackFromFile(kFirstFile);
    ASSERT_TRUE(stored);
    EXPECT_EQ(normalEvents(stored->description()).size(), 4u);
    EXPECT_TRUE(logFiles().count("mqpsdklog_2023-11-14 22:13:20:124.log"));
    EXPECT_TRUE(MQPCrashHandler::isTracking());

    // A name held by a file on disk is skipped too.
    tracker().resetForTesting();
    writeLogFile("mqpsdklog_2023-11-14 22:13:20:125.log", "x");
    services->processor = false;
    tracker().transactionWillStart(std::nullopt, "pay", false);
    // The clock still says 123. That name and 124 belong to the stored records and 125 to the file
    // just written, so the first free time is 126.
    EXPECT_EQ(tracker().currentLog()->logTime, "2023-11-14 22:13:20:126");
}

// With the gate off, success needs both the HTTP status and the code to be 200, as numbers or as
// strings. With the gate on, result must be the boolean true; the string "true" does not count.
// Any other reply in the table keeps the file.
TEST_F(AlipayTracker, FinishUploadsTheRecordAndOnlyASuccessDeletesIt) {
    const struct {
        bool gateOn;
        nlohmann::json reply;
        bool deleted;
    } cases[] = {
        {false, kMdapOk, true},
        {false, {{"responseHrader", {{"Http-Status", "200"}}}, {"code", "200"}}, true},
        {false, {{"responseHrader", {{"Http-Status", 500}}}, {"code", 200}}, false},
        {false, {{"responseHeader", {{"Http-Status", 200}}}, {"code", 200}}, false},
        {false, {{"responseHrader", {{"Http-Status", 200}}}}, false},
        {true, {{"result", true}}, true},
        {true, {{"result", "true"}}, false},
        {true, {{"result", false}}, false},
        {true, nlohmann::json::array(), false},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i++);
        tracker().resetForTesting();
        // Files left by the previous case would push the new record to a later time, and
        // kFirstFile would no longer be its name.
        std::filesystem::remove_all(logDir());
        services = RecordingServices::install();
        if (c.gateOn) services->gatesOn.insert("deg_log_mcgw");
        tracker().transactionWillStart("trade_no=T1", "pay", false);
        tracker().onTrackBizError("E1", std::string("bad"));
        // Taken before the finish, which closes the record at once. The uploaded text can be
        // compared with it because the clock does not move in between.
        const std::string line = tracker().currentLog()->description();
        tracker().transactionDidFinish();
        EXPECT_FALSE(tracker().currentLog());
        tracker().drainQueue();
        EXPECT_FALSE(MQPCrashHandler::isTracking());

        const auto uploads = services->uploads();
        ASSERT_EQ(uploads.size(), 1u);
        // The gate selects the channel: processLog with a JSON envelope when it is on,
        // processMdapLog when it is off.
        EXPECT_EQ(uploads[0].kind, c.gateOn ? "processLog" : "processMdapLog");
        EXPECT_EQ(RecordingServices::text(uploads[0].logData), line);
        if (c.gateOn) {
            EXPECT_EQ(nlohmann::json::parse(RecordingServices::text(uploads[0].protoData)),
                      (nlohmann::json{{"data",
                                       {{"api_name", "/sdk/log"},
                                        {"api_version", "1.0.0"},
                                        {"params", {{"log_v", "1.0"}}}}}}));
        }
        // The name stays listed until a reply arrives, and any reply clears it. Only then does the
        // outcome decide whether the file goes.
        EXPECT_EQ(tracker().uploadTasks(), std::set<std::string>{kFirstFile});
        services->answer(0, c.reply);
        EXPECT_TRUE(tracker().uploadTasks().empty());
        EXPECT_EQ(logFiles().count(kFirstFile), c.deleted ? 0u : 1u);
    }
}

TEST_F(AlipayTracker, UploadPassSendsNewestFirstAndDeletesOnlyWhatCannotBeRead) {
    // Three stored records, a stray file and a damaged one.
    services->processor = false;
    // Each start closes the record before it, and the clock moves by one second, so the files are
    // named 20:123, 21:123 and 22:123.
    for (int k = 0; k < 3; ++k) {
        tracker().transactionWillStart("trade_no=T" + std::to_string(k), "pay", true);
        nowMs += 1000;
    }
    tracker().drainQueue();
    // Forgets the third record, which is still open, so that the pass treats all three files
    // alike.
    tracker().resetForTesting();
    services->processor = true;
    writeLogFile("stray.txt", "x");
    writeLogFile("mqpsdklog_2023-11-14 22:13:29:000.log", "damaged");
    // Three records, the last one's empty crash note, the stray and the damaged file.
    ASSERT_EQ(logFiles().size(), 6u);

    tracker().uploadLogAll();
    // The damaged file has the newest name and is met before the records, so the pass must go on
    // after a file it cannot read. Records that were sent stay until they are answered.
    EXPECT_EQ(logFiles(), (std::set<std::string>{"mqpsdklog_2023-11-14 22:13:20:123.log",
                                                  "mqpsdklog_2023-11-14 22:13:21:123.log",
                                                  "mqpsdklog_2023-11-14 22:13:22:123.log"}));
    auto uploads = services->uploads();
    ASSERT_EQ(uploads.size(), 3u);
    // Upload 0 carries T2 and upload 2 carries T0, since the newest goes first.
    for (int k = 0; k < 3; ++k)
        EXPECT_NE(RecordingServices::text(uploads[k].logData).find("(T" + std::to_string(2 - k) + ","), std::string::npos);

    // In flight: not sent again.
    tracker().uploadLogAll();
    EXPECT_EQ(services->uploads().size(), 3u);
    // T0 succeeds and is deleted; T1 fails, keeps its file and may be sent again; T2 is still
    // unanswered. The next pass therefore adds T1 alone, making four uploads.
    services->answer(2, kMdapOk);
    services->answer(1, {{"code", 500}});
    EXPECT_EQ(logFiles().size(), 2u);
    tracker().uploadLogAll();
    EXPECT_EQ(services->uploads().size(), 4u);

    // Without a gateway client nothing is sent and nothing is lost.
    tracker().resetForTesting();
    services->processor = false;
    tracker().uploadLogAll();
    EXPECT_EQ(logFiles().size(), 2u);
}

// A store on another thread writes a hidden temporary file and renames it;
// the pass must not delete it under the writer. One left behind long ago goes.
TEST_F(AlipayTracker, UploadPassLeavesAStoreInProgressAlone) {
    const std::string fresh = ".mqpsdklog_2023-11-14 22:13:20:123.log.Ab12Cd";
    const std::string stale = ".mqpsdklog_2023-11-14 22:13:19:000.log.Zz99Yy";
    writeLogFile(fresh, "partial");
    writeLogFile(stale, "partial");
    // Dated back five minutes so that its age marks it as abandoned; the other file was written
    // just now and must stay.
    std::filesystem::last_write_time(logDir() / stale,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
    tracker().uploadLogAll();
    EXPECT_EQ(logFiles(), (std::set<std::string>{fresh}));
}

TEST_F(AlipayTracker, AtMostTwentyOneUploadsAreInFlightAndTheRestWait) {
    services->processor = false;
    // One millisecond between starts is enough to give every record its own file name.
    for (int k = 0; k < 23; ++k) {
        tracker().transactionWillStart(std::nullopt, "pay", true);
        nowMs += 1;
    }
    tracker().drainQueue();
    tracker().resetForTesting();
    services->processor = true;
    tracker().uploadLogAll();
    EXPECT_EQ(services->uploads().size(), 21u);
    EXPECT_EQ(tracker().uploadTasks().size(), 21u);
    // Sending deletes nothing, and the two records over the limit wait on disk. After 21 good
    // replies another pass sends just those two, for 23 uploads in total.
    EXPECT_EQ(logFiles().size(), 23u);
    for (std::size_t k = 0; k < 21; ++k) services->answer(k, kMdapOk);
    tracker().uploadLogAll();
    EXPECT_EQ(services->uploads().size(), 23u);
}

TEST_F(AlipayTracker, EventsFromManyThreadsAndAFinishFollowedByAStartLoseNothing) {
    services->immediateReply = {{"code", 500}};  // keep the files to read them back
    tracker().transactionWillStart("trade_no=T1", "pay", false);
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int k = 0; k < kEach; ++k) {
                MQPTrackManager::shared().onTrackAction("a" + std::to_string(t), std::to_string(k));
                // Each thread also stores the record five times, so writes to disk overlap with
                // events being added by the other threads.
                if (k % 10 == 0) MQPTrackManager::shared().transactionStoreToLocal();
            }
        });
    for (auto& th : threads) th.join();
    tracker().transactionDidFinish();
    // Follows the finish at once, before the queue is drained, so work left over from the first
    // transaction can overlap with the second one.
    tracker().transactionWillStart("trade_no=T2", "pay", false);
    tracker().onTrackAction("second", std::nullopt);
    tracker().drainQueue();

    auto first = alipay::MQPTrackUtil::readTrackFromFile(kFirstFile);
    ASSERT_TRUE(first);
    // Three events from the start plus 4 x 50 actions make 203. The second record holds its own
    // three and one action.
    EXPECT_EQ(normalEvents(first->description()).size(), 3u + kThreads * kEach);
    EXPECT_EQ(normalEvents(tracker().currentLog()->description()).size(), 4u);
    EXPECT_TRUE(MQPCrashHandler::isTracking());  // the finish did not stop the newer transaction's capture
}

TEST_F(AlipayTracker, ErrorEventsAndActionNamesAreRedactedButTheLinkTokenEventIsKept) {
    tracker().transactionWillStart(std::nullopt, "pay", false);
    tracker().onTrackAction("AFCallScheme", std::string("alipays://x?appToken=SECRET&y=1"));
    tracker().onTrackNetError("N1", std::string("https://h/?externAppToken=SECRET"));
    tracker().onTrackWarn("W1", std::nullopt);
    // Events built by the caller are redacted as well, not just those the tracker builds from a
    // name and a detail.
    tracker().onNormalTrack(alipay::MQPNormalTrack::initTrackWithCurrView("https://h/?ap_link_token=SECRET", "page", ""));
    tracker().onErrorTrack(alipay::MQPErrorTrack(1, "E", R"({"appToken":"SECRET"})"));
    const std::string line = tracker().currentLog()->description();
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    EXPECT_NE(line.find("AFCallScheme|1700000000123|alipays://x?appToken=***&y=1"), std::string::npos) << line;
    EXPECT_NE(line.find("ne,N1,https://h/?externAppToken=***,-^wr,W1,-,-"), std::string::npos) << line;
    // The start event carries the link token so that logs can be matched to a transaction. It has
    // the very shape that redaction masks, so the tracker has to exempt that event.
    EXPECT_NE(line.find(*tracker().aplinktoken()), std::string::npos);

    // Without an open record events go nowhere.
    tracker().transactionDidFinish();
    tracker().onTrackBizError("E", std::string("d"));
    // Finishing gives up the token together with the record, and the late error neither fails nor
    // opens a new one.
    EXPECT_FALSE(tracker().aplinktoken());
}

TEST_F(AlipayTracker, LogLinesReachTheSinkOnTheMainQueueRedacted) {
    std::vector<std::string> lines;
    // With no sink set the line is dropped, not kept for later: the final list holds only the
    // second message.
    MQPTrackManager::log("before any sink");
    tracker().setApLogBlock([&](const std::string& line) {
        EXPECT_TRUE(platform::isMainThread());
        lines.push_back(line);
    });
    std::thread([] { MQPTrackManager::log("open alipays://p?appToken=SECRET"); }).join();
    // Logging only posts the line to the main queue, so even after the thread has ended nothing
    // arrives until the main loop runs.
    EXPECT_TRUE(lines.empty());
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(lines, std::vector<std::string>{"[AlipaySDK]:2023-11-14 22:13:20:123 open alipays://p?appToken=***"});
}

TEST_F(AlipayTracker, DictionaryStartAddsTheLinkTokenEventOnlyForANewRecord) {
    auto& ap = alipay::APTrackManager::shared();
    // Goes through the wrapper that takes a dictionary, but the record is opened in the shared
    // tracker, where its events are read below.
    ap.transactionWillStart({{"out_trade_no", "O1"}}, "service", false);
    const auto token = ap.aplinktoken();
    ASSERT_TRUE(token);
    auto events = normalEvents(tracker().currentLog()->description());
    // The three events of a start plus the one for the link token.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].rfind("-,biz," + *token + ",-,", 0), 0u) << events[3];

    ap.transactionWillStart(nullptr, "service", false);
    EXPECT_EQ(normalEvents(tracker().currentLog()->description()).size(), 4u);
    ap.transactionWillStart(nullptr, "service", true);
    EXPECT_EQ(normalEvents(tracker().currentLog()->description()).size(), 4u);
    // The new record also has 3 + 1 events, so the count alone cannot tell it from the old one;
    // the changed token does.
    EXPECT_NE(ap.aplinktoken(), token);
}

}  // namespace

}  // namespace tracker_tests
