/*
 * Checks the keychain bindings and their controller by writing through them, then reading back
 * twice: through the bindings, which may answer from a memory copy, and straight from the
 * keychain, which shows what was really stored. Comparing the two separates a stored text from one
 * that lives only in memory. Both objects are process-wide singletons, so set-up has to name the
 * bundle and make the controller afresh before a test touches a key. Injected keychain failures
 * are counted, which makes the order of calls after arming one significant.
 */
#include <gtest/gtest.h>

#include <thread>

#include "connectors/alipay/gateway/APKKeychainBindings.hpp"
#include "connectors/alipay/gateway/APKKeychainBindingsController.hpp"
#include "platform/Bundle.hpp"
#include "platform/Keychain.hpp"
#include "platform/Sandbox.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace keychain_binding_tests {

namespace {

using alipay::APKKeychainBindings;
using alipay::APKKeychainBindingsController;
using nlohmann::json;

class AlipayKeychainBindings : public qvtest::PlatformTest {
protected:
    // The identifier set here is the service name that item() and changeOutside() search by. If
    // the two differ, the direct lookups find nothing even though the bindings have stored the
    // text.
    void SetUp() override {
        qvtest::PlatformTest::SetUp();
        platform::Bundle::mainBundle().setInfoDictionary({{"CFBundleIdentifier", "com.example.shop"}});
        controller().makeAfresh();
    }
    void TearDown() override {
        platform::Bundle::mainBundle().setInfoDictionary(json::object());
        qvtest::PlatformTest::TearDown();
    }
    static APKKeychainBindingsController& controller() {
        return APKKeychainBindingsController::sharedKeychainBindingsController();
    }
    static APKKeychainBindings& bindings() { return APKKeychainBindings::sharedKeychainBindings(); }

