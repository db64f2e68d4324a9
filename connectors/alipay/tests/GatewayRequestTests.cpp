/*
 * Drives the cashier request processor end to end against a loopback gateway. The server side
 * decodes each framed request with the test key, records it, and enciphers its answer under the
 * key that request carried, so both directions of the protocol are exercised. Tests install an
 * answer function, start a request through run, which pumps the main loop until the callback
 * fires, and then inspect the recorded requests. The recorded list and the answer function are
 * shared with the server's thread and guarded by one mutex. Tracker, settings and loading view are
 * process-wide, so the fixture resets them around each test.
 */
#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "APSecSecuritySDK/Sources/utdid/UTDevice.hpp"
#include "connectors/alipay/WXApiNSStringURLArgumentsAdditions.hpp"
#include "connectors/alipay/gateway/APKKeychainBindings.hpp"
#include "connectors/alipay/gateway/APayConnectorServices.hpp"
#include "connectors/alipay/gateway/APayFrame.hpp"
#include "connectors/alipay/gateway/APayProcessor.hpp"
#include "connectors/alipay/tests/GatewayFrameSupport.hpp"
#include "connectors/alipay/tracking/MQPTrackManager.hpp"
#include "connectors/alipay/tracking/MQPTrackUtil.hpp"
#include "connectors/alipay/webcashier/APayLoadView.hpp"
#include "platform/Controls.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/tests/support/LoopbackServer.hpp"

namespace gateway_request_tests {

using alipay::APayProcessor;
using alipaytest::Bytes;
using nlohmann::json;

namespace {

// What the loopback gateway saw of one request.
struct Seen {
    std::string path;
    httplib::Headers headers;
    std::string body;
    // Empty for raw log uploads, which are not framed, and for a body that does not decode.
    std::optional<alipaytest::DecodedRequest> frame;
    // Stays null unless the frame has an envelope, so tests assert hasEnvelope before they rely on
    // it.
    json params;  // the parameter piece of a cashier request

    // "<absent>" keeps a missing header apart from one sent with an empty value.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "<absent>" : it->second;
    }
};

// A reply: the result JSON enciphered under the request's key (none: the
// protocol piece alone), or a raw body for the raw log upload.
struct Reply {
    // For a framed request, either this or raw must be set: the handler uses raw when it is not
    // empty and otherwise reads result without checking it.
    std::optional<json> result;
    std::string raw{};
    int status = 200;
};

class GatewayRequestTest : public alipaytest::GatewayTest {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        // These two values are the source of the "SHOP" app id and the "(com.example.shop;7)" app
        // info expected below.
        platform::Bundle::mainBundle().setInfoDictionary(
            {{"CFBundleIdentifier", "com.example.shop"}, {"CFBundleVersion", "7"}});
        alipay::MQPTrackManager::shared().resetForTesting();
        window = std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen().bounds());
        window->setRootViewController(std::make_shared<platform::UIViewController>());
        window->makeKeyAndVisible();

