/*
 * Carries share messages, mini-program launches and customer-service chats from page calls to
 * WeChat through a WXEngine, which configure creates once an app id is known. The other methods
 * test for that engine first: without it a send or an authorisation reports failure, while a
 * launch or chat returns false. A send resolves its picture paths at once, loads the bytes on a
 * detached task and returns to the main loop to post. Launches and chats store their callback id
 * until an answer arrives, either through the request's own callback or through the engine's
 * delegate calls.
 */
#include "plugins/commerce/share/PGWXShare.hpp"

#include <utility>
#include <vector>

#include "host/PGPluginParamHelper.hpp"
#include "host/PTPathUtil.hpp"
#include "host/QVLocalizable.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Bundle.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Applications.hpp"
#include "platform/Utf8.hpp"
#include "plugins/commerce/WeChatAppConfig.hpp"
#include "plugins/commerce/share/ShareDownload.hpp"

namespace {
namespace wxshare_detail {

using Bytes = std::vector<std::uint8_t>;


// An absent key and an empty string count the same, so authorize never replaces a stored app id or
// link with an empty one.
std::optional<std::string> nonEmptyAt(const nlohmann::json& dict, const char* key) {
    auto v = PGPluginParamHelper::getStringFromDict(dict, key);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

using Source = share_download::Source;

// Off the main queue: the bytes of one picture, or nothing when it cannot be
// read within the time and size limits.
share_download::Loaded load(const Source& source) {
    return share_download::fetch(source, PGWXShare::kPictureTimeoutSeconds, PGWXShare::kMaxPictureBytes);
}

}  // namespace wxshare_detail
}  // namespace

// Must run on an object already owned by a shared_ptr, since self() relies on shared_from_this.
// The early return for a missing app id comes before the engine is made, which is what the engine_
// checks elsewhere depend on.
void PGWXShare::configure() {
    using namespace wxshare_detail;
    const auto config = WeChatAppConfig::fromInfo(platform::Bundle::mainBundle().infoDictionary());
    const std::optional<std::string>& appid = config.appId;
    wxUniversalLink_ = config.universalLink;
    if (!wxUniversalLink_) wxUniversalLink_ = getUniversalLink();
    if (!appid) {
        // Unconfigured: no engine, no type, never found as "weixin".
        type.clear();
        authenticated = false;
        return;
    }
    wxAppid_ = appid;
    type = "weixin";
    note = QVLocalizable::devLocalizedStringForKey("WeChat");
    setSdkErrorURL("https://help.wechat.example/share/errors");
    engine_ = WXEngine::initWithAppid(wxAppid_, wxUniversalLink_);
    engine_->setWxDelegate(std::static_pointer_cast<WXEngineDelegate>(self()));
    nativeClient = WXEngine::isAppInstalled();
    // The service starts authenticated but without a token; authorize fills the token in from the
    // engine.
    accessToken.reset();
    authenticated = true;
}

std::optional<std::string> PGWXShare::getToken() { return engine_ ? engine_->accessToken() : std::nullopt; }

bool PGWXShare::logOut() { return engine_ ? engine_->logOut() : true; }

// Timeline and session have swapped numbers on the two sides, so a message scene passed on
// unmapped would send a timeline post to a session. An unknown scene falls back to the session.
std::int32_t PGWXShare::wxSceneOf(std::int64_t scene) {
    switch (scene) {
    case PGShareMessage::kSceneTimeline: return 1;
    case PGShareMessage::kSceneSession: return 0;
    case PGShareMessage::kSceneFavorite: return 2;
    default: return 0;
    }
}

// The URL is ignored, as the engine handles the login. The result is true even without an engine,
// because that failure is reported through the delegate and not through the return value.
bool PGWXShare::authorizeWithURL(const std::optional<std::string>&, const std::shared_ptr<PGShareResponder>& delegate,
                                 const std::string& onSuccess, const std::string& onFailure) {
    if (engine_) {
        engine_->logInWithDelegate(delegate, onSuccess, onFailure);
    } else if (delegate && delegate->respondsToMessage(onFailure)) {
        delegate->performMessage(onFailure, nullptr,
                                 PGShareArg::failure(WXEngine::getErrorWithCode(WXEngine::kInvalidAppid).pgError()));
    }
    return true;
}

bool PGWXShare::pageIsFromPackage() const {
    auto page = JSFrameContext();
    auto ctx = appContext();
    // With an empty www path there is no folder to compare against, so the page counts as not from
    // the package.
    if (!page || !ctx || ctx->appInfo().wwwPath.empty()) return false;
    const std::string www = ctx->appInfo().wwwPath.string();
    std::string url = page->webEngine().url();
    // While the web engine has no address yet, the page's pending one is judged in its place.
    if (url.empty()) url = page->pendingURL;
    if (url.empty()) return false;
    std::string path;
    if (auto parts = platform::parseURLParts(url)) {
        // Only local files qualify: a file URL that names a host other than localhost is refused
        // like any http(s) page.
        if (parts->scheme != "file" || (!parts->host.empty() && parts->host != "localhost")) return false;
        // The folder path is plain text, so the URL path is decoded before the comparison:
        // "/my%20app/a.html" becomes "/my app/a.html". A path that cannot be decoded is refused.
        auto decoded = platform::percentDecodeUTF8(parts->path);
        if (!decoded) return false;
        path = *decoded;
    } else {
        // Text that does not parse as a URL is taken as a path without its query and fragment.
        // "pages/a.html?x=1" becomes "pages/a.html" and, being relative, is placed under the www
        // folder.
        path = url.substr(0, url.find_first_of("?#"));
        if (path.empty()) return false;
        if (path[0] != '/') path = www + "/" + path;
    }
    return PTPathUtil::isInside(path, www, false);
}

void PGWXShare::authorize(const PGMethod& m) {
    const std::string cbid = callbackIdOf(m);
    const auto* given = PGPluginParamHelper::at(m.arguments, 2);
    // A remote page cannot point the application at another registration.
    const bool fromPage = given && given->is_object() && pageIsFromPackage();
    if (fromPage) {
        if (auto appid = wxshare_detail::nonEmptyAt(*given, "appid")) wxAppid_ = appid;
        if (auto link = wxshare_detail::nonEmptyAt(*given, "universalLink")) wxUniversalLink_ = link;
        // Either value may come from the page or from the stored configuration, so a page that
        // gives only an app id still registers with the link already known.
        if (wxAppid_ && wxUniversalLink_ && engine_) engine_->setAppid(wxAppid_, wxUniversalLink_);
    }
    // Options from a page outside the package are ignored, not rejected: such a call is answered
    // by the state of the existing registration. A package page that passes options needs both
    // values to be known.
    const bool registered = !fromPage || (wxAppid_ && wxUniversalLink_);
    if (!registered || !engine_ || !engine_->isAppidValid()) return toErrorCallback(cbid, PGShareErrorAuthorizeInvalid);
    // A reported success leaves a usable service.
    authenticated = true;
    accessToken = getToken();
    toCallback(cbid, SLVPluginResult::resultWithStatus(PGCommandStatusOK));
}

std::optional<std::string> PGWXShare::pictureSource(const std::optional<std::string>& path) const {
    if (!path || path->empty()) return std::nullopt;
    if (path->starts_with("http://") || path->starts_with("https://")) return path;
    auto page = JSFrameContext();
    const std::string sys = PTPathUtil::h5Path2SysPath(*path, page ? page->baseURL : std::string(), appContext());
    // The read permission is checked on the converted system path, the one that will really be
    // opened, and not on the text the page gave.
    if (sys.empty() || !PTPathUtil::allowsReadPath(sys, appContext())) return std::nullopt;
    return sys;
}

// Returns false only for a null message. True means the call was taken and the outcome is reported
// through the delegate, possibly after this method has returned.
bool PGWXShare::sendMessage(const std::shared_ptr<PGShareMessage>& message,
                            const std::shared_ptr<PGShareResponder>& delegate, const std::string& onSuccess,
                            const std::string& onFailure) {
    using namespace wxshare_detail;
    if (!message) return false;
    if (!engine_) {
        if (delegate && delegate->respondsToMessage(onFailure))
            delegate->performMessage(
                onFailure, nullptr, PGShareArg::failure(WXEngine::getErrorWithCode(WXEngine::kInvalidAppid).pgError()));
        return true;
    }
    auto content = std::make_shared<WXShareContent>();
    content->content = message->content;
    content->title = message->title;
    content->href = message->href;
    content->media = message->media;
    content->scene = wxSceneOf(message->scene);
    content->miniProgram = message->miniProgram;
    content->type = message->msgType;

    std::optional<Source> picture, thumb;
    // Resolving needs the page and the application context, so it happens here, before the
    // detached task, which receives only finished sources. A path that may not be read gives no
    // source, and the message goes on without that picture.
    auto sourceOf = [&](const std::optional<std::string>& path) -> std::optional<Source> {
        auto where = pictureSource(path);
        if (!where) return std::nullopt;
        return Source{where->starts_with("http://") || where->starts_with("https://"), *where};
    };
    picture = sourceOf(message->sendPict);
    thumb = sourceOf(message->sendThumb);

    std::weak_ptr<PGWXShare> weakSelf = self();
    std::weak_ptr<PGShareResponder> weakDelegate = delegate;
    // Holds the service and the delegate weakly, so a slow download keeps neither alive; if one of
    // them is gone by then, nothing is posted. The shared content is written by the loading task
    // first and read here only afterwards.
    auto post = [weakSelf, weakDelegate, content, onSuccess, onFailure] {
        auto me = weakSelf.lock();
        auto d = weakDelegate.lock();
        if (!me || !d || !me->engine_) return;
        me->engine_->postPictureTweet(*content, d, onSuccess, onFailure);
    };
    // Without pictures the message is posted within this call, with no detour through the main
    // loop.
    if (!picture && !thumb) {
        post();
        return true;
    }
    // Pictures are read, and an oversized thumb fitted, off the main queue.
    platform::MainLoop::shared().runDetached([content, picture, thumb, post] {
        if (picture) {
            auto loaded = load(*picture);
            content->picture = std::move(loaded.bytes);
            content->pictureTooLarge = loaded.tooLarge;
        }
        // A thumb from the same source as the picture reuses the loaded bytes, which saves a
        // second download. If that load failed, the thumb stays unset too.
        if (thumb) content->thumb = thumb == picture ? content->picture : load(*thumb).bytes;
        if (content->thumb) {
            // Has to follow both loads, because the resolved type depends on whether picture bytes
            // actually arrived, and the thumb is fitted for that type.
            const auto type = WXEngine::resolveType(content->type, content->href.has_value(), content->picture.has_value());
            content->thumb = WXEngine::fitThumb(type, *content->thumb);
        }
        platform::postToMain(post);
    });
    return true;
}

void PGWXShare::answerLaunch(const std::string& cbid, const std::optional<std::string>& extMsg,
                             const std::optional<WXShareError>& error) {
    if (!error) return toSucessCallback(cbid, extMsg.value_or(""));
    // A bare -1 is answered by its code alone; an error with another code or with a description is
    // passed on in full.
    if (error->code == -1 && !error->description) return toErrorCallback(cbid, -1);
    toErrorCallback(cbid, error->pgError());
}

bool PGWXShare::launchMiniProgram(const PGMethod& m) {
    if (!engine_) return false;
    const std::string cbid = callbackIdOf(m);
    const auto* options = PGPluginParamHelper::at(m.arguments, 2);
    launchMiniProgramCBId_ = cbid;
    std::weak_ptr<PGWXShare> weak = self();
    return engine_->launchMiniProgram(
        options ? *options : nlohmann::json::object(), this,
        [weak, cbid](const std::optional<std::string>& extMsg, const std::optional<WXShareError>& error) {
            auto me = weak.lock();
            if (!me) return;
            // Clears the stored id only while it is still this request's. If launch B was stored
            // after A, the late end of A answers A and leaves B waiting.
            if (me->launchMiniProgramCBId_ == cbid) me->launchMiniProgramCBId_.reset();
            me->answerLaunch(cbid, extMsg, error);
        });
}

bool PGWXShare::openCustomerServiceChat(const PGMethod& m) {
    if (!engine_) return false;
    const std::string cbid = callbackIdOf(m);
    const auto* options = PGPluginParamHelper::at(m.arguments, 2);
    // The earlier id is kept aside so that a chat that fails to start can put it back: with A
    // waiting and B refused, the field returns to A.
    auto previous = std::exchange(openCustomerServiceChatCBId_, cbid);
    std::weak_ptr<PGWXShare> weak = self();
    const bool started = engine_->openCustomerServiceChat(
        options ? *options : nlohmann::json::object(),
        [weak, cbid](const std::optional<std::string>& text, const std::optional<WXShareError>& error) {
            auto me = weak.lock();
            if (!me) return;
            if (me->openCustomerServiceChatCBId_ == cbid) me->openCustomerServiceChatCBId_.reset();
            me->answerLaunch(cbid, text, error);
        });
    if (!started && openCustomerServiceChatCBId_ == cbid) openCustomerServiceChatCBId_ = std::move(previous);
    return started;
}

// Taking the id out before answering means that a repeated delegate call finds nothing and sends
// no second answer. The three delegate methods below work the same way.
void PGWXShare::wxLaunchMiniProgramSuccess(const std::optional<std::string>& extMsg) {
    auto cbid = std::exchange(launchMiniProgramCBId_, std::nullopt);
    if (cbid) toSucessCallback(*cbid, extMsg.value_or(""));
}

void PGWXShare::wxLaunchMiniProgramError(const WXShareError& error) {
    auto cbid = std::exchange(launchMiniProgramCBId_, std::nullopt);
    if (cbid) toErrorCallback(*cbid, error.pgError());
}

void PGWXShare::wxOpenCustomerServiceChatSuccess(const std::string& text) {
    auto cbid = std::exchange(openCustomerServiceChatCBId_, std::nullopt);
    if (cbid) toSucessCallback(*cbid, text);
}

void PGWXShare::wxOpenCustomerServiceError(const WXShareError& error) {
    auto cbid = std::exchange(openCustomerServiceChatCBId_, std::nullopt);
    if (cbid) toErrorCallback(*cbid, error.pgError());
}

void PGWXShare::registerClass() {
    host::registerPluginClass(
        "PGWXShare", "PGShare",
        [] {
            // The object is made shared before configure runs, as configure hands self() to the
            // engine.
            auto share = std::make_shared<PGWXShare>();
            share->configure();
            return platform::Id(share);
        },
        PGMethodTable<PGWXShare>().release());
}
