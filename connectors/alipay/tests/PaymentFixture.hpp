#pragma once
// The payment core under test: the shared facade forgotten between tests,
// every tracking call it makes recorded, a stand-in wallet app whose
// acceptance the test chooses, and helpers to read what was opened.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/alipay/APayRoute.hpp"
#include "connectors/alipay/AlipaySDK.hpp"
#include "connectors/alipay/tests/TrackingFixture.hpp"
#include "platform/Applications.hpp"
#include "platform/AsciiText.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/UserDefaults.hpp"

namespace alipaytest {

inline constexpr const char* kWalletLanding = "https://wallet.example.com";

struct TrackEvent {
    std::string kind, name, text;
    bool operator==(const TrackEvent&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const TrackEvent& e) {
    return os << e.kind << ":" << e.name << ":" << e.text;
}

class PaymentTest : public TrackingTest {
protected:
    void SetUp() override {
        TrackingTest::SetUp();
        sdk = alipay::AlipaySDK::defaultService();
        sdk->resetForTesting();
        alipay::AlipaySDK::setTrackRecorderForTesting([this](const std::string& k, const std::string& n,
                                                             const std::string& t) {
            std::lock_guard lock(eventsMutex);
            events.push_back({k, n, t});
        });
        auto endpoints = platform::ServiceEndpointSettings::current();
        endpoints.walletLanding = kWalletLanding;
        platform::ServiceEndpointSettings::set(endpoints);
    }

    void TearDown() override {
        sdk->resetForTesting();
        alipay::AlipaySDK::setTrackRecorderForTesting(nullptr);
        platform::ServiceEndpointSettings::reset();
        TrackingTest::TearDown();
    }

    static platform::UserDefaults& defaults() { return platform::UserDefaults::standardUserDefaults(); }
    static platform::Applications& apps() { return platform::Applications::shared(); }
    static void idle() { platform::MainLoop::shared().runUntilIdle(); }
    static void advance(std::int64_t ms) { platform::MainLoop::shared().advance(ms); }
    // Runs the main queue, waiting for network transfers too, until `done`
    // holds; false when it did not within 20 s of real time.
    template <class Pred>
    static bool settleUntil(Pred done) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            platform::MainLoop::shared().settle(5);
        }
        idle();
        return true;
    }

    // A wallet app taking `schemes` (and the universal link when asked); it
    // records what opened it.
    void installWallet(std::vector<std::string> schemes, bool universalLink) {
        platform::SimulatedApp app;
        app.bundleIdentifier = "com.example.wallet";
        app.urlSchemes = std::move(schemes);
        if (universalLink) app.universalLinks = {"wallet.example.com/p/s/ulink/"};
        app.handler = [this](const std::string& url, const nlohmann::json&) { walletOpenedWith.push_back(url); };
        apps().install(std::move(app));
    }

    // Every URL our application tried to open, in order.
    static std::vector<std::string> openedURLs() {
        std::vector<std::string> out;
        for (const auto& o : apps().openedURLs())
            if (o.sourceApplication.empty()) out.push_back(o.url);
        return out;
    }
    // The part of each URL before its query ("scheme://host/path?").
    static std::vector<std::string> openedHeads() {
        std::vector<std::string> out;
        for (const auto& url : openedURLs()) out.push_back(url.substr(0, url.find('?') + 1));
        return out;
    }

    // The wallet request carried by a scheme URL ("…://alipayclient/?<query>").
    static nlohmann::json requestOf(const std::string& url) {
        auto decoded = platform::percentDecode(url.substr(url.find('?') + 1));
        if (!decoded) return nullptr;
        return nlohmann::json::parse(*decoded, nullptr, false);
    }

    // A callback recording every result.
    alipay::ResultCallback recorder() {
        return [this](const nlohmann::json& r) {
            results.push_back(r);
            onMainThread.push_back(platform::isMainThread());
        };
    }

    std::vector<TrackEvent> eventsNamed(const std::string& name) {
        std::lock_guard lock(eventsMutex);
        std::vector<TrackEvent> out;
        for (const auto& e : events)
            if (e.name == name) out.push_back(e);
        return out;
    }

    std::shared_ptr<alipay::AlipaySDK> sdk;
    std::vector<nlohmann::json> results;
    std::vector<bool> onMainThread;
    std::vector<std::string> walletOpenedWith;
    std::mutex eventsMutex;
    std::vector<TrackEvent> events;
};

}  // namespace alipaytest
