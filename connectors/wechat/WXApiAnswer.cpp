// WeChat's answers: the entry, the message path (URL data or pasteboard) and
// the command dispatch. The handler chain for answers carried in the URL is
// in WXApiAnswerChain.cpp.
#include "connectors/wechat/AppCommunicate.hpp"
#include "connectors/wechat/WXApiInternal.hpp"
#include "connectors/wechat/WeChatIdentityHandler.hpp"
#include "platform/Applications.hpp"

namespace wechat {

namespace {

using detail::classOrNull;
using detail::deliver;
using detail::orNull;

}  // namespace


// The registered app id and universal link are read afresh on each call, so the same URL can match
// after one registration and not after another. offerToHandlerChain asks this once for each named
// row until a handler claims the URL. An empty URL matches no API.
bool WXApi::isURLContainApi(const std::string& api, const std::string& url) {
    if (url.empty()) return false;
    return WeChatApiUtil::isOpenUrlApiCall(url, api, WeChatIdentityHandler::registerAppID(),
                                           WeChatIdentityHandler::registerUniversalLink());
}

// Any other activity type is refused with an info line, so the application can route it elsewhere.
// A nil webpage URL is passed on as it is, and handleOpenURL rejects it with an error line.
bool WXApi::handleOpenUniversalLink(const std::string& activityType, const WXString& webpageURL,
                                    const std::shared_ptr<WXApiDelegate>& delegate) {
    if (activityType != platform::NSUserActivityTypeBrowsingWeb) {
        wxLogInfo("activity type[" + activityType + "] not be handled by WeChat connector");
        return false;
    }
    return handleOpenURL(webpageURL, delegate);
}

// True means the URL was consumed, not that the delegate has already heard. The steps run in a
// fixed order: the universal-link self-check, the handler chain, the message carried in the URL,
// and last the pasteboard. Each step is tried only when those before it did not take the URL.
bool WXApi::handleOpenURL(const WXString& url, const std::shared_ptr<WXApiDelegate>& delegate) {
    if (!url) {
        wxLogError("handle open url fail, url is nil");
        return false;
    }
    if (!delegate) {
        wxLogError("handle open url fail, delegate is nil");
        return false;
    }
    auto appID = WeChatIdentityHandler::registerAppID();
    auto universalLink = WeChatIdentityHandler::registerUniversalLink();
    if (isEmpty(appID)) {
        wxLogError("handle open url fail, no register appID!");
        return false;
    }
    // This filter must stay ahead of everything below, because the later steps have side effects
    // such as recording a token, scheduling a resend or clearing the pasteboard. A URL that
    // belongs to another part of the application has to leave here untouched.
    if (!WeChatApiUtil::isAppOpenUrl(*url, appID, universalLink)) {
        wxLogInfo("url can not be handled by WeChat connector, registerAppId:" + *appID +
                  ", registerUniversalLink:" + orNull(universalLink) + ", url:" + wxLoggedURL(*url));
        return false;
    }
    // While a self-check is running it gets the URL before the chain does. If it does not claim
    // the URL, normal handling goes on.
    if (WeChatIdentityHandler::shareInstance().universalLinkCheckEnable() && handleOpenUniversalLinkCheck(*url)) {
        return true;
    }
    WXDict params = detail::answerParams(*url);
    // The chain also returns false when a row matched but its handler declined, for example on a
    // context id that does not match. Such a URL then goes on to the message path below.
    if (detail::offerToHandlerChain(*url, params, delegate)) return true;

    if (WeChatApiUtil::isiOS15plus()) {
        auto biz = wxApi_stringForKey(params, "_wechat_sdk_biz_data");
        if (!isEmpty(biz)) {
            auto text = wxApi_stringByUnescapingFromURLArgument(*biz);
            auto declared = wxApi_integerForKey(params, "_wechat_sdk_biz_data_len");
            // The declared length counts UTF-16 units, not bytes: "é" is two bytes in UTF-8 but
            // counts 1, and an emoji of four bytes counts 2. Comparing byte sizes here would
            // reject intact messages with non-ASCII text. The comparison catches text that was cut
            // short on the way.
            auto actual = static_cast<std::int64_t>(utf16Length(text.value_or("")));
            std::shared_ptr<AppCommunicateData> data;
            // Text that could not be unescaped is tested on its own, since its length reads as 0
            // and would otherwise agree with a declared length of 0. After either failure `data`
            // stays null and control falls through to the pasteboard path.
            if (!text || actual != declared) {
                wxLogError("data len is not invalid, origin:" + std::to_string(declared) +
                           ", data:" + std::to_string(actual));
            } else if (!(data = AppCommunicate::appCommunicateDataForString(text))) {
                wxLogError("gen CommunicateData fail");
            }
            if (data) {
                wxLogInfo("parse data in url success");
                // The flag is looked at only after the URL's message was decoded, so a bad message
                // leaves the pasteboard as it is for the fallback read. From iOS 16 on, the
                // pasteboard is overwritten without being read, because a read can make the system
                // ask the user. Before that it is read, and the result is dropped because only the
                // effect on the pasteboard is wanted.
                if (wxApi_boolForKey(params, "_wechat_sdk_erased_paste_board_data")) {
                    if (WeChatApiUtil::isiOS16Plus()) {
                        wxLogInfo("do remove sdk biz data");
                        AppCommunicate::getDataPasteboard()->setData({}, kPasteboardContentType);
                    } else {
                        wxLogInfo("try remove biz data and recover origin data");
                        AppCommunicate::appCommunicateDataForAppID(appID);
                    }
                }
                // The dispatch result is final: when the decoded object has the wrong class this
                // returns false and the pasteboard is not tried.
                return internalHandleOpenUrlWithAppData(data, delegate);
            }
        } else {
            wxLogInfo("data is not passed in url");
        }
    } else {
        wxLogInfo("OS is below iOS15 ");
    }

    if (WeChatApiUtil::isiOS16Plus() && delegate->respondsToOnNeedGrantReadPasteBoardPermission()) {
        wxLogInfo("try request grante read PasteBoard Permission");
        handleRequestGrantReadPasteBoardWithURL(*url, appID, delegate);
        // The answer is true before anything has been read. The message is fetched only when the
        // application runs the completion, and a failure at that point shows up in the log alone.
        return true;
    }
    wxLogInfo("iOS 16 below or not implement onNeedGrantReadPasteBoardPermissionWithURL:completion:, read "
              "PasteBorad directly");
    return internalHandleOpenUrlWithAppData(AppCommunicate::appCommunicateDataForAppID(appID), delegate);
}

// The application may keep the completion for as long as it likes, so the closure holds the
// delegate weakly. The `used` flag lives on the heap because std::function can be copied, and all
// copies must share one flag.
void WXApi::handleRequestGrantReadPasteBoardWithURL(const std::string& url, const WXString& appId,
                                                    const std::shared_ptr<WXApiDelegate>& delegate) {
    if (!delegate) return;
    std::weak_ptr<WXApiDelegate> weak = delegate;
    auto used = std::make_shared<bool>(false);
    delegate->onNeedGrantReadPasteBoardPermissionWithURL(url, [weak, appId, used] {
        if (*used) return;  // the message is read once
        *used = true;
        wxLogInfo("granted to read pasteboard");
        auto data = AppCommunicate::appCommunicateDataForAppID(appId);
        internalHandleOpenUrlWithAppData(data, weak.lock());
    });
}

// Both the URL path and the pasteboard path end here. The delegate may be null, when it went away
// before the user granted the read.
bool WXApi::internalHandleOpenUrlWithAppData(const std::shared_ptr<AppCommunicateData>& appData,
                                             const std::shared_ptr<WXApiDelegate>& delegate) {
    if (!appData) {
        wxLogError("appdata is nil");
        return false;
    }
    auto command = appData->command();
    wxLogInfo("command:" + std::to_string(command));

    // Delivers the decoded object when it is of the command's class.
    auto deliverAs = [&](auto* typed, const auto& object, const char* kind) {
        using T = std::remove_pointer_t<decltype(typed)>;
        // `typed` is a null pointer used only to carry the type and is never dereferenced. The
        // cast accepts subclasses too, so a SendTdiAuthResp passes for SendAuthResp. A message
        // that decoded to null fails the cast as well and is logged rather than delivered.
        if (!std::dynamic_pointer_cast<T>(object)) {
            wxLogError(std::string(kind) + "[" + classOrNull(object.get()) + "] is invaild for command[" +
                       std::to_string(command) + "]");
            return false;
        }
        deliver(delegate, object);
        return true;
    };
    // Decoding happens inside these lambdas, so it runs only for a command listed in the switch,
    // and only in the direction that command calls for.
    auto request = [&](auto* typed) { return deliverAs(typed, appData->DataToReq(), "req"); };
    auto response = [&](auto* typed) { return deliverAs(typed, appData->DataToResp(), "resp"); };
    switch (command) {
    case 1010: return request(static_cast<ShowMessageFromWXReq*>(nullptr));
    case 2000: return request(static_cast<GetMessageFromWXReq*>(nullptr));
    case 2040: return request(static_cast<LaunchFromWXReq*>(nullptr));
    case 2010:
    case 2020: return response(static_cast<SendMessageToWXResp*>(nullptr));
    case 2030: return response(static_cast<SendAuthResp*>(nullptr));
    case 2050: return response(static_cast<CreateChatRoomResp*>(nullptr));
    case 2060: return response(static_cast<JoinChatRoomResp*>(nullptr));
    case 2070: return response(static_cast<WXLaunchMiniProgramResp*>(nullptr));
    case 2080: return response(static_cast<WXOpenBusinessViewResp*>(nullptr));
    case 2090: return response(static_cast<WXChannelShareVideoResp*>(nullptr));
    case 2100: return response(static_cast<WXChannelOpenProfileResp*>(nullptr));
    case 2110: return response(static_cast<WXChannelOpenLiveResp*>(nullptr));
    case 2120: return response(static_cast<WXChannelOpenFeedResp*>(nullptr));
    case 2130: return response(static_cast<WXOpenCustomerServiceResp*>(nullptr));
    case 2140: return response(static_cast<WXChannelOpenEventResp*>(nullptr));
    case 2160:
        wxLogInfo("will resp WXChannelBindResp");
        return response(static_cast<WXChannelBindResp*>(nullptr));
    case 2170:
        wxLogInfo("will resp WXGetA8KeyResp");
        return response(static_cast<WXGetA8KeyResp*>(nullptr));
    // A command not listed is consumed without decoding or delivering anything.
    default: return true;
    }
}

}  // namespace wechat
