// WeChat's answers come from another app: an answer URL and the pasteboard
// record are hostile input for the whole answer path (handler chain, message
// in the URL, pasteboard read, command dispatch). Input layout: one flag byte
// (bit 0: iOS 15 instead of 17; bit 1: the delegate asks for the pasteboard
// grant), the URL up to the first newline, then the pasteboard bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "connectors/wechat/WXApi.hpp"
#include "connectors/wechat/WeChatApiUtil.hpp"
#include "platform/Bundle.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/Sandbox.hpp"

namespace fuzz_wechat_answer {

namespace {

constexpr const char* kAppID = "wx0123456789abcdef";

struct Delegate : wechat::WXApiDelegate {
    bool grant = false;
    bool respondsToOnReq() const override { return true; }
    bool respondsToOnResp() const override { return true; }
    bool respondsToOnNeedGrantReadPasteBoardPermission() const override { return grant; }
    void onNeedGrantReadPasteBoardPermissionWithURL(const std::string&, std::function<void()> completion) override {
        completion();
        completion();  // a second call reads nothing
    }
};

void setUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    platform::Sandbox::shared().useTemporaryRoot();
    std::atexit([] { platform::Sandbox::shared().removeTemporaryRoot(); });
    platform::MainLoop::shared().bindToCurrentThread();
    platform::Bundle::mainBundle().setInfoDictionary(
        {{"CFBundleIdentifier", "com.example.app"},
         {"LSApplicationQueriesSchemes", {"weixin", "weixinULAPI", "weixinURLParamsAPI"}},
         {"CFBundleURLTypes", {{{"CFBundleURLSchemes", {kAppID}}}}}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    setUpOnce();
    const std::uint8_t flags = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto newline = rest.find('\n');
    const std::string url = rest.substr(0, newline);
    const std::string board = newline == std::string::npos ? std::string() : rest.substr(newline + 1);

    platform::Device::currentDevice().modify(
        [&](platform::DeviceProfile& p) { p.systemVersion = (flags & 1) ? "15.4" : "17.0"; });
    wechat::WeChatApiUtil::resetCaches();
    wechat::WXApi::resetForTests();
    wechat::WXApi::registerApp(std::string(kAppID), std::string("https://app.example.com/wx/"));
    auto pasteboard = platform::Pasteboard::generalPasteboard();
    pasteboard->setData(std::vector<std::uint8_t>(board.begin(), board.end()), "content");

    auto delegate = std::make_shared<Delegate>();
    delegate->grant = (flags & 2) != 0;
    (void)wechat::WXApi::handleOpenURL(url, delegate);
    (void)wechat::WXApi::handleOpenUniversalLink("NSUserActivityTypeBrowsingWeb", url, delegate);
    platform::MainLoop::shared().runUntilIdle();
    // Pending resends or token-failure launches go with the input.
    wechat::WXApi::resetForTests();
    return 0;
}

}  // namespace fuzz_wechat_answer
