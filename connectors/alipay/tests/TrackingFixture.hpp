/*
 * Swaps the process-wide clock, UUID source, connector services and bundle details for controlled
 * values before each test and puts them back afterwards, so derived tests can compare timestamps
 * and identifiers exactly. Tests move time by changing nowMs and look at results through
 * tracker(), services and the files under logDir(). A derived fixture that overrides SetUp or
 * TearDown has to call these versions too.
 */
#pragma once
// A fresh tracker for each test: its own sandbox, a recording stand-in for
// the upper layers, a fixed wall clock (moved by hand) and fixed UUIDs.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connectors/alipay/tests/RecordingServices.hpp"
#include "connectors/alipay/tracking/MQPCrashHandler.hpp"
#include "connectors/alipay/tracking/MQPTrackManager.hpp"
#include "connectors/alipay/tracking/MQPTrackUtil.hpp"
#include "platform/Bundle.hpp"
#include "platform/Crypto.hpp"
#include "platform/FileUtil.hpp"
#include "platform/MainLoop.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace alipaytest {

class TrackingTest : public qvtest::PlatformTest {
protected:
    // 2023-11-14 22:13:20.123 UTC.
    static constexpr std::int64_t kStartMs = 1700000000123;

    void SetUp() override {
        PlatformTest::SetUp();
        services = RecordingServices::install();
        nowMs = kStartMs;
        // The source captures this and reads nowMs on each call, so it must be removed before the
        // fixture is destroyed; TearDown does that.
        alipay::MQPTrackClock::setSourceForTesting([this] { return nowMs.load(); });
        platform::crypto::setUUIDSourceForTesting([] { return std::string("0A1B2C3D-0000-4000-8000-00000000000A"); });
        savedBundlePath = platform::Bundle::mainBundle().path();
        savedInfo = platform::Bundle::mainBundle().infoDictionary();
        platform::Bundle::mainBundle().setInfoDictionary({{"CFBundleIdentifier", "com.example.app"},
                                                          {"CFBundleVersion", "7"}});
        // Comes last, so whatever the reset reads is already the test's clock, UUID and bundle.
        alipay::MQPTrackManager::shared().resetForTesting();
    }

    void TearDown() override {
        // Resets while the test's clock and services are still installed, before they are taken
        // away below.
        tracker().resetForTesting();
        alipay::MQPTrackClock::setSourceForTesting(nullptr);
        platform::crypto::setUUIDSourceForTesting(nullptr);
        alipay::ConnectorServices::set(nullptr);
        platform::Bundle::mainBundle().setPath(savedBundlePath);
        platform::Bundle::mainBundle().setInfoDictionary(savedInfo);
        PlatformTest::TearDown();
    }

    static alipay::MQPTrackManager& tracker() { return alipay::MQPTrackManager::shared(); }

    std::filesystem::path logDir() const { return root / "Library" / "Caches" / "MQP_DIR"; }

    // The file names in the log directory.
    std::set<std::string> logFiles() const {
        std::set<std::string> names;
        std::error_code ec;
        // With the error_code form a missing directory gives an end iterator, so the result is an
        // empty set and not an exception.
        for (const auto& e : std::filesystem::directory_iterator(logDir(), ec)) names.insert(e.path().filename().string());
        return names;
    }

    void writeLogFile(const std::string& name, const std::string& content) {
        std::filesystem::create_directories(logDir());
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(platform::writeFileAtomically(logDir() / name, std::vector<std::uint8_t>(content.begin(), content.end())));
    }

    std::shared_ptr<RecordingServices> services;
    // Atomic, so a clock read on another thread does not race with a test moving the time.
    std::atomic<std::int64_t> nowMs{kStartMs};
    std::filesystem::path savedBundlePath;
    nlohmann::json savedInfo;
};

}  // namespace alipaytest
