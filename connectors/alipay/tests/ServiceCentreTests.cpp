/*
 * Drives the service centre end to end against a simulated wallet. Calls leave as dispatch or
 * landing URLs, and replies come back through our application delegate or are passed straight to
 * the centre's URL handlers. Openings and the wallet's answers need the main loop to run, so a
 * check made before idle() sees only what a call delivered synchronously, and a check after it
 * sees the rest. The wallet stays silent unless a test scripts `wallet.answers`, which leaves an
 * opened call pending. The centre is a shared singleton with a repeat guard, so a test making
 * several calls must step past the guard's window or reset the centre between them.
 */
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "connectors/alipay/services/AFServiceCenter.hpp"
#include "connectors/alipay/services/AFServiceHelper.hpp"
#include "connectors/alipay/services/APDeductSDK.hpp"
#include "connectors/alipay/tests/SimulatedWalletPeer.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "platform/MainLoop.hpp"

namespace service_centre_tests {

namespace {

using alipay::AFResCode;
using alipay::AFServiceCenter;
using alipay::AFServiceResponse;
using alipaytest::locationOf;
using alipaytest::queryValue;
using nlohmann::json;

// Adds an installed wallet and a record of completions to the base fixture. Tests that run calls
// on several threads must go through call() and codes(), which lock; the single-threaded ones also
// touch `answers` directly.
class WalletServiceCentre : public alipaytest::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        wallet.install();
    }
    static AFServiceCenter& centre() { return AFServiceCenter::shared(); }
    static void idle() { platform::MainLoop::shared().runUntilIdle(); }

    // Calls a service; what its completion receives lands in `answers`.
    void call(std::uint64_t type, json params = {{"AFCBScheme", "demoapp://"}, {"AFCBUlink", alipaytest::kOwnLink}}) {
        // The completion captures the fixture and may be held for as long as the call is pending.
        // The base TearDown resets the centre before the fixture is destroyed, so a call left
        // unanswered does not keep a dangling pointer into the next test.
        centre().callService(type, params, [this](const AFServiceResponse& r) {
            std::lock_guard lock(answersMutex);
            answers.push_back(r);
        });
    }
    // Copies the codes out under the lock, in order of arrival, so the result can be compared
    // without holding the mutex.
    std::vector<AFResCode> codes() {
        std::lock_guard lock(answersMutex);
        std::vector<AFResCode> out;
        for (const auto& r : answers) out.push_back(r.responseCode());
        // at() throws when there was no such opening, and value() throws when the payload is not
        // an object, as for a landing URL. Tests therefore assert the number of openings first.
        return out;
    }
    // The service URL of the wallet's opening number `i`.
    std::string serviceURLOf(std::size_t i) { return wallet.openings.at(i).payload.value("mqpURL", ""); }

    std::mutex answersMutex;
    std::vector<AFServiceResponse> answers;
};

