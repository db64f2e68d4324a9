// The share-URL check against a loopback configuration endpoint, on the
// main loop's virtual clock.
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "connectors/wechat/WeChatApiUtil.hpp"
#include "connectors/wechat/WeChatEndpoints.hpp"
#include "connectors/wechat/WeChatShareUrlCheckHandler.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "platform/tests/support/ReplyGate.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace share_url_check_tests {

using namespace wechat;
using json = nlohmann::json;

namespace {

// Start of the handler's fake time, in seconds. Cached records are stamped relative to it.
constexpr double kEpoch = 1'700'000'000;
const std::string kApp = "wxshareapp";

// Runs the handler against a real HTTP server on another thread while time-outs follow the virtual
// clock, so a test decides whether the reply or the time-out comes first. The mutex guards what
// the server's handler shares with the test: status, body, endless and queries.
class ShareUrlCheckTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        qvtest::PlatformTest::SetUp();
        platform::UserDefaults::standardUserDefaults().reloadFromDisk();
        // The loop counts milliseconds and the handler seconds, so advancing by 500 moves this
        // clock by half a second.
        WeChatShareUrlCheckHandler::setClock([] { return kEpoch + platform::MainLoop::shared().now() / 1000.0; });
        WXLogUtil::sharedInstance().configLogBlock([this](const std::string& line) { logs.push_back(line); }, 0);
        // The query is recorded before the gate, so a held request already counts. The lock is
        // dropped while waiting there, otherwise reply() and requestCount() would block. Status
        // and body are read after the gate, so a reply set during the hold is the one sent.
        server.Get("/publicpoc/opensdkconf", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                queries.push_back(req.params);
            }
            gate.pass();
            std::lock_guard lock(mutex);
            res.status = status;
            if (!endless) return res.set_content(body, "application/json");
            // 8 MiB of filler, then the connection is held open until the test ends.
            res.set_chunked_content_provider("application/json", [this, sent = std::size_t{0}](
                                                                     std::size_t, httplib::DataSink& sink) mutable {
                // 128 chunks of 64 KiB reach this limit. With tail held, the provider then blocks
                // instead of finishing the response.
                if (sent >= (std::size_t{8} << 20)) {
                    tail.pass();
                    sink.done();
                    return true;
                }
                const std::string chunk(64 * 1024, ' ');
                sent += chunk.size();
                // A failed write, as when the client has closed the connection, returns false and
                // ends the transfer.
                return sink.write(chunk.data(), chunk.size());
            });
        });
        port = qvtest::startLoopback(server, thread);
        ASSERT_GT(port, 0);
        ASSERT_TRUE(WeChatEndpointSettings::setAll("http://127.0.0.1:" + std::to_string(port)));
    }
    // Both gates open first, because a handler still blocked in one would keep the server from
    // stopping. The log block goes before the fixture does, since it captures this.
    void TearDown() override {
        release();
        tail.release();
        qvtest::stopLoopback(server, thread);
        WeChatEndpointSettings::reset();
        WeChatShareUrlCheckHandler::setClock(nullptr);
        WXLogUtil::sharedInstance().removeLog();
        qvtest::PlatformTest::TearDown();
    }

    // Counters rather than flags, so a callback that runs twice is noticed.
    struct Outcome {
        int resumed = 0;
        int blocked = 0;
    };
    std::shared_ptr<Outcome> share(const std::string& url, const std::string& appId = kApp) {
        // Both callbacks share ownership, so one that runs after the caller has dropped its
        // pointer still has a valid target.
        auto outcome = std::make_shared<Outcome>();
        WeChatShareUrlCheckHandler::startCheckWithShareUrlCheckTask(WeChatShareUrlCheckTask::initWithAppID(
            appId, url, [outcome] { ++outcome->resumed; }, [outcome] { ++outcome->blocked; }));
        return outcome;
    }
    // Applies to requests that have not yet passed the gate as well as to later ones.
    void reply(int s, std::string b) {
        std::lock_guard lock(mutex);
        status = s;
        body = std::move(b);
    }
    void holdReplies() { gate.hold(); }
    void release() { gate.release(); }
    std::size_t requestCount() {
        std::lock_guard lock(mutex);
        return queries.size();
    }
    static json cached(const std::string& appId = kApp) {
        return WeChatShareUrlCheckHandler::getSavedDictWithAppid(appId);
    }
    // Writes a record as if fetched secondsAgo before kEpoch. With an interval of 3600, 10 is not
    // yet due and 7200 is; a negative value puts the stamp in the future.
    static void cache(const json& config, double secondsAgo, const std::string& appId = kApp) {
        WeChatShareUrlCheckHandler::saveRecordDic(
            {{"lastReqTimeStamp", static_cast<std::uint64_t>(kEpoch - secondsAgo)}, {"config", config}}, appId);
    }
    // Lets network and queued work finish without moving the virtual clock, so a pending share
    // time-out fires only through advance().
    static void settle() { platform::MainLoop::shared().settle(10000); }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    qvtest::ReplyGate gate, tail;
    bool endless = false;
    int status = 200;
    std::string body = R"({"state":2})";
    std::vector<httplib::Params> queries;
    std::vector<std::string> logs;
};