    // The stored item's attributes and data, or null when there is none.
    static json item(const std::string& key) {
        json result;
        const json query{{platform::kSecClass, platform::kSecClassGenericPassword},
                         {platform::kSecAttrService, "com.example.shop"},
                         {platform::kSecAttrAccount, key},
                         {platform::kSecReturnAttributes, true},
                         {platform::kSecReturnData, true}};
        // Every failing status becomes null, not just a missing item, so a null here means "could
        // not be read".
        if (platform::SecItemCopyMatching(query, &result) != platform::errSecSuccess) return nullptr;
        return result;
    }
    // The data is held as JSON binary. Given a null item, at() throws, so a missing item ends the
    // test with an exception instead of a text mismatch.
    static std::string dataText(const json& item) {
        const auto& b = item.at(platform::kSecValueData).get_binary();
        return std::string(b.begin(), b.end());
    }
    static void changeOutside(const std::string& key, const std::string& text) {
        const json query{{platform::kSecClass, platform::kSecClassGenericPassword},
                         {platform::kSecAttrService, "com.example.shop"},
                         {platform::kSecAttrAccount, key}};
        const json change{{platform::kSecValueData, json::binary_t(std::vector<std::uint8_t>(text.begin(), text.end()))}};
        // A failed ASSERT leaves only this helper; the calling test carries on with the old text
        // in place.
        ASSERT_EQ(platform::SecItemUpdate(query, change), platform::errSecSuccess);
    }
};

TEST_F(AlipayKeychainBindings, KeyPathWritesStoreUnderTheBundleServiceAndRemoveDeletes) {
    bindings().setObject(std::string("T-1"), "tid");
    EXPECT_EQ(bindings().objectForKey("tid"), "T-1");
    const json stored = item("tid");
    ASSERT_TRUE(stored.is_object());
    EXPECT_EQ(dataText(stored), "T-1");
    EXPECT_EQ(stored[platform::kSecAttrAccessible], "aku");

    // Replacing keeps one item; the direct store uses the plainer accessibility.
    bindings().setString(std::string("T-2"), "tid");
    EXPECT_EQ(dataText(item("tid")), "T-2");
    EXPECT_TRUE(controller().storeString(std::string("K"), "public_key"));
    EXPECT_EQ(item("public_key")[platform::kSecAttrAccessible], "ak");
    EXPECT_EQ(controller().stringForKey("public_key"), "K");

    bindings().removeObjectForKey("tid");
    EXPECT_TRUE(item("tid").is_null());
    EXPECT_EQ(bindings().objectForKey("tid"), std::nullopt);
    EXPECT_EQ(controller().valueForKeyPath("tid"), std::nullopt);  // not a "values." path
}

TEST_F(AlipayKeychainBindings, AnEqualTextNeverWritesAndAFailedWriteGivesBackTheOlderItem) {
    auto& keychain = platform::Keychain::shared();
    bindings().setObject(std::string("old"), "udid");
    // Baseline taken after the first successful write. It must hold through both later calls,
    // because neither the skipped nor the refused write adds to the count.
    const auto writes = keychain.writeCount();

    // The single failure stays armed through the equal write, which attempts nothing, and is used
    // up by the "new" write below.
    keychain.failNextWrites(1);
    bindings().setObject(std::string("old"), "udid");  // equal: the refusing store is never reached
    EXPECT_EQ(keychain.writeCount(), writes);
    EXPECT_EQ(bindings().objectForKey("udid"), "old");

    bindings().setObject(std::string("new"), "udid");  // this one meets the refusal
    EXPECT_EQ(keychain.writeCount(), writes);
    EXPECT_EQ(bindings().objectForKey("udid"), "old");
    EXPECT_EQ(dataText(item("udid")), "old");
}

TEST_F(AlipayKeychainBindings, AFirstTextTheKeychainRefusedLivesOnlyInTheMemoryCopy) {
    auto& keychain = platform::Keychain::shared();
    keychain.failNextWrites(1);
    bindings().setObject(std::string("v1"), "vimei");
    EXPECT_TRUE(item("vimei").is_null());
    EXPECT_EQ(bindings().objectForKey("vimei"), "v1");
    keychain.reload();
    // The text outlives a keychain reload while item() finds nothing, so it can only come from the
    // memory copy; makeAfresh() then drops it.
    EXPECT_EQ(bindings().objectForKey("vimei"), "v1");

    controller().makeAfresh();
    EXPECT_EQ(bindings().objectForKey("vimei"), std::nullopt);

    // Another sandbox never sees this one's memory copy either.
    keychain.failNextWrites(1);
    bindings().setObject(std::string("v2"), "vimsi");
    platform::Sandbox::shared().removeTemporaryRoot();
    platform::Sandbox::shared().useTemporaryRoot();
    EXPECT_EQ(bindings().objectForKey("vimsi"), std::nullopt);
}

TEST_F(AlipayKeychainBindings, AnItemChangedOutsideIsSeenAndRefreshesTheMemoryCopy) {
    bindings().setObject(std::string("a"), "public_key");
    changeOutside("public_key", "b");
    // This read matters beyond its check: it is what replaces "a" with "b" in the memory copy
    // before the next read is made to fail.
    EXPECT_EQ(bindings().objectForKey("public_key"), "b");
    // The copy now holds "b": with the keychain refusing reads, it still answers "b".
    platform::Keychain::shared().failNextOperations(1, platform::errSecInteractionNotAllowed);
    EXPECT_EQ(bindings().objectForKey("public_key"), "b");
}

TEST_F(AlipayKeychainBindings, WritersAndReadersOnManyThreadsKeepEveryKeysLastText) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const std::string key = "k" + std::to_string(t);
            for (int i = 0; i < 30; ++i) {
                bindings().setObject(key + "-" + std::to_string(i), key);
                // Thread 3 wraps round to read k0. The result is ignored, since the neighbour may
                // not have written yet; the read is there to overlap with its writes.
                bindings().objectForKey("k" + std::to_string((t + 1) % 4));
            }
        });
    }
    // All writers must be finished before the checks. Each key has one writer counting from 0 to
    // 29, so its last text is certain, for example "k2-29".
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
        const std::string key = "k" + std::to_string(t);
        EXPECT_EQ(bindings().objectForKey(key), key + "-29");
        EXPECT_EQ(dataText(item(key)), key + "-29");
    }
}

}  // namespace

}  // namespace keychain_binding_tests
