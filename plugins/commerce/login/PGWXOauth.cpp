/*
 * Signs a page's user in with WeChat and keeps the resulting tokens and profile. A login is
 * answered from the kept token while it lasts, then tries a refresh, and otherwise goes through
 * loginWithScope, whose request hands its end to finishLogin; the code is exchanged there and
 * takeTokens stores and saves the reply. An authorize uses the same sending path but stops at the
 * code. login, getUserInfo and logout share one pending call, callbackId_, and later steps answer
 * by ticket, so a late reply for a replaced call answers nobody. configure has to run first, on an
 * object already held by a shared_ptr.
 */
#include "plugins/commerce/login/PGWXOauth.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "connectors/wechat/WXApi.hpp"
#include "connectors/wechat/WXApiObject.hpp"
#include "connectors/wechat/WapAuthHandler.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/PTPathUtil.hpp"
#include "host/QVLocalizable.hpp"
#include "host/SLVAppInfo.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVLog.hpp"
#include "platform/Applications.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Bundle.hpp"
#include "platform/FileURL.hpp"
#include "platform/SystemClock.hpp"
#include "platform/Utf8.hpp"
#include "platform/Views.hpp"
#include "plugins/commerce/WeChatAnswers.hpp"
#include "plugins/commerce/WeChatAppConfig.hpp"

namespace {
namespace wxoauth_detail {


// Expiries kept in the state file stay below this many seconds since 1970
// (about 3170 years past then), far inside what a page's number carries.
constexpr double kLatestExpiry = 1e11;

// Seconds from `now` to `expiry`, bounded so that the page's single-precision
// number always holds it.
double secondsLeft(double expiry, double now) {
    // Negative once the expiry has passed: expiry 1000 at time 1600 gives -600. A kept expiry lies
    // within 1e11 of zero, so with an ordinary clock the bound of 2e11 is not reached.
    return std::clamp(expiry - now, -2 * kLatestExpiry, 2 * kLatestExpiry);
}

// Whether WeChat's answer carries the state that was sent: as it went out,
// or with the escapes of the request's URL still in it. A request sent
// without a state is answered with none, or an empty one.
bool carriesState(const std::optional<std::string>& answered, const std::optional<std::string>& sent) {
    if (!sent) return !answered || answered->empty();
    if (!answered) return false;
    // The plain comparison comes first because a state may itself contain escapes: "100%25"
    // returned as sent would decode to "100%" and no longer match.
    if (*answered == *sent) return true;
    // Covers an answer still escaped: "a/b" was sent, "a%2Fb" comes back and decodes to the same
    // text. Text that cannot be decoded counts as no match.
    const auto decoded = platform::percentDecode(*answered);
    return decoded && *decoded == *sent;
}

// Whether an authorisation answer is the one to the request sent last: a
// success carries its state; an error may leave the state out, but carries
// no other one.
bool answersSentRequest(const wechat::SendAuthResp& auth, const std::optional<std::string>& sent) {
    // A success without a state does not pass here; it goes on to carriesState, which accepts it
    // only if the request had no state either.
    if (auth.errCode() != 0 && (!auth.state() || auth.state()->empty())) return true;
    return carriesState(auth.state(), sent);
}

}  // namespace wxoauth_detail
}  // namespace

PGWXOauth::PGWXOauth() = default;

PGWXOauth::~PGWXOauth() {
    // getWXAPI hands out shared ownership, so the client may outlive the service; cancelling makes
    // sure the callback of its current request never runs.
    if (openApi_) openApi_->cancelPreConn();
}

double PGWXOauth::now() { return platform::SystemClock::secondsSince1970(); }

void PGWXOauth::configure() {
    using PGPluginParamHelper::getStringFromDict;
    const auto config = WeChatAppConfig::fromInfo(platform::Bundle::mainBundle().infoDictionary());
    const std::optional<std::string>& configuredAppId = config.appId;
    const std::optional<std::string>& configuredSecret = config.appSecret;
    wxUniversalLink_ = config.universalLink;
    if (!wxUniversalLink_) wxUniversalLink_ = getUniversalLink();
    setIdentify(std::string("weixin"));
    setNote(QVLocalizable::devLocalizedStringForKey("WeChat"));
    setNativeClient(wechat::WXApi::isWXAppInstalled());
    // Without an app id the secret is not taken over either, and the service neither registers nor
    // claims the handler slot. Identity, note and installed flag are set before this point, so
    // they are there in both cases.
    if (!configuredAppId) return;
    appId_ = configuredAppId;
    appSecret_ = configuredSecret;
    wechat::WXApi::registerApp(appId_, wxUniversalLink_);
    QVUnityHandleMediator::sharedMediator().setQvunity_wxHandler(self());
}

