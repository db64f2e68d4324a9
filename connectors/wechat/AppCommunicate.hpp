#pragma once
// The pasteboard channel to WeChat: one item of type "content" on the general
// pasteboard holding a binary property list {<app id>: message dictionary,
// "old_text": the user's earlier pasteboard text}. A write replaces the whole
// item; a read is read-once: it empties "content" at once and puts a
// non-empty "old_text" back as the pasteboard's string.
//
// Whatever is on the pasteboard comes from other apps and is untrusted: it
// goes through the hardened property-list reader, and a value of the wrong
// type counts as absent. Main thread only.
#include <memory>
#include <optional>
#include <string>

#include "connectors/wechat/AppCommunicateData.hpp"
#include "platform/Pasteboard.hpp"

namespace wechat {

inline constexpr const char* kPasteboardContentType = "content";

class AppCommunicate {
public:
    static std::shared_ptr<platform::Pasteboard> getDataPasteboard();
    static std::string getDataPasteboardName() { return "wechat_data"; }

    // Writes {app id: dictionary} (plus "old_text" when reading is allowed
    // and the pasteboard holds text); false when nothing was written.
    static bool setPropertyList(const std::optional<WXDict>& propertyList, const WXString& appID,
                                bool canReadPasteBoard);
    static bool setAppCommunicateData(const AppCommunicateData* data, const WXString& appID, bool canReadPasteBoard);

    // Read-once access to the whole record, to one app's entry, and to the
    // message object made from it.
    static std::optional<WXDict> propertyListForAllApp();
    static std::optional<WXDict> propertyListForAppID(const WXString& appID);
    static std::shared_ptr<AppCommunicateData> appCommunicateDataForAppID(const WXString& appID);

    // A message carried in a URL: Base64 of a binary property list.
    static std::shared_ptr<AppCommunicateData> appCommunicateDataForString(const WXString& bizDataStr);
    static std::shared_ptr<AppCommunicateData> appCommunicateDataForDic(const WXDict* dict);
};

}  // namespace wechat
