// Device data report: gateway choice by environment mode, the request the
// gateway sees, and the answer dictionary the token task judges.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/report/ASSCommon.hpp"
#include "APSecSecuritySDK/Sources/report/ASSNetworkCoordinator.hpp"
#include "APSecSecuritySDK/Sources/report/ASSRPCUpdater.hpp"
#include "APSecSecuritySDK/Sources/report/TSCENTERDeviceDataReportService.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTRpcClientMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/tests/FakeGateway.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/Utf8.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace device_report_tests {

using apsec::ASSCommon;
using apsec::ASSNetworkCoordinator;
using apsec::ASSRPCUpdater;
using apsec::ASSStorageModel;
using apsec::RpcValue;
using apsec::TSCENTERDeviceDataReportResult;
using apsec::TSCENTERDeviceDataReportService;
using nlohmann::json;
using qvtest::FakeGateway;

namespace {

// Shared ground for tests that change process-wide settings: the environment mode, the service
// endpoints and the report's wait limit. Each test may set them freely, because TearDown puts them
// back.
class DeviceReport : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        apsec::testing::forgetProcessState();
    }
    // The order matters: pending main-loop work is finished while the test's settings still stand,
    // then the wait limit and endpoints go back to their defaults, then SDK state is dropped, and
    // the platform goes last because the earlier steps use it.
    void TearDown() override {
        platform::MainLoop::shared().settle(5000);  // late replies land before the gateway goes
        ASSRPCUpdater::setWaitLimit(ASSRPCUpdater::kDefaultWaitLimit);
        platform::ServiceEndpointSettings::reset();
        apsec::testing::forgetProcessState();
        PlatformTest::TearDown();
    }

    // Changes one field on a copy of the current endpoints and installs the copy, so the other
    // hosts keep their values. The whole URL takes precedence over the hosts, so the environment
    // mode plays no part in tests that call this.
    static void useGateway(const std::string& url) {
        auto endpoints = platform::ServiceEndpointSettings::current();
        endpoints.riskGatewayURL = url;
        platform::ServiceEndpointSettings::set(endpoints);
    }

    // The JSON text of the form body's "requestData".
    static std::string requestData(const FakeGateway::Request& request) {
        // The leading "&" stops the search from matching the end of a longer field name. The value
        // is taken up to the end of the body, so requestData has to be the last field. A missing
        // field or text that does not decode gives "", which then fails the comparison with the
        // expected record.
        const std::string marker = "&requestData=";
        const auto at = request.body.find(marker);
        if (at == std::string::npos) return "";
        return platform::percentDecodeUTF8(request.body.substr(at + marker.size())).value_or("");
    }
};

// Wraps a result in the envelope the client accepts. Status 1000 marks success; the failure table
// below uses 3000 for a gateway error.
std::string reply(const json& result) { return json{{"resultStatus", 1000}, {"result", result}}.dump(); }