void PGWXOauth::initalize() {
    PGOauth::initalize();
    decodeOauthInfo();
}

nlohmann::json PGWXOauth::JSDict() { return PGOauth::JSDict(); }

// Copying the id and secret on each call lets values taken by adopt reach the next web request.
// The one client drops its current request without a callback when a new one starts, so callers
// here start a request only for the ticket that is pending; the dropped one's page call has been
// replaced by then.
std::shared_ptr<PGWXAPI> PGWXOauth::getWXAPI() {
    if (!openApi_) openApi_ = std::make_shared<PGWXAPI>();
    openApi_->appId = appId_;
    openApi_->appSecret = appSecret_;
    return openApi_;
}

// Decides whether resolve may take an app id, secret and link from the page. Whatever is missing
// (frame, app context, www folder, page address) gives false, so the page's values are then
// ignored.
bool PGWXOauth::pageIsPackaged() const {
    auto frame = JSFrameContext();
    auto ctx = appContext();
    if (!frame || !ctx || ctx->appInfo().wwwPath.empty()) return false;
    const std::string www = ctx->appInfo().wwwPath.string();
    std::string page = frame->webEngine().url();
    // The web engine may have no address yet while the page is still loading; the address about to
    // be loaded stands in for it.
    if (page.empty()) page = frame->pendingURL;
    if (page.empty()) return false;
    std::string path;
    if (auto parts = platform::parseURLParts(page)) {
        // A page with another scheme, such as https, can never count as packaged, whatever its
        // path looks like.
        if (parts->scheme != "file") return false;
        path = platform::fileurl::filePathOfFileURL(page);
    } else {
        // An address that is not a URL is read as a file path without query or fragment:
        // "index.html?x=1#top" becomes "index.html" and, being relative, is then joined to the www
        // folder.
        path = page.substr(0, page.find_first_of("?#"));
        if (path.empty()) return false;
        if (path.front() != '/') path = (ctx->appInfo().wwwPath / path).string();
    }
    return !path.empty() && PTPathUtil::isInside(path, www);
}

// Changes nothing in the service, so a refused request leaves scope, state and registration as
// they were. Missing parameters are read as an empty object, which gives the default scope, no
// state and the service's own registration values.
std::optional<PGWXOauth::Request> PGWXOauth::resolve(const std::optional<nlohmann::json>& params) const {
    using PGPluginParamHelper::getStringFromDict;
    const nlohmann::json dict = params.value_or(nlohmann::json::object());
    Request r;
    auto scope = getStringFromDict(dict, "scope");
    // Length is counted in UTF-16 units, not bytes or characters: 512 emoji of two units each fill
    // the 1024 exactly and pass, one more is refused.
    if (scope && platform::utf16Length(*scope) > kMaxScopeLength) return std::nullopt;
    r.scope = scope && !scope->empty() ? std::move(*scope) : std::string(kDefaultScope);
    r.state = getStringFromDict(dict, "state");
    if (r.state && platform::utf16Length(*r.state) > kMaxStateLength) return std::nullopt;
    // Values that register the application again are taken only from the
    // application's own pages; a remote page's are ignored.
    const bool trusted = pageIsPackaged();
    auto appid = trusted ? getStringFromDict(dict, "appid") : std::nullopt;
    auto secret = trusted ? getStringFromDict(dict, "appsecret") : std::nullopt;
    auto link = trusted ? getStringFromDict(dict, "universalLink") : std::nullopt;
    // Each value falls back on its own, so a packaged page that gives only "appid" is resolved
    // with its id and the service's current secret and link.
    r.appId = appid ? appid : appId_;
    r.appSecret = secret ? secret : appSecret_;
    r.universalLink = link ? link : wxUniversalLink_;
    return r;
}

