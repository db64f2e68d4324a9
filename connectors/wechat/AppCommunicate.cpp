/*
 * Packs message dictionaries into a property list on the general pasteboard and unpacks them
 * again. Writing goes from a message object through setAppCommunicateData to setPropertyList;
 * reading goes from appCommunicateDataForAppID through propertyListForAppID to
 * propertyListForAllApp, and a failure below is passed up as an empty result. The pasteboard is
 * the shared state, and reading a record uses it up, so a caller must keep what it got. Messages
 * carried in a URL skip the pasteboard and join at the same message type.
 */
#include "connectors/wechat/AppCommunicate.hpp"

#include "connectors/wechat/WXSupport.hpp"

namespace wechat {

namespace {
using detail::orNull;
}  // namespace

std::shared_ptr<platform::Pasteboard> AppCommunicate::getDataPasteboard() {
    return platform::Pasteboard::generalPasteboard();
}

bool AppCommunicate::setPropertyList(const std::optional<WXDict>& propertyList, const WXString& appID,
                                     bool canReadPasteBoard) {
    // Only a missing id is refused here; setAppCommunicateData refuses an empty one as well.
    if (!propertyList || !appID) {
        wxLogError("propertyList[" + std::string(propertyList ? "{...}" : "(null)") + "] or appId[" + orNull(appID) +
                   "] is nil");
        return false;
    }
    auto board = getDataPasteboard();
    WXDict record{{*appID, WXValue(*propertyList)}};
    if (canReadPasteBoard) {
        auto text = board->string();
        // The write below replaces the user's text, so it travels inside the record. An empty text
        // is left out, since the reader would not restore it.
        if (text && !text->empty()) record["old_text"] = WXValue(*text);
    }
    auto bytes = WeChatApiUtil::dataFromPropertyList(WXValue(std::move(record)));
    // Tested before the pasteboard is touched, so a failed conversion leaves its content as it
    // was.
    if (!bytes || bytes->empty()) {
        wxLogError("data coverted is empty");
        return false;
    }
    wxLogInfo("set property list");
    board->setData(std::move(*bytes), kPasteboardContentType);
    return true;
}

bool AppCommunicate::setAppCommunicateData(const AppCommunicateData* data, const WXString& appID,
                                           bool canReadPasteBoard) {
    if (!data || isEmpty(appID)) {
        wxLogError("appId[" + orNull(appID) + "], appid.length:" + std::to_string(utf16Length(appID)) + ", or data[" +
                   (data ? data->description() : std::string("(null)")) + "] invaild");
        return false;
    }
    return setPropertyList(data->propertList(), appID, canReadPasteBoard);
}

std::optional<WXDict> AppCommunicate::propertyListForAllApp() {
    auto board = getDataPasteboard();
    auto bytes = board->dataForType(kPasteboardContentType);
    // A record that was already read remains as empty bytes, so a second read ends here.
    if (!bytes || bytes->empty()) {
        wxLogInfo("pasteData[" + std::string(bytes ? "{length = 0}" : "(null)") + "] is empty");
        return std::nullopt;
    }
    // Parsing comes before clearing: bytes that are not a property list stay on the pasteboard.
    auto parsed = WeChatApiUtil::propertyListFromData(makeData(std::move(*bytes)));
    if (!parsed) {
        wxLogError("idPaste is nil");
        return std::nullopt;
    }
    wxLogInfo("clear property list");
    // Clearing comes before the type test, so a property list that is not a dictionary, such as an
    // array, is used up too.
    board->setData({}, kPasteboardContentType);
    const WXDict* dict = parsed->dict();
    if (!dict) {
        wxLogError("idPaste[not a dictionary] is not dictionary");
        return std::nullopt;
    }
    auto oldText = wxApi_stringForKey(*dict, "old_text");
    // The text goes back after the clearing write, which would otherwise wipe it again.
    if (!isEmpty(oldText)) board->setString(*oldText);
    return *dict;
}

std::optional<WXDict> AppCommunicate::propertyListForAppID(const WXString& appID) {
    if (isEmpty(appID)) {
        wxLogError("appID[" + orNull(appID) + "] invaild");
        return std::nullopt;
    }
    // This uses up the record for every app id, even when the wanted entry turns out to be absent.
    auto all = propertyListForAllApp();
    if (!all) {
        wxLogError("pasteDictionary is nil");
        return std::nullopt;
    }
    if (const WXDict* entry = wxApi_dictionaryForKey(*all, *appID)) return *entry;
    return std::nullopt;
}

std::shared_ptr<AppCommunicateData> AppCommunicate::appCommunicateDataForAppID(const WXString& appID) {
    auto entry = propertyListForAppID(appID);
    if (!entry) {
        wxLogError("dict is nil");
        return nullptr;
    }
    auto data = std::make_shared<AppCommunicateData>(*entry);
    // The constructor does not read "fileData", so the payload is handed over separately.
    data->setFileData(wxApi_dataForKey(*entry, "fileData"));
    return data;
}

std::shared_ptr<AppCommunicateData> AppCommunicate::appCommunicateDataForString(const WXString& bizDataStr) {
    if (isEmpty(bizDataStr)) {
        wxLogError("bizDataStr is nil");
        return nullptr;
    }
    auto bytes = WeChatApiUtil::DecodeWithBase64(bizDataStr);
    std::optional<WXValue> parsed;
    // Text that does not decode, or decodes to nothing, leaves `parsed` unset and shares the
    // failure branch below.
    if (bytes && !bytes->empty()) parsed = WeChatApiUtil::propertyListFromData(bytes);
    if (!parsed) {
        wxLogError("parse paramData fail");
        return nullptr;
    }
    // dict() is null for a value that is not a dictionary, and the callee turns null into a null
    // result.
    return appCommunicateDataForDic(parsed->dict());
}

std::shared_ptr<AppCommunicateData> AppCommunicate::appCommunicateDataForDic(const WXDict* dict) {
    if (!dict || dict->empty()) return nullptr;
    auto data = std::make_shared<AppCommunicateData>(*dict);
    data->setFileData(wxApi_dataForKey(*dict, "fileData"));
    return data;
}

}  // namespace wechat
