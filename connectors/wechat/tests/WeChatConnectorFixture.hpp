/*
 * Gives each test the same starting state in singletons that outlive it: SetUp saves the bundle's
 * information and replaces it, resets the API and the pasteboards, hooks the log and installs a
 * simulated WeChat, and TearDown drains the main loop and then restores what was saved. Tests act
 * through send(), which runs the loop until it is idle, and then look at what was recorded: log
 * lines, opened URLs and the answers given to the delegate.
 */
#pragma once
// A registered application and a scriptable WeChat peer for the connector's
// send and answer tests: Info.plist with WeChat's query schemes, the device's
// system version, WeChat's capabilities (installed, universal links, URL
// parameters) and what it does when opened, plus captured log lines.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connectors/wechat/WXApi.hpp"
#include "connectors/wechat/WeChatApiUtil.hpp"
#include "connectors/wechat/WeChatIdentityHandler.hpp"
#include "platform/Applications.hpp"
#include "platform/Bundle.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace wechat::test {

inline constexpr const char* kAppID = "wxd0c0ffee12345678";
inline constexpr const char* kUniversalLink = "https://app.example.com/wx/";
inline constexpr const char* kBundleID = "com.example.app";

// Delegate that keeps what it was given.
struct RecordingDelegate : WXApiDelegate {
    // These flags feed the respondsTo methods, so a test can play a delegate that lacks a
    // callback. The pasteboard permission callback is off unless a test turns it on.
    bool answersResp = true;
    bool answersReq = true;
    bool answersGrant = false;
    std::vector<std::shared_ptr<BaseResp>> resps;
    std::vector<std::shared_ptr<BaseReq>> reqs;
    std::vector<std::function<void()>> grants;
    bool respondsToOnReq() const override { return answersReq; }
    bool respondsToOnResp() const override { return answersResp; }
    bool respondsToOnNeedGrantReadPasteBoardPermission() const override { return answersGrant; }
    void onReq(const std::shared_ptr<BaseReq>& req) override { reqs.push_back(req); }
    void onResp(const std::shared_ptr<BaseResp>& resp) override { resps.push_back(resp); }
    // Answers the connector made for one request it sent, with that request.
    std::vector<std::pair<std::shared_ptr<BaseReq>, std::shared_ptr<BaseResp>>> ownResps;
    void onRespForReq(const std::shared_ptr<BaseReq>& req, const std::shared_ptr<BaseResp>& resp) override {
        ownResps.emplace_back(req, resp);
    }
    void onNeedGrantReadPasteBoardPermissionWithURL(const std::string&, std::function<void()> c) override {
        // The continuation is stored and not run, so the test decides when, or whether, permission
        // is granted.
        grants.push_back(std::move(c));
    }
    template <class T>
    std::shared_ptr<T> only() const {
        // Null covers no response, several responses and one of another type, so one check on the
        // pointer also proves that exactly one answer came.
        return resps.size() == 1 ? std::dynamic_pointer_cast<T>(resps[0]) : nullptr;
    }
};

class WeChatConnectorTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Has to come before setInfo, which overwrites the dictionary that TearDown puts back.
        savedInfo = platform::Bundle::mainBundle().infoDictionary();
        setInfo({"weixin", "weixinULAPI", "weixinURLParamsAPI"}, {});
        platform::Pasteboard::resetAll();
        WXApi::resetForTests();
        WXLogUtil::sharedInstance().configLogBlock([this](const std::string& l) { lines.push_back(l); }, 0);
        setSystemVersion("17.0");
        installWeChat();
    }
    void TearDown() override {
        // Queued work runs first, while the log block and the recorded vectors, both reached
        // through this fixture, still exist.
        platform::MainLoop::shared().runUntilIdle();
        WXLogUtil::sharedInstance().removeLog();
        WXApi::resetForTests();
        platform::Pasteboard::resetAll();
        platform::Bundle::mainBundle().setInfoDictionary(savedInfo);
        // Cleared after the dictionary is restored, so that values cached from the test's settings
        // do not carry over.
        WeChatApiUtil::resetCaches();
        PlatformTest::TearDown();
    }

    static void setInfo(const std::vector<std::string>& querySchemes, const std::vector<std::string>& ownSchemes) {
        nlohmann::json info = {{"CFBundleIdentifier", kBundleID}, {"LSApplicationQueriesSchemes", querySchemes}};
        std::vector<std::string> own = ownSchemes;
        // The application's own scheme is added whatever the caller passes, so a test cannot leave
        // it out by accident.
        own.push_back(kAppID);
        info["CFBundleURLTypes"] = nlohmann::json::array({{{"CFBundleURLName", "weixin"}, {"CFBundleURLSchemes", own}}});
        platform::Bundle::mainBundle().setInfoDictionary(info);
    }
    static void setSystemVersion(const std::string& version) {
        platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) { p.systemVersion = version; });
        // Without this reset a system version cached earlier could still be used after the change.
        WeChatApiUtil::resetCaches();
    }

    // WeChat with the given capabilities; `opens` false: it is there, but
    // every opening fails.
    void installWeChat(bool universalLinks = true, bool urlParams = true, bool opens = true) {
        auto& apps = platform::Applications::shared();
        // Removing the earlier copy lets a test call this again midway with other capabilities.
        apps.uninstall("com.example.wechat");
        platform::SimulatedApp app;
        app.bundleIdentifier = "com.example.wechat";
        app.urlSchemes = {"weixin"};
        // Universal-link support needs both the host, which takes the links, and the weixinULAPI
        // scheme, by which it can be queried.
        if (universalLinks) app.universalLinks = {kWeChatHelpHost};
        if (universalLinks) app.urlSchemes.push_back("weixinULAPI");
        if (urlParams) app.urlSchemes.push_back("weixinURLParamsAPI");
        app.refusesOpening = !opens;
        app.handler = [this](const std::string& url, const nlohmann::json&) { wechatSaw.push_back(url); };
        apps.install(app);
    }

    bool registered() { return WXApi::registerApp(std::string(kAppID), std::string(kUniversalLink)); }

    bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    bool loggedContaining(const std::string& part) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    std::vector<std::string> opened() const {
        std::vector<std::string> out;
        for (auto& o : platform::Applications::shared().openedURLs()) out.push_back(o.url);
        return out;
    }

    // Sends and waits for the completion; -1 when it never came.
    int send(const std::shared_ptr<BaseReq>& req, int* calls = nullptr) {
        int result = -1;
        int count = 0;
        // The completion writes to locals by reference, so the loop has to run before this
        // function returns. Counting the calls exposes a completion that fires twice, which the
        // result alone would hide.
        WXApi::sendReq(req, [&](bool ok) {
            result = ok ? 1 : 0;
            ++count;
        });
        platform::MainLoop::shared().runUntilIdle();
        if (calls) *calls = count;
        return result;
    }

    nlohmann::json savedInfo;
    std::vector<std::string> lines;
    std::vector<std::string> wechatSaw;
};

}  // namespace wechat::test
