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
    return PGPluginParamHelper::toInt64(*number).value_or(fallback);
}

// WeChat's mini-program types are 0, 1 and 2; anything else is passed on as
// a value the connector refuses.
std::uint64_t miniProgramTypeOf(std::int64_t v) {
    return v < 0 ? std::uint64_t(3) : static_cast<std::uint64_t>(v);
}

wechat::WXData dataOf(const std::vector<std::uint8_t>& bytes) { return wechat::makeData(bytes); }

}  // namespace wxengine_detail
}  // namespace

// ---- Registration --------------------------------------------------------

std::shared_ptr<WXEngine> WXEngine::initWithAppid(const std::optional<std::string>& appid,
                                                  const std::optional<std::string>& universalLinks) {
    auto engine = std::make_shared<WXEngine>();
    engine->setAppid(appid, universalLinks);
    return engine;
}

void WXEngine::setAppid(const std::optional<std::string>& appid, const std::optional<std::string>& universalLinks) {
    isAppidValid_ = wechat::WXApi::registerApp(appid, universalLinks);
    becomeHandler();
}

void WXEngine::becomeHandler() { QVUnityHandleMediator::sharedMediator().setQvunity_wxHandler(self()); }

bool WXEngine::isAppInstalled() { return wechat::WXApi::isWXAppInstalled(); }

bool WXEngine::isAuthorizeExpired() const {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return now > expireTime;
}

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
    return compressImageData(thumb, limit);
}

std::shared_ptr<wechat::SendMessageToWXReq> WXEngine::buildRequest(const WXShareContent& m) {
    using namespace wxengine_detail;
    auto req = std::make_shared<wechat::SendMessageToWXReq>();
    req->setBText(false);
    req->setScene(m.scene);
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
        message->setDescription(m.content);
        message->setMediaObject(object);
    } else if (type == "music") {
        auto object = std::make_shared<wechat::WXMusicObject>();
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
        const nlohmann::json options = m.miniProgram && m.miniProgram->is_object() ? *m.miniProgram
                                                                                  : nlohmann::json::object();
        const auto userName = PGPluginParamHelper::getStringFromDict(options, g_slv_string_id);
        const auto webUrl = PGPluginParamHelper::getStringFromDict(options, "webUrl");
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
    auto fail = [&](long long code) {
        if (delegate && delegate->respondsToMessage(onFailure))
            delegate->performMessage(onFailure, nullptr, PGShareArg::failure(getErrorWithCode(code).pgError()));
    };
    if (!isAppidValid_) return fail(kInvalidAppid);
    if (!wechat::WXApi::isWXAppInstalled()) return fail(kNotInstalled);
    if (!wechat::WXApi::isWXAppSupportApi()) return fail(kApiNotSupported);
    if (message.pictureTooLarge && resolveType(message.type, message.href.has_value(), true) == "image")
        return fail(kPictureTooLarge);

    auto req = buildRequest(message);
    becomeHandler();
    std::weak_ptr<WXEngine> weakEngine = self();
    std::weak_ptr<PGShareResponder> weakDelegate = delegate;
    wechat::WXApi::sendReq(req, [weakEngine, weakDelegate, onSuccess, onFailure](bool accepted) {
        auto engine = weakEngine.lock();
        if (!engine) return;
        if (accepted) {
            // The message still in flight will find no receiver once this one takes its place.
            const auto older = engine->takeMessageInFlight();
            if (older.receiver != weakDelegate.lock()) failMessage(older, getErrorWithCode(kSendFailed));
            engine->sendDelegate_ = weakDelegate;
            engine->onSendSuccess_ = onSuccess;
            engine->onSendFailure_ = onFailure;
            // So does another engine's, as WeChat's answer will be this message's.
            wxanswers::recordSender(QVUnityWXAnswerKind::Message, engine);
            return;
        }
        // A message WeChat never took answers its own receiver and replaces nothing.
        auto d = weakDelegate.lock();
        if (d && d->respondsToMessage(onFailure))
            d->performMessage(onFailure, nullptr,
                              PGShareArg::failure(getErrorWithCode(kUnknownError,
                                                                   QVLocalizable::devLocalizedStringForKey("Unknown Error"))
                                                      .pgError()));
    });
}

