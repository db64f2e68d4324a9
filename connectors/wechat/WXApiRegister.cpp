// Registration, capability checks, the send counter and the context id.
#include <cstdio>
#include <mutex>

#include "connectors/wechat/AppCommunicate.hpp"
#include "connectors/wechat/WXApiInternal.hpp"
#include "connectors/wechat/WeChatIdentityHandler.hpp"
#include "platform/Applications.hpp"
#include "platform/Bundle.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Numbers.hpp"
#include "platform/UserDefaults.hpp"

namespace wechat {

namespace {

// value is read and changed only with lock held, so sends from different threads can't get the
// same number.
struct SendCounter {
    std::mutex lock;
    std::uint32_t value = 0;
};
SendCounter& sendCounter() {
    static auto* c = new SendCounter();  // lives as long as the process
    return *c;
}

// A delayed run not run yet: its timer and what it leaves to do when dropped.
struct DelayedRun {
    platform::TimerId id = 0;
    std::function<void()> dropped;
};

// This list has no lock, unlike the send counter, so it relies on being used from the main queue
// only.
std::vector<DelayedRun>& delayedIds() {
    static auto* runs = new std::vector<DelayedRun>();
    return *runs;
}

std::string queryMessage(const std::string& scheme) {
    return "register fail,  WeChat scheme(" + scheme + ") is not be added to LSApplicationQueriesSchemes in plist!";
}
std::string urlTypeMessage(const std::string& scheme) {
    return "register fail, URL types should not register WeChat scheme(" + scheme + ")!";
}

}  // namespace

namespace detail {

// The timer id is known only after the lambda has been built, so the lambda shares a box that is
// filled in when after() returns.
void runDelayed(std::function<void()> task, std::function<void()> dropped) {
    auto id = std::make_shared<platform::TimerId>(0);
    *id = platform::MainLoop::shared().after(100, [id, task = std::move(task)] {
        // The entry goes before the task runs. A task that cancels or starts delayed runs then
        // doesn't find itself still listed, and its own dropped function can't run as well.
        std::erase_if(delayedIds(), [&](const DelayedRun& run) { return run.id == *id; });
        task();
    });
    delayedIds().push_back({*id, std::move(dropped)});
}

// The list is moved out and emptied first, so a dropped function may start a new delayed run
// without disturbing the loop. All timers are cancelled before the first dropped function is
// called.
void cancelDelayedRuns(bool quietly) {
    auto runs = std::move(delayedIds());
    delayedIds().clear();
    for (const auto& run : runs) platform::MainLoop::shared().cancel(run.id);
    if (quietly) return;
    for (const auto& run : runs)
        if (run.dropped) run.dropped();
}

std::size_t delayedRunCount() { return delayedIds().size(); }

bool canReadUserPasteboard() { return !WeChatApiUtil::isiOS16Plus(); }

void dropPasteboardEntry(const WXString& appID) {
    if (WeChatApiUtil::isiOS16Plus()) {
        // From iOS 16 on the entry is overwritten with empty data, without reading the pasteboard.
        AppCommunicate::getDataPasteboard()->setData({}, kPasteboardContentType);
    } else {
        // The result is ignored; the call is made because reading also drops the entry.
        AppCommunicate::appCommunicateDataForAppID(appID);
    }
}

}  // namespace detail

std::size_t WXApi::pendingDelayedRuns() { return detail::delayedRunCount(); }

// Cancels quietly, so no dropped function runs into the next test. With the counter at 0, the next
// id is 1 again.
void WXApi::resetForTests() {
    detail::cancelDelayedRuns(true);
    {
        std::lock_guard<std::mutex> guard(sendCounter().lock);
        sendCounter().value = 0;
    }
    WeChatIdentityHandler::resetForTests();
}

std::string WXApi::getSDKScheme() { return "pod--"; }
std::string WXApi::getApiVersion() { return "2.0.5"; }
std::string WXApi::getWXAppInstallUrl() { return "https://apps.apple.com/app/wechat/id414478124"; }

bool WXApi::isWXAppInstalled() { return WeChatApiUtil::isAppInstalledWithoutCatchException(std::string("weixin")); }
bool WXApi::isWXAppSupportApi() { return WeChatApiUtil::isWXAppSupportApi(); }
bool WXApi::isWXAppSupportStateAPI() {
    return WeChatApiUtil::isAppInstalledWithoutCatchException(std::string("weixinStateAPI"));
}
bool WXApi::isWXAppSupportQRCodePayAPI() {
    return WeChatApiUtil::isAppInstalledWithoutCatchException(std::string("weixinQRCodePayAPI"));
}

std::uint32_t WXApi::tryGetWechatVersion() {
    auto v = platform::UserDefaults::standardUserDefaults().objectForKey(kWechatVersionDefaultsKey);
    // A stored number outside the 32-bit range (not one this connector wrote)
    // saturates at its nearer end.
    if (v.is_number_unsigned()) return platform::saturatingCast<std::uint32_t>(v.get<std::uint64_t>());
    // is_number_integer is also true for unsigned values, so the unsigned test has to come first.
    // Here a stored -5 gives 0.
    if (v.is_number_integer()) return platform::saturatingCast<std::uint32_t>(v.get<std::int64_t>());
    if (v.is_number_float()) return platform::saturatingCast<std::uint32_t>(v.get<double>());
    // Anything that isn't a number gives 0, even a text such as "42".
    return 0;
}

// Below iOS 12 the scheme is used in any case; from iOS 12 on, only when WeChat lacks universal
// link support.
bool WXApi::isDefaultLaunchByScheme() {
    if (!WeChatApiUtil::isiOS12plus()) return true;
    return !WeChatApiUtil::isWXSupportUniversalLinkAPI();
}

bool WXApi::openWXApp() {
    auto appID = WeChatIdentityHandler::registerAppID();
    WXString url = isDefaultLaunchByScheme() ? WeChatApiUtil::getWechatSchemeUrl(appID)
                                             : WeChatApiUtil::getWechatUniversalLink(appID);
    if (!url) return false;
    // No completion handler is passed, so the true returned below means the request was handed
    // over, not that WeChat opened.
    platform::Applications::shared().openURL(*url, nlohmann::json::object(), nullptr);
    return true;
}

// Schemes are compared exactly, including case. A missing or empty list counts as not registered.
bool WXApi::isAppRegisterQueryScheme(const std::string& scheme) {
    const auto& info = platform::Bundle::mainBundle().infoDictionary();
    auto it = info.find("LSApplicationQueriesSchemes");
    if (it == info.end() || !it->is_array() || it->empty()) return false;
    for (const auto& s : *it) {
        if (s.is_string() && s.get<std::string>() == scheme) return true;
    }
    return false;
}

bool WXApi::isAppRegisterWechatSecheme(const std::string& scheme) {
    const auto& info = platform::Bundle::mainBundle().infoDictionary();
    auto it = info.find("CFBundleURLTypes");
    if (it == info.end() || !it->is_array()) return false;
    for (const auto& type : *it) {
        // A malformed entry is skipped rather than ending the search, so a later entry can still
        // match.
        if (!type.is_object()) continue;
        auto schemes = type.find("CFBundleURLSchemes");
        if (schemes == type.end() || !schemes->is_array()) continue;
        for (const auto& s : *schemes) {
            if (s.is_string() && s.get<std::string>() == scheme) return true;
        }
    }
    return false;
}

// The first failed check ends the call, and the identity is stored only after the last one, so a
// failed call leaves an earlier registration in place. The empty checks come first because the
// later ones read through universalLink.
bool WXApi::registerApp(const WXString& appid, const WXString& universalLink) {
    wxLogInfo("using sdk:" + getSDKScheme());
    using detail::fail;
    if (isEmpty(appid)) return fail("register fail, appId is nil!");
    if (isEmpty(universalLink)) return fail("register fail, universal link is nil!");
    if (!universalLink->starts_with("https")) return fail("register fail, universal link must be https link!");
    if (universalLink->find('?') != std::string::npos) {
        return fail("register fail, universal link can not contain query!");
    }
    for (const char* scheme : {"weixin", "weixinULAPI"}) {
        if (!isAppRegisterQueryScheme(scheme)) return fail(queryMessage(scheme));
    }
    // The opposite test to the one above: WeChat's schemes must be listed as ones the app queries,
    // but not claimed as the app's own.
    for (const char* scheme : {"weixin", "weixinULAPI", "weixinURLParamsAPI"}) {
        if (isAppRegisterWechatSecheme(scheme)) return fail(urlTypeMessage(scheme));
    }
    // A missing entry for this scheme is only logged, and registration goes on.
    if (!isAppRegisterQueryScheme("weixinURLParamsAPI")) wxLogError(queryMessage("weixinURLParamsAPI"));
    std::string link = *universalLink;
    // A link ending in /app is stored as ending in /app/, while one that already ends in a slash
    // stays as it is.
    if (!link.ends_with("/")) link += "/";
    WeChatIdentityHandler::registerAppID(appid, link);
    return true;
}

void WXApi::startLogByLevel(std::int64_t level, WXLogBlock logBlock) {
    WXLogUtil::sharedInstance().configLogBlock(std::move(logBlock), level);
}
void WXApi::startLogByLevel(std::int64_t level, const std::shared_ptr<WXApiLogDelegate>& logDelegate) {
    WXLogUtil::sharedInstance().configLogDelegate(logDelegate, level);
}
void WXApi::stopLog() { WXLogUtil::sharedInstance().removeLog(); }

// The first id is 1. After 4294967295 the unsigned counter wraps to 0.
std::uint32_t WXApi::genAutoIncreaceID() {
    std::lock_guard<std::mutex> guard(sendCounter().lock);
    return ++sendCounter().value;
}

// Hashes time, request address and counter joined by underscores. The counter keeps two calls for
// one request within the same clock reading apart, for example ending in _7 and _8. It shares the
// send counter, so each call uses up one id. The request is never read, only its address.
std::string WXApi::genContextId(const std::shared_ptr<BaseReq>& req) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(req.get()));
    std::string text = std::to_string(WeChatApiUtil::genCurrentTime()) + "_" + address + "_" +
                       std::to_string(genAutoIncreaceID());
    return WeChatApiUtil::sha256(text);
}

// req is tested first, so when both are null only the message about req is logged. appData stays
// owned by the caller, and the result is whatever ReqToData reports.
bool WXApi::fillAppData(AppCommunicateData* appData, const std::shared_ptr<BaseReq>& req) {
    if (!req) {
        wxLogError("fill appdata fail, req is nil!");
        return false;
    }
    if (!appData) {
        wxLogError("fill appdata fail, app data is nil!");
        return false;
    }
    return appData->ReqToData(req);
}

// Same order of checks for responses; the overload is picked by the static type of the pointer, so
// a bare nullptr would be ambiguous.
bool WXApi::fillAppData(AppCommunicateData* appData, const std::shared_ptr<BaseResp>& resp) {
    if (!resp) {
        wxLogError("fill appdata fail, resp is nil!");
        return false;
    }
    if (!appData) {
        wxLogError("fill appdata fail, app data is nil!");
        return false;
    }
    return appData->RespToData(resp);
}

}  // namespace wechat
