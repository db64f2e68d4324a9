/*
 * A login moves through status_: 0 while the QR-code answer is awaited, 1 while polling, 2 once
 * the code has been scanned. Requests go out through one send function and come back through
 * onResp, which passes the text on to be read according to that status. A poll answer that settles
 * nothing arms a timer for the next poll, while a final one tells the delegate and then resets
 * everything. Since a delegate may stop or restart the login from inside its callback, the code
 * compares generation_ before and after such calls and leaves a newer login alone.
 */
#include "connectors/wechat/WechatAuthSDK.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "connectors/wechat/WXURLText.hpp"
#include "connectors/wechat/WeChatApiUtil.hpp"
#include "connectors/wechat/WeChatEndpoints.hpp"
#include "platform/Crypto.hpp"
#include "platform/Utf8.hpp"

namespace wechat {

namespace {

using json = nlohmann::json;

// Scan states of a poll answer.
enum ScanState : std::int64_t {
    kScanWaiting = 401,
    kScanTimeout = 402,
    kScanCancelled = 403,
    kScanScanned = 404,
    kScanConfirmed = 405,
    kScanKeepAlive = 406,
    kScanRefused = 407,
    kScanPending = 408,
    kScanServerError = 500,
    // Stands for a poll answer without "wx_errcode"; it matches no case of the switch and so ends
    // the login with the general error.
    kScanMissing = -999999,
};

// The pause between a poll's answer and the next poll; the first poll follows the QR code without
// it.
constexpr std::int64_t kPollDelayMs = 2000;
constexpr double kPollTimeoutSeconds = 60;
constexpr double kRequestTimeoutSeconds = 60;
// The most a first answer (a small QR code picture in Base64) and a poll
// answer (a state and a code) may hold; a longer one fails as the transfer.
constexpr std::size_t kMaxFirstAnswerBytes = 2 * 1024 * 1024;
constexpr std::size_t kMaxPollAnswerBytes = 16 * 1024;
// The most pixels a QR code picture may have (2048 x 2048): a large, valid
// rendering is about 1500 px wide, while a small compressed answer could
// otherwise expand to hundreds of megabytes when decoded.
constexpr std::uint64_t kMaxQrCodePixels = 2048ull * 2048ull;

std::string describeDelegate(const std::shared_ptr<WechatAuthAPIDelegate>& delegate) { return delegate ? "<delegate>" : "(null)"; }

// The keys of an answer, for the log: never its values.
std::string describeKeys(const json& answer) {
    if (!answer.is_object()) return answer.is_discarded() ? "(null)" : "<not an object>";
    std::string out = "{";
    for (auto it = answer.begin(); it != answer.end(); ++it) out += (out.size() > 1 ? ", " : "") + it.key();
    return out + "}";
}

std::int64_t integerValue(const json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(n);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // The bounds lie just inside the 64-bit range (about 9.22e18), beyond which the cast is
        // undefined. NaN fails both comparisons and gives 0, while 405.0 gives 405.
        return d >= -9.2e18 && d <= 9.2e18 ? static_cast<std::int64_t>(d) : 0;
    }
    if (v.is_string()) return leadingInteger(v.get<std::string>());
    return 0;
}

}  // namespace

// The constructor is private, so make_shared cannot reach it. The object must be owned by a
// shared_ptr, because the callbacks take weak_from_this and would otherwise find no client.
std::shared_ptr<WechatAuthSDK> WechatAuthSDK::init() { return std::shared_ptr<WechatAuthSDK>(new WechatAuthSDK()); }

WechatAuthSDK::~WechatAuthSDK() {
    wxLogInfo("dealloc");
    // Cancels the timer and the request in flight without calling the delegate.
    resetAll();
}