TEST_F(DeviceReport, GatewayUrlFollowsTheEnvironmentMode) {
    auto endpoints = platform::ServiceEndpointSettings::current();
    endpoints.riskTestHost = "test.gw:8080";
    endpoints.riskStableTestHost = "stable.gw";
    endpoints.riskPreReleaseHost = "pre.gw";
    endpoints.riskProductionHost = "prod.gw";
    platform::ServiceEndpointSettings::set(endpoints);

    // Modes 2, 3 and 4 select their own host over plain HTTP. The other values tried, negative and
    // out of range included, fall to the production host over HTTPS. The host form drops the port:
    // "test.gw:8080" gives "test.gw".
    const struct {
        int mode;
        const char* url;
        const char* host;
    } rows[] = {
        {2, "http://test.gw:8080/mgw.htm", "test.gw"}, {3, "http://stable.gw/mgw.htm", "stable.gw"},
        {4, "http://pre.gw/mgw.htm", "pre.gw"},        {0, "https://prod.gw/mgw.htm", "prod.gw"},
        {1, "https://prod.gw/mgw.htm", "prod.gw"},     {5, "https://prod.gw/mgw.htm", "prod.gw"},
        {-1, "https://prod.gw/mgw.htm", "prod.gw"},
    };
    for (const auto& row : rows) {
        ASSCommon::setupEnvironmentMode(row.mode);
        // The mode is kept as given: -1 reads back as -1 even though the URL is the production
        // one.
        EXPECT_EQ(ASSCommon::environmentMode(), row.mode);
        EXPECT_EQ(ASSCommon::getRPCURL(), row.url) << row.mode;
        EXPECT_EQ(ASSCommon::getServerHost(), row.host) << row.mode;
    }

    // The whole-URL setting wins for every mode.
    endpoints.riskGatewayURL = "http://[::1]:7001/risk";
    // The variable is a local copy, so the edited URL takes effect with this call and not before.
    platform::ServiceEndpointSettings::set(endpoints);
    // One mode from each scheme group and the default suffice here. The host comes from the URL
    // with both its port and the brackets of the IPv6 form removed.
    for (int mode : {0, 2, 4}) {
        ASSCommon::setupEnvironmentMode(mode);
        EXPECT_EQ(ASSCommon::getRPCURL(), "http://[::1]:7001/risk");
        EXPECT_EQ(ASSCommon::getServerHost(), "::1");
    }

    // A relaunch starts at mode 0 again, and the defaults send nothing off
    // the machine.
    apsec::testing::forgetProcessState();
    // Forgetting SDK state resets the mode but the endpoints are held by the platform, so they are
    // reset separately.
    platform::ServiceEndpointSettings::reset();
    EXPECT_EQ(ASSCommon::environmentMode(), 0);
    EXPECT_EQ(ASSCommon::getRPCURL(), "https://127.0.0.1:9/mgw.htm");
}

TEST_F(DeviceReport, VersionsCompareByTheirNumbers) {
    const struct {
        const char *a, *b;
        int order;
    } rows[] = {
        {"10.0", "8.4.1", 1}, {"8.4.1", "8.4.1", 0}, {"8.4", "8.4.1", -1}, {"8.10", "8.9", 1},
        {"08.4.2", "8.4.1", 1}, {"9", "10", -1},     {"", "1", -1},
    };
    // Parts compare as numbers: "8.10" is above "8.9" because 10 is greater than 9, and "08"
    // equals 8. When one version runs out first it is the lower one, so "8.4" is below "8.4.1" and
    // the empty version is below "1".
    for (const auto& row : rows) {
        const int got = ASSCommon::compareVersions(row.a, row.b);
        // Reduces the result to -1, 0 or 1, because the sign is what counts and not its size.
        EXPECT_EQ((got > 0) - (got < 0), row.order) << row.a << " vs " << row.b;
    }
    // The switch is on strictly above 8.4.1, so that version itself is off. "10.0" would come out
    // wrong under a text comparison, where "1" sorts before "8".
    for (const auto& [version, on] : {std::pair{"10.0", true}, {"8.4.1", false}, {"8.4.2", true}, {"7.1", false}}) {
        platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) { p.systemVersion = version; });
        EXPECT_EQ(ASSCommon::useURLWhitelist(), on) << version;
    }
}

