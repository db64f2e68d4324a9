// The universal-link self-check: the steps it reports, what it leaves on the
// pasteboard, and WeChat's return leg.
#include "connectors/wechat/AppCommunicate.hpp"
#include "connectors/wechat/tests/WeChatConnectorFixture.hpp"

namespace self_check_tests {

using namespace wechat;
using namespace wechat::test;

namespace {

// The tests expect this id in the URL the check opens, then append it to their own URLs to play
// WeChat's answer to that same check.
constexpr const char* kTestCid = "TestAutoCheckContextId_7c41d0e95ab2f38861c0d4e7a9b35f02e6d18c4b";

// Records what the self-check reports. One check has two legs: steps 0 to 4 run when it starts,
// and 5 and 6 arrive later, when a URL carrying its context id is handled. Both go through the
// callback given at the start, so the fixture must outlive a check that is still waiting.
class SelfCheckTest : public WeChatConnectorTest {
protected:
    struct Step {
        int step;
        bool success;
        std::string errorInfo;
    };
    std::vector<Step> steps;
    // Returns a copy, so steps added by a later return leg show up in the member but not in the
    // result.
    std::vector<Step> check() {
        steps.clear();
        WXApi::checkUniversalLinkReady([this](int step, const WXCheckULStepResult& r) {
            steps.push_back({step, r.success(), r.errorInfo()});
        });
        // Drains the main loop before copying, so that steps delivered from queued work are
        // included.
        platform::MainLoop::shared().runUntilIdle();
        return steps;
    }
    // Makes a run comparable as one string: step 0 passed and step 1 failed gives "0+1-".
    static std::string summary(const std::vector<Step>& s) {
        std::string out;
        for (const auto& x : s) out += std::to_string(x.step) + (x.success ? "+" : "-");
        return out;
    }
    bool waiting() { return WeChatIdentityHandler::shareInstance().universalLinkCheckEnable(); }
};

}  // namespace

// Each failing row breaks one condition, further along than the row before, so the expected string
// grows by a step. The failed step must be the last one reported.
TEST_F(SelfCheckTest, StopsAtTheFirstFailedStep) {
    struct Case {
        const char* name;
        bool registerFirst;
        std::string os;
        bool universalLinks, opens;
        std::string steps, lastError;
    };
    const std::vector<Case> cases = {
        {"not registered", false, "17.0", true, true, "0-", "appId or universalLink is nil"},
        {"below 12", true, "11.4", true, true, "0+1-",
         "The current system version is lower than iOS 12.0. Below iOS 12, scheme is used by default"},
        {"WeChat without universal links", true, "17.0", false, true, "0+1+2-",
         "The current version of WeChat does not support the Universal Link. Please upgrade WeChat."},
        {"universal link not in effect", true, "17.0", true, false, "0+1+2+3+4-",
         "The universal link for WeChat is not in effect."},
        {"WeChat opened", true, "17.0", true, true, "0+1+2+3+4+", "check passed"},
    };
    for (const auto& c : cases) {
        // The rows share one fixture, so each starts from a reset API and then sets its own system
        // version and WeChat installation before registering.
        WXApi::resetForTests();
        setSystemVersion(c.os);
        installWeChat(c.universalLinks, true, c.opens);
        if (c.registerFirst) { ASSERT_TRUE(registered()); }
        lines.clear();
        auto got = check();
        EXPECT_EQ(summary(got), c.steps) << c.name;
        // Stops here on an empty result, because back() on an empty vector is undefined.
        ASSERT_FALSE(got.empty()) << c.name;
        EXPECT_EQ(got.back().errorInfo, c.lastError) << c.name;
        // The last character of the expected string decides: after "4+" the check waits for WeChat
        // to return, and after any failed step it does not.
        EXPECT_EQ(waiting(), c.steps.back() == '+') << c.name;
        if (c.steps.back() == '-') {
            EXPECT_TRUE(loggedContaining("wxlog:Error:WXCheckULStepResult[success: 0, errorInfo: " + c.lastError)) << c.name;
        }
    }
    // Outside the loop, so this reads what the last row left behind, the one in which WeChat
    // opened.
    EXPECT_TRUE(logged("wxlog:Successfully starting WeChat with the universal link."));
    auto url = opened().back();
    EXPECT_NE(url.find(std::string("wechat_auth_context_id=") + kTestCid), std::string::npos);
}

// The check has to leave its own record for the app without replacing the text the user had
// copied, so both are read back afterwards.
TEST_F(SelfCheckTest, KeepsTheUsersClipboardBelow16) {
    setSystemVersion("15.4");
    installWeChat(true, true);
    ASSERT_TRUE(registered());
    platform::Pasteboard::generalPasteboard()->setString("the user's text");
    EXPECT_EQ(summary(check()), "0+1+2+3+4+");
    auto record = AppCommunicate::propertyListForAllApp();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->count(kAppID));
    EXPECT_EQ(platform::Pasteboard::generalPasteboard()->string(), "the user's text");
}

TEST_F(SelfCheckTest, ReturnLegReportsHowWeChatCameBack) {
    ASSERT_TRUE(registered());
    auto delegate = std::make_shared<RecordingDelegate>();
    // The two prefixes carry the same oauth query and differ in how the app is reached, which is
    // what the return leg has to tell apart.
    const std::string viaLink = std::string(kUniversalLink) + kAppID + "/oauth?wechat_auth_context_id=";
    const std::string viaScheme = std::string(kAppID) + "://oauth?wechat_auth_context_id=";

    // Another context id while waiting: not the check's, which keeps waiting.
    check();
    EXPECT_FALSE(WXApi::handleOpenUniversalLinkCheck(viaLink + "other"));
    EXPECT_TRUE(waiting());
    EXPECT_TRUE(loggedContaining("universal link check enable but contextId is error., contextID:other"));

    // Drops steps 0 to 4 of the outward leg. The callback from check() still writes here, so what
    // follows belongs to the return leg alone.
    steps.clear();
    EXPECT_TRUE(WXApi::handleOpenURL(viaLink + kTestCid, delegate));
    EXPECT_EQ(summary(steps), "5+6+");
    EXPECT_EQ(steps.back().errorInfo, "All Check Passed!");
    EXPECT_FALSE(waiting());
    // The check consumed the URL: it was reported as handled, yet no response reached the
    // delegate.
    EXPECT_TRUE(delegate->resps.empty());

    // The passed return leg ended the waiting, so the scheme case needs a new check.
    check();
    steps.clear();
    EXPECT_TRUE(WXApi::handleOpenURL(viaScheme + kTestCid, delegate));
    // A return by scheme fails at step 5 and step 6 is not reported. The URL still counts as
    // handled and the waiting ends.
    EXPECT_EQ(summary(steps), "5-");
    EXPECT_EQ(steps[0].errorInfo, "Universal Link check failed. The application is launched by WeChat via scheme");
    EXPECT_FALSE(waiting());

    // Not waiting: the same URL is an ordinary oauth answer.
    EXPECT_TRUE(WXApi::handleOpenURL(viaScheme + kTestCid, delegate));
    // One response in total, so the scheme URL handled during the check was not passed on to the
    // delegate either.
    EXPECT_EQ(delegate->resps.size(), 1u);
}

TEST(WeChatCheckStepResult, DescribesItself) {
    // The flag prints as 1, and an empty suggestion keeps its label.
    EXPECT_EQ(WXCheckULStepResult(true, "check passed", "").description(),
              "WXCheckULStepResult[success: 1, errorInfo: check passed, suggestion: ]");
}

}  // namespace self_check_tests