        server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            Seen seen{req.path, req.headers, req.body, std::nullopt, json()};
            // Raw log uploads carry no frame, so they are recorded without an attempt to decode
            // them.
            if (req.path != alipay::APayProcessor::kLogUploadPath) {
                seen.frame = alipaytest::decodeRequest(alipaytest::bytesOf(req.body));
                if (seen.frame && seen.frame->hasEnvelope)
                    seen.params = alipaytest::requestParams(*seen.frame, req.get_header_value("Msp-Gzip") == "true");
            }
            Reply reply;
            {
                // The request is recorded before its reply goes out, so seen() already holds it
                // when the callback runs. The answer function is called with this lock held: it
                // must not call seen() or reply(), which would deadlock on the same mutex, but
                // counters it changes need no lock of their own.
                std::lock_guard lock(mutex);
                requests.push_back(seen);
                // With no answer installed, a framed request gets {"result":true} and a raw upload
                // gets an empty body.
                reply = answer ? answer(seen) : Reply{json{{"result", true}}};
            }
            res.status = reply.status;
            if (!reply.raw.empty() || !seen.frame) return res.set_content(reply.raw, "application/json");
            res.set_header("Msp-Gzip", "false");
            // The reply is built from the request's own frame because the processor can only read
            // a piece enciphered under the key it has just sent.
            res.set_content(alipaytest::resultReply(*seen.frame, *reply.result), "application/octet-stream");
        });
        port = qvtest::startLoopback(server, thread);
        ASSERT_GT(port, 0);
        auto endpoints = platform::ServiceEndpointSettings::current();
        // Cashier requests and log uploads share this one server and are told apart by path.
        endpoints.cashierGateway = base();
        endpoints.logGateway = base();
        platform::ServiceEndpointSettings::set(endpoints);
    }
    void TearDown() override {
        // Order matters here: outstanding callbacks run first, then the server stops so that its
        // handler no longer touches the fixture, then the loading view is dismissed and the loop
        // drained before the window is released.
        platform::MainLoop::shared().settle(2000);
        qvtest::stopLoopback(server, thread);
        alipay::APayLoadView::dismissLoading();
        platform::MainLoop::shared().runUntilIdle();
        window.reset();
        // Removes the services the tracker test installs, so that a later test does not reach
        // their processor.
        alipay::ConnectorServices::set(nullptr);
        alipay::MQPTrackManager::shared().resetForTesting();
        GatewayTest::TearDown();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Replaces the answer for later requests. Lambdas that capture test locals by reference rely
    // on each exchange ending before the test body returns.
    void reply(std::function<Reply(const Seen&)> fn) {
        std::lock_guard lock(mutex);
        answer = std::move(fn);
    }
    // Returns a copy, so the caller can read it without the lock while the server goes on
    // recording.
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex);
        return requests;
    }

    // Runs one request and answers what its callback got (null: no call).
    json run(const std::function<void(APayProcessor::Callback)>& start) {
        // Shared with the callback, so a call that comes after the wait has given up does not
        // write to a dead local.
        auto got = std::make_shared<std::optional<json>>();
        start([got](const json& r) {
            EXPECT_TRUE(platform::isMainThread());
            *got = r;
        });
        // A callback that delivers null still counts as a call. Only a missing call fails this
        // check, which is how a null answer and no answer are told apart.
        EXPECT_TRUE(pumpUntil([&] { return got->has_value(); }));
        return got->value_or(json());
    }
    template <class Pred>
    static bool pumpUntil(Pred done) {
        // The deadline is checked only while the condition is false, so a hang becomes a failed
        // expectation instead of a stuck run.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            platform::MainLoop::shared().settle(5);
        }
        // Lets main-loop work queued behind the callback finish, so that checks made afterwards,
        // such as whether the loading view is shown, see the final state.
        platform::MainLoop::shared().runUntilIdle();
        return true;
    }

    // Wraps a command in the shape the processor reads it from: "x" becomes
    // {"form":{"onload":{"name":"x"}}}.
    static json routed(const std::string& command) { return {{"form", {{"onload", {{"name", command}}}}}}; }
    static bool loadingShown() { return alipay::APayLoadView::shownLoadingView() != nullptr; }
    // The 27 fields of a user agent.
    static std::vector<std::string> agentFields(const std::string& agent) {
        std::vector<std::string> out(1);
        // Takes the text after the first "(" and drops the last character, expected to be ")". For
        // "v(a;;b)" that is substr(2, 4), or "a;;b", which gives "a", "" and "b". Empty fields are
        // kept, so positions stay fixed and 26 semicolons make 27 fields.
        for (char c : agent.substr(agent.find('(') + 1, agent.size() - agent.find('(') - 2)) {
            if (c == ';') out.emplace_back();
            else out.back().push_back(c);
        }
        return out;
    }

    APayProcessor processor;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Guards requests and answer, the two members used by both the test and the server's handler.
    std::mutex mutex;
    std::vector<Seen> requests;
    std::function<Reply(const Seen&)> answer;
    std::shared_ptr<platform::UIWindow> window;
};

}  // namespace

