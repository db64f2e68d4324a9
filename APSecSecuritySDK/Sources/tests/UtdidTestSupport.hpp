#pragma once
// Fixture for the identifier tests: a fresh sandbox and a process whose
// identifier caches are empty, with a relaunch and the keychain copy of the
// identifier store at hand.
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "platform/Keychain.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/PropertyList.hpp"
#include "platform/Sandbox.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace utdidtest {

class UtdidTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        qvtest::PlatformTest::SetUp();
        runtimeMark_ = platform::ObjectRuntime::shared().mark();
        forgetProcess();
    }
    // Classes a test registers (the identifier class) are forgotten after it.
    void TearDown() override {
        platform::ObjectRuntime::shared().rollback(runtimeMark_);
        qvtest::PlatformTest::TearDown();
    }

    // A new process on the same device: pending file writes land, then every
    // cache and once-guard is forgotten and the stores are read again.
    static void relaunch() {
        platform::MainLoop::shared().runUntilIdle();
        forgetProcess();
    }
    static void forgetProcess() {
        apsec::testing::forgetProcessState();
        platform::Keychain::shared().reload();
        platform::UserDefaults::standardUserDefaults().reloadFromDisk();
    }

    static nlohmann::json itemQuery(const std::string& identifier) {
        return {{platform::kSecClass, platform::kSecClassGenericPassword}, {platform::kSecAttrGeneric, identifier}};
    }
    // The keychain item of a store: its attributes, or nothing.
    static std::optional<nlohmann::json> keychainItem(const std::string& identifier) {
        auto query = itemQuery(identifier);
        query[platform::kSecReturnAttributes] = true;
        nlohmann::json found;
        if (platform::SecItemCopyMatching(query, &found) != platform::errSecSuccess) return std::nullopt;
        return found;
    }
    // The dictionary the keychain item of a store holds, or nothing.
    static std::optional<nlohmann::json> keychainDict(const std::string& identifier) {
        auto item = keychainItem(identifier);
        if (!item || !item->contains(platform::kSecAttrService)) return std::nullopt;
        const auto& text = item->at(platform::kSecAttrService).get_ref<const std::string&>();
        return platform::parsePropertyList(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    static std::filesystem::path storeFile(const std::string& identifier) {
        return platform::Sandbox::shared().documents() / ".UTSystemConfig" / identifier;
    }
    // The dictionary the store's file holds, or nothing.
    static std::optional<nlohmann::json> fileDict(const std::string& identifier) {
        return platform::readPropertyListFile(storeFile(identifier).string());
    }
    static std::size_t keychainWrites() { return platform::Keychain::shared().writeCount(); }

private:
    std::size_t runtimeMark_ = 0;
};

}  // namespace utdidtest