// Hosts a.example (needs k) and b.example, then a second a.example rule the check never reads.
const json kRules = {{"state", 1},
                     {"interval", 3600},
                     {"wait_time", 500},
                     {"rules",
                      {{{"host", "a.example"}, {"querys", {"k"}}},
                       {{"host", "b.example"}, {"querys", json::array()}},
                       {{"host", "a.example"}, {"querys", {"other"}}}}}};

TEST_F(ShareUrlCheckTest, FirstShareGoesOnAtOnceAndCachesTheReplyInItsStoredForm) {
    // Most fields here are meant to be altered or dropped: interval 0 becomes 3600, wait_time 100
    // becomes 5000, the 65-character buffer disappears, the empty and numeric query names go, and
    // so does the rule that is no object. appid_rule is compared but not stored.
    reply(200, json{{"state", 1},
                    {"appid_rule", kApp},
                    {"interval", 0},
                    {"wait_time", 100},
                    {"buffer", std::string(65, 'x')},
                    {"rules", {{{"host", "a.example"}, {"querys", {"k", "", 7}}}, "not a rule"}}}
                   .dump());
    auto outcome = share("https://a.example/page");
    EXPECT_EQ(outcome->resumed, 1);  // before any answer
    settle();
    // The answer arrives after the share has gone on and must not resume it a second time.
    EXPECT_EQ(outcome->resumed, 1);
    EXPECT_EQ(outcome->blocked, 0);
    ASSERT_EQ(requestCount(), 1u);
    const auto& q = queries[0];
    EXPECT_EQ(q.find("action")->second, "GetShareConf");
    EXPECT_EQ(q.find("appid")->second, kApp);
    EXPECT_EQ(q.find("sdkVersion")->second, "2.0.5");
    EXPECT_EQ(q.find("device_type")->second, "1");
    // There is no cached buffer to send back on a first request.
    EXPECT_EQ(q.count("buffer"), 0u);
    EXPECT_EQ(cached(), (json{{"lastReqTimeStamp", static_cast<std::uint64_t>(kEpoch)},
                              {"config",
                               {{"state", 1},
                                {"interval", 3600},
                                {"wait_time", 5000},
                                {"rules", {{{"host", "a.example"}, {"querys", {"k"}}}}}}}}));
    EXPECT_TRUE(std::find(logs.begin(), logs.end(),
                          "wxlog:continue share, appid=" + kApp + ", url=https://a.example/page") != logs.end());
}

// The record is 10 s old with a 3600 s interval, so no fetch is due and the rules alone decide.
TEST_F(ShareUrlCheckTest, CachedRestrictionNotDueDecidesAtOnceWithoutARequest) {
    cache(kRules, 10);
    struct Case { const char* url; bool goesOn; };
    // A listed host needs a non-empty value for its required query, so "k=" is blocked while "%20"
    // passes. "other=1" would satisfy just the second a.example rule, and the first one decides.
    // Hosts compare by case, b.example requires nothing, and an unlisted host is blocked. Text
    // that is no web URL goes on.
    for (const auto& c : {Case{"https://a.example/p?k=v", true}, Case{"https://a.example/p?x=1&k=%20", true},
                          Case{"https://a.example/p?k=", false}, Case{"https://a.example/p?other=1", false},
                          Case{"https://A.example/p?k=v", false}, Case{"https://b.example/", true},
                          Case{"https://c.example/?k=v", false}, Case{"not a url with spaces", true},
                          Case{"file:///local", true}}) {
        auto outcome = share(c.url);
        // Checked before settle(), which shows that the decision is made inside the call.
        EXPECT_EQ(outcome->resumed, c.goesOn ? 1 : 0) << c.url;
        EXPECT_EQ(outcome->blocked, c.goesOn ? 0 : 1) << c.url;
    }
    settle();
    EXPECT_EQ(requestCount(), 0u);

    // Rules whose hosts are all empty restrict nothing.
    cache({{"state", 1}, {"interval", 3600}, {"rules", {{{"host", ""}, {"querys", {"k"}}}, {{"querys", {"k"}}}}}}, 10);
    EXPECT_EQ(share("https://c.example/")->resumed, 1);
}