// Runs the four request kinds through one set of checks. They differ in action, API version,
// external info and whether network details go into the user agent; the rest of the envelope and
// the headers must be the same.
TEST_F(GatewayRequestTest, EachKindSendsItsActionVersionAgentAndHeaders) {
    struct Row {
        const char* kind;
        std::function<void(APayProcessor&, APayProcessor::Callback)> start;
        json action;
        const char* version;
        bool withWifi;
        const char* externalInfo;
    };
    // The auth row shows that the processor appends fixed parameters to the caller's string, while
    // the pay string goes through unchanged. Only the info request uses API version 5.0.0.
    const Row rows[] = {
        {"pay", [](APayProcessor& p, APayProcessor::Callback cb) { p.processOrder("partner=\"2088\"&a=1", cb); },
         APayProcessor::mainActionDic(), "4.9.0", true, "partner=\"2088\"&a=1"},
        {"auth", [](APayProcessor& p, APayProcessor::Callback cb) { p.processAuthInfo("apiname=auth", cb); },
         APayProcessor::mainActionDic(), "4.9.0", true,
         "apiname=auth&view=wap&scope=kuaijie&login_goal=auth&prod_code=WAP_FAST_LOGIN"},
        {"tid", [](APayProcessor& p, APayProcessor::Callback cb) { p.processGenTid(cb); },
         APayProcessor::gentidActionDic(), "4.9.0", false, ""},
        {"info", [](APayProcessor& p, APayProcessor::Callback cb) { p.processGetConfigInfo(cb); },
         APayProcessor::infoActionDic(), "5.0.0", false, ""},
    };
    // The results are not checked here. What matters is that the reply has no public_key, which
    // would trigger a second send and break the count of one request per kind.
    reply([](const Seen&) { return Reply{json{{"st_sdk_config", {{"k", "v"}}}}}; });
    for (const auto& row : rows) {
        const std::size_t before = seen().size();
        run([&](APayProcessor::Callback cb) { row.start(processor, cb); });
        ASSERT_EQ(seen().size(), before + 1) << row.kind;
        const Seen s = seen().back();
        ASSERT_TRUE(s.frame && s.frame->hasEnvelope) << row.kind;
        EXPECT_EQ(s.path, "/mgw.htm");
        EXPECT_EQ(s.frame->protocol,
                  (json{{"data",
                         {{"namespace", "com.alipay.mobilecashier"},
                          {"api_name", "com.alipay.mcpay"},
                          {"api_version", row.version}}}}))
            << row.kind;
        // Lengths in the frame are written as five decimal digits padded with zeros, so 128 reads
        // "00128".
        EXPECT_EQ(s.frame->wrappedLength, "00128");
        EXPECT_EQ(s.params["action"], row.action) << row.kind;
        EXPECT_EQ(s.params["external_info"], row.externalInfo) << row.kind;
        EXPECT_EQ(s.params["app_key"], "8634463962127510");
        EXPECT_EQ(s.params["pa"], "(com.example.shop;7)");
        EXPECT_EQ(s.params["utdid"], apsec::UTDevice::utdid());
        EXPECT_EQ(s.params["new_client_key"].get<std::string>().size(), 10u);
        const auto agent = agentFields(s.params["user_agent"].get<std::string>());
        ASSERT_EQ(agent.size(), 27u);
        // Fields 6 and 22 go together: both are filled for pay and auth, and both are empty for
        // the other two kinds.
        EXPECT_EQ(agent[6], row.withWifi ? "wifi" : "") << row.kind;
        EXPECT_EQ(agent[22].empty(), !row.withWifi) << row.kind;

        EXPECT_EQ(s.header("Operation-Type"), "alipay.msp.cashier.dispatch.bytes");
        EXPECT_EQ(s.header("AppId"), "SHOP");
        EXPECT_EQ(s.header("Version"), "2.0");
        // Either value is fine, since compression may or may not be used. The handler passes this
        // header to requestParams, so a wrong value would have spoiled the parameters checked
        // above.
        EXPECT_TRUE(s.header("Msp-Gzip") == "true" || s.header("Msp-Gzip") == "false");
        EXPECT_EQ(s.header("Content-Type"), "application/octet-stream");
    }
    // The device identifier is cached after the first ask.
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().stringForKey("mputdid"), apsec::UTDevice::utdid());
}

