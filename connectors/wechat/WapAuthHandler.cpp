/*
 * Runs one web login at a time: it presents the login screen, loads the mobile check page, moves
 * on to the SMS page when the pages open the application's "wapoauth?" URL, and takes the screen
 * down at the end. beginWapAuth has to come first, because it stores the request, app id, uid and
 * delegate from which the later URLs and answers are built. The running_ flag decides whether a
 * returning URL or a lost screen still counts. The request and the uid stay stored after the end,
 * until the next start replaces them.
 */
#include "connectors/wechat/WapAuthHandler.hpp"

#include "connectors/wechat/WXSupport.hpp"
#include "connectors/wechat/WXWebViewController.hpp"
#include "connectors/wechat/WeChatApiUtil.hpp"
#include "connectors/wechat/WeChatEndpoints.hpp"
#include "platform/Alerts.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Crypto.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"

namespace wechat {

namespace {

constexpr const char* kTitle = "微信登录";
constexpr const char* kCancel = "取消";
constexpr const char* kCancelMessage = "取消后将退出本次登录";
constexpr const char* kLeave = "退出登录";
constexpr const char* kGoOn = "继续登录";

// A uid from the secure random source, 0..2147483647.
std::uint64_t drawUid() {
    const auto bytes = platform::crypto::randomBytes(4);
    std::uint32_t v = 0;
    for (std::uint8_t b : bytes) v = (v << 8) | b;
    // Clearing the top bit keeps the number within a signed 32-bit range: four bytes of FF give
    // 2147483647, not 4294967295.
    return v & 0x7FFFFFFFu;
}

// The query text the pages hand back: not empty, and nothing that would end
// or split it (a fragment mark, white space or control characters).
bool isWellFormedQuery(const std::string& query) {
    if (query.empty()) return false;
    for (unsigned char c : query)
        if (c == '#' || c <= 0x20 || c == 0x7F) return false;
    return true;
}

// The controller to present from: the given one (or the key window's root),
// followed up through what it already presents.
std::shared_ptr<platform::UIViewController> presenterFrom(std::shared_ptr<platform::UIViewController> vc) {
    if (!vc)
        if (auto window = platform::UIApplication::shared().keyWindow()) vc = window->rootViewController();
    // A controller that already presents another cannot present a second one, so the innermost
    // presented one is used.
    return platform::innermostPresented(vc);
}

}  // namespace

std::shared_ptr<WapAuthHandler> WapAuthHandler::shareWapAuthHandlerInstance() {
    // The instance is owned by a shared_ptr from the start, which weak_from_this and
    // shared_from_this below depend on.
    static std::shared_ptr<WapAuthHandler> instance(new WapAuthHandler());
    return instance;
}

bool WapAuthHandler::beginWapAuth(const std::shared_ptr<SendAuthReq>& req,
                                  const std::shared_ptr<platform::UIViewController>& currentVC,
                                  const std::string& appId, const std::shared_ptr<WXApiDelegate>& delegate) {
    QV_ASSERT_MAIN_THREAD();
    // The earlier login must end before the fields are overwritten. This also drops its screen, so
    // getWebViewController below makes a new one.
    endWapAuth();
    delegate_ = delegate;
    running_ = true;
    timeStamp_ = drawUid();
    sendAuthReq_ = req;
    appId_ = appId;

    auto controller = getWebViewController();
    controller->setAppId(appId_);
    navigationController_ = platform::UINavigationController::withRoot(controller);
    navigationController_->presentationOwner = weak_from_this();
    std::weak_ptr<WapAuthHandler> weakSelf = weak_from_this();
    std::weak_ptr<WXWebViewController> weakController = controller;
    if (auto presenter = presenterFrom(currentVC))
        presenter->presentViewController(navigationController_, true, [weakSelf, weakController] {
            auto self = weakSelf.lock();
            auto shown = weakController.lock();
            // A web login ended or replaced meanwhile loads nothing.
            if (self && shown && self->webViewController_ == shown) shown->refresh(self->getMobileCheckUrl());
        });
    return true;
}

bool WapAuthHandler::handleWapOAuthOpenUrl(const std::string& url) {
    QV_ASSERT_MAIN_THREAD();
    if (!running_) return false;
    const std::string path = "wapoauth?";
    // With no universal link given, only the app id's scheme can match.
    if (!WeChatApiUtil::isOpenUrlApiCall(url, path, appId_, std::nullopt)) return false;
    // The match ignores the scheme's case but not its length, so lengths are enough to cut: for
    // "wx12" the prefix has 7 characters and the path 9, and the query starts at index 16.
    const std::string query = url.substr(WeChatApiUtil::genSchemePrefixWithAppId(appId_).size() + path.size());
    if (!isWellFormedQuery(query)) return false;
    getWebViewController()->refresh(getSmsAuthorizeUrl(query));
    return true;
}

bool WapAuthHandler::endWapAuth() {
    QV_ASSERT_MAIN_THREAD();
    if (!running_) return false;
    // The flag falls before the dismissal, so that a presentationTakenAway call caused by it finds
    // no running login and sends no cancel answer.
    running_ = false;
    dismissWebViewController();
    return true;
}

void WapAuthHandler::cancelWapOAuth() {
    QV_ASSERT_MAIN_THREAD();
    // The alert needs a screen to stand on, and presenterFrom would otherwise fall back to the key
    // window.
    if (!webViewController_) return;
    auto alert = platform::UIAlertController::alertControllerWithTitle("", kCancelMessage, platform::UIAlertControllerStyleAlert);
    std::weak_ptr<WapAuthHandler> weakSelf = weak_from_this();
    alert->addAction(platform::UIAlertAction::actionWithTitle(kLeave, platform::UIAlertActionStyleDefault, [weakSelf](auto&) {
        if (auto self = weakSelf.lock()) self->leave();
    }));
    alert->addAction(platform::UIAlertAction::actionWithTitle(kGoOn, platform::UIAlertActionStyleCancel));
    presenterFrom(webViewController_)->presentViewController(alert, true, nullptr);
}

bool WapAuthHandler::answersOwnRequest(const WXString& state) const {
    const WXString sent = sendAuthReq_ ? sendAuthReq_->state() : WXString{};
    if (!sent) return isEmpty(state);
    if (!state) return false;
    if (*state == *sent) return true;
    // The pages may hand the state back still escaped: a sent "a b" also matches "a%20b". A state
    // that cannot be decoded does not match.
    const auto decoded = platform::percentDecode(*state);
    return decoded && *decoded == *sent;
}

void WapAuthHandler::leave() {
    auto resp = std::make_shared<SendAuthResp>();
    resp->setErrCode(-2);
    detail::deliverFor(delegate(), sendAuthReq_, resp);
    endWapAuth();
}

void WapAuthHandler::presentationTakenAway(platform::UIViewController& controller) {
    QV_ASSERT_MAIN_THREAD();
    // Only the running login's screen: an ended or replaced one was answered already.
    if (running_ && navigationController_.get() == &controller) leave();
}

void WapAuthHandler::onCancelOAuthWebView() {
    QV_ASSERT_MAIN_THREAD();
    // Unlike endWapAuth this does not ask whether a login runs, so a leftover screen is cleared in
    // any case.
    running_ = false;
    dismissWebViewController();
}

std::shared_ptr<WXWebViewController> WapAuthHandler::getWebViewController() {
    if (!webViewController_) {
        // The screen retains this handler as its delegate while the handler retains the screen;
        // dismissWebViewController breaks that circle.
        webViewController_ = WXWebViewController::initWithDelegate(shared_from_this(), appId_);
        // This has to follow the assignment, as onShowLeftBar does nothing while there is no
        // screen.
        onShowLeftBar();
        webViewController_->title = kTitle;
        webViewController_->navigationItem.title = kTitle;
    }
    return webViewController_;
}

std::string WapAuthHandler::getMobileCheckUrl() const {
    return WeChatEndpointSettings::current().openPlatform + "/connect/mobilecheck?appid=" +
           wxApi_stringByEscapingForURLArgument(appId_) + "&uid=" + std::to_string(timeStamp_);
}

std::string WapAuthHandler::getSmsAuthorizeUrl(const std::string& query) const {
    auto field = [](const WXString& text) { return wxApi_stringByEscapingForURLArgument(text.value_or("")); };
    const std::string appId = wxApi_stringByEscapingForURLArgument(appId_);
    return WeChatEndpointSettings::current().openPlatform + "/connect/smsauthorize?appid=" + appId +
           "&redirect_uri=" + appId + "%3A%2F%2Foauth&response_type=code&scope=" +
           field(sendAuthReq_ ? sendAuthReq_->scope() : WXString{}) +
           "&state=" + field(sendAuthReq_ ? sendAuthReq_->state() : WXString{}) +
           "&uid=" + std::to_string(timeStamp_) + "&" + query;
}

void WapAuthHandler::onShowLeftBar() {
    if (!webViewController_) return;
    // The button belongs to the screen, which this handler owns, so a strong capture would form a
    // circle.
    std::weak_ptr<WapAuthHandler> weakSelf = weak_from_this();
    webViewController_->navigationItem.leftBarButtonItem = platform::UIBarButtonItem::initWithTitle(kCancel, [weakSelf] {
        if (auto self = weakSelf.lock()) self->cancelWapOAuth();
    });
}

void WapAuthHandler::onHiddenLeftBar() {
    if (webViewController_) webViewController_->navigationItem.leftBarButtonItem.reset();
}

void WapAuthHandler::dismissWebViewController() {
    if (navigationController_)
        if (auto presenter = navigationController_->presentingViewController())
            presenter->dismissViewControllerAnimated(true, nullptr);
    // Both are dropped even when nothing presents the screen. A late presentation callback then no
    // longer finds its screen here and loads nothing.
    navigationController_.reset();
    webViewController_.reset();
}

}  // namespace wechat
