// The universal-link self-check: can WeChat be reached, and can it come back,
// by universal link? Steps 0 to 4 run here; 5 and 6 when WeChat opens the
// application again with the test context id.
#include "connectors/wechat/AppCommunicate.hpp"
#include "connectors/wechat/WXApiInternal.hpp"
#include "connectors/wechat/WXURLText.hpp"
#include "connectors/wechat/WeChatIdentityHandler.hpp"

namespace wechat {

namespace {

// Travels out in the universal link and must come back unchanged: handleOpenUniversalLinkCheck
// compares it for exact equality, so both ends have to use this one constant.
constexpr const char* kTestContextId = "TestAutoCheckContextId_7c41d0e95ab2f38861c0d4e7a9b35f02e6d18c4b";
constexpr const char* kTestText = "Test Message From WeChat connector Auto Check Method";
constexpr const char* kHelpArticle =
    "Please check the common problems of Universal Links in the WeChat open platform's developer help: "
    "https://open.wechat.example/help/universal-links";

// Builds a complete text share, so the check passes through the same filling and pasteboard steps
// as a real request. The text is set twice, on the request itself and in the text object that the
// message wraps.
std::shared_ptr<SendMessageToWXReq> testMessage() {
    auto text = WXTextObject::object();
    text->setContentText(std::string(kTestText));
    auto message = WXMediaMessage::message();
    message->setTitle(std::string(kTestText));
    message->setDescription(std::string(kTestText));
    message->setMediaObject(text);
    auto req = std::make_shared<SendMessageToWXReq>();
    req->setBText(true);
    req->setScene(0);
    req->setText(std::string(kTestText));
    req->setMessage(message);
    return req;
}

}  // namespace

// Reports one step and logs it, as info or as an error. A null completion only skips the callback;
// the log line is still written. checkUniversalLinkReady comes here for failures alone, since its
// passed steps call the completion directly.
void WXApi::checkUniversalLinkCallback(const WXCheckULCompletion& completion, int step, bool success,
                                       const std::string& errorInfo, const std::string& suggestion) {
    WXCheckULStepResult result(success, errorInfo, suggestion);
    if (completion) completion(step, result);
    if (success) wxLogInfo(result.description());
    else wxLogError(result.description());
}

// Reports the steps in rising order and stops at the first failure, so a caller that sees step 2
// fail has already had 0 and 1 pass and gets no step 3. Steps 0 to 3 are reported before this
// returns; step 4 waits for the result of the launch.
void WXApi::checkUniversalLinkReady(WXCheckULCompletion completion) {
    if (!completion) {
        wxLogError("completion is nil");
        return;
    }
    // One result serves each step that passes here; only the step number differs.
    const WXCheckULStepResult passed(true, "check passed", "");
    auto appID = WeChatIdentityHandler::registerAppID();
    auto universalLink = WeChatIdentityHandler::registerUniversalLink();
    if (isEmpty(appID) || isEmpty(universalLink)) {
        return checkUniversalLinkCallback(
            completion, 0, false, "appId or universalLink is nil",
            "Please pass the correct parameters when calling the +[WXApi register:universalLink:] function");
    }
    completion(0, passed);
    if (!WeChatApiUtil::isiOS12plus()) {
        return checkUniversalLinkCallback(
            completion, 1, false,
            "The current system version is lower than iOS 12.0. Below iOS 12, scheme is used by default",
            "No need to check Universal Link");
    }
    completion(1, passed);
    if (!WeChatApiUtil::isWXSupportUniversalLinkAPI()) {
        return checkUniversalLinkCallback(
            completion, 2, false,
            "The current version of WeChat does not support the Universal Link. Please upgrade WeChat.",
            "Please upgrade WeChat to the latest version.");
    }
    completion(2, passed);

    auto req = testMessage();
    AppCommunicateData data;
    data.setSdkVer(getApiVersion());
    data.setUniversalLink(universalLink);
    WXString extraUrl;
    // Below iOS 16 the user's clipboard text rides along as "old_text" and
    // comes back when the message is read, as on the send path.
    bool built = fillAppData(&data, req) &&
                 AppCommunicate::setAppCommunicateData(&data, appID, detail::canReadUserPasteboard()) &&
                 !isEmpty(extraUrl = genExtraUrlByReq(req, &data));
    // The chain above stops at its first failing part, so the pasteboard is not written for data
    // that could not be filled. extraUrl is assigned in the last part and therefore holds a
    // non-empty value once this test is passed.
    if (!built) {
        return checkUniversalLinkCallback(completion, 3, false, "WeChat connector inner Error.",
                                          "Unknown error, please try again.");
    }
    completion(3, passed);

    // Neither a token nor message data goes into this link: the message is already on the
    // pasteboard, and the context id is what identifies the answer.
    auto url = WeChatIdentityHandler::genWeChatUniversalLinkWithExtraUrl(extraUrl, std::nullopt,
                                                                        std::string(kTestContextId), std::nullopt,
                                                                        false);
    // The captures are copies because the callback may run after this function has returned.
    launchApplicationWithUrl(url, [completion, passed, appID](bool opened) {
        if (!opened) {
            // Nothing will come back: the check's message leaves the pasteboard.
            detail::dropPasteboardEntry(appID);
            return checkUniversalLinkCallback(completion, 4, false, "The universal link for WeChat is not in effect.",
                                              "You can try uninstalling and reinstalling WeChat.");
        }
        completion(4, passed);
        wxLogInfo("Successfully starting WeChat with the universal link.");
        // The check is armed only once WeChat has opened, so a failed launch leaves no stored
        // completion waiting for a return. Both values are needed later: the flag marks a check as
        // pending, and the completion receives steps 5 and 6.
        auto& identity = WeChatIdentityHandler::shareInstance();
        identity.setUniversalLinkCheckEnable(true);
        identity.setCheckCompletion(completion);
    });
}

// Finishes the check from the URL the application was opened with. True means the URL carried the
// check's context id, even if step 5 then failed; false leaves the check armed.
bool WXApi::handleOpenUniversalLinkCheck(const std::string& url) {
    auto params = WeChatApiUtil::parseURLParams(platform::rawQueryOf(url));
    WXString cid;
    // A missing parameter leaves cid null, which the next test refuses just like a wrong id.
    if (auto it = params.find("wechat_auth_context_id"); it != params.end()) {
        cid = wxApi_stringByUnescapingFromURLArgument(it->second);
    }
    if (!cid || *cid != kTestContextId) {
        wxLogError("universal link check enable but contextId is error., contextID:" + detail::orNull(cid));
        return false;
    }
    auto& identity = WeChatIdentityHandler::shareInstance();
    auto completion = identity.checkCompletion();
    if (completion) {
        auto universalLink = WeChatIdentityHandler::registerUniversalLink();
        // The prefix test is exact, character for character: a URL that differs from the
        // registered link in letter case, or lacks its trailing slash, is reported as a launch by
        // scheme.
        if (!isEmpty(universalLink) && url.starts_with(*universalLink)) {
            checkUniversalLinkCallback(completion, 5, true,
                                       "Universal Link check passed. The application is launched by WeChat via "
                                       "Universal Link",
                                       "");
            // Step 6 has no test of its own; it follows a passed step 5 at once, so success gives
            // two callbacks and failure one.
            checkUniversalLinkCallback(completion, 6, true, "All Check Passed!", "");
        } else {
            checkUniversalLinkCallback(completion, 5, false,
                                       "Universal Link check failed. The application is launched by WeChat via scheme",
                                       kHelpArticle);
        }
    }
    // Disarmed whatever step 5 said, so one check is answered once and the caller's completion is
    // not kept alive.
    identity.setUniversalLinkCheckEnable(false);
    identity.setCheckCompletion(nullptr);
    return true;
}

}  // namespace wechat
