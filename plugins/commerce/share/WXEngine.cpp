/*
 * Builds WeChat requests from share content and option dictionaries, sends them through WXApi and
 * turns the answers into delegate messages or LaunchDone calls. A message or mini-program launch
 * is wrapped in a QVUnityWXRequest that carries its ending callback, and it becomes the waiting
 * request at the mediator once WeChat accepts it. The engine makes itself the mediator's handler
 * before it sends, so that returning URLs reach it, and onResp passes the answers to the shared
 * router. A customer-service chat has no such request and ends with its own send. Posting a
 * message needs an earlier setAppid that succeeded.
 */
#include "plugins/commerce/share/WXEngine.hpp"

#include <chrono>

#include "connectors/wechat/WXApi.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/QVImageCompress.hpp"
#include "host/QVLocalizable.hpp"
#include "host/SLVStrings.hpp"
#include "plugins/commerce/WeChatAnswers.hpp"

namespace {
namespace wxengine_detail {

// An empty text counts as missing, so callers have one case to test.
std::optional<std::string> nonEmptyString(const nlohmann::json& dict, const char* key) {
    auto v = PGPluginParamHelper::getStringFromDict(dict, key);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

// An integer option: a number or numeric text; `fallback` otherwise.
std::int64_t integerOption(const nlohmann::json& dict, const char* key, std::int64_t fallback) {
    const auto* v = dict.is_object() ? PGPluginParamHelper::member(dict, key) : nullptr;
    if (!v) return fallback;
    const auto number = PGPluginParamHelper::numberOrNumericString(*v);
    if (!number) return fallback;
    // A number that toInt64 cannot convert gives the fallback as well.
    return PGPluginParamHelper::toInt64(*number).value_or(fallback);
}

// WeChat's mini-program types are 0, 1 and 2; anything else is passed on as
// a value the connector refuses.
std::uint64_t miniProgramTypeOf(std::int64_t v) {
    // A plain cast would turn -1 into a huge unsigned number, so negative values become 3; a 5
    // stays 5.
    return v < 0 ? std::uint64_t(3) : static_cast<std::uint64_t>(v);
}

wechat::WXData dataOf(const std::vector<std::uint8_t>& bytes) { return wechat::makeData(bytes); }

}  // namespace wxengine_detail
}  // namespace

// ---- Registration --------------------------------------------------------

std::shared_ptr<WXEngine> WXEngine::initWithAppid(const std::optional<std::string>& appid,
                                                  const std::optional<std::string>& universalLinks) {
    auto engine = std::make_shared<WXEngine>();
    // setAppid hands out self(), so it runs on an engine that a shared_ptr already owns.
    engine->setAppid(appid, universalLinks);
    return engine;
}

void WXEngine::setAppid(const std::optional<std::string>& appid, const std::optional<std::string>& universalLinks) {
    // The result is kept, not returned: logInWithDelegate and postPictureTweet answer
    // kInvalidAppid while it is false. The engine becomes the handler even when the registration
    // failed.
    isAppidValid_ = wechat::WXApi::registerApp(appid, universalLinks);
    becomeHandler();
}

// The slot belongs to whoever took it last, which is why it is taken again before a send and not
// just at registration.
void WXEngine::becomeHandler() { QVUnityHandleMediator::sharedMediator().setQvunity_wxHandler(self()); }

bool WXEngine::isAppInstalled() { return wechat::WXApi::isWXAppInstalled(); }

// expireTime is compared with seconds since 1970, so it must be an absolute time in that unit and
// not a duration. A value of 0 counts as expired.
bool WXEngine::isAuthorizeExpired() const {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return now > expireTime;
}

// Makes no call to WeChat: the answer rests on the stored registration result and is given before
// this method returns. Success carries no data.
void WXEngine::logInWithDelegate(const std::shared_ptr<PGShareResponder>& delegate, const std::string& onSuccess,
                                 const std::string& onFailure) {
    if (!delegate) return;
    if (isAppidValid_) {
        if (delegate->respondsToMessage(onSuccess)) delegate->performMessage(onSuccess, nullptr, PGShareArg::none());
        return;
    }
    if (delegate->respondsToMessage(onFailure))
        delegate->performMessage(onFailure, nullptr, PGShareArg::failure(getErrorWithCode(kInvalidAppid).pgError()));
}

// ---- Errors ----------------------------------------------------------------

WXShareError WXEngine::getErrorWithCode(long long code, const std::optional<std::string>& message) {
    WXShareError error;
    error.code = code;
    // A given message is used as it is, even an empty one. Without one, the codes listed below get
    // a localized text, and any other code leaves the description untouched.
    if (message) {
        error.description = message;
        return error;
    }
    const char* text = nullptr;
    switch (code) {
    case kUserCancelled: text = "User clicks to cancel and return"; break;
    case kSendFailed: text = "Failed to send"; break;
    case kAuthorizationFailed: text = "Authorization failed"; break;
    case kApiNotSupported: text = "WeChat does not support"; break;
    case kPictureTooLarge: text = "Picture exceeds limit"; break;
    case kThumbTooLarge: text = "Thumbnail exceeds limit"; break;
    case kNotInstalled: text = "WeChat is not installed"; break;
    case kInvalidAppid: text = "Invalid appid or incorrect configuration"; break;
    default: break;
    }
    if (text) error.description = QVLocalizable::devLocalizedStringForKey(text);
    return error;
}

// ---- Building a message ------------------------------------------------------

std::string WXEngine::resolveType(const std::string& type, bool hasHref, bool hasPicture) {
    // A named type is kept even if its data is missing; only "none" is worked out. The link goes
    // before the picture, so "none" with both gives "web".
    if (type != "none") return type;
    if (hasHref) return "web";
    if (hasPicture) return "image";
    return "text";
}

std::optional<std::vector<std::uint8_t>> WXEngine::fitThumb(const std::string& resolvedType,
                                                            const std::vector<std::uint8_t>& thumb) {
    const std::size_t limit = resolvedType == "miniProgram" ? kHdImageLimit : kThumbLimit;
    // A mini program's picture of exactly the limit is recompressed too.
    if (resolvedType == "miniProgram" ? thumb.size() < limit : thumb.size() <= limit) return thumb;
    // This may give nothing if the picture cannot be brought within the limit, so the caller must
    // test the result; buildRequest then leaves the HD picture out.
    return compressImageData(thumb, limit);
}

// Checks neither WeChat's state nor an oversized picture; postPictureTweet does both before
// calling this. A type that matches no branch below yields a message without a media object.
std::shared_ptr<wechat::SendMessageToWXReq> WXEngine::buildRequest(const WXShareContent& m) {
    using namespace wxengine_detail;
    auto req = std::make_shared<wechat::SendMessageToWXReq>();
    // WeChat reads either the text or the media message depending on this flag, so it turns true
    // only when the type resolves to "text".
    req->setBText(false);
    req->setScene(m.scene);
    // In a text share the title, when there is one, is the text that gets sent, and the content is
    // left out.
    req->setText(m.title ? m.title : m.content);

    const std::string type = resolveType(m.type, m.href.has_value(), m.picture.has_value());
    if (type == "text") {
        req->setBText(true);
        return req;
    }

    auto message = wechat::WXMediaMessage::message();
    message->setTitle(m.title.value_or(""));
    message->setDescription(m.content.value_or(""));
    if (m.thumb) {
        // A thumb within the limit goes in unchanged. A larger one is recompressed, except for a
        // mini program, whose picture is carried by the HD image further down.
        if (m.thumb->size() <= kThumbLimit) {
            message->setThumbData(dataOf(*m.thumb));
        } else if (type != "miniProgram") {
            // Recompressed within the limit; a thumb that cannot be is left out.
            if (auto fitted = compressImageData(*m.thumb, kThumbLimit)) message->setThumbData(dataOf(*fitted));
        }
    }

    if (type == "image") {
        auto object = wechat::WXImageObject::object();
        if (m.picture) object->setImageData(dataOf(*m.picture));
        // Set a second time without the empty-text default, so an image share with no content has
        // a missing description instead of an empty one.
        message->setDescription(m.content);
        message->setMediaObject(object);
    } else if (type == "music") {
        auto object = std::make_shared<wechat::WXMusicObject>();
        // The first address is the page to open and the second the sound itself. Without a link,
        // the media address serves as both.
        object->setMusicUrl(m.href ? m.href : m.media);
        object->setMusicDataUrl(m.media);
        message->setMediaObject(object);
    } else if (type == "video") {
        auto object = std::make_shared<wechat::WXVideoObject>();
        object->setVideoUrl(m.media);
        object->setVideoLowBandUrl(m.media);
        message->setMediaObject(object);
    } else if (type == "web") {
        auto object = std::make_shared<wechat::WXWebpageObject>();
        object->setWebpageUrl(m.href);
        message->setMediaObject(object);
    } else if (type == "miniProgram") {
        // Options that are not an object count as an empty dictionary, so the test for id and
        // "webUrl" below fails and no mini-program object is set.
        const nlohmann::json options = m.miniProgram && m.miniProgram->is_object() ? *m.miniProgram
                                                                                  : nlohmann::json::object();
        const auto userName = PGPluginParamHelper::getStringFromDict(options, g_slv_string_id);
        const auto webUrl = PGPluginParamHelper::getStringFromDict(options, "webUrl");
        // Both texts are required. If either is missing, the message still goes back to the caller
        // with its title and description, but with no media object.
        if (userName && webUrl) {
            auto object = std::make_shared<wechat::WXMiniProgramObject>();
            object->setUserName(userName);
            object->setPath(PGPluginParamHelper::getStringFromDict(options, "path"));
            object->setWebpageUrl(webUrl);
            object->setMiniProgramType(miniProgramTypeOf(integerOption(options, "type", 0)));
            if (m.thumb) {
                if (auto hd = fitThumb("miniProgram", *m.thumb)) object->setHdImageData(dataOf(*hd));
            }
            message->setMediaObject(object);
        }
    }
    req->setMessage(message);
    return req;
}

// ---- Sending -----------------------------------------------------------------

void WXEngine::postPictureTweet(const WXShareContent& message, const std::shared_ptr<PGShareResponder>& delegate,
                                const std::string& onSuccess, const std::string& onFailure) {
    // Captures by reference, so it serves only the checks made before this method returns. The
    // ending callback further down copies the message names and uses failMessage instead.
    auto fail = [&](long long code) {
        if (delegate && delegate->respondsToMessage(onFailure))
            delegate->performMessage(onFailure, nullptr, PGShareArg::failure(getErrorWithCode(code).pgError()));
    };
    // The first check that fails decides the code, so an invalid appid is reported even on a
    // device without WeChat.
    if (!isAppidValid_) return fail(kInvalidAppid);
    if (!wechat::WXApi::isWXAppInstalled()) return fail(kNotInstalled);
    if (!wechat::WXApi::isWXAppSupportApi()) return fail(kApiNotSupported);
    // An oversized picture still counts as a picture, hence the fixed true. Type "none" without a
    // link becomes "image" and fails here; with a link it becomes "web" and goes on.
    if (message.pictureTooLarge && resolveType(message.type, message.href.has_value(), true) == "image")
        return fail(kPictureTooLarge);

    auto req = buildRequest(message);
    becomeHandler();
    // Held weakly, so a waiting request does not keep its receiver alive. A receiver that is gone
    // by the time of the answer is not told.
    std::weak_ptr<PGShareResponder> weakDelegate = delegate;
    auto request = QVUnityWXRequest::make(
        QVUnityWXAnswerKind::Message, this, [weakDelegate, onSuccess, onFailure](const QVUnityWXRequest::End& end) {
            auto d = weakDelegate.lock();
            using Ending = QVUnityWXRequest::Ending;
            auto resp = std::dynamic_pointer_cast<wechat::BaseResp>(end.answer);
            // An answer that is no BaseResp falls through to the unknown error at the end, and so
            // do endings without a branch of their own, Refused among them.
            if (end.how == Ending::Answered && resp) {
                // Zero is success. Other codes keep WeChat's own text, and where it sent none,
                // getErrorWithCode supplies one for the codes it knows.
                if (resp->errCode() != 0)
                    return failMessage(d, onFailure, getErrorWithCode(resp->errCode(), resp->errStr()));
                if (d && d->respondsToMessage(onSuccess)) d->performMessage(onSuccess, nullptr, PGShareArg::none());
                return;
            }
            // WeChat answers one message at a time: a newer one it took
            // leaves this one never answered.
            if (end.how == Ending::Replaced) return failMessage(d, onFailure, getErrorWithCode(kSendFailed));
            failMessage(d, onFailure,
                        getErrorWithCode(kUnknownError, QVLocalizable::devLocalizedStringForKey("Unknown Error")));
        });
    request->setSent(req);
    request->setHandler(std::weak_ptr<QVUnityHandleProtocol>(self()));
    // A delegate that is a page's request lends its callback id and is given the WeChat request in
    // turn. This comes before sendReq, whose callback may already end the request.
    if (auto js = std::dynamic_pointer_cast<PGJSRequest>(delegate)) {
        request->setCallbackId(js->callBackID);
        js->wechatRequest = request;
    }
    std::weak_ptr<WXEngine> weakEngine = self();
    // accepted says only that WeChat took the message, not that the user shared it; success is
    // reported later by the ending callback. The lambda holds the request, which keeps it alive
    // until then.
    wechat::WXApi::sendReq(req, [weakEngine, request](bool accepted) {
        // A message WeChat never took answers its own receiver and replaces nothing.
        if (!accepted) return request->end(QVUnityWXRequest::ending(QVUnityWXRequest::Ending::Refused));
        // Noted only after acceptance, so a refused message leaves hasMessageInFlight speaking of
        // the one before it.
        if (auto engine = weakEngine.lock()) engine->message_ = request;
        // The message still waiting, this engine's or another's, will find no
        // answer once this one takes its place.
        QVUnityHandleMediator::sharedMediator().requestTaken(request);
    });
}

bool WXEngine::launchMiniProgram(const nlohmann::json& options) {
    // wxDelegate is looked up when the launch ends, not now, so a delegate set in the meantime
    // gets the answer. If the engine is gone by then, nobody is told.
    std::weak_ptr<WXEngine> weakEngine = self();
    return launchMiniProgram(options, this,
                             [weakEngine](const std::optional<std::string>& extMsg,
                                          const std::optional<WXShareError>& error) {
                                 auto engine = weakEngine.lock();
                                 auto d = engine ? engine->wxDelegate() : nullptr;
                                 if (!d) return;
                                 if (error) d->wxLaunchMiniProgramError(*error);
                                 else d->wxLaunchMiniProgramSuccess(extMsg);
                             });
}

bool WXEngine::launchMiniProgram(const nlohmann::json& options, const void* sender, LaunchDone done) {
    using namespace wxengine_detail;
    // True means that the outcome is reported through done, which has already happened here. This
    // overload has no false result.
    if (!wechat::WXApi::isWXAppInstalled()) {
        if (done) done(std::nullopt, getErrorWithCode(kNotInstalled));
        return true;
    }
    const nlohmann::json dict = options.is_object() ? options : nlohmann::json::object();
    auto req = wechat::WXLaunchMiniProgramReq::object();
    // Missing fields are not refused here as openCustomerServiceChat does; the request goes to the
    // connector with whatever the options gave.
    req->setUserName(PGPluginParamHelper::getStringFromDict(dict, g_slv_string_id));
    req->setPath(PGPluginParamHelper::getStringFromDict(dict, g_slv_string_path));
    req->setMiniProgramType(miniProgramTypeOf(integerOption(dict, g_slv_string_type, 0)));
    // The launch's answer comes back through the handler slot, or from
    // whoever holds it by then through the mediator.
    becomeHandler();
    auto request = launchRequest(sender, std::move(done));
    request->setSent(req);
    request->setHandler(std::weak_ptr<QVUnityHandleProtocol>(self()));
    wechat::WXApi::sendReq(req, [request](bool accepted) {
        // A launch WeChat never took would otherwise leave its page waiting;
        // it replaces nothing.
        if (!accepted) return request->end(QVUnityWXRequest::ending(QVUnityWXRequest::Ending::Refused));
        // WeChat shows this launch: the one still waiting hears that it was replaced.
        QVUnityHandleMediator::sharedMediator().requestTaken(request);
    });
    return true;
}

// Turns an ending into one call of done, with either an error or none. extMsg can be missing on
// success too, so a caller must test the error to tell the two apart.
std::shared_ptr<QVUnityWXRequest> WXEngine::launchRequest(const void* sender, LaunchDone done) {
    return QVUnityWXRequest::make(
        QVUnityWXAnswerKind::MiniProgram, sender, [done = std::move(done)](const QVUnityWXRequest::End& end) {
            if (!done) return;
            using Ending = QVUnityWXRequest::Ending;
            auto launch = std::dynamic_pointer_cast<wechat::BaseResp>(end.answer);
            if (end.how == Ending::Answered && launch) {
                // Success is judged on the base class's code, so an answer of another class with
                // code 0 also succeeds, only without an extMsg.
                auto mini = std::dynamic_pointer_cast<wechat::WXLaunchMiniProgramResp>(launch);
                if (launch->errCode() == 0) return done(mini ? mini->extMsg() : std::nullopt, std::nullopt);
                return done(std::nullopt, getErrorWithCode(launch->errCode(), launch->errStr()));
            }
            if (end.how == Ending::Replaced) {
                // Replaced on its own service: the plain failure; by another's: "Failed to send".
                if (end.bySameSender) return done(std::nullopt, WXShareError{WXShareError::kDomain, -1, std::nullopt});
                return done(std::nullopt, getErrorWithCode(kSendFailed));
            }
            done(std::nullopt, getErrorWithCode(kUnknownError, QVLocalizable::devLocalizedStringForKey("Unknown Error")));
        });
}

bool WXEngine::openCustomerServiceChat(const nlohmann::json& options) {
    std::weak_ptr<WXEngine> weakEngine = self();
    return openCustomerServiceChat(options, [weakEngine](const std::optional<std::string>&,
                                                         const std::optional<WXShareError>& error) {
        auto engine = weakEngine.lock();
        auto d = engine ? engine->wxDelegate() : nullptr;
        if (!d) return;
        if (error) d->wxOpenCustomerServiceError(*error);
        else d->wxOpenCustomerServiceChatSuccess("");
    });
}

bool WXEngine::openCustomerServiceChat(const nlohmann::json& options, LaunchDone done) {
    using namespace wxengine_detail;
    if (!wechat::WXApi::isWXAppInstalled()) {
        if (done) done(std::nullopt, getErrorWithCode(kNotInstalled));
        return true;
    }
    const nlohmann::json dict = options.is_object() ? options : nlohmann::json::object();
    // Tested before becomeHandler, so refused options leave the handler slot alone. done is not
    // called in that case, and the caller has only the false result to go by.
    const auto corpid = nonEmptyString(dict, g_slv_string_corpid);
    const auto url = nonEmptyString(dict, g_slv_string_url);
    if (!corpid || !url) return false;  // nothing sent: the caller refuses the call
    auto req = wechat::WXOpenCustomerServiceReq::object();
    req->setCorpid(corpid);
    req->setUrl(url);
    becomeHandler();
    // A chat waits for nothing from WeChat: it ends with its own send.
    wechat::WXApi::sendReq(req, [done = std::move(done)](bool accepted) {
        if (!done) return;
        // Acceptance is the one success there is to report, with an empty text in place of an
        // extMsg.
        if (accepted) return done(std::string(), std::nullopt);
        done(std::nullopt, getErrorWithCode(kUnknownError, QVLocalizable::devLocalizedStringForKey("Unknown Error")));
    });
    return true;
}

// ---- WeChat's answers ----------------------------------------------------------

bool WXEngine::handleOpenURL(const std::string& url) { return wechat::WXApi::handleOpenURL(url, self()); }

void WXEngine::qvunity_handleOpenURL(const std::string& url) { handleOpenURL(url); }

void WXEngine::qvunity_handleOpenUniversalLink(const std::string& activityType, const std::string& webpageURL) {
    wechat::WXApi::handleOpenUniversalLink(activityType, webpageURL, self());
}

void WXEngine::onReq(const std::shared_ptr<wechat::BaseReq>& req) {
    auto launch = std::dynamic_pointer_cast<wechat::LaunchFromWXReq>(req);
    if (!launch) return;
    // A launch without a message passes nullopt on, so the mediator hears of this launch too
    // instead of keeping an earlier one's text unknowingly.
    QVUnityHandleMediator::setLaunchFromWXReq(launch->message() ? launch->message()->messageExt() : std::nullopt);
}

// The answer may belong to a request that another engine sent, so it goes to the shared router and
// is not matched with message_ here.
void WXEngine::onResp(const std::shared_ptr<wechat::BaseResp>& resp) { wxanswers::route(resp); }

void WXEngine::onRespForReq(const std::shared_ptr<wechat::BaseReq>& req, const std::shared_ptr<wechat::BaseResp>& resp) {
    wxanswers::routeFor(req, resp);
}

// message_ does not keep its request alive: one that is gone counts as not in flight, and a live
// one counts only while it is still waiting.
bool WXEngine::hasMessageInFlight() const {
    auto message = message_.lock();
    return message && message->waiting();
}

// postPictureTweet's ending callback calls this without capturing the engine, which works only
// while this method is static. A receiver that is null or does not respond to the message is
// skipped.
void WXEngine::failMessage(const std::shared_ptr<PGShareResponder>& receiver, const std::string& onFailure,
                           const WXShareError& error) {
    if (receiver && receiver->respondsToMessage(onFailure))
        receiver->performMessage(onFailure, nullptr, PGShareArg::failure(error.pgError()));
}