TEST_F(WalletServiceCentre, ServiceTypesPickAppIdAndCallType) {
    struct Case {
        std::uint64_t type;
        const char* appId;
        const char* callType;
    } cases[] = {
        {0, "20000920", "oa-Invoice"},
        {1, "20000067", "oa-AccountAuth"},
        {2, "60000157", "oa-Deduct"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Openings accumulate over the test, so clearing them makes index 0 this case's own
        // opening.
        wallet.openings.clear();
        call(c.type, {{"AFBizParam", {{"biz", "1"}}}, {"AFCBScheme", "demoapp"}});
        idle();
        ASSERT_EQ(wallet.openings.size(), 1u);
        const std::string url = serviceURLOf(0);
        EXPECT_EQ(queryValue(url, "appId"), c.appId);
        EXPECT_EQ(queryValue(url, "biz"), "1");
        EXPECT_EQ(locationOf(url)["call_type"], c.callType);
        // The fixed wall clock of the fixture, kNowMs. It is separate from the main loop's time,
        // so the advance at the end of each case leaves this value unchanged.
        EXPECT_EQ(locationOf(url)["ts_api_invoke"], "1700000000123");
        // queryValue() returns "" for a missing item, so for types 0 and 1 this expects the item
        // to be absent or empty; only the deduction, type 2, carries a value.
        EXPECT_EQ(queryValue(url, "appClearTop"), c.type == 2 ? "false" : "");
        EXPECT_EQ(queryValue(url, "startMultApp"), c.type == 2 ? "YES" : "");
        // Steps over the whole repeat window so that the next call cannot be taken for a repeat.
        platform::MainLoop::shared().advance(AFServiceCenter::kRepeatWindowMs);
    }
    EXPECT_TRUE(codes().empty());  // all waiting for the wallet
    EXPECT_EQ(centre().pendingTaskCount(), 3u);

    // An unknown type ends at once, opens nothing and is tracked with the empty API name.
    wallet.openings.clear();
    call(3);
    // Checked before idle(), which proves that the completion ran inside callService() itself.
    EXPECT_EQ(codes(), std::vector<AFResCode>{AFResCode::serviceError});
    idle();
    EXPECT_TRUE(wallet.openings.empty());
    auto logs = uploadedLogs();
    ASSERT_FALSE(logs.empty());
    // The API name stands before "-Err", so an empty one leaves "ex,-Err-100"; a known service
    // gives a form like "ex,ServiceAuth-Err-101".
    EXPECT_NE(logs.back().find("ex,-Err-100,-,-"), std::string::npos) << logs.back();
    EXPECT_EQ(AFServiceCenter::bizNameByService(3), "unknow");
}

TEST_F(WalletServiceCentre, RepeatGuardCountsFromTheLastAcceptedCall) {
    // Calls fall at 0, 0, 2999, 3000, 5000 and 6000 ms. The one at 3000 is accepted although a
    // repeat was refused 1 ms earlier, so refused calls do not restart the window. The one at 5000
    // is refused because it is 2000 ms after the call accepted at 3000, and 6000 is exactly 3000
    // ms after it and passes.
    struct Step {
        std::int64_t advanceMs;
        bool repeat;
    } steps[] = {{0, false}, {0, true}, {2999, true}, {1, false}, {2000, true}, {1000, false}};
    std::size_t opened = 0;
    for (const auto& s : steps) {
        platform::MainLoop::shared().advance(s.advanceMs);
        answers.clear();
        // Nothing may hold the centre's lock while a completion runs.
        centre().callService(1, {{"AFCBScheme", "demoapp"}}, [this](const AFServiceResponse& r) {
            answers.push_back(r);
            // Calls back into the centre from within a completion; if the centre still held a
            // non-recursive lock here, the test would hang instead of failing.
            EXPECT_EQ(centre().findTaskWithSession(std::string("none")), nullptr);
        });
        // Must be read before idle(). The wallet has no scripted answers, so an accepted call gets
        // no completion, and only the guard can have filled `answers`.
        const bool endedAtOnce = !answers.empty();
        idle();
        EXPECT_EQ(endedAtOnce, s.repeat) << platform::MainLoop::shared().now();
        if (s.repeat) {
            EXPECT_EQ(codes(), std::vector<AFResCode>{AFResCode::repeatCall});
            EXPECT_EQ(wallet.openings.size(), opened);
        } else {
            // Openings are not cleared between steps, so the expected total grows by one for each
            // accepted call and stays put for a refused one.
            EXPECT_EQ(wallet.openings.size(), ++opened);
        }
    }
}

TEST_F(WalletServiceCentre, LandingChoices) {
    // `landingOff` is passed as AFUseLanding, so in this table a true value for that key goes with
    // no landing page being opened. `endsAtOnce` is the state before the main loop runs, `finally`
    // the codes after it.
    struct Case {
        const char* name;
        bool forceH5, landingOff, walletInstalled;
        bool endsAtOnce;
        std::vector<AFResCode> finally;
        const char* lastOpened;  // prefix of the last URL we opened; "" for none
        std::size_t pending;
    } cases[] = {
        {"landing only, landing off", true, true, true, true, {AFResCode::openURLError}, "", 0},
        {"landing only", true, false, true, false, {}, "https://wallet.example.com/p/s/i?scheme=", 1},
        {"no wallet, landing fall-back", false, false, false, false, {}, "https://wallet.example.com/p/s/i?scheme=", 1},
        {"no wallet, landing off", false, true, false, false, {AFResCode::openURLError}, "apmqpdispatch://", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases run without advancing the main loop, so the reset is what keeps one case's
        // call from making the next a repeat. It also drops tasks left waiting, such as the one
        // from "landing only", which would otherwise add to `pending`.
        centre().resetForTesting();
        platform::Applications::shared().clearOpenedURLs();
        answers.clear();
        if (c.walletInstalled) wallet.install();
        else platform::Applications::shared().uninstall(alipaytest::kWalletBundle);
        call(1, {{"AFCBScheme", "demoapp"}, {"AFForceH5", c.forceH5}, {"AFUseLanding", c.landingOff}});
        // With no wallet and landing off the same openURLError arrives only after idle(), because
        // the failure is known only once the opening has been tried; with landing forced and off,
        // nothing is tried and the call ends here.
        EXPECT_EQ(!answers.empty(), c.endsAtOnce);
        idle();
        EXPECT_EQ(codes(), c.finally);
        // Just the last URL is compared, since a fall-back may come after an earlier attempt. An
        // attempted dispatch URL is listed even when no application takes it.
        auto opened = openedByUs();
        if (std::string(c.lastOpened).empty()) { EXPECT_TRUE(opened.empty()); }
        else if (!opened.empty()) EXPECT_EQ(opened.back().rfind(c.lastOpened, 0), 0u) << opened.back();
        else ADD_FAILURE() << "nothing opened";
        EXPECT_EQ(centre().pendingTaskCount(), c.pending);
    }
}

TEST_F(WalletServiceCentre, WalletReplyReachesTheCallBySchemeOrUniversalLink) {
    for (bool byLink : {false, true}) {
        SCOPED_TRACE(byLink ? "universal link" : "scheme");
        answers.clear();
        wallet.answerByUniversalLink = byLink;
        wallet.answers.push_back({{"code", "9000"}, {"memo", "ok"}});
        // Both flags start at the opposite of what is expected, so a completion that never runs
        // fails the test.
        bool openDuringCompletion = false;
        bool succTrackedBeforeCompletion = true;
        centre().callService(1, {{"AFCBScheme", "demoapp"}}, [&](const AFServiceResponse& r) {
            answers.push_back(r);
            auto record = alipay::MQPTrackManager::shared().currentLog();
            openDuringCompletion = record != nullptr;
            succTrackedBeforeCompletion = record && record->normalTracks().find("ServiceAuth-succ") != std::string::npos;
        });
        idle();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].responseCode(), AFResCode::success);
        // The session in the wallet's payload is what ties a reply to its waiting task, so the
        // response must carry the same one.
        EXPECT_EQ(answers[0].session(), wallet.openings.back().payload["session"]);
        EXPECT_EQ(answers[0].result(), json({{"code", "9000"}, {"memo", "ok"}}));
        // The delegate passes its own completion along with each reply. It stays unused here
        // because the waiting call's completion takes the reply.
        EXPECT_TRUE(delegate->replyAnswers.empty());
        EXPECT_EQ(centre().pendingTaskCount(), 0u);

        // The completion runs inside the transaction; then "-succ" and the finish.
        EXPECT_TRUE(openDuringCompletion);
        EXPECT_FALSE(succTrackedBeforeCompletion);
        EXPECT_EQ(alipay::MQPTrackManager::shared().currentLog(), nullptr);
        auto logs = uploadedLogs();
        ASSERT_FALSE(logs.empty());
        // Uploads add up over both rounds, so back() is the log of the round just finished.
        EXPECT_NE(logs.back().find("ServiceAuth-succ|"), std::string::npos) << logs.back();
        EXPECT_NE(logs.back().find("handleURL|"), std::string::npos);
        platform::MainLoop::shared().advance(AFServiceCenter::kRepeatWindowMs);
    }
}

