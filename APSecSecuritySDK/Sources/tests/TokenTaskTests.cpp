/*
 * Runs the token task against a fake gateway and checks what it sends, stores and answers. A task
 * takes a stored result or sends a report; an accepted answer updates the keychain, the memory
 * cache, the login time and the switches, and a refused one leaves them and falls back. Later
 * tests cover the fixed dates, the error log upload, the umid provider and the checks that decide
 * whether an answer or a login time counts. The clock, the keychain and the manager are shared
 * state, so loops over several cases clear and relaunch where a case needs a first run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>

#include "APSecSecuritySDK/Sources/report/ASSCommon.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSSettingModel.hpp"
#include "APSecSecuritySDK/Sources/tests/TokenTestSupport.hpp"

namespace token_task_tests {

using apsec::ASSCommon;
using apsec::ASSSecurityManager;
using apsec::ASSStorageAccesser;
using apsec::ASSUmidTokenCollector;
using tokentest::acceptedResult;
using tokentest::json;
using tokentest::kLogOperation;
using tokentest::kReportOperation;

namespace {

// Adds short ways to reach the manager and the reports the gateway received.
class TokenTask : public tokentest::TokenTest {
protected:
    // Asks for the instance on each use and keeps no pointer, so that after relaunch() a test does
    // not talk to the one from before.
    static std::shared_ptr<ASSSecurityManager> manager() { return ASSSecurityManager::sharedInstance(); }
    // The login time is kept as text in seconds. With none known this gives 0, so a test that sets
    // the clock relative to it needs a stored report first.
    static double lastLogin() { return std::strtod(manager()->lastLoginTime().value_or("0").c_str(), nullptr); }
    std::size_t reports() const { return calls(kReportOperation).size(); }
    // Without a report this gives a null value, so that a comparison on one of its keys fails as a
    // check and does not reach into an empty list.
    json lastReport() const {
        auto all = calls(kReportOperation);
        return all.empty() ? json() : all.back().params[0];
    }
};

// Provider hooks that count the start-ups and answer a settable token.
struct Provider {
    std::atomic<int> startups{0};
    // Starts at a value that no mode maps to, as the app key starts at "unset", so a start-up that
    // never ran cannot look like one with ordinary arguments.
    std::atomic<int> environment{-99};
    std::string appKey = "unset";
    // When false, the start-up is counted but its completion is not called, which makes a provider
    // that stays silent.
    bool answers = true;
    // Guards the token, which the test replaces while a task may be reading it. The counters are
    // atomic for the same reason.
    std::mutex mutex;
    std::optional<std::string> token;

    void setToken(std::optional<std::string> t) {
        std::lock_guard lock(mutex);
        token = std::move(t);
    }
    std::optional<std::string> currentToken() {
        std::lock_guard lock(mutex);
        return token;
    }
};

// Registers hooks that share ownership of the returned provider. It therefore lives as long as the
// hooks may run, even if the test drops its own pointer.
std::shared_ptr<Provider> installProvider(bool answers, std::optional<std::string> token) {
    auto p = std::make_shared<Provider>();
    p->answers = answers;
    p->token = std::move(token);
    ASSUmidTokenCollector::ProviderHook hook;
    hook.initWithAppkey = [p](const std::string& appKey, int environment, std::function<void()> done) {
        p->appKey = appKey;
        p->environment = environment;
        // Counted after the arguments are noted. An answering provider then calls back from inside
        // the start-up call, before that call has returned.
        ++p->startups;
        if (p->answers) done();
    };
    hook.getSecurityToken = [p] { return p->currentToken(); };
    tokentest::registerHook(ASSUmidTokenCollector::kProviderClassName, ASSUmidTokenCollector::kProviderHook,
                                       std::move(hook));
    return p;
}

}  // namespace

// Follows one accepted answer to every place it must reach: the task's result, the keychain
// record, the manager's cache, the login time, and the switches in memory and in storage.
TEST_F(TokenTask, FirstReportStoresTheAcceptedAnswerAndAppliesItsSwitches) {
    replyWith(acceptedResult("APDID-1", "TOKEN-1", {{"vkeySwitch", "101"}, {"bugTrackSwitch", "0"}}));
    const auto result = runTask(2);
    ASSERT_TRUE(result);

    ASSERT_EQ(reports(), 1u);
    // A first report has no apdid, token, umid token or time to offer. It sends them as empty
    // texts, while IC1, IC4 and IC5 carry the tid, the client id and the user id.
    const json request = lastReport();
    EXPECT_EQ(request["os"], "ios");
    EXPECT_EQ(request["apdid"], "");
    EXPECT_EQ(request["token"], "");
    EXPECT_EQ(request["umidToken"], "");
    EXPECT_EQ(request["lastTime"], "");
    EXPECT_EQ(request["dataMap"]["IC1"], "TID-1");
    EXPECT_EQ(request["dataMap"]["IC4"], manager()->randomIC4());
    EXPECT_EQ(request["dataMap"]["IC5"], "user-1");
    EXPECT_EQ(ASSCommon::environmentMode(), 2);

    EXPECT_EQ(result->vkeyid, "APDID-1");
    EXPECT_EQ(result->vkeyidToken, "TOKEN-1");
    EXPECT_EQ(result->clientKey, manager()->randomIC4());
    // No provider is installed, so the result has no umid token at all, although the request
    // carried an empty text for it.
    EXPECT_EQ(result->umidToken, std::nullopt);

    const auto stored = ASSStorageAccesser::loadStorageModelFromKeychain();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->apdid, "APDID-1");
    EXPECT_EQ(stored->localToken, "TOKEN-1");
    // The stored time is in milliseconds and the login time below is in seconds with six decimals.
    // Here both name the same moment, 1683612187 s.
    EXPECT_EQ(stored->timeStamp, "1683612187000");
    EXPECT_TRUE(std::regex_match(stored->staticInfoHash.value_or(""), std::regex("[0-9a-f]{40}")));
    // The cache must equal the stored record, because later tasks in this process may answer from
    // it.
    EXPECT_EQ(manager()->modelCache(), stored);
    EXPECT_EQ(ASSStorageAccesser::loadLastLoginTime(), "1683612187.000000");
    EXPECT_EQ(manager()->lastLoginTime(), "1683612187.000000");
    EXPECT_EQ(manager()->getTokenResult().vkeyidToken, "TOKEN-1");

    // "101" turns token mode on, data mode off and the GID on, and "0" turns the log upload off.
    // The record compared below shows that the switches were saved too.
    EXPECT_TRUE(apsec::ASSSettingModel::getVkeySwitchInTokenMode());
    EXPECT_FALSE(apsec::ASSSettingModel::getVkeySwitchInDataMode());
    EXPECT_TRUE(apsec::ASSSettingModel::getGidSwitch());
    EXPECT_FALSE(apsec::ASSSettingModel::getLogUploadSwitch());
    EXPECT_EQ(json::parse(*apsec::ASSCommonUtils::decryptStringWithBASE64andAES(
                  apsec::VevUraDLocalStorage::loadStringFromKeychain(ASSStorageAccesser::kConfigAccount))),
              apsec::ASSSettingModel::dictionary());
}

TEST_F(TokenTask, RejectedOrFailedAnswersStoreNothingAndFallBack) {
    // A server a redirect would lead to, ready to accept the report.
    qvtest::FakeGateway elsewhere;
    // Ready to accept a report, so a client that followed the redirect would come back with its
    // apdid and the row would fail.
    ASSERT_TRUE(elsewhere.ok());
    elsewhere.setDefaultReply({200, {}, tokentest::reportReply(acceptedResult("ELSEWHERE", "TOKEN-X"))});
    struct Row {
        const char* name;
        qvtest::FakeGateway::Reply reply;
        bool sharedApdid;
    };
    const std::vector<Row> rows = {
        {"empty token", {200, {}, tokentest::reportReply(acceptedResult("APDID-1", ""))}, false},
        {"blank apdid", {200, {}, tokentest::reportReply(acceptedResult("   ", "TOKEN-1"))}, false},
        {"success false", {200, {}, tokentest::reportReply({{"success", false}, {"apdid", "A"}, {"token", "T"}})}, false},
        {"gateway error status", {500, {}, "down"}, false},
        {"refused with a previous apdid", {200, {}, R"({"resultStatus":3000,"memo":"no"})"}, true},
        {"found elsewhere", {302, {{"Location", elsewhere.url("/mgw.htm")}}, ""}, false},
        {"moved elsewhere for good", {308, {{"Location", elsewhere.url("/mgw.htm")}}, ""}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row must be a first run: clearing empties the keychain, and the relaunch then drops
        // what the manager still holds in memory.
        ASSStorageAccesser::clearStorage();
        relaunch();
        // Shared after the clearing, which would have deleted it.
        if (row.sharedApdid) sharePreviousApdid("PREV-APDID");
        gateway->script(row.reply);
        const std::size_t before = reports();
        const auto result = runTask();
        ASSERT_TRUE(result);
        // Exactly one more report: a refused answer is not followed by a second try within the
        // same task.
        ASSERT_EQ(reports(), before + 1);
        // A first run reports the previous apdid, or nothing, and no token.
        EXPECT_EQ(lastReport()["apdid"], row.sharedApdid ? "PREV-APDID" : "");
        EXPECT_EQ(lastReport()["token"], "");
        // The fallback for the id is the previous apdid if a sibling shared one, otherwise the
        // client id. The token has no fallback and is an empty text.
        EXPECT_EQ(result->vkeyid, row.sharedApdid ? "PREV-APDID" : manager()->randomIC4());
        EXPECT_EQ(result->vkeyidToken, "");
        EXPECT_EQ(ASSStorageAccesser::loadStorageModelFromKeychain(), std::nullopt);
        // Without a login time the next task is due again, so a failure does not start the quiet
        // period.
        EXPECT_EQ(ASSStorageAccesser::loadLastLoginTime(), std::nullopt);
        EXPECT_EQ(manager()->modelCache(), std::nullopt);
    }
    // Neither the 302 nor the 308 was followed, so the report's data did not go to the other
    // server.
    EXPECT_TRUE(elsewhere.requests().empty());
}

// A reply that would store a huge or unprintable apdid, token or time is
// refused like any other: the stored result stays, and is what the task answers.
TEST_F(TokenTask, AnAnswerPastTheBoundsKeepsTheStoredResult) {
    // A good result is stored first, so that the rows below have something to lose.
    replyWith(acceptedResult("APDID-1", "TOKEN-1"));
    ASSERT_TRUE(runTask());
    const auto stored = ASSStorageAccesser::loadStorageModelFromKeychain();
    ASSERT_TRUE(stored);
    // Kept as the sealed text, to show later that the record itself is untouched.
    const auto sealed = apsec::VevUraDLocalStorage::loadStringFromKeychain(ASSStorageAccesser::kStorageAccount);
    const json refused[] = {
        acceptedResult("APDID-2", std::string(100000, 'T')),
        acceptedResult(std::string("A\0B", 3), "TOKEN-2"),
        acceptedResult("APDID-2", "TOKEN-2", {{"currentTime", std::string(2000, '1')}}),
    };
    for (const auto& result : refused) {
        SCOPED_TRACE(result.dump().substr(0, 80));
        // One second more than a day after the last login. Without this the stored result would be
        // reused, no report would be sent, and the refusal would go untested.
        platform::SystemClock::setSecondsSince1970(lastLogin() + 86401);  // due for a report
        replyWith(result);
        const std::size_t before = reports();
        const auto got = runTask();
        ASSERT_TRUE(got);
        EXPECT_EQ(reports(), before + 1);
        // With a stored result the fallback is that result, not the client id as on a first run.
        EXPECT_EQ(got->vkeyid, "APDID-1");
        EXPECT_EQ(got->vkeyidToken, "TOKEN-1");
        EXPECT_EQ(apsec::VevUraDLocalStorage::loadStringFromKeychain(ASSStorageAccesser::kStorageAccount), sealed);
        EXPECT_EQ(manager()->modelCache(), stored);
    }
}

TEST_F(TokenTask, GatewayThatNeverAnswersInTimeCountsAsAFailure) {
    // The scripted reply is a good one that comes long after these 200 ms. The task must stop
    // waiting and treat the report as failed.
    apsec::ASSRPCUpdater::setWaitLimit(std::chrono::milliseconds(200));
    gateway->script({200, {}, tokentest::reportReply(acceptedResult()), "application/json", 5000});
    const auto result = runTask();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->vkeyid, manager()->randomIC4());
    EXPECT_EQ(result->vkeyidToken, "");
    gateway->stop();  // the late reply lands in the sender's slot and is dropped
    // Gives late work the chance to run before the store is checked, as an answer that came too
    // late must not be stored after all.
    platform::MainLoop::shared().settle(5000);
    EXPECT_EQ(ASSStorageAccesser::loadStorageModelFromKeychain(), std::nullopt);
}

// The window is one day from the last login: a second less reuses the result and a second more
// reports.
TEST_F(TokenTask, StoredResultIsReusedWithinTheWindowOnly) {
    replyWith(acceptedResult("APDID-1", "TOKEN-1"));
    ASSERT_TRUE(runTask());
    ASSERT_EQ(reports(), 1u);

    struct Row {
        double sinceLastLogin;
        bool reports;
    };
    // In this order: a reuse leaves the login time; a report moves it to now.
    for (const Row row : {Row{86399, false}, Row{86401, true}, Row{3600, false}, Row{-1, true}}) {
        SCOPED_TRACE(row.sinceLastLogin);
        // The clock is set from the login time as it now stands. The first row leaves that time
        // alone, so 86401 counts from the same login; the report of that row moves it, and 3600
        // counts from the new one. At -1 the clock is behind the login, which calls for a report.
        platform::SystemClock::setSecondsSince1970(lastLogin() + row.sinceLastLogin);
        replyWith(acceptedResult("APDID-1", "TOKEN-1"));
        const std::size_t before = reports();
        const auto result = runTask();
        ASSERT_TRUE(result);
        EXPECT_EQ(reports(), before + (row.reports ? 1 : 0));
        EXPECT_EQ(result->vkeyid, "APDID-1");
        EXPECT_EQ(result->vkeyidToken, "TOKEN-1");
    }
}

TEST_F(TokenTask, ChangedDataReportsWithTheStoredApdidTokenAndTime) {
    // The stored hash does not match what the device's data gives, so the result counts as out of
    // date.
    storeResult("OLD-APDID", "0000000000000000000000000000000000000000", "OLD-TOKEN", "1683000000000");
    // Only 187 seconds before the fixture's clock at 1683612187, so well inside the window. The
    // report can then come from the changed hash alone.
    ASSERT_TRUE(ASSStorageAccesser::saveCurrentLoginTime("1683612000.000000"));
    relaunch();
    replyWith(acceptedResult("NEW-APDID", "NEW-TOKEN"));
    const auto result = runTask();
    ASSERT_EQ(reports(), 1u);
    // The report names the old result it wants renewed, and the answer then replaces that result
    // in storage.
    EXPECT_EQ(lastReport()["apdid"], "OLD-APDID");
    EXPECT_EQ(lastReport()["token"], "OLD-TOKEN");
    EXPECT_EQ(lastReport()["lastTime"], "1683000000000");
    EXPECT_EQ(result->vkeyid, "NEW-APDID");
    EXPECT_EQ(ASSStorageAccesser::loadStorageModelFromKeychain()->apdid, "NEW-APDID");
}

TEST_F(TokenTask, DamagedStoredResultIsReportedAsItsBaseAndKeptOnFailure) {
    // A stored result whose JSON is damaged loads with every field missing.
    ASSERT_GT(apsec::VevUraDLocalStorage::saveStringToKeychain(
                  ASSStorageAccesser::kStorageAccount, *apsec::ASSCommonUtils::encryptWithAESandBASE64("{broken")),
              0u);
    // Drops the cache, so that the task has to load the damaged record from the keychain.
    relaunch();
    gateway->script({500, {}, ""});
    const auto result = runTask();
    ASSERT_EQ(reports(), 1u);
    EXPECT_EQ(lastReport()["apdid"], "");
    EXPECT_EQ(lastReport()["token"], "");
    ASSERT_TRUE(result);
    // The damaged record still counts as a stored result and is what the task answers. Its fields
    // are missing, so there is no fallback to the client id as on a first run.
    EXPECT_EQ(result->vkeyid, std::nullopt);
    EXPECT_EQ(result->vkeyidToken, std::nullopt);
}

// The fixed date is judged in the device's zone: the same moment is quiet in Shanghai and an
// ordinary day in UTC. It also needs a stored result, or the task reports as usual.
TEST_F(TokenTask, FixedDatesInTheDeviceZoneUseTheStoredResultWithoutTraffic) {
    // 10 December 2023 16:30 UTC is already 11 December in Shanghai.
    const double dec10 = 1702225800.0;
    struct Row {
        const char* zone;
        bool stored;
        bool reports;
    };
    const std::vector<Row> rows = {
        {"Asia/Shanghai", true, false},
        {"UTC", true, true},
        {"Asia/Shanghai", false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.zone) + (row.stored ? " stored" : " nothing stored"));
        ASSStorageAccesser::clearStorage();
        if (row.stored) {
            // Both the hash and the login time would call for a report on an ordinary day, so
            // silence in the first row is due to the date alone.
            storeResult("STORED-APDID", "stale-hash", "STORED-TOKEN", "1");
            ASSERT_TRUE(ASSStorageAccesser::saveCurrentLoginTime("1"));
        }
        // The record was just written or cleared in the keychain; the relaunch makes the manager
        // read it and not its cache.
        relaunch();
        platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) { p.timeZone = row.zone; });
        platform::SystemClock::setSecondsSince1970(dec10);
        const auto closedDay = writeErrorLog("20231201", "JEr3,x86_64,17.0;");
        // A new gateway has received nothing yet, so the counts below belong to this row.
        newGateway();
        const auto result = runTask(3);
        ASSERT_TRUE(result);
        if (row.reports) {
            EXPECT_EQ(reports(), 1u);
            EXPECT_EQ(ASSCommon::environmentMode(), 3);
        } else {
            EXPECT_EQ(gateway->requests().size(), 0u);
            EXPECT_TRUE(std::filesystem::exists(closedDay)) << "no upload pass on this path";
            // The quiet path ends before the mode is taken over, so it stays at 0 although the
            // task was started with 3.
            EXPECT_EQ(ASSCommon::environmentMode(), 0);
            EXPECT_EQ(result->vkeyid, "STORED-APDID");
            EXPECT_EQ(result->vkeyidToken, "STORED-TOKEN");
        }
        // Removes the log, so that a file left by this row cannot be uploaded or counted in the
        // next.
        std::filesystem::remove_all(closedDay.parent_path());
    }
}

TEST_F(TokenTask, ErrorLogIsUploadedOnlyWhileTheSwitchIsOn) {
    struct Row {
        // What the answer adds: the switch off, no switch, and the switch on. With no switch the
        // default holds, which is on.
        json extra;
        bool uploads;
    };
    for (const Row& row : {Row{{{"bugTrackSwitch", "0"}}, false}, Row{json::object(), true},
                           Row{{{"bugTrackSwitch", "1"}}, true}}) {
        SCOPED_TRACE(row.extra.dump());
        // Needed between rows, as the first one stores the switch as off. Clearing deletes the
        // saved record, and the relaunch drops the value in memory.
        ASSStorageAccesser::clearStorage();
        relaunch();
        newGateway();
        writeErrorLog("20230508", "line;");
        replyWith(acceptedResult("APDID-1", "TOKEN-1", row.extra));
        ASSERT_TRUE(runTask());
        // Lets waiting work finish before the calls are counted, so that an upload that follows
        // the report is not missed.
        platform::MainLoop::shared().runUntilIdle();
        EXPECT_EQ(calls(kReportOperation).size(), 1u);
        EXPECT_EQ(calls(kLogOperation).size(), row.uploads ? 1u : 0u);
    }
}

TEST_F(TokenTask, ProviderTokenIsSentAndReadAgainForTheCallback) {
    auto provider = installProvider(true, "UMID-1");
    // Far longer than the 20 seconds allowed below, so the test can pass only if the provider's
    // answer ends the wait early.
    ASSUmidTokenCollector::setStartupWaitLimit(std::chrono::seconds(30));
    gateway->script({200, {}, tokentest::reportReply(acceptedResult())});
    const auto started = std::chrono::steady_clock::now();
    // Shared with the callback, so that the place it writes to exists whenever it runs.
    auto got = std::make_shared<std::optional<apsec::ASSTokenResult>>();
    manager()->init(1, json{{"tid", "T"}}, [got](const apsec::ASSTokenResult& r) { *got = r; });
    // The provider's token changes while the task reports.
    ASSERT_TRUE(gateway->waitForRequests(1));
    provider->setToken("UMID-2");
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "an answering provider ends the wait";
    EXPECT_EQ(provider->startups, 1);
    EXPECT_EQ(provider->appKey, "");
    EXPECT_EQ(provider->environment, 1);
    EXPECT_EQ(lastReport()["umidToken"], "UMID-1");
    // The callback must have run before its result is read. The umid token is fetched again for
    // it, so it holds the newer value and not the one that was sent.
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->umidToken, "UMID-2");
}

// Modes 1 and 2 pass through and 3 maps to 2. The other modes tried, below and above that range,
// become 0.
TEST_F(TokenTask, ProviderEnvironmentFollowsTheMode) {
    auto provider = installProvider(true, std::nullopt);
    for (const auto& [mode, environment] :
         std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {3, 2}, {0, 0}, {4, 0}, {5, 0}, {-1, 0}}) {
        SCOPED_TRACE(mode);
        // The provider has no token in this test, so the call gives nothing, yet the start-up
        // still receives the environment.
        EXPECT_EQ(ASSUmidTokenCollector::initAsyncUmidToken(mode), std::nullopt);
        EXPECT_EQ(provider->environment, environment);
    }
}

TEST_F(TokenTask, SilentOrThrowingProviderCostsTheStartUpLimitOnly) {
    // Short enough for a quick test and long enough to measure: a wait that ended early would fail
    // the lower limits below.
    ASSUmidTokenCollector::setStartupWaitLimit(std::chrono::milliseconds(150));
    auto silent = installProvider(false, "UMID-S");
    auto started = std::chrono::steady_clock::now();
    // When the wait runs out the token is still asked for, so a provider that holds one without
    // having reported its start is of use.
    EXPECT_EQ(ASSUmidTokenCollector::initAsyncUmidToken(0), "UMID-S");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    EXPECT_EQ(silent->startups, 1);

    // Only the start-up hook is set. The exception must not leave the collector, and it does not
    // count as an answer, so the full wait passes here too.
    ASSUmidTokenCollector::ProviderHook throwing;
    throwing.initWithAppkey = [](const std::string&, int, std::function<void()>) { throw std::runtime_error("x"); };
    tokentest::registerHook(ASSUmidTokenCollector::kProviderClassName, ASSUmidTokenCollector::kProviderHook, std::move(throwing));
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(ASSUmidTokenCollector::initAsyncUmidToken(0), std::nullopt) << "no getSecurityToken message";
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
}

// The completion may arrive when the call that waited for it has long returned, so it must not
// depend on anything that lived in that call.
TEST_F(TokenTask, ProviderThatAnswersAfterTheWaitIsHarmless) {
    ASSUmidTokenCollector::setStartupWaitLimit(std::chrono::milliseconds(50));
    auto late = std::make_shared<std::function<void()>>();
    ASSUmidTokenCollector::ProviderHook hook;
    // Keeps the completion without calling it, which lets the test call it later.
    hook.initWithAppkey = [late](const std::string&, int, std::function<void()> done) { *late = std::move(done); };
    tokentest::registerHook(ASSUmidTokenCollector::kProviderClassName, ASSUmidTokenCollector::kProviderHook, std::move(hook));
    EXPECT_EQ(ASSUmidTokenCollector::initAsyncUmidToken(0), std::nullopt);
    platform::MainLoop::shared().runUntilIdle();
    // Called twice on purpose: a provider may report after the wait and more than once, and
    // neither may crash.
    ASSERT_TRUE(*late);
    (*late)();
    (*late)();
}

TEST_F(TokenTask, MissingProviderCostsNoWait) {
    // With a limit of 60 seconds, even one wait would break the 30 seconds allowed at the end for
    // the calls together.
    ASSUmidTokenCollector::setStartupWaitLimit(std::chrono::seconds(60));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ASSUmidTokenCollector::initAsyncUmidToken(0), std::nullopt);
    // A class of that name without the provider's messages is no provider.
    auto& rt = platform::ObjectRuntime::shared();
    // The class needs a parent, which is registered here unless the runtime already has it.
    if (!rt.classFromString("NSObject")) rt.registerClass("NSObject");
    rt.registerClass(ASSUmidTokenCollector::kProviderClassName, "NSObject");
    // The class is now found by name, but it answers none of the provider's messages. The
    // collector must treat it as missing and not wait for a start that cannot come.
    EXPECT_EQ(ASSUmidTokenCollector::initAsyncUmidToken(0), std::nullopt);
    EXPECT_EQ(ASSUmidTokenCollector::getSyncUmid(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// Calls the check directly, without a task or a gateway, to pin down where an answer stops being
// acceptable.
TEST_F(TokenTask, AnswerIsAcceptedOnlyWithSuccessAnApdidAndAToken) {
    // `n` characters of three bytes each in UTF-8.
    auto han = [](int n) {
        std::string s;
        // The limit counts bytes and not characters, so a text of wide characters reaches it at a
        // third of the length.
        for (int i = 0; i < n; ++i) s += "\xe4\xb8\xad";
        return s;
    };
    struct Row {
        // A missing "success" is accepted, while 0 and false refuse. The apdid and token must be
        // texts that are not blank. A time that is a number does not refuse the answer; one that
        // is a text must keep the bounds.
        json answer;
        bool accepted;
    };
    const std::vector<Row> rows = {
        {{{"success", 1}, {"apdid", "A"}, {"token", "T"}}, true},
        {{{"apdid", "A"}, {"token", "T"}}, true},
        {{{"success", 0}, {"apdid", "A"}, {"token", "T"}}, false},
        {{{"success", false}, {"apdid", "A"}, {"token", "T"}}, false},
        {{{"success", 1}, {"apdid", "A"}, {"token", " "}}, false},
        {{{"success", 1}, {"apdid", ""}, {"token", "T"}}, false},
        {{{"success", 1}, {"apdid", "A"}}, false},
        {{{"success", 1}, {"apdid", 5}, {"token", "T"}}, false},
        {json::array(), false},
        // What is stored and sent again stays within 1024 bytes of UTF-8 and
        // holds no control character.
        {{{"success", 1}, {"apdid", "A"}, {"token", std::string(1024, 'T')}}, true},
        {{{"success", 1}, {"apdid", "A"}, {"token", std::string(1025, 'T')}}, false},
        {{{"success", 1}, {"apdid", std::string(1025, 'A')}, {"token", "T"}}, false},
        {{{"success", 1}, {"apdid", "A"}, {"token", "T"}, {"time", std::string(1025, '1')}}, false},
        {{{"success", 1}, {"apdid", "A"}, {"token", "T"}, {"time", 1700000000}}, true},
        {{{"success", 1}, {"apdid", "A"}, {"token", han(341)}}, true},   // 1023 bytes
        {{{"success", 1}, {"apdid", "A"}, {"token", han(342)}}, false},  // 1026 bytes
        {{{"success", 1}, {"apdid", std::string("A\0B", 3)}, {"token", "T"}}, false},
        {{{"success", 1}, {"apdid", "A"}, {"token", "T\x1f"}}, false},
        {{{"success", 1}, {"apdid", "A"}, {"token", "T\x7f"}}, false},
        {{{"success", 1}, {"apdid", "A"}, {"token", "T"}, {"time", "17\n"}}, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ASSSecurityManager::verifyNetworkResult(row.answer), row.accepted) << row.answer.dump();
}

// Decides whether a report is due from the stored login time alone. Despite its name,
// checkIfTodayFirst goes by 86,400 seconds and not by the calendar: a login 86,399 s ago falls on
// the day before and still calls for none.
TEST_F(TokenTask, StoredLoginTimeThatIsNoRecentPastTimeCallsForAReport) {
    struct Row {
        // "nan" and "inf" are valid floating-point texts in C parsing, so turning down what is not
        // a number would not catch them. A comparison with nan is false, which could let it pass
        // as recent.
        std::optional<std::string> stored;
        bool report;
    };
    const std::vector<Row> rows = {
        {std::nullopt, true},
        {"1683612100.500000", false},
        {"1683525788.000000", false},  // 86,399 s ago
        {"1683525786.000000", true},   // 86,401 s ago
        {"1683612188.000000", true},   // a second ahead
        {"not a time", true},
        {"nan", true},
        {"-inf", true},
        {"inf", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored.value_or("(none)"));
        ASSStorageAccesser::clearStorage();
        // The row without a value writes nothing, so the account stays empty after the clearing.
        if (row.stored) {
            ASSERT_TRUE(ASSStorageAccesser::saveCurrentLoginTime(*row.stored));
        }
        // Makes the manager take the login time from storage and not from the row before.
        relaunch();
        EXPECT_EQ(manager()->checkIfTodayFirst(), row.report);
    }
}

}  // namespace token_task_tests