TEST_F(GatewayRequestTest, AppIdIsTheLastIdentifierComponent) {
    // The id is the text after the last dot in upper case. "single" has no dot and is used whole;
    // "com.example." leaves nothing after the dot and falls back to the default, as do a
    // non-string and a missing identifier.
    const std::pair<json, const char*> rows[] = {
        {{{"CFBundleIdentifier", "com.example.shop"}}, "SHOP"},
        {{{"CFBundleIdentifier", "single"}}, "SINGLE"},
        {{{"CFBundleIdentifier", "com.example."}}, "ALIPAYSDK"},
        {{{"CFBundleIdentifier", 5}}, "ALIPAYSDK"},
        {json::object(), "ALIPAYSDK"},
    };
    for (const auto& [info, expected] : rows) {
        platform::Bundle::mainBundle().setInfoDictionary(info);
        EXPECT_EQ(APayProcessor::appId(), expected) << info;
    }
    platform::Bundle::mainBundle().setInfoDictionary(json::object());
    // Missing values leave empty slots, but the brackets and the separator stay.
    EXPECT_EQ(APayProcessor::appInfo(), "(;)");
}

TEST_F(GatewayRequestTest, RepliesBecomeResultsOrTheSystemBusyError) {
    // Chooses by action, so one answer function serves both requests: the info request gets an
    // object without st_sdk_config, the payment a routed command.
    reply([](const Seen& s) {
        if (s.params["action"] == APayProcessor::infoActionDic()) return Reply{json{{"other", 1}}};
        return Reply{routed("loc:openweb('https://h.example/')")};
    });
    EXPECT_EQ(run([&](auto cb) { processor.processOrder("a=1", cb); }),
              (json{{"command", "h5pay"}, {"url", "https://h.example/"}}));
    EXPECT_FALSE(loadingShown());

    // The reply deciphers correctly but lacks the expected config, which gives the same error as
    // an unreadable reply. The domain field carries the message text for the user.
    const json busy = run([&](auto cb) { processor.processGetConfigInfo(cb); });
    EXPECT_EQ(busy["error"]["code"], 1000);
    EXPECT_EQ(busy["error"]["domain"], "系统繁忙，请稍后再试");

    // A reply whose piece is not under the request's key decodes to nothing.
    reply([](const Seen&) { return Reply{std::nullopt, "00002{}00008abcdefgh"}; });
    // The lengths in that raw reply are right, 2 for "{}" and 8 for "abcdefgh", so it is the
    // content of the second piece that fails and not the framing.
    EXPECT_EQ(run([&](auto cb) { processor.processOrder("a=1", cb); })["error"]["code"], 1000);
}