TEST_F(DeviceReport, AnswerDictionaryKeepsOnlyWhatASuccessCarries) {
    // A new result starts as not successful, as the second row of the table shows, so success has
    // to be set explicitly.
    auto full = TSCENTERDeviceDataReportResult::make();
    full->success = true;
    full->apdid = "A";
    full->token = "T";
    full->currentTime = "1683612187";
    full->vkeySwitch = "1";
    full->bugTrackSwitch = "0";
    full->appListVer = "7";
    full->version = "3";  // not part of the answer
    auto pair = TSCENTERDeviceDataReportResult::make();
    pair->success = true;
    pair->apdid = "A";
    pair->token = "T";
    // Carries both identifiers but no success, to show that they are dropped from the answer and
    // cannot be mistaken for a granted pair.
    auto refused = TSCENTERDeviceDataReportResult::make();
    refused->apdid = "A";
    refused->token = "T";

    // A missing result is treated like a refusal. On success the optional fields appear under
    // other names: currentTime as "time", vkeySwitch as "vkeyon", bugTrackSwitch as "logon" and
    // appListVer as "appver". A field that was not set leaves no key behind. Success is the number
    // 1 or 0; nlohmann does not treat a number as equal to a boolean, so true would fail here.
    const struct {
        std::shared_ptr<TSCENTERDeviceDataReportResult> result;
        json answer;
    } rows[] = {
        {nullptr, {{"success", 0}}},
        {TSCENTERDeviceDataReportResult::make(), {{"success", 0}}},
        {refused, {{"success", 0}}},
        {pair, {{"success", 1}, {"apdid", "A"}, {"token", "T"}}},
        {full,
         {{"success", 1}, {"apdid", "A"}, {"token", "T"}, {"time", "1683612187"}, {"vkeyon", "1"}, {"logon", "0"},
          {"appver", "7"}}},
    };
    for (const auto& row : rows) EXPECT_EQ(ASSNetworkCoordinator::parseRPCResult(row.result), row.answer);
}

TEST_F(DeviceReport, ReportCarriesTheBaseRecordAndTheDataMap) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    useGateway(gw.url("/mgw.htm"));
    // Written out of order on purpose of the comparison: nlohmann sorts object keys, so the
    // expected texts list IA3, ID7, IE1.
    const json data = {{"IE1", "ios"}, {"ID7", "393*852"}, {"IA3", "APSecSecuritySDK"}};

    // The stored fields travel under other names: localToken goes out as "token" and timeStamp as
    // "lastTime".
    ASSStorageModel stored;
    stored.apdid = "APDID-1";
    stored.localToken = "TOKEN-1";
    stored.timeStamp = "1683612000";
    // The expected record is compared as exact text, so the order of its outer keys, which is not
    // alphabetical, is fixed too. Values not known yet are sent as empty text and not left out.
    // "tid" is passed in the second row but does not appear in the record, and a umidtoken that is
    // a number is sent as empty text.
    const struct {
        const char* name;
        ASSStorageModel model;
        json args;
        std::string expected;
    } rows[] = {
        {"first report", ASSStorageModel{}, json::object(),
         R"([{"os":"ios","apdid":"","token":"","umidToken":"","version":"3","lastTime":"",)"
         R"("dataMap":{"IA3":"APSecSecuritySDK","ID7":"393*852","IE1":"ios"}}])"},
        {"later report", stored, {{"umidtoken", "UMID"}, {"tid", "T"}},
         R"([{"os":"ios","apdid":"APDID-1","token":"TOKEN-1","umidToken":"UMID","version":"3",)"
         R"("lastTime":"1683612000","dataMap":{"IA3":"APSecSecuritySDK","ID7":"393*852","IE1":"ios"}}])"},
        {"umid token not a text", ASSStorageModel{}, {{"umidtoken", 5}},
         R"([{"os":"ios","apdid":"","token":"","umidToken":"","version":"3","lastTime":"",)"
         R"("dataMap":{"IA3":"APSecSecuritySDK","ID7":"393*852","IE1":"ios"}}])"},
    };
    for (const auto& row : rows) {
        // The gateway gives appListVer as a number here; the answer below has it as the text "3".
        gw.script({200, {}, reply({{"success", true}, {"apdid", "APDID-2"}, {"token", "TOKEN-2"},
                                   {"currentTime", "1683612187"}, {"bugTrackSwitch", "0"}, {"appListVer", 3}})});
        // The gateway keeps its requests from row to row, so the count is taken before the call.
        // Exactly one more afterwards means that the report neither retried nor skipped sending.
        const std::size_t before = gw.requests().size();
        const json answer = ASSNetworkCoordinator::updateStaticInfoWithDataMap(data, row.args, row.model);
        EXPECT_EQ(answer, (json{{"success", 1}, {"apdid", "APDID-2"}, {"token", "TOKEN-2"}, {"time", "1683612187"},
                                {"logon", "0"}, {"appver", "3"}}))
            << row.name;
        const auto requests = gw.requests();
        ASSERT_EQ(requests.size(), before + 1) << row.name;
        const auto& request = requests.back();
        EXPECT_EQ(request.path, "/mgw.htm");
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test: operationType must be the first field.
        EXPECT_EQ(request.body.rfind("operationType=alipay.security.vkeyDFP.staticData.report&", 0), 0u);
        EXPECT_EQ(request.header("Content-Encoding"), "gzip") << row.name;
        EXPECT_EQ(requestData(request), row.expected) << row.name;
    }

    // The operation's configuration as the report registered it.
    const auto config =
        apsec::DTRpcClientMXXTIY::defaultClient().preferredConfig(TSCENTERDeviceDataReportService::kReportOperation);
    // The configuration stays registered with the default client after the calls, so it can be
    // looked up here by the operation's name.
    EXPECT_EQ(config->gatewayURL, gw.url("/mgw.htm"));
    EXPECT_TRUE(config->requestGZip);
    EXPECT_FALSE(config->networkActivityIndicatorVisible);
}

