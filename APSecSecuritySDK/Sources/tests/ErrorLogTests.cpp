// The component's error log: daily files, their size cap, and the upload of
// the newest closed day.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/device/VevUraDDeviceInfoMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/errorlog/ASSDemoHelper.hpp"
#include "APSecSecuritySDK/Sources/errorlog/ASSLogUpdater.hpp"
#include "APSecSecuritySDK/Sources/errorlog/ASSLogger.hpp"
#include "APSecSecuritySDK/Sources/rpc/ASSSecurityGTMBase64.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTRpcClientMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/tests/FakeGateway.hpp"
#include "APSecSecuritySDK/Sources/tests/GunzipTestSupport.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Reachability.hpp"
#include "platform/Sandbox.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/SystemClock.hpp"
#include "platform/Utf8.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace error_log_tests {

using apsec::ASSLogger;
using apsec::ASSLogUpdater;
using nlohmann::json;
using qvtest::FakeGateway;
namespace fs = std::filesystem;

namespace {

// 9 May 2023 14:03:07 in Shanghai (06:03:07 UTC).
constexpr double kNinthOfMay = 1683612187;

// Fixture shared by the log tests: it fixes the clock and time zone, then writes, reads and lists
// files in the sandbox's log folder. The logger, updater, endpoint settings and clock are shared
// by the whole process, so whatever a test changes there has to be put back in TearDown.
class ErrorLog : public qvtest::PlatformTest {
protected:
    // The base class sets up first. Process state is then dropped so that ids given to the logger
    // by an earlier test cannot show up in this one's lines. The zone matters because file names
    // and stamps use local time: 06:03:07 UTC has to come out as 14:03:07.
    void SetUp() override {
        PlatformTest::SetUp();
        apsec::testing::forgetProcessState();
        platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.timeZone = "Asia/Shanghai"; });
        platform::SystemClock::setSecondsSince1970(kNinthOfMay);
    }
    // Order matters here. Pending logger work ends first and the main loop then takes late
    // replies, while the test's clock and endpoints are still in force. Resetting those earlier
    // would let leftover work run against real time or the default endpoints.
    void TearDown() override {
        ASSLogger::sharedInstance().waitUntilIdle();
        platform::MainLoop::shared().settle(5000);  // late replies land before the gateway goes
        ASSLogUpdater::setWaitLimit(ASSLogUpdater::kDefaultWaitLimit);
        platform::ServiceEndpointSettings::reset();
        platform::SystemClock::useRealTime();
        apsec::testing::forgetProcessState();
        PlatformTest::TearDown();
    }

    static fs::path folder() { return platform::Sandbox::shared().library() / "errorlog"; }
    static void writeFile(const std::string& name, const std::string& content) {
        fs::create_directories(folder());
        std::ofstream(folder() / name, std::ios::binary) << content;
    }
    // A missing file reads as an empty string, so a test that must tell missing from empty has to
    // look at files() as well.
    static std::string readFile(const std::string& name) {
        std::ifstream in(folder() / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The error code keeps a missing folder from throwing; it simply gives an empty set. Names are
    // sorted by the set, so the order of the directory listing does not affect comparisons.
    static std::set<std::string> files() {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder(), ec)) names.insert(e.path().filename().string());
        return names;
    }
    static std::string bundleId() { return apsec::VevUraDDeviceInfoMXXTIY::getIE4().value_or(""); }
    // Waits for the logger after adding the line, so the caller can read the file straight away.
    static void log(const std::string& message) {
        ASSLogger::sharedInstance().addLogWithMessage(message);
        ASSLogger::sharedInstance().waitUntilIdle();
    }
    // Starts from the current endpoints and replaces just the risk gateway, leaving the other
    // services as they were. TearDown resets the change.
    static void useGateway(const FakeGateway& gw) {
        auto endpoints = platform::ServiceEndpointSettings::current();
        endpoints.riskGatewayURL = gw.url("/mgw.htm");
        platform::ServiceEndpointSettings::set(endpoints);
    }

    // The file text an upload request carries: requestData ["<payload>"],
    // payload = web-safe Base64 of "gzip" + gzip of {"type":"","error":text}.
    static std::optional<json> uploadedMessage(const FakeGateway::Request& request) {
        // The payload is taken from this marker to the end of the body, so requestData has to be
        // the last field of the form.
        const std::string marker = "&requestData=";
        const auto at = request.body.find(marker);
        if (at == std::string::npos) return std::nullopt;
        // Parsing with exceptions off gives a discarded value for bad JSON, which then fails the
        // array check and ends as nullopt instead of throwing out of the test.
        const auto params = json::parse(platform::percentDecodeUTF8(request.body.substr(at + marker.size())).value_or(""),
                                        nullptr, false);
        if (!params.is_array() || params.size() != 1 || !params[0].is_string()) return std::nullopt;
        const auto raw = apsec::ASSSecurityGTMBase64::webSafeDecodeString(params[0].get<std::string>());
        // The four letters "gzip" are a plain text tag in front of the real gzip stream. The size
        // test comes first so that building the four-byte string cannot read past the end, and the
        // tag is skipped before inflating.
        if (!raw || raw->size() < 4 || std::string(raw->begin(), raw->begin() + 4) != "gzip") return std::nullopt;
        const auto plain = apsectest::gunzip(raw->data() + 4, raw->size() - 4);
        if (!plain) return std::nullopt;
        return json::parse(std::string(plain->begin(), plain->end()), nullptr, false);
    }
};