TEST_F(GatewayRequestTest, LoadingStaysOnlyForAWappayCommand) {
    reply([](const Seen&) { return Reply{routed("js://wappay('https://w.example/p')")}; });
    // The view stays up after the callback when the next step is a wappay command. The test takes
    // it down by hand so the confirm case starts without one.
    EXPECT_EQ(run([&](auto cb) { processor.processOrder("a=1", cb); })["command"], "wappay");
    EXPECT_TRUE(loadingShown());
    alipay::APayLoadView::dismissLoading();
    platform::MainLoop::shared().runUntilIdle();

    reply([](const Seen&) { return Reply{routed("js://confirm('T','M','O','C','x','y')")}; });
    EXPECT_EQ(run([&](auto cb) { processor.processOrder("a=1", cb); })["command"], "confirm");
    EXPECT_FALSE(loadingShown());

    // A caller that knows whose view it is takes it down itself: the request
    // goes through it and leaves the view alone.
    int released = 0;
    EXPECT_EQ(run([&](auto cb) { processor.processOrder("a=1", cb, [&] { ++released; }); })["command"], "confirm");
    EXPECT_EQ(released, 1);
    // The same confirm command removed the view a moment ago; with a release function passed in,
    // that function is called once instead. TearDown clears what is left.
    EXPECT_TRUE(loadingShown());
}

TEST_F(GatewayRequestTest, APublicKeyReplyResendsOnceWithAFreshKey) {
    const std::string key = alipaytest::gatewayPublicKeyBase64();
    std::size_t count = 0;
    // Only the first request is answered with a key. The re-send gets a normal command, so the
    // caller sees one result and nothing of the exchange in between.
    reply([&](const Seen&) {
        return ++count == 1 ? Reply{json{{"public_key", key}}} : Reply{routed("loc:openweb('https://h/')")};
    });
    EXPECT_EQ(run([&](auto cb) { processor.processOrder("a=1", cb); })["command"], "h5pay");
    auto sent = seen();
    ASSERT_EQ(sent.size(), 2u);
    // The re-send is enciphered anew under a different key, while the order text it carries stays
    // the same.
    EXPECT_NE(sent[0].frame->key, sent[1].frame->key);
    EXPECT_EQ(sent[0].params["external_info"], sent[1].params["external_info"]);
    EXPECT_EQ(alipay::APKKeychainBindings::sharedKeychainBindings().stringForKey("public_key"), key);

    // A gateway that answers only with keys costs one re-send, then the error.
    reply([&](const Seen&) { return Reply{json{{"public_key", key}}}; });
    const json result = run([&](auto cb) { processor.processGenTid(cb); });
    EXPECT_EQ(result["error"]["code"], 1000);
    // Leaves time for an unwanted third send to arrive before counting: two requests from the
    // payment and two from this call make four. The pushed key is already stored by now, and the
    // re-send still happens.
    platform::MainLoop::shared().settle(200);
    EXPECT_EQ(seen().size(), 4u);
    EXPECT_FALSE(loadingShown());

    // Log uploads too.
    const json log = run([&](auto cb) { processor.processLog(alipaytest::bytesOf("{}"), alipaytest::bytesOf("x"), cb); });
    EXPECT_EQ(log["error"]["code"], 1000);
    platform::MainLoop::shared().settle(200);
    // Two more for the log upload: its first send and its single re-send.
    EXPECT_EQ(seen().size(), 6u);
}

TEST_F(GatewayRequestTest, ABadPushedKeyLeavesPaymentsWorkingWithTheConfiguredKey) {
    std::size_t count = 0;
    reply([&](const Seen&) {
        return ++count == 1 ? Reply{json{{"public_key", "MIGf-not-a-key"}}} : Reply{routed("loc:openweb('https://h/')")};
    });
    // An unusable key still leads to the re-send, and the payment succeeds with the key already
    // configured.
    EXPECT_EQ(run([&](auto cb) { processor.processOrder("a=1", cb); })["command"], "h5pay");
    // The pushed value is checked before it is stored, so a bad one leaves no entry behind.
    EXPECT_EQ(alipay::APKKeychainBindings::sharedKeychainBindings().stringForKey("public_key"), std::nullopt);

    // A bad key an earlier run stored is passed over too.
    alipay::APKKeychainBindings::sharedKeychainBindings().setString(std::string("MIGf-not-a-key"), "public_key");
    EXPECT_EQ(run([&](auto cb) { processor.processOrder("a=2", cb); })["command"], "h5pay");

    const auto sent = seen();
    // The first payment took two requests and the second only one. That each of them decodes shows
    // they were enciphered for the configured key.
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& s : sent) {
        ASSERT_TRUE(s.frame && s.frame->hasEnvelope);
        EXPECT_TRUE(s.params.contains("external_info"));
    }
}

