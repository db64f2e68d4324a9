#pragma once
// Test peer for the wallet service calls: the wallet app, which takes the
// dispatch URLs ("apmqpdispatch://", and "alipays://") and claims the
// landing host's "/p/s/ulink" path as universal link, and our application's
// delegate, which hands the replies it receives to the service centre.
//
// When opened, the wallet decodes the dispatch payload and answers with the
// next scripted result: "<scheme>://apmqpdispatch?<Base64 of {"session",
// "result"}>" by our URL scheme, or, with `answerByUniversalLink`, the same
// URL inside "<our link>/apmqpdispatch?scheme=…".
#include <atomic>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/alipay/services/AFServiceCenter.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "platform/Applications.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Crypto.hpp"
#include "connectors/alipay/tests/RecordingServices.hpp"
#include "connectors/alipay/tracking/MQPTrackManager.hpp"
#include "connectors/alipay/tracking/MQPTrackUtil.hpp"
#include "platform/Bundle.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/UIApplication.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace alipaytest {

inline constexpr const char* kWalletBundle = "com.example.wallet";
inline constexpr const char* kLandingBase = "https://wallet.example.com";
inline constexpr const char* kOwnScheme = "demoapp";
inline constexpr const char* kOwnLink = "https://app.example.com/cb";

inline std::string base64Of(const std::string& text) { return platform::crypto::base64Encode(text.data(), text.size()); }

// The decoded payload of a dispatch URL ("apmqpdispatch://…?<Base64>").
inline nlohmann::json dispatchPayload(const std::string& url) {
    auto q = url.find('?');
    if (q == std::string::npos) return nullptr;
    auto bytes = platform::crypto::base64Decode(url.substr(q + 1));
    if (!bytes) return nullptr;
    return nlohmann::json::parse(std::string(bytes->begin(), bytes->end()), nullptr, false);
}

