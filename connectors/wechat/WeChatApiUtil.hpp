#pragma once
// Connector utilities: device and system-version checks, binary property-list
// coding, WeChat URLs and answer recognition, query parsing and building,
// SHA-256 text digests, Base64 decoding; the type-checked dictionary getters,
// nil-safe collection mutators and URL escapers; and the log sink WXLogUtil.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connectors/wechat/WXApiObject.hpp"
#include "platform/PropertyList.hpp"
#include "platform/Numbers.hpp"
#include "platform/Utf8.hpp"

namespace wechat {

using WXDict = platform::PlistDict;
using WXValue = platform::PlistValue;

// ---- Text ----

// Length as the platform's strings count it: UTF-16 code units.
using platform::utf16Length;
inline std::size_t utf16Length(const WXString& text) { return text ? utf16Length(*text) : 0; }
inline bool isEmpty(const WXString& text) { return !text || text->empty(); }

// Readings of the leading numeric text ("42abc" -> 42, "  -3.5e2x" -> -350).
using platform::leadingInteger;
double leadingDouble(const std::string& text);
bool leadingBool(const std::string& text);

// Decimal text of an integer value kept as text ("%d"/"%u"/"%lu" forms).
std::string decimal(std::int64_t v);
std::string decimalUnsigned(std::uint64_t v);

// ---- Escapers (WXApiNSStringURLArgumentsAdditions) ----

// Escapes everything but letters, digits and "-_.~".
std::string wxApi_stringByEscapingForURLArgument(const std::string& text);
// Escapes only what may not stand in a URL; ";/?:@=&$-_.+!*'(),%" and the
// other URL characters stay.
std::string wxApi_stringByEscapingForURLArgumentOnly(const std::string& text);
// "+" -> " ", then percent escapes decoded; nullopt when they're malformed or not UTF-8.
std::optional<std::string> wxApi_stringByUnescapingFromURLArgument(const std::string& text);
// "+" -> " ", "\x"/"\X" -> "%", then percent escapes decoded.
std::optional<std::string> wxApi_stringByEncodeByJsonAndUrlEncode(const std::string& text);
// Escapes everything but letters, digits and "-_." (the 30 listed characters included).
std::string wxApi_stringByEncodeUrl(const std::string& text);
// Whole-URL escaping for JSON put behind a path: RFC 3986 reserved and
// unreserved characters stay, except "#", which would cut the URL.
std::string wxApi_stringByEscapingWholeURL(const std::string& text);

// ---- Type-checked dictionary reads (WXApi_NSDictionary_SafeJSON) ----

WXString wxApi_stringForKey(const WXDict& d, const std::string& key);
std::optional<WXValue> wxApi_numberForKey(const WXDict& d, const std::string& key);
const platform::PlistArray* wxApi_arrayForKey(const WXDict& d, const std::string& key);
const WXDict* wxApi_dictionaryForKey(const WXDict& d, const std::string& key);
WXData wxApi_dataForKey(const WXDict& d, const std::string& key);
// Numbers and strings convert (strings by their leading numeric text); 0/NO otherwise.
std::int64_t wxApi_integerForKey(const WXDict& d, const std::string& key);
float wxApi_floatForKey(const WXDict& d, const std::string& key);
double wxApi_doubleForKey(const WXDict& d, const std::string& key);
bool wxApi_boolForKey(const WXDict& d, const std::string& key);

// ---- Nil-safe mutators (WXApi_SafeInsert) ----

void wxApi_safeSetObject(WXDict& d, const WXString& key, std::optional<WXValue> value);
void wxApi_safeRemoveObjectForKey(WXDict& d, const WXString& key);

template <class T>
std::shared_ptr<T> wxApi_safeObjectAtIndex(const std::vector<std::shared_ptr<T>>& a, std::size_t index) {
    return index < a.size() ? a[index] : nullptr;
}
template <class T>
std::shared_ptr<T> wxApi_firstObject(const std::vector<std::shared_ptr<T>>& a) {
    return a.empty() ? nullptr : a.front();
}
template <class T>
void wxApi_safeAddObject(std::vector<std::shared_ptr<T>>& a, std::shared_ptr<T> obj) {
    if (obj) a.push_back(std::move(obj));
}
template <class T>
void wxApi_safeRemoveObject(std::vector<std::shared_ptr<T>>& a, const std::shared_ptr<T>& obj) {
    if (!obj) return;
    std::erase(a, obj);
}
// Past the end does nothing, like the other safe mutators.
template <class T>
void wxApi_safeInsertObject(std::vector<std::shared_ptr<T>>& a, std::shared_ptr<T> obj, std::size_t index) {
    if (obj && index <= a.size()) a.insert(a.begin() + static_cast<std::ptrdiff_t>(index), std::move(obj));
}
template <class T>
void wxApi_safeRemoveObjectAtIndex(std::vector<std::shared_ptr<T>>& a, std::size_t index) {
    if (index < a.size()) a.erase(a.begin() + static_cast<std::ptrdiff_t>(index));
}
template <class T>
void wxApi_safeReplaceObjectAtIndex(std::vector<std::shared_ptr<T>>& a, std::size_t index, std::shared_ptr<T> obj) {
    if (obj && index < a.size()) a[index] = std::move(obj);
}
template <class T>
void wxApi_removeFirstObject(std::vector<std::shared_ptr<T>>& a) {
    if (!a.empty()) a.erase(a.begin());
}

// ---- Log sink ----

class WXApiLogDelegate {
public:
    virtual ~WXApiLogDelegate() = default;
    virtual void onLog(const std::string& log, std::int64_t logLevel) = 0;
};

using WXLogBlock = std::function<void(const std::string&)>;

class WXLogUtil {
public:
    static WXLogUtil& sharedInstance();

