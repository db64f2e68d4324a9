#pragma once
// Fixture for the token task and the facade: a fresh sandbox and process
// state, a loopback risk gateway that every mode reports to, a set clock in
// the device's time zone and short waits for the provider and the senders.
// Classes registered in the object runtime during a test are forgotten
// after it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"
#include "APSecSecuritySDK/Sources/common/ASSCryptoRoutines.hpp"
#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/errorlog/ASSLogUpdater.hpp"
#include "APSecSecuritySDK/Sources/report/ASSRPCUpdater.hpp"
#include "APSecSecuritySDK/Sources/rpc/ASSSecurityGTMBase64.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSStorageAccesser.hpp"
#include "APSecSecuritySDK/Sources/storage/VevUraDLocalStorage.hpp"
#include "APSecSecuritySDK/Sources/storage/VevUraDSSKeychain.hpp"
#include "APSecSecuritySDK/Sources/tests/FakeGateway.hpp"
#include "APSecSecuritySDK/Sources/token/ASSSecurityManager.hpp"
#include "APSecSecuritySDK/Sources/token/ASSUmidTokenCollector.hpp"
#include "APSecSecuritySDK/Sources/token/ClassHooks.hpp"
#include "platform/Device.hpp"
#include "platform/Keychain.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/Sandbox.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/SystemClock.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/Utf8.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace tokentest {

using nlohmann::json;

inline constexpr const char* kReportOperation = "alipay.security.vkeyDFP.staticData.report";
inline constexpr const char* kLogOperation = "alipay.security.errorLog.collect";

// 9 May 2023 06:03:07 UTC.
inline constexpr double kMay9 = 1683612187.0;

// A recorded gateway call: its operation and its parameter array.
struct Call {
    std::string operation;
    json params;
};

inline Call decodeCall(const std::string& body) {
    Call call;
    const std::string opKey = "operationType=", dataKey = "&requestData=";
    const auto op = body.find(opKey), data = body.find(dataKey);
    if (op != 0 || data == std::string::npos) return call;
    call.operation = body.substr(opKey.size(), data - opKey.size());
    const auto decoded = platform::percentDecodeUTF8(body.substr(data + dataKey.size()));
    call.params = json::parse(decoded.value_or("null"), nullptr, false);
    return call;
}

// A gateway reply envelope around a report result.
inline std::string reportReply(const json& result) {
    return json{{"resultStatus", 1000}, {"result", result}}.dump();
}

// An accepted report: apdid, token, time and the given switches.
inline json acceptedResult(const std::string& apdid = "APDID-1", const std::string& token = "TOKEN-1",
                           json extra = json::object()) {
    json result = {{"success", true}, {"apdid", apdid}, {"token", token}, {"currentTime", "1683612187000"}};
    for (auto& [k, v] : extra.items()) result[k] = v;
    return result;
}

// Registers a class by name with one typed hook attached.
template <class Hook>
std::shared_ptr<Hook> registerHook(const std::string& className, const std::string& hookName, Hook hook) {
    auto& rt = platform::ObjectRuntime::shared();
    if (!rt.classFromString("NSObject")) rt.registerClass("NSObject");
    platform::ClassInfo* cls = rt.registerClass(className, "NSObject");
    auto shared = std::make_shared<Hook>(std::move(hook));
    apsec::attachClassHook(cls, hookName, shared);
    return shared;
}

class TokenTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        runtimeMark_ = platform::ObjectRuntime::shared().mark();
        apsec::testing::forgetProcessState();
        platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.timeZone = "UTC"; });
        platform::SystemClock::setSecondsSince1970(kMay9);
        newGateway();
        apsec::ASSRPCUpdater::setWaitLimit(std::chrono::seconds(10));
        apsec::ASSLogUpdater::setWaitLimit(std::chrono::seconds(10));
        apsec::ASSUmidTokenCollector::setStartupWaitLimit(std::chrono::milliseconds(100));
    }

    void TearDown() override {
        platform::MainLoop::shared().runUntilIdle();
        gateway->stop();
        platform::ServiceEndpointSettings::reset();
        apsec::ASSRPCUpdater::setWaitLimit(apsec::ASSRPCUpdater::kDefaultWaitLimit);
        apsec::ASSLogUpdater::setWaitLimit(apsec::ASSLogUpdater::kDefaultWaitLimit);
        apsec::ASSUmidTokenCollector::setStartupWaitLimit(apsec::ASSUmidTokenCollector::kDefaultStartupWait);
        platform::SystemClock::useRealTime();
        apsec::testing::forgetProcessState();
        platform::ObjectRuntime::shared().rollback(runtimeMark_);
        PlatformTest::TearDown();
    }

    // A new process on the same device: pending work lands, every cache and
    // once-guard is forgotten and the stores are read again.
    static void relaunch() {
        platform::MainLoop::shared().runUntilIdle();
        apsec::testing::forgetProcessState();
        platform::Keychain::shared().reload();
        platform::UserDefaults::standardUserDefaults().reloadFromDisk();
    }

    // Runs one token task through the shared manager and answers what its
    // callback got (none when it was not called).
    static std::optional<apsec::ASSTokenResult> runTask(std::int32_t mode, const json& parameters) {
        auto got = std::make_shared<std::optional<apsec::ASSTokenResult>>();
        apsec::ASSSecurityManager::sharedInstance()->init(
            mode, parameters, [got](const apsec::ASSTokenResult& r) { *got = r; });
        platform::MainLoop::shared().runUntilIdle();
        return *got;
    }
    static std::optional<apsec::ASSTokenResult> runTask(std::int32_t mode = 0) {
        return runTask(mode, json{{"tid", "TID-1"}, {"userid", "user-1"}});
    }

    // The calls the gateway saw, of one operation or of all.
    std::vector<Call> calls(const std::string& operation = "") const {
        std::vector<Call> out;
        for (const auto& r : gateway->requests()) {
            Call c = decodeCall(r.body);
            if (operation.empty() || c.operation == operation) out.push_back(std::move(c));
        }
        return out;
    }

    // A fresh gateway (no scripted replies, nothing recorded) for every mode.
    void newGateway() {
        gateway = std::make_unique<qvtest::FakeGateway>();
        ASSERT_TRUE(gateway->ok());
        auto endpoints = platform::ServiceEndpoints{};
        endpoints.riskGatewayURL = gateway->url("/mgw.htm");
        platform::ServiceEndpointSettings::set(endpoints);
    }

    void replyWith(const json& result) { gateway->script({200, {}, reportReply(result)}); }

    // The apdid a sibling component keeps in the shared record.
    static void sharePreviousApdid(const std::string& apdid) {
        const std::string plain = json{{"apdid", {{"value", apdid}}}}.dump();
        auto sealed = apsec::routines::componentEncrypt(apsec::Bytes(plain.begin(), plain.end()));
        ASSERT_TRUE(apsec::VevUraDSSKeychain::setPassword(
            *apsec::ASSSecurityGTMBase64::stringByWebSafeEncodingData(*sealed, false),
            apsec::ASSStorageAccesser::kSharedService, apsec::ASSStorageAccesser::kSharedAccount));
    }

    static void storeResult(const std::string& apdid, const std::string& hash, const std::string& token,
                            const std::string& time) {
        apsec::ASSStorageModel m;
        m.apdid = apdid;
        m.staticInfoHash = hash;
        m.localToken = token;
        m.timeStamp = time;
        ASSERT_TRUE(apsec::ASSStorageAccesser::saveStorageModel(m));
    }

    // A closed day's error log, waiting for the next upload pass.
    static std::filesystem::path writeErrorLog(const std::string& day, const std::string& text) {
        const auto dir = platform::Sandbox::shared().library() / "errorlog";
        std::filesystem::create_directories(dir);
        const auto path = dir / ("ASSErrorLog" + day + ".log");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::unique_ptr<qvtest::FakeGateway> gateway;

private:
    std::size_t runtimeMark_ = 0;
};

}  // namespace tokentest