// name → decoded value of a URL's query items, in order.
inline std::vector<std::pair<std::string, std::string>> queryItems(const std::string& url) {
    std::vector<std::pair<std::string, std::string>> out;
    auto q = url.find('?');
    if (q == std::string::npos) return out;
    std::string query = url.substr(q + 1);
    std::size_t start = 0;
    while (true) {
        auto amp = query.find('&', start);
        std::string item = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        auto eq = item.find('=');
        auto name = platform::percentDecode(item.substr(0, eq));
        auto value = eq == std::string::npos ? std::optional<std::string>("") : platform::percentDecode(item.substr(eq + 1));
        out.emplace_back(name.value_or("?"), value.value_or("?"));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return out;
}

inline std::string queryValue(const std::string& url, const std::string& name) {
    for (auto& [n, v] : queryItems(url))
        if (n == name) return v;
    return "";
}

// The location object of a service URL.
inline nlohmann::json locationOf(const std::string& serviceURL) {
    return nlohmann::json::parse(queryValue(serviceURL, "mqpLoc"), nullptr, false);
}

// A reply URL of the wallet for `session` with `result`.
inline std::string replyURL(const std::string& session, const nlohmann::json& result,
                            const std::string& scheme = kOwnScheme) {
    return scheme + "://apmqpdispatch?" + base64Of(nlohmann::json{{"session", session}, {"result", result}}.dump());
}

struct WalletPeer {
    struct Opening {
        std::string url;
        nlohmann::json payload;  // the dispatch payload, null for other URLs
    };
    std::vector<Opening> openings;
    std::deque<nlohmann::json> answers;  // results to answer with, in order; none: silence
    bool answerByUniversalLink = false;

    void install(bool claimsLink = true, bool takesScheme = true) {
        platform::SimulatedApp app;
        app.bundleIdentifier = kWalletBundle;
        if (takesScheme) app.urlSchemes = {"apmqpdispatch", "alipays"};
        if (claimsLink) app.universalLinks = {"wallet.example.com/p/s/ulink"};
        app.handler = [this](const std::string& url, const nlohmann::json&) { opened(url); };
        platform::Applications::shared().install(app);
    }

    void opened(const std::string& url) {
        std::string dispatch = url;
        if (url.rfind("https://", 0) == 0) dispatch = queryValue(url, "scheme");
        nlohmann::json payload = dispatch.rfind("apmqpdispatch://", 0) == 0 ? dispatchPayload(dispatch) : nullptr;
        openings.push_back({url, payload});
        if (answers.empty() || !payload.is_object()) return;
        nlohmann::json result = answers.front();
        answers.pop_front();
        std::string reply = replyURL(payload.value("session", ""), result);
        if (answerByUniversalLink)
            reply = std::string(kOwnLink) + "/apmqpdispatch?scheme=" + alipay::MMPTools::urlEncode(reply);
        platform::Applications::shared().openURLFromApp(kWalletBundle, reply);
    }
};

// Our application: replies reach the centre; what the centre hands to the
// reply's own completion is recorded.
class ServiceAppDelegate : public platform::UIApplicationDelegate {
public:
    bool didFinishLaunchingWithOptions(const nlohmann::json&) override { return true; }
    bool openURL(const std::string& url, const nlohmann::json&) override {
        alipay::AFServiceCenter::shared().handleResponseURL(url, record());
        return true;
    }
    bool continueUserActivity(const nlohmann::json& activity,
                              const std::function<void(const nlohmann::json&)>&) override {
        return alipay::AFServiceCenter::handleOpenUniversalLink(activity, record());
    }
    std::vector<alipay::AFServiceResponse> replyAnswers;

private:
    alipay::AFServiceTask::Completion record() {
        return [this](const alipay::AFServiceResponse& r) { replyAnswers.push_back(r); };
    }
};

// A fresh wallet-service world: our application "com.example.app" with its
// scheme and universal link, the landing host set, the wallet peer (not yet
// installed), the wall clock fixed at kNowMs, numbered UUIDs, and upper
// layers that record the tracker's log uploads (held unanswered).
class ServiceTest : public qvtest::PlatformTest {
protected:
    static constexpr std::int64_t kNowMs = 1700000000123;

    void SetUp() override {
        qvtest::PlatformTest::SetUp();
        platform::Bundle::mainBundle().setInfoDictionary(
            {{"CFBundleIdentifier", "com.example.app"},
             {"CFBundleURLTypes", nlohmann::json::array({{{"CFBundleURLName", "app"},
                                                          {"CFBundleURLSchemes", {kOwnScheme}}}})}});
        platform::Applications::shared().setOwnUniversalLinks({"app.example.com/cb"});
        platform::ServiceEndpoints endpoints;
        endpoints.walletLanding = kLandingBase;
        platform::ServiceEndpointSettings::set(endpoints);
        platform::UserDefaults::standardUserDefaults().removeObjectForKey("ap_app_token_info");
        services = RecordingServices::install();
        alipay::MQPTrackClock::setSourceForTesting([this] { return nowMs.load(); });
        platform::crypto::setUUIDSourceForTesting([this] { return uuid(++uuidCount); });
        alipay::MQPTrackManager::shared().resetForTesting();
        alipay::AFServiceCenter::shared().resetForTesting();
        delegate = std::make_shared<ServiceAppDelegate>();
        platform::UIApplication::shared().setDelegate(delegate);
    }
    void TearDown() override {
        platform::MainLoop::shared().runUntilIdle();
        alipay::AFServiceCenter::shared().resetForTesting();
        alipay::MQPTrackManager::shared().drainQueue();
        alipay::MQPTrackManager::shared().resetForTesting();
        alipay::ConnectorServices::set(nullptr);
        alipay::MQPTrackClock::setSourceForTesting(nullptr);
        platform::crypto::setUUIDSourceForTesting(nullptr);
        platform::ServiceEndpointSettings::reset();
        platform::UserDefaults::standardUserDefaults().removeObjectForKey("ap_app_token_info");
        platform::Bundle::mainBundle().setInfoDictionary(nlohmann::json::object());
        qvtest::PlatformTest::TearDown();
    }

    static std::string uuid(int n) {
        char text[40];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
        return text;
    }
    static void setSystemVersion(const std::string& version) {
        platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) { p.systemVersion = version; });
    }
    // The URLs our application opened, in order.
    static std::vector<std::string> openedByUs() {
        std::vector<std::string> out;
        for (const auto& o : platform::Applications::shared().openedURLs())
            if (o.sourceApplication.empty()) out.push_back(o.url);
        return out;
    }

    // The log text of every record the tracker uploaded, in order.
    std::vector<std::string> uploadedLogs() {
        alipay::MQPTrackManager::shared().drainQueue();
        std::vector<std::string> out;
        for (const auto& u : services->uploads()) out.push_back(RecordingServices::text(u.logData));
        return out;
    }

    std::shared_ptr<RecordingServices> services;
    std::atomic<std::int64_t> nowMs{kNowMs};
    std::atomic<int> uuidCount{0};
    WalletPeer wallet;
    std::shared_ptr<ServiceAppDelegate> delegate;
};

}  // namespace alipaytest
