// WeChat's QR-code login replies: the first answer (a uuid and a Base64 QR
// image), then the long-poll scan states, each read by the login in the
// state the earlier ones left it in. A delegate that ends the login from its
// callbacks checks that the login never goes on after it has been stopped.
// Input: the replies, separated by NUL bytes; a reply's first byte chooses
// whether the delegate stops the login when it next hears from it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "connectors/wechat/WeChatEndpoints.hpp"
#include "connectors/wechat/WechatAuthSDK.hpp"
#include "platform/MainLoop.hpp"

namespace fuzz_wechat_qr_login {

namespace {

class StoppingDelegate : public wechat::WechatAuthAPIDelegate {
public:
    std::weak_ptr<wechat::WechatAuthSDK> sdk;
    bool stopNext = false;
    bool finished = false;
    bool respondsToOnAuthGotQrcode() const override { return true; }
    bool respondsToOnQrcodeScanned() const override { return true; }
    bool respondsToOnAuthFinish() const override { return true; }
    void onAuthGotQrcode(const platform::image::PixelBuffer& image) override {
        if (image.width <= 0 || image.height <= 0) __builtin_trap();
        maybeStop();
    }
    void onQrcodeScanned() override { maybeStop(); }
    void onAuthFinish(std::int32_t errCode, const std::optional<std::string>& authCode) override {
        // One of the documented result codes.
        if (errCode > 0 || errCode < wechat::WechatAuth_Err_Timeout) __builtin_trap();
        finished = true;
        maybeStop();
    }

private:
    void maybeStop() {
        if (!stopNext) return;
        if (auto s = sdk.lock()) s->StopAuth();
    }
};

bool setUpOnce() {
    platform::MainLoop::shared().bindToCurrentThread();
    // Polls go to a closed loopback port and fail at once.
    wechat::WeChatEndpointSettings::setAll("http://127.0.0.1:9");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = setUpOnce();
    (void)ready;
    // Answers of earlier inputs' logins find their login gone.
    platform::MainLoop::shared().runUntilIdle();

    const std::string input(reinterpret_cast<const char*>(data), size);
    auto sdk = wechat::WechatAuthSDK::init();
    auto delegate = std::make_shared<StoppingDelegate>();
    delegate->sdk = sdk;
    sdk->setDelegate(delegate);
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        std::string reply = input.substr(start, end - start);
        delegate->stopNext = !reply.empty() && (static_cast<unsigned char>(reply[0]) & 1) != 0 && reply[0] != '{';
        if (!reply.empty() && reply[0] != '{') reply.erase(0, 1);
        sdk->handleResponse(reply);
        // A stopped or finished login holds nothing and polls nothing.
        if (sdk->status() == 0 && (sdk->uuid() || sdk->hasTimer() || !sdk->qrCodeData().empty())) __builtin_trap();
        start = end + 1;
    }
    sdk->StopAuth();
    return 0;
}

}  // namespace fuzz_wechat_qr_login
