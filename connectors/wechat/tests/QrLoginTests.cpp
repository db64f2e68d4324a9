// QR-code login against a loopback open platform and long-poll service, on
// the main loop's virtual clock.
#include <httplib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "connectors/wechat/WeChatApiUtil.hpp"
#include "connectors/wechat/WeChatEndpoints.hpp"
#include "connectors/wechat/WechatAuthSDK.hpp"
#include "platform/Crypto.hpp"
#include "platform/MainLoop.hpp"
#include "platform/tests/support/BlackPng.hpp"
#include "platform/tests/support/LoopbackServer.hpp"
#include "platform/tests/support/ReplyGate.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace qr_login_tests {

using namespace wechat;
using json = nlohmann::json;

namespace {

// Collects what the client reports so that a test can compare it after the loop has settled. The
// three respondsTo methods share one switch, which lets a test silence the whole delegate at once.
// The fields have no lock, unlike the request lists that the server's threads write.
class Recorder : public WechatAuthAPIDelegate {
public:
    bool respondsToOnAuthGotQrcode() const override { return answers; }
    bool respondsToOnQrcodeScanned() const override { return answers; }
    bool respondsToOnAuthFinish() const override { return answers; }
    void onAuthGotQrcode(const platform::image::PixelBuffer& image) override { qrWidths.push_back(image.width); }
    void onQrcodeScanned() override { ++scanned; }
    void onAuthFinish(std::int32_t code, const std::optional<std::string>& authCode) override {
        finishes.emplace_back(code, authCode);
    }
    bool answers = true;
    std::vector<int> qrWidths;
    int scanned = 0;
    std::vector<std::pair<std::int32_t, std::optional<std::string>>> finishes;
};

// A real 5 x 5 picture, so the client's decoding runs in full; its width is the 5 that the
// recorder is later expected to hold.
std::string qrImageBase64() {
    auto png = platform::image::encodePNG(platform::image::solid(5, 5, 0x000000FF));
    return platform::crypto::base64Encode(*png);
}

// Two sides meet in this fixture. The server's threads record requests and take scripted answers
// under the mutex, while the test thread runs the client on the main loop. Replies arrive in real
// time and are collected by settling; the pause between polls runs on the virtual clock and passes
// only when a test advances it.
class QrLoginTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        qvtest::PlatformTest::SetUp();
        // The block captures the fixture, so TearDown has to remove it before the fixture goes
        // away.
        WXLogUtil::sharedInstance().configLogBlock([this](const std::string& line) { logs.push_back(line); }, 0);
        qrAnswer = json{{"errcode", 0}, {"uuid", "U-1"}, {"qrcode", {{"qrcodelength", 1}, {"qrcodebase64", qrImageBase64()}}}}.dump();
        server.Get("/connect/sdk/qrconnect", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The request is recorded before the gate, so a test can see that it has arrived
                // while its answer is still held. The lock must be given up before the gate too: a
                // handler waiting there with the mutex would block qrRequestCount() for as long as
                // the gate is held.
                std::lock_guard lock(mutex);
                qrRequests.push_back(req.target);
            }
            gate.pass();
            // The answer is read after the gate, so a reply carries whatever qrAnswer holds when
            // it is let through.
            std::lock_guard lock(mutex);
            res.set_content(qrAnswer, "application/json");
        });
        server.Get("/connect/l/qrconnect", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                // The raw target and the decoded parameters are both kept: the first shows the
                // escaping on the wire, the second what a server reads out of it.
                polls.push_back(req.target);
                pollParams.push_back(req.params);
            }
            pollGate.pass();
            std::lock_guard lock(mutex);
            // Once the script is used up, a poll gets 408, a state that makes the client wait and
            // ask again. A login with no scripted end therefore stays open instead of failing.
            std::string answer = pollAnswers.empty() ? json{{"wx_errcode", 408}}.dump() : pollAnswers.front();
            if (!pollAnswers.empty()) pollAnswers.pop_front();
            res.set_content(answer, "application/json");
        });
        port = qvtest::startLoopback(server, thread);
        ASSERT_GT(port, 0);
        // The port is known only once the server runs, so the endpoints are set after the start
        // and before a login can use them.
        ASSERT_TRUE(WeChatEndpointSettings::setAll("http://127.0.0.1:" + std::to_string(port)));
        client = WechatAuthSDK::init();
        recorder = std::make_shared<Recorder>();
        client->setDelegate(recorder);
    }
    void TearDown() override {
        // The gates open first, since a handler still waiting in one could not finish and the
        // server's stop would wait for it. The client goes next and the loop settles while the
        // server is still up, so leftover replies are worked off before the thread is stopped.
        release();
        client.reset();
        platform::MainLoop::shared().settle(10000);
        qvtest::stopLoopback(server, thread);
        WeChatEndpointSettings::reset();
        WXLogUtil::sharedInstance().removeLog();
        qvtest::PlatformTest::TearDown();
    }
    bool auth() { return client->Auth("wxqrapp", "nonce", "1700000000", "snsapi_login", "sig", "data"); }
    void release() {
        gate.release();
        pollGate.release();
    }
    // Adds to the end of the queue; a poll takes one answer from the front, so the order here is
    // the order of the polls.
    void script(std::initializer_list<json> answers) {
        std::lock_guard lock(mutex);
        for (const auto& a : answers) pollAnswers.push_back(a.dump());
    }
    std::size_t pollCount() {
        std::lock_guard lock(mutex);
        return polls.size();
    }
    // Settling does not move the virtual clock: a poll that waits for its two seconds stays
    // waiting until advance() is called.
    static void settle() { platform::MainLoop::shared().settle(10000); }
    // Runs the main queue until `done` holds (bounded by real time: the
    // server answers on its own threads).
    static bool pumpUntil(const std::function<bool()>& done) {
        // The limit is taken from the real clock, because the virtual one stands still here and
        // would never end the wait.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            // A short settle lets the condition be looked at again soon, even while a held request
            // keeps the loop from settling.
            platform::MainLoop::shared().settle(5);
        }
        return true;
    }
    std::size_t qrRequestCount() {
        std::lock_guard lock(mutex);
        return qrRequests.size();
    }
    // The state a login must leave behind, however it ended, so that the next Auth is accepted.
    // The last state has to be back at 0 because it is sent with the first poll of the next login.
    // Needs a live client.
    void expectReset() {
        EXPECT_FALSE(client->isAuthing());
        EXPECT_EQ(client->status(), 0u);
        EXPECT_FALSE(client->uuid());
        EXPECT_FALSE(client->hasTimer());
        EXPECT_EQ(client->lastState(), 0);
    }

    httplib::Server server;
    // Has to be joined through stopLoopback before the fixture is destroyed: a std::thread
    // destroyed while still joinable ends the process.
    std::thread thread;
    int port = 0;
    // Guards the two answers and the request lists below. Some tests read the lists without it,
    // but only after settling, when no request is under way.
    std::mutex mutex;
    qvtest::ReplyGate gate;      // the QR-code request's answers
    qvtest::ReplyGate pollGate;  // the polls' answers
    std::string qrAnswer;
    std::deque<std::string> pollAnswers;
    std::vector<std::string> qrRequests, polls;
    std::vector<httplib::Params> pollParams;
    std::vector<std::string> logs;
    std::shared_ptr<WechatAuthSDK> client;
    std::shared_ptr<Recorder> recorder;
};

