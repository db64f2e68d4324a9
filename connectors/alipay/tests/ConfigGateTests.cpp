/*
 * Exercises APConfig, which keeps a configuration in the user defaults and decides per device
 * whether a switch is on. The first characters of the stored identifier become a number, and
 * isEnable compares it with the threshold text of a switch; isEnableForKey does so for a
 * configured value. updateConfig writes through to the store, and reloadFromStore reads it back.
 * The tests share one APConfig object, so each sets the identifier before it asks for a switch.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "APSecSecuritySDK/Sources/utdid/UTDevice.hpp"
#include "connectors/alipay/gateway/APConfig.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace config_gate_tests {

namespace {

using alipay::APConfig;
using nlohmann::json;

class AlipayConfigGates : public qvtest::PlatformTest {
protected:
    // Plants the identifier where APConfig looks first, so that a test chooses the device number:
    // 00000 gives 0, 00001 gives 1.
    static void useIdentifier(const std::string& id) {
        platform::UserDefaults::standardUserDefaults().setObject(id, APConfig::kUtdidKey);
    }
    static json stored(const char* key) { return platform::UserDefaults::standardUserDefaults().objectForKey(key); }
};

// The most significant digit comes first; A counts 10, a counts 36, + is 62 and / is 63. So zz is
// 61 * 64 + 61 = 3965. An empty text is 0, while one character outside the table voids the whole
// number.
TEST_F(AlipayConfigGates, NumeralDigitsRunThroughDigitsUpperLowerPlusSlash) {
    const struct {
        std::string text;
        // The twelve-digit case is 64 to the 11th, or 2 to the 66th, whose low 64 bits are all
        // zero.
        std::optional<std::int64_t> value;
    } cases[] = {
        {"00001", 1},        {"00010", 64},        {"10000", 16777216}, {"", 0},
        {"zz", 61 * 64 + 61}, {"+/", 62 * 64 + 63}, {"A", 10},           {"a", 36},
        {"0-001", std::nullopt}, {"0000=", std::nullopt},
        // Past ten digits the number wraps instead of overflowing.
        {"100000000000", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(APConfig::c64to10(c.text), c.value) << c.text;
}

// A switch is on when its threshold is at least the device number modulo 10000. For 10000abcdef
// that remainder is 7216, so 7216 is on and 7215 off. A threshold of 9999 or more is on for every
// device, a negative one for none.
TEST_F(AlipayConfigGates, SwitchRuleComparesTheThresholdWithTheDeviceNumber) {
    const struct {
        // Five characters alone are too short: 00001 counts as 0 and is on at threshold 0, where
        // 00001abcdef is off.
        std::string identifier;  // the first five characters make the device number
        // Read as a leading integer, with blanks before it and text after it ignored. A number too
        // large to hold keeps its sign instead of wrapping.
        json value;
        bool on;
    } cases[] = {
        {"10000abcdef", "10000", true},  // 16777216 ≡ 7216
        {"10000abcdef", "9999", true},
        {"10000abcdef", "7216", true},
        {"10000abcdef", "7215", false},
        {"10000abcdef", " 8000 tail", true},
        {"10000abcdef", "99999999999999999999999", true},
        {"00000abcdef", "-1", false},
        {"00000abcdef", "-99999999999999999999999", false},
        {"00000abcdef", "0", true},
        {"00001abcdef", "0", false},
        {"00001abcdef", "abc", false},  // no digits reads as 0
        {"00000abcdef", 10000, false},  // only texts are switches
        {"00000abcdef", json::object(), false},
        {"00000abcdef", nullptr, false},
        // No device number (short, or outside the table) counts as 0.
        {"00001", "0", true},
        {"0000-1abcde", "0", true},
    };
    for (const auto& c : cases) {
        useIdentifier(c.identifier);
        EXPECT_EQ(APConfig::isEnable(c.value), c.on) << c.identifier << " " << c.value;
    }
    useIdentifier("00001abcdef");
    EXPECT_EQ(APConfig::factor(), 1);
}

TEST_F(AlipayConfigGates, UpdatesKeepTheConfigurationAndLaunchSchemesAndIgnoreErrors) {
    useIdentifier("00000abcdef");
    auto& config = APConfig::shared();
    EXPECT_FALSE(config.isEnableForKey("disable_wappay"));
    EXPECT_EQ(config.valueForKey("tbreturl"), std::nullopt);

    config.updateConfig({{"disable_wappay", "0"},
                         {"tbreturl", "https://r.example/"},
                         {"dropped", nullptr},
                         {"nested", {{"a", nullptr}, {"b", json::array({1, nullptr})}}},
                         {"launchAppSwitch", json::array({{{"scheme", "alipays"}}, 7, {{"x", 1}}, {{"scheme", 3}},
                                                          {{"scheme", "alipay"}}})}});
    EXPECT_TRUE(config.isEnableForKey("disable_wappay"));
    EXPECT_FALSE(config.isEnableForKey(""));
    EXPECT_EQ(config.valueForKey("tbreturl"), json("https://r.example/"));
    EXPECT_EQ(config.valueForKey(""), std::nullopt);
    // The 7, the entry without a scheme and the one whose scheme is a number are skipped; the
    // others keep their order.
    EXPECT_EQ(stored(APConfig::kLaunchSchemeKey), json::array({"alipays", "alipay"}));
    EXPECT_FALSE(stored(APConfig::kConfigKey).contains("dropped"));
    EXPECT_EQ(stored(APConfig::kConfigKey)["nested"], (json{{"b", json::array({1})}}));

    // Error answers and values that are no dictionary leave it all in force.
    json deep = json::array();
    // Builds a nesting that updateConfig refuses. The whole update is refused with it, including
    // the disable_wappay beside it.
    for (int i = 0; i < 200; ++i) deep = json::array({std::move(deep)});
    for (const json& ignored : {json{{"error", "busy"}, {"disable_wappay", "-1"}}, json(nullptr), json(3),
                                json::array({1}), json("x"), json{{"disable_wappay", "-1"}, {"deep", deep}}}) {
        config.updateConfig(ignored);
        EXPECT_TRUE(config.isEnableForKey("disable_wappay")) << ignored.type_name();
    }
    EXPECT_EQ(stored(APConfig::kConfigKey)["disable_wappay"], "0");

    // A later configuration replaces the whole one; a scheme entry that is no list goes.
    config.updateConfig({{"launchAppSwitch", {{"scheme", "alipays"}}}});
    EXPECT_EQ(config.valueForKey("tbreturl"), std::nullopt);
    EXPECT_TRUE(stored(APConfig::kLaunchSchemeKey).is_null());
}

TEST_F(AlipayConfigGates, TheStoredConfigurationAnswersInTheNextRun) {
    useIdentifier("00000abcdef");
    APConfig::shared().updateConfig({{"deg_log_mcgw", "10000"}, {"configQueryInterval", "30"}});
    // The defaults must be reread from disk before APConfig rereads the defaults; in the other
    // order it would see only what was still in memory.
    platform::UserDefaults::standardUserDefaults().reloadFromDisk();
    APConfig::shared().reloadFromStore();
    EXPECT_TRUE(APConfig::shared().isEnableForKey("deg_log_mcgw"));
    EXPECT_EQ(APConfig::shared().valueForKey("configQueryInterval"), json("30"));
}

TEST_F(AlipayConfigGates, TheDeviceIdentifierIsAskedOnceAndCached) {
    EXPECT_TRUE(stored(APConfig::kUtdidKey).is_null());
    const std::string id = APConfig::utdid();
    EXPECT_EQ(id, apsec::UTDevice::utdid());
    EXPECT_EQ(stored(APConfig::kUtdidKey), json(id));
    useIdentifier("cachedIdentifier");
    EXPECT_EQ(APConfig::utdid(), "cachedIdentifier");
}

TEST_F(AlipayConfigGates, ReadersOnManyThreadsSeeWholeConfigurationsWhileUpdatesLand) {
    useIdentifier("00000abcdef");
    auto& config = APConfig::shared();
    const json first = {{"gate", "10000"}, {"tbreturl", "https://one/"}};
    const json second = {{"gate", "-1"}, {"tbreturl", "https://two/"}};
    // Set before the readers start, because a missing tbreturl counts as torn.
    config.updateConfig(first);
    std::atomic<bool> torn{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                const auto url = config.valueForKey("tbreturl");
                if (!url || (*url != "https://one/" && *url != "https://two/")) torn = true;
                config.isEnableForKey("gate");
            }
        });
    }
    // Odd rounds write first and the last round is 39, so the final check can expect the gate at
    // 10000, which is on.
    for (int i = 0; i < 40; ++i) config.updateConfig(i % 2 ? first : second);
    for (auto& r : readers) r.join();
    EXPECT_FALSE(torn);
    EXPECT_TRUE(config.isEnableForKey("gate"));
}

}  // namespace

}  // namespace config_gate_tests