// The result member is itself JSON text inside a string, hence the escaped quotes. The upload test
// shows that the inner text counts exactly: the same answer with a space after the colon leaves
// the file in place.
const std::string kAccepted = R"({"resultStatus":1000,"result":"{\"success\":true}"})";

TEST_F(ErrorLog, LinesGoToTodaysFileInTheDevicesTimeZone) {
    // The tid has 25 characters, so the lines below carry its first 20, T1234567890123456789.
    ASSLogger::sharedInstance().initializeWithArgs({{"tid", "T123456789012345678901234"}, {"utdid", "U-utdid"}});
    apsec::ASSDemoHelper::presentErrorOnDemo("JEr3,x86_64,17.0");
    // Neither form of presentStringOnDemo may leave a trace in the log; the exact file text
    // checked below would show one.
    apsec::ASSDemoHelper::presentStringOnDemo("shown nowhere");
    apsec::ASSDemoHelper::presentStringOnDemo("shown nowhere", "detail");
    ASSLogger::sharedInstance().waitUntilIdle();
    platform::SystemClock::advance(60);
    log("second");

    EXPECT_EQ(ASSLogger::todayFileName(), "ASSErrorLog20230509.log");
    EXPECT_EQ(files(), (std::set<std::string>{"ASSErrorLog20230509.log"}));
    // What follows the message in a record: tid, utdid and bundle id, each after a comma, then a
    // semicolon. No line break separates records, so the second stamp follows the first semicolon
    // directly.
    const std::string tail = ",T1234567890123456789,U-utdid," + bundleId() + ";";
    // The stamp inside a line does not pad the day, although the file name does: 9 May gives 2023
    // 05 9 14 03 07, while the file is named 20230509. Advancing 60 seconds turns 140307 into
    // 140407.
    EXPECT_EQ(readFile("ASSErrorLog20230509.log"),
              "2023059140307,JEr3,x86_64,17.0" + tail + "2023059140407,second" + tail);

    // The next local day starts its own file with a two-digit day.
    platform::SystemClock::setSecondsSince1970(kNinthOfMay + 86400);
    log("next");
    EXPECT_EQ(readFile("ASSErrorLog20230510.log"), "20230510140307,next" + tail);
}

TEST_F(ErrorLog, IdsAreCutToTwentyUnitsWithoutSplittingAPair) {
    const std::string twenty(20, 'a');
    const std::string pair = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
    const struct {
        std::string in, out;
    } rows[] = {
        {twenty, twenty},
        {twenty + "b", twenty},
        {twenty + "bcdef", twenty},
        {std::string(18, 'a') + pair, std::string(18, 'a') + pair},          // exactly 20 units
        {std::string(19, 'a') + pair, std::string(19, 'a')},                 // the pair would be split
        {std::string(19, 'a') + pair + "b", std::string(19, 'a')},
        {"\xE4\xB8\xAD" + std::string(20, 'z'), "\xE4\xB8\xAD" + std::string(19, 'z')},  // one unit each
        {"", ""},
    };
    // The limit counts UTF-16 units, not bytes or characters. With 19 letters and the pair there
    // are 21 units; a cut at 20 would keep half the pair, so the whole pair goes and 19 letters
    // remain.
    for (const auto& row : rows) EXPECT_EQ(ASSLogger::limitedLengthString(row.in), row.out) << row.in;

    // A utdid that is not a string counts as empty, which leaves the cut tid and the comma.
    ASSLogger::sharedInstance().initializeWithArgs({{"tid", std::string(19, 't') + pair}, {"utdid", 7}});
    EXPECT_EQ(ASSLogger::sharedInstance().loggerInfo(), std::string(19, 't') + ",");
    // Arguments that are not an object clear both ids instead of keeping the earlier ones, so the
    // comma stands alone.
    ASSLogger::sharedInstance().initializeWithArgs(json::array());
    EXPECT_EQ(ASSLogger::sharedInstance().loggerInfo(), ",");
}