TEST_F(QrLoginTest, ScanThenConfirmDeliversTheCodeWithPollsTwoSecondsApart) {
    // Six answers for six polls. A poll sends back the state its predecessor received, so the
    // "last" values run 0, 401, 404, 406, 404, 408, and the 405 that comes with the code ends the
    // login.
    script({{{"wx_errcode", 401}}, {{"wx_errcode", 404}}, {{"wx_errcode", 406}}, {{"wx_errcode", 404}},
            {{"wx_errcode", 408}}, {{"wx_errcode", 405}, {"wx_code", "SECRET-CODE"}}});
    EXPECT_EQ(client->sdkVersion(), "2.0");
    ASSERT_TRUE(auth());
    EXPECT_TRUE(client->isAuthing());
    // The refused call leaves the running login alone: just one QR-code request is counted below.
    EXPECT_FALSE(auth());  // one login at a time
    settle();
    ASSERT_EQ(qrRequests.size(), 1u);
    EXPECT_EQ(qrRequests[0], "/connect/sdk/qrconnect?appid=wxqrapp&noncestr=nonce&timestamp=1700000000"
                             "&scope=snsapi_login&signature=sig&scheme_data=data");
    EXPECT_EQ(recorder->qrWidths, std::vector<int>{5});
    EXPECT_EQ(client->status(), 1u);
    ASSERT_EQ(pollCount(), 1u);  // the first poll goes at once; its 401 asks for the next
    EXPECT_EQ(pollParams[0].find("uuid")->second, "U-1");
    EXPECT_EQ(pollParams[0].find("last")->second, "0");
    EXPECT_EQ(pollParams[0].find("f")->second, "json");

    // Tests both sides of the pause: at 1999 ms the second poll has not gone out, and the one
    // millisecond that makes it 2000 sends it.
    platform::MainLoop::shared().advance(1999);
    settle();
    EXPECT_EQ(pollCount(), 1u);
    platform::MainLoop::shared().advance(1);
    settle();
    ASSERT_EQ(pollCount(), 2u);
    EXPECT_EQ(pollParams[1].find("last")->second, "401");
    EXPECT_EQ(recorder->scanned, 1);  // the 404 of the second poll
    EXPECT_EQ(client->status(), 2u);

    // Each waiting state is sent back with the next poll, two seconds later;
    // the second 404 reports no second scan.
    for (const char* last : {"404", "406", "404", "408"}) {
        // Four rounds add polls three to six to the two already made.
        platform::MainLoop::shared().advance(2000);
        settle();
        EXPECT_EQ(pollParams.back().find("last")->second, last);
    }
    EXPECT_EQ(pollCount(), 6u);
    EXPECT_EQ(recorder->scanned, 1);
    ASSERT_EQ(recorder->finishes.size(), 1u);
    EXPECT_EQ(recorder->finishes[0].first, 0);
    EXPECT_EQ(recorder->finishes[0].second, "SECRET-CODE");
    expectReset();
    // Ten seconds would be room for five more polls; the unchanged count shows that no timer
    // outlived the login.
    platform::MainLoop::shared().advance(10000);
    settle();
    EXPECT_EQ(pollCount(), 6u);

    // Neither the code nor the image travels into the log.
    const std::string image = qrImageBase64();
    // The first 16 characters of the image are searched for, so a log line that quotes just the
    // start of it is caught as well.
    for (const auto& line : logs) {
        EXPECT_EQ(line.find("SECRET-CODE"), std::string::npos) << line;
        EXPECT_EQ(line.find(image.substr(0, 16)), std::string::npos) << line;
    }
}

