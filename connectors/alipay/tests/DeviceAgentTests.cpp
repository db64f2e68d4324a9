/*
 * Checks the semicolon-separated user agent that UIDeviceAPEX builds from the device profile, the
 * keychain, the user defaults and the stored token. The tests first set those sources, then build
 * the agent and either compare the whole text or split it with fields() and look at single
 * positions. The sources are shared by the whole process, so the fixture resets the device and the
 * keychain bindings before a test. Other tests call the parts directly: identifiers, tid and
 * client key, and the network, kernel and system names.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/tests/TokenTestSupport.hpp"
#include "connectors/alipay/gateway/APDeviceTidStore.hpp"
#include "connectors/alipay/gateway/APKKeychainBindings.hpp"
#include "connectors/alipay/gateway/APKKeychainBindingsController.hpp"
#include "connectors/alipay/gateway/UIDeviceAPEX.hpp"
#include "platform/Device.hpp"
#include "platform/Keychain.hpp"
#include "platform/UserDefaults.hpp"

namespace device_agent_tests {

using alipay::UIDeviceAPEX;

namespace {

// A device on a fresh sandbox with a loopback risk gateway (the user agent
// starts token tasks).
class DeviceAgentTest : public tokentest::TokenTest {
protected:
    void SetUp() override {
        TokenTest::SetUp();
        platform::Device::currentDevice().reset();
        alipay::APKKeychainBindingsController::sharedKeychainBindingsController().makeAfresh();
    }
    // Building an agent starts token tasks, so what they left on the main loop has to run before
    // the device and the base fixture's sandbox go away; otherwise it could run during the next
    // test.
    void TearDown() override {
        platform::MainLoop::shared().runUntilIdle();
        platform::Device::currentDevice().reset();
        TokenTest::TearDown();
    }

    static alipay::APKKeychainBindings& keychain() { return alipay::APKKeychainBindings::sharedKeychainBindings(); }
    static platform::UserDefaults& defaults() { return platform::UserDefaults::standardUserDefaults(); }

    // The 27 fields of a user agent.
    static std::vector<std::string> fields(const std::string& agent) {
        const std::string head = std::string("Msp/") + UIDeviceAPEX::kVersion + " (";
        // Searching backwards from position 0 can match at the very start alone, so this is a
        // prefix test.
        EXPECT_EQ(agent.rfind(head, 0), 0u) << agent;
        EXPECT_EQ(agent.back(), ')');
        const std::string inner = agent.substr(head.size(), agent.size() - head.size() - 1);
        // Starting with one empty field keeps empty values: 26 semicolons give 27 fields, and
        // "a;;b" gives "a", "" and "b".
        std::vector<std::string> out(1);
        for (char c : inner) {
            if (c == ';') out.emplace_back();
            else out.back().push_back(c);
        }
        return out;
    }

    static bool isIdentifierText(const std::string& s, std::size_t length) {
        if (s.size() != length) return false;
        for (char c : s)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
        return true;
    }
};

}  // namespace

TEST_F(DeviceAgentTest, BothFormsOfASetDeviceReadExactly) {
    // Semicolons and brackets inside a value would shift or end the fields. The expected texts
    // have them stripped: "Cafe;(Guest)" reads CafeGuest and the token "TO;KEN(1)" reads TOKEN1.
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) {
        p.wifiSSID = "Cafe;(Guest)";
        p.wifiBSSID = "a0:b1:c2:d3:e4:f5";
    });
    // 30 characters, which the agent splits into two fields of 15: 0123456789abcde and
    // fghijklmnopqrst.
    keychain().setString("0123456789abcdefghijklmnopqrst", UIDeviceAPEX::kUdidKey);
    keychain().setString("imei00000000001", UIDeviceAPEX::kVirtualImeiKey);
    keychain().setString("imsi00000000001", UIDeviceAPEX::kVirtualImsiKey);
    defaults().setObject("clientkey1", alipay::APDeviceTidStore::kClientKeyKey);
    defaults().setObject("shop;(x)", UIDeviceAPEX::kPaymentTypeKey);
    storeResult("APDID-1", "hash", "TO;KEN(1)", "1683612187000");
    apsec::testing::forgetProcessState();

    EXPECT_EQ(UIDeviceAPEX::userAgent(),
              "Msp/15.8.30 (iOS 17.0;Darwin 14.0.0;en_US;http;393*852;16.0;wifi;-1;-1;1;0123456789abcde;"
              "fghijklmnopqrst;clientkey1;APPLE;iPhone15,2;false;00:00:00:00:00:00;-1;-1;sdk-ios-lite_shopx;"
              "imsi00000000001;imei00000000001;CafeGuest;a0:b1:c2:d3:e4:f5;;;TOKEN1)");
    // The form without Wi-Fi empties the network type, the network name and the BSSID, positions
    // 6, 22 and 23 from zero, but keeps their semicolons, so the later fields stay in place.
    EXPECT_EQ(UIDeviceAPEX::userAgentWithoutWifiInfo(),
              "Msp/15.8.30 (iOS 17.0;Darwin 14.0.0;en_US;http;393*852;16.0;;-1;-1;1;0123456789abcde;"
              "fghijklmnopqrst;clientkey1;APPLE;iPhone15,2;false;00:00:00:00:00:00;-1;-1;sdk-ios-lite_shopx;"
              "imsi00000000001;imei00000000001;;;;;TOKEN1)");

    // Off Wi-Fi the full form keeps 27 fields with the network fields empty
    // of Wi-Fi names; a package manager's files turn field 16 on.
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) {
        p.network = platform::NetworkType::cellular;
        p.radioAccessTechnology = platform::CTRadioAccessTechnologyLTE;
        p.systemFiles = {"/Applications/Cydia.app"};
        p.machine = "iPad(8;1)";
    });
    const auto f = fields(UIDeviceAPEX::userAgent());
    ASSERT_EQ(f.size(), 27u);
    EXPECT_EQ(f[6], "lte");
    EXPECT_EQ(f[14], "iPad81");
    // The index counts from zero: 15 here is the field 16 of the comment above.
    EXPECT_EQ(f[15], "true");
    EXPECT_EQ(f[22], "");
    EXPECT_EQ(f[23], "");
}

TEST_F(DeviceAgentTest, EachBuildStartsATokenTaskWithTheTid) {
    alipay::APDeviceTidStore::saveTid("TIDTIDTID7", "clientkey1");
    (void)UIDeviceAPEX::userAgentWithoutWifiInfo();
    // The agent's text is thrown away; what counts is the token task its build starts. The request
    // is awaited first, then the main loop runs, so that work queued there is done before the
    // calls are read.
    ASSERT_TRUE(gateway->waitForRequests(1));
    platform::MainLoop::shared().runUntilIdle();
    const auto reports = calls(tokentest::kReportOperation);
    ASSERT_FALSE(reports.empty());
    // Looks through the whole parameter text, so the check does not depend on which field carries
    // the tid.
    EXPECT_NE(reports.front().params.dump().find("TIDTIDTID7"), std::string::npos);
}

TEST_F(DeviceAgentTest, UdidIsMadeOnceKeptAcrossRestartsAndReplacedWhenUnfit) {
    const auto first = fields(UIDeviceAPEX::userAgentWithoutWifiInfo());
    const auto second = fields(UIDeviceAPEX::userAgentWithoutWifiInfo());
    EXPECT_EQ(first[10], second[10]);
    EXPECT_EQ(first[11], second[11]);
    const std::string udid = UIDeviceAPEX::udid();
    EXPECT_TRUE(isIdentifierText(udid, 30)) << udid;
    // The two agent fields are the halves of one identifier, characters 0 to 14 and 15 to 29.
    EXPECT_EQ(first[10], udid.substr(0, 15));
    EXPECT_EQ(first[11], udid.substr(15));
    // Virtual identifiers: 15 characters, kept.
    EXPECT_TRUE(isIdentifierText(UIDeviceAPEX::virtualImei(), 15));
    EXPECT_EQ(UIDeviceAPEX::virtualImsi(), UIDeviceAPEX::virtualImsi());

    // Stands for a restart: the keychain is reloaded and the bindings are made anew, so an equal
    // udid shows that it was stored and not merely remembered.
    platform::Keychain::shared().reload();
    alipay::APKKeychainBindingsController::sharedKeychainBindingsController().makeAfresh();
    EXPECT_EQ(UIDeviceAPEX::udid(), udid);

    // 29 characters, then 31 with a hyphen: neither is 30 letters and digits, so udid() has to
    // make a new one.
    for (const std::string unfit : {"0123456789abcdefghijklmnopqrs", "0123456789-abcdefghijklmnopqrst"}) {
        keychain().setString(unfit, UIDeviceAPEX::kUdidKey);
        const std::string fresh = UIDeviceAPEX::udid();
        EXPECT_TRUE(isIdentifierText(fresh, 30)) << unfit;
        // The replacement is written back; without that, the next call would meet the unfit value
        // again and make yet another udid.
        EXPECT_EQ(keychain().stringForKey(UIDeviceAPEX::kUdidKey), fresh);
    }
}

TEST_F(DeviceAgentTest, TidNeedsAClientKeyOfTenCharacters) {
    // Without a stored client key each user agent carries a fresh one.
    EXPECT_NE(fields(UIDeviceAPEX::userAgentWithoutWifiInfo())[12],
              fields(UIDeviceAPEX::userAgentWithoutWifiInfo())[12]);

    // Nine characters are one too few, and the pair is refused as a whole: neither the tid in the
    // keychain nor the client key in the user defaults is written.
    UIDeviceAPEX::saveTid("T-1", "123456789");
    EXPECT_FALSE(UIDeviceAPEX::tid().has_value());
    EXPECT_FALSE(keychain().stringForKey("tid").has_value());
    EXPECT_TRUE(defaults().objectForKey("clientKey").is_null());

    UIDeviceAPEX::saveTid("T-2", "1234567890");
    EXPECT_EQ(UIDeviceAPEX::tid(), "T-2");
    EXPECT_EQ(UIDeviceAPEX::clientKey(), "1234567890");
    UIDeviceAPEX::clearTid();
    EXPECT_FALSE(UIDeviceAPEX::tid().has_value());
}

TEST_F(DeviceAgentTest, NetworkKernelAndOsTables) {
    auto& device = platform::Device::currentDevice();
    struct Row {
        const char* technology;
        const char* version;
        const char* expected;
    };
    // NR has no short name and comes back as the platform's own constant, an empty technology
    // reads unknown, and system version 6.1 gives 3g even with LTE set.
    const Row rows[] = {
        {platform::CTRadioAccessTechnologyGPRS, "17.0", "gprs"},
        {platform::CTRadioAccessTechnologyEdge, "17.0", "edge"},
        {platform::CTRadioAccessTechnologyWCDMA, "17.0", "wcdma"},
        {platform::CTRadioAccessTechnologyHSDPA, "17.0", "hsdpa"},
        {platform::CTRadioAccessTechnologyHSUPA, "17.0", "hsupa"},
        {platform::CTRadioAccessTechnologyCDMA1x, "17.0", "cdma1x"},
        {platform::CTRadioAccessTechnologyCDMAEVDORev0, "17.0", "cdmaev0"},
        {platform::CTRadioAccessTechnologyCDMAEVDORevA, "17.0", "cdmaeva"},
        {platform::CTRadioAccessTechnologyCDMAEVDORevB, "17.0", "cdmaevb"},
        {platform::CTRadioAccessTechnologyeHRPD, "17.0", "hrpd"},
        {platform::CTRadioAccessTechnologyLTE, "17.0", "lte"},
        {platform::CTRadioAccessTechnologyNR, "17.0", platform::CTRadioAccessTechnologyNR},
        {"", "17.0", "unknown"},
        {platform::CTRadioAccessTechnologyLTE, "6.1", "3g"},
    };
    for (const auto& row : rows) {
        device.modify([&](platform::DeviceProfile& p) {
            p.network = platform::NetworkType::cellular;
            p.radioAccessTechnology = row.technology;
            p.systemVersion = row.version;
        });
        EXPECT_EQ(UIDeviceAPEX::networkType(), row.expected) << row.technology << " " << row.version;
    }
    device.modify([](platform::DeviceProfile& p) { p.network = platform::NetworkType::wifi; });
    EXPECT_EQ(UIDeviceAPEX::networkType(), "wifi");
    // modify changes just the fields it sets, so the device still has version 6.1 and LTE from the
    // last row.
    device.modify([](platform::DeviceProfile& p) { p.wifiSSID = ""; });
    EXPECT_EQ(UIDeviceAPEX::networkType(), "3g");  // a Wi-Fi path without a network name

    // Versions below 6 give Darwin 11, 6.x gives 13, 7 and later give 14, and an empty version
    // counts as the oldest. "17.2" shows that the major version is compared as a number: as text
    // it would sort before "6.0".
    const std::pair<const char*, const char*> kernels[] = {
        {"5.1.1", "Darwin 11.0.0"}, {"6.0", "Darwin 13.0.0"}, {"6.9", "Darwin 13.0.0"}, {"7.0", "Darwin 14.0.0"},
        {"17.2", "Darwin 14.0.0"},  {"", "Darwin 11.0.0"}};
    for (const auto& [version, kernel] : kernels) {
        device.modify([&](platform::DeviceProfile& p) { p.systemVersion = version; });
        EXPECT_EQ(UIDeviceAPEX::kernelName(), kernel) << version;
    }

    device.modify([](platform::DeviceProfile& p) {
        p.systemVersion = "16.4";
        p.idiom = platform::UserInterfaceIdiom::pad;
    });
    EXPECT_EQ(UIDeviceAPEX::osVersion(), "iPad 16.4");
    device.modify([](platform::DeviceProfile& p) { p.idiom = platform::UserInterfaceIdiom::phone; });
    EXPECT_EQ(UIDeviceAPEX::osVersion(), "iOS 16.4");
}

TEST_F(DeviceAgentTest, SafeStringsLoseFieldSeparators) {
    EXPECT_EQ(UIDeviceAPEX::getSafeString(std::optional<std::string>("a;b(c)d")), "abcd");
    EXPECT_EQ(UIDeviceAPEX::getSafeString(std::optional<std::string>()), "");
    // JSON that is not a string becomes empty text, as an absent value does, so the field stays in
    // the agent with nothing in it.
    EXPECT_EQ(UIDeviceAPEX::getSafeString(nlohmann::json(5)), "");
    EXPECT_EQ(UIDeviceAPEX::getSafeString(nlohmann::json("x;y")), "xy");
}

}  // namespace device_agent_tests
