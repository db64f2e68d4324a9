// Media messages, state scene data and the flat media message in the
// message dictionary.
#include "connectors/wechat/AppCommunicateData.hpp"

#include <atomic>
#include <tuple>
#include <utility>

#include "connectors/wechat/WXSupport.hpp"
#include "platform/Numbers.hpp"

namespace wechat {

namespace {

using detail::as;
using detail::fail;

// Builds the refusal texts that name a limit: "title too large %d" with 512 becomes "title too
// large 512". The format has to contain "%d", because the position of that marker decides both the
// part kept before the number and the part after it. Just the first marker is replaced.
std::string limitText(const std::string& format, std::uint64_t limit) {
    auto pos = format.find("%d");
    return format.substr(0, pos) + std::to_string(limit) + format.substr(pos + 2);
}

// Lengths are counted in UTF-16 units, not in the bytes of the stored string, so a character
// outside the basic plane counts as two. The limit itself still passes: with 512, a title of 512
// units is accepted and one of 513 is refused. An absent string is never too long.
bool tooLong(const WXString& s, std::size_t limit) { return s && utf16Length(*s) > limit; }
// Same rule for buffers, counted in bytes: absent data passes and so does data of exactly the
// limit.
bool tooBig(const WXData& d, std::size_t limit) { return d && d->size() > limit; }

// Process-wide bound, shared by every message and looked up at each check, so a change affects
// both MakeLinkObject() when writing and mediaInternalMessage() when reading. It is atomic so that
// it can be changed while another thread is checking a message.
std::atomic<std::size_t> g_maxFileDataBytes{AppCommunicateData::kMaxFileDataBytes};

// Every key a media object may write, taken from the object by its class.
struct LinkFields {
    // The number that goes out as objectType and that the readers switch on. fieldsOf() sets it in
    // each branch that matches, so 0 stays only in a record that is then thrown away.
    std::uint64_t type = 0;
    WXString mediaUrl, mediaLowBandUrl, mediaDataUrl, mediaLowBandDataUrl, extInfo, fileExt, appBrandUserName,
        appBrandPath, sightCdnVideoUrl, sightCdnThumbUrl, sightAppThumbUrl, enterpriseCardInfo, songAlbumUrl, songLyric,
        singerName, albumName, identification, musicGenre, musicMid, operationUrl, videoLocalID, imgDataHash,
        hdAlbumThumbFileHash, shareData;
    WXData hdThumbData, fileData, musicVideoHDThumbData, gameThumbData;
    bool withShareTicket = false, disableForward = false, updatable = false, secret = false;
    // Tells a mini-program type that was really taken from an object from the default 0.
    // MakeLinkObject() applies the range check when this is set, yet puts the number for all
    // types.
    bool hasMiniProgramType = false;
    std::uint64_t miniProgramType = 0;
    std::int64_t enterpriseCardMsgType = 0;
    std::int32_t weworkSubType = 0;
    std::uint32_t musicVideoDuration = 0, isVideo = 0, videoDuration = 0;
    std::uint64_t issueDate = 0;
    WXDictionary appBrandExtra, gameLiveExtra, webpageExtra;
};

// The fields both mini-program objects carry.
template <class MiniProgram>
void takeMiniProgram(LinkFields& f, const MiniProgram& o) {
    // A template because it needs just the accessor names the two mini-program classes have in
    // common. Fields that one class has and the other lacks, such as the updatable flag or the
    // video source, are filled by the caller after this returns.
    f.mediaUrl = o.webpageUrl();
    f.appBrandUserName = o.userName();
    f.appBrandPath = o.path();
    f.hdThumbData = o.hdImageData();
    f.withShareTicket = o.withShareTicket();
    f.hasMiniProgramType = true;
    f.miniProgramType = o.miniProgramType();
    f.disableForward = o.disableForward();
}

// Flattens an object of any supported class into one record, so that the checks and the key tables
// in MakeLinkObject() are written once and not per class. The first matching class wins and fills
// just its own fields; the rest keep their defaults. A class with no branch gives nullopt, and
// that includes WXLocationObject, although mediaMessage() can read one as type 14.
std::optional<LinkFields> fieldsOf(const std::shared_ptr<platform::Object>& object) {
    LinkFields f;
    if (auto o = as<WXImageObject>(object)) {
        f.type = 2;
        f.fileData = o->imageData();
        f.imgDataHash = o->imgDataHash();
        // The entrance mini program of an image shares the appBrandUserName and appBrandPath keys
        // with real mini-program messages. A reader therefore has to look at the type before it
        // applies mini-program rules to these two keys.
        f.appBrandUserName = o->entranceMiniProgramUsername();
        f.appBrandPath = o->entranceMiniProgramPath();
    } else if (auto o = as<WXMusicObject>(object)) {
        f.type = 3;
        f.mediaUrl = o->musicUrl();
        f.mediaLowBandUrl = o->musicLowBandUrl();
        f.mediaDataUrl = o->musicDataUrl();
        f.mediaLowBandDataUrl = o->musicLowBandDataUrl();
        f.songAlbumUrl = o->songAlbumUrl();
        f.songLyric = o->songLyric();
    } else if (auto o = as<WXMusicVideoObject>(object)) {
        // A non-empty music id turns the message from type 76 into 89. That has three effects in
        // MakeLinkObject(): musicMid is written, musicSupportFieldBitset becomes 1, and the rule
        // that both URLs and the singer name must be filled no longer applies, as it tests for 76.
        bool vip = o->musicVipInfo() && !isEmpty(o->musicVipInfo()->musicId());
        f.type = vip ? 89 : 76;
        if (vip) f.musicMid = o->musicVipInfo()->musicId();
        f.mediaUrl = o->musicUrl();
        f.mediaDataUrl = o->musicDataUrl();
        f.singerName = o->singerName();
        f.songLyric = o->songLyric();
        f.musicVideoHDThumbData = o->hdAlbumThumbData();
        f.albumName = o->albumName();
        f.musicGenre = o->musicGenre();
        f.identification = o->identification();
        f.issueDate = o->issueDate();
        f.musicVideoDuration = o->duration();
        f.operationUrl = o->musicOperationUrl();
        f.hdAlbumThumbFileHash = o->hdAlbumThumbFileHash();
    } else if (auto o = as<WXVideoObject>(object)) {
        f.type = 4;
        f.mediaUrl = o->videoUrl();
        f.mediaLowBandUrl = o->videoLowBandUrl();
    } else if (auto o = as<WXWebpageObject>(object)) {
        f.type = 5;
        f.mediaUrl = o->webpageUrl();
        // Webpages and mini programs use the same flag, so a secret webpage also goes out under
        // the appbrandissecrectmessage key.
        f.secret = o->isSecretMessage();
        f.webpageExtra = o->extraInfoDic();
    } else if (auto o = as<WXFileObject>(object)) {
        f.type = 6;
        f.fileExt = o->fileExtension();
        f.fileData = o->fileData();
    } else if (auto o = as<WXVideoFileObject>(object)) {
        f.type = 38;
        f.fileData = o->videoFileData();
        f.videoLocalID = o->localIdentifier();
    } else if (auto o = as<WXGameVideoFileObject>(object)) {
        f.type = 39;
        f.fileData = o->videoFileData();
        f.sightCdnVideoUrl = o->videoUrl();
        f.sightCdnThumbUrl = o->thumbUrl();
    } else if (auto o = as<WXAppExtendObject>(object)) {
        f.type = 7;
        f.mediaUrl = o->url();
        f.extInfo = o->extInfo();
        f.fileData = o->fileData();
    } else if (auto o = as<WXEmoticonObject>(object)) {
        f.type = 8;
        f.fileData = o->emoticonData();
    } else if (auto o = as<WXMiniProgramObject>(object)) {
        f.type = 36;
        takeMiniProgram(f, *o);
        f.updatable = o->isUpdatableMessage();
        f.secret = o->isSecretMessage();
        f.appBrandExtra = o->extraInfoDic();
    } else if (auto o = as<WXEnterpriseCardObject>(object)) {
        f.type = 45;
        f.enterpriseCardInfo = o->cardInfo();
        f.enterpriseCardMsgType = o->msgType();
    } else if (auto o = as<WXDynamicVideoMiniProgramObject>(object)) {
        f.type = 46;
        takeMiniProgram(f, *o);
        f.sightCdnVideoUrl = o->videoSource();
        f.sightAppThumbUrl = o->appThumbUrl();
    } else if (auto o = as<WXWeWorkObject>(object)) {
        f.type = 49;
        f.fileData = o->data();
        f.weworkSubType = o->subType();
        f.extInfo = o->extInfo();
    } else if (auto o = as<WXGameLiveObject>(object)) {
        f.type = 70;
        f.gameLiveExtra = o->extraInfoDic();
    } else if (auto o = as<WXNativeGamePageObject>(object)) {
        f.type = 101;
        // Held as a number because this flag is sent as the text "1" or "0", unlike the other
        // flags, which are put as boolean values.
        f.isVideo = o->isVideo() ? 1 : 0;
        f.videoDuration = o->videoDuration();
        f.shareData = o->shareData();
        f.gameThumbData = o->gameThumbData();
    } else {
        return std::nullopt;
    }
    return f;
}

// The kind is tested first because a null value or another JSON kind does not count as extra
// information, whatever its own emptiness says.
bool nonEmptyDict(const WXDictionary& d) { return d.is_object() && !d.empty(); }

// Dictionary keys of the link fields written as they are (absent ones are left out).
constexpr std::pair<const char*, WXString LinkFields::*> kLinkTexts[] = {
    {"mediaUrl", &LinkFields::mediaUrl},
    {"mediaLowBandUrl", &LinkFields::mediaLowBandUrl},
    {"mediaDataUrl", &LinkFields::mediaDataUrl},
    {"mediaLowBandDataUrl", &LinkFields::mediaLowBandDataUrl},
    {"extInfo", &LinkFields::extInfo},
    {"fileExt", &LinkFields::fileExt},
    {"appBrandUserName", &LinkFields::appBrandUserName},
    {"appBrandPath", &LinkFields::appBrandPath},
    {"sightCdnVideoUrl", &LinkFields::sightCdnVideoUrl},
    {"sightCdnThumbUrl", &LinkFields::sightCdnThumbUrl},
    {"sightAppThumbUrl", &LinkFields::sightAppThumbUrl},
    {"enterpriseCardInfo", &LinkFields::enterpriseCardInfo},
    {"songAlbumUrl", &LinkFields::songAlbumUrl},
    {"songLyric", &LinkFields::songLyric},
    {"musicVideoSingetName", &LinkFields::singerName},
    {"musicVideoAlbumName", &LinkFields::albumName},
    {"musicVideoIdentification", &LinkFields::identification},
    {"musicVideoMusicGenre", &LinkFields::musicGenre},
    {"musicMid", &LinkFields::musicMid},
    {"musicVideoOperationUrl", &LinkFields::operationUrl},
    {"videoLocalID", &LinkFields::videoLocalID},
    {"imgDataHash", &LinkFields::imgDataHash},
    {"hdAlbumThumbFileHash", &LinkFields::hdAlbumThumbFileHash},
    {"shareData", &LinkFields::shareData},
};
// Kept apart from the text table because the member type differs, which selects the buffer
// overload of put(). A new buffer field needs a row here as well as a member in LinkFields,
// otherwise it is checked but not written.
constexpr std::pair<const char*, WXData LinkFields::*> kLinkData[] = {
    {"hdThumbData", &LinkFields::hdThumbData},
    {"fileData", &LinkFields::fileData},
    {"musicVideoHDThumbData", &LinkFields::musicVideoHDThumbData},
    {"gameThumbData", &LinkFields::gameThumbData},
};

// Text fields of the flat media message kept under the same key both ways.
using InternalText = std::tuple<const char*, const WXString& (WXMediaInternalMessage::*)() const,
                                void (WXMediaInternalMessage::*)(WXString)>;
// MakeMediaInternalMessage() walks this table with the getters and mediaInternalMessage() walks it
// with the setters, so one row carries a field in both directions. Fields that need a change on
// the way in, such as the app brand name and path, are handled outside the table.
const InternalText kInternalTexts[] = {
    {"title", &WXMediaInternalMessage::title, &WXMediaInternalMessage::setTitle},
    {"description", &WXMediaInternalMessage::description, &WXMediaInternalMessage::setDescription},
    {"mediaTagName", &WXMediaInternalMessage::mediaTagName, &WXMediaInternalMessage::setMediaTagName},
    {"messageExt", &WXMediaInternalMessage::messageExt, &WXMediaInternalMessage::setMessageExt},
    {"messageAction", &WXMediaInternalMessage::messageAction, &WXMediaInternalMessage::setMessageAction},
    {"mediaUrl", &WXMediaInternalMessage::mediaUrl, &WXMediaInternalMessage::setMediaUrl},
    {"mediaLowBandUrl", &WXMediaInternalMessage::mediaLowBandUrl, &WXMediaInternalMessage::setMediaLowBandUrl},
    {"mediaDataUrl", &WXMediaInternalMessage::mediaDataUrl, &WXMediaInternalMessage::setMediaDataUrl},
    {"mediaLowBandDataUrl", &WXMediaInternalMessage::mediaLowBandDataUrl,
     &WXMediaInternalMessage::setMediaLowBandDataUrl},
    {"extInfo", &WXMediaInternalMessage::extInfo, &WXMediaInternalMessage::setExtInfo},
    {"fileExt", &WXMediaInternalMessage::fileExt, &WXMediaInternalMessage::setFileExt},
};

}  // namespace

std::size_t AppCommunicateData::maxFileDataBytes() { return g_maxFileDataBytes; }

void AppCommunicateData::setMaxFileDataBytesForTesting(std::size_t bytes) {
    g_maxFileDataBytes = bytes ? bytes : kMaxFileDataBytes;
}

// Works in three steps: flatten the object with fieldsOf(), check every limit, then write the
// keys. No key is put before the last check has passed, so a refusal here adds nothing to the
// dictionary. New checks belong above the first put() to keep it that way.
bool AppCommunicateData::MakeLinkObject(const std::shared_ptr<platform::Object>& object) {
    if (!object) return fail("media object is nil");
    auto parsed = fieldsOf(object);
    if (!parsed) return fail(" unkow object");
    const LinkFields& f = *parsed;
    // At least one field that carries content is required. Most count as soon as they are present,
    // even if empty, while the game live dictionary and the video identifier must have something
    // in them. Low-band URLs are not in the list, so a music object that has just musicLowBandUrl
    // is refused here.
    if (!(f.shareData || f.enterpriseCardInfo || f.extInfo || f.fileData || f.mediaUrl || nonEmptyDict(f.gameLiveExtra) ||
          !isEmpty(f.videoLocalID)))
        return fail("object lose some param");
    if (tooLong(f.mediaUrl, 10240)) return fail(limitText("object url too large, largest size is %d", 10240));
    if (tooLong(f.mediaLowBandUrl, 10240)) return fail(limitText("object lowBandUrl too large, largest size is %d", 10240));
    if (tooLong(f.mediaDataUrl, 10240)) return fail(limitText("object dataUrl too large, largest size is %d", 10240));
    if (tooLong(f.mediaLowBandDataUrl, 10240))
        return fail(limitText("object lowBandDataUrl too large, largest size is %d", 10240));
    // Type 49 has its extInfo length logged and not limited; every other type stops at 2048 units.
    // The else on the next line belongs to this if, so a statement put between them would break
    // the pair.
    if (f.type == 49) wxLogInfo("object extInfo length:" + std::to_string(utf16Length(f.extInfo)));
    else if (tooLong(f.extInfo, 2048)) return fail(limitText("object extInfo too large, largest size is %d", 2048));
    if (tooLong(f.fileExt, 64)) return fail(limitText("object fileExt too large, largest size is %d", 64));
    // The bound for the file bytes depends on the type. Types 38 and 39 use the same adjustable
    // bound as the general case and differ in the message text, images stop at 26214400 bytes (25
    // MiB), and type 49 is logged without a bound.
    if (f.type == 38 || f.type == 39) {
        if (tooBig(f.fileData, maxFileDataBytes()))
            return fail(limitText("object game fileData too large, largest size is %d", maxFileDataBytes()));
    } else if (f.type == 2) {
        if (tooBig(f.fileData, 26214400))
            return fail(limitText("object image data too large, largest size is %d", 26214400));
    } else if (f.type == 49) {
        wxLogInfo("object data length:" + std::to_string(f.fileData ? f.fileData->size() : 0));
    } else if (tooBig(f.fileData, maxFileDataBytes())) {
        return fail(limitText("object fileData too large, largest size is %d", maxFileDataBytes()));
    }
    if (tooBig(f.hdThumbData, 131072)) return fail(limitText("object hdThumbData too large, largest size is %d", 131072));
    // The accepted values are 0, 1 and 2. The field is unsigned, so a single upper bound covers
    // the whole range.
    if (f.hasMiniProgramType && f.miniProgramType > 2) return fail("miniProgramType is invaild");
    if (tooLong(f.songAlbumUrl, 10240)) return fail(limitText("object songAlbumUrl too large, largest size is %d", 10240));
    if (tooLong(f.songLyric, 32768)) return fail(limitText("object songLyric too large, largest size is %d", 32768));
    // Unlike the other limits this one reports the actual size. Reading it through the pointer is
    // valid because tooBig() is true for present data only.
    if (tooBig(f.musicVideoHDThumbData, 10485760))
        return fail("object hdAlbumThumbData too large, size is " + std::to_string(f.musicVideoHDThumbData->size()));
    // Presence is not enough for type 76: all three texts must be non-empty. A music video with a
    // music id has type 89 by now and skips this rule.
    if (f.type == 76 && (isEmpty(f.mediaUrl) || isEmpty(f.mediaDataUrl) || isEmpty(f.singerName)))
        return fail("musicUrl\xE3\x80\x81musicDataUrl and singerName can not be nil");
    if (tooLong(f.albumName, 1024) || tooLong(f.musicGenre, 1024) || tooLong(f.identification, 1024))
        return fail("albumName\xE3\x80\x81musicGenre or identification is too large");
    if (tooLong(f.operationUrl, 10240)) return fail("musicOperationUrl is too large");
    if (tooLong(f.musicMid, 32768)) return fail("musicmid is too large");
    if (tooLong(f.imgDataHash, 1024)) return fail("imgDataHash is too large");
    if (tooLong(f.hdAlbumThumbFileHash, 1024)) return fail("hdAlbumThumbFileHash is too large");
    if (tooLong(f.shareData, 102400)) return fail("shareData is too large");
    if (tooBig(f.gameThumbData, 262144)) return fail("gameThumbData is too large");

    // Writing starts here. The type goes out as decimal text, for instance "36", and both readers
    // turn it back into a number with leadingInteger().
    put("objectType", WXString(decimalUnsigned(f.type)));
    // Each row pairs a dictionary key with a pointer to a LinkFields member, so f.*field picks
    // that member from this record. The key spellings, musicVideoSingetName among them, are what
    // the readers look up, so a change has to be made on both sides at once.
    for (const auto& [key, field] : kLinkTexts) put(key, f.*field);
    for (const auto& [key, field] : kLinkData) put(key, f.*field);
    // The flags and numbers from here on are put for every type, with their defaults where the
    // class has no such field. A webpage thus also carries withShareTicket as false and
    // miniprogramType as 0. The card message type is the exception and is tied to type 45.
    put("withShareTicket", WXValue(f.withShareTicket));
    put("disableForward", WXValue(f.disableForward));
    put("miniprogramType", WXValue(f.miniProgramType));
    if (f.type == 45) put("enterpriseCardMsgType", WXValue(f.enterpriseCardMsgType));
    put("weworkObjectSubType", WXString(decimal(f.weworkSubType)));
    put("appbrandisupdatablemessage", WXValue(f.updatable));
    put("appbrandissecrectmessage", WXValue(f.secret));
    putDict("appbrandextrainfo", f.appBrandExtra);
    putDict("gameLiveExtraInfo", f.gameLiveExtra);
    putDict("webpageextrainfo", f.webpageExtra);
    // 1 for type 89 and 0 for all others. The braces fix the value as a 64-bit unsigned integer
    // before it is wrapped.
    put("musicSupportFieldBitset", WXValue(std::uint64_t{f.type == 89 ? 1u : 0u}));
    put("musicVideoDuration", WXString(decimalUnsigned(f.musicVideoDuration)));
    put("musicVideoIssueData", WXString(decimalUnsigned(f.issueDate)));
    put("isVideo", WXString(decimalUnsigned(f.isVideo)));
    put("videoDuration", WXString(decimalUnsigned(f.videoDuration)));
    return true;
}

// Checks the common fields, writes them, and then lets MakeLinkObject() add the part that depends
// on the class. The last two refusals come after the common keys have been put, so when this
// returns false the dictionary may be half filled and must not be sent.
bool AppCommunicateData::MakeMediaMessage(const std::shared_ptr<WXMediaMessage>& m) {
    if (!m) return fail("mediaMessage is nil");
    if (tooLong(m->title(), 512)) return fail(limitText("mediaMessage title too large,largest size is %d", 512));
    if (tooLong(m->description(), 1024))
        return fail(limitText("mediaMessage description too large,largest size is %d", 1024));
    if (m->thumbData()) {
        // The size is checked before anything tries to decode the bytes.
        if (m->thumbData()->size() > 65536)
            return fail(limitText("mediaMessage thumbData too large,largest size is %d", 65536));
        // Just the fact that the bytes decode as an image matters here; the size the probe returns
        // is dropped. Thumbnail data that is present but empty goes to the probe too, whereas
        // absent data skips the whole block.
        if (!probeImage(*m->thumbData())) return fail("mediaMessage thumbData can not be translate into  UIImage");
    }
    if (tooLong(m->mediaTagName(), 64))
        return fail(limitText("mediaMessage mediaTagName too large, largest size is %d", 64));
    if (tooLong(m->messageExt(), 2048))
        return fail(limitText("mediaMessage messageExt too large, largest size is %d", 2048));
    if (tooLong(m->messageAction(), 2048))
        return fail(limitText("mediaMessage messageAction too large, largest size is %d", 2048));
    if (tooLong(m->msgSignature(), 10240))
        return fail(limitText("mediaMessage msgSignature is too large, largest size is %d", 10240));
    if (tooLong(m->thumbDataHash(), 1024))
        return fail(limitText("mediaMessage thumbDataHash is too large, largest size is %d", 1024));
    put("title", m->title());
    put("description", m->description());
    put("thumbData", m->thumbData());
    put("mediaTagName", m->mediaTagName());
    put("messageExt", m->messageExt());
    put("messageAction", m->messageAction());
    put("thumbDataHash", m->thumbDataHash());
    put("msgSignature", m->msgSignature());
    // The precise reason has already been given to fail() inside MakeLinkObject(); this one adds
    // which stage stopped.
    if (!MakeLinkObject(m->mediaObject())) return fail("make link object fail");
    // Tested by class and not by type number, so the title is required for both forms of music
    // video, 76 and 89.
    if (as<WXMusicVideoObject>(m->mediaObject()) && isEmpty(m->title())) return fail("title is nill");
    return true;
}

// Rebuilds a message from the dictionary, for commands 1010 and 2040 only. Besides the dictionary
// it depends on two properties that must already be set: command_ picks the form, and fileData_
// supplies the file bytes, which are not looked up under the fileData key here.
std::shared_ptr<WXMediaMessage> AppCommunicateData::mediaMessage() const {
    if (!dictionaryData_) return nullptr;
    const WXDict& d = *dictionaryData_;
    auto typeText = text("objectType");
    auto type = typeText ? leadingInteger(*typeText) : 0;
    // For command 2040 every type except 76 comes back with just messageExt and messageAction and
    // no media object. A missing objectType counts as 0 and so takes this path as well.
    if (command_ == 2040 && type != 76) {
        auto m = WXMediaMessage::message();
        m->setMessageExt(text("messageExt"));
        m->setMessageAction(text("messageAction"));
        return m;
    }
    if (command_ != 1010 && command_ != 2040) return nullptr;
    // Matters for command 1010: a 2040 message that gets this far has type 76 and therefore has
    // the text.
    if (!typeText) return nullptr;
    auto m = WXMediaMessage::message();
    m->setTitle(text("title"));
    m->setDescription(text("description"));
    m->setThumbData(wxApi_dataForKey(d, "thumbData"));
    m->setMediaTagName(text("mediaTagName"));
    m->setMessageExt(text("messageExt"));
    m->setMessageAction(text("messageAction"));
    auto numberOfText = [&](const char* key) {
        auto t = text(key);
        return t ? leadingInteger(*t) : 0;
    };
    // Covers fewer types than MakeLinkObject() writes. Others, such as 36 or 46, end in the
    // default branch and give null, while mediaInternalMessage() does read those two. Each case
    // restores the main fields of its class and not every key that was written.
    switch (type) {
    case 2: {
        auto o = WXImageObject::object();
        o->setImageData(fileData_);
        m->setMediaObject(o);
        break;
    }
    case 3: {
        auto o = WXMusicObject::object();
        o->setMusicUrl(text("mediaUrl"));
        o->setMusicLowBandUrl(text("mediaLowBandUrl"));
        o->setMusicDataUrl(text("mediaDataUrl"));
        o->setMusicLowBandDataUrl(text("mediaLowBandDataUrl"));
        m->setMediaObject(o);
        break;
    }
    case 4: {
        auto o = WXVideoObject::object();
        o->setVideoUrl(text("mediaUrl"));
        o->setVideoLowBandUrl(text("mediaLowBandUrl"));
        m->setMediaObject(o);
        break;
    }
    case 5: {
        auto o = WXWebpageObject::object();
        o->setWebpageUrl(text("mediaUrl"));
        m->setMediaObject(o);
        break;
    }
    case 6: {
        auto o = WXFileObject::object();
        o->setFileExtension(text("fileExt"));
        o->setFileData(fileData_);
        m->setMediaObject(o);
        break;
    }
    case 7: {
        auto o = WXAppExtendObject::object();
        o->setUrl(text("mediaUrl"));
        o->setExtInfo(text("extInfo"));
        o->setFileData(fileData_);
        m->setMediaObject(o);
        break;
    }
    case 8: {
        auto o = WXEmoticonObject::object();
        o->setEmoticonData(fileData_);
        m->setMediaObject(o);
        break;
    }
    case 14: {
        // "lng|lat" as text; anything else leaves both at -1000.
        auto o = WXLocationObject::object();
        // Absent file data becomes an empty payload, which has no bar and so leaves the
        // coordinates alone.
        std::string payload = fileData_ ? std::string(fileData_->begin(), fileData_->end()) : std::string();
        auto bar = payload.find('|');
        // Requires exactly one bar. "116.4|39.9" gives longitude 116.4 and latitude 39.9, while
        // "1|2|3" is turned down because the second search finds another bar after the first.
        if (bar != std::string::npos && payload.find('|', bar + 1) == std::string::npos) {
            o->setLng(leadingDouble(payload.substr(0, bar)));
            o->setLat(leadingDouble(payload.substr(bar + 1)));
        }
        m->setMediaObject(o);
        break;
    }
    case 38: {
        auto o = WXVideoFileObject::object();
        o->setVideoFileData(fileData_);
        o->setLocalIdentifier(text("videoLocalID"));
        m->setMediaObject(o);
        break;
    }
    case 39: {
        auto o = WXGameVideoFileObject::object();
        o->setVideoFileData(fileData_);
        o->setVideoUrl(text("sightCdnVideoUrl"));
        o->setThumbUrl(text("sightCdnThumbUrl"));
        m->setMediaObject(o);
        break;
    }
    case 45: {
        auto o = WXEnterpriseCardObject::object();
        o->setCardInfo(text("enterpriseCardInfo"));
        auto n = wxApi_numberForKey(d, "enterpriseCardMsgType");
        // A missing number, or one that has no integer form, reads as 0.
        o->setMsgType(n ? n->integer().value_or(0) : 0);
        m->setMediaObject(o);
        break;
    }
    case 76: {
        auto o = WXMusicVideoObject::object();
        o->setMusicUrl(text("mediaUrl"));
        o->setMusicDataUrl(text("mediaDataUrl"));
        o->setSingerName(text("musicVideoSingetName"));
        o->setAlbumName(text("musicVideoAlbumName"));
        o->setHdAlbumThumbData(wxApi_dataForKey(d, "musicVideoHDThumbData"));
        o->setIdentification(text("musicVideoIdentification"));
        // Issue date and duration travel as decimal text. leadingInteger() gives a signed value,
        // so the cast has to bring it into the range of the unsigned field; the duration is
        // further narrowed to 32 bits.
        o->setIssueDate(platform::saturatingCast<std::uint64_t>(numberOfText("musicVideoIssueData")));
        o->setMusicGenre(text("musicVideoMusicGenre"));
        o->setDuration(platform::saturatingCast<std::uint32_t>(numberOfText("musicVideoDuration")));
        o->setMusicOperationUrl(text("musicVideoOperationUrl"));
        m->setMediaObject(o);
        break;
    }
    default: return nullptr;
    }
    return m;
}

// ---- State scene data ----

bool AppCommunicateData::MakeSceneDataObject(const std::shared_ptr<WXSceneDataObject>& object, const WXString& text) {
    if (!object) return fail("scene object is nil");
    auto state = as<WXStateSceneDataObject>(object);
    // Other kinds of scene object are turned down without a message, unlike a null one.
    if (!state) return false;
    // An empty title is filled from the accompanying text, and this changes the caller's own
    // object, not a copy. The filled-in title then has to meet the same length limit as one set
    // directly. A title that is already there wins over the text.
    if (isEmpty(state->stateTitle()) && !isEmpty(text)) state->setStateTitle(text);
    return makeStateSceneObject(state);
}

// Reduces the jump target to a number and a few texts, checks them, and then writes all the keys
// in one go, so a refusal leaves the dictionary as it was. The numbers are 0 for a URL, 1 for a
// mini program and 2 for a channel profile.
bool AppCommunicateData::makeStateSceneObject(const std::shared_ptr<WXStateSceneDataObject>& object) {
    if (!object) return fail("scene object is nil");
    std::uint64_t jumpType = 0;
    WXString url, miniUser, miniPath, channelUser;
    std::uint64_t miniType = 0;
    auto info = object->stateJumpDataInfo();
    if (auto u = as<WXStateJumpUrlInfo>(info)) {
        url = u->url();
    } else if (auto mp = as<WXStateJumpMiniProgramInfo>(info)) {
        jumpType = 1;
        miniUser = mp->username();
        miniPath = mp->path();
        miniType = mp->miniProgramType();
    } else if (auto ch = as<WXStateJumpChannelProfileInfo>(info)) {
        jumpType = 2;
        channelUser = ch->username();
    }
    const std::size_t limit = 10240;
    if (tooLong(object->stateId(), limit)) return fail(limitText("stateId too large, largest size is %d", limit));
    if (tooLong(object->stateTitle(), limit)) return fail(limitText("stateTitle too large, largest size is %d", limit));
    if (tooLong(object->token(), limit)) return fail(limitText("token too large, largest size is %d", limit));
    if (tooLong(url, limit)) return fail(limitText("url too large, largest size is %d", limit));
    if (tooLong(miniUser, limit)) return fail(limitText("miniProgramUsername is too large, largest size is %d", limit));
    if (tooLong(channelUser, limit)) return fail(limitText("channelUserName is too large, largest size is %d", limit));
    // Each jump type must name its own target. An object with no jump information, or with a class
    // not tested above, still has jump type 0 and an empty URL, so it is refused here as well.
    if (jumpType == 0 && isEmpty(url)) return fail("state jump url should not be null!");
    if (jumpType == 1 && isEmpty(miniUser)) return fail("state jump miniprogram username should not be nil!");
    if (jumpType == 2 && isEmpty(channelUser)) return fail("state jump channel profile username should not be nil!");
    put("stateId", object->stateId());
    put("stateTitle", object->stateTitle());
    put("stateToken", object->token());
    // The jump type and the mini-program type are sent as decimal text. The mini-program type is
    // put for every jump type and is "0" when the target is something else.
    put("stateJumpType", WXString(decimalUnsigned(jumpType)));
    put("stateUrl", url);
    put("stateJumpInfoMiniProgramUsername", miniUser);
    put("stateJumpInfoMiniProgramPath", miniPath);
    put("stateJumpInfoMiniProgramType", WXString(decimalUnsigned(miniType)));
    put("stateJumpInfoChannelUserName", channelUser);
    return true;
}

std::shared_ptr<WXSceneInternalMessage> AppCommunicateData::sceneMessage() const {
    // The dictionary is the sole requirement: the command is not looked at, and missing keys
    // simply leave their fields absent. The result holds the state texts, the URL and the jump
    // type, but not the mini-program or channel target.
    if (!dictionaryData_) return nullptr;
    auto out = std::make_shared<WXSceneInternalMessage>();
    out->setStateId(text("stateId"));
    out->setStateTitle(text("stateTitle"));
    out->setStateUrl(text("stateUrl"));
    out->setStateToken(text("stateToken"));
    auto n = wxApi_numberForKey(*dictionaryData_, "stateJumpType");
    // Falls back to 0 when the number is missing or has no unsigned form, which is the same value
    // as a URL jump.
    out->setJumpType(n ? n->unsignedInteger().value_or(0) : 0);
    return out;
}

// ---- Flat media message ----

bool AppCommunicateData::MakeMediaInternalMessage(const std::shared_ptr<WXMediaInternalMessage>& m) {
    if (!m) return false;
    // Runs just when there is no dictionary yet, so one that has already been set up keeps its own
    // command and common fields and receives the keys below on top. mediaInternalMessage() reads
    // the result back only under command 1010.
    if (!dictionaryData_) initCommonField(1010);
    for (const auto& [key, get, set] : kInternalTexts) put(key, ((*m).*get)());
    put("thumbData", m->thumbData());
    put("objectType", WXString(decimalUnsigned(m->objectType())));
    // This should be the plain user name. For types 36 and 46 mediaInternalMessage() refuses a
    // name with '@' in it and then adds the "@app" suffix itself.
    put("appBrandUserName", m->appBrandUserName());
    put("appBrandPath", m->appBrandPath());
    put("fileData", m->fileData());
    return true;
}

// Fills a complete message first and validates it afterwards, returning null as soon as a rule
// fails. The limits mirror those in MakeLinkObject() and MakeMediaMessage(), so a change to a
// number there usually has to be repeated here.
std::shared_ptr<WXMediaInternalMessage> AppCommunicateData::mediaInternalMessage() const {
    if (!dictionaryData_ || command_ != 1010) return nullptr;
    const WXDict& d = *dictionaryData_;
    auto typeText = text("objectType");
    if (!typeText) return nullptr;
    auto m = WXMediaInternalMessage::message();
    // A negative number in the text wraps to a very large unsigned type, which matches none of the
    // types singled out below.
    std::uint64_t type = static_cast<std::uint64_t>(leadingInteger(*typeText));
    m->setObjectType(type);
    auto userName = text("appBrandUserName");
    auto path = text("appBrandPath");
    // Only the two mini-program types need a plain user name. The emptiness test comes first
    // because the search for '@' looks into the string, which must be present by then.
    if (type == 36 || type == 46) {
        if (isEmpty(userName) || userName->find('@') != std::string::npos) {
            wxLogError("nsAppBrandUserName format is not right");
            return nullptr;
        }
        if (path) {
            auto q = path->find('?');
            // The suffix goes on the page, before any query: "pages/index?id=1" becomes
            // "pages/index.html?id=1", and "pages/index" becomes "pages/index.html". An empty path
            // stays empty.
            if (q != std::string::npos) path->insert(q, ".html");
            else if (!path->empty()) *path += ".html";
        }
    }
    // Applies to every type that carries a name, an image with an entrance mini program included.
    // It has to come after the check above, because the suffix contains '@' and would make each
    // name fail it.
    if (userName) *userName += "@app";
    // The number helpers return 0 for a missing or unconvertible value, so the result does not
    // show whether the key was there at all.
    auto numberU = [&](const char* key) -> std::uint64_t {
        auto n = wxApi_numberForKey(d, key);
        return n ? n->unsignedInteger().value_or(0) : 0;
    };
    auto numberI = [&](const char* key) -> std::int64_t {
        auto n = wxApi_numberForKey(d, key);
        return n ? n->integer().value_or(0) : 0;
    };
    auto textNumber = [&](const char* key) -> std::int64_t {
        auto t = text(key);
        return t ? leadingInteger(*t) : 0;
    };
    auto dict = [&](const char* key) -> WXDictionary {
        auto it = d.find(key);
        // A missing key and a value that is not a dictionary both give null, so a wrongly typed
        // entry drops that field without refusing the message.
        if (it == d.end() || !it->second.dict()) return nullptr;
        return platform::plistToJSON(it->second);
    };
    // The getter in each row is unused in this direction. Absent keys are passed on too, as absent
    // texts.
    for (const auto& [key, get, set] : kInternalTexts) ((*m).*set)(text(key));
    m->setThumbData(wxApi_dataForKey(d, "thumbData"));
    m->setHdThumbData(wxApi_dataForKey(d, "hdThumbData"));
    // Bytes over the limit refuse the message below; they are never decoded.
    if (m->hdThumbData() && !m->hdThumbData()->empty() && m->hdThumbData()->size() <= 131072) {
        // High-resolution thumbnail bytes that do not decode leave the image size unset and do not
        // refuse the message, unlike the thumbnail check in MakeMediaMessage().
        if (auto size = probeImage(*m->hdThumbData())) m->setHdThumbImageSize(*size);
    }
    // As in mediaMessage(), the bytes come from the fileData property and not from the dictionary,
    // so it has to be set before this is called.
    m->setFileData(fileData_);
    m->setAppBrandUserName(userName);
    m->setAppBrandPath(path);
    m->setAppBrandWithShareTikcet(numberU("withShareTicket") != 0);
    m->setAppBrandMiniProgramType(numberU("miniprogramType"));
    m->setSightCdnVideoUrl(text("sightCdnVideoUrl"));
    m->setSightCdnThumbUrl(text("sightCdnThumbUrl"));
    m->setSightAppThumbUrl(text("sightAppThumbUrl"));
    m->setEnterpriseCardContent(text("enterpriseCardInfo"));
    m->setEnterpriseCardMsgType(numberI("enterpriseCardMsgType"));
    // Read as 64 bits and then narrowed to the 32-bit field, hence the cast.
    m->setWeworkSubType(platform::saturatingCast<std::int32_t>(numberI("weworkObjectSubType")));
    m->setSongAlbumUrl(text("songAlbumUrl"));
    m->setSongLyric(text("songLyric"));
    m->setIsAppBrandUpdatableMessage(wxApi_boolForKey(d, "appbrandisupdatablemessage"));
    m->setIsSecretMessage(wxApi_boolForKey(d, "appbrandissecrectmessage"));
    m->setAppBrandExtraInfoDic(dict("appbrandextrainfo"));
    m->setGameLiveExtraInfoDic(dict("gameLiveExtraInfo"));
    m->setWebPageExtraInfoDic(dict("webpageextrainfo"));
    m->setMusicVideoSingerName(text("musicVideoSingetName"));
    m->setMusicVideoHdAlbumThumbData(wxApi_dataForKey(d, "musicVideoHDThumbData"));
    m->setMusicVideoAlbumName(text("musicVideoAlbumName"));
    m->setMusicVideoMusicGenre(text("musicVideoMusicGenre"));
    m->setMusicVideoIdentification(text("musicVideoIdentification"));
    m->setMusicVideoIssueDate(platform::saturatingCast<std::uint64_t>(textNumber("musicVideoIssueData")));
    m->setMusicVideoDuration(platform::saturatingCast<std::uint32_t>(textNumber("musicVideoDuration")));
    m->setMusicVideoOperationUrl(text("musicVideoOperationUrl"));
    m->setIsVideo(platform::saturatingCast<std::uint32_t>(numberU("isVideo")));
    m->setVideoDuration(platform::saturatingCast<std::uint32_t>(numberU("videoDuration")));
    m->setShareData(text("shareData"));
    m->setGameThumbData(wxApi_dataForKey(d, "gameThumbData"));

    // Checks; only an over-long title logs.
    if (tooLong(m->title(), 512)) {
        wxLogError("");
        return nullptr;
    }
    if (tooLong(m->description(), 1024) || tooBig(m->thumbData(), 65536)) return nullptr;
    // Some content must be present. The first four fields count even when empty, whereas the share
    // data must be non-empty.
    if (!(m->mediaUrl() || m->enterpriseCardContent() || m->extInfo() || m->fileData() || !isEmpty(m->shareData())))
        return nullptr;
    if (tooLong(m->mediaTagName(), 64) || tooLong(m->messageExt(), 2048) || tooLong(m->messageAction(), 2048)) return nullptr;
    if (tooLong(m->mediaUrl(), 10240) || tooLong(m->mediaLowBandUrl(), 10240) || tooLong(m->mediaDataUrl(), 10240) ||
        tooLong(m->mediaLowBandDataUrl(), 10240))
        return nullptr;
    // Type 49 is exempt from this limit on reading just as it is on writing.
    if (type != 49 && tooLong(m->extInfo(), 2048)) return nullptr;
    if (tooLong(m->fileExt(), 64)) return nullptr;
    // Three cases in one test: images stop at 26214400 bytes, type 49 has no bound, and everything
    // else, video files included, uses the adjustable bound.
    if (type == 2 ? tooBig(m->fileData(), 26214400) : (type != 49 && tooBig(m->fileData(), AppCommunicateData::maxFileDataBytes()))) return nullptr;
    if (tooLong(m->sightCdnVideoUrl(), 10240) || tooLong(m->sightCdnThumbUrl(), 10240) ||
        tooLong(m->sightAppThumbUrl(), 10240))
        return nullptr;
    if (tooBig(m->hdThumbData(), 131072)) return nullptr;
    if (tooLong(m->songAlbumUrl(), 10240) || tooLong(m->songLyric(), 32768) || tooLong(m->shareData(), 102400) ||
        tooBig(m->gameThumbData(), 262144))
        return nullptr;
    // This runs after the general content test, so a music message with just a low-band URL needs
    // one of the fields listed there to get this far.
    if (type == 3 && !m->mediaUrl() && !m->mediaLowBandUrl()) return nullptr;
    // The general content test accepts card text that is present but empty; for a card message
    // that case is refused here.
    if (type == 45 && isEmpty(m->enterpriseCardContent())) return nullptr;
    return m;
}

}  // namespace wechat