// At 7200 s old against a 3600 s interval the record is due, so the share is held for up to the
// cached wait_time of 500 ms.
TEST_F(ShareUrlCheckTest, DueRestrictionWaitsForTheReplyOrTheTimeOut) {
    json rules = kRules;
    rules["buffer"] = "opaque&buf";
    cache(rules, 7200);

    // The time-out comes first: the old record decides, the later reply is
    // still cached but changes nothing.
    holdReplies();
    reply(200, json{{"state", 2}, {"interval", 60}}.dump());
    auto first = share("https://c.example/");
    // One millisecond short of the wait, nothing is decided. The next one reaches 500 and the old
    // rules block c.example.
    platform::MainLoop::shared().advance(499);
    EXPECT_EQ(first->blocked + first->resumed, 0);
    platform::MainLoop::shared().advance(1);
    EXPECT_EQ(first->blocked, 1);
    release();
    settle();
    // State 2 would have let this share through, so unchanged counts show that the late reply did
    // not decide again.
    EXPECT_EQ(first->blocked, 1);
    EXPECT_EQ(first->resumed, 0);
    ASSERT_EQ(requestCount(), 1u);
    // The ampersand arrives intact, so the buffer was escaped in the query string.
    EXPECT_EQ(queries[0].find("buffer")->second, "opaque&buf");
    // The new reply replaces the whole config: the old rules, wait_time and buffer are gone, not
    // merged.
    EXPECT_EQ(cached()["config"], (json{{"state", 2}, {"interval", 60}}));

    // The reply comes first and decides; the time-out finds it handled.
    cache(kRules, 7200);
    // The gate is open by now and the server still answers state 2, so settling is enough to
    // resume while the clock stands at the same time.
    auto second = share("https://c.example/");
    settle();
    EXPECT_EQ(second->resumed, 1);
    platform::MainLoop::shared().advance(500);
    EXPECT_EQ(second->resumed, 1);
    EXPECT_EQ(second->blocked, 0);
}

TEST_F(ShareUrlCheckTest, UnusableRepliesLeaveTheCacheAsItWas) {
    // State 2 restricts nothing, so the share goes on in every row and the interval is what tells
    // the outcomes apart: 60 is the old record, 61 the new one.
    const json before = {{"state", 2}, {"interval", 60}};
    std::string justFits = json{{"state", 2}, {"interval", 61}, {"pad", ""}}.dump();
    // Inserts the filler between the quotes of the empty pad value. The bare object is 34 bytes,
    // so 2014 characters bring it to exactly 2048, the largest size accepted.
    justFits.insert(justFits.find("\"\"") + 1, std::string(2048 - justFits.size(), 'p'));
    ASSERT_EQ(justFits.size(), 2048u);
    struct Case { int status; std::string body; bool taken; };
    // Each refused row fails for one reason: HTTP status, size, syntax, not an object, unknown
    // state, another app's appid_rule, or state 1 with no appid_rule.
    const std::vector<Case> cases = {
        {500, json{{"state", 2}}.dump(), false},
        {200, justFits + " ", false},  // 2049 bytes
        {200, "{not json", false},
        {200, "[1,2]", false},
        {200, json{{"state", 3}}.dump(), false},
        {200, json{{"state", 1}, {"appid_rule", "someone-else"}}.dump(), false},
        {200, json{{"state", 1}}.dump(), false},
        {200, justFits, true},
    };
    for (const auto& c : cases) {
        // Written again for each row, since an accepted reply would replace both the stamp and the
        // interval.
        cache(before, 120);  // due: 120 s ago with a 60 s interval
        reply(c.status, c.body);
        auto outcome = share("https://c.example/");
        settle();
        EXPECT_EQ(outcome->resumed, 1) << c.body.substr(0, 40);
        EXPECT_EQ(cached()["config"]["interval"], c.taken ? 61 : 60) << c.body.substr(0, 40);
    }
}

TEST_F(ShareUrlCheckTest, AnEndlessReplyIsCutAtItsCapAndTheCacheDecides) {
    cache(kRules, 7200);  // due, and c.example is off its hosts
    {
        // The server's handler reads this flag under the same lock.
        std::lock_guard lock(mutex);
        endless = true;
    }
    // Must be held before the share starts. Otherwise the server could finish after its 8 MiB, and
    // the test would not show that the client ended the transfer.
    tail.hold();
    auto outcome = share("https://c.example/");
    // The virtual clock stands still, so only the end of the transfer can
    // decide: it ends once the reply is past its cap, not when the server does.
    EXPECT_TRUE(platform::MainLoop::shared().settle(10000));
    EXPECT_EQ(outcome->blocked, 1);
    EXPECT_EQ(outcome->resumed, 0);
    // The cut reply was not saved, and the old rules are what blocked c.example.
    EXPECT_EQ(cached()["config"]["interval"], 3600);
}