bool WechatAuthSDK::Auth(const std::string& appId, const std::string& nonceStr, const std::string& timeStamp,
                         const std::string& scope, const std::string& signature, const std::string& schemeData) {
    QV_ASSERT_MAIN_THREAD();
    // This guard belongs to Auth alone: sendAuthRequest called directly replaces a running login.
    if (isAuthing_) return false;
    wxLogInfo("Auth: appId:" + appId);
    const std::string url = WeChatEndpointSettings::current().openPlatform + "/connect/sdk/qrconnect?appid=" + appId +
                            "&noncestr=" + nonceStr + "&timestamp=" + timeStamp + "&scope=" + scope +
                            "&signature=" + signature + "&scheme_data=" + schemeData;
    return sendAuthRequest(wxApi_stringByEscapingForURLArgumentOnly(url));
}

bool WechatAuthSDK::StopAuth() {
    QV_ASSERT_MAIN_THREAD();
    wxLogInfo("StopAuth");
    // The delegate gets no onAuthFinish from this. An answer already queued carries the old
    // generation and is dropped.
    resetAll();
    return true;
}

bool WechatAuthSDK::sendAuthRequest(const std::optional<std::string>& url) {
    QV_ASSERT_MAIN_THREAD();
    if (!url) return false;
    // A missing URL leaves a running login as it is, but from here on the old one is gone, even if
    // the new URL proves invalid. The reset must come before isAuthing_ is set, since it clears
    // that flag, and it puts status_ back to 0 so that the next answer is read as the QR-code
    // answer.
    resetAll();
    wxLogInfo("sendAuthRequest\xEF\xBC\x9A" + *url);
    if (!wxParseURL(*url)) {
        wxLogError("requset is nil");
        return false;
    }
    isAuthing_ = true;
    send(*url, kRequestTimeoutSeconds, kMaxFirstAnswerBytes);
    return true;
}

void WechatAuthSDK::send(const std::string& url, double timeoutSeconds, std::size_t maxAnswerBytes) {
    platform::HttpRequest request;
    request.url = url;
    request.timeoutSeconds = timeoutSeconds;
    request.maxResponseBytes = maxAnswerBytes;
    // Nothing locally cached answers for the server.
    request.headers.emplace_back("Cache-Control", "no-cache");
    platform::HttpCallbacks callbacks;
    // The weak pointer lets the client be released while a request runs. The generation is taken
    // at sending time, so the answer stays tied to the login that asked for it.
    std::weak_ptr<WechatAuthSDK> weakSelf = weak_from_this();
    const std::uint64_t generation = generation_;
    callbacks.onComplete = [weakSelf, generation](const platform::HttpResponse& response) {
        if (auto self = weakSelf.lock()) self->onResp(generation, response);
    };
    task_ = platform::HttpClient::shared().start(std::move(request), std::move(callbacks));
}

void WechatAuthSDK::onResp(std::uint64_t generation, const platform::HttpResponse& response) {
    QV_ASSERT_MAIN_THREAD();
    // An answer of a login that has ended since.
    if (generation != generation_) return;
    // This answer is the request in flight: it is over, and a reset from here
    // on has nothing to cancel (a task is never cancelled from inside its own
    // completion).
    task_.reset();
    if (!response.error.empty()) {
        wxLogError("connection fail, error:" + response.error);
        // Suppose the generation is 5 and the delegate calls StopAuth and then Auth: two resets
        // make it 7 and a new request is in flight. Resetting here regardless would cancel that
        // new login. Auth alone returns false inside the callback, because isAuthing_ is still
        // set.
        const std::uint64_t now = generation_;
        if (auto d = delegate(); d && d->respondsToOnAuthFinish()) d->onAuthFinish(WechatAuth_Err_NetworkErr, std::nullopt);
        if (now == generation_) resetAll();
        return;
    }
    std::optional<std::string> text;
    const std::string_view body(reinterpret_cast<const char*>(response.body.data()), response.body.size());
    // Bytes that are not valid UTF-8 leave the text absent, which ends the login just as an empty
    // answer does.
    if (platform::isValidUTF8(body)) text.emplace(body);
    resetConnection();
    handleResponse(text);
}

