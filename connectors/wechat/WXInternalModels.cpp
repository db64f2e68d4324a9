/*
 * Saves and restores the two archivable records, field by field, under fixed string keys. Each
 * record has a decoding constructor that goes through the property setters and an encodeWithCoder
 * that reads the getters. Text passes through a pair of helpers that keep a null value apart from
 * an empty one. Because values are found by key, the order of the lines is free, but a key must be
 * spelled the same in both directions.
 */
#include "connectors/wechat/WXInternalModels.hpp"

#include "connectors/wechat/WXSupport.hpp"

namespace wechat {

namespace {

// A null value writes no key at all, while an empty string is stored as such, so text() can tell
// the two apart when reading back.
void putText(platform::KeyedArchiver& c, const std::string& key, const WXString& value) {
    if (value) c.encodeObject(key, nlohmann::json(*value));
}

// A missing key and a value that is not a string both give null, so an archive without some field
// still decodes.
WXString text(const platform::KeyedUnarchiver& c, const std::string& key) {
    auto v = c.decodeObject(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

}  // namespace

AppSettingItem::AppSettingItem(const platform::KeyedUnarchiver& c) {
    setAppID(text(c, "appID"));
    setOpenID(text(c, "openID"));
    // The archive's integer is signed, so the flag is cast both ways and keeps its 32 bits:
    // 4294967295 is stored as -1 and comes back as 4294967295.
    setFlag(static_cast<std::uint32_t>(c.decodeInt32("flag")));
    setAppAddedByUser(c.decodeBool("appAddedByUser"));
}

// Mirrors the decoding constructor; a field added to one needs the same key and type of value in
// the other.
void AppSettingItem::encodeWithCoder(platform::KeyedArchiver& c) const {
    putText(c, "appID", appID());
    putText(c, "openID", openID());
    c.encodeInt32("flag", static_cast<std::int32_t>(flag()));
    c.encodeBool("appAddedByUser", appAddedByUser());
}

// Several keys differ from the property names, such as "added", "appurl" and
// "needUpdateWaterMark". They are the stored format: changing one here makes values in existing
// archives unreadable.
AppRegisterInfo::AppRegisterInfo(const platform::KeyedUnarchiver& c) {
    setAppAddedByUser(c.decodeBool("added"));
    setAppID(text(c, "appID"));
    setAppIdentifier(text(c, "appIdentifier"));
    setAppName(text(c, "appName"));
    setAppName4ZhTw(text(c, "appName4ZhTw"));
    setAppName4EnUs(text(c, "appName4EnUs"));
    setAppDescription(text(c, "description"));
    setAppDescription4ZhTw(text(c, "description4ZhTw"));
    setAppDescription4EnUs(text(c, "description4EnUs"));
    setAppInstallUrl(text(c, "appurl"));
    setNeedUpdateInfo(c.decodeBool("needUpdateInfo"));
    setNeedUpdateIcon(c.decodeBool("needUpdateIcon"));
    setNeedUpdateWatermark(c.decodeBool("needUpdateWaterMark"));
    // Stored as a signed 64-bit number; the casts in both directions preserve values above the
    // signed maximum.
    setAppInfoVer(static_cast<std::uint64_t>(c.decodeInteger("appInfoVer")));
    setAppIconUrl(text(c, "appiconurl"));
    setAppWatermarkUrl(text(c, "appwatermarkurl"));
    // The times are read as wide integers and narrowed to 32 bits, which loses nothing for values
    // that came from these 32-bit properties.
    setLastUpdateInfoTime(static_cast<std::uint32_t>(c.decodeInteger("lastUpdateInfoTime")));
    setLastUpdateWatermarkTime(static_cast<std::uint32_t>(c.decodeInteger("lastUpdateWatermarkTime")));
    setLastUpdateIconTime(static_cast<std::uint32_t>(c.decodeInteger("lastUpdateIconTime")));
    setAppTypeList(text(c, "apptypelist"));
    setAppDevInfo(text(c, "appdevinfo"));
    setAppInfoFlag(static_cast<std::uint32_t>(c.decodeInt32("appinfoflag")));
    setAppUpdateVersion(static_cast<std::uint32_t>(c.decodeInt32("appupdateversion")));
    setAppCanShowNew(c.decodeBool("appcanshownew"));
    setIsNewApp(c.decodeBool("isnewapp"));
    setAppDownloadUrl(text(c, "appdownloadurl"));
    setAppDownloadUrlMD5(text(c, "appdownloadurlmd5"));
    setNextUpdateInfoTime(static_cast<std::uint32_t>(c.decodeInteger("nextupdateinfotime")));
}

// Text fields that are null leave no key behind, whereas flags and numbers are written even when
// false or zero.
void AppRegisterInfo::encodeWithCoder(platform::KeyedArchiver& c) const {
    c.encodeBool("added", appAddedByUser());
    putText(c, "appID", appID());
    putText(c, "appIdentifier", appIdentifier());
    putText(c, "appName", appName());
    putText(c, "appName4ZhTw", appName4ZhTw());
    putText(c, "appName4EnUs", appName4EnUs());
    putText(c, "description", appDescription());
    putText(c, "description4EnUs", appDescription4EnUs());
    putText(c, "description4ZhTw", appDescription4ZhTw());
    putText(c, "appurl", appInstallUrl());
    c.encodeBool("needUpdateInfo", needUpdateInfo());
    c.encodeBool("needUpdateIcon", needUpdateIcon());
    c.encodeBool("needUpdateWaterMark", needUpdateWatermark());
    c.encodeInteger("appInfoVer", static_cast<std::int64_t>(appInfoVer()));
    putText(c, "appiconurl", appIconUrl());
    putText(c, "appwatermarkurl", appWatermarkUrl());
    c.encodeInteger("lastUpdateInfoTime", lastUpdateInfoTime());
    c.encodeInteger("lastUpdateWatermarkTime", lastUpdateWatermarkTime());
    c.encodeInteger("lastUpdateIconTime", lastUpdateIconTime());
    putText(c, "apptypelist", appTypeList());
    putText(c, "appdevinfo", appDevInfo());
    c.encodeInt32("appinfoflag", static_cast<std::int32_t>(appInfoFlag()));
    c.encodeInt32("appupdateversion", static_cast<std::int32_t>(appUpdateVersion()));
    c.encodeBool("appcanshownew", appCanShowNew());
    c.encodeBool("isnewapp", isNewApp());
    putText(c, "appdownloadurl", appDownloadUrl());
    putText(c, "appdownloadurlmd5", appDownloadUrlMD5());
    c.encodeInt32("nextupdateinfotime", static_cast<std::int32_t>(nextUpdateInfoTime()));
}

// A short form with only the name and the app id; orNull supplies a printable text when either is
// null.
std::string AppRegisterInfo::description() const {
    return "{ name:" + detail::orNull(appName()) + " appid:" + detail::orNull(appID()) + "}";
}

}  // namespace wechat
