#pragma once
// Fixture for the web cashier tests: a tracker with a transaction started, a
// key window, a delegate that writes down every result the cashier hands on,
// and cashier screens opened on a fresh service.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connectors/alipay/tests/TrackingFixture.hpp"
#include "connectors/alipay/webcashier/MQPWKJSBridge.hpp"
#include "connectors/alipay/webcashier/MQPWebService.hpp"
#include "connectors/alipay/webcashier/MQPWebVC.hpp"
#include "platform/Applications.hpp"
#include "platform/Bundle.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/UIApplication.hpp"

namespace alipaytest {
namespace web_cashier_fixture {

using alipay::MQPWebService;
using alipay::MQPWebVC;
using alipay::MQPWebView;
using nlohmann::json;
using Decision = platform::WKWebView::Navigation::Decision;

// Writes down every result the cashier hands on.
class RecordingDelegate : public alipay::MQPWebServiceDelegate {
public:
    std::vector<std::optional<json>> closes;
    std::vector<alipay::MQPWebOpening> openings;  // of each close
    std::vector<json> actions;
    void webServiceCloseWithParams(MQPWebService&, const std::optional<json>& params,
                                   alipay::MQPWebOpening opening) override {
        closes.push_back(params);
        openings.push_back(opening);
    }
    void webServiceOnJSAction(MQPWebService&, const json& action) override { actions.push_back(action); }
    std::vector<alipay::MQPWebOpening> leftApplication;  // the opening of each
    void webServiceOpenedOutside(MQPWebService&, alipay::MQPWebOpening opening) override {
        leftApplication.push_back(opening);
    }
};

class WebCashierTest : public TrackingTest {
protected:
    void SetUp() override {
        TrackingTest::SetUp();
        platform::Applications::shared().reset();
        alipay::MQPWKJSBridge::resetBridgeScriptCache();
        window = std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen().bounds());
        window->setRootViewController(std::make_shared<platform::UIViewController>());
        window->makeKeyAndVisible();
        delegate = std::make_shared<RecordingDelegate>();
        tracker().transactionWillStart("trade_no=W1", "pay", false);
    }
    void TearDown() override {
        service.reset();
        settle();
        MQPWebView::setCreationHook(nullptr);
        alipay::MQPWKJSBridge::resetBridgeScriptCache();
        platform::ServiceEndpointSettings::reset();
        platform::Applications::shared().reset();
        window.reset();
        TrackingTest::TearDown();
    }

    // A fresh service with the recording delegate.
    std::shared_ptr<MQPWebService> makeService() {
        service = MQPWebService::initWithBundleName("AlipaySDK.bundle", MQPWebService::kSDKVersion);
        service->delegate = delegate;
        return service;
    }
    // Opens a cashier on a fresh service and answers its first screen.
    std::shared_ptr<MQPWebVC> openCashier(const std::string& url = "https://cashier.example/pay", long long mode = 0,
                                          const std::string& title = "") {
        if (!service) makeService();
        EXPECT_TRUE(service->openWithUrl(url, "", title, mode));
        pump();
        return service->currentWebVC();
    }
    // Runs what is queued (the first load of a screen starts there).
    void pump() { platform::MainLoop::shared().runUntilIdle(); }
    // Lets animations and queued work finish.
    void settle() {
        platform::MainLoop::shared().advance(1000);
        platform::MainLoop::shared().runUntilIdle();
    }
    Decision navigate(const std::shared_ptr<MQPWebVC>& vc, const std::string& url) {
        vc->webView->navigate(url);
        return vc->webView->navigations().back().decision;
    }
    std::string trackText() const {
        const auto log = tracker().currentLog();
        return log ? log->description() : std::string();
    }
    std::vector<std::string> openedURLs() const {
        std::vector<std::string> urls;
        for (const auto& opened : platform::Applications::shared().openedURLs()) urls.push_back(opened.url);
        return urls;
    }
    // The bundle fixture: "AlipaySDK.bundle" with the given files.
    void installBundle(const std::map<std::string, std::vector<std::uint8_t>>& files) {
        const auto app = root / "Fixture.app";
        std::filesystem::create_directories(app / "AlipaySDK.bundle");
        for (const auto& [name, bytes] : files) {
            std::ofstream out(app / "AlipaySDK.bundle" / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        platform::Bundle::mainBundle().setPath(app);
    }
    static std::vector<std::uint8_t> png(double width, double height) {
        return platform::UIImage::imageWithColor(0x108ee9ff, {width, height})->data();
    }

    std::shared_ptr<platform::UIWindow> window;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<MQPWebService> service;
};

}  // namespace web_cashier_fixture
}  // namespace alipaytest