TEST_F(WalletServiceCentre, AppTokenReplyReplaysOnceThenFails) {
    // The first reply brings a token, which is stored and sent with a replay of the call. The
    // second asks for a token again, and that ends the call with urlError instead of a third
    // opening.
    wallet.answers = {{{"type", "appToken"}, {"appToken", "tok1"}}, {{"type", "appToken"}}};
    call(1);
    idle();
    ASSERT_EQ(wallet.openings.size(), 2u);  // the call and its replay
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().objectForKey("ap_app_token_info"),
              json({{"mqp_app_token_key", "tok1"}}));
    EXPECT_EQ(locationOf(serviceURLOf(1))["externAppToken"], "tok1");
    // The replay keeps the session, so the wallet's second reply still finds the original task and
    // its completion.
    EXPECT_EQ(wallet.openings[1].payload["session"], wallet.openings[0].payload["session"]);
    EXPECT_EQ(codes(), std::vector<AFResCode>{AFResCode::urlError});
    EXPECT_EQ(centre().pendingTaskCount(), 0u);

    // A late reply finds no task: it goes to the completion given with it.
    const std::string session = wallet.openings[0].payload["session"];
    // The call has already been answered, so its completion must not run again. With a null
    // completion the late reply has nowhere to go, and the codes stay as they were.
    centre().handleResponseURL(alipaytest::replyURL(session, {{"code", "9000"}}), nullptr);
    idle();
    EXPECT_EQ(codes(), std::vector<AFResCode>{AFResCode::urlError});
    auto logs = uploadedLogs();
    ASSERT_FALSE(logs.empty());
    EXPECT_NE(logs.back().find("AFReplay|"), std::string::npos);
    EXPECT_NE(logs.back().find("ex,ServiceAuth-Err-101,-,-"), std::string::npos) << logs.back();

    // The recorded reply keeps its shape but not the token.
    const auto at = logs.back().find("demoapp://apmqpdispatch?");
    ASSERT_NE(at, std::string::npos) << logs.back();
    const std::string recorded = logs.back().substr(at, logs.back().find_first_of(",^", at) - at);
    EXPECT_EQ(alipaytest::dispatchPayload(recorded)["result"],
              json({{"type", "appToken"}, {"appToken", alipay::AFServiceHelper::kRedacted}}));
}