void PGWXOauth::adopt(const Request& r) {
    // The fallbacks in resolve mean that a request without values of its own registers the current
    // ones again. If one of the three is still missing, the service keeps what it has and no
    // registration happens.
    if (r.appId && r.appSecret && r.universalLink) {
        appId_ = r.appId;
        appSecret_ = r.appSecret;
        wxUniversalLink_ = r.universalLink;
        wechat::WXApi::registerApp(appId_, wxUniversalLink_);
    }
}

void PGWXOauth::takeScopeAndState(const std::string& scope, const std::optional<std::string>& state) {
    setMscope(scope);
    // A request without a state clears the earlier one, so getOauthInfo does not return an old
    // "extra" with a new login.
    extra_ = state;
}

// Exactly one member of `call` is set. For a login its ticket must be pending on entry, because
// the request takes its callback id from callbackId_. The outcome arrives in two steps: `done`
// tells whether WeChat took the request, and `finish` later hears how the request ended.
void PGWXOauth::loginWithScope(const std::string& scope, const std::optional<std::string>& state, AuthCall call) {
    auto req = std::make_shared<wechat::SendAuthReq>();
    req->setScope(scope);
    req->setState(state);
    // The callbacks hold the service weakly, so a request still waiting for WeChat does not keep a
    // closed page's service alive.
    std::weak_ptr<PGWXOauth> weak = self();
    QVUnityWXRequest::Finish finish;
    if (call.login) {
        finish = [weak, ticket = *call.login](const QVUnityWXRequest::End& end) {
            if (auto me = weak.lock()) me->finishLogin(ticket, end);
        };
    } else {
        // The scope is copied in because finishAuthorize returns it to the page and reads it from
        // here, not from WeChat's answer.
        finish = [weak, cbid = call.authorize.value_or(""), scope](const QVUnityWXRequest::End& end) {
            if (auto me = weak.lock()) me->finishAuthorize(cbid, scope, end);
        };
    }
    auto request = QVUnityWXRequest::make(QVUnityWXAnswerKind::Authorisation, this, std::move(finish));
    request->setCallbackId(call.login ? callbackId_.id() : call.authorize);
    request->setRole(call.login ? 1 : 2);
    // The state is the request's key: the matcher compares answers with it, and finishAuthorize
    // gives it back to the page.
    request->setKey(state);
    request->setSent(req);
    request->setHandler(std::weak_ptr<QVUnityHandleProtocol>(self()));
    // An answer of another type fails the cast and is refused, so only an authorisation answer can
    // end this request as answered.
    request->setMatcher([](const QVUnityWXRequest& r, const platform::Id& answer) {
        auto auth = std::dynamic_pointer_cast<wechat::SendAuthResp>(answer);
        return auth && wxoauth_detail::answersSentRequest(*auth, r.key());
    });
    // A web login it opened is its own: it goes when the request ends.
    request->addTakedown([req] {
        auto web = wechat::WapAuthHandler::shareWapAuthHandlerInstance();
        if (web->running() && web->sendAuthReq() == req) web->onCancelOAuthWebView();
    });
    // The service keeps only weak references to its requests; this capture holds the request at
    // least until WeChat reports whether it was taken.
    auto done = [weak, scope, state, call, request](bool sent) {
        auto me = weak.lock();
        // A request WeChat never got answers the call it was sent for and
        // changes nothing else: the calls before it keep waiting.
        if (!sent) return request->end(QVUnityWXRequest::ending(QVUnityWXRequest::Ending::Refused));
        // With the service gone there is no one to answer. The refusal above comes before this
        // check so that a refused request is ended in either case.
        if (!me) return request->endQuietly();
        // WeChat shows this request now: its answer is the one that comes
        // back, carrying this state; another page's request still waiting
        // was replaced.
        if (call.authorize) {
            me->takeScopeAndState(scope, state);
            me->authorizeRequest_ = request;
            QVUnityHandleMediator::sharedMediator().requestTaken(request);
            return;
        }
        // The login may have been replaced between sending and this report. Then its scope and
        // state must not overwrite the newer call's, and loginRequest_ may already point to the
        // newer request.
        const bool stillPending = me->callbackId_.isPending(*call.login);
        if (stillPending) {
            me->takeScopeAndState(scope, state);
            me->loginRequest_ = request;
        }
        // Reported even for a replaced login, since WeChat is showing this request now. It is then
        // ended quietly because its page call has already had its answer.
        QVUnityHandleMediator::sharedMediator().requestTaken(request);
        if (!stillPending) request->endQuietly();
    };
    if (wechat::WXApi::isWXAppInstalled()) {
        // Another WeChat user may have taken the slot since configure, so it is claimed again just
        // before the app opens. The web login below gets the service as its delegate directly and
        // needs no slot.
        QVUnityHandleMediator::sharedMediator().setQvunity_wxHandler(self());
        wechat::WXApi::sendReq(req, done);
    } else {
        wechat::WXApi::sendAuthReq(req, rootViewController(), self(), done);
    }
}