TEST_F(DeviceReport, EveryFailureAnswersSuccessZero) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    // A body that would succeed by itself. It is reused in the HTTP error and late rows, so there
    // the status or the delay is the sole cause of failure.
    const std::string accepted = reply({{"success", true}, {"apdid", "A"}, {"token", "T"}});
    const struct {
        const char* name;
        FakeGateway::Reply reply;
        bool closedPort;
    } rows[] = {
        {"HTTP error", {500, {}, accepted}, false},
        {"gateway error status", {200, {}, R"({"resultStatus":3000,"tips":"busy"})"}, false},
        {"not JSON", {200, {}, "<html>", "text/html"}, false},
        {"success false", {200, {}, reply({{"success", false}, {"apdid", "A"}, {"token", "T"}})}, false},
        {"answer after the wait", {200, {}, accepted, "application/json", 250}, false},
        {"nobody listening", {}, true},
    };
    for (const auto& row : rows) {
        // The closed-port row points at a port with no listener, and no reply is scripted for it
        // because the gateway would not be asked.
        useGateway(row.closedPort ? "http://127.0.0.1:9/mgw.htm" : gw.url("/mgw.htm"));
        if (!row.closedPort) gw.script(row.reply);
        // Only the late answer gets a short wait, so each row fails for its own reason.
        ASSRPCUpdater::setWaitLimit(row.reply.delayMs > 0 ? std::chrono::nanoseconds(std::chrono::milliseconds(50))
                                                          : ASSRPCUpdater::kDefaultWaitLimit);
        // The answer holds nothing but success 0, even for the row whose body carries both
        // identifiers. The late reply comes after 250 ms against a wait of 50 ms, so the caller
        // has its failure about 200 ms before the reply is sent.
        EXPECT_EQ(ASSNetworkCoordinator::updateStaticInfoWithDataMap({{"IE1", "ios"}}, json::object(), {}),
                  (json{{"success", 0}}))
            << row.name;
    }
    // The late answer reaches its slot after the caller has gone on.
    EXPECT_TRUE(platform::MainLoop::shared().settle(5000));
}

TEST_F(DeviceReport, SuccessGivenAsANumberCounts) {
    FakeGateway gw;
    ASSERT_TRUE(gw.ok());
    useGateway(gw.url("/mgw.htm"));
    // The number 1 is taken as true. Fields the reply leaves out, such as the time, are absent
    // from the answer, and an empty data map does not prevent the report.
    gw.script({200, {}, reply({{"success", 1}, {"apdid", "A"}, {"token", "T"}, {"vkeySwitch", "1"}})});
    EXPECT_EQ(ASSNetworkCoordinator::updateStaticInfoWithDataMap(json::object(), json::object(), {}),
              (json{{"success", 1}, {"apdid", "A"}, {"token", "T"}, {"vkeyon", "1"}}));
}

}  // namespace

}  // namespace device_report_tests