void WechatAuthSDK::handleResponse(const std::optional<std::string>& text) {
    QV_ASSERT_MAIN_THREAD();
    if (!text || text->empty()) {
        wxLogError("resp is nil");
        handleError(WechatAuth_Err_NormalErr);
        return;
    }
    const json answer = json::parse(*text, nullptr, false);
    wxLogInfo("status:" + std::to_string(status_) + ", dictResponse:" + describeKeys(answer));
    // The same parsed text is read in two ways. A first answer that is no object is a decode
    // error, while such a poll answer keeps kScanMissing and ends as the general error.
    if (status_ == 0) {
        if (!answer.is_object()) {
            handleError(WechatAuth_Err_JsonDecodeErr);
            return;
        }
        // A missing uuid is not refused here: the QR code is still shown, and startPolling then
        // ends the login with the general error.
        if (auto it = answer.find("uuid"); it != answer.end() && it->is_string()) uuid_ = it->get<std::string>();
        if (auto qr = answer.find("qrcode"); qr != answer.end() && qr->is_object())
            if (auto b64 = qr->find("qrcodebase64"); b64 != qr->end() && b64->is_string())
                qrCodeData_ = platform::crypto::base64Decode(b64->get<std::string>()).value_or(std::vector<std::uint8_t>{});
        handleGotQrcode();
        return;
    }
    std::int64_t scan = kScanMissing;
    if (answer.is_object()) {
        if (auto it = answer.find("wx_errcode"); it != answer.end()) scan = integerValue(*it);
        if (auto it = answer.find("wx_code"); it != answer.end() && it->is_string()) authCode_ = it->get<std::string>();
    }
    wxLogInfo("svrErrorCode:" + std::to_string(scan) + ", wx_code: " + (authCode_ ? "<redacted>" : "(null)"));
    switch (scan) {
    case kScanWaiting:
    case kScanKeepAlive:
    case kScanPending:
        // Stored before the next poll is built, because pollURL reports it back to the server:
        // after 408 the URL carries "&last=408".
        lastState_ = scan;
        startTimeoutCheck();
        break;
    case kScanScanned:
        // The server may report the scanned state in several polls; status_ 2 limits the delegate
        // to one onQrcodeScanned per login. It is set before the call, so the delegate already
        // sees the new status.
        if (status_ != 2) {
            status_ = 2;
            const std::uint64_t now = generation_;
            if (auto d = delegate(); d && d->respondsToOnQrcodeScanned()) d->onQrcodeScanned();
            if (now != generation_) return;  // the delegate ended the login
        }
        lastState_ = scan;
        startTimeoutCheck();
        break;
    case kScanTimeout: handleError(WechatAuth_Err_Timeout); break;
    case kScanCancelled: handleError(WechatAuth_Err_Cancel); break;
    case kScanConfirmed: {
        const std::uint64_t now = generation_;
        // The delegate hears a copy of the code: ending or starting a login
        // from its answer clears the member.
        if (auto d = delegate(); d && d->respondsToOnAuthFinish())
            d->onAuthFinish(WechatAuth_Err_Ok, std::optional<std::string>(authCode_));
        // The reset follows the callback, so uuid() and authCode() still hold this login's values
        // while the delegate runs.
        if (now == generation_) resetAll();
        break;
    }
    default: handleError(WechatAuth_Err_NormalErr); break;  // 407, 500 and anything else
    }
}

// Turns the decoded bytes into a picture, shows it and starts polling. Missing Base64 and Base64
// that failed to decode both arrive here as empty data and end as a decode error.
void WechatAuthSDK::handleGotQrcode() {
    QV_ASSERT_MAIN_THREAD();
    wxLogInfo("_delegate:" + describeDelegate(delegate()) + ", self.qrCodeData:{length = " + std::to_string(qrCodeData_.size()) + "}");
    if (qrCodeData_.empty()) {
        handleError(WechatAuth_Err_JsonDecodeErr);
        return;
    }
    platform::image::DecodeOptions options;
    options.pixelCap = kMaxQrCodePixels;
    auto image = platform::image::decode(qrCodeData_, options);
    if (!image) {  // bytes that are no image, or a picture far larger than a QR code, are not shown
        handleError(WechatAuth_Err_JsonDecodeErr);
        return;
    }
    wxLogInfo("_delegate:" + describeDelegate(delegate()) + ", qrCodeImg:" + std::to_string(image->width) + "x" +
              std::to_string(image->height));
    const std::uint64_t now = generation_;
    if (auto d = delegate(); d && d->respondsToOnAuthGotQrcode()) d->onAuthGotQrcode(*image);
    if (now != generation_) return;  // the delegate ended the login
    // Set after the generation check, because a login restarted by the delegate needs status_ 0
    // for its own first answer, and before polling, so that the next answer is read as a scan
    // state.
    status_ = 1;
    startPolling();
}