// Ending the request runs finishLogin, which answers the old call as failed. Callers do this
// before callbackId_.begin, while the old ticket is still the pending one.
void PGWXOauth::endLoginRequest() {
    if (auto request = loginRequest_.lock())
        request->end(QVUnityWXRequest::ending(QVUnityWXRequest::Ending::Replaced, true));
    loginRequest_.reset();
}

// The weak reference can outlive the wait in two ways: the request is gone, or it still exists but
// has ended. Both read as not waiting.
bool PGWXOauth::loginWaitsForWeChat() const {
    auto request = loginRequest_.lock();
    return request && request->waiting();
}

bool PGWXOauth::authorizeWaitsForWeChat() const {
    auto request = authorizeRequest_.lock();
    return request && request->waiting();
}

// Works without a ticket, straight on the callback id, so it does not replace a waiting login or
// getUserInfo. Each refusal is sent through the error callback and the method still returns true.
// Unlike login it requires the WeChat app.
bool PGWXOauth::authorize(const std::string& callbackId, const std::optional<nlohmann::json>& params) {
    const auto resolved = resolve(params);
    if (!resolved) {
        toErrorCallback(callbackId, static_cast<int>(PGOauthError::Failed));
        return true;
    }
    const Request& r = *resolved;
    if (!r.appId) {
        toErrorCallback(callbackId, static_cast<int>(PGOauthError::Failed));
        return true;
    }
    if (!wechat::WXApi::isWXAppInstalled()) {
        toErrorCallback(callbackId, static_cast<int>(PGOauthError::NotInstalled));
        return true;
    }
    // Done only after the checks, so a refused authorize leaves the registration unchanged.
    adopt(r);
    // The authorize becomes the pending one, in place of one before it, once
    // WeChat has taken its request.
    loginWithScope(r.scope, r.state, AuthCall{std::nullopt, callbackId});
    return true;
}

void PGWXOauth::login(const std::string& callbackId, const std::optional<nlohmann::json>& params) {
    const auto resolved = resolve(params);
    endLoginRequest();
    // Begun before the request is checked: a login with an oversized state still replaces the call
    // before it, and is then answered as failed.
    const std::uint64_t ticket = callbackId_.begin(*this, callbackId);
    if (!resolved) return answerError(ticket, static_cast<int>(PGOauthError::Failed));
    const Request& r = *resolved;
    if (!appId_) return answerError(ticket, static_cast<int>(PGOauthError::Failed));
    adopt(r);
    // A login that goes to WeChat takes its scope and state once WeChat has
    // taken its request; one answered from the kept token takes them now.
    if (!accessToken_) return loginWithScope(r.scope, r.state, AuthCall{ticket, std::nullopt});
    takeScopeAndState(r.scope, r.state);
    // The expiry second itself no longer counts as valid, so at exactly expireTime_ the token is
    // refreshed.
    if (now() < expireTime_) return answerSuccess(ticket);
    std::weak_ptr<PGWXOauth> weak = self();
    getWXAPI()->reqAccessTokenWithRefreshToken(
        refreshToken_.value_or(""), [weak, ticket, scope = r.scope, state = r.state](std::optional<nlohmann::json> reply,
                                                                                    std::optional<PGWXAPIError>) {
            auto me = weak.lock();
            if (!me) return;
            if (reply) {
                // The tokens are kept even if this call has been replaced meanwhile; answerSuccess
                // then finds the ticket gone and sends nothing.
                me->takeTokens(*reply);
                return me->answerSuccess(ticket);
            }
            // The refresh token is no longer good: authorise again, for this call.
            if (!me->callbackId_.isPending(ticket)) return;
            me->loginWithScope(scope, state, AuthCall{ticket, std::nullopt});
        });
}