TEST_F(GatewayRequestTest, EachRequestKeepsItsOwnCallback) {
    reply([](const Seen& s) {
        // Echoes the order text into the address, so each result names the request it belongs to.
        return Reply{routed("js://wappay('https://w.example/" + s.params["external_info"].get<std::string>() + "')")};
    });
    std::optional<json> first, second;
    // Both requests are started on one processor before the loop is pumped. A single shared
    // callback slot would lose the first or give it the second's result, whichever reply came in
    // first.
    processor.processOrder("one", [&](const json& r) { first = r; });
    processor.processOrder("two", [&](const json& r) { second = r; });
    ASSERT_TRUE(pumpUntil([&] { return first && second; }));
    EXPECT_EQ((*first)["url"], "https://w.example/one");
    EXPECT_EQ((*second)["url"], "https://w.example/two");
}

TEST_F(GatewayRequestTest, NetworkFailureIsTrackedAnsweredAndDismissesLoading) {
    // Errors are recorded in the log of the open transaction, so one has to be started for
    // currentLog() to return something.
    alipay::MQPTrackManager::shared().transactionWillStart("a=1", "pay", false);
    auto endpoints = platform::ServiceEndpointSettings::current();
    // Replaces the address set in SetUp with a loopback port where no server of this test listens,
    // so the connection itself fails.
    endpoints.cashierGateway = "http://127.0.0.1:9";
    platform::ServiceEndpointSettings::set(endpoints);

    const json result = run([&](auto cb) { processor.processOrder("a=1", cb); });
    ASSERT_TRUE(result.contains("error"));
    // The code is read from the result, not fixed here, and then looked up in the log, which ties
    // the tracked error to the one the caller received.
    const long code = result["error"]["code"].get<long>();
    EXPECT_EQ(result["error"]["domain"], "NSURLErrorDomain");
    EXPECT_FALSE(loadingShown());
    auto log = alipay::MQPTrackManager::shared().currentLog();
    ASSERT_TRUE(log);
    const std::string errors = log->errorTrack();
    // The log text writes parentheses full-width.
    EXPECT_NE(errors.find("net（http err（" + std::to_string(code) + "））"), std::string::npos) << errors;
    EXPECT_NE(errors.find("|http://127.0.0.1:9/mgw.htm）"), std::string::npos) << errors;
}

TEST_F(GatewayRequestTest, AnOversizedPieceIsNeverSent) {
    // Incompressible text: gzip cannot bring it under the frame's limit.
    const std::string big = alipay::WXApiNSStringURLArgumentsAdditions::randomNumWithCount(160000);
    // The refusal arrives through the callback like other errors, so a caller that waits for an
    // answer still gets one.
    const json result = run([&](auto cb) { processor.processOrder(big, cb); });
    EXPECT_TRUE(result.contains("error"));
    const json log = run([&](auto cb) { processor.processLog(alipaytest::bytesOf("{}"), alipaytest::bytesOf(big), cb); });
    EXPECT_TRUE(log.contains("error"));
    // Neither the payment nor the framed log upload reached the server, so the size is checked
    // before sending.
    EXPECT_TRUE(seen().empty());
}