    void configLogBlock(WXLogBlock block, std::int64_t level);
    void configLogDelegate(const std::shared_ptr<WXApiLogDelegate>& delegate, std::int64_t level);
    void removeLog();
    void printLog(const std::string& text, std::int64_t level);

    const WXLogBlock& logBlock() const { return logBlock_; }
    std::int64_t logLevel() const { return logLevel_; }
    std::shared_ptr<WXApiLogDelegate> logDelegate() const { return logDelegate_.lock(); }

private:
    WXLogUtil() = default;
    WXLogBlock logBlock_;
    std::int64_t logLevel_ = 0;
    std::weak_ptr<WXApiLogDelegate> logDelegate_;
};

// "wxlog:<message>" and "wxlog:Error:<message>" at level 0.
void wxLogInfo(const std::string& message);
void wxLogError(const std::string& message);

// ---- WeChatApiUtil ----

class WeChatApiUtil {
public:
    // Platform readings, replaceable for tests: the OS version text, the
    // device model name, the main screen scale (nullopt: doesn't answer),
    // whether a URL can be opened, and the opening of one. By default they
    // ask the current device and the system's applications; an empty
    // function puts that default back.
    static void setSystemVersionReader(std::function<std::string()> reader);
    static void setDeviceModelReader(std::function<std::string()> reader);
    static void setScreenScaleReader(std::function<std::optional<double>()> reader);
    static void setCanOpenURL(std::function<bool(const std::string&)> canOpen);
    static void setOpenURL(std::function<bool(const std::string&)> open);
    // Forgets the cached device facts (tests).
    static void resetCaches();

    static bool isVisionPro();
    static bool isiPad();
    static double systemVersion();
    static bool isiOS10plus();
    static bool isiOS12plus();
    static bool isiOS13plus();
    static bool isiOS15plus();
    static bool isiOS16Plus();
    static bool is2xScreen();

    static std::optional<WXValue> propertyListFromData(const WXData& data);
    static std::optional<WXBytes> dataFromPropertyList(const std::optional<WXValue>& object);

    static WXString getWechatSchemeUrl(const WXString& appId);
    static WXString getWechatUniversalLink(const WXString& appId);
    static WXString getAppUrl(const WXString& scheme);
    static std::string genSchemePrefixWithAppId(const std::string& appId);
    static std::string genUniversalLinkPrefixWithAppId(const std::string& appId, const std::string& universalLink);
    // True when `url` begins with "<appId>://", the scheme compared without case.
    static bool startsWithAppScheme(const std::string& url, const std::string& appId);
    static bool isAppOpenUrl(const std::string& url, const WXString& appID, const WXString& universalLink);
    static bool isOpenUrlApiCall(const std::string& url, const std::string& apiName, const WXString& appID,
                                 const WXString& universalLink);
    static bool isAppInstalledWithCatchException(const WXString& scheme);
    static bool isAppInstalledWithoutCatchException(const WXString& scheme);
    static bool launchApp(const std::string& scheme);
    static WXString getAppUrlWithPlatformId(const WXString& scheme);
    static WXString getAppUrlWithPlatformId(const WXString& scheme, const WXString& otherArgs);
    static bool isWXAppSupportApi();
    static bool isWXSupportUniversalLinkAPI();
    static bool isWXSupportParseParamsFromURL();
    static std::string getSDKVersion() { return "2.0.5"; }
    static WXData DecodeWithBase64(const WXString& text);
    static std::map<std::string, std::string> parseURLParams(const std::string& query);
    static std::string sha256(const WXString& text);
    static std::uint32_t genCurrentTime();
    static WXString appendQueryToUrl(const WXString& url, const WXString& key, const WXString& value);
};

// Host of WeChat's universal links.
inline constexpr const char* kWeChatHelpHost = "help.wechat.example";

}  // namespace wechat