// Never opens WeChat by itself: with no token it answers not logged in, and a failed refresh is
// passed to the page with its code and text instead of leading to a new authorisation.
void PGWXOauth::getUserInfo(const std::string& callbackId) {
    endLoginRequest();
    const std::uint64_t ticket = callbackId_.begin(*this, callbackId);
    if (!accessToken_) return answerError(ticket, static_cast<int>(PGOauthError::NotLoggedIn));
    if (now() < expireTime_) return requestUserInfo(ticket);
    std::weak_ptr<PGWXOauth> weak = self();
    getWXAPI()->reqAccessTokenWithRefreshToken(
        refreshToken_.value_or(""),
        [weak, ticket](std::optional<nlohmann::json> reply, std::optional<PGWXAPIError> error) {
            auto me = weak.lock();
            if (!me) return;
            if (!reply) {
                if (auto id = me->callbackId_.take(ticket)) {
                    const auto e = error.value_or(PGWXAPI::clientError());
                    me->toErrorCallbackWithInnerCode(*id, static_cast<int>(e.code), e.description);
                }
                return;
            }
            me->takeTokens(*reply);
            // A refreshed token is worth keeping without a waiting call, but a profile request is
            // not, and it would cancel whatever the client is doing for a newer call.
            if (me->callbackId_.isPending(ticket)) me->requestUserInfo(ticket);
        });
}

void PGWXOauth::requestUserInfo(std::uint64_t ticket) {
    // The request is the waiting call's own work, also when a reply started it.
    std::vector<std::string> waiting;
    // The id is read only while the ticket is pending; otherwise it could be absent or belong to a
    // newer call.
    if (callbackId_.isPending(ticket)) waiting.push_back(*callbackId_.id());
    platform::PageFrameScope page(frameID(), std::move(waiting));
    std::weak_ptr<PGWXOauth> weak = self();
    getWXAPI()->reqUserInfoWithAccessToken(
        accessToken_.value_or(""), openid_.value_or(""),
        [weak, ticket](std::optional<nlohmann::json> reply, std::optional<PGWXAPIError> error) {
            auto me = weak.lock();
            if (!me) return;
            if (reply) {
                // The profile is stored and saved before the answer, because getOauthInfo builds
                // the answer from this field.
                me->userInfo_ = std::move(*reply);
                me->saveChangedState();
                return me->answerSuccess(ticket);
            }
            if (auto id = me->callbackId_.take(ticket)) {
                const auto e = error.value_or(PGWXAPI::clientError());
                me->toErrorCallbackWithInnerCode(*id, static_cast<int>(e.code), e.description);
            }
        });
}

void PGWXOauth::logout(const std::string& callbackId) {
    endLoginRequest();
    const std::uint64_t ticket = callbackId_.begin(*this, callbackId);
    // Must come before clear: a refresh or exchange still running would otherwise call takeTokens
    // afterwards and put the tokens back. A waiting authorize is not touched.
    if (openApi_) openApi_->cancelPreConn();
    clear();
    // Saved after clearing, so the state file loses the tokens too, and before the answer, which
    // therefore shows empty token fields.
    saveChangedState();
    answerSuccess(ticket);
}

// Used for both a code exchange and a refresh; the client passes on only replies with a non-empty
// "access_token". "openid" and "refresh_token" are replaced as well, so a reply without them
// leaves none. The profile is kept.
void PGWXOauth::takeTokens(const nlohmann::json& reply) {
    accessToken_ = PGWXAPI::textMember(reply, "access_token");
    // Turns a duration into a point in time: 7200 received at 1000 gives 8200. A missing or
    // unreadable duration counts as 0, so the next call refreshes at once.
    expireTime_ = now() + static_cast<double>(PGWXAPI::expiresInOf(reply));
    openid_ = PGWXAPI::textMember(reply, "openid");
    refreshToken_ = PGWXAPI::textMember(reply, "refresh_token");
    authResult_ = reply;
    saveChangedState();
}

void PGWXOauth::onReq(const std::shared_ptr<wechat::BaseReq>& req) {
    // Only a launch from WeChat is of interest; other requests are dropped. A launch without a
    // message is still passed on, with no text.
    auto launch = std::dynamic_pointer_cast<wechat::LaunchFromWXReq>(req);
    if (!launch) return;
    const auto message = launch->message();
    QVUnityHandleMediator::setLaunchFromWXReq(message ? message->messageExt() : std::nullopt);
}

