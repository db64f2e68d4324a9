/*
 * Defines plain data holders whose members come from WX_PROP, which gives each property a getter,
 * a setter and a default value. The message, login and scene classes only carry values between
 * other parts of the connector. The two record classes also implement keyed coding: one
 * constructor reads a record from an unarchiver and encodeWithCoder writes it back. A new property
 * on a record is therefore not saved until both of those functions handle it.
 */
#pragma once
// The connector's own models: the flat media message, the login request and
// the state scene data read from a message dictionary, and the archivable
// records of a registered application and its per-user settings.
#include <cstdint>
#include <memory>
#include <optional>

#include "connectors/wechat/WXApiObject.hpp"
#include "platform/KeyedArchive.hpp"

namespace wechat {

// Starts as 0 by 0. The defaulted comparison is exact on both doubles, with no tolerance for
// rounding.
struct WXSize {
    double width = 0;
    double height = 0;
    bool operator==(const WXSize&) const = default;
};

// One class holds the fields of all media kinds side by side, such as file, mini program, music
// video and game data, instead of a separate media object for each. A given message fills only
// some of them, so readers must expect the rest to be at their defaults.
class WXMediaInternalMessage : public platform::Object {
public:
    // Returns a new, separately owned message on each call; nothing is shared between calls.
    static std::shared_ptr<WXMediaInternalMessage> message() { return std::make_shared<WXMediaInternalMessage>(); }
    // Text properties start as null, not as an empty string, so a reader can tell a field that was
    // not set from one that was set to nothing. Numbers start at 0 and flags at false, where that
    // difference cannot be seen.
    WX_PROP(WXString, title, Title, {})
    WX_PROP(WXString, description, Description, {})
    WX_PROP(WXData, thumbData, ThumbData, {})
    WX_PROP(WXData, hdThumbData, HdThumbData, {})
    WX_PROP(WXSize, hdThumbImageSize, HdThumbImageSize, {})
    WX_PROP(WXString, mediaTagName, MediaTagName, {})
    WX_PROP(WXString, messageExt, MessageExt, {})
    WX_PROP(WXString, messageAction, MessageAction, {})
    WX_PROP(std::uint64_t, objectType, ObjectType, 0)
    WX_PROP(WXString, mediaUrl, MediaUrl, {})
    WX_PROP(WXString, mediaLowBandUrl, MediaLowBandUrl, {})
    WX_PROP(WXString, mediaDataUrl, MediaDataUrl, {})
    WX_PROP(WXString, mediaLowBandDataUrl, MediaLowBandDataUrl, {})
    WX_PROP(WXString, extInfo, ExtInfo, {})
    WX_PROP(WXString, fileExt, FileExt, {})
    WX_PROP(WXData, fileData, FileData, {})
    WX_PROP(WXString, appBrandUserName, AppBrandUserName, {})
    WX_PROP(WXString, appBrandPath, AppBrandPath, {})
    WX_PROP(bool, appBrandWithShareTikcet, AppBrandWithShareTikcet, false)
    WX_PROP(std::uint64_t, appBrandMiniProgramType, AppBrandMiniProgramType, 0)
    WX_PROP(WXString, sightCdnVideoUrl, SightCdnVideoUrl, {})
    WX_PROP(WXString, sightCdnThumbUrl, SightCdnThumbUrl, {})
    WX_PROP(WXString, sightAppThumbUrl, SightAppThumbUrl, {})
    WX_PROP(WXString, enterpriseCardContent, EnterpriseCardContent, {})
    WX_PROP(std::int64_t, enterpriseCardMsgType, EnterpriseCardMsgType, 0)
    WX_PROP(std::int32_t, weworkSubType, WeworkSubType, 0)
    WX_PROP(WXString, songAlbumUrl, SongAlbumUrl, {})
    WX_PROP(WXString, songLyric, SongLyric, {})
    WX_PROP(bool, isAppBrandUpdatableMessage, IsAppBrandUpdatableMessage, false)
    WX_PROP(bool, isSecretMessage, IsSecretMessage, false)
    WX_PROP(WXDictionary, appBrandExtraInfoDic, AppBrandExtraInfoDic, {})
    WX_PROP(WXDictionary, gameLiveExtraInfoDic, GameLiveExtraInfoDic, {})
    WX_PROP(WXDictionary, webPageExtraInfoDic, WebPageExtraInfoDic, {})
    WX_PROP(WXString, musicVideoSingerName, MusicVideoSingerName, {})
    WX_PROP(WXData, musicVideoHdAlbumThumbData, MusicVideoHdAlbumThumbData, {})
    WX_PROP(WXString, musicVideoAlbumName, MusicVideoAlbumName, {})
    WX_PROP(WXString, musicVideoMusicGenre, MusicVideoMusicGenre, {})
    WX_PROP(WXString, musicVideoIdentification, MusicVideoIdentification, {})
    WX_PROP(std::uint64_t, musicVideoIssueDate, MusicVideoIssueDate, 0)
    WX_PROP(std::uint32_t, musicVideoDuration, MusicVideoDuration, 0)
    WX_PROP(WXString, musicVideoOperationUrl, MusicVideoOperationUrl, {})
    WX_PROP(std::uint32_t, isVideo, IsVideo, 0)
    WX_PROP(std::uint32_t, videoDuration, VideoDuration, 0)
    WX_PROP(WXString, shareData, ShareData, {})
    WX_PROP(WXData, gameThumbData, GameThumbData, {})
};

// Both texts are optional and start null, so a login request without a state differs from one
// whose state is empty.
class WXAuthInternal : public platform::Object {
    WX_PROP(WXString, scope, Scope, {})
    WX_PROP(WXString, state, State, {})
};

// The texts start null and jumpType starts at 0, so a 0 does not show whether the dictionary held
// a jump type.
class WXSceneInternalMessage : public platform::Object {
    WX_PROP(WXString, stateId, StateId, {})
    WX_PROP(WXString, stateToken, StateToken, {})
    WX_PROP(WXString, stateUrl, StateUrl, {})
    WX_PROP(WXString, stateTitle, StateTitle, {})
    WX_PROP(std::uint64_t, jumpType, JumpType, 0)
};

// Inherits the keyed coding interface beside the common object base, which is what lets an
// archiver store it. Its four properties are all written and read back, so a decoded item equals
// the encoded one in each of them.
class AppSettingItem : public platform::Object, public platform::KeyedCoding {
public:
    // Gives null ids, a zero flag and appAddedByUser false, ready to be filled through the
    // setters.
    AppSettingItem() = default;
    // Does not fail on absent text keys; those properties are simply null afterwards. It is
    // explicit, so an unarchiver cannot turn into a record by accident.
    explicit AppSettingItem(const platform::KeyedUnarchiver& coder);  // initWithCoder:
    // The name is a literal and does not follow the C++ class name, so renaming the class leaves
    // it unchanged. Change it only together with whatever reads existing archives.
    std::vector<std::string> archiveClassHierarchy() const override { return {"AppSettingItem"}; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;

    WX_PROP(WXString, appID, AppID, {})
    WX_PROP(WXString, openID, OpenID, {})
    WX_PROP(std::uint32_t, flag, Flag, 0)
    WX_PROP(bool, appAddedByUser, AppAddedByUser, false)
};

// Holds what is known about an application: names and descriptions with separate ZhTw and EnUs
// variants, icon and watermark addresses, and the flags and times that track updating them.
// Nothing here keeps these in step: setting a last update time, for example, does not clear the
// matching need flag.
class AppRegisterInfo : public platform::Object, public platform::KeyedCoding {
public:
    AppRegisterInfo() = default;
    explicit AppRegisterInfo(const platform::KeyedUnarchiver& coder);  // initWithCoder:
    // Must stay distinct from the name AppSettingItem returns, since it identifies the kind of
    // record.
    std::vector<std::string> archiveClassHierarchy() const override { return {"AppRegisterInfo"}; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    // Not virtual and not part of the coding: it only gives a readable line with the name and app
    // id.
    std::string description() const;

    // Stored under the key "added", while AppSettingItem stores its property of the same name
    // under "appAddedByUser"; the two formats are not interchangeable.
    WX_PROP(bool, appAddedByUser, AppAddedByUser, false)
    WX_PROP(WXString, appID, AppID, {})
    WX_PROP(WXString, appIdentifier, AppIdentifier, {})
    WX_PROP(WXString, appName, AppName, {})
    WX_PROP(WXString, appName4ZhTw, AppName4ZhTw, {})
    WX_PROP(WXString, appName4EnUs, AppName4EnUs, {})
    WX_PROP(WXString, appDescription, AppDescription, {})
    WX_PROP(WXString, appDescription4EnUs, AppDescription4EnUs, {})
    WX_PROP(WXString, appDescription4ZhTw, AppDescription4ZhTw, {})
    WX_PROP(WXString, appInstallUrl, AppInstallUrl, {})
    WX_PROP(bool, needUpdateInfo, NeedUpdateInfo, false)
    WX_PROP(bool, needUpdateIcon, NeedUpdateIcon, false)
    WX_PROP(bool, needUpdateWatermark, NeedUpdateWatermark, false)
    WX_PROP(std::uint64_t, appInfoVer, AppInfoVer, 0)
    WX_PROP(WXString, appIconUrl, AppIconUrl, {})
    WX_PROP(WXString, appWatermarkUrl, AppWatermarkUrl, {})
    WX_PROP(std::uint32_t, lastUpdateInfoTime, LastUpdateInfoTime, 0)
    WX_PROP(std::uint32_t, lastUpdateWatermarkTime, LastUpdateWatermarkTime, 0)
    WX_PROP(std::uint32_t, lastUpdateIconTime, LastUpdateIconTime, 0)
    WX_PROP(WXString, appTypeList, AppTypeList, {})
    WX_PROP(WXString, appDevInfo, AppDevInfo, {})
    WX_PROP(std::uint32_t, appInfoFlag, AppInfoFlag, 0)
    WX_PROP(std::uint32_t, appUpdateVersion, AppUpdateVersion, 0)
    WX_PROP(bool, appCanShowNew, AppCanShowNew, false)
    WX_PROP(bool, isNewApp, IsNewApp, false)
    WX_PROP(WXString, appDownloadUrl, AppDownloadUrl, {})
    WX_PROP(WXString, appDownloadUrlMD5, AppDownloadUrlMD5, {})
    WX_PROP(std::uint32_t, nextUpdateInfoTime, NextUpdateInfoTime, 0)
    WX_PROP(std::uint32_t, rankWeight, RankWeight, 0)
};

}  // namespace wechat