TEST_F(QrLoginTest, EveryEndGivesItsCodeAndResets) {
    // Taken before the loop below overwrites qrAnswer; the variants are built from this copy.
    const json goodQr = json::parse(qrAnswer);
    // A case without a poll answer must end on the first reply. Should it poll after all, it would
    // get the waiting 408 and report no end, which the count of finishes catches.
    struct Case { std::string name; std::string qr; std::optional<json> poll; std::int32_t code; };
    json noImage = goodQr;
    noImage["qrcode"].erase("qrcodebase64");
    json notAnImage = goodQr;
    // The base64 is valid, so this one passes the text decoding and fails at the image.
    notAnImage["qrcode"]["qrcodebase64"] = platform::crypto::base64Encode(platform::crypto::Bytes{'n', 'o', 'p', 'e'});
    // A picture up to 2048 x 2048 pixels is shown; a larger one, however
    // small on the wire, is refused before it is decoded.
    auto withPicture = [&](std::uint32_t width, std::uint32_t height) {
        json answer = goodQr;
        answer["qrcode"]["qrcodebase64"] = platform::crypto::base64Encode(qvtest::blackPNG(width, height));
        return answer.dump();
    };
    json noUuid = goodQr;
    noUuid.erase("uuid");
    // Answers grown to `size` bytes by a filler member.
    auto grown = [](json answer, std::size_t size) {
        // The empty member goes in first so that its name and quotes are part of the measured
        // length; the filler then makes up the rest. If the answer measures 60 bytes with the
        // empty member, 16384 needs 16324 letters. An x takes one byte and no escape, so the sum
        // is exact. The size must not be below the measured length, or the unsigned subtraction
        // wraps round.
        answer["pad"] = "";
        answer["pad"] = std::string(size - answer.dump().size(), 'x');
        return answer;
    };
    const std::size_t firstCap = 2 * 1024 * 1024, pollCap = 16 * 1024;
    const json confirmed = {{"wx_errcode", 405}, {"wx_code", "C"}};
    // The codes sort by where a login ends: -2 for a failed transfer, -3 for a first answer
    // without a usable image, -5 and -4 for the states 402 and 403, 0 for a confirmed login and -1
    // for the rest. A missing uuid gives -1, not -3. Cases that must get past the first answer are
    // given a poll state, so their code shows that the login reached the poll.
    const std::vector<Case> cases = {
        // Answers up to their caps are read; one byte more fails as the transfer.
        {"first answer at its cap", grown(goodQr, firstCap).dump(), json{{"wx_errcode", 403}}, -4},
        {"first answer over its cap", grown(goodQr, firstCap + 1).dump(), std::nullopt, -2},
        {"poll answer at its cap", goodQr.dump(), grown(confirmed, pollCap), 0},
        {"poll answer over its cap", goodQr.dump(), grown(confirmed, pollCap + 1), -2},
        {"402", goodQr.dump(), json{{"wx_errcode", 402}}, -5},
        {"403", goodQr.dump(), json{{"wx_errcode", 403}}, -4},
        {"407", goodQr.dump(), json{{"wx_errcode", 407}}, -1},
        {"500", goodQr.dump(), json{{"wx_errcode", 500}}, -1},
        {"unknown state", goodQr.dump(), json{{"wx_errcode", 999}}, -1},
        {"no state", goodQr.dump(), json{{"wx_code", "C"}}, -1},
        {"poll answer not an object", goodQr.dump(), json::array(), -1},
        {"first answer not JSON", "<html>", std::nullopt, -3},
        {"no image", noImage.dump(), std::nullopt, -3},
        {"bytes that are no image", notAnImage.dump(), std::nullopt, -3},
        {"a 2048 x 2048 picture", withPicture(2048, 2048), json{{"wx_errcode", 403}}, -4},
        {"a 2049 x 2048 picture", withPicture(2049, 2048), std::nullopt, -3},
        {"a 7000 x 7000 picture", withPicture(7000, 7000), std::nullopt, -3},
        {"no uuid", noUuid.dump(), std::nullopt, -1},
        {"empty first answer", "", std::nullopt, -1},
    };
    for (const auto& c : cases) {
        recorder->finishes.clear();
        {
            std::lock_guard lock(mutex);
            qrAnswer = c.qr;
            // Drops what an earlier case left unused, so that a poll cannot pick up another case's
            // answer.
            pollAnswers.clear();
            if (c.poll) pollAnswers.push_back(c.poll->dump());
        }
        // Also relies on the case before: Auth is refused while a login is still running.
        ASSERT_TRUE(auth()) << c.name;
        settle();
        ASSERT_EQ(recorder->finishes.size(), 1u) << c.name;
        EXPECT_EQ(recorder->finishes[0].first, c.code) << c.name;
        expectReset();
    }

    // The request fails: -2 without a code.
    recorder->finishes.clear();
    // Starting a server and stopping it again gives a port that was just free and now has no
    // listener, so the connection fails without an outside address.
    httplib::Server closed;
    std::thread closedThread;
    const int closedPort = qvtest::startLoopback(closed, closedThread);
    qvtest::stopLoopback(closed, closedThread);
    ASSERT_TRUE(WeChatEndpointSettings::setAll("http://127.0.0.1:" + std::to_string(closedPort)));
    ASSERT_TRUE(auth());
    settle();
    ASSERT_EQ(recorder->finishes.size(), 1u);
    // The whole pair is compared, so a failure that came with some authorisation code would be
    // noticed too.
    EXPECT_EQ(recorder->finishes[0], std::make_pair(std::int32_t{-2}, std::optional<std::string>{}));
    expectReset();

    // A delegate that answers nothing hears nothing; the client still resets.
    ASSERT_TRUE(WeChatEndpointSettings::setAll("http://127.0.0.1:" + std::to_string(port)));
    // The last case left an empty first answer in place, so this login ends at once; with the
    // switch off the end is not reported.
    recorder->answers = false;
    recorder->finishes.clear();
    ASSERT_TRUE(auth());
    settle();
    EXPECT_TRUE(recorder->finishes.empty());
    expectReset();
}