// Answers are not handled here: finishLogin and finishAuthorize run only when a request object
// ends, after its matcher has had its say.
void PGWXOauth::onResp(const std::shared_ptr<wechat::BaseResp>& resp) { wxanswers::route(resp); }

void PGWXOauth::onRespForReq(const std::shared_ptr<wechat::BaseReq>& req,
                             const std::shared_ptr<wechat::BaseResp>& resp) {
    wxanswers::routeFor(req, resp);
}

// Anything but a real authorisation answer (refused, replaced, wrong type) is reported as failed,
// while WeChat's own error keeps its code and text. The state returned is the one sent, so a page
// that sent "a/b" gets that back even if the answer held "a%2Fb"; the answer's own state is used
// only when none was sent.
void PGWXOauth::finishAuthorize(const std::string& cbid, const std::string& scope, const QVUnityWXRequest::End& end) {
    auto auth = std::dynamic_pointer_cast<wechat::SendAuthResp>(end.answer);
    if (end.how != QVUnityWXRequest::Ending::Answered || !auth)
        return toErrorCallback(cbid, static_cast<int>(PGOauthError::Failed));
    if (auth->errCode() != 0)
        return toErrorCallbackWithInnerCode(cbid, static_cast<int>(auth->errCode()), auth->errStr().value_or(""));
    // Only the code changes; it is not exchanged here, so tokens from an earlier login stay valid
    // for getUserInfo.
    code_ = auth->code();
    // The answer carries the request's own state and scope.
    toSucessCallback(cbid, nlohmann::json{{"country", auth->country().value_or("")},
                                          {"lang", auth->lang().value_or("")},
                                          {"code", auth->code().value_or("")},
                                          {"state", end.key ? *end.key : auth->state().value_or("")},
                                          {"scope", scope}});
}

void PGWXOauth::finishLogin(std::uint64_t ticket, const QVUnityWXRequest::End& end) {
    auto auth = std::dynamic_pointer_cast<wechat::SendAuthResp>(end.answer);
    if (end.how != QVUnityWXRequest::Ending::Answered || !auth)
        return answerError(ticket, static_cast<int>(PGOauthError::Failed));
    if (auth->errCode() != 0) {
        // Taking the ticket uses it up, so the call cannot be answered a second time; nothing is
        // sent if it was already replaced.
        if (auto id = callbackId_.take(ticket))
            toErrorCallbackWithInnerCode(*id, static_cast<int>(auth->errCode()), auth->errStr().value_or(""));
        return;
    }
    code_ = auth->code();
    // Stops before the exchange, which would cancel a newer call's web request, and makes reading
    // the callback id below valid.
    if (!callbackId_.isPending(ticket)) return;
    // The exchange is the waiting call's own work.
    platform::PageFrameScope page(frameID(), {*callbackId_.id()});
    std::weak_ptr<PGWXOauth> weak = self();
    getWXAPI()->reqAccessTokenWithCode(
        code_.value_or(""), [weak, ticket](std::optional<nlohmann::json> reply, std::optional<PGWXAPIError> error) {
            auto me = weak.lock();
            if (!me) return;
            if (reply) {
                me->takeTokens(*reply);
                return me->answerSuccess(ticket);
            }
            if (auto id = me->callbackId_.take(ticket))
                me->toErrorCallback(*id, error.value_or(PGWXAPI::clientError()).toPGError());
        });
}

// The service passes itself as the delegate, so what WeChat put in the link comes back through
// onReq and onResp.
void PGWXOauth::qvunity_handleOpenURL(const std::string& url) { wechat::WXApi::handleOpenURL(url, self()); }

void PGWXOauth::qvunity_handleOpenUniversalLink(const std::string& activityType, const std::string& webpageURL) {
    wechat::WXApi::handleOpenUniversalLink(activityType, webpageURL, self());
}

// The ticket yields its callback id once, and only while pending; this is what keeps each call to
// a single answer.
void PGWXOauth::answerSuccess(std::uint64_t ticket) {
    if (auto id = callbackId_.take(ticket))
        toCallback(*id, SLVPluginResult::resultWithStatus(PGCommandStatusOK, getOauthInfo()));
}

void PGWXOauth::answerError(std::uint64_t ticket, int code) {
    if (auto id = callbackId_.take(ticket)) toErrorCallback(*id, code, errorMsgWithCode(code));
}