TEST_F(ShareUrlCheckTest, ClockGoingBackMakesTheFetchDue) {
    // The elapsed time is -100 s, which is below any interval, yet a request must go out.
    // Otherwise a clock set back would delay the fetch until time caught up.
    cache({{"state", 2}, {"interval", 3600}}, -100);  // stamped in the future
    share("https://c.example/");
    settle();
    EXPECT_EQ(requestCount(), 1u);
}

TEST_F(ShareUrlCheckTest, LongAppIdIsCutAndInvalidTasksAreBlockedOnce) {
    const std::string longId(150, 'a');
    // The rule names the id cut to 100 characters, because the reply is compared with the cut id
    // and not with the 150 that were passed in.
    reply(200, json{{"state", 1}, {"appid_rule", std::string(100, 'a')}}.dump());
    share("https://c.example/", longId);
    settle();
    ASSERT_EQ(requestCount(), 1u);
    EXPECT_EQ(queries[0].find("appid")->second, std::string(100, 'a'));
    // The record is stored under the cut id too, so request, comparison and cache key agree.
    EXPECT_TRUE(cached(std::string(100, 'a')).is_object());
    EXPECT_EQ(WeChatShareUrlCheckHandler::genUserDefaultsKeyWithAppid("x"), "__wx_sdk_config_x__");

    // An empty app id and an empty URL are each refused on their own.
    for (const auto& [app, url] : {std::pair<std::string, std::string>{"", "https://c.example/"}, {kApp, ""}}) {
        // Cleared so that front() is the first line logged for this task.
        logs.clear();
        auto outcome = share(url, app);
        settle();
        EXPECT_EQ(outcome->blocked, 1);
        EXPECT_EQ(outcome->resumed, 0);
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs.front(), "wxlog:Error:share not valid, appID=" + app + ", url=" + url);
    }
    // Still the one request from the long id, so the refused tasks sent nothing.
    EXPECT_EQ(requestCount(), 1u);
}

// A value out of range gives the default, not the nearest bound: intervals from 1 to 86399 are
// kept, else 3600; waits from 101 to 59999 are kept, else 5000.
TEST(ShareUrlCheckConfigTest, GettersClampToTheirRanges) {
    WechatShareUrlCheckConfig c;
    struct Case { std::uint64_t in, interval, wait; };
    // One number feeds both setters, so each row tests two ranges: 100 is a valid interval but too
    // short a wait, and 60000 is a valid interval but too long a wait.
    for (const auto& k : {Case{0, 3600, 5000}, Case{1, 1, 5000}, Case{100, 100, 5000}, Case{101, 101, 101},
                          Case{59999, 59999, 59999}, Case{60000, 60000, 5000}, Case{86399, 86399, 5000},
                          Case{86400, 3600, 5000}}) {
        c.setNextRequestInterval(k.in);
        c.setUserWaitTime(k.in);
        EXPECT_EQ(c.nextRequestInterval(), k.interval) << k.in;
        EXPECT_EQ(c.userWaitTime(), k.wait) << k.in;
    }
    // 64 characters fit. At 65 the buffer is emptied, not shortened, and the 64 set just before do
    // not remain.
    for (std::size_t n : {0u, 1u, 64u, 65u}) {
        c.setBuffer(std::string(n, 'b'));
        EXPECT_EQ(c.buffer().size(), n == 65 ? 0 : n);
    }
    // Wrong types count as absent; state-1 fields are read for state 1 only.
    auto wrong = WechatShareUrlCheckConfig::initWithParamDictionary(
        {{"state", "1"}, {"interval", -5}, {"appid_rule", 3}, {"wait_time", 200}, {"rules", {{{"host", "h"}}}}});
    // The string "1" is not read as a number, so state stays 0. That is why wait_time 200, itself
    // in range, and the rules are ignored below.
    EXPECT_EQ(wrong->state, 0u);
    // The negative interval falls back to the default instead of wrapping to a huge unsigned
    // value.
    EXPECT_EQ(wrong->nextRequestInterval(), 3600u);
    EXPECT_FALSE(wrong->appidInRule);
    EXPECT_EQ(wrong->userWaitTime(), 5000u);
    EXPECT_TRUE(wrong->urlRuleList.empty());
}

}  // namespace

}  // namespace share_url_check_tests
