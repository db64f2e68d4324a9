/*
 * Converts between request and response objects and a dictionary whose "command" number names the
 * kind of message. On the way out, ReqToData or RespToData starts a fresh dictionary with
 * initCommonField and the Make and put methods fill it. On the way in, the constructor reads the
 * common fields, and DataToReq or DataToResp builds the object the command stands for. put does
 * nothing without a dictionary, so initCommonField must come first, and it discards earlier
 * content. transferToStringWithDataErasedPtr turns the finished dictionary into Base64 text under
 * a size cap.
 */
#include "connectors/wechat/AppCommunicateData.hpp"

#include "connectors/wechat/WXSupport.hpp"
#include "platform/Crypto.hpp"
#include "platform/Image.hpp"
#include "platform/Numbers.hpp"
#include "platform/UserDefaults.hpp"

namespace wechat {

namespace {

// The platform's answers, used whenever no replacement is set.
std::optional<WXSize> platformImageSize(const WXBytes& bytes) {
    auto header = platform::image::probe(bytes);
    // A header without a positive width and height counts as no image, so callers do not receive a
    // zero size from here.
    if (!header || header->width <= 0 || header->height <= 0) return std::nullopt;
    return WXSize{static_cast<double>(header->orientedWidth()), static_cast<double>(header->orientedHeight())};
}
bool platformUniversalLinkSupport() { return WeChatApiUtil::isWXSupportUniversalLinkAPI(); }

AppCommunicateData::ImageProbe& imageProbe() {
    // Allocated once and never deleted, so the function can still be called by code that runs
    // while statics are destroyed at exit.
    static auto* probe = new AppCommunicateData::ImageProbe(platformImageSize);
    return *probe;
}

std::function<bool()>& universalLinkSupport() {
    static auto* f = new std::function<bool()>(platformUniversalLinkSupport);
    return *f;
}

using detail::as;
using detail::orNull;

}  // namespace

std::optional<WXSize> probeImage(const WXBytes& bytes) { return imageProbe()(bytes); }

void AppCommunicateData::setImageProbe(ImageProbe probe) {
    // An empty probe brings the platform's one back, so the stored function is never empty and
    // probeImage can call it without a test.
    imageProbe() = probe ? std::move(probe) : ImageProbe(platformImageSize);
}
void AppCommunicateData::setUniversalLinkSupport(std::function<bool()> supported) {
    // As with the image probe, an empty function restores the platform's answer.
    universalLinkSupport() = supported ? std::move(supported) : std::function<bool()>(platformUniversalLinkSupport);
}

AppCommunicateData::AppCommunicateData() = default;

AppCommunicateData::AppCommunicateData(const WXDict& d) {
    result_ = 0;
    scene_ = 0;
    command_ = 0;
    auto cmd = wxApi_stringForKey(d, "command");
    // Without a command the rest is not read. The object then has command 0 and no dictionary, so
    // DataToReq, DataToResp and text() give nothing.
    if (!cmd) return;
    command_ = static_cast<std::uint64_t>(leadingInteger(*cmd));
    conversationAccount_ = wxApi_stringForKey(d, "account");
    auto rfa = wxApi_stringForKey(d, "returnFromApp");
    // Only a value that is present and differs from "1" makes this false: absent gives true, "1"
    // gives true, "0" gives false.
    returnFromApp_ = !(rfa && *rfa != "1");
    openID_ = wxApi_stringForKey(d, "openID");
    sdkVer_ = wxApi_stringForKey(d, "sdkver");
    lang_ = wxApi_stringForKey(d, "language");
    country_ = wxApi_stringForKey(d, "country");
    toUserOpenID_ = wxApi_stringForKey(d, "userOpenID");
    universalLink_ = wxApi_stringForKey(d, "universalLink");
    if (auto version = wxApi_numberForKey(d, "wechatVersion")) {
        // An unreadable version becomes 0, and 0 is not stored, so the version remembered from an
        // earlier message survives.
        const auto v = platform::saturatingCast<std::uint32_t>(version->real().value_or(0));
        if (v != 0) platform::UserDefaults::standardUserDefaults().setObject(nlohmann::json(v), kWechatVersionDefaultsKey);
    }
    // Saturated, never wrapped: a result of 2^32 is no success.
    if (d.count("result")) result_ = platform::saturatingCast<std::int32_t>(wxApi_integerForKey(d, "result"));
    // An absent key keeps the 0 set at the top.
    if (d.count("scene")) scene_ = platform::saturatingCast<std::int32_t>(wxApi_integerForKey(d, "scene"));
    // The whole dictionary is kept, because keys without a member of their own, such as
    // "messageExt" or "state", are looked up later through text().
    dictionaryData_ = d;
}

void AppCommunicateData::put(const std::string& key, const WXString& value) {
    // A missing value leaves the key out, while an empty text is stored, so a reader can tell the
    // two apart.
    if (value && dictionaryData_) (*dictionaryData_)[key] = WXValue(*value);
}
void AppCommunicateData::put(const std::string& key, const WXData& value) {
    if (value && dictionaryData_) (*dictionaryData_)[key] = WXValue(value);
}
void AppCommunicateData::put(const std::string& key, WXValue value) {
    if (dictionaryData_ && !value.isNull()) (*dictionaryData_)[key] = std::move(value);
}
void AppCommunicateData::putDict(const std::string& key, const WXDictionary& value) {
    if (!value.is_object()) return;
    // A JSON object that cannot be expressed as a property list is left out, and the message goes
    // on without that key.
    if (auto v = platform::plistFromJSON(value)) put(key, std::move(*v));
}
WXString AppCommunicateData::text(const std::string& key) const {
    if (!dictionaryData_) return std::nullopt;
    return wxApi_stringForKey(*dictionaryData_, key);
}

// Starts a new message. The members are copied at this moment, so a later change to the result,
// account or version does not reach the dictionary.
void AppCommunicateData::initCommonField(std::uint64_t command) {
    command_ = command;
    dictionaryData_ = WXDict{};
    // Numbers travel as decimal text because the constructor reads "command" back as a string:
    // 1010 is stored as "1010".
    put("command", WXString(decimalUnsigned(command)));
    put("returnFromApp", WXString(returnFromApp_ ? "1" : "0"));
    put("result", WXString(decimal(result_)));
    put("account", conversationAccount_);
    put("sdkver", sdkVer_);
    put("universalLink", universalLink_);
    put("isAutoResend", WXValue(isAutoResend_));
}

// Builds a message made of the common fields alone.
bool AppCommunicateData::MakeCommand(std::uint64_t command) {
    initCommonField(command);
    return true;
}

std::string AppCommunicateData::description() const {
    return "{scene:" + std::to_string(scene_) + ", openID:" + orNull(openID_) + ", sdkVer:" + orNull(sdkVer_) +
           ", lang:" + orNull(lang_) + ", country:" + orNull(country_) + ", toUserOpenID:" + orNull(toUserOpenID_) +
           ", universalLink:" + orNull(universalLink_) + ", isAutoResend:" + std::to_string(isAutoResend_ ? 1 : 0) + "}";
}

// Gives up at most one preview image, chosen by "objectType", to make an oversized message
// smaller. Type 5 loses "thumbData"; a type not listed loses nothing. The dictionary is changed in
// place, and the caller compares key counts to learn whether anything went.
WXDict& AppCommunicateData::tryRemoveUnnecessaryData(WXDict& dict) {
    switch (wxApi_integerForKey(dict, "objectType")) {
    case 76: dict.erase("musicVideoHDThumbData"); break;
    case 36: dict.erase("hdThumbData"); break;
    case 4:
    case 5: dict.erase("thumbData"); break;
    default: break;
    }
    return dict;
}

WXString AppCommunicateData::transferToStringWithDataErasedPtr(bool* erased) const {
    if (!dictionaryData_ || dictionaryData_->empty()) return std::nullopt;
    // Copies share the byte payloads; the size is known before anything is
    // written, so nothing over the cap is ever encoded.
    WXDict copy = *dictionaryData_;
    auto size = platform::binaryPropertyListSize(WXValue(copy));
    if (!size || *size == 0) {
        wxLogError("transfer to data fail");
        return std::nullopt;
    }
    // The cap applies to the binary size. Base64 writes 4 characters for every 3 bytes, so the
    // returned text is about a third longer: 3000 bytes become 4000 characters.
    if (*size > kURLTransportCap) {
        auto count = copy.size();
        tryRemoveUnnecessaryData(copy);
        // Measured again only when a key was removed; otherwise the old size still stands and the
        // next test gives up.
        if (copy.size() < count) size = platform::binaryPropertyListSize(WXValue(copy));
        // A message still over the cap is refused as a whole, not cut short.
        if (copy.size() == count || !size || *size == 0 || *size > kURLTransportCap) {
            wxLogInfo("transfer to data fail after remove unnecessary data");
            return std::nullopt;
        }
        auto bytes = WeChatApiUtil::dataFromPropertyList(WXValue(copy));
        if (!bytes || bytes->empty()) {
            wxLogInfo("transfer to data fail after remove unnecessary data");
            return std::nullopt;
        }
        // Set only once the smaller message has been encoded. The flag is never set to false here,
        // so the caller must initialize it.
        if (erased) *erased = true;
        return platform::crypto::base64Encode(*bytes);
    }
    auto bytes = WeChatApiUtil::dataFromPropertyList(WXValue(copy));
    if (!bytes || bytes->empty()) {
        wxLogError("transfer to data fail");
        return std::nullopt;
    }
    return platform::crypto::base64Encode(*bytes);
}

// ---- Requests and responses ----

namespace {
// Both limits are compared with utf16Length, which counts UTF-16 units, so a character outside the
// basic plane, such as most emoji, counts as two.
constexpr std::size_t kTextLimit = 10240;
constexpr std::size_t kAuthLimit = 1024;
}  // namespace

bool AppCommunicateData::ReqToData(const std::shared_ptr<BaseReq>& req) { return ReqToData(req, nullptr); }

// Tries the request types one after another and fills the dictionary for the first that fits. It
// returns false only for a null request or for a share whose content was refused. `internal` is
// used just by the show, launch and business-view requests.
bool AppCommunicateData::ReqToData(const std::shared_ptr<BaseReq>& req,
                                   const std::shared_ptr<WXMediaInternalMessage>& internal) {
    if (!req) return false;
    // Who WeChat speaks for in the messages it sends us.
    auto putUser = [this](const auto& r) {
        put("openID", r.openID());
        put("language", r.lang());
        put("country", r.country());
    };
    if (auto r = as<SendMessageToWXReq>(req)) {
        bool noMedia = !r->message() || !r->message()->mediaObject();
        // Scene 4 may be sent with neither text nor media. Such a request becomes a text message
        // with an empty text, since the other path would ask for a media message. The caller's own
        // request object is changed by this.
        if (r->scene() == 4 && noMedia && !r->bText()) {
            if (r->message()) r->message()->setMediaObject(WXTextObject::object());
            r->setBText(true);
            r->setText(std::string());
        }
        // Gives "title" a value even when the text was never set, because put leaves out missing
        // texts.
        if (r->scene() == 4 && r->bText() && !r->text()) r->setText(std::string());
        bool ok;
        if (r->bText()) {
            initCommonField(1020);
            if (r->scene() == 4) {
                // Scene 4 uses the variant that accepts an empty text. The scene data follows only
                // if the text was accepted.
                ok = MakeTextMessageInState(r->text()) && MakeSceneDataObject(r->sceneDataObject(), r->text());
            } else {
                ok = MakeTextMessage(r->text());
            }
        } else {
            initCommonField(1010);
            ok = MakeMediaMessage(r->message());
            // The scene data is added only to a media message that was built.
            if (r->scene() == 4 && ok) ok = MakeSceneDataObject(r->sceneDataObject(), std::nullopt);
        }
        // These follow initCommonField, which would have thrown them away. They are written even
        // when the content was refused, so after a false result the dictionary is incomplete and
        // must not be sent.
        put("scene", WXString(decimal(r->scene())));
        put("openID", r->openID());
        put("userOpenID", r->toUserOpenId());
        if (!ok) {
            wxLogError("covert req to data fail");
            return false;
        }
        return true;
    }
    if (auto r = as<WXLaunchMiniProgramReq>(req)) {
        wxLogInfo("LaunchMiniProgram todata extDic=" + (r->extDic().is_null() ? std::string("(null)") : r->extDic().dump()));
        initCommonField(1080);
        // A value that is not a JSON object leaves the key out; the request still goes out with
        // its command.
        putDict("weAppExtDic", r->extDic());
        return true;
    }
    if (auto r = as<WXLaunchWxaRedirectingPageReq>(req)) {
        wxLogInfo("LaunchWxaRedirectingPage todata extDic=" +
                  (r->extDict().is_null() ? std::string("(null)") : r->extDict().dump()));
        initCommonField(1090);
        putDict("weAppExtDic", r->extDict());
        return true;
    }
    if (auto r = as<GetMessageFromWXReq>(req)) {
        initCommonField(2000);
        putUser(*r);
        return true;
    }
    if (auto r = as<ShowMessageFromWXReq>(req)) {
        initCommonField(1010);
        MakeMediaInternalMessage(internal);
        putUser(*r);
        return true;
    }
    if (auto r = as<LaunchFromWXReq>(req)) {
        initCommonField(2040);
        MakeMediaInternalMessage(internal);
        putUser(*r);
        return true;
    }
    if (auto r = as<WXOpenBusinessViewReq>(req)) {
        initCommonField(2080);
        MakeMediaInternalMessage(internal);
        put("openID", r->openID());
        put("fileData", r->extData());
        return true;
    }
    if (auto r = as<WXChannelShareVideoReq>(req)) {
        initCommonField(2090);
        makeChannelShareVideoToDicData(r);
        return true;
    }
    if (auto r = as<WXChannelOpenProfileReq>(req)) {
        initCommonField(2100);
        put("finderUserName", r->userName());
        return true;
    }
    if (auto r = as<WXChannelOpenLiveReq>(req)) {
        initCommonField(2110);
        put("finderFeedID", r->feedID());
        put("finderNonceID", r->nonceID());
        return true;
    }
    // Uses the same two finder keys as the live request above, so the command, 2120 against 2110,
    // tells them apart.
    if (auto r = as<WXChannelOpenFeedReq>(req)) {
        initCommonField(2120);
        put("finderFeedID", r->feedID());
        put("finderNonceID", r->nonceID());
        put("notGetReleatedList", WXValue(r->notGetReleatedList()));
        return true;
    }
    if (auto r = as<WXOpenCustomerServiceReq>(req)) {
        initCommonField(2130);
        put("url", r->url());
        put("corpid", r->corpid());
        return true;
    }
    if (auto r = as<WXChannelOpenEventReq>(req)) {
        initCommonField(2140);
        put("finderUserName", r->userName());
        put("finderEventID", r->eventId());
        put("finderExtInfo", r->extInfo());
        return true;
    }
    // These three kinds carry nothing but openID, so they share a branch and differ only in the
    // command: 2150 for starting a live, 2160 for binding and 0 for the chat room.
    if (as<WXChannelStartLiveReq>(req) || as<WXChannelBindReq>(req) || as<CreateChatRoomReq>(req)) {
        initCommonField(as<WXChannelStartLiveReq>(req) ? 2150 : as<WXChannelBindReq>(req) ? 2160 : 0);
        put("openID", req->openID());
        return true;
    }
    if (auto r = as<WXGetA8KeyReq>(req)) {
        initCommonField(2170);
        put("openID", r->openID());
        put("authUrl", r->authUrl());
        return true;
    }
    // Reached by request types not matched above. The first pair of parentheses fetches the stored
    // function and the last one calls it. With support the message is the common fields under
    // command 0; without it the dictionary stays as it was. The result is true either way.
    if (universalLinkSupport() && universalLinkSupport()()) MakeCommand(0);
    return true;
}

void AppCommunicateData::makeChannelShareVideoToDicData(const std::shared_ptr<WXChannelShareVideoReq>& req) {
    if (!req) return;
    put("finderLocalIdentifier", req->localIdentifier());
    put("finderExtData", req->extData());
    // The jump details form a dictionary of their own, nested under one key of the message.
    WXDict jump;
    if (auto info = req->jumpInfo()) {
        if (info->wording()) jump["finderJumpInfoWording"] = WXValue(*info->wording());
        if (info->extData()) jump["finderJumpInfoExtData"] = WXValue(*info->extData());
        // The type number tells the reader which keys to expect: 1 goes with the username and
        // path, 2 with the URL. Jump info of another kind gets its wording and extra data but no
        // type.
        if (auto mini = as<WXChannelJumpMiniProgramInfo>(info)) {
            jump["finderJumpInfoType"] = WXValue(1);
            if (mini->userName()) jump["finderJumpInfoWeAppUsername"] = WXValue(*mini->userName());
            if (mini->path()) jump["finderJumpInfoWeAppPath"] = WXValue(*mini->path());
        } else if (auto url = as<WXChannelJumpUrlInfo>(info)) {
            jump["finderJumpInfoType"] = WXValue(2);
            if (url->url()) jump["finderJumpInfoH5Url"] = WXValue(*url->url());
        }
    }
    put("finderJumpInfo", WXValue(std::move(jump)));
}

bool AppCommunicateData::MakeTextMessage(const WXString& text) {
    if (isEmpty(text)) {
        wxLogError("text is empty!");
        return false;
    }
    auto len = utf16Length(*text);
    // The limit itself is allowed: 10240 units pass and 10241 are refused.
    if (len > kTextLimit) {
        wxLogError("text length[" + std::to_string(len) + "] over limit[" + std::to_string(kTextLimit) + "]!");
        return false;
    }
    put("title", text);
    return true;
}

// Differs from MakeTextMessage in letting an empty text through, which a scene 4 message may have.
bool AppCommunicateData::MakeTextMessageInState(const WXString& text) {
    auto len = utf16Length(text);
    if (len > kTextLimit) {
        wxLogError("text length[" + std::to_string(len) + "] over limit[" + std::to_string(kTextLimit) + "]!");
        return false;
    }
    put("title", text);
    return true;
}

bool AppCommunicateData::MakeAuthRequest(const std::shared_ptr<SendAuthReq>& req) {
    if (!req) {
        wxLogError("auth is nil");
        return false;
    }
    // The scope has to be present, though an empty one passes; a length of exactly 1024 is still
    // accepted.
    if (!req->scope() || utf16Length(req->scope()) > kAuthLimit) {
        wxLogError("scope is nil or too large");
        return false;
    }
    if (utf16Length(req->state()) > kAuthLimit) {
        wxLogError("auth state is nil or too large");
        return false;
    }
    // Nothing is written before both checks have passed, so a refused request adds neither key.
    put("scope", req->scope());
    put("state", req->state());
    return true;
}

bool AppCommunicateData::MakeAuthResp(const std::shared_ptr<SendAuthResp>& resp) {
    // A refused response leaves "state" out, but the caller has already written the common fields.
    if (!resp || utf16Length(resp->state()) > kAuthLimit) return false;
    put("state", resp->state());
    return true;
}

// Picks the command from the response's type and fills the dictionary. The result code comes from
// this object's own result_, through initCommonField, and not from the response passed in.
bool AppCommunicateData::RespToData(const std::shared_ptr<BaseResp>& resp) {
    bool ok = false;
    // Serves the responses whose only content is an extension text. They succeed even when that
    // text is missing, in which case the key is left out.
    auto extMsg = [&](std::uint64_t code, const WXString& value) {
        initCommonField(code);
        put("messageExt", value);
        ok = true;
    };
    if (auto r = as<SendAuthResp>(resp)) {
        initCommonField(2030);
        ok = MakeAuthResp(r);
    } else if (auto r = as<GetMessageFromWXResp>(resp)) {
        if (r->bText()) {
            initCommonField(1020);
            ok = MakeTextMessage(r->text());
        } else {
            initCommonField(1010);
            ok = MakeMediaMessage(r->message());
        }
    } else if (as<ShowMessageFromWXResp>(resp)) {
        // The response is a plain acknowledgement, so the common fields are all it needs.
        initCommonField(1070);
        ok = true;
    } else if (auto r = as<SendMessageToWXResp>(resp)) {
        initCommonField(2020);
        put("language", r->lang());
        put("country", r->country());
        ok = true;
    } else if (auto r = as<CreateChatRoomResp>(resp)) {
        extMsg(2050, r->extMsg());
    } else if (auto r = as<JoinChatRoomResp>(resp)) {
        extMsg(2060, r->extMsg());
    } else if (auto r = as<WXLaunchMiniProgramResp>(resp)) {
        extMsg(2070, r->extMsg());
    } else if (auto r = as<WXOpenBusinessViewResp>(resp)) {
        extMsg(2080, r->extMsg());
    } else if (auto r = as<WXChannelShareVideoResp>(resp)) {
        extMsg(2090, r->extMsg());
    } else if (auto r = as<WXChannelOpenProfileResp>(resp)) {
        extMsg(2100, r->extMsg());
    } else if (auto r = as<WXChannelOpenLiveResp>(resp)) {
        extMsg(2110, r->extMsg());
    } else if (auto r = as<WXChannelOpenFeedResp>(resp)) {
        extMsg(2120, r->extMsg());
    } else if (auto r = as<WXOpenCustomerServiceResp>(resp)) {
        extMsg(2130, r->extMsg());
    } else {
        wxLogError("un know resp");
    }
    // Covers an unknown type as well as refused content. An unknown type leaves the dictionary
    // untouched, while refused content leaves it started but incomplete.
    if (!ok) wxLogError("gen resp fail");
    return ok;
}

// Only three commands arrive as requests; for the others the result is null.
std::shared_ptr<BaseReq> AppCommunicateData::DataToReq() const {
    switch (command_) {
    case 2040: {
        auto r = std::make_shared<LaunchFromWXReq>();
        r->setOpenID(openID_);
        r->setLang(lang_);
        r->setCountry(country_);
        // The message is optional here: a launch without one still gives a request, unlike command
        // 1010 below.
        r->setMessage(mediaMessage());
        return r;
    }
    case 2000: {
        auto r = std::make_shared<GetMessageFromWXReq>();
        r->setOpenID(openID_);
        r->setLang(lang_);
        r->setCountry(country_);
        return r;
    }
    // ReqToData and RespToData also write 1010 for media messages going out; read back here it
    // always means a message to show, and without a media message there is no request.
    case 1010: {
        auto message = mediaMessage();
        if (!message) return nullptr;
        auto r = std::make_shared<ShowMessageFromWXReq>();
        r->setOpenID(openID_);
        r->setMessage(message);
        r->setLang(lang_);
        r->setCountry(country_);
        return r;
    }
    default: return nullptr;
    }
}

std::shared_ptr<BaseResp> AppCommunicateData::DataToResp() const {
    std::shared_ptr<BaseResp> out;
    // Fills in the extension text while the concrete type is still known, then stores the response
    // under the base type.
    auto ext = [&](auto resp) {
        resp->setExtMsg(text("messageExt"));
        out = resp;
    };
    switch (command_) {
    case 2010: {
        auto r = std::make_shared<SendMessageToWXResp>();
        r->setLang(lang_);
        r->setCountry(country_);
        out = r;
        break;
    }
    case 2020: out = std::make_shared<SendMessageToWXResp>(); break;
    case 2030: {
        auto tdi = text("tdi_ext_info");
        std::shared_ptr<SendAuthResp> r;
        // A non-empty "tdi_ext_info" selects the richer response type. It is held through the
        // plain type, so the state is set once for both.
        if (!isEmpty(tdi)) {
            auto t = std::make_shared<SendTdiAuthResp>();
            t->setTdiExtInfo(tdi);
            r = t;
        } else {
            r = std::make_shared<SendAuthResp>();
        }
        r->setState(text("state"));
        out = r;
        break;
    }
    case 2050: ext(std::make_shared<CreateChatRoomResp>()); break;
    case 2060: ext(std::make_shared<JoinChatRoomResp>()); break;
    case 2070: ext(std::make_shared<WXLaunchMiniProgramResp>()); break;
    case 2080: {
        auto r = std::make_shared<WXOpenBusinessViewResp>();
        r->setBusinessType(text("businessType"));
        ext(r);
        break;
    }
    case 2090: ext(std::make_shared<WXChannelShareVideoResp>()); break;
    case 2100: ext(std::make_shared<WXChannelOpenProfileResp>()); break;
    case 2110: ext(std::make_shared<WXChannelOpenLiveResp>()); break;
    case 2120: ext(std::make_shared<WXChannelOpenFeedResp>()); break;
    case 2130: ext(std::make_shared<WXOpenCustomerServiceResp>()); break;
    case 2140: ext(std::make_shared<WXChannelOpenEventResp>()); break;
    case 2160: {
        auto r = std::make_shared<WXChannelBindResp>();
        r->setErrCode(result_);
        r->setErrStr(text("errStr"));
        r->setExtMsg(text("messageExt"));
        // The lookup takes a dictionary by reference, so its absence is tested here; text() makes
        // that test itself.
        r->setAuthBuffer(dictionaryData_ ? wxApi_dataForKey(*dictionaryData_, "authBuffer") : nullptr);
        // Only the length of the authorization buffer goes to the log, not its bytes.
        wxLogInfo("DataToResp WXChannelBindResp, errCode " + std::to_string(result_) + ", errStr " + orNull(r->errStr()) +
                  ", extMsg " + orNull(r->extMsg()) + ", authBuffer length " +
                  std::to_string(r->authBuffer() ? r->authBuffer()->size() : 0));
        out = r;
        break;
    }
    case 2170: {
        auto r = std::make_shared<WXGetA8KeyResp>();
        r->setErrCode(result_);
        r->setErrStr(text("errStr"));
        r->setRedirctUrl(text("redirectUrl"));
        wxLogInfo("DataToResp WXGetA8KeyResp, errCode " + std::to_string(result_) + ", errStr " + orNull(r->errStr()) +
                  ", redirctUrl " + orNull(r->redirctUrl()));
        out = r;
        break;
    }
    // Leaves before `out` is used. Each case that reaches the lines below has set it, and a new
    // case must do the same.
    default: return nullptr;
    }
    // Every kind of response carries the result code, so it is set in one place after the switch.
    out->setErrCode(result_);
    return out;
}

WXString AppCommunicateData::textMessage() const {
    if (!dictionaryData_ || command_ != 1020) return std::nullopt;
    auto t = text("title");
    // The limit is tested again on reading, because a received text never went through
    // MakeTextMessage. An empty text is returned as it is.
    if (!t || utf16Length(*t) > kTextLimit) return std::nullopt;
    return t;
}

std::shared_ptr<WXAuthInternal> AppCommunicateData::authRequest() const {
    if (!dictionaryData_ || command_ != 1030) return nullptr;
    auto scope = text("scope");
    auto state = text("state");
    // The rule of MakeAuthRequest applied to a received message: the scope must be present, and
    // neither text may exceed 1024 units.
    if (!scope || utf16Length(*scope) > kAuthLimit || utf16Length(state) > kAuthLimit) return nullptr;
    auto out = std::make_shared<WXAuthInternal>();
    out->setScope(scope);
    out->setState(state);
    return out;
}

std::shared_ptr<SendAuthResp> AppCommunicateData::authResp() const {
    if (!dictionaryData_ || command_ != 1030) return nullptr;
    auto state = text("state");
    if (utf16Length(state) > kAuthLimit) return nullptr;
    auto out = std::make_shared<SendAuthResp>();
    out->setState(state);
    return out;
}

const WXDict* AppCommunicateData::weAppExtDic() const {
    if (!dictionaryData_ || command_ != 1080) return nullptr;
    // The pointer leads into this object's own dictionary, so it must not be used once the object
    // is gone or initCommonField has replaced that dictionary.
    return wxApi_dictionaryForKey(*dictionaryData_, "weAppExtDic");
}

}  // namespace wechat
