// The ad component's mini-program bridge, played as the ad component plays
// it: found by class name and called through its protocol.
#include "CommerceFixture.hpp"
#include "plugins/commerce/share/QVKivAdWmApi.hpp"

namespace ad_mini_program_tests {

using nlohmann::json;

namespace {

// Keeps one entry per answer, in order of arrival. An answer without an ext message is stored as
// nullopt rather than skipped, so the length of the list is also the number of calls.
class AdDelegate : public QVKivAdWxApiProtocol {
public:
    void wxApiOnResp(const std::optional<std::string>& extMsg) override { heard.push_back(extMsg); }
    std::vector<std::optional<std::string>> heard;
};

class AdMiniProgramTest : public qvtest::CommerceTest {
protected:
    // The app id goes into the bundle info before the object is created. The class is then reached
    // only by its name and the protocol cast, so a lost registration or a dropped protocol stops
    // here instead of failing inside a test.
    void SetUp() override {
        CommerceTest::SetUp();
        setInfo(std::string(qvtest::kWxAppID));
        auto* cls = platform::classFromString("QVKivAdWmApi");
        ASSERT_NE(cls, nullptr);
        EXPECT_TRUE(platform::ObjectRuntime::shared().conformsTo(cls, "QVKivAdWmSDKProtocol"));
        object = cls->createInstance();
        api = std::dynamic_pointer_cast<QVKivAdWmSDKProtocol>(object);
        ASSERT_NE(api, nullptr);
        delegate = std::make_shared<AdDelegate>();
    }
    // The same object seen from the connector's side. Through this cast a test can hand it an
    // answer directly, with no launch before it.
    std::shared_ptr<wechat::WXApiDelegate> sdkSide() { return std::dynamic_pointer_cast<wechat::WXApiDelegate>(object); }

    platform::Id object;
    std::shared_ptr<QVKivAdWmSDKProtocol> api;
    std::shared_ptr<AdDelegate> delegate;
};

TEST_F(AdMiniProgramTest, TypeNamesMapToTheSDKsTypes) {
    // Only the exact texts "1" and "2" select another type. An unknown number, a missing name, an
    // empty one and " 1" with its leading space fall back to 0, so nothing is trimmed.
    const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
        {"0", 0}, {"1", 1}, {"2", 2}, {"3", 0}, {std::nullopt, 0}, {"", 0}, {" 1", 0}};
    for (const auto& [name, type] : cases) EXPECT_EQ(QVKivAdWmApi::getMiniProgramType(name), type) << name.value_or("(none)");
}

TEST_F(AdMiniProgramTest, LaunchPassesTheSDKsAnswerAndSendsWithoutACompletion) {
    EXPECT_TRUE(api->registerApp(qvtest::kWxAppID, qvtest::kWxLink, delegate));
    struct Case {
        const char* name;
        bool installed;
        bool refuse;
        bool expected;
    };
    const Case cases[] = {{"opens", true, false, true}, {"refuses", true, true, false}, {"missing", false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wechatApp(c.installed, c.refuse, 0, false);
        EXPECT_EQ(api->isWXAppInstalled(), c.installed);
        std::vector<bool> got;
        // The completion writes to a local by reference, so the loop has to be drained before this
        // pass ends. Comparing the whole list then checks the value and that the completion ran
        // exactly once.
        api->launchMiniProgram("gh_123", "pages/index", "1", [&](bool ok) { got.push_back(ok); });
        platform::MainLoop::shared().runUntilIdle();
        EXPECT_EQ(got, std::vector<bool>{c.expected});
    }
    wechatApp(true, false, 0, false);
    // Counted relative to what was received so far, because the launches of the loop above may
    // already be in the list.
    const auto before = platform::SimulatedWeChat::shared().received().size();
    api->launchMiniProgram("gh_123", "pages/index", std::nullopt, nullptr);
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(platform::SimulatedWeChat::shared().received().size(), before + 1);
}

TEST_F(AdMiniProgramTest, OnlyLaunchAnswersReachTheDelegateWhileItLives) {
    api->registerApp(qvtest::kWxAppID, qvtest::kWxLink, delegate);
    auto failed = std::make_shared<wechat::WXLaunchMiniProgramResp>();
    failed->setErrCode(-1);
    auto withMsg = std::make_shared<wechat::WXLaunchMiniProgramResp>();
    withMsg->setExtMsg(std::string("ext"));
    // Three answers go in and two come out: the failed launch is heard as nullopt despite its code
    // -1, the payment answer is passed over, and the last brings "ext".
    sdkSide()->onResp(failed);
    sdkSide()->onResp(std::make_shared<wechat::PayResp>());
    sdkSide()->onResp(withMsg);
    EXPECT_EQ(delegate->heard, (std::vector<std::optional<std::string>>{std::nullopt, std::string("ext")}));

    delegate.reset();
    sdkSide()->onResp(withMsg);  // nothing left to call, nothing touched
}

}  // namespace

}  // namespace ad_mini_program_tests