TEST_F(ErrorLog, AFileOverTheCapStartsOverWithTheNewLine) {
    const std::string name = "ASSErrorLog20230509.log";
    // With both ids empty their commas remain, giving three in a row after the message. The length
    // of this line fixes the boundary rows below.
    const std::string line = "2023059140307,m,,," + bundleId() + ";";  // no tid, no utdid
    const struct {
        std::optional<std::size_t> existing;  // none: no file yet
        bool kept;
    } rows[] = {
        {std::nullopt, false},
        {0, true},
        {ASSLogger::kMaxFileBytes - line.size(), true},  // exactly at the cap
        {ASSLogger::kMaxFileBytes - line.size() + 1, false},
        {51190, false},
    };
    // The cap includes the new line: an old file is kept when its size plus the line is exactly
    // the cap, and one byte more replaces it. In the first row there is no old text, so the line
    // alone is expected.
    for (const auto& row : rows) {
        fs::remove_all(folder());
        const std::string before = row.existing ? std::string(*row.existing, 'x') : "";
        if (row.existing) writeFile(name, before);
        log("m");
        const std::string content = readFile(name);
        // Comparing inside EXPECT_TRUE makes a failure print the two sizes rather than the whole
        // file contents.
        EXPECT_TRUE(content == (row.kept ? before + line : line))
            << (row.existing ? *row.existing : 0) << " bytes before, " << content.size() << " after";
    }
}

