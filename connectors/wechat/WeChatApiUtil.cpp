/*
 * Provides the connector's common ground: lenient number reading, URL escaping, typed dictionary
 * reads, the log sink, device facts, and building and matching application URLs. Questions to the
 * device and the system go through one process-wide set of replaceable functions, and the device
 * facts are cached next to them until resetCaches. Log lines pass through a single sink that keeps
 * either a block or a delegate, since setting one drops the other. The URL matchers build on the
 * same prefix functions that callers use to cut a URL, so the two must change together.
 */
#include "connectors/wechat/WeChatApiUtil.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "connectors/wechat/WXSupport.hpp"
#include "connectors/wechat/WXURLText.hpp"
#include "platform/Applications.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Crypto.hpp"
#include "platform/Device.hpp"
#include "platform/Utf8.hpp"

namespace wechat {

// ---- Text ----

namespace {
// A fixed set of ASCII characters, independent of the locale and fine for negative char values.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

// Reads the longest number at the start of the text and ignores the rest: "13.4.1" gives 13.4,
// because the scan stops at the second dot. Text without a leading number gives 0.
double leadingDouble(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Digits on both sides of the dot count together, so ".5" and "5." are numbers while "-" and
    // "." are not.
    std::size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // The exponent is tried with a second index and taken only when a digit follows: "2e3"
        // gives 2000, but "2e+" stays 2.
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
            i = j;
        }
    }
    // Only the scanned part reaches strtod, which by itself would also accept hexadecimal numbers,
    // "inf" and "nan".
    return std::strtod(text.substr(start, i - start).c_str(), nullptr);
}

// True for a leading Y, y, T or t, or for a number whose first digit after any zeros is 1 to 9. So
// "007" and "-1" are true, while "0", "0.5" and "on" are false.
bool leadingBool(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= text.size()) return false;
    char c = text[i];
    if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
    while (i < text.size() && text[i] == '0') ++i;
    return i < text.size() && text[i] >= '1' && text[i] <= '9';
}

std::string decimal(std::int64_t v) { return std::to_string(v); }
std::string decimalUnsigned(std::uint64_t v) { return std::to_string(v); }

// ---- Escapers ----

