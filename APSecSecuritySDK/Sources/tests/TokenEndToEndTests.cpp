#include <gtest/gtest.h>

#include "APSecSecuritySDK/Sources/common/ComponentLog.hpp"
#include "APSecSecuritySDK/Sources/tests/TokenTestSupport.hpp"
#include "APSecSecuritySDK/Sources/token/ASSSecureSdk.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDevice.hpp"

namespace token_end_to_end_tests {

using apsec::ASSSecureSdk;
using apsec::ASSTokenResult;
using tokentest::acceptedResult;
using tokentest::json;
using tokentest::kLogOperation;
using tokentest::kReportOperation;

namespace {

class TokenEndToEnd : public tokentest::TokenTest {
protected:
    void SetUp() override {
        TokenTest::SetUp();
        previousSink_ = apsec::setLogSink([this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            logged_.push_back(line);
        });
    }
    void TearDown() override {
        TokenTest::TearDown();
        apsec::setLogSink(previousSink_);
    }

    // What the Alipay connector does for its user agent: start a task, then
    // read the token at once.
    static ASSTokenResult connectorReadsToken(const std::string& tid) {
        ASSSecureSdk::initToken(0, {{"tid", tid}, {"userid", ""}}, nullptr);
        return ASSSecureSdk::getTokenResult();
    }
    static void launch() {
        TokenTest::relaunch();
        apsec::UTDevice::registerClass();
    }

    std::vector<std::string> logged() {
        std::lock_guard lock(logMutex_);
        return logged_;
    }

private:
    apsec::LogSink previousSink_;
    std::mutex logMutex_;
    std::vector<std::string> logged_;
};

}  // namespace

TEST_F(TokenEndToEnd, StoredTokenCarriesAcrossLaunchesAndQuietDaysSendNothing) {
    // Launch 1, 9 May: nothing stored yet. The gateway issues a token and
    // turns the error log upload off.
    launch();
    const auto closedDay = writeErrorLog("20230508", "JEr3,x86_64,17.0,,com.example;");
    replyWith(acceptedResult("APDID-E2E", "TOKEN-E2E", {{"bugTrackSwitch", "0"}}));
    const ASSTokenResult first = connectorReadsToken("TID-E2E");
    EXPECT_EQ(first.vkeyidToken, "") << "read before the task reported";
    const std::string clientId = first.clientKey.value_or("");
    ASSERT_FALSE(clientId.empty());
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(calls(kReportOperation).size(), 1u);
    EXPECT_TRUE(calls(kLogOperation).empty());
    EXPECT_TRUE(std::filesystem::exists(closedDay));

    // Launch 2, an hour later: the token is read from storage; the task
    // reuses it and sends nothing.
    launch();
    platform::SystemClock::advance(3600);
    const ASSTokenResult second = connectorReadsToken("TID-E2E");
    EXPECT_EQ(second.vkeyid, "APDID-E2E");
    EXPECT_EQ(second.vkeyidToken, "TOKEN-E2E");
    EXPECT_EQ(second.clientKey, clientId);
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(gateway->requests().size(), 1u);

    // Launch 3, 11 November, months later: a fixed date uses the stored
    // result without a report or an upload.
    launch();
    platform::SystemClock::setSecondsSince1970(1699700000.0);  // 11 Nov 2023 10:53 UTC
    EXPECT_EQ(connectorReadsToken("TID-E2E").vkeyidToken, "TOKEN-E2E");
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(gateway->requests().size(), 1u);

    // Launch 4, the next day: past the window, the task reports again with
    // the stored apdid and token; the upload stays off, as the gateway set it
    // in launch 1.
    launch();
    platform::SystemClock::advance(86400);
    replyWith(acceptedResult("APDID-E2E", "TOKEN-2"));
    EXPECT_EQ(connectorReadsToken("TID-E2E").vkeyidToken, "TOKEN-E2E");
    platform::MainLoop::shared().runUntilIdle();
    const auto reports = calls(kReportOperation);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].params[0]["apdid"], "APDID-E2E");
    EXPECT_EQ(reports[1].params[0]["token"], "TOKEN-E2E");
    EXPECT_EQ(reports[1].params[0]["lastTime"], "1683612187000");
    EXPECT_EQ(reports[0].params[0]["dataMap"]["IC4"], clientId);
    EXPECT_TRUE(calls(kLogOperation).empty());
    EXPECT_TRUE(std::filesystem::exists(closedDay));
    EXPECT_EQ(ASSSecureSdk::getTokenResult().vkeyidToken, "TOKEN-2");

    // Nothing the component logged names a token, an apdid or the client id.
    for (const auto& line : logged())
        for (const std::string& secret : std::vector<std::string>{"TOKEN-E2E", "TOKEN-2", "APDID-E2E", clientId})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

}  // namespace token_end_to_end_tests