nlohmann::json PGWXOauth::getOauthInfo() const {
    nlohmann::json info = nlohmann::json::object();
    // After an exchange or refresh in this run the page gets WeChat's reply as it came, with the
    // original duration. After a restart or a logout there is no such reply, and the same shape is
    // built from the single fields.
    if (authResult_) {
        info["authResult"] = *authResult_;
    } else {
        nlohmann::json built = {{"access_token", accessToken_.value_or("")},
                                {"openid", openid_.value_or("")},
                                {"refresh_token", refreshToken_.value_or("")},
                                {"scope", mscope().value_or("")}};
        // Here "expires_in" is the time left: expiry 8200 gives 7200 at time 1000 and -800 at
        // 9000. An expiry of 0 means none is known and leaves the member out.
        if (expireTime_ != 0) built["expires_in"] = static_cast<float>(wxoauth_detail::secondsLeft(expireTime_, now()));
        info["authResult"] = std::move(built);
    }
    if (extra_) info["extra"] = *extra_;
    if (userInfo_) info["userInfo"] = *userInfo_;
    return info;
}

// Absent fields are left out, so takeSavedDict reads them as missing. The raw reply and the app's
// registration values are not part of the dictionary.
std::optional<nlohmann::json> PGWXOauth::getSaveDict() const {
    nlohmann::json dict = nlohmann::json::object();
    if (code_) dict["code"] = *code_;
    if (openid_) dict["openid"] = *openid_;
    if (accessToken_) dict["access_token"] = *accessToken_;
    if (refreshToken_) dict["refresh_token"] = *refreshToken_;
    if (userInfo_) dict["userInfo"] = *userInfo_;
    if (extra_) dict["extra"] = *extra_;
    // The same key has another meaning here than in the page's answer: this is the absolute time,
    // which stays right however long the app is closed.
    dict["expires_in"] = expireTime_;
    return dict;
}

// Replaces each field it reads, so one missing from the dictionary becomes empty rather than
// keeping its old value.
void PGWXOauth::takeSavedDict(const nlohmann::json& dict) {
    using PGPluginParamHelper::getStringFromDict;
    code_ = getStringFromDict(dict, "code");
    openid_ = getStringFromDict(dict, "openid");
    accessToken_ = getStringFromDict(dict, "access_token");
    refreshToken_ = getStringFromDict(dict, "refresh_token");
    extra_ = getStringFromDict(dict, "extra");
    auto info = dict.find("userInfo");
    userInfo_ = info != dict.end() && info->is_object() ? std::optional<nlohmann::json>(*info) : std::nullopt;
    // An expiry is a time within reach of the clock; anything else reads as none.
    auto expiry = dict.find("expires_in");
    const double at = expiry != dict.end() && expiry->is_number() ? expiry->get<double>() : 0;
    // A stored 1e12 is out of range and becomes 0, which login and getUserInfo treat as expired,
    // so the token is refreshed before use.
    expireTime_ = std::isfinite(at) && std::fabs(at) < wxoauth_detail::kLatestExpiry ? at : 0;
}

// The app id, secret and link stay, so a login after a logout can go to WeChat without configure.
// The raw reply has to go too, or getOauthInfo would still return the old tokens.
void PGWXOauth::clear() {
    code_.reset();
    openid_.reset();
    accessToken_.reset();
    refreshToken_.reset();
    userInfo_.reset();
    extra_.reset();
    authResult_.reset();
}

void PGWXOauth::onOwnFrameWillClose() {
    for (auto* slot : {&loginRequest_, &authorizeRequest_})
        if (auto request = slot->lock()) request->endQuietly();
    // A web login can be on screen before either slot is set, since the slots are filled only once
    // WeChat has taken the request; this closes it by its delegate instead.
    auto web = wechat::WapAuthHandler::shareWapAuthHandlerInstance();
    if (web->running() && web->delegate().get() == static_cast<wechat::WXApiDelegate*>(this)) web->onCancelOAuthWebView();
}

void PGWXOauth::registerClass() {
    host::registerPluginClass(
        "PGWXOauth", "PGOauth",
        [] {
            auto service = std::make_shared<PGWXOauth>();
            // Cannot move into the constructor: configure calls self(), and shared_from_this works
            // only once a shared_ptr owns the object.
            service->configure();
            return platform::Id(service);
        },
        PGMethodTable<PGWXOauth>().release());
}
