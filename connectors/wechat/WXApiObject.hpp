/*
 * Holds the contents of WeChat messages between the code that fills them in and the code that
 * reads them; no class here sends anything. A request may point to a WXMediaMessage, which in turn
 * points to one media object; answers are BaseResp subclasses. Macros write the accessors, so a
 * class body is mostly a list of fields with their defaults. Objects link through shared pointers,
 * so changing a message later also changes what its request carries. The generated setters neither
 * check a value nor adjust other fields, so the caller keeps related fields in step.
 */
#pragma once
// The WeChat message family: requests (BaseReq and subclasses), responses
// (BaseResp and subclasses), the media message and its media objects, and the
// records they hold. Plain value classes; every check happens when a message
// is encoded or turned into a launch URL.
//
// Field forms: texts are WXString (absent = nullopt), byte buffers WXData
// (shared, immutable; absent = null), dictionaries WXDictionary (JSON object;
// absent = null), references shared_ptr (absent = null).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ObjectRuntime.hpp"
#include "platform/PropertyList.hpp"

namespace platform::image {
// Declared but not defined here, because this header uses only a pointer to it; the full type is
// needed where the pixels are encoded.
struct PixelBuffer;
}

namespace wechat {

using WXString = std::optional<std::string>;
using WXBytes = std::vector<std::uint8_t>;
using WXData = std::shared_ptr<const WXBytes>;
using WXDictionary = nlohmann::json;

// Moves the vector into one shared read-only buffer, so copies of an object share the bytes.
// makeData({}) gives a non-null pointer to an empty buffer, which differs from an absent one: test
// the pointer first, then the size.
inline WXData makeData(WXBytes bytes) { return std::make_shared<const WXBytes>(std::move(bytes)); }

// Each use reopens public and ends in private, so declarations after it need their own access
// label, and subclasses reach the field only through its accessors. The getter returns a reference
// that lives no longer than the object and shows later changes. A type with a comma of its own,
// such as a map of two types, would split into two macro arguments and needs an alias first.
#define WX_PROP(Type, name, Name, init)                           \
public:                                                           \
    const Type& name() const { return name##_; }                  \
    void set##Name(Type value) { name##_ = std::move(value); }    \
                                                                  \
private:                                                          \
    Type name##_ = init;

// Leaves the access at public. Pass the enclosing class: a subclass that leaves the macro out
// would inherit its base's object(), which makes a base instance. Classes without a factory are
// created with std::make_shared.
#define WX_FACTORY(Class) \
public:                   \
    static std::shared_ptr<Class> object() { return std::make_shared<Class>(); }

// ---- Records ----

class WXCardItem : public platform::Object {
    // cardState isn't optional, so an unset state can't be told from a state of 0, while the texts
    // can tell absent from empty.
    WX_PROP(WXString, cardId, CardId, {})
    WX_PROP(WXString, extMsg, ExtMsg, {})
    WX_PROP(std::uint32_t, cardState, CardState, 0)
    WX_PROP(WXString, encryptCode, EncryptCode, {})
    WX_PROP(WXString, appID, AppID, {})
};

// Has the same fields as WXCardItem but is a separate type, so the compiler keeps invoices out of
// card lists. A field added to one has to be added to the other by hand.
class WXInvoiceItem : public platform::Object {
    WX_PROP(WXString, cardId, CardId, {})
    WX_PROP(WXString, extMsg, ExtMsg, {})
    WX_PROP(std::uint32_t, cardState, CardState, 0)
    WX_PROP(WXString, encryptCode, EncryptCode, {})
    WX_PROP(WXString, appID, AppID, {})
};

class WXMusicVipInfo : public platform::Object {
    WX_PROP(WXString, musicId, MusicId, {})
};

// Common part of the jump targets. WXChannelShareVideoReq holds a pointer to this base, so
// userName, path or url can be read only after a cast to the right subclass.
class WXChannelBaseJumpInfo : public platform::Object {
    WX_PROP(WXString, wording, Wording, {})
    WX_PROP(WXString, extData, ExtData, {})
};
class WXChannelJumpMiniProgramInfo : public WXChannelBaseJumpInfo {
    WX_PROP(WXString, userName, UserName, {})
    WX_PROP(WXString, path, Path, {})
};
class WXChannelJumpUrlInfo : public WXChannelBaseJumpInfo {
    WX_PROP(WXString, url, Url, {})
};

// Empty base that lets stateJumpDataInfo hold a URL, a mini program or a channel profile target in
// one field. It has nothing to read itself; the subclass must be found first.
class WXStateJumpInfo : public platform::Object {};
class WXStateJumpUrlInfo : public WXStateJumpInfo {
    WX_FACTORY(WXStateJumpUrlInfo)
    WX_PROP(WXString, url, Url, {})
};
// The accessor here is username(), while WXMiniProgramObject and WXLaunchMiniProgramReq spell it
// userName(), so the setters differ too: setUsername against setUserName.
class WXStateJumpMiniProgramInfo : public WXStateJumpInfo {
    WX_PROP(WXString, username, Username, {})
    WX_PROP(WXString, path, Path, {})
    WX_PROP(std::uint64_t, miniProgramType, MiniProgramType, 0)
};
class WXStateJumpChannelProfileInfo : public WXStateJumpInfo {
    WX_PROP(WXString, username, Username, {})
};

// Empty base for the sceneDataObject field of SendMessageToWXReq. The chain runs from the request
// to a WXStateSceneDataObject and on to its stateJumpDataInfo; either pointer may be null, so
// check at each step.
class WXSceneDataObject : public platform::Object {};
class WXStateSceneDataObject : public WXSceneDataObject {
    WX_FACTORY(WXStateSceneDataObject)
    WX_PROP(WXString, stateId, StateId, {})
    WX_PROP(WXString, stateTitle, StateTitle, {})
    WX_PROP(WXString, token, Token, {})
    WX_PROP(std::shared_ptr<WXStateJumpInfo>, stateJumpDataInfo, StateJumpDataInfo, {})
};

// ---- Media objects ----

class WXTextObject : public platform::Object {
    // Media objects share no base beyond platform::Object, so a message's mediaObject offers no
    // common fields; the concrete class must be found before anything is read.
    WX_FACTORY(WXTextObject)
    WX_PROP(WXString, contentText, ContentText, {})
};
// imgDataHash is stored as given and isn't worked out from imageData. After replacing the bytes,
// set the hash again or clear it with std::nullopt.
class WXImageObject : public platform::Object {
    WX_FACTORY(WXImageObject)
    WX_PROP(WXData, imageData, ImageData, {})
    WX_PROP(WXString, imgDataHash, ImgDataHash, {})
    WX_PROP(WXString, entranceMiniProgramUsername, EntranceMiniProgramUsername, {})
    WX_PROP(WXString, entranceMiniProgramPath, EntranceMiniProgramPath, {})
};
class WXMusicObject : public platform::Object {
    WX_FACTORY(WXMusicObject)
    WX_PROP(WXString, musicUrl, MusicUrl, {})
    WX_PROP(WXString, musicLowBandUrl, MusicLowBandUrl, {})
    WX_PROP(WXString, musicDataUrl, MusicDataUrl, {})
    WX_PROP(WXString, musicLowBandDataUrl, MusicLowBandDataUrl, {})
    WX_PROP(WXString, songAlbumUrl, SongAlbumUrl, {})
    WX_PROP(WXString, songLyric, SongLyric, {})
};
// hdAlbumThumbData is separate from the message's thumbData: WXMediaMessage::setThumbImage neither
// fills nor shrinks it. musicVipInfo is null until set, so check it before reading musicId.
class WXMusicVideoObject : public platform::Object {
    WX_FACTORY(WXMusicVideoObject)
    WX_PROP(WXString, musicUrl, MusicUrl, {})
    WX_PROP(WXString, musicDataUrl, MusicDataUrl, {})
    WX_PROP(WXString, singerName, SingerName, {})
    WX_PROP(std::uint32_t, duration, Duration, 0)
    WX_PROP(WXString, songLyric, SongLyric, {})
    WX_PROP(WXData, hdAlbumThumbData, HdAlbumThumbData, {})
    WX_PROP(WXString, hdAlbumThumbFileHash, HdAlbumThumbFileHash, {})
    WX_PROP(WXString, albumName, AlbumName, {})
    WX_PROP(WXString, musicGenre, MusicGenre, {})
    WX_PROP(std::uint64_t, issueDate, IssueDate, 0)
    WX_PROP(WXString, identification, Identification, {})
    WX_PROP(WXString, musicOperationUrl, MusicOperationUrl, {})
    WX_PROP(std::shared_ptr<WXMusicVipInfo>, musicVipInfo, MusicVipInfo, {})
};
class WXVideoObject : public platform::Object {
    WX_FACTORY(WXVideoObject)
    WX_PROP(WXString, videoUrl, VideoUrl, {})
    WX_PROP(WXString, videoLowBandUrl, VideoLowBandUrl, {})
};
// extraInfoDic starts as JSON null, not as an empty object. The getter is read-only, so to add a
// key, copy the value, change the copy and set it back: assigning 1 to key "a" on a copied null
// turns it into {"a":1}. If the value is a list, indexing it with a text key throws.
class WXWebpageObject : public platform::Object {
    WX_FACTORY(WXWebpageObject)
    WX_PROP(WXString, webpageUrl, WebpageUrl, {})
    WX_PROP(bool, isSecretMessage, IsSecretMessage, false)
    WX_PROP(WXDictionary, extraInfoDic, ExtraInfoDic, {})
};
class WXAppExtendObject : public platform::Object {
    WX_FACTORY(WXAppExtendObject)
    WX_PROP(WXString, url, Url, {})
    WX_PROP(WXString, extInfo, ExtInfo, {})
    WX_PROP(WXData, fileData, FileData, {})
};
class WXEmoticonObject : public platform::Object {
    WX_FACTORY(WXEmoticonObject)
    WX_PROP(WXData, emoticonData, EmoticonData, {})
};
class WXFileObject : public platform::Object {
    WX_FACTORY(WXFileObject)
    WX_PROP(WXString, fileExtension, FileExtension, {})
    WX_PROP(WXData, fileData, FileData, {})
};
// The bytes stay in memory as long as some object shares them, so a large video is freed only when
// its last holder lets go.
class WXVideoFileObject : public platform::Object {
    WX_FACTORY(WXVideoFileObject)
    WX_PROP(WXData, videoFileData, VideoFileData, {})
    WX_PROP(WXString, localIdentifier, LocalIdentifier, {})
};
class WXGameVideoFileObject : public platform::Object {
    WX_FACTORY(WXGameVideoFileObject)
    WX_PROP(WXData, videoFileData, VideoFileData, {})
    WX_PROP(WXString, videoUrl, VideoUrl, {})
    WX_PROP(WXString, thumbUrl, ThumbUrl, {})
};
// -1000 lies outside the ranges of longitude (-180 to 180) and latitude (-90 to 90), so an unset
// position can be told from 0, 0, which is a real place. A default of 0 would lose that
// difference.
class WXLocationObject : public platform::Object {
    WX_FACTORY(WXLocationObject)
    WX_PROP(double, lng, Lng, -1000.0)
    WX_PROP(double, lat, Lat, -1000.0)
};
class WXMiniProgramObject : public platform::Object {
    WX_FACTORY(WXMiniProgramObject)
    WX_PROP(WXString, webpageUrl, WebpageUrl, {})
    WX_PROP(WXString, userName, UserName, {})
    WX_PROP(WXString, path, Path, {})
    WX_PROP(WXData, hdImageData, HdImageData, {})
    WX_PROP(bool, withShareTicket, WithShareTicket, false)
    WX_PROP(std::uint64_t, miniProgramType, MiniProgramType, 0)
    WX_PROP(bool, disableForward, DisableForward, false)
    WX_PROP(bool, isUpdatableMessage, IsUpdatableMessage, false)
    WX_PROP(bool, isSecretMessage, IsSecretMessage, false)
    WX_PROP(WXDictionary, extraInfoDic, ExtraInfoDic, {})
};
// Repeats seven fields of WXMiniProgramObject without deriving from it, so code that handles both
// needs a branch for each. It lacks isUpdatableMessage, isSecretMessage and extraInfoDic, and adds
// videoSource and appThumbUrl.
class WXDynamicVideoMiniProgramObject : public platform::Object {
    WX_FACTORY(WXDynamicVideoMiniProgramObject)
    WX_PROP(WXString, webpageUrl, WebpageUrl, {})
    WX_PROP(WXString, userName, UserName, {})
    WX_PROP(WXString, path, Path, {})
    WX_PROP(WXData, hdImageData, HdImageData, {})
    WX_PROP(bool, withShareTicket, WithShareTicket, false)
    WX_PROP(bool, disableForward, DisableForward, false)
    WX_PROP(std::uint64_t, miniProgramType, MiniProgramType, 0)
    WX_PROP(WXString, videoSource, VideoSource, {})
    WX_PROP(WXString, appThumbUrl, AppThumbUrl, {})
};
class WXGameLiveObject : public platform::Object {
    WX_FACTORY(WXGameLiveObject)
    WX_PROP(WXDictionary, extraInfoDic, ExtraInfoDic, {})
};
// isVideo and videoDuration are independent: turning isVideo on leaves the duration at 0 until it
// is set.
class WXNativeGamePageObject : public platform::Object {
    WX_FACTORY(WXNativeGamePageObject)
    WX_PROP(bool, isVideo, IsVideo, false)
    WX_PROP(std::uint32_t, videoDuration, VideoDuration, 0)
    WX_PROP(WXString, shareData, ShareData, {})
    WX_PROP(WXData, gameThumbData, GameThumbData, {})
};
class WXEnterpriseCardObject : public platform::Object {
    WX_FACTORY(WXEnterpriseCardObject)
    WX_PROP(WXString, cardInfo, CardInfo, {})
    WX_PROP(std::int64_t, msgType, MsgType, 0)
};
class WXWeWorkObject : public platform::Object {
    WX_FACTORY(WXWeWorkObject)
    WX_PROP(WXData, data, Data, {})
    WX_PROP(std::int32_t, subType, SubType, 0)
    WX_PROP(WXString, extInfo, ExtInfo, {})
};

// JPEG encoder of one image used for thumbnails: quality -> bytes.
using WXJPEGEncoder = std::function<std::optional<WXBytes>(double quality)>;

// Envelope of one media object. Of the two setThumbImage overloads, a lambda picks the encoder one
// and a pointer, even a bare nullptr, picks the image one. Both finish their work before
// returning, so neither the encoder nor the image has to outlive the call.
class WXMediaMessage : public platform::Object {
public:
    static std::shared_ptr<WXMediaMessage> message() { return std::make_shared<WXMediaMessage>(); }
    // JPEG of the image, lowering the quality from 0.6 while the result is
    // over 32768 bytes (seven encodings at most); the last result is kept.
    // `encode` produces the JPEG at a quality; an empty function does nothing.
    void setThumbImage(const WXJPEGEncoder& encode);
    // Same over a platform image (absent: nothing changes).
    void setThumbImage(const platform::image::PixelBuffer* image);

    // mediaObject accepts anything derived from platform::Object, so the compiler won't stop a
    // request from being stored there. setThumbData stores bytes of any size, while setThumbImage
    // tries to meet the limit. Neither touches thumbDataHash, so set the hash after the thumbnail.
    WX_PROP(WXString, title, Title, {})
    WX_PROP(WXString, description, Description, {})
    WX_PROP(WXData, thumbData, ThumbData, {})
    WX_PROP(WXString, mediaTagName, MediaTagName, {})
    WX_PROP(WXString, messageExt, MessageExt, {})
    WX_PROP(WXString, messageAction, MessageAction, {})
    WX_PROP(std::shared_ptr<platform::Object>, mediaObject, MediaObject, {})
    WX_PROP(WXString, thumbDataHash, ThumbDataHash, {})
    WX_PROP(WXString, msgSignature, MsgSignature, {})
};

// ---- Requests ----

class BaseReq : public platform::Object {
    // No request class here gives type a value of its own: a new PayReq reads 0 until setType is
    // called, so the default doesn't tell the kind of request.
    WX_PROP(std::int32_t, type, Type, 0)
    WX_PROP(WXString, openID, OpenID, {})
};

class SendAuthReq : public BaseReq {
    WX_PROP(WXString, scope, Scope, {})
    WX_PROP(WXString, state, State, {})
    WX_PROP(bool, isOption1, IsOption1, false)
    WX_PROP(bool, nonautomatic, Nonautomatic, false)
    WX_PROP(WXString, extData, ExtData, {})
};
// A SendTdiAuthReq is also a SendAuthReq, so code that picks by class has to test for this one
// first; the other order would treat it as the base and miss tdiExtInfo.
class SendTdiAuthReq : public SendAuthReq {
    WX_PROP(WXString, tdiExtInfo, TdiExtInfo, {})
};
class SendMessageToWXReq : public BaseReq {
    // setText doesn't turn bText on and setMessage doesn't turn it off; it starts false and has to
    // be set to match. The message getter gives a pointer to a changeable object, so even a const
    // request lets its message be edited.
    WX_PROP(WXString, text, Text, {})
    WX_PROP(std::shared_ptr<WXMediaMessage>, message, Message, {})
    WX_PROP(bool, bText, BText, false)
    WX_PROP(std::int32_t, scene, Scene, 0)
    WX_PROP(WXString, toUserOpenId, ToUserOpenId, {})
    WX_PROP(std::shared_ptr<WXSceneDataObject>, sceneDataObject, SceneDataObject, {})
};
class GetMessageFromWXReq : public BaseReq {
    WX_PROP(WXString, lang, Lang, {})
    WX_PROP(WXString, country, Country, {})
};
class ShowMessageFromWXReq : public BaseReq {
    WX_PROP(std::shared_ptr<WXMediaMessage>, message, Message, {})
    WX_PROP(WXString, lang, Lang, {})
    WX_PROP(WXString, country, Country, {})
};
// Has the same fields as ShowMessageFromWXReq; the class is what tells the two apart.
class LaunchFromWXReq : public BaseReq {
    WX_PROP(std::shared_ptr<WXMediaMessage>, message, Message, {})
    WX_PROP(WXString, lang, Lang, {})
    WX_PROP(WXString, country, Country, {})
};
// sign is stored as given, so changing another field afterwards leaves it as it was. timeStamp has
// 32 bits: a millisecond time such as 1700000000000 would be stored as 3487918080 without an
// error.
class PayReq : public BaseReq {
    WX_PROP(WXString, partnerId, PartnerId, {})
    WX_PROP(WXString, prepayId, PrepayId, {})
    WX_PROP(WXString, nonceStr, NonceStr, {})
    WX_PROP(std::uint32_t, timeStamp, TimeStamp, 0)
    WX_PROP(WXString, package, Package, {})
    WX_PROP(WXString, sign, Sign, {})
};
// Repeats the fields of PayReq but is related to it only through their bases, so a change to one
// has to be repeated in the other.
class WXJointPayReq : public BaseReq {
    WX_PROP(WXString, partnerId, PartnerId, {})
    WX_PROP(WXString, prepayId, PrepayId, {})
    WX_PROP(WXString, nonceStr, NonceStr, {})
    WX_PROP(std::uint32_t, timeStamp, TimeStamp, 0)
    WX_PROP(WXString, package, Package, {})
    WX_PROP(WXString, sign, Sign, {})
};
// Adds no fields: the class alone tells what is asked.
class WXOfflinePayReq : public BaseReq {};
class WXNontaxPayReq : public BaseReq {
    WX_PROP(WXString, urlString, UrlString, {})
};
class WXPayInsuranceReq : public BaseReq {
    WX_PROP(WXString, urlString, UrlString, {})
};
class WXQRCodePayReq : public BaseReq {
    WX_PROP(WXString, codeContent, CodeContent, {})
    WX_PROP(WXString, extraMsg, ExtraMsg, {})
};
class OpenWebviewReq : public BaseReq {
    WX_PROP(WXString, url, Url, {})
};
class OpenRankListReq : public BaseReq {};
class WXOpenTypeWebViewReq : public BaseReq {
    WX_PROP(WXString, wxInternalResptype, WxInternalResptype, {})
    WX_PROP(WXString, query, Query, {})
};
// businessType is a number here and a text in WXOpenBusinessViewReq, so the two can't be
// exchanged. queryInfoDic is JSON null until set.
class WXOpenBusinessWebViewReq : public BaseReq {
    WX_PROP(std::uint32_t, businessType, BusinessType, 0)
    WX_PROP(WXDictionary, queryInfoDic, QueryInfoDic, {})
};
// extData holds bytes here, while SendAuthReq and the channel jump records hold a text under the
// same name.
class WXOpenBusinessViewReq : public BaseReq {
    WX_FACTORY(WXOpenBusinessViewReq)
    WX_PROP(WXString, businessType, BusinessType, {})
    WX_PROP(WXString, query, Query, {})
    WX_PROP(WXString, extInfo, ExtInfo, {})
    WX_PROP(WXData, extData, ExtData, {})
};
// cardAry isn't optional, so a list never set and an empty list look the same. setCardAry replaces
// the whole list, and the items stay shared with the caller. To add one, copy the list, append to
// it and set it back. Entries are pointers and may be null.
class AddCardToWXCardPackageReq : public BaseReq {
    WX_PROP(std::vector<std::shared_ptr<WXCardItem>>, cardAry, CardAry, {})
};
// canMultiSelect is a number rather than a bool, so a value such as 2 is kept as 2.
class WXChooseCardReq : public BaseReq {
    WX_PROP(WXString, appID, AppID, {})
    WX_PROP(std::uint32_t, shopID, ShopID, 0)
    WX_PROP(std::uint32_t, canMultiSelect, CanMultiSelect, 0)
    WX_PROP(WXString, cardType, CardType, {})
    WX_PROP(WXString, cardTpID, CardTpID, {})
    WX_PROP(WXString, signType, SignType, {})
    WX_PROP(WXString, cardSign, CardSign, {})
    WX_PROP(std::uint32_t, timeStamp, TimeStamp, 0)
    WX_PROP(WXString, nonceStr, NonceStr, {})
};
class WXChooseInvoiceReq : public BaseReq {
    WX_PROP(WXString, appID, AppID, {})
    WX_PROP(std::uint32_t, shopID, ShopID, 0)
    WX_PROP(WXString, signType, SignType, {})
    WX_PROP(WXString, cardSign, CardSign, {})
    WX_PROP(std::uint32_t, timeStamp, TimeStamp, 0)
    WX_PROP(WXString, nonceStr, NonceStr, {})
};
class WXInvoiceAuthInsertReq : public BaseReq {
    WX_PROP(WXString, urlString, UrlString, {})
};
class WXHandleScanResultReq : public BaseReq {
    WX_PROP(WXString, scanResult, ScanResult, {})
};
// scene is unsigned here but signed in SendMessageToWXReq: -1 passed to this setter becomes
// 4294967295.
class WXSubscribeMsgReq : public BaseReq {
    WX_PROP(std::uint32_t, scene, Scene, 0)
    WX_PROP(WXString, templateId, TemplateId, {})
    WX_PROP(WXString, reserved, Reserved, {})
};
class WXSubscribeMiniProgramMsgReq : public BaseReq {
    WX_PROP(WXString, miniProgramAppid, MiniProgramAppid, {})
};
class CreateChatRoomReq : public BaseReq {
    WX_PROP(WXString, groupId, GroupId, {})
    WX_PROP(WXString, chatRoomName, ChatRoomName, {})
    WX_PROP(WXString, chatRoomNickName, ChatRoomNickName, {})
    WX_PROP(WXString, extMsg, ExtMsg, {})
};
class JoinChatRoomReq : public BaseReq {
    WX_PROP(WXString, groupId, GroupId, {})
    WX_PROP(WXString, chatRoomNickName, ChatRoomNickName, {})
    WX_PROP(WXString, extMsg, ExtMsg, {})
};
class WXGetA8KeyReq : public BaseReq {
    WX_PROP(WXString, authUrl, AuthUrl, {})
};
class WXLaunchMiniProgramReq : public BaseReq {
    WX_FACTORY(WXLaunchMiniProgramReq)
    WX_PROP(WXString, userName, UserName, {})
    WX_PROP(WXString, path, Path, {})
    WX_PROP(std::uint64_t, miniProgramType, MiniProgramType, 0)
    WX_PROP(WXString, extMsg, ExtMsg, {})
    WX_PROP(WXDictionary, extDic, ExtDic, {})
};
// The dictionary is called extDict here and extDic in WXLaunchMiniProgramReq; both are JSON null
// until set.
class WXLaunchWxaRedirectingPageReq : public BaseReq {
    WX_PROP(WXString, ticket, Ticket, {})
    WX_PROP(WXDictionary, extDict, ExtDict, {})
};
class WXOpenCustomerServiceReq : public BaseReq {
    WX_FACTORY(WXOpenCustomerServiceReq)
    WX_PROP(WXString, url, Url, {})
    WX_PROP(WXString, corpid, Corpid, {})
};
// jumpInfo may be null or point to either subclass; a plain base object carries just wording and
// extData.
class WXChannelShareVideoReq : public BaseReq {
    WX_FACTORY(WXChannelShareVideoReq)
    WX_PROP(WXString, localIdentifier, LocalIdentifier, {})
    WX_PROP(WXData, extData, ExtData, {})
    WX_PROP(std::shared_ptr<WXChannelBaseJumpInfo>, jumpInfo, JumpInfo, {})
};
class WXChannelOpenProfileReq : public BaseReq {
    WX_FACTORY(WXChannelOpenProfileReq)
    WX_PROP(WXString, userName, UserName, {})
};
class WXChannelOpenLiveReq : public BaseReq {
    WX_FACTORY(WXChannelOpenLiveReq)
    WX_PROP(WXString, feedID, FeedID, {})
    WX_PROP(WXString, nonceID, NonceID, {})
};
// Repeats feedID and nonceID of WXChannelOpenLiveReq, but neither class derives from the other, so
// one can't stand in for the other.
class WXChannelOpenFeedReq : public BaseReq {
    WX_FACTORY(WXChannelOpenFeedReq)
    WX_PROP(WXString, feedID, FeedID, {})
    WX_PROP(WXString, nonceID, NonceID, {})
    WX_PROP(bool, notGetReleatedList, NotGetReleatedList, false)
};
class WXChannelOpenEventReq : public BaseReq {
    WX_FACTORY(WXChannelOpenEventReq)
    WX_PROP(WXString, userName, UserName, {})
    WX_PROP(WXString, eventId, EventId, {})
    WX_PROP(WXString, extInfo, ExtInfo, {})
};
// liveJsonInfo is kept as text and isn't parsed, so malformed JSON is stored without an error. A
// WXDictionary field holds an already parsed value instead.
class WXChannelStartLiveReq : public BaseReq {
    WX_FACTORY(WXChannelStartLiveReq)
    WX_PROP(WXString, liveJsonInfo, LiveJsonInfo, {})
};
class WXChannelBindReq : public BaseReq {
    WX_FACTORY(WXChannelBindReq)
};

// ---- Responses ----

class BaseResp : public platform::Object {
    // errCode starts at 0, which means success in the WeChat SDK, so a response that reports a
    // failure has to set it explicitly.
    WX_PROP(std::int32_t, errCode, ErrCode, 0)
    WX_PROP(WXString, errStr, ErrStr, {})
    WX_PROP(std::int32_t, type, Type, 0)
};

// Writes a whole response class whose only field of its own is extMsg. A response that needs a
// second field is written out by hand, as WXChannelBindResp is.
#define WX_EXTMSG_RESP(Class)          \
    class Class : public BaseResp {    \
        WX_PROP(WXString, extMsg, ExtMsg, {}) \
    };

// state has the same form as in SendAuthReq, so the two can be compared directly. Two absent
// states also compare equal, so check that a value is present before taking equality as a match.
class SendAuthResp : public BaseResp {
    WX_PROP(WXString, code, Code, {})
    WX_PROP(WXString, state, State, {})
    WX_PROP(WXString, lang, Lang, {})
    WX_PROP(WXString, country, Country, {})
};
// As with the request, test for this class before SendAuthResp. Both buffers are null until set,
// so check each before reading its bytes.
class SendTdiAuthResp : public SendAuthResp {
    WX_PROP(WXString, tdiExtInfo, TdiExtInfo, {})
    WX_PROP(WXData, tdiAuthBuffer, TdiAuthBuffer, {})
    WX_PROP(WXData, tdiAuthParams, TdiAuthParams, {})
};
class SendMessageToWXResp : public BaseResp {
    WX_PROP(WXString, lang, Lang, {})
    WX_PROP(WXString, country, Country, {})
};
class GetMessageFromWXResp : public BaseResp {
    // Same three fields as SendMessageToWXReq, and again bText doesn't follow from which of the
    // others is set.
    WX_PROP(WXString, text, Text, {})
    WX_PROP(std::shared_ptr<WXMediaMessage>, message, Message, {})
    WX_PROP(bool, bText, BText, false)
};
class ShowMessageFromWXResp : public BaseResp {};
class PayResp : public BaseResp {
    WX_PROP(WXString, returnKey, ReturnKey, {})
};
class WXJointPayResp : public BaseResp {
    WX_PROP(WXString, returnKey, ReturnKey, {})
};
class WXOfflinePayResp : public BaseResp {};
class WXNontaxPayResp : public BaseResp {
    WX_PROP(WXString, wxOrderId, WxOrderId, {})
};
class WXPayInsuranceResp : public BaseResp {
    WX_PROP(WXString, wxOrderId, WxOrderId, {})
};
class WXQRCodePayResp : public BaseResp {};
class OpenWebviewResp : public BaseResp {};
class OpenRankListResp : public BaseResp {};
class WXOpenTypeWebViewResp : public BaseResp {
    WX_PROP(WXDictionary, infoDic, InfoDic, {})
};
// The numeric businessType pairs with WXOpenBusinessWebViewReq; WXOpenBusinessViewResp uses the
// text form, like its own request.
class WXOpenBusinessWebViewResp : public BaseResp {
    WX_PROP(WXString, result, Result, {})
    WX_PROP(std::uint32_t, businessType, BusinessType, 0)
};
class WXOpenBusinessViewResp : public BaseResp {
    WX_PROP(WXString, businessType, BusinessType, {})
    WX_PROP(WXString, extMsg, ExtMsg, {})
};
class AddCardToWXCardPackageResp : public BaseResp {
    WX_PROP(std::vector<std::shared_ptr<WXCardItem>>, cardAry, CardAry, {})
};
class WXChooseCardResp : public BaseResp {
    WX_PROP(std::vector<std::shared_ptr<WXCardItem>>, cardAry, CardAry, {})
};
// The list is called cardAry as in the card responses, but its entries are WXInvoiceItem, so it
// can't be passed on as a card list.
class WXChooseInvoiceResp : public BaseResp {
    WX_PROP(std::vector<std::shared_ptr<WXInvoiceItem>>, cardAry, CardAry, {})
};
class WXInvoiceAuthInsertResp : public BaseResp {
    WX_PROP(WXString, wxOrderId, WxOrderId, {})
};
// BaseResp has no openID, so this class declares its own, spelled openId; the setter is setOpenId,
// against setOpenID on requests.
class WXSubscribeMsgResp : public BaseResp {
    WX_PROP(WXString, templateId, TemplateId, {})
    WX_PROP(std::uint32_t, scene, Scene, 0)
    WX_PROP(WXString, action, Action, {})
    WX_PROP(WXString, reserved, Reserved, {})
    WX_PROP(WXString, openId, OpenId, {})
};
class WXSubscribeMiniProgramMsgResp : public BaseResp {
    WX_PROP(WXString, openId, OpenId, {})
    WX_PROP(WXString, unionId, UnionId, {})
    WX_PROP(WXString, nickName, NickName, {})
};
// No semicolon follows these uses, because the macro text already ends the class with one.
WX_EXTMSG_RESP(CreateChatRoomResp)
WX_EXTMSG_RESP(JoinChatRoomResp)
class WXGetA8KeyResp : public BaseResp {
    WX_PROP(WXString, redirctUrl, RedirctUrl, {})
};
WX_EXTMSG_RESP(WXLaunchMiniProgramResp)
class WXLaunchWxaRedirectingPageResp : public BaseResp {
    WX_PROP(WXString, ticket, Ticket, {})
};
WX_EXTMSG_RESP(WXOpenCustomerServiceResp)
WX_EXTMSG_RESP(WXChannelShareVideoResp)
WX_EXTMSG_RESP(WXChannelOpenProfileResp)
WX_EXTMSG_RESP(WXChannelOpenLiveResp)
WX_EXTMSG_RESP(WXChannelOpenFeedResp)
WX_EXTMSG_RESP(WXChannelOpenEventResp)
WX_EXTMSG_RESP(WXChannelStartLiveResp)
class WXChannelBindResp : public BaseResp {
    // authBuffer may be null even when extMsg is present, as the two are set separately.
    WX_PROP(WXString, extMsg, ExtMsg, {})
    WX_PROP(WXData, authBuffer, AuthBuffer, {})
};

#undef WX_EXTMSG_RESP

}  // namespace wechat
