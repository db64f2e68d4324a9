/*
 * Drives the token entry points end to end against a scripted gateway and checks what they return
 * at once, what they report and what they leave in storage. initToken starts a task on another
 * thread, and getApdidWithInfo does so when no result is stored, so the tests let the main loop
 * run until idle before they look at reports or stored results. relaunch() drops the current
 * manager, and the next call that needs one builds it from storage. Replies and class hooks are
 * shared state within a test and must be in place before the call that uses them.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "APSecSecuritySDK/Sources/report/ASSCommon.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSApplistModel.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSSettingModel.hpp"
#include "APSecSecuritySDK/Sources/tests/TokenTestSupport.hpp"
#include "APSecSecuritySDK/Sources/token/ASSSecureSdk.hpp"
#include "APSecSecuritySDK/Sources/token/SecureSdk.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDevice.hpp"

namespace secure_sdk_tests {

using apsec::ASSSecureSdk;
using apsec::ASSSecurityManager;
using apsec::ASSStorageAccesser;
using apsec::ASSTokenResult;
using tokentest::acceptedResult;
using tokentest::json;
using tokentest::kReportOperation;

namespace {

// The fixture has the same name as apsec::SecureSdk, so that class gets no using-declaration above
// and is written with its namespace below; importing it would make the plain name ambiguous.
class SecureSdk : public tokentest::TokenTest {
protected:
    // An empty tid still registers the class, which then answers nothing. That is a different case
    // from never calling this helper, where the class does not exist at all.
    static void installTid(std::optional<std::string> tid) {
        tokentest::registerHook(ASSSecurityManager::kUtilInfoClassName, ASSSecurityManager::kUtilInfoHook,
                     ASSSecurityManager::UtilInfoHook{[tid] { return tid; }});
    }
    // Gives the dataMap of the newest report. Without any report it gives a null value, on which a
    // key lookup yields null, so a comparison with a text fails as an expectation instead of
    // crashing the test.
    json lastReportMap() const {
        auto all = calls(kReportOperation);
        return all.empty() ? json() : all.back().params[0]["dataMap"];
    }
};

}  // namespace

TEST_F(SecureSdk, FirstRunTokenResultReflectsStoredStateWithoutTraffic) {
    // Asked before any initToken call: with no stored result and no previous apdid, vkeyid falls
    // back to the client id.
    const ASSTokenResult first = ASSSecureSdk::getTokenResult();
    const std::string clientId = ASSSecurityManager::sharedInstance()->randomIC4();
    EXPECT_EQ(clientId.size(), 36u);
    EXPECT_EQ(first.vkeyid, clientId);
    EXPECT_EQ(first.vkeyidToken, "");
    EXPECT_EQ(first.clientKey, clientId);
    // The two tokens differ when absent: vkeyidToken is an empty text, umidToken is no value.
    EXPECT_EQ(first.umidToken, std::nullopt);

    // A previous apdid kept by a sibling component is read when the manager
    // is created.
    sharePreviousApdid("PREV-APDID");
    // The manager already exists from the calls above and would not see the newly shared value, so
    // a new one has to be created. The client id must survive this, as clientKey is compared with
    // the old one below.
    relaunch();
    const ASSTokenResult withPrevious = ASSSecureSdk::getTokenResult();
    EXPECT_EQ(withPrevious.vkeyid, "PREV-APDID");
    EXPECT_EQ(withPrevious.vkeyidToken, "");
    EXPECT_EQ(withPrevious.clientKey, clientId);

    // Lets any task that was wrongly queued reach the gateway first; without this the empty
    // request list would prove nothing.
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(gateway->requests().empty());
}

TEST_F(SecureSdk, InitTokenReturnsAtOnceAndTokenResultNeverWaitsForARunningTask) {
    // The limit is raised so that the task keeps waiting on the held-back reply for as long as the
    // checks below need, instead of giving up in the middle of them.
    apsec::ASSRPCUpdater::setWaitLimit(std::chrono::seconds(60));
    gateway->script({200, {}, tokentest::reportReply(acceptedResult()), "application/json", 60000});
    const auto started = std::chrono::steady_clock::now();
    ASSSecureSdk::initToken(0, json{{"tid", ""}, {"userid", ""}});
    // Five seconds is generous for a slow machine yet far below the 60 second wait limit, so a
    // call that waited for the reply would still be caught.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // The task is now waiting on the stalled gateway.
    ASSERT_TRUE(gateway->waitForRequests(1));
    // Runs the getter on its own thread so that wait_for can report one that blocks; a direct call
    // would just hang here.
    auto during = std::async(std::launch::async, [] { return ASSSecureSdk::getTokenResult(); });
    ASSERT_EQ(during.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const ASSTokenResult result = during.get();
    // Nothing has been accepted yet, so the answer is the same fallback as on a first run, not a
    // partial result of the running task.
    EXPECT_EQ(result.vkeyid, ASSSecurityManager::sharedInstance()->randomIC4());
    EXPECT_EQ(result.vkeyidToken, "");

    gateway->stop();  // the reply goes out now; the task stores it
    // TOKEN-1 can be read only after the task has stored the reply, so the loop is drained before
    // the getter is asked again.
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(ASSSecureSdk::getTokenResult().vkeyidToken, "TOKEN-1");
}

TEST_F(SecureSdk, TasksRunInCallOrderOneAtATimeWithCallbacksOnTheTaskThread) {
    gateway->setDefaultReply({200, {}, R"({"resultStatus":1000})", "application/json", 100});
    const auto testThread = std::this_thread::get_id();
    // The callbacks capture these locals by reference and write them from another thread. They
    // must therefore outlive every task, which the drain below ensures, and the mutex guards the
    // writes. tid is captured by value because the loop variable is gone when the callback runs.
    std::mutex mutex;
    std::vector<std::string> order;
    std::vector<std::size_t> requestsSeen;
    bool offTestThread = true;
    for (const char* tid : {"T1", "T2", "T3"}) {
        ASSSecureSdk::initToken(0, json{{"tid", tid}, {"userid", ""}}, [&, tid](const ASSTokenResult&) {
            std::lock_guard lock(mutex);
            order.push_back(tid);
            // Counts the reports sent up to this callback. If the second task had started before
            // the first one ended, T1 could already see 2 here instead of 1.
            requestsSeen.push_back(calls(kReportOperation).size());
            // One callback on the test thread turns the flag false for good. It would also stay
            // true if no callback ran, which the check of order rules out.
            offTestThread = offTestThread && std::this_thread::get_id() != testThread;
        });
    }
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"T1", "T2", "T3"}));
    // Each task ended before the next one reported.
    EXPECT_EQ(requestsSeen, (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_TRUE(offTestThread);
    std::vector<std::string> reported;
    // IC1 carries the tid of each task, so this compares the order on the wire with the order of
    // the callbacks.
    for (const auto& c : calls(kReportOperation)) reported.push_back(c.params[0]["dataMap"]["IC1"]);
    EXPECT_EQ(reported, order);
}

TEST_F(SecureSdk, TidAndUserIdAreTextsOrReplaced) {
    struct Row {
        const char* name;
        json parameters;
        // There are three states: no outer value leaves the class unregistered, an outer value
        // holding nothing registers a class that answers nothing, and a text is what the class
        // answers.
        std::optional<std::optional<std::string>> utilInfoTid;  // none: no "MQPUtilInfo" class
        std::string tid, userid;
    };
    // A tid that is blank, missing or not a text is replaced by the class's answer, or by an empty
    // text when there is none: "   " and 42 both become "MQP". A userid that is not a text has no
    // such source, so 7 becomes "".
    const std::vector<Row> rows = {
        {"text", {{"tid", "TID-A"}, {"userid", "U"}}, std::optional<std::string>("MQP"), "TID-A", "U"},
        {"spaces", {{"tid", "   "}, {"userid", ""}}, std::optional<std::string>("MQP"), "MQP", ""},
        {"number", {{"tid", 42}, {"userid", 7}}, std::optional<std::string>("MQP"), "MQP", ""},
        {"missing", json::object(), std::optional<std::string>("MQP"), "MQP", ""},
        {"no class", {{"tid", ""}}, std::nullopt, "", ""},
        {"class answers nothing", {{"tid", ""}}, std::optional<std::string>(), "", ""},
        {"not an object", json::array({"tid"}), std::nullopt, "", ""},
    };
    // Taken before any hook is installed. Rolling back to it in each round removes the class of
    // the row before; otherwise the "no class" row would still be answered with "MQP".
    const auto mark = platform::ObjectRuntime::shared().mark();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::ObjectRuntime::shared().rollback(mark);
        if (row.utilInfoTid) installTid(*row.utilInfoTid);
        ASSSecureSdk::initToken(0, row.parameters);
        // Drained in every round, so that the newest report is the one of this row; earlier
        // reports stay in the list.
        platform::MainLoop::shared().runUntilIdle();
        EXPECT_EQ(lastReportMap()["IC1"], row.tid);
        EXPECT_EQ(lastReportMap()["IC5"], row.userid);
    }
}

TEST_F(SecureSdk, InitWithUtdidAndTidReplacesOnlyABlankTid) {
    installTid("MQP");
    // The first call has a blank tid and gets "MQP"; the second keeps "TID-B" although the class
    // could answer. Both are queued before the drain, and their reports are told apart by call
    // order.
    ASSSecureSdk::initToken(0, std::optional<std::string>("caller-utdid"), std::optional<std::string>(" "));
    ASSSecureSdk::initToken(0, std::nullopt, std::optional<std::string>("TID-B"));
    platform::MainLoop::shared().runUntilIdle();
    const auto reports = calls(kReportOperation);
    // Must hold before the entries are indexed below, so it stops the test instead of only
    // recording a failure.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].params[0]["dataMap"]["IC1"], "MQP");
    EXPECT_EQ(reports[1].params[0]["dataMap"]["IC1"], "TID-B");
    // The task reads the identifier itself, never the caller's.
    EXPECT_EQ(reports[0].params[0]["dataMap"]["ID4"], "");
    // This form of initToken takes no user id, and the report then carries an empty text.
    EXPECT_EQ(reports[0].params[0]["dataMap"]["IC5"], "");
}

TEST_F(SecureSdk, UtdidComesFromTheIdentifierClassOrIsEmpty) {
    // Asked before the identifier class is registered. The lookup finds nothing and gives an empty
    // text, not an error.
    EXPECT_EQ(ASSSecureSdk::getUtdid(), "");
    apsec::UTDevice::registerClass();
    const std::string utdid = ASSSecureSdk::getUtdid();
    EXPECT_EQ(utdid.size(), 24u);
    // A second reading gives the same identifier, so it is kept and not made anew for each call.
    EXPECT_EQ(utdid, apsec::UTDevice::utdid());

    ASSSecureSdk::initToken(0, json{{"tid", "T"}});
    platform::MainLoop::shared().runUntilIdle();
    // The one identifier is reported under two keys, even though the caller passed none.
    EXPECT_EQ(lastReportMap()["ID4"], utdid);
    EXPECT_EQ(lastReportMap()["IC2"], utdid);
}

TEST_F(SecureSdk, ApdidResultStartsATaskOnlyWithoutAStoredResult) {
    sharePreviousApdid("PREV-APDID");
    installTid("MQP");
    replyWith(acceptedResult("APDID-1", "TOKEN-1"));
    // The answer is what is known at the time of the call, here the previous apdid. The task
    // started by the call only affects later calls.
    EXPECT_EQ(apsec::SecureSdk::getApdidWithInfo(json{{"tid", " "}}), "PREV-APDID");
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(calls(kReportOperation).size(), 1u);
    EXPECT_EQ(lastReportMap()["IC1"], "MQP");
    EXPECT_EQ(apsec::ASSCommon::environmentMode(), 0);

    // The first task has stored APDID-1, which now takes precedence over the previous apdid. The
    // report count below stays at 1, so a stored result also means no new task.
    EXPECT_EQ(apsec::SecureSdk::getApdidWithInfo(json{{"tid", "T"}}), "APDID-1");
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(calls(kReportOperation).size(), 1u);
}

TEST_F(SecureSdk, ApdidResultWithoutAnythingStoredAnswersTheClientId) {
    // Last step of the fallback: no stored result and no previous apdid leaves the client id. A
    // task is still started, as the single report shows.
    EXPECT_EQ(apsec::SecureSdk::getApdidWithInfo(json::object()), ASSSecurityManager::sharedInstance()->randomIC4());
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(calls(kReportOperation).size(), 1u);
}

TEST_F(SecureSdk, TrustDataRoundTripsAndNothingIsNotStored) {
    EXPECT_EQ(ASSSecureSdk::loadTrustData(), std::nullopt);
    ASSSecureSdk::saveTrustData(std::string("trust-1"));
    // Saving nothing is ignored; it does not erase the value saved just before.
    ASSSecureSdk::saveTrustData(std::nullopt);
    relaunch();
    EXPECT_EQ(ASSSecureSdk::loadTrustData(), "trust-1");
    // Kept enciphered, not as plain text.
    EXPECT_NE(apsec::VevUraDLocalStorage::loadStringFromKeychain(ASSStorageAccesser::kTrustAccount), "trust-1");
}

TEST_F(SecureSdk, CreatingTheManagerLoadsStoredStateAndSwitches) {
    storeResult("STORED-APDID", "hash", "STORED-TOKEN", "1683000000000");
    ASSERT_TRUE(ASSStorageAccesser::saveCurrentLoginTime("1683600000.000000"));
    sharePreviousApdid("PREV-APDID");
    // Set to the opposite of its default, so that a true value after the relaunch means not yet
    // loaded and a false one means loaded.
    apsec::ASSSettingModel::setLogUploadSwitch(false);
    apsec::ASSSettingModel::setGidSwitch(true);
    ASSERT_TRUE(apsec::ASSSettingModel::saveSetting());
    apsec::ASSApplistModel::setAppSchemeVersion("v7");
    ASSERT_TRUE(apsec::ASSApplistModel::saveSetting());
    // Read before the relaunch, to show that the new manager takes up the kept id instead of
    // making another.
    const std::string clientId = ASSStorageAccesser::getRandomizedID();
    relaunch();
    ASSERT_TRUE(apsec::ASSSettingModel::getLogUploadSwitch());  // defaults until the manager loads them

    auto manager = ASSSecurityManager::sharedInstance();
    // Both a stored result and a previous apdid exist here. The token result further down answers
    // with the stored one.
    EXPECT_EQ(manager->modelCache()->apdid, "STORED-APDID");
    EXPECT_EQ(manager->prevApdid(), "PREV-APDID");
    EXPECT_EQ(manager->randomIC4(), clientId);
    EXPECT_EQ(manager->lastLoginTime(), "1683600000.000000");
    EXPECT_FALSE(apsec::ASSSettingModel::getLogUploadSwitch());
    EXPECT_TRUE(apsec::ASSSettingModel::getGidSwitch());
    EXPECT_EQ(apsec::ASSApplistModel::getAppSchemeVersion(), "v7");

    const ASSTokenResult result = ASSSecureSdk::getTokenResult();
    EXPECT_EQ(result.vkeyid, "STORED-APDID");
    EXPECT_EQ(result.vkeyidToken, "STORED-TOKEN");
    EXPECT_EQ(result.clientKey, clientId);

    // resetCache reads the fields again and restores the default switches.
    ASSStorageAccesser::clearStorage();
    // Clearing storage alone does not change the fields a living manager holds. After the reset
    // nothing is left to read, so the optional fields are empty and a new client id is made.
    manager->resetCache();
    EXPECT_EQ(manager->modelCache(), std::nullopt);
    EXPECT_EQ(manager->prevApdid(), std::nullopt);
    EXPECT_NE(manager->randomIC4(), clientId);
    EXPECT_TRUE(apsec::ASSSettingModel::getLogUploadSwitch());
    EXPECT_EQ(apsec::ASSApplistModel::getAppSchemeVersion(), "");
}

TEST_F(SecureSdk, ConcurrentFirstCallsShareOneManager) {
    // The vector is sized before the threads start and each thread writes its own slot, so no lock
    // is needed; joining them makes the slots readable here.
    std::vector<std::shared_ptr<ASSSecurityManager>> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = ASSSecurityManager::sharedInstance(); });
    for (auto& t : threads) t.join();
    for (const auto& m : seen) EXPECT_EQ(m, seen[0]);
    relaunch();
    // seen still owns the old manager, so its address cannot be reused and the inequality really
    // means a new object.
    EXPECT_NE(ASSSecurityManager::sharedInstance(), seen[0]);
}

}  // namespace secure_sdk_tests