bool WXEngine::launchMiniProgram(const nlohmann::json& options) {
    using namespace wxengine_detail;
    if (!wechat::WXApi::isWXAppInstalled()) {
        if (auto d = wxDelegate()) d->wxLaunchMiniProgramError(getErrorWithCode(kNotInstalled));
        return true;
    }
    const nlohmann::json dict = options.is_object() ? options : nlohmann::json::object();
    auto req = wechat::WXLaunchMiniProgramReq::object();
    req->setUserName(PGPluginParamHelper::getStringFromDict(dict, g_slv_string_id));
    req->setPath(PGPluginParamHelper::getStringFromDict(dict, g_slv_string_path));
    req->setMiniProgramType(miniProgramTypeOf(integerOption(dict, g_slv_string_type, 0)));
    // The launch's answer comes back through the handler slot, or from
    // whoever holds it by then through the mediator.
    becomeHandler();
    std::weak_ptr<WXEngine> weakEngine = self();
    wechat::WXApi::sendReq(req, [weakEngine](bool accepted) {
        auto engine = weakEngine.lock();
        if (!engine) return;
        if (accepted) {
            // WeChat shows this launch: another engine's still waiting hears
            // that it was replaced.
            engine->miniProgramLaunched_ = true;
            wxanswers::recordSender(QVUnityWXAnswerKind::MiniProgram, engine);
            return;
        }
        // A launch WeChat never took would otherwise leave its page waiting;
        // it replaces nothing.
        if (auto d = engine->wxDelegate())
            d->wxLaunchMiniProgramError(
                getErrorWithCode(kUnknownError, QVLocalizable::devLocalizedStringForKey("Unknown Error")));
    });
    return true;
}

bool WXEngine::openCustomerServiceChat(const nlohmann::json& options) {
    using namespace wxengine_detail;
    if (!wechat::WXApi::isWXAppInstalled()) {
        if (auto d = wxDelegate()) d->wxOpenCustomerServiceError(getErrorWithCode(kNotInstalled));
        return true;
    }
    const nlohmann::json dict = options.is_object() ? options : nlohmann::json::object();
    const auto corpid = nonEmptyString(dict, g_slv_string_corpid);
    const auto url = nonEmptyString(dict, g_slv_string_url);
    if (!corpid || !url) return false;  // nothing sent: the caller refuses the call
    auto req = wechat::WXOpenCustomerServiceReq::object();
    req->setCorpid(corpid);
    req->setUrl(url);
    becomeHandler();
    std::weak_ptr<WXEngine> weakEngine = self();
    wechat::WXApi::sendReq(req, [weakEngine](bool accepted) {
        auto engine = weakEngine.lock();
        if (!engine) return;
        auto d = engine->wxDelegate();
        if (!d) return;
        if (accepted)
            d->wxOpenCustomerServiceChatSuccess("");
        else
            d->wxOpenCustomerServiceError(
                getErrorWithCode(kUnknownError, QVLocalizable::devLocalizedStringForKey("Unknown Error")));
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
    QVUnityHandleMediator::setLaunchFromWXReq(launch->message() ? launch->message()->messageExt() : std::nullopt);
}

void WXEngine::onResp(const std::shared_ptr<wechat::BaseResp>& resp) { wxanswers::route(*this, resp); }

bool WXEngine::qvunity_waitsForAnswer(QVUnityWXAnswerKind kind) const {
    if (kind == QVUnityWXAnswerKind::Message) return hasMessageInFlight();
    return kind == QVUnityWXAnswerKind::MiniProgram && miniProgramLaunched_;
}

WXEngine::MessageInFlight WXEngine::takeMessageInFlight() {
    MessageInFlight taken{sendDelegate_.lock(), std::move(onSendSuccess_), std::move(onSendFailure_)};
    sendDelegate_.reset();
    onSendSuccess_.clear();
    onSendFailure_.clear();
    return taken;
}

void WXEngine::failMessage(const MessageInFlight& message, const WXShareError& error) {
    if (message.receiver && message.receiver->respondsToMessage(message.onFailure))
        message.receiver->performMessage(message.onFailure, nullptr, PGShareArg::failure(error.pgError()));
}

void WXEngine::qvunity_answerReplaced(QVUnityWXAnswerKind kind) {
    if (kind == QVUnityWXAnswerKind::Message) {
        failMessage(takeMessageInFlight(), getErrorWithCode(kSendFailed));
    } else if (kind == QVUnityWXAnswerKind::MiniProgram) {
        miniProgramLaunched_ = false;
        if (auto d = wxDelegate()) d->wxLaunchMiniProgramError(getErrorWithCode(kSendFailed));
    }
}

void WXEngine::qvunity_handleAnswer(QVUnityWXAnswerKind kind, const platform::Id& answer) {
    auto resp = std::dynamic_pointer_cast<wechat::BaseResp>(answer);
    if (!resp) return;
    if (kind == QVUnityWXAnswerKind::Message) {
        // The message in flight hears the first answer; later ones find nobody.
        const auto message = takeMessageInFlight();
        if (resp->errCode() != 0) return failMessage(message, getErrorWithCode(resp->errCode(), resp->errStr()));
        if (message.receiver && message.receiver->respondsToMessage(message.onSuccess))
            message.receiver->performMessage(message.onSuccess, nullptr, PGShareArg::none());
    } else if (auto launch = std::dynamic_pointer_cast<wechat::WXLaunchMiniProgramResp>(resp)) {
        miniProgramLaunched_ = false;
        auto d = wxDelegate();
        if (!d) return;
        if (launch->errCode() == 0) d->wxLaunchMiniProgramSuccess(launch->extMsg());
        else d->wxLaunchMiniProgramError(getErrorWithCode(launch->errCode(), launch->errStr()));
    }
}
