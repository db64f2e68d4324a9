#pragma once
// QR-code login: fetches a login QR code from WeChat's open platform, hands
// its image to the delegate, then long-polls WeChat's scan state until the
// code is scanned and the login confirmed (the delegate gets the
// authorisation code) or the login ends with a negative result code.
//
// Main thread only. Answers reach the client on the main queue and are
// dropped when they belong to an earlier login (every reset starts a new
// generation) or when the client is gone. Ending a login (`StopAuth`, an
// error, release) also cancels the request in flight, the first one or a
// poll, so nothing of it keeps running. Neither "wx_code" nor a whole
// answer appears in a log line.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HttpClient.hpp"
#include "platform/Image.hpp"
#include "platform/MainLoop.hpp"

namespace wechat {

// Result codes of `onAuthFinish`.
enum WechatAuthErrCode : std::int32_t {
    WechatAuth_Err_Ok = 0,
    WechatAuth_Err_NormalErr = -1,   // empty answer, no uuid, scan states 407, 500 and unknown ones
    WechatAuth_Err_NetworkErr = -2,  // the request failed, or its answer was over 2 MiB (first) or 16 KiB (poll)
    WechatAuth_Err_JsonDecodeErr = -3,  // the first answer is no JSON object or carries no QR-code image
                                        // (no image, or one over 2048 x 2048 pixels)
    WechatAuth_Err_Cancel = -4,      // scan state 403
    WechatAuth_Err_Timeout = -5,     // scan state 402
};

// Every method optional: a delegate names the ones it has.
class WechatAuthAPIDelegate {
public:
    virtual ~WechatAuthAPIDelegate() = default;
    virtual bool respondsToOnAuthGotQrcode() const { return false; }
    virtual bool respondsToOnQrcodeScanned() const { return false; }
    virtual bool respondsToOnAuthFinish() const { return false; }
    // The QR code to show.
    virtual void onAuthGotQrcode(const platform::image::PixelBuffer& image) {}
    // The code has been scanned.
    virtual void onQrcodeScanned() {}
    // The end of the login: 0 with the authorisation code, or a negative code.
    virtual void onAuthFinish(std::int32_t errCode, const std::optional<std::string>& authCode) {}
};

class WechatAuthSDK : public std::enable_shared_from_this<WechatAuthSDK> {
public:
    static std::shared_ptr<WechatAuthSDK> init();
    ~WechatAuthSDK();

    // NO without doing anything while a login runs; otherwise sends the
    // QR-code request and answers whether it was sent.
    bool Auth(const std::string& appId, const std::string& nonceStr, const std::string& timeStamp,
              const std::string& scope, const std::string& signature, const std::string& schemeData);
    // Ends the login (nothing more reaches the delegate); YES.
    bool StopAuth();

    bool sendAuthRequest(const std::optional<std::string>& url);
    void startPolling();
    void startTimeoutCheck();
    void stopTimeoutCheck();
    void resetConnection();
    void resetAll();
    void handleResponse(const std::optional<std::string>& text);
    void handleGotQrcode();
    void handleError(std::int32_t errCode);
    // An answer of the login `generation` (main thread).
    void onResp(std::uint64_t generation, const platform::HttpResponse& response);

    const std::string& sdkVersion() const { return sdkVersion_; }
    std::shared_ptr<WechatAuthAPIDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<WechatAuthAPIDelegate>& delegate) { delegate_ = delegate; }
    bool isAuthing() const { return isAuthing_; }
    std::uint32_t status() const { return status_; }
    const std::optional<std::string>& uuid() const { return uuid_; }
    const std::vector<std::uint8_t>& qrCodeData() const { return qrCodeData_; }
    const std::optional<std::string>& authCode() const { return authCode_; }
    std::int64_t lastState() const { return lastState_; }
    bool hasTimer() const { return timer_ != 0; }

    // The poll URL for the current uuid and last state (nullopt without a uuid).
    std::optional<std::string> pollURL() const;

private:
    WechatAuthSDK() = default;
    // A longer answer than `maxAnswerBytes` fails as the request does.
    void send(const std::string& url, double timeoutSeconds, std::size_t maxAnswerBytes);

    std::string sdkVersion_ = "2.0";
    std::weak_ptr<WechatAuthAPIDelegate> delegate_;
    bool isAuthing_ = false;
    std::uint32_t status_ = 0;
    std::optional<std::string> uuid_;
    std::vector<std::uint8_t> qrCodeData_;
    std::optional<std::string> authCode_;
    platform::TimerId timer_ = 0;
    std::int64_t lastState_ = 0;
    // The request in flight (the QR-code request or a poll), until its answer
    // arrives or `resetAll` cancels it.
    std::shared_ptr<platform::HttpTask> task_;
    // Each reset starts a new login generation; answers of older ones are dropped.
    std::uint64_t generation_ = 0;
};

}  // namespace wechat