TEST_F(WalletServiceCentre, AppTokenIsStoredFromRepliesToOurCallsAndNeverHandedOn) {
    // The second reply is an ordinary success that also carries a token. The token replaces "tok1"
    // in the store and is removed from the result the caller sees.
    wallet.answers = {{{"type", "appToken"}, {"appToken", "tok1"}}, {{"code", "9000"}, {"appToken", "tok2"}}};
    call(1);
    idle();
    EXPECT_EQ(codes(), std::vector<AFResCode>{AFResCode::success});
    EXPECT_EQ(answers[0].result(), json({{"code", "9000"}}));
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().objectForKey("ap_app_token_info"),
              json({{"mqp_app_token_key", "tok2"}}));

    // A reply for a session nobody waits for sets no token.
    centre().handleResponseURL(alipaytest::replyURL("stranger", {{"code", "1"}, {"appToken", "evil"}}),
                               [this](const AFServiceResponse& r) { answers.push_back(r); });
    // Checked without idle(), as a reply with no waiting task is delivered within
    // handleResponseURL(). The assertion also guards the index below.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].result(), json({{"code", "1"}}));
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().objectForKey("ap_app_token_info"),
              json({{"mqp_app_token_key", "tok2"}}));
}

TEST_F(WalletServiceCentre, RepliesWithoutAWaitingTask) {
    // An empty `delivered` means the completion is not called at all: a URL for another host is
    // not a service reply, and a token request without a task has no call to replay. A reply for
    // the service host that lacks a session or cannot be decoded is still reported, as urlError.
    struct Case {
        const char* name;
        std::string url;
        std::vector<AFResCode> delivered;
    } cases[] = {
        {"unknown session", alipaytest::replyURL("nobody", {{"code", "9000"}}), {AFResCode::success}},
        {"no session", "demoapp://apmqpdispatch?" + alipaytest::base64Of(R"({"result":{}})"), {AFResCode::urlError}},
        {"unreadable", "demoapp://apmqpdispatch?@@", {AFResCode::urlError}},
        {"another host", "demoapp://safepay?" + alipaytest::base64Of(R"({"session":"nobody"})"), {}},
        {"app token for nobody", alipaytest::replyURL("nobody", {{"type", "appToken"}}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers.clear();
        centre().handleResponseURL(c.url, [this](const AFServiceResponse& r) { answers.push_back(r); });
        idle();
        EXPECT_EQ(codes(), c.delivered);
    }
    // Without a completion such replies are dropped quietly.
    centre().handleResponseURL(alipaytest::replyURL("nobody", {}), nullptr);
}

TEST_F(WalletServiceCentre, UniversalLinkActivitiesCarryTheReplyInTheirSchemeItem) {
    const std::string reply = alipaytest::replyURL("nobody", {{"code", "9000"}});
    // The reply has its own "://", "?" and possibly '=' or '+' from Base64, so it must be escaped
    // to travel as one query item.
    const std::string escaped = alipay::MMPTools::urlEncode(reply);
    const std::string web = platform::NSUserActivityTypeBrowsingWeb;
    // Handled activities need the browsing type, a path ending in "apmqpdispatch" with or without
    // a trailing slash, and a `scheme` item that decodes; the item need not come first. "%zz" is
    // not a valid escape, and an array is not an activity object.
    struct Case {
        json activity;
        bool handled;
    } cases[] = {
        {{{"activityType", web}, {"webpageURL", "https://app.example.com/cb/apmqpdispatch?scheme=" + escaped}}, true},
        {{{"activityType", web}, {"webpageURL", "https://app.example.com/cb/apmqpdispatch/?x=1&scheme=" + escaped}},
         true},
        {{{"activityType", web}, {"webpageURL", "https://app.example.com/cb/apmqpdispatch?x=1"}}, false},
        {{{"activityType", web}, {"webpageURL", "https://app.example.com/cb/other?scheme=" + escaped}}, false},
        {{{"activityType", web}, {"webpageURL", "https://app.example.com/cb/apmqpdispatch?scheme=%zz"}}, false},
        {{{"activityType", "com.example.handoff"}, {"webpageURL", "https://app.example.com/cb/apmqpdispatch?scheme=" + escaped}},
         false},
        {{{"activityType", web}}, false},
        {json::array(), false},
    };
    for (const auto& c : cases) {
        answers.clear();
        const bool handled = AFServiceCenter::handleOpenUniversalLink(
            c.activity, [this](const AFServiceResponse& r) { answers.push_back(r); });
        EXPECT_EQ(handled, c.handled) << c.activity;
        // A refused activity must leave the completion uncalled, so that whoever handles the
        // activity next does not act on a reply that was never read.
        EXPECT_EQ(answers.size(), c.handled ? 1u : 0u) << c.activity;
    }
}

TEST_F(WalletServiceCentre, DeductionCallsTheDeductServiceWithItsSigningParameters) {
    alipay::APDeductSDK::callDeduct("a=1&sign=x+y", "demoapp://", alipaytest::kOwnLink, nullptr);
    idle();
    ASSERT_EQ(wallet.openings.size(), 1u);
    const json& payload = wallet.openings[0].payload;
    EXPECT_EQ(payload["scheme"], "demoapp");
    EXPECT_EQ(payload["ulink"], alipaytest::kOwnLink);
    const std::string url = payload["mqpURL"];
    EXPECT_EQ(queryValue(url, "appId"), "60000157");
    // The signing string has to arrive as one item. Left unescaped, its '&' would end the item
    // early and queryValue() would return just "a=1".
    EXPECT_EQ(queryValue(url, "sign_params"), "a=1&sign=x+y");
    EXPECT_EQ(queryValue(url, "appClearTop"), "false");
    EXPECT_EQ(queryValue(url, "startMultApp"), "YES");
}

TEST_F(WalletServiceCentre, ConcurrentCallsAndRepliesAnswerEachCallOnce) {
    // Calls racing at one moment: the guard lets exactly one through.
    std::vector<std::thread> threads;
    // The main loop's time stands still while the threads run, so all six calls fall inside one
    // repeat window whatever their order.
    for (int i = 0; i < 6; ++i) threads.emplace_back([this] { call(1); });
    for (auto& t : threads) t.join();
    threads.clear();
    // Read before idle(): the five refused calls are answered within their own threads, while the
    // accepted one still waits for the wallet.
    EXPECT_EQ(codes(), std::vector<AFResCode>(5, AFResCode::repeatCall));
    idle();
    ASSERT_EQ(centre().pendingTaskCount(), 1u);
    ASSERT_EQ(wallet.openings.size(), 1u);

    // The same reply arriving twice at once reaches the call once.
    const std::string reply = alipaytest::replyURL(wallet.openings[0].payload["session"], {{"code", "9000"}});
    // One thread takes the waiting task; the other then finds none and, having a null completion,
    // drops its copy of the reply. `reply` is captured by reference, so both threads must be
    // joined before it goes out of scope.
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { centre().handleResponseURL(reply, nullptr); });
    for (auto& t : threads) t.join();
    idle();
    auto all = codes();
    // The five repeatCall codes are still in the list, so successes are counted instead of
    // comparing the whole list.
    EXPECT_EQ(std::count(all.begin(), all.end(), AFResCode::success), 1);
    EXPECT_EQ(centre().pendingTaskCount(), 0u);
}

}  // namespace

}  // namespace service_centre_tests