TEST_F(GatewayRequestTest, LogUploadsFramedAndRaw) {
    const std::string proto = R"({"data":{"api_name":"/sdk/log"}})";
    reply([](const Seen&) { return Reply{json{{"result", true}}}; });
    EXPECT_EQ(run([&](auto cb) {
                  processor.processLog(alipaytest::bytesOf(proto), alipaytest::bytesOf("log text"), cb);
              }),
              (json{{"result", true}}));
    Seen framed = seen().back();
    // Framed uploads have their own path. The caller's protocol bytes come out of the frame as the
    // same JSON, and the cashier's Operation-Type header is left off.
    EXPECT_EQ(framed.path, "/sdklog.do");
    ASSERT_TRUE(framed.frame && framed.frame->hasEnvelope);
    EXPECT_EQ(framed.frame->protocol, json::parse(proto));
    EXPECT_EQ(framed.header("Operation-Type"), "<absent>");
    EXPECT_EQ(framed.header("Msp-Gzip"), "true");

    reply([](const Seen&) { return Reply{std::nullopt, R"({"code":200})"}; });
    const json raw = run([&](auto cb) { processor.processMdapLog(alipaytest::bytesOf("raw log"), cb); });
    EXPECT_EQ(raw["code"], 200);
    // The reply headers are added to the parsed object under this key, whose spelling has to match
    // as it stands. The client's status entry is among them.
    EXPECT_EQ(raw["responseHrader"]["Http-Status"], 200);
    Seen upload = seen().back();
    EXPECT_EQ(upload.path, "/loggw/logUpload.do");
    EXPECT_EQ(upload.header("utdId"), apsec::UTDevice::utdid());
    EXPECT_EQ(upload.header("logHeader"), "RAW");
    EXPECT_EQ(upload.header("bizCode"), "alipaysdk");
    EXPECT_EQ(upload.header("productId"), "alipaysdk_ios");
    EXPECT_EQ(upload.header("productVersion"), "15.8.30");
    const auto body = alipay::APayFrame::gzipDecompressWithData(alipaytest::bytesOf(upload.body));
    // The server may already have inflated the body it was told is gzip.
    EXPECT_TRUE((body && *body == alipaytest::bytesOf("raw log")) || upload.body == "raw log");

    // JSON that is not an object counts as not JSON.
    for (const char* notObject : {"[1,2]", "\"text\"", "not json"}) {
        reply([&](const Seen&) { return Reply{std::nullopt, notObject}; });
        EXPECT_TRUE(run([&](auto cb) { processor.processMdapLog(alipaytest::bytesOf("x"), cb); }).is_null())
            << notObject;
    }
}

TEST_F(GatewayRequestTest, TheTrackerUploadsStoredLogsThroughTheGatewayClient) {
    // A log stored by a finished transaction: nothing can send it before the
    // gateway client is installed, and no open transaction holds its file.
    auto& tracker = alipay::MQPTrackManager::shared();
    // Creates a real log file: open a transaction, record one action, then store it. storeToLocal
    // returns the file name that uploadLogFile takes later.
    tracker.transactionWillStart("a=1", "pay", false);
    tracker.onTrackAction("start", "order");
    const auto name = tracker.storeToLocal();
    ASSERT_TRUE(name);
    // Closes the transaction in memory but leaves the file on disk, as the exists check below
    // confirms.
    tracker.resetForTesting();
    ASSERT_TRUE(alipay::MQPTrackUtil::pathWithFileName(*name));
    const auto path = *alipay::MQPTrackUtil::pathWithFileName(*name);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(seen().empty());

    // From here on the tracker can reach a processor for its uploads; until now nothing had
    // arrived at the server.
    auto services = alipay::APayConnectorServices::install(std::make_shared<APayProcessor>());
    reply([](const Seen&) { return Reply{std::nullopt, R"({"code":200})"}; });
    tracker.uploadLogFile(*name);
    // The upload offers no callback here, so the removal of the file after the accepted reply
    // serves as the signal that it has finished.
    ASSERT_TRUE(pumpUntil([&] { return !std::filesystem::exists(path); }));
    // One stored file makes one request, sent to the raw upload path and not the framed one.
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen().back().path, "/loggw/logUpload.do");

    EXPECT_TRUE(services->hasProcessor());
    EXPECT_EQ(services->getPlatform(), "iPhone15,2");
}

}  // namespace gateway_request_tests