TEST_F(ErrorLog, UploadSendsTheNewestClosedDayAndClearsOlderOnes) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    useGateway(gw);
    const std::string today = "ASSErrorLog20230509.log";
    // Pads the day to two digits as the logger's file names do, so day(5) is
    // ASSErrorLog20230505.log.
    auto day = [](int d) { return "ASSErrorLog202305" + std::string(d < 10 ? "0" : "") + std::to_string(d) + ".log"; };
    const std::string oversized(ASSLogger::kMaxUploadBytes + 1, 'x');

    // Older closed days go even when the gateway refuses: day 6 is removed while day 8 stays for
    // another try. Today's file and names outside the log pattern are left alone.
    const struct {
        const char* name;
        std::vector<std::string> present;
        std::optional<FakeGateway::Reply> reply;  // none: nothing may be sent
        std::set<std::string> left;
    } rows[] = {
        {"closed days and today", {day(5), day(6), day(8), today, "notes.txt"}, FakeGateway::Reply{200, {}, kAccepted},
         {today, "notes.txt"}},
        {"only today", {today}, std::nullopt, {today}},
        {"no file of today", {day(7), day(8)}, FakeGateway::Reply{200, {}, kAccepted}, {}},
        {"gateway refuses", {day(6), day(8), today},
         FakeGateway::Reply{200, {}, R"({"resultStatus":1000,"result":"{\"success\":false}"})"}, {day(8), today}},
        {"same text with spaces", {day(8)}, FakeGateway::Reply{200, {}, R"({"resultStatus":1000,"result":"{\"success\": true}"})"},
         {day(8)}},
        {"answer after the wait", {day(8), today}, FakeGateway::Reply{200, {}, kAccepted, "application/json", 300},
         {day(8), today}},
        {"gateway error", {day(8)}, FakeGateway::Reply{500, {}, kAccepted}, {day(8)}},
    };
    for (const auto& row : rows) {
        fs::remove_all(folder());
        // The text names its own file, so the upload's content tells which day was sent.
        for (const auto& f : row.present) writeFile(f, "text of " + f);
        const std::size_t before = gw.requests().size();
        // A reply is queued just for rows that expect a request. An unused one would stay in the
        // queue and answer a later row.
        if (row.reply) gw.script(*row.reply);
        // Only the late answer gets a short wait; the others may take their time.
        ASSLogUpdater::setWaitLimit(row.reply && row.reply->delayMs > 0 ? std::chrono::nanoseconds(std::chrono::milliseconds(100))
                                                                         : ASSLogUpdater::kDefaultWaitLimit);
        // Called directly, this returns once the answer is in or the wait has run out, so files
        // can be checked without waitUntilIdle.
        ASSLogger::sharedInstance().uploadLogCertified();
        EXPECT_EQ(files(), row.left) << row.name;
        const auto requests = gw.requests();
        // An assertion, because requests.back() below needs at least one request.
        ASSERT_EQ(requests.size(), before + (row.reply ? 1 : 0)) << row.name;
        if (!row.reply) continue;
        const auto& request = requests.back();
        EXPECT_EQ(request.body.rfind("operationType=alipay.security.errorLog.collect&", 0), 0u) << row.name;
        EXPECT_FALSE(request.header("Content-Encoding")) << row.name;  // sent uncompressed
        // The rows list their files in ascending order, so the last name is the newest unless it
        // is today's file or notes.txt. The rows that end in one of those and expect a request all
        // contain day 8.
        const std::string newest = row.present.back() == today || row.present.back() == "notes.txt"
                                       ? day(8)
                                       : row.present.back();
        EXPECT_EQ(uploadedMessage(request), (json{{"type", ""}, {"error", "text of " + newest}})) << row.name;
    }

    // A closed day too large to read is not sent and stays until it is older.
    fs::remove_all(folder());
    writeFile(day(6), "old");
    // One byte over the upload limit. Day 6 is cleared although nothing is sent, and the oversized
    // day 8 is not replaced by the older file as a candidate.
    writeFile(day(8), oversized);
    writeFile(today, "t");
    const std::size_t before = gw.requests().size();
    ASSLogger::sharedInstance().uploadLogCertified();
    EXPECT_EQ(gw.requests().size(), before);
    EXPECT_EQ(files(), (std::set<std::string>{day(8), today}));

    const auto config = apsec::DTRpcClientMXXTIY::defaultClient().preferredConfig("alipay.security.errorLog.collect");
    // The payload already contains its own gzip stream, and the request flag is off, in line with
    // the absent Content-Encoding header checked above.
    EXPECT_FALSE(config->requestGZip);
    EXPECT_FALSE(config->networkActivityIndicatorVisible);
}

TEST_F(ErrorLog, UploadOnlyOverWiFi) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    useGateway(gw);
    // No replies are scripted here, so an upload that does go out is accepted and its file
    // deleted.
    gw.setDefaultReply({200, {}, kAccepted});
    const struct {
        platform::NetworkType network;
        bool gatewayHostUnreachable;  // the gateway's own host answers no path
        bool sent;
    } rows[] = {
        {platform::NetworkType::cellular, false, false},
        {platform::NetworkType::none, false, false},
        {platform::NetworkType::wifi, true, false},
        {platform::NetworkType::wifi, false, true},
    };
    for (const auto& row : rows) {
        fs::remove_all(folder());
        writeFile("ASSErrorLog20230508.log", "closed day");
        platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) { p.network = row.network; });
        // Clears the host answer left by the previous row before a new one is set. Without it, the
        // unreachable host of the third row would also block the fourth.
        platform::Reachability::shared().reset();
        if (row.gatewayHostUnreachable) platform::Reachability::shared().setHostAnswer("127.0.0.1", {true, std::nullopt});
        ASSLogger::sharedInstance().uploadLog();
        // Unlike uploadLogCertified, uploadLog leaves its work to the logger's queue, so the files
        // are settled only after this wait.
        ASSLogger::sharedInstance().waitUntilIdle();
        EXPECT_EQ(files().empty(), row.sent) << static_cast<int>(row.network);
    }
    platform::Reachability::shared().reset();
    // A file that stays could also mean a failed upload. The total of one request over the four
    // rows shows that the blocked rows sent nothing.
    EXPECT_EQ(gw.requests().size(), 1u);
}

}  // namespace

}  // namespace error_log_tests