TEST_F(QrLoginTest, RepliesOfAnEndedLoginAreDropped) {
    // The gate is held before Auth, so the answer cannot arrive ahead of StopAuth.
    gate.hold();
    ASSERT_TRUE(auth());
    EXPECT_TRUE(client->StopAuth());
    expectReset();
    release();
    settle();
    EXPECT_TRUE(recorder->qrWidths.empty());
    EXPECT_TRUE(recorder->finishes.empty());
    EXPECT_EQ(pollCount(), 0u);

    // A new login after it runs normally.
    script({{{"wx_errcode", 403}}});
    // Starts from a clean state: the reply of the stopped login neither adds a second image nor
    // takes the scripted 403, which ends this one with -4.
    ASSERT_TRUE(auth());
    settle();
    EXPECT_EQ(recorder->qrWidths.size(), 1u);
    ASSERT_EQ(recorder->finishes.size(), 1u);
    EXPECT_EQ(recorder->finishes[0].first, -4);
}

TEST_F(QrLoginTest, EndingALoginCancelsTheRequestInFlight) {
    auto& loop = platform::MainLoop::shared();
    // The ending action is stored as a function, so that stopping the client and destroying it go
    // through the same checks.
    struct Case {
        std::string name;
        bool duringPoll;            // else during the QR-code request
        std::function<void()> end;  // what ends the login
    };
    const std::vector<Case> cases = {
        {"stopped during the QR-code request", false, [&] { EXPECT_TRUE(client->StopAuth()); }},
        {"stopped during a poll", true, [&] { EXPECT_TRUE(client->StopAuth()); }},
        {"released during a poll", true, [&] { client.reset(); }},
    };
    for (const auto& c : cases) {
        // A case that destroys the client leaves none for the next, so a new one is made here and
        // the list can be reordered freely.
        if (!client) {
            client = WechatAuthSDK::init();
            client->setDelegate(recorder);
        }
        recorder->finishes.clear();
        // The lists grow over the whole test, so arrivals are measured against the counts before
        // the login.
        const std::size_t qrBefore = qrRequestCount(), pollsBefore = pollCount();
        (c.duringPoll ? pollGate : gate).hold();
        ASSERT_TRUE(auth()) << c.name;
        // The server holds the request: nothing answers it for now.
        ASSERT_TRUE(pumpUntil([&] { return c.duringPoll ? pollCount() > pollsBefore : qrRequestCount() > qrBefore; }))
            << c.name;
        c.end();
        // The held request is cancelled: the run settles at once, not when
        // its 60-second time-out fires.
        EXPECT_TRUE(loop.settle(10000)) << c.name;
        // No background work may be left over either; a request that was merely ignored would
        // still be counted here.
        EXPECT_EQ(loop.detachedInFlight(), 0u) << c.name;
        EXPECT_TRUE(recorder->finishes.empty()) << c.name;
        if (client) expectReset();
        release();
        settle();
        EXPECT_TRUE(recorder->finishes.empty()) << c.name;
        // Letting the gate go must not start a further poll: the held poll is the one addition,
        // and a login ended during the QR-code request adds none.
        EXPECT_EQ(pollCount(), pollsBefore + (c.duringPoll ? 1 : 0)) << c.name;
    }
}

TEST_F(QrLoginTest, TheUuidIsEscapedInThePollURL) {
    {
        // The lock is needed because the server's threads read qrAnswer. Unescaped, this uuid
        // would add a second "last" parameter and, from the "#" on, turn the rest of the URL into
        // a fragment.
        std::lock_guard lock(mutex);
        json answer = json::parse(qrAnswer);
        answer["uuid"] = "a&last=9 #x";
        qrAnswer = answer.dump();
    }
    script({{{"wx_errcode", 403}}});
    ASSERT_TRUE(auth());
    settle();
    ASSERT_EQ(pollCount(), 1u);
    // "&" becomes %26, "=" %3D, the space %20 and "#" %23. The parameters decode back to the
    // original uuid, and "last" appears once, with the client's own value.
    EXPECT_EQ(polls[0], "/connect/l/qrconnect?uuid=a%26last%3D9%20%23x&last=0&f=json");
    EXPECT_EQ(pollParams[0].find("uuid")->second, "a&last=9 #x");
    EXPECT_EQ(pollParams[0].count("last"), 1u);
}

}  // namespace

}  // namespace qr_login_tests