namespace {

// Written out for ASCII, so the locale cannot let further letters through unescaped.
bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Escapes byte by byte with upper-case hexadecimal digits; the rule `keep` is asked about ASCII
// bytes only. A character of several UTF-8 bytes becomes several escapes: the bytes C3 A9 turn
// into "%C3%A9".
template <class Keep>
std::string percentEscape(const std::string& text, Keep keep) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x80 && keep(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

using platform::replaceAll;

bool isURLCharacter(unsigned char c) {
    // Unreserved and reserved characters of RFC 3986, plus "%".
    if (isAlnum(c)) return true;
    static const std::string marks = "-_.~:/?#[]@!$&'()*+,;=%";
    return marks.find(static_cast<char>(c)) != std::string::npos;
}

}  // namespace

// For a single value inside a query: "a b&c" becomes "a%20b%26c". A "%" is escaped as well, so
// text already escaped gets escaped a second time.
std::string wxApi_stringByEscapingForURLArgument(const std::string& text) {
    return percentEscape(text, [](unsigned char c) { return isAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; });
}

// Keeps the reserved marks and "%", so a complete URL holds its structure and its existing escapes
// are not doubled.
std::string wxApi_stringByEscapingForURLArgumentOnly(const std::string& text) {
    return percentEscape(text, isURLCharacter);
}

std::optional<std::string> wxApi_stringByUnescapingFromURLArgument(const std::string& text) {
    // The plus signs must turn into spaces before decoding; afterwards a real plus that came in as
    // "%2B" would be lost too.
    return platform::percentDecodeUTF8(replaceAll(text, "+", " "));
}

std::optional<std::string> wxApi_stringByEncodeByJsonAndUrlEncode(const std::string& text) {
    auto s = replaceAll(text, "+", " ");
    // Turns script-style escapes into percent escapes, so one decoder handles both: "\x41" becomes
    // "%41" and then "A".
    s = replaceAll(s, "\\x", "%");
    s = replaceAll(s, "\\X", "%");
    return platform::percentDecodeUTF8(s);
}

// Differs from wxApi_stringByEscapingForURLArgument only in that "~" is escaped too.
std::string wxApi_stringByEncodeUrl(const std::string& text) {
    return percentEscape(text, [](unsigned char c) { return isAlnum(c) || c == '-' || c == '_' || c == '.'; });
}

std::string wxApi_stringByEscapingWholeURL(const std::string& text) {
    // Here "%" and "#" are escaped although other URL marks stay: "a%20b" becomes "a%2520b", and a
    // fragment mark turns into plain data.
    return percentEscape(text, [](unsigned char c) { return c != '#' && c != '%' && isURLCharacter(c); });
}

// ---- Dictionary reads ----

WXString wxApi_stringForKey(const WXDict& d, const std::string& key) {
    auto it = d.find(key);
    // A missing key and a value of another type give the same answer; numbers are not turned into
    // text here.
    if (it == d.end() || !it->second.string()) return std::nullopt;
    return *it->second.string();
}

std::optional<WXValue> wxApi_numberForKey(const WXDict& d, const std::string& key) {
    auto it = d.find(key);
    if (it == d.end() || !it->second.isNumber()) return std::nullopt;
    return it->second;
}

const platform::PlistArray* wxApi_arrayForKey(const WXDict& d, const std::string& key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.array();
}

const WXDict* wxApi_dictionaryForKey(const WXDict& d, const std::string& key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.dict();
}

WXData wxApi_dataForKey(const WXDict& d, const std::string& key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.data();
}

std::int64_t wxApi_integerForKey(const WXDict& d, const std::string& key) {
    auto it = d.find(key);
    if (it == d.end()) return 0;
    // Text is accepted as a number as well. The result 0 can therefore mean a missing key, a value
    // of another type, unreadable text or a real zero.
    if (auto s = it->second.string()) return leadingInteger(*s);
    if (it->second.isNumber()) return it->second.integer().value_or(0);
    return 0;
}

double wxApi_doubleForKey(const WXDict& d, const std::string& key) {
    auto it = d.find(key);
    if (it == d.end()) return 0;
    if (auto s = it->second.string()) return leadingDouble(*s);
    if (it->second.isNumber()) return it->second.real().value_or(0);
    return 0;
}

// Reads as a double first and then narrows, so digits beyond float precision are lost.
float wxApi_floatForKey(const WXDict& d, const std::string& key) { return static_cast<float>(wxApi_doubleForKey(d, key)); }

bool wxApi_boolForKey(const WXDict& d, const std::string& key) {
    auto it = d.find(key);
    if (it == d.end()) return false;
    // Text follows leadingBool, so "yes" and "1" are true; a value that is neither text nor number
    // is false.
    if (auto s = it->second.string()) return leadingBool(*s);
    if (it->second.isNumber()) return it->second.boolean().value_or(false);
    return false;
}

void wxApi_safeSetObject(WXDict& d, const WXString& key, std::optional<WXValue> value) {
    // A missing or null value leaves an existing entry as it is; removing one takes
    // wxApi_safeRemoveObjectForKey.
    if (!key || !value || value->isNull()) return;
    d[*key] = std::move(*value);
}

void wxApi_safeRemoveObjectForKey(WXDict& d, const WXString& key) {
    if (key) d.erase(*key);
}

// ---- Log sink ----

WXLogUtil& WXLogUtil::sharedInstance() {
    static WXLogUtil* instance = new WXLogUtil();  // lives as long as the process
    return *instance;
}

void WXLogUtil::configLogBlock(WXLogBlock block, std::int64_t level) {
    if (!block) return;
    // The outgoing sinks are told before anything changes, and the delegate still hears the old
    // level. An empty block was refused above and leaves the present sink in place.
    if (auto d = logDelegate_.lock()) d->onLog("change into print log by block", logLevel_);
    if (logBlock_) logBlock_("change into print log by other block");
    logDelegate_.reset();
    logLevel_ = level;
    logBlock_ = std::move(block);
}

void WXLogUtil::configLogDelegate(const std::shared_ptr<WXApiLogDelegate>& delegate, std::int64_t level) {
    if (!delegate) return;
    if (logBlock_) logBlock_("change into print log by delegate");
    if (auto d = logDelegate_.lock()) d->onLog("change into print log by other block", logLevel_);
    // Clearing the block matters because printLog would fall back to it once the weakly held
    // delegate is gone.
    logBlock_ = nullptr;
    logLevel_ = level;
    logDelegate_ = delegate;
}

// The level stays as set; without a sink, printLog has nowhere to send its text.
void WXLogUtil::removeLog() {
    logBlock_ = nullptr;
    logDelegate_.reset();
}

void WXLogUtil::printLog(const std::string& text, std::int64_t level) {
    // Level 0 passes whatever the configured level is, level 1 passes only when the configured
    // level is 1, and other levels are dropped.
    if (level == 1) {
        if (logLevel_ != 1) return;
    } else if (level != 0) {
        return;
    }
    if (auto d = logDelegate_.lock()) {
        // The delegate receives the configured level, not the level of this message.
        d->onLog(text, logLevel_);
        return;
    }
    // A block may replace or remove itself while it runs: call a copy.
    if (auto block = logBlock_) block(text);
}

// Information and errors both go out at level 0, so the configured level does not hold them back;
// only the prefix tells them apart.
void wxLogInfo(const std::string& message) { WXLogUtil::sharedInstance().printLog("wxlog:" + message, 0); }
void wxLogError(const std::string& message) { WXLogUtil::sharedInstance().printLog("wxlog:Error:" + message, 0); }

// ---- WeChatApiUtil ----

namespace {

// The platform's answers, used whenever no replacement is set.
std::string deviceSystemVersion() { return platform::Device::currentDevice().profile().systemVersion; }
std::string platformDeviceModel() { return platform::Device::currentDevice().profile().model; }
std::optional<double> deviceScreenScale() { return platform::Device::currentDevice().profile().screenScale; }
bool systemCanOpenURL(const std::string& url) { return platform::Applications::shared().canOpenURL(url); }
// Opening is only started here: the answer is true at once, and the outcome is not waited for.
bool systemOpenURL(const std::string& url) {
    platform::Applications::shared().openURL(url, nlohmann::json::object(), nullptr);
    return true;
}

// The replaceable functions and the answers cached from them. A cachedVersion below 0.1 counts as
// not yet read.
struct Readers {
    std::function<std::string()> systemVersion = deviceSystemVersion;
    std::function<std::string()> deviceModel = platformDeviceModel;
    std::function<std::optional<double>()> screenScale = deviceScreenScale;
    std::function<bool(const std::string&)> canOpenURL = systemCanOpenURL;
    std::function<bool(const std::string&)> openURL = systemOpenURL;
    double cachedVersion = 0;
    int visionPro = -1, iPad = -1, twoX = -1;  // -1 not yet known, 1 no, 2 yes
};

Readers& readers() {
    static Readers* r = new Readers();
    return *r;
}

// An empty replacement puts the platform's answer back.
template <class F>
void replaceOrRestore(F& slot, F replacement, F platformDefault) {
    // An empty std::function tests false, so passing one restores the default and a slot stays
    // callable.
    slot = replacement ? std::move(replacement) : std::move(platformDefault);
}

// Looks the function up on each call, so a replacement takes effect at once; these answers are not
// cached.
bool canOpen(const std::string& url) { return readers().canOpenURL(url); }


}  // namespace

void WeChatApiUtil::setSystemVersionReader(std::function<std::string()> reader) {
    // The braces keep the last argument out of template deduction. F comes from the slot alone,
    // and the plain function converts to that type.
    replaceOrRestore(readers().systemVersion, std::move(reader), {deviceSystemVersion});
}
void WeChatApiUtil::setDeviceModelReader(std::function<std::string()> reader) {
    replaceOrRestore(readers().deviceModel, std::move(reader), {platformDeviceModel});
}
void WeChatApiUtil::setScreenScaleReader(std::function<std::optional<double>()> reader) {
    replaceOrRestore(readers().screenScale, std::move(reader), {deviceScreenScale});
}
void WeChatApiUtil::setCanOpenURL(std::function<bool(const std::string&)> canOpen) {
    replaceOrRestore(readers().canOpenURL, std::move(canOpen), {systemCanOpenURL});
}
void WeChatApiUtil::setOpenURL(std::function<bool(const std::string&)> open) {
    replaceOrRestore(readers().openURL, std::move(open), {systemOpenURL});
}
// Needed after a new version, model or scale reader is set: the setters leave cached answers
// alone, so a fact already asked for would keep its old value.
void WeChatApiUtil::resetCaches() {
    auto& r = readers();
    r.cachedVersion = 0;
    r.visionPro = r.iPad = r.twoX = -1;
}

bool WeChatApiUtil::isVisionPro() {
    auto& r = readers();
    // The model is read once, and both yes and no are remembered, as 2 and 1.
    if (r.visionPro < 0) r.visionPro = r.deviceModel().ends_with("Vision Pro") ? 2 : 1;
    return r.visionPro == 2;
}

bool WeChatApiUtil::isiPad() {
    auto& r = readers();
    if (r.iPad < 0) r.iPad = r.deviceModel().starts_with("iPad") ? 2 : 1;
    return r.iPad == 2;
}

double WeChatApiUtil::systemVersion() {
    auto& r = readers();
    // A version text that reads as 0 is not kept as an answer, so the next call asks the reader
    // again.
    if (r.cachedVersion < 0.1) r.cachedVersion = leadingDouble(r.systemVersion());
    return r.cachedVersion;
}

// This threshold and the ones below lie just under a major version: "10.0" reads as 10 and passes
// 9.9, while "9.3.5" reads as 9.3 and does not.
bool WeChatApiUtil::isiOS10plus() { return systemVersion() > 9.9; }
bool WeChatApiUtil::isiOS12plus() { return systemVersion() > 11.9; }
bool WeChatApiUtil::isiOS13plus() { return systemVersion() > 12.9; }
bool WeChatApiUtil::isiOS15plus() { return systemVersion() > 14.9; }
bool WeChatApiUtil::isiOS16Plus() { return systemVersion() > 15.9; }

bool WeChatApiUtil::is2xScreen() {
    auto& r = readers();
    if (r.twoX < 0) {
        auto scale = r.screenScale();
        // Only a scale of exactly 2 counts; 3 or an unknown scale is a no.
        r.twoX = (scale && *scale == 2.0) ? 2 : 1;
    }
    return r.twoX == 2;
}

std::optional<WXValue> WeChatApiUtil::propertyListFromData(const WXData& data) {
    if (!data || data->empty()) {
        // The log text tells missing data from data of length zero, though the caller gets nothing
        // in both cases.
        wxLogError("data[" + std::string(data ? "{length = 0}" : "(null)") + "] is empty");
        return std::nullopt;
    }
    auto value = platform::parsePropertyListValue(data->data(), data->size());
    if (!value) wxLogError("error occur:the data couldn't be read because it isn't in the correct format");
    return value;
}

std::optional<WXBytes> WeChatApiUtil::dataFromPropertyList(const std::optional<WXValue>& object) {
    // A null value is refused like a missing one, before the writer is asked.
    if (!object || object->isNull()) {
        wxLogError("propertyList is nil");
        return std::nullopt;
    }
    auto bytes = platform::writeBinaryPropertyList(*object);
    if (!bytes) wxLogError("error occur:property list invalid for format: 200");
    return bytes;
}

WXString WeChatApiUtil::getWechatSchemeUrl(const WXString& appId) {
    if (!appId) {
        wxLogError("app is nil");
        return std::nullopt;
    }
    return "weixin://app/" + *appId + "/";
}

WXString WeChatApiUtil::getWechatUniversalLink(const WXString& appId) {
    if (!appId) {
        wxLogError("app is nil");
        return std::nullopt;
    }
    return std::string("https://") + kWeChatHelpHost + "/app/" + *appId + "/";
}

WXString WeChatApiUtil::getAppUrl(const WXString& scheme) {
    if (!scheme) {
        wxLogError("app is nil");
        return std::nullopt;
    }
    return *scheme + "://";
}

std::string WeChatApiUtil::genSchemePrefixWithAppId(const std::string& appId) { return appId + "://"; }

// No separator is put in between, so the universal link has to end with its own slash when the app
// id is to be a path segment.
std::string WeChatApiUtil::genUniversalLinkPrefixWithAppId(const std::string& appId, const std::string& universalLink) {
    return universalLink + appId;
}

bool WeChatApiUtil::startsWithAppScheme(const std::string& url, const std::string& appId) {
    // Schemes know no case: the system hands ours back in whatever case a page wrote it.
    const std::string prefix = genSchemePrefixWithAppId(appId);
    // The length is compared first, so a URL shorter than the prefix cannot match.
    return url.size() >= prefix.size() && platform::asciiLower(url.substr(0, prefix.size())) == platform::asciiLower(prefix);
}

bool WeChatApiUtil::isAppOpenUrl(const std::string& url, const WXString& appID, const WXString& universalLink) {
    if (!appID) {
        wxLogError("app is nil");
        return false;
    }
    if (startsWithAppScheme(url, *appID)) return true;
    // Unlike the scheme, the universal link has to match in exact case.
    return universalLink && url.starts_with(genUniversalLinkPrefixWithAppId(*appID, *universalLink));
}

bool WeChatApiUtil::isOpenUrlApiCall(const std::string& url, const std::string& apiName, const WXString& appID,
                                     const WXString& universalLink) {
    if (!appID) return false;
    const std::size_t schemeEnd = genSchemePrefixWithAppId(*appID).size();
    if (startsWithAppScheme(url, *appID) && url.compare(schemeEnd, apiName.size(), apiName) == 0) return true;
    // In the link form a slash parts the app id from the name, where the scheme form has "://".
    return universalLink && url.starts_with(genUniversalLinkPrefixWithAppId(*appID, *universalLink) + "/" + apiName);
}

bool WeChatApiUtil::isAppInstalledWithCatchException(const WXString& scheme) {
    if (!scheme) {
        wxLogError("app is nil");
        return false;
    }
    return canOpen(*scheme + "://");
}

bool WeChatApiUtil::isAppInstalledWithoutCatchException(const WXString& scheme) {
    // Gives the same answer as isAppInstalledWithCatchException, but a missing scheme is not
    // logged.
    if (!scheme) return false;
    return canOpen(*scheme + "://");
}

bool WeChatApiUtil::launchApp(const std::string& scheme) {
    readers().openURL(scheme + "://");
    // The answer of openURL is not passed on; true means only that the launch was asked for.
    return true;
}

WXString WeChatApiUtil::getAppUrlWithPlatformId(const WXString& scheme) {
    if (!scheme) return std::nullopt;
    return *scheme + "://platformId=wechat";
}

WXString WeChatApiUtil::getAppUrlWithPlatformId(const WXString& scheme, const WXString& otherArgs) {
    auto url = getAppUrlWithPlatformId(scheme);
    if (url && !isEmpty(otherArgs)) *url += "/" + *otherArgs;
    return url;
}

bool WeChatApiUtil::isWXAppSupportApi() { return canOpen("weixin://"); }
bool WeChatApiUtil::isWXSupportUniversalLinkAPI() { return canOpen("weixinULAPI://"); }
// The version is tested first, so older systems are not asked about the scheme.
bool WeChatApiUtil::isWXSupportParseParamsFromURL() { return isiOS15plus() && canOpen("weixinURLParamsAPI://"); }

WXData WeChatApiUtil::DecodeWithBase64(const WXString& text) {
    // Missing text, empty text and text that does not decode all come back as null.
    if (isEmpty(text)) return nullptr;
    auto bytes = platform::crypto::base64Decode(*text);
    if (!bytes) return nullptr;
    return makeData(std::move(*bytes));
}

std::map<std::string, std::string> WeChatApiUtil::parseURLParams(const std::string& query) {
    std::map<std::string, std::string> out;
    for (auto& field : platform::queryFields(query)) {
        // A field without a value is left out, whereas wxQueryItems keeps it with an empty one.
        // Nothing is percent-decoded here.
        if (!field.value) continue;
        const auto eq = field.value->find('=');
        // A value that itself holds "=" is kept only up to that sign: "b=c" is stored as "b". When
        // a name repeats, the last field wins.
        out[field.name] = eq == std::string::npos ? std::move(*field.value) : field.value->substr(0, eq);
    }
    return out;
}

std::string WeChatApiUtil::sha256(const WXString& text) {
    // Missing text gives an empty result, while empty text is hashed like any other and gives 64
    // hexadecimal digits.
    if (!text) return "";
    return platform::crypto::hexLower(platform::crypto::sha256(*text));
}

std::uint32_t WeChatApiUtil::genCurrentTime() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // Whole seconds of the system clock; the cast to 32 bits starts again from 0 after 4294967295.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

WXString WeChatApiUtil::appendQueryToUrl(const WXString& url, const WXString& key, const WXString& value) {
    if (isEmpty(url)) {
        wxLogError("url is nil");
        // Unusable input is logged and the URL comes back unchanged, so a chain of appends carries
        // on without the bad pair.
        return url;
    }
    if (isEmpty(key) || isEmpty(value)) {
        wxLogError("key[" + detail::orNull(key) + "] or value[" + detail::orNull(value) + "] invaild");
        return url;
    }
    std::string out = *url;
    // Three cases for the joining sign: "p" gets "?", "p?a=1" gets "&", and "p?" gets nothing as
    // its mark is already there. With key k and value v they give "p?k=v", "p?a=1&k=v" and
    // "p?k=v".
    if (out.find('?') == std::string::npos) out += "?";
    else if (!platform::rawQueryOf(out).empty()) out += "&";
    // Only the value is escaped; the key goes in as written and must already be fit for a URL.
    out += *key + "=" + wxApi_stringByEscapingForURLArgument(*value);
    return out;
}

}  // namespace wechat
