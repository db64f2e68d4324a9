/*
 * Checks the stateless helpers first, from version comparison to digests, then those that read the
 * screen, windows, controllers and bundle from process-wide platform objects. The second group
 * runs on a fixture that installs recording services before each test and removes them afterwards,
 * because these helpers look up shared state instead of taking it as arguments. The bundle test
 * also puts back the main bundle path it replaced.
 */
#include <gtest/gtest.h>

#include <climits>
#include <fstream>

#include "connectors/alipay/tests/RecordingServices.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "platform/Bundle.hpp"
#include "platform/Device.hpp"
#include "platform/Image.hpp"
#include "platform/UIApplication.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace tools_tests {

namespace {

using alipay::MMPColor;
using alipay::MMPTools;
using platform::CGRectMake;

TEST(AlipayTools, VersionComparisonReadsComponentsAsSaturatedIntegers) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.2", "1.2.0", 0},
        {"1.10", "1.9", 1},
        {"2", "10", -1},
        {"1.a", "1.0", 0},
        {"", "0.0", 0},
        {" 3.-1", "3.0", -1},
        {"1.+2x", "1.2", 0},
        // Components beyond the long range saturate instead of wrapping.
        {"99999999999999999999", "1", 1},
        {"1.99999999999999999999", "1.9223372036854775807", 0},
        {"-99999999999999999999", "-9223372036854775808", 0},
        {"-99999999999999999999", "0", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MMPTools::compareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must negate the answer, so each row also checks the opposite
        // order.
        EXPECT_EQ(MMPTools::compareVersion(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(AlipayTools, UrlCodingEscapesTheReservedSetAndDecodesPlusAsBlank) {
    EXPECT_EQ(MMPTools::urlEncode("a b/c"), "a%20b%2Fc");
    EXPECT_EQ(MMPTools::urlEncode("!*'();:@&=+$,/?%#[]-._~"),
              "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D-._~");
    EXPECT_EQ(MMPTools::urlEncode("\xE6\x94\xAF"), "%E6%94%AF");

    // A bare plus becomes a blank while %2B becomes a plus, so pluses must be replaced before the
    // escapes are decoded; the other order would blank the decoded plus too.
    EXPECT_EQ(MMPTools::urlDecode("a+b%2B"), "a b+");
    EXPECT_EQ(MMPTools::urlDecode(MMPTools::urlEncode("x=1&y=\xE6\x94\xAF")), "x=1&y=\xE6\x94\xAF");
    // One bad or cut-off escape voids the whole result; no partly decoded text comes back.
    EXPECT_EQ(MMPTools::urlDecode("%zz"), std::nullopt);
    EXPECT_EQ(MMPTools::urlDecode("abc%4"), std::nullopt);
    EXPECT_EQ(MMPTools::urlDecode("%FF"), std::nullopt);  // not UTF-8
}

// The length is checked on the whole string and the first character may be anything, so "x108ee9"
// passes while the six characters of "108ee9" fail. Each later pair is one channel over 255: 8E
// gives 142 / 255. A pair without hex digits reads as 0 and does not reject the colour.
TEST(AlipayTools, HexColoursNeedSevenCharactersAndSkipTheFirst) {
    EXPECT_EQ(MMPTools::colorWithHexStr("#108EE9"), (MMPColor{16 / 255.0, 142 / 255.0, 233 / 255.0, 1}));
    EXPECT_EQ(MMPTools::colorWithHexStr("x108ee9"), MMPTools::colorWithHexStr("#108ee9"));
    EXPECT_EQ(MMPTools::colorWithHexStr("108ee9"), std::nullopt);
    EXPECT_EQ(MMPTools::colorWithHexStr("#108ee90"), std::nullopt);
    EXPECT_EQ(MMPTools::colorWithHexStr("#zz0000"), (MMPColor{0, 0, 0, 1}));

    EXPECT_DOUBLE_EQ(MMPTools::floatWithHexStr("ff"), 1.0);
    // An 0x prefix is skipped and reading stops at the first non-hex character, so "0x80zz" is
    // 0x80, or 128.
    EXPECT_DOUBLE_EQ(MMPTools::floatWithHexStr("0x80zz"), 128 / 255.0);
    EXPECT_DOUBLE_EQ(MMPTools::floatWithHexStr("g1"), 0.0);
    // Values too large for 32 bits are held at 4294967295 before the division, so the result is
    // not limited to 0..1.
    EXPECT_DOUBLE_EQ(MMPTools::floatWithHexStr("ffffffffffff"), 4294967295.0 / 255.0);
}

TEST(AlipayTools, JsonHelpersAnswerNilForWhatIsNotAnObjectOrDoesNotParse) {
    EXPECT_EQ(MMPTools::dictFromStr(R"({"a":1})"), (nlohmann::json{{"a", 1}}));
    // Arrays are accepted here, although strFromDict refuses to write one; a bare string is
    // refused both ways.
    EXPECT_EQ(MMPTools::dictFromStr("[1,2]"), (nlohmann::json{1, 2}));
    EXPECT_EQ(MMPTools::dictFromStr(""), std::nullopt);
    EXPECT_EQ(MMPTools::dictFromStr("{\"a\":"), std::nullopt);
    EXPECT_EQ(MMPTools::dictFromStr("\"text\""), std::nullopt);
    // The brackets balance, so this is valid JSON; it is the nesting depth that gets it refused.
    EXPECT_EQ(MMPTools::dictFromStr(std::string(10000, '[') + std::string(10000, ']')), std::nullopt);

    EXPECT_EQ(MMPTools::strFromDict({{"b", "x"}, {"a", 1}}), R"({"a":1,"b":"x"})");
    EXPECT_EQ(MMPTools::strFromDict(nlohmann::json::array({1})), std::nullopt);
    EXPECT_EQ(MMPTools::strFromDict("text"), std::nullopt);
    // The JSON library throws when it dumps a string that is not UTF-8, so the helper has to turn
    // that into nullopt.
    EXPECT_EQ(MMPTools::strFromDict({{"bad", std::string("\xFF")}}), std::nullopt);
}

TEST(AlipayTools, DigestsAreLowerCaseHex) {
    EXPECT_EQ(MMPTools::MD5StringFromData(std::string("abc")), "900150983cd24fb0d6963f7d28e17f72");
    // Empty input has no MD5 result here, whereas sha256Value returns the regular digest of zero
    // bytes.
    EXPECT_EQ(MMPTools::MD5StringFromData(MMPTools::Bytes{}), std::nullopt);
    EXPECT_EQ(MMPTools::sha256Value("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(MMPTools::sha256Value(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

class AlipayToolsWindows : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        services = alipaytest::RecordingServices::install();
    }
    void TearDown() override {
        // The services are global, so they are cleared before the platform goes down and the next
        // test cannot reach this test's recorder.
        alipay::ConnectorServices::set(nullptr);
        PlatformTest::TearDown();
    }
    std::shared_ptr<alipaytest::RecordingServices> services;
};

TEST_F(AlipayToolsWindows, ScreenRectPutsTheSmallerSideFirst) {
    platform::Device::currentDevice().modify([](auto& p) { p.screenBounds = {0, 0, 812.6, 375}; });
    // Swapped sides lose their fraction, 812.6 becoming 812; sides already in order are passed on
    // unchanged, as the 812.5 below shows.
    EXPECT_EQ(MMPTools::screenRect(), CGRectMake(0, 0, 375, 812));
    platform::Device::currentDevice().modify([](auto& p) { p.screenBounds = {0, 0, 375, 812.5}; });
    EXPECT_EQ(MMPTools::screenRect(), CGRectMake(0, 0, 375, 812.5));
}

TEST_F(AlipayToolsWindows, KeyWindowPrefersTheTargetThenAFullScreenFirstWindowThenTheKeyWindow) {
    const auto screen = platform::UIScreen::mainScreen().bounds();
    auto first = std::make_shared<platform::UIWindow>(screen);
    auto key = std::make_shared<platform::UIWindow>(screen);
    auto& app = platform::UIApplication::shared();
    app.addWindow(first);
    key->makeKeyAndVisible();
    ASSERT_EQ(app.windows().size(), 2u);

    // The first window wins although another one is key, because it is visible and fills the
    // screen. Losing either property, as the next steps do in turn, hands the choice to the key
    // window.
    EXPECT_EQ(MMPTools::keyWindow(), first);
    first->hidden = true;
    EXPECT_EQ(MMPTools::keyWindow(), key);
    first->hidden = false;
    first->frame = CGRectMake(0, 0, 100, 100);
    EXPECT_EQ(MMPTools::keyWindow(), key);

    auto target = std::make_shared<platform::UIWindow>(CGRectMake(0, 0, 10, 10));
    // The target supplied by the services wins even at 10 by 10 points and without having been
    // added to the application.
    services->window = target;
    EXPECT_EQ(MMPTools::keyWindow(), target);
    EXPECT_EQ(alipay::UIViewControllerAPEX::apCurrentWindow(), target);

    first.reset();  // a window that is gone leaves the list
    EXPECT_EQ(app.windows(), std::vector<std::shared_ptr<platform::UIWindow>>{key});
}

TEST_F(AlipayToolsWindows, TopControllerFollowsPresentationsFromTheRoot) {
    auto window = std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen().bounds());
    EXPECT_EQ(alipay::UIViewControllerAPEX::apCurrentTopViewController(), nullptr);
    auto root = std::make_shared<platform::UIViewController>();
    auto shown = std::make_shared<platform::UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    EXPECT_EQ(alipay::UIViewControllerAPEX::apCurrentTopViewController(), root);
    root->presentViewController(shown);
    EXPECT_EQ(alipay::UIViewControllerAPEX::apCurrentTopViewController(), shown);
}

TEST_F(AlipayToolsWindows, BundleImagesStayInsideTheConnectorBundle) {
    const auto bundle = root / "App.app";
    std::filesystem::create_directories(bundle / "AlipaySDK.bundle");
    auto png = platform::image::encodePNG(platform::image::solid(2, 3, 0xFF0000FF));
    ASSERT_TRUE(png);
    for (const char* name : {"AlipaySDK.bundle/back.png", "secret.png"}) {
        std::ofstream(bundle / name, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
    }
    const auto previous = platform::Bundle::mainBundle().path();
    platform::Bundle::mainBundle().setPath(bundle);

    auto image = alipay::UIImageAPEX::apex_imageFromBundleWithName("back.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 2);
    EXPECT_TRUE(alipay::UIImageAPEX::apex_imageFromBundleWithName("back"));
    EXPECT_FALSE(alipay::UIImageAPEX::apex_imageFromBundleWithName("missing.png"));
    // This path leads to a real, readable PNG one level above the connector bundle, so the empty
    // answer comes from refusing the path and not from a missing image.
    EXPECT_FALSE(alipay::UIImageAPEX::apex_imageFromBundleWithName("../secret.png"));

    auto filled = MMPTools::imageWithColor({1, 0, 0, 1}, {4, 2});
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->pixelWidth(), 4);
    EXPECT_EQ(filled->pixelHeight(), 2);
    EXPECT_FALSE(MMPTools::imageWithColor({1, 0, 0, 1}, {0, 2}));
    platform::Bundle::mainBundle().setPath(previous);
}

}  // namespace

}  // namespace tools_tests