// With uuid "abc" the first poll ends in "?uuid=abc&last=0&f=json"; once a scan has been reported,
// last becomes 404.
std::optional<std::string> WechatAuthSDK::pollURL() const {
    if (!uuid_ || uuid_->empty()) return std::nullopt;
    return WeChatEndpointSettings::current().longPoll + "/connect/l/qrconnect?uuid=" +
           wxApi_stringByEscapingForURLArgument(*uuid_) + "&last=" + std::to_string(lastState_) + "&f=json";
}

// Called straight after the QR code is shown and again from the timer. In both cases onResp has
// already cleared task_, so send overwrites no running request.
void WechatAuthSDK::startPolling() {
    QV_ASSERT_MAIN_THREAD();
    resetConnection();
    if (!uuid_ || uuid_->empty()) {
        wxLogError("startPolling uuid is nil");
        handleError(WechatAuth_Err_NormalErr);
        return;
    }
    wxLogInfo("startPolling");
    auto url = pollURL();
    if (!url || !wxParseURL(*url)) {
        wxLogError("startPolling url is invalid");
        handleError(WechatAuth_Err_NormalErr);
        return;
    }
    send(*url, kPollTimeoutSeconds, kMaxPollAnswerBytes);
}

// Schedules the next poll rather than limiting the login's length. Any earlier timer is cancelled
// first, so at most one is pending.
void WechatAuthSDK::startTimeoutCheck() {
    stopTimeoutCheck();
    std::weak_ptr<WechatAuthSDK> weakSelf = weak_from_this();
    timer_ = platform::MainLoop::shared().after(kPollDelayMs, [weakSelf] {
        if (auto self = weakSelf.lock()) {
            // The timer has fired, so its id is cleared before startPolling, whose resetConnection
            // would otherwise cancel a timer that is already running.
            self->timer_ = 0;
            self->startPolling();
        }
    });
}

void WechatAuthSDK::stopTimeoutCheck() {
    if (timer_ != 0) platform::MainLoop::shared().cancel(timer_);
    timer_ = 0;
}

// Stops the poll timer and nothing else; the request in flight, the uuid and the status stay,
// which lets onResp and startPolling call it in the middle of a login.
void WechatAuthSDK::resetConnection() {
    wxLogInfo("resetConnection");
    stopTimeoutCheck();
}

void WechatAuthSDK::resetAll() {
    wxLogInfo("resetAll");
    resetConnection();
    // task_ is emptied before cancel runs, so a nested reset would find no task to cancel a second
    // time.
    if (auto task = std::exchange(task_, nullptr)) task->cancel();
    status_ = 0;
    uuid_.reset();
    qrCodeData_.clear();
    authCode_.reset();
    isAuthing_ = false;
    lastState_ = 0;
    // Cancelling may come too late for an answer already on its way; the new number makes onResp
    // ignore it. The delegate is kept for the next login.
    ++generation_;
}

// The common end for failures other than a failed request, which onResp reports itself without a
// code. The delegate is called first and the state cleared afterwards, unless the callback has
// already ended this login.
void WechatAuthSDK::handleError(std::int32_t errCode) {
    QV_ASSERT_MAIN_THREAD();
    wxLogError("_delegate:" + describeDelegate(delegate()) + ", errCode:" + std::to_string(errCode));
    const std::uint64_t now = generation_;
    if (auto d = delegate(); d && d->respondsToOnAuthFinish())
        d->onAuthFinish(errCode, std::optional<std::string>(authCode_));  // a copy, as above
    if (now == generation_) resetAll();
}

}  // namespace wechat
